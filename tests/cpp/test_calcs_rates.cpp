// Rate calculations on a model whose bond prices are exp(-r (T - t)): along a
// path the calculations must give what QuantLib's rate and curve formulas give
// for a flat continuously compounded rate r.
#include "calcs_support.hpp"
#include <esg/calculations/additionalcalc/wrappers/indexratecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <gtest/gtest.h>
#include <ql/currencies/europe.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/indexes/ibor/euribor.hpp>
#include <ql/indexes/swap/euriborswap.hpp>
#include <ql/interestrate.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/daycounters/actual360.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <ql/time/daycounters/thirty360.hpp>
#include <functional>

using namespace QuantLib;
using namespace calcs_test;

namespace {

    // QuantLib's equivalent rate of a continuously compounded r over t years
    Real qlRate(Real r, Compounding c, Time t) {
        // Both rates are on Actual/365 (Fixed) and the target compounds with an Annual frequency,
        // so Compounded means once a year. For r = ln(1.21) / 2 and t = 2 it gives sqrt(1.21) - 1
        // = 0.1.
        return InterestRate(r, Actual365Fixed(), Continuous, NoFrequency)
            .equivalentRate(c, Annual, t)
            .rate();
    }

    // monthly dated grid from the evaluation date, times by Actual/365 (Fixed)
    TimeGridExt monthlyGrid(const Date& ref, Size points) {
        // Asks for points - 1 monthly steps, so callers pass the number of points counting the
        // evaluation date itself. monthlyGrid(today, 13) spans one year.
        return test_support::datedGrid(ref, points - 1, Period(1, Months));
    }

    // generation route: set up, give the model a path, evaluate once
    Array generated(const ext::shared_ptr<ProcessValue>& calc, const FlatRateModel& model,
                    const Array& path, const TimeGridExt& g) {
        // The grid goes to the calculation before the model gets the path, and calc_arr runs only
        // once both are in place.
        calc->set_array(g);
        model.setPath(path);
        calc->calc_arr(g);
        Array result = calc->current_path_arr();
        // The flag is cleared after the result is copied, so a calculation called again is not
        // taken as already computed.
        calc->set_calculated_flag(false);
        return result;
    }

    // Each entry is the model's flat rate r at the matching grid time, so the bond prices at that
    // point are exp(-r (T - t)).
    const Array flatPath(const std::vector<Real>& v) { return Array(v.begin(), v.end()); }

}

// convert_rate turns a growth factor over t years into a rate. 1.21 over two years is 10%
// compounded annually, (1.21 - 1) / 2 = 0.105 simple, and ln(1.21) / 2 continuous.
TEST(RateCalcs, ConvertRateMatchesQuantLib) {
    const Real r = std::log(1.21) / 2.0;
    EXPECT_NEAR(convert_rate(1.21, Compounded, 2.0), 0.1, 1e-15);
    EXPECT_NEAR(convert_rate(1.21, Simple, 2.0), 0.105, 1e-15);
    EXPECT_NEAR(convert_rate(1.21, Continuous, 2.0), r, 1e-15);
    // Each pair feeds the growth factor exp(r t) of one continuous rate, so every convention must
    // land on QuantLib's equivalent rate for the same t.
    for (Compounding c : {Simple, Compounded, Continuous, SimpleThenCompounded})
        for (Time t : {0.25, 1.0, 1.5, 2.0, 10.0})
            EXPECT_NEAR(convert_rate(std::exp(r * t), c, t), qlRate(r, c, t), 1e-14)
                << "compounding " << c << " t " << t;
    // one year is still simple
    EXPECT_NEAR(convert_rate(1.1, SimpleThenCompounded, 1.0), 0.1, 1e-15);
    // Beyond one year SimpleThenCompounded compounds annually, so 1.21 over 1.5 years gives
    // 1.21^(1/1.5) - 1.
    EXPECT_NEAR(convert_rate(1.21, SimpleThenCompounded, 1.5), std::pow(1.21, 1 / 1.5) - 1, 1e-15);
    // A value cast outside the enumeration is refused, and the message carries its integer.
    EXPECT_EQ(errorOf([] { convert_rate(1.1, Compounding(7), 1.0); }),
              "unknown compounding convention (7)");
}

TEST(RateCalcs, SpotAndForwardOnAFlatPath) {
    auto model = ext::make_shared<FlatRateModel>("ir");
    TimeGridExt g = grid({0.0, 0.5, 1.0, 2.0});
    // The last rate is negative, so the conversions are also checked below zero.
    const Array path = flatPath({0.01, 0.02, 0.035, -0.005});
    for (Compounding c : {Simple, Compounded, Continuous, SimpleThenCompounded}) {
        // An 18-month maturity is 1.5 years, so on a flat r the spot rate is r restated over 1.5
        // years.
        auto spot = ext::make_shared<SpotRateCalc>("s", model, Period(18, Months), c);
        // The forward from one year over six months is a ratio of two bond prices, exp(-r 1.5) /
        // exp(-r 1.0) = exp(-r 0.5). That is why it is checked against qlRate over 0.5 years.
        auto fwd = ext::make_shared<ForwardRateCalc>("f", model, Period(1, Years), Period(6, Months), c);
        Array s = generated(spot, *model, path, g);
        Array f = generated(fwd, *model, path, g);
        // The test route takes the path directly and must agree with the generated values to
        // 1e-15.
        Array sTest = spot->test_calc_arr({path}, g);
        Array fTest = fwd->test_calc_arr({path}, g);
        for (Size i = 0; i < g.size(); ++i) {
            EXPECT_NEAR(s[i], qlRate(path[i], c, 1.5), 1e-13);
            EXPECT_NEAR(f[i], qlRate(path[i], c, 0.5), 1e-13);
            EXPECT_NEAR(sTest[i], s[i], 1e-15);
            EXPECT_NEAR(fTest[i], f[i], 1e-15);
        }
    }
    // analytic route: the formula over the model's analytic path
    model->setAnalytic(0.04);
    // Here the maturity is given as a Time in years instead of a Period.
    auto spot = ext::make_shared<SpotRateCalc>("s", model, 2.0, Compounded);
    Array a = spot->analyticPath(g);
    // Only the last grid point, t = 2.0, is checked against the rate for 0.04 over two years.
    EXPECT_NEAR(a[3], qlRate(0.04, Compounded, 2.0), 1e-14);
}

TEST(RateCalcs, ConstructionArguments) {
    auto model = ext::make_shared<FlatRateModel>("ir");
    // Periods become years by the conversions shown: 3 months are 0.25, 2 weeks are 2/52 and 10
    // days are 10/365.
    EXPECT_NEAR(SpotRateCalc("s", model, Period(3, Months), Continuous).maturity(), 0.25, 1e-15);
    EXPECT_NEAR(DiscountBondCalc("d", model, Period(2, Weeks)).maturity(), 2.0 / 52, 1e-15);
    EXPECT_NEAR(DiscountBondReturnCalc("d", model, Period(10, Days), true).maturity(), 10.0 / 365,
                1e-15);
    ForwardRateCalc f("f", model, Period(1, Years), Period(3, Months), Simple);
    EXPECT_NEAR(f.start(), 1.0, 1e-15);
    EXPECT_NEAR(f.tenor(), 0.25, 1e-15);
    // a zero tenor asks for the instantaneous forward at the start
    ForwardRateCalc inst("f", model, Period(1, Years), Period(0, Days), Simple);
    EXPECT_NEAR(inst.start(), 1.0, 1e-15);
    // The zero Period tenor is stored as 1e-4 years rather than zero.
    EXPECT_NEAR(inst.tenor(), 1.0e-4, 1e-18);

    // unknown compounding and degenerate lengths are refused when built
    EXPECT_EQ(errorOf([&] { SpotRateCalc("s", model, 1.0, CompoundedThenSimple); }),
              "unknown compounding convention (4)");
    EXPECT_EQ(errorOf([&] { ForwardRateCalc("f", model, 1.0, 1.0, Compounding(-1)); }),
              "unknown compounding convention (-1)");
    // A zero length given as a Time is refused, unlike the zero Period above, which is replaced by
    // a small tenor.
    EXPECT_EQ(errorOf([&] { SpotRateCalc("s", model, 0.0, Simple); }),
              "spot maturity must be positive: 0");
    EXPECT_EQ(errorOf([&] { ForwardRateCalc("f", model, 1.0, 0.0, Simple); }),
              "forward tenor must be positive: 0");

    // only an interest-rate model is accepted
    auto calc = ext::make_shared<DiscountBondCalc>("d", model, 1.0);
    auto leaf = ext::make_shared<CountingLeaf>("c");
    const std::vector<ext::shared_ptr<ProcessValue>> refused = {
        calc, leaf, ext::shared_ptr<ProcessValue>()};
    for (const auto& pv : refused) {
        EXPECT_EQ(errorOf([&] { SpotRateCalc("s", pv, 1.0, Simple); }),
                  "interest rate model is required");
        EXPECT_EQ(errorOf([&] { DiscountFactorCalc("x", pv); }), "interest rate model is required");
        EXPECT_EQ(errorOf([&] { IborCalc("x", pv, ext::make_shared<Euribor6M>()); }),
                  "interest rate model is required");
    }
}

TEST(RateCalcs, KindTextsAndSources) {
    auto model = ext::make_shared<FlatRateModel>("myModel");
    Date today(15, March, 2024);
    // The index and the bond index read the evaluation date, so it is held at a fixed date while
    // this test runs.
    EvaluationDateGuard guard(today);
    auto bondIndex = ext::make_shared<BondIndex>("KTB", Period(3, Years), 1, EURCurrency(),
                                                 TARGET(), Period(6, Months), ModifiedFollowing,
                                                 Actual365Fixed());
    const std::vector<std::pair<ext::shared_ptr<ProcessValue>, std::string>> table = {
        {ext::make_shared<SpotRateCalc>("a", model, 1.0, Continuous), "spotrate"},
        {ext::make_shared<ForwardRateCalc>("a", model, 1.0, 1.0, Continuous), "forwardrate"},
        {ext::make_shared<DiscountBondCalc>("a", model, 1.0), "discountbond"},
        {ext::make_shared<DiscountBondReturnCalc>("a", model, 1.0, false), "discountbondreturn"},
        {ext::make_shared<DiscountFactorCalc>("a", model), "discountfactor"},
        {ext::make_shared<IborCalc>("a", model, ext::make_shared<Euribor6M>()), "ibor"},
        {ext::make_shared<OvernightCalc>("a", model, 0, EURCurrency(), TARGET(), Actual360()),
         "overnightindex"},
        {ext::make_shared<SwapRateCalc>("a", model, ext::make_shared<EuriborSwapIsdaFixA>(Period(5, Years))),
         "swaprate"},
        {ext::make_shared<BondRateCalc>("a", model, bondIndex), "bondrate"},
    };
    // Every wrapper reports the model it was built over as its one source, and find_models reaches
    // that same model object through it.
    for (const auto& row : table) {
        EXPECT_EQ(row.first->type(), row.second);
        EXPECT_EQ(row.first->source_name(), "myModel");
        EXPECT_EQ(row.first->model_type(), "FlatRate");
        EXPECT_EQ(row.first->source_num(), 1u);
        auto models = utils::find_models(row.first);
        ASSERT_EQ(models.size(), 1u);
        EXPECT_EQ(models[0].get(), model.get());
    }
}

TEST(RateCalcs, TestRouteSizesAndMessages) {
    auto model = ext::make_shared<FlatRateModel>("ir");
    TimeGridExt g5 = grid({0.0, 0.5, 1.0, 1.5, 2.0});
    const std::vector<ext::shared_ptr<ProcessValue>> calcs = {
        ext::make_shared<SpotRateCalc>("a", model, 1.0, Simple),
        ext::make_shared<ForwardRateCalc>("a", model, 1.0, 1.0, Compounded),
        ext::make_shared<DiscountBondCalc>("a", model, 1.0),
        ext::make_shared<DiscountFactorCalc>("a", model),
    };
    for (const auto& c : calcs) {
        // The output has as many values as the shorter of the given array and the grid: 3 of 5
        // here, and 5 when 10 values are given.
        EXPECT_EQ(c->test_calc_arr({Array(3, 0.01)}, g5).size(), 3u) << c->type();
        EXPECT_EQ(c->test_calc_arr({Array(10, 0.01)}, g5).size(), 5u) << c->type();
        // A single value is too few for the five-point grid and is refused.
        EXPECT_EQ(errorOf([&] { c->test_calc_arr({Array(1, 0.01)}, g5); }),
                  "too small array size, 2 more required1");
        // Exactly one array is accepted; a second one is refused even when both fit.
        EXPECT_EQ(errorOf([&] { c->test_calc_arr({Array(3, 0.01), Array(3, 0.01)}, g5); }),
                  "1 array is required");
    }
}

TEST(RateCalcs, DiscountBondAndDiscountFactor) {
    auto model = ext::make_shared<FlatRateModel>("ir");
    TimeGridExt g = grid({0.0, 0.5, 1.0});
    const Array path = flatPath({0.02, 0.03, 0.5});
    auto df = ext::make_shared<DiscountFactorCalc>("df", model);
    // Both routes must give the same discount factors: exp of minus the sum of r_i dt_i, with each
    // rate held over the step that starts at its point.
    for (const Array& v : {generated(df, *model, path, g), df->test_calc_arr({path}, g)}) {
        ASSERT_EQ(v.size(), 3u);
        EXPECT_DOUBLE_EQ(v[0], 1.0);
        // After the first half year the factor is exp(-0.02 * 0.5) = exp(-0.01). The next step
        // adds 0.03 * 0.5, giving exp(-0.025). The last rate, 0.5, starts no step and never shows.
        EXPECT_NEAR(v[1], std::exp(-0.01), 1e-15);
        EXPECT_NEAR(v[2], std::exp(-0.025), 1e-15);
    }
    TimeGridExt one = grid({0.0});
    auto df1 = ext::make_shared<DiscountFactorCalc>("df", model);
    // A one-point grid has no step, so the factor stays at 1 whatever the rate.
    EXPECT_DOUBLE_EQ(generated(df1, *model, Array(1, 0.05), one)[0], 1.0);

    auto db = ext::make_shared<DiscountBondCalc>("db", model, Period(2, Years));
    Array p = generated(db, *model, path, g);
    // The two-year bond at each point is exp(-2 r_i), with its maturity measured from that point.
    for (Size i = 0; i < 3; ++i)
        EXPECT_NEAR(p[i], std::exp(-2.0 * path[i]), 1e-15);
}

TEST(RateCalcs, DiscountBondReturnNeedsTheGeneratedNormals) {
    // The second argument is the volatility that the expected return below multiplies, 0.01.
    auto model = ext::make_shared<FlatRateModel>("ir", 0.01);
    TimeGridExt g = grid({0.0, 0.25, 0.5});
    auto ret = ext::make_shared<DiscountBondReturnCalc>("ret", model, 5.0, false);
    // nothing generated: refused, never read out of bounds
    std::string msg = errorOf([&] { ret->test_calc_arr({Array(3, 0.02)}, g); });
    EXPECT_NE(msg.find("scenario generation"), std::string::npos) << msg;

    // inside a generation both routes read the normals of the evolved path
    model->set_array(g);
    ret->set_array(g);
    const Array path = flatPath({0.02, 0.025, 0.03});
    const Array z = flatPath({0.0, 1.0, -0.5});
    model->setPath(path);
    model->setUsedRandoms(z);
    ret->calc_arr(g);
    // Called after generation, the test route reads the same stored normals, so it repeats the
    // generated path.
    Array viaRoute = ret->test_calc_arr({path}, g);
    for (Size i = 0; i < 3; ++i)
        EXPECT_NEAR(ret->current_path_arr()[i], viaRoute[i], 1e-15);
    EXPECT_DOUBLE_EQ(ret->current_path_arr()[0], 0.0);
    // r dt - sigma B(t_1, T) sqrt(dt) z with B = T - t for this model
    EXPECT_NEAR(ret->current_path_arr()[1], 0.02 * 0.25 - 0.01 * (5.0 - 0.25) * 0.5 * 1.0, 1e-15);
}

TEST(RateCalcs, IborMatchesQuantLibForecastOnAFlatCurve) {
    // years without 29 February: there the model's Actual/Actual (ISDA) axis and
    // Actual/365 (Fixed) measure every period alike
    const Date today(15, March, 2022);
    EvaluationDateGuard guard(today);
    const Real r = 0.031;
    // The curve is continuously compounded at r on Actual/365 (Fixed), the same rate the model
    // path carries at every point.
    Handle<YieldTermStructure> curve(
        ext::make_shared<FlatForward>(today, r, Actual365Fixed(), Continuous, NoFrequency));
    // an index whose day counter is the curve's, so both measure the period alike
    auto index = ext::make_shared<IborIndex>("test", Period(3, Months), 0, EURCurrency(), TARGET(),
                                             ModifiedFollowing, true, Actual365Fixed(), curve);
    auto model = ext::make_shared<FlatRateModel>("ir");
    auto ibor = ext::make_shared<IborCalc>("ibor", model, ext::shared_ptr<IborIndex>(index));
    TimeGridExt g = monthlyGrid(today, 13);
    // A constant path at r means every grid point sees the same curve that QuantLib forecasts
    // from.
    Array v = generated(ibor, *model, Array(g.size(), r), g);
    Array w = ibor->test_calc_arr({Array(g.size(), r)}, g);
    for (Size i = 0; i < g.size(); ++i) {
        Date d = g.dates()[i];
        if (!index->isValidFixingDate(d))
            continue;  // QuantLib forecasts business days only
        // Each fixing QuantLib forecasts on the flat curve must match the generated rate to 1e-14.
        EXPECT_NEAR(v[i], index->fixing(d), 1e-14) << d;
        EXPECT_NEAR(w[i], v[i], 1e-15);
    }

    // explicit conventions build a "nofamily" index
    IborCalc expl("e", model, Period(6, Months), 2, EURCurrency(), TARGET(), ModifiedFollowing,
                  false, Actual360());
    // Given explicit conventions instead of an index, the calculation builds its own index, whose
    // family name is nofamily.
    EXPECT_EQ(expl.index()->familyName(), "nofamily");
    EXPECT_EQ(expl.index()->tenor(), Period(6, Months));
    OvernightCalc on("o", model, 0, EURCurrency(), TARGET(), Actual360());
    // The overnight index gets a one-day tenor, Following and no end-of-month rule, though the
    // constructor takes none of these.
    EXPECT_EQ(on.index()->tenor(), Period(1, Days));
    EXPECT_EQ(on.index()->businessDayConvention(), Following);
    EXPECT_FALSE(on.index()->endOfMonth());

    // In a leap year the two part: the bond matures at the period's length on
    // the model's axis (days / 366), the rate accrues over days / 365.
    const Date leap(15, March, 2024);
    // The evaluation date is moved directly and set back at the end of the block, so the checks
    // after it run in 2022 again.
    Settings::instance().evaluationDate() = leap;
    TimeGridExt g24 = monthlyGrid(leap, 2);
    // The calculation built in 2022 is reused; the leap-year dates come from the new grid.
    Array v24 = ibor->test_calc_arr({Array(2, r)}, g24);
    const Date end = index->fixingCalendar().advance(leap, Period(3, Months), ModifiedFollowing, true);
    const Real days = end - leap;
    // The days come from the fixing calendar's three-month advance. The bond grows by exp(r days /
    // 366), and the rate divides that growth by days / 365.
    EXPECT_NEAR(v24[0], (std::exp(r * days / 366.0) - 1.0) / (days / 365.0), 1e-15);
    Settings::instance().evaluationDate() = today;

    // the grid must carry dates; an empty index fails when first used
    TimeGridExt undated = grid({0.0, 0.5});
    // A grid built from times alone has no dates, and reading them throws std::out_of_range.
    EXPECT_THROW(ibor->test_calc_arr({Array(2, r)}, undated), std::out_of_range);
    auto empty = ext::make_shared<IborCalc>("e", model, ext::shared_ptr<IborIndex>());
    // A null index is accepted at construction and fails at set_array on the null-pointer check,
    // which is found by substring.
    EXPECT_NE(errorOf([&] { empty->set_array(g); }).find("px != 0"), std::string::npos);
}

TEST(RateCalcs, ExplicitWeekTenorStepsByTheTenorAsGiven) {
    // QuantLib 1.29 stores 14D as 2W inside the index; the calculation steps 14 business days
    const Date today(15, March, 2024);
    EvaluationDateGuard guard(today);
    auto model = ext::make_shared<FlatRateModel>("ir");
    IborCalc calc("e", model, Period(14, Days), 0, EURCurrency(), TARGET(), Following, false,
                  Actual365Fixed());
    TimeGridExt g = monthlyGrid(today, 2);
    // The rate uses the same formula as above: growth over the ActualActual (ISDA) length, divided
    // by the Actual/365 (Fixed) accrual.
    Array v = calc.test_calc_arr({Array(2, 0.02)}, g);
    // Advancing by Days on TARGET counts business days, so 14 days skip the weekends and the
    // Easter holidays.
    Date end = TARGET().advance(today, 14, Days, Following);
    Time tau = Actual365Fixed().yearFraction(today, end);
    Time length = ActualActual(ActualActual::ISDA).yearFraction(today, end);
    EXPECT_NEAR(v[0], (std::exp(0.02 * length) - 1.0) / tau, 1e-13);
    // two calendar weeks would end on 2 April (Easter), 14 business days on 8 April
    EXPECT_EQ(end, Date(8, April, 2024));
    Time tauWeeks = Actual365Fixed().yearFraction(today, Date(2, April, 2024));
    Time lengthWeeks = ActualActual(ActualActual::ISDA).yearFraction(today, Date(2, April, 2024));
    // The two-week end date would give a rate more than 1e-6 away, so the test tells the two
    // readings apart.
    EXPECT_GT(std::fabs(v[0] - (std::exp(0.02 * lengthWeeks) - 1.0) / tauWeeks), 1e-6);
}

TEST(RateCalcs, FixedLegSchedules) {
    const Date today(15, March, 2024);
    EvaluationDateGuard guard(today);
    Calendar cal = TARGET();
    DayCounter dc = Thirty360(Thirty360::BondBasis);

    // payment times lie on the model's axis; accruals are the leg's own fractions
    const DayCounter axis = ActualActual(ActualActual::ISDA);
    // Ten years in six-month coupons give twenty payments.
    FixedLegSchedule s(Period(10, Years), Period(6, Months), cal, dc, ModifiedFollowing, false);
    ASSERT_EQ(s.count, 20u);
    Date previous = today;
    for (Size j = 0; j < s.count; ++j) {
        // Each date is advanced from today by a whole multiple of six months rather than from the
        // previous date, so a roll on one date does not carry into the next.
        Date d = cal.advance(today, Period(6 * Integer(j + 1), Months), ModifiedFollowing);
        EXPECT_NEAR(s.couponTimes[j], axis.yearFraction(today, d), 1e-15);
        // Accruals run from the previous payment date, or from today for the first, on Thirty/360
        // (Bond Basis).
        EXPECT_NEAR(s.accrualFractions[j], dc.yearFraction(previous, d), 1e-15);
        previous = d;
    }
    // The last payment time equals the last coupon time.
    EXPECT_DOUBLE_EQ(s.lastCouponTime, s.couponTimes.back());

    FixedLegSchedule one(Period(1, Years), Period(1, Years), cal, dc, ModifiedFollowing, false);
    ASSERT_EQ(one.count, 1u);
    const Date oneYear = cal.advance(today, Period(1, Years), ModifiedFollowing);
    EXPECT_DOUBLE_EQ(one.accrualFractions[0], dc.yearFraction(today, oneYear));
    EXPECT_DOUBLE_EQ(one.couponTimes[0], axis.yearFraction(today, oneYear));

    // whole ratios that fall just short in floating point still count
    EXPECT_EQ(FixedLegSchedule(Period(7, Months), Period(1, Months), cal, dc, Following, false).count, 7u);
    EXPECT_EQ(FixedLegSchedule(Period(5, Years), Period(1, Years), cal, dc, Following, false).count, 5u);
    // 13 months over 6 months is about 2.17, which counts as two coupons.
    EXPECT_EQ(FixedLegSchedule(Period(13, Months), Period(6, Months), cal, dc, Following, false).count, 2u);

    // a holiday roll makes the accruals unequal: 15 June 2024 is a Saturday
    FixedLegSchedule q(Period(6, Months), Period(3, Months), cal, Actual365Fixed(), Following, false);
    ASSERT_EQ(q.count, 2u);
    // Following moves the first date to Monday 17 June, so the first accrual is 94 days. The
    // second runs to Monday 16 September, 91 days.
    EXPECT_EQ(cal.advance(today, Period(3, Months), Following), Date(17, June, 2024));
    EXPECT_NEAR(q.accrualFractions[0], 94.0 / 365, 1e-15);
    EXPECT_NEAR(q.accrualFractions[1], 91.0 / 365, 1e-15);

    // A coupon period longer than the maturity is refused.
    EXPECT_EQ(errorOf([&] { FixedLegSchedule(Period(6, Months), Period(1, Years), cal, dc, Following, false); }),
              "couponPeriod is longer than maturityPeriod");
    // QuantLib's Period comparison cannot order months against weeks, so construction fails with
    // its message.
    EXPECT_NE(errorOf([&] { FixedLegSchedule(Period(1, Months), Period(4, Weeks), cal, dc, Following, false); })
                  .find("undecidable comparison between 1M and 4W"),
              std::string::npos);
    // Days and weeks can be compared, yet 364D with a 52W coupon is still refused because no
    // payment falls within the tenor.
    EXPECT_NE(errorOf([&] { FixedLegSchedule(Period(364, Days), Period(52, Weeks), cal, dc, Following, false); })
                  .find("no fixed-leg payment within the index tenor"),
              std::string::npos);
    // a coupon period without length would give an unbounded count
    EXPECT_EQ(errorOf([&] { FixedLegSchedule(Period(5, Years), Period(0, Days), cal, dc, Following, false); }),
              "couponPeriod must be positive: 0D");
    // A negative coupon period is refused by the same check, with the period in the message.
    EXPECT_EQ(errorOf([&] { FixedLegSchedule(Period(-1, Years), Period(-1, Years), cal, dc, Following, false); }),
              "couponPeriod must be positive: -1Y");
}

TEST(RateCalcs, SwapRateMatchesTheFlatCurveParRate) {
    const Date today(15, March, 2024);
    EvaluationDateGuard guard(today);
    const Real r = 0.027;
    auto swapIndex = ext::make_shared<EuriborSwapIsdaFixA>(Period(5, Years));
    auto model = ext::make_shared<FlatRateModel>("ir");
    auto swap = ext::make_shared<SwapRateCalc>("swap", model, ext::shared_ptr<SwapIndex>(swapIndex));
    // A five-year index with an annual fixed leg gives five coupons.
    EXPECT_EQ(swap->couponCount(), 5u);

    // the par rate of the fixed leg on a flat curve on the model's time axis,
    // accrued with the leg's day counter
    DayCounter dc = swapIndex->dayCounter();
    // The reference curve is flat on ActualActual (ISDA), the model's time axis, so its discounts
    // match the model's bond prices for r.
    FlatForward curve(today, r, ActualActual(ActualActual::ISDA), Continuous, NoFrequency);
    Real annuity = 0.0;
    Date last;
    for (Integer j = 1; j <= 5; ++j) {
        // Payment dates are advanced from today by j whole years, like the schedule checked above,
        // and each accrual runs from the previous date.
        last = swapIndex->fixingCalendar().advance(today, Period(j, Years),
                                                   swapIndex->fixedLegConvention());
        Date prev = j == 1 ? today
                           : swapIndex->fixingCalendar().advance(today, Period(j - 1, Years),
                                                                 swapIndex->fixedLegConvention());
        annuity += dc.yearFraction(prev, last) * curve.discount(last);
    }
    // par = (1 - P(T_5)) / the sum of tau_j P(T_j), the fixed rate that prices the swap at zero on
    // this curve.
    const Real par = (1.0 - curve.discount(last)) / annuity;

    TimeGridExt g = grid({0.0, 1.0, 2.0});
    Array v = generated(swap, *model, Array(3, r), g);
    // The rate is the same at every point and the schedule is measured from each point, so all
    // three points give the same par rate.
    for (Size i = 0; i < 3; ++i)
        EXPECT_NEAR(v[i], par, 1e-14);
    Array w = swap->test_calc_arr({Array(3, r)}, g);
    EXPECT_NEAR(w[2], v[2], 1e-15);

    // explicit conventions give the same schedule as the index
    SwapRateCalc expl("e", model, Period(5, Years), Period(1, Years), 2, EURCurrency(),
                      swapIndex->fixingCalendar(), swapIndex->fixedLegConvention(), false, dc);
    // The matching coupon times show that the explicit conventions reproduce the index's schedule.
    EXPECT_EQ(expl.couponTimes(), swap->couponTimes());

    // the schedule belongs to the evaluation date at construction
    Settings::instance().evaluationDate() = Date(17, June, 2024);
    // Moving the evaluation date after construction leaves the stored coupon times unchanged.
    EXPECT_EQ(swap->couponTimes(), expl.couponTimes());

    auto sixMonths = ext::make_shared<EuriborSwapIsdaFixA>(Period(6, Months));
    // A six-month index has a fixed leg longer than its tenor, so construction is refused.
    EXPECT_EQ(errorOf([&] { SwapRateCalc("s", model, ext::shared_ptr<SwapIndex>(sixMonths)); }),
              "couponPeriod is longer than maturityPeriod");
    // A null swap index is refused at construction, unlike IborCalc, which fails only at
    // set_array.
    EXPECT_NE(errorOf([&] { SwapRateCalc("s", model, ext::shared_ptr<SwapIndex>()); }).find("px != 0"),
              std::string::npos);
}

TEST(RateCalcs, BondIndexAndBondRate) {
    const Date today(15, March, 2024);
    EvaluationDateGuard guard(today);
    Calendar cal = TARGET();
    auto index = ext::make_shared<BondIndex>("KTB", Period(3, Years), 2, EURCurrency(), cal,
                                             Period(6, Months), ModifiedFollowing,
                                             Actual365Fixed());
    EXPECT_EQ(index->fixedLegTenor(), Period(6, Months));
    EXPECT_EQ(index->fixedLegConvention(), ModifiedFollowing);
    EXPECT_EQ(index->tenor(), Period(3, Years));
    EXPECT_EQ(index->dayCounter(), Actual365Fixed());
    // The bond index has no forecasting curve.
    EXPECT_TRUE(index->curve().empty());

    // the tenor counts from the fixing date, two business days before the value date
    Date value(20, March, 2024);
    // Two business days before Wednesday 20 March 2024 is Monday 18 March.
    Date fixing = cal.advance(value, -2, Days);
    EXPECT_EQ(index->maturityDate(value),
              cal.advance(fixing, Period(3, Years), ModifiedFollowing, false));
    EXPECT_EQ(fixing, Date(18, March, 2024));

    // no forecast; stored fixings are read back
    EXPECT_EQ(errorOf([&] { index->fixing(Date(15, April, 2024)); }), "not implemented");
    index->addFixing(Date(14, March, 2024), 0.0345);
    EXPECT_DOUBLE_EQ(index->fixing(Date(14, March, 2024)), 0.0345);
    // Stored fixings live in QuantLib's shared fixing store, so this one is cleared before later
    // tests can see it.
    index->clearFixings();

    auto model = ext::make_shared<FlatRateModel>("ir");
    auto bond = ext::make_shared<BondRateCalc>("bond", model, index);
    // Three years in six-month coupons give six.
    EXPECT_EQ(bond->couponCount(), 6u);
    auto fiveByOne = ext::make_shared<BondIndex>("B", Period(5, Years), 1, EURCurrency(), cal,
                                                 Period(1, Years), Following, Actual365Fixed());
    EXPECT_EQ(BondRateCalc("b", model, fiveByOne).couponCount(), 5u);
    auto equal = ext::make_shared<BondIndex>("B", Period(1, Years), 1, EURCurrency(), cal,
                                             Period(1, Years), Following, Actual365Fixed());
    // Equal tenor and coupon period give a single coupon.
    EXPECT_EQ(BondRateCalc("b", model, equal).couponCount(), 1u);

    // the same conventions as a swap give the same path
    SwapRateCalc swap("s", model, Period(3, Years), Period(6, Months), 2, EURCurrency(), cal,
                      ModifiedFollowing, false, Actual365Fixed());
    TimeGridExt g = grid({0.0, 0.5, 1.0});
    const Array path = flatPath({0.01, 0.04, 0.02});
    Array b = bond->test_calc_arr({path}, g);
    Array s = swap.test_calc_arr({path}, g);
    for (Size i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(b[i], s[i]);

    // an index accepted as such, refused by the calculation
    auto longLeg = ext::make_shared<BondIndex>("B", Period(6, Months), 1, EURCurrency(), cal,
                                               Period(1, Years), Following, Actual365Fixed());
    // The index accepts a coupon period longer than its tenor, but the calculation refuses it.
    EXPECT_EQ(errorOf([&] { BondRateCalc("b", model, longLeg); }),
              "couponPeriod is longer than maturityPeriod");
    EXPECT_NE(errorOf([&] { BondRateCalc("b", model, ext::shared_ptr<BondIndex>()); }).find("px != 0"),
              std::string::npos);

    // 14 days stay 14 days: QuantLib 1.29 reports the index tenor as 2 weeks
    auto twoWeeks = ext::make_shared<BondIndex>("B", Period(14, Days), 0, EURCurrency(),
                                                NullCalendar(), Period(7, Days), Unadjusted,
                                                Actual365Fixed());
    // bondTenor keeps the 14 days as given.
    EXPECT_EQ(twoWeeks->bondTenor(), Period(14, Days));
    BondRateCalc fortnight("b", model, twoWeeks);
    EXPECT_EQ(fortnight.couponCount(), 2u);
    // The null calendar with Unadjusted keeps the dates exact. The last coupon, 14 days ahead, is
    // 14/366 on ActualActual (ISDA) in 2024, and the second accrual is 7/365.
    EXPECT_NEAR(fortnight.lastCouponTime(), 14.0 / 366, 1e-15);  // 2024 on the model's axis
    EXPECT_NEAR(fortnight.accrualFractions()[1], 7.0 / 365, 1e-15);
}
