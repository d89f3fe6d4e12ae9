// Coupon kinds on the stored archive, path by path against the archive's rows;
// the coupon base's records and results; construction refusals.
#include "structured_support.hpp"
#include <esg/structured/couponkinds.hpp>
#include <esg/structured/mathexpressioncoupon.hpp>
#include <esg/structured/payoffs.hpp>
#include <esg/structured/relationalconditions.hpp>
#include <gmock/gmock.h>
#include <ql/indexes/indexmanager.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/daycounters/actual360.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/thirty360.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

using namespace QuantLib;
using namespace structured_test;
using ::testing::StartsWith;

namespace {
    // Short alias for a payoff pointer: `P(hw) > 0.03` builds a condition from the index payoff,
    // and `P()` gives the null payoff that the refusal cases pass.
    typedef ext::shared_ptr<PayoffMC> P;

    // Fixture for the coupon tests: an index payoff on "HW" plus the Actual/365 Fixed day counter
    // used both to build coupons and to work out expected year fractions.
    struct CouponFixture : Fixture {
        ext::shared_ptr<IndexPayoffMC> hw = ext::make_shared<IndexPayoffMC>("HW");
        const DayCounter dc = Actual365Fixed();
        void SetUp() override {
            Fixture::SetUp();
            // Clears HW history before each test, so fixings stored by one test (for example 0.04
            // at today - 10) cannot change another test's accrued rates or hide a missing-fixing
            // error.
            IndexManager::instance().clearHistory("HW");
        }
        void TearDown() override {
            // Cleared again before the base teardown, so no HW fixing outlives the test that
            // stored it.
            IndexManager::instance().clearHistory("HW");
            Fixture::TearDown();
        }
        Date gridDate(Size i) const { return archive().grid().dates()[i]; }
        // Builds a fresh path for scenario s on each call, so every check starts from the path's
        // initial point rather than wherever an earlier coupon left it.
        ScenarioPath path(Size s) const {
            const auto& r = archive().reader();
            return ScenarioPath(s, 2, r.multiPath_ptr(s), r.grid());
        }
        // Value of the first archive row (the HW values) at grid point k of scenario s; expected
        // amounts below are built from these.
        Real row(Size s, Size k) const { return archive().row(s, 0)[k]; }
    };
}

TEST_F(CouponFixture, KindsMatchTheArchiveRows) {
    const Real N = 100.0;
    const Date d3 = gridDate(3), d6 = gridDate(6);
    // Accrual fraction from grid point 3 to 6 under dc; the floating, rate, rate-accrual and
    // formula coupons multiply by it, while the return and simple kinds do not.
    const Time tau = dc.yearFraction(d3, d6);
    // No fixing days, gearing 2, spread 0.01, fixed in advance at the accrual start d3, so the
    // amount is N * tau * (2 * row3 + 0.01).
    FloatingRateCouponMC advance(d6, N, 0, hw, d3, d6, NullCalendar(), dc, 2.0, 0.01);
    // The trailing true fixes in arrears at the end d6, so the amount reads grid point 6 with
    // gearing 1 and no spread.
    FloatingRateCouponMC arrears(d6, N, 0, hw, d3, d6, NullCalendar(), dc, 1.0, 0.0, true);
    ReturnCouponMC ret(d6, N, gridDate(4), hw, NullCalendar(), dc);
    RateCouponMC rate(d6, N, gridDate(4), hw, d3, d6, NullCalendar(), dc);
    // Takes no notional: it pays the bare index value at grid point 5.
    SimpleCouponMC simple(d6, gridDate(5), hw, NullCalendar());
    // Averages the index over every grid point from d3 to d6, both ends included; the rate-accrual
    // kind below also multiplies that mean by tau.
    ReturnAccrualCouponMC accrual(d6, N, hw, d3, d6, NullCalendar(), dc);
    RateAccrualCouponMC rateAccrual(d6, N, hw, d3, d6, NullCalendar(), dc);
    // The coupon the autocall pays; its payment date and notional become the autocall's own.
    auto called = ext::make_shared<ReturnCouponMC>(d6, N, d6, hw, NullCalendar(), dc);
    // Observed at grid point 2: called on a scenario when the HW value there exceeds 0.03.
    AutoCallableCouponMC autocall(gridDate(2), P(hw) > 0.03, called);
    // The formula binds notional_, accrual_period_ and payoff_ to N, tau and the HW value at the
    // fixing date d3, so it must match the in-advance floating amount without gearing or spread.
    MathExpressionCouponMC formula(d6, N, d3, hw, d3, d6, "notional_ * accrual_period_ * payoff_",
                                   NullCalendar(), dc);
    // DF and scale are not built-ins: DF is the scenario item read from the archive's second row
    // at d3, and scale comes from the global dictionary, giving 2 * row1[3] + row3 + 0.5.
    MathExpressionCouponMC items(d6, N, d3, hw, d3, d6, "DF * 2 + payoff_ + scale",
                                 NullCalendar(), dc);
    // A copy of the archive location, so the extra global is seen only by the coupons placed here.
    LocationHelper location = archiveLocation();
    location.globalDictionary.add("scale", Real(0.5));
    // Every coupon is placed before any path is priced; placing ties its dates to grid positions.
    for (const CouponMC* c : std::vector<const CouponMC*>{&advance, &arrears, &ret, &rate, &simple,
                                                         &accrual, &rateAccrual, &autocall,
                                                         &formula, &items})
        c->setLocation(location);
    for (Size s = 0; s < scenarios; ++s) {
        ScenarioPath p = path(s);
        // Plain mean of the four grid points 3 to 6 inclusive; for example 0.02, 0.03, 0.04 and
        // 0.03 give 0.03.
        const Real mean36 = (row(s, 3) + row(s, 4) + row(s, 5) + row(s, 6)) / 4.0;
        EXPECT_NEAR(advance.calculate_path(p), N * tau * (2.0 * row(s, 3) + 0.01), 1e-13);
        EXPECT_NEAR(arrears.calculate_path(p), N * tau * row(s, 6), 1e-13);
        EXPECT_NEAR(ret.calculate_path(p), N * row(s, 4), 1e-13);
        EXPECT_NEAR(rate.calculate_path(p), N * row(s, 4) * tau, 1e-13);
        // Tighter tolerance because the amount is a bare grid value, not scaled by N or tau.
        EXPECT_NEAR(simple.calculate_path(p), row(s, 5), 1e-15);
        EXPECT_NEAR(accrual.calculate_path(p), N * mean36, 1e-13);
        EXPECT_NEAR(rateAccrual.calculate_path(p), N * mean36 * tau, 1e-13);
        // The autocall's path amount equals its child's N * row6 on every scenario, whether or not
        // it is called; the call is checked separately.
        EXPECT_NEAR(autocall.calculate_path(p), N * row(s, 6), 1e-13);
        EXPECT_EQ(autocall.isAutoCalled(p), row(s, 2) > 0.03);
        EXPECT_NEAR(formula.calculate_path(p), N * tau * row(s, 3), 1e-13);
        EXPECT_NEAR(items.calculate_path(p), 2.0 * archive().row(s, 1)[3] + row(s, 3) + 0.5,
                    1e-13);
        // The recorded "Calculated_Value" equals what calculate_path returns for this path, and
        // the lookup ignores the key's case.
        EXPECT_EQ(advance.get_result_value("Calculated_Value"), advance.calculate_path(p));
    }
    // The autocall takes its payment date and notional from its one child coupon and reports no
    // accrued rate.
    EXPECT_EQ(autocall.date(), d6);
    EXPECT_EQ(autocall.notional(), N);
    EXPECT_EQ(autocall.accruedRate(), 0.0);
    EXPECT_EQ(autocall.child_coupons().size(), 1u);
}

TEST_F(CouponFixture, AccrualFollowsEachCouponsDayCounter) {
    // the fixture's Actual/365 Fixed and these count the same periods differently:
    // an amount built with any other day counter shows up here
    struct Case {
        const char* name;
        DayCounter dayCounter;
    };
    const Case cases[] = {{"Actual/360", Actual360()},
                          {"30/360", Thirty360(Thirty360::BondBasis)}};
    const Real N = 100.0;
    // The running coupon starts ten days before today and ends on grid point 3, so it is
    // mid-accrual at the evaluation date.
    const Date d3 = gridDate(3), d6 = gridDate(6), start = today - 10, end = gridDate(3);
    // The stored fixing at the running coupon's start; it gives that coupon its rate without
    // reading any path.
    hw->addFixing(start, 0.04);
    for (const Case& c : cases) {
        const DayCounter& own = c.dayCounter;
        const Time tau = own.yearFraction(d3, d6);
        // Stops a case whose day counter agrees with dc within 1e-3 over d3..d6, since such a case
        // could not tell the two counters apart.
        ASSERT_GT(std::fabs(tau - dc.yearFraction(d3, d6)), 1e-3) << c.name;
        FloatingRateCouponMC advance(d6, N, 0, hw, d3, d6, NullCalendar(), own, 2.0, 0.01);
        FloatingRateCouponMC arrears(d6, N, 0, hw, d3, d6, NullCalendar(), own, 1.0, 0.0, true);
        RateCouponMC rate(d6, N, gridDate(4), hw, d3, d6, NullCalendar(), own);
        RateAccrualCouponMC rateAccrual(d6, N, hw, d3, d6, NullCalendar(), own);
        MathExpressionCouponMC formula(d6, N, d3, hw, d3, d6,
                                       "notional_ * accrual_period_ * payoff_", NullCalendar(),
                                       own);
        // running since before today on a stored fixing
        FloatingRateCouponMC running(end, N, 0, hw, start, end, NullCalendar(), own);
        // Each coupon gets its own fresh copy of the archive location.
        for (const CouponMC* coupon : std::vector<const CouponMC*>{
                 &advance, &arrears, &rate, &rateAccrual, &formula, &running})
            coupon->setLocation(archiveLocation());
        // Exact equality: the accrual period is the coupon's own counter's fraction, not dc's.
        EXPECT_EQ(advance.accrualPeriod(), tau) << c.name;
        // Accrued rate = stored fixing × fraction from start to today under the coupon's counter;
        // for example, ten days under Actual/360 give 0.04 × 10/360.
        EXPECT_NEAR(running.accruedRate(), 0.04 * own.yearFraction(start, today), 1e-15)
            << c.name;
        EXPECT_NEAR(running.accruedAmount(), N * 0.04 * own.yearFraction(start, today), 1e-14)
            << c.name;
        for (Size s = 0; s < scenarios; ++s) {
            ScenarioPath p = path(s);
            const Real mean36 = (row(s, 3) + row(s, 4) + row(s, 5) + row(s, 6)) / 4.0;
            EXPECT_NEAR(advance.calculate_path(p), N * tau * (2.0 * row(s, 3) + 0.01), 1e-13)
                << c.name;
            EXPECT_NEAR(arrears.calculate_path(p), N * tau * row(s, 6), 1e-13) << c.name;
            EXPECT_NEAR(rate.calculate_path(p), N * row(s, 4) * tau, 1e-13) << c.name;
            EXPECT_NEAR(rateAccrual.calculate_path(p), N * mean36 * tau, 1e-13) << c.name;
            EXPECT_NEAR(formula.calculate_path(p), N * tau * row(s, 3), 1e-13) << c.name;
            // The running coupon's amount comes from the stored 0.04 over the full start..end
            // period, so it is the same on every scenario.
            EXPECT_NEAR(running.calculate_path(p), N * own.yearFraction(start, end) * 0.04,
                        1e-14)
                << c.name;
        }
    }
}

TEST_F(CouponFixture, PastFixingsBeforeTheGrid) {
    const Real N = 10.0;
    const Date start = today - 10, end = gridDate(3);
    // The only stored fixing: dates before today are read from index history, not from the path.
    hw->addFixing(start, 0.04);
    FloatingRateCouponMC floating(end, N, 0, hw, start, end, NullCalendar(), dc);
    ReturnCouponMC ret(end, N, start, hw, NullCalendar(), dc);
    MathExpressionCouponMC formula(end, N, start, hw, start, end, "payoff_ * 1000",
                                   NullCalendar(), dc);
    auto inner = ext::make_shared<ReturnCouponMC>(end, N, end, hw, NullCalendar(), dc);
    // Observed at the past start date, where the stored 0.04 exceeds 0.03, so it counts as called
    // on any path.
    AutoCallableCouponMC autocall(start, P(hw) > 0.03, inner);
    for (const CouponMC* c : std::vector<const CouponMC*>{&floating, &ret, &formula, &autocall})
        c->setLocation(archiveLocation());
    // Two unrelated scenarios are enough to show that amounts drawn from stored fixings do not
    // depend on the path.
    for (Size s : {Size(0), Size(4)}) {
        ScenarioPath p = path(s);
        // Moves the path to point 7 so the check below can show that no coupon moved it.
        p.set_current_underlyings(Size(7));
        EXPECT_NEAR(floating.calculate_path(p), N * dc.yearFraction(start, end) * 0.04, 1e-15);
        EXPECT_NEAR(ret.calculate_path(p), N * 0.04, 1e-15);
        EXPECT_NEAR(formula.calculate_path(p), N * 0.04, 1e-15);  // the formula is not used
        EXPECT_TRUE(autocall.isAutoCalled(p));
        EXPECT_EQ(p.current_t_pos, 7u);  // stored fixings: the path is not touched
    }
    // accrued: the fixing times the elapsed fraction, without gearing and spread
    EXPECT_NEAR(floating.accruedRate(), 0.04 * dc.yearFraction(start, today), 1e-15);
    // Accrued amount is N times the accrued rate: 10 × 0.04 × the elapsed fraction.
    EXPECT_NEAR(floating.accruedAmount(), N * 0.04 * dc.yearFraction(start, today), 1e-14);
    // a fixing missing in the store fails at placing
    FloatingRateCouponMC missing(end, N, 0, hw, start - 1, end, NullCalendar(), dc);
    // Construction succeeded with a fixing date that has no stored fixing; the refusal comes when
    // the coupon is placed, with the date in the message.
    EXPECT_EQ(errorOf([&] { missing.setLocation(archiveLocation()); }),
              "Missing HW fixing for March 4th, 2024");
}

TEST_F(CouponFixture, FixingDatesAndAccrual) {
    const Date start(20, March, 2024), end(20, June, 2024);
    // Two TARGET fixing days before Wednesday 20 March 2024 are Tuesday 19 and Monday 18 March.
    FloatingRateCouponMC two(end, 1.0, 2, hw, start, end, TARGET(), dc);
    EXPECT_EQ(two.fixingDate(), Date(18, March, 2024));
    // In arrears the two days count back from the end: Thursday 20 June gives Tuesday 18 June.
    FloatingRateCouponMC inArrears(end, 1.0, 2, hw, start, end, TARGET(), dc, 1.0, 0.0, true);
    EXPECT_EQ(inArrears.fixingDate(), Date(18, June, 2024));
    // the accrual coupon's grid points: both ends nearest, one point taken twice
    ReturnAccrualCouponMC narrow(gridDate(4), 3.0, hw, gridDate(4) - 1, gridDate(4), NullCalendar(),
                                 dc);
    // Start one day before grid point 4 and end on it: both ends map to point 4, so the mean is
    // row4 counted twice, and the amount is 3 × row4.
    narrow.setLocation(archiveLocation());
    ScenarioPath p = path(2);
    EXPECT_NEAR(narrow.calculate_path(p), 3.0 * row(2, 4), 1e-14);
    // accruing with a given accrued rate: mean scaled to the remaining part, plus the rate
    const Date s0 = today - 30, e0 = gridDate(2);
    // The last argument is a given accrued rate of 0.01; no HW fixing is stored here, so it is not
    // worked out from history.
    ReturnAccrualCouponMC accruing(e0, 2.0, hw, s0, e0, NullCalendar(), dc, 0.01);
    accruing.setLocation(archiveLocation());
    // The expected mean counts the grid points nearest start and end once each, plus every point
    // strictly between them.
    const Size i0 = archive().grid().closestIndex_Date(s0), i1 = archive().grid().closestIndex_Date(e0);
    Real mean = row(2, i0) + row(2, i1);
    Size count = 2;
    for (Size i = i0 + 1; i < i1; ++i, ++count)
        mean += row(2, i);
    mean /= Real(count);
    // The path mean counts only for the remaining share today..e0 of the whole period s0..e0, and
    // the given accrued rate is added before scaling by the notional 2.
    EXPECT_NEAR(accruing.calculate_path(p),
                2.0 * (mean * dc.yearFraction(today, e0) / dc.yearFraction(s0, e0) + 0.01), 1e-14);
    EXPECT_EQ(accruing.accruedRate(), 0.01);
}

TEST_F(CouponFixture, AccruedRatesFromStoredFixings) {
    // accruing since five days: fixings 1..5 on the elapsed calendar days
    const Date start = today - 5, end = gridDate(3);
    // Fixings 1 to 5 on the five calendar days from start up to the day before today.
    for (Integer i = 0; i < 5; ++i)
        hw->addFixing(start + i, Real(i + 1));
    ReturnAccrualCouponMC accrual(end, 2.0, hw, start, end, NullCalendar(), dc);
    // the mean of 1..5 over the elapsed share of the period
    const Real accrued = 3.0 * dc.yearFraction(start, today) / dc.yearFraction(start, end);
    EXPECT_NEAR(accrual.accruedRate(), accrued, 1e-15);
    EXPECT_NEAR(accrual.accruedAmount(), 2.0 * accrued, 1e-15);
    // the rate worked out at construction enters the path amount while accruing
    accrual.setLocation(archiveLocation());
    ScenarioPath p = path(1);
    const TimeGridExt& g = archive().grid();
    const Size i0 = g.closestIndex_Date(start), i1 = g.closestIndex_Date(end);
    Real mean = row(1, i0) + row(1, i1);
    Size count = 2;
    for (Size i = i0 + 1; i < i1; ++i, ++count)
        mean += row(1, i);
    mean /= Real(count);
    EXPECT_NEAR(accrual.calculate_path(p),
                2.0 * (mean * dc.yearFraction(today, end) / dc.yearFraction(start, end) + accrued),
                1e-13);
    // a rate coupon accrues the fixing over the elapsed part; not before its start
    RateCouponMC rate(end, 10.0, start, hw, start, end, NullCalendar(), dc);
    EXPECT_NEAR(rate.accruedRate(), 1.0 * dc.yearFraction(start, today), 1e-15);
    RateCouponMC later(gridDate(6), 10.0, gridDate(3), hw, gridDate(3), gridDate(6), NullCalendar(),
                       dc);
    // Its period starts on grid point 3, after today, so nothing has accrued yet.
    EXPECT_EQ(later.accruedRate(), 0.0);
    // an accrual period of no day has no mean
    ReturnAccrualCouponMC empty(end, 1.0, hw, today, today, NullCalendar(), dc);
    EXPECT_EQ(empty.accruedRate(), 0.0);  // not accruing: start is not before today
}

TEST_F(CouponFixture, AccrualCouponOnAConstantRatePaysThatRate) {
    // the past values count for the elapsed share of the period, the path for
    // the rest: a constant rate accrues to itself whenever the coupon is priced
    const Real rate = 0.02, N = 2.0;
    // A constant payoff gives the same value on past dates and on the path, so no stored fixings
    // are needed.
    const auto constant = ext::make_shared<ConstantPayoffMC>(rate);
    struct Case {
        Date start, end;
        Real accruedShare;
    };
    // Shares of the period already elapsed: mid-period it is s0..today over s0..e0; a period that
    // ended at today - 5 has fully elapsed, so the share is 1.
    const Date s0 = today - 30, e0 = gridDate(2);
    const Case cases[] = {
        {s0, e0, dc.yearFraction(s0, today) / dc.yearFraction(s0, e0)},  // mid-period
        {s0, today - 5, 1.0},                                           // ended, not yet paid
    };
    for (const Case& c : cases) {
        ReturnAccrualCouponMC ret(e0, N, constant, c.start, c.end, NullCalendar(), dc);
        RateAccrualCouponMC rateAccrual(e0, N, constant, c.start, c.end, NullCalendar(), dc);
        ret.setLocation(archiveLocation());
        rateAccrual.setLocation(archiveLocation());
        ScenarioPath p = path(1);
        // Elapsed share × 0.02 plus remaining share × 0.02 is 0.02, so the return amount is N ×
        // rate in both cases.
        EXPECT_NEAR(ret.calculate_path(p), N * rate, 1e-15) << c.end;
        // The rate kind also multiplies by the full period's fraction.
        EXPECT_NEAR(rateAccrual.calculate_path(p), N * rate * dc.yearFraction(c.start, c.end),
                    1e-15) << c.end;
        EXPECT_NEAR(ret.accruedRate(), rate * c.accruedShare, 1e-15) << c.end;
        EXPECT_NEAR(ret.accruedAmount(), N * rate * c.accruedShare, 1e-15) << c.end;
        // the rate kind accrues as a rate coupon on the same constant does
        RateCouponMC plain(e0, N, c.start, constant, c.start, c.end, NullCalendar(), dc);
        EXPECT_NEAR(rateAccrual.accruedAmount(), plain.accruedAmount(), 1e-15) << c.end;
        EXPECT_NEAR(rateAccrual.accruedAmount(),
                    N * rate * c.accruedShare * dc.yearFraction(c.start, c.end), 1e-15) << c.end;
    }
}

TEST_F(CouponFixture, CouponRecordsAndResults) {
    ReturnCouponMC c(gridDate(3), 1.0, gridDate(3), hw, NullCalendar(), dc);
    // Before any results are accumulated, pv and discount read zero, not NaN.
    EXPECT_EQ(c.pv(), 0.0);
    EXPECT_EQ(c.discount(), 0.0);
    // Two paths: amount 2 with discount 0.5 and amount 4 with discount 0.25. The mean amount is 3,
    // the mean pv is (1 + 1) / 2 = 1, and the reported discount is pv / amount = 1/3, not the mean
    // discount 0.375.
    c.accumulate_results(2.0, 0.5);
    c.accumulate_results(4.0, 0.25);
    c.calculate_results();
    EXPECT_EQ(c.amount(), 3.0);
    EXPECT_EQ(c.pv(), 1.0);
    // "NPV" and "pv" both read the pv, an unknown name gives Null<Real>, and the listed names are
    // lower case.
    EXPECT_EQ(c.get_result_value("NPV"), 1.0);
    EXPECT_EQ(c.get_result_value("pv"), 1.0);
    EXPECT_NEAR(c.get_result_value("Discount"), 1.0 / 3.0, 1e-16);
    EXPECT_EQ(c.get_result_value("other"), Null<Real>());
    EXPECT_EQ(c.resultNames(),
              (std::vector<std::string>{"calculated_value", "amount", "npv", "discount"}));
    // One per-path record for each accumulated path.
    EXPECT_EQ(c.accumulate_amounts().size(), 2u);
    c.clear_results();
    c.calculate_results();
    // Calculated with no path accumulated, amount and discount come out as NaN.
    EXPECT_TRUE(std::isnan(c.amount()));
    EXPECT_TRUE(std::isnan(c.discount()));
    // without per-path records the means are the same
    c.keep_path_records(false);
    c.accumulate_results(2.0, 0.5);
    c.accumulate_results(4.0, 0.25);
    c.calculate_results();
    EXPECT_TRUE(c.accumulate_amounts().empty());
    EXPECT_EQ(c.amount(), 3.0);
    EXPECT_EQ(c.pv(), 1.0);
    // a payment time exactly on a grid time takes the point before it
    c.setDateMCHelper(archive().grid());
    EXPECT_EQ(c.dateMCHelper().gridIndex, 2u);
    EXPECT_EQ(c.dateMCHelper().gridTime, archive().grid()[2]);
    // A fixing date before today gives a negative fixing time.
    EXPECT_LT(ReturnCouponMC(gridDate(3), 1.0, today - 5, hw, NullCalendar(), dc).fixingDate_t(),
              0.0);
}

TEST_F(CouponFixture, AmountAndPvChangeOnlyWhenAPricingFinishesOrIsUndone) {
    // QuantLib reads amount() without waiting for a pricing: from one pricing's
    // start to its end it must give the previous pricing's mean, not a scenario's
    ReturnCouponMC c(gridDate(3), 1.0, gridDate(3), hw, NullCalendar(), dc);
    // A block of two paths: amount 6 with discount 0.5, and amount 1 with discount 1.0.
    const double amounts[] = {6.0, 1.0}, discounts[] = {0.5, 1.0};
    struct Step {
        const char* what;
        std::function<void()> run;
        Real amount, pv;
    };
    // Expected amount and pv after each step. The second pricing holds paths 8 (0.5), 6 (0.5) and
    // 1 (1.0), so the amount is 15/3 = 5 and the pv is (4 + 3 + 1)/3 = 8/3.
    const Step steps[] = {
        {"a path of the first pricing", [&] { c.accumulate_results(2.0, 0.5); }, 0.0, 0.0},
        {"the first pricing's end",
         [&] {
             c.accumulate_results(4.0, 0.25);
             c.calculate_results();
         },
         3.0, 1.0},
        {"the second pricing's start", [&] { c.clear_results(); }, 3.0, 1.0},
        {"a path of the second", [&] { c.accumulate_results(8.0, 0.5); }, 3.0, 1.0},
        {"a block of the second", [&] { c.accumulate_results(amounts, discounts, 2); }, 3.0, 1.0},
        {"the second pricing's end", [&] { c.calculate_results(); }, 5.0, 8.0 / 3.0},
        {"a third pricing stopped part-way",
         [&] {
             c.clear_results();
             c.accumulate_results(1.0, 1.0);
             // Undoing a pricing part-way sets amount and pv straight back to zeros.
             c.reset_results();
         },
         0.0, 0.0},
    };
    // Steps run in order on the same coupon, so each check sees the state left by all earlier
    // steps.
    for (const Step& step : steps) {
        step.run();
        EXPECT_EQ(c.amount(), step.amount) << step.what;
        EXPECT_EQ(c.pv(), step.pv) << step.what;
        EXPECT_EQ(c.get_result_value("amount"), step.amount) << step.what;
    }
}

TEST_F(CouponFixture, APublicationSetsItsPricingsValuesTogetherAndNeverOverALaterPricings) {
    // Two coupons of one leg, priced by two pricings that finish one after the
    // other, each in a publication of its own; the publications are made in
    // either order, and a refused pricing's zeros are published as values are.
    ReturnCouponMC c1(gridDate(3), 1.0, gridDate(3), hw, NullCalendar(), dc);
    ReturnCouponMC c2(gridDate(3), 1.0, gridDate(3), hw, NullCalendar(), dc);
    // One whole pricing with a single path at discount 0.5, so the pv is half the amount.
    auto priced = [](const CouponMC& c, Real amount) {
        c.clear_results();
        c.accumulate_results(amount, 0.5);
        c.calculate_results();
    };
    auto amounts = [&] { return std::make_pair(c1.amount(), c2.amount()); };
    priced(c1, 1.0);
    priced(c2, 2.0);  // no publication open: set at once
    ASSERT_EQ(amounts(), std::make_pair(1.0, 2.0));
    for (bool laterFirst : {false, true}) {
        SCOPED_TRACE(laterFirst ? "the later pricing published first"
                                : "published in the order they finished");
        // Results calculated while this publication is open are held back until it is published.
        auto first = std::make_unique<CouponMC::Publication>();
        priced(c1, 3.0);
        priced(c2, 4.0);
        // Opened inside the first, it collects c1's 5.0 pricing and both resets apart from the
        // first publication.
        auto second = std::make_unique<CouponMC::Publication>();
        priced(c1, 5.0);
        c2.reset_results();  // refused part-way: both coupons go back to zeros
        c1.reset_results();
        // nothing is set before a publication, and a nested one keeps apart
        EXPECT_EQ(amounts(), std::make_pair(1.0, 2.0));
        if (laterFirst) {
            second->publish();
            EXPECT_EQ(amounts(), std::make_pair(0.0, 0.0));
            // Published after a later pricing's values, the earlier pricing does not overwrite
            // them.
            first->publish();  // the earlier pricing's values come too late
            EXPECT_EQ(amounts(), std::make_pair(0.0, 0.0));
            second.reset();
        } else {
            second.reset();  // dropped unpublished: nothing changes
            EXPECT_EQ(amounts(), std::make_pair(1.0, 2.0));
            first->publish();
            EXPECT_EQ(amounts(), std::make_pair(3.0, 4.0));
            // The pv comes from the held pricing: 3.0 × 0.5.
            EXPECT_EQ(c1.pv(), 1.5);
        }
        // With both publications closed, pricings set values at once again.
        first.reset();
        // closed, the thread publishes at once again
        priced(c1, 1.0);
        priced(c2, 2.0);
        EXPECT_EQ(amounts(), std::make_pair(1.0, 2.0));
    }
}

TEST_F(CouponFixture, ObservationsBeyondTheGridAreRefusedWhenPlaced) {
    // the scenarios have no value past the grid's last date: no coupon reads its last point instead
    const Date last = archive().grid().dates().back(), after = last + 30, pay = last + 60;
    std::ostringstream lastText;
    lastText << last;
    // Builds the expected message using Date's own stream output, so the date text matches the
    // coupon's.
    auto beyond = [&](const std::string& what, const Date& d) {
        std::ostringstream s;
        s << what << " " << d << " is beyond the scenario grid's last date " << lastText.str();
        return s.str();
    };
    // The child fixes inside the grid, so only the autocall date itself is beyond it.
    auto inner = ext::make_shared<ReturnCouponMC>(pay, 1.0, gridDate(3), hw, NullCalendar(), dc);
    struct Case {
        ext::shared_ptr<CouponMC> coupon;
        std::string error;
    };
    const Case cases[] = {
        {ext::make_shared<FloatingRateCouponMC>(pay, 1.0, 0, hw, after, pay, NullCalendar(), dc),
         beyond("fixing date", after)},
        {ext::make_shared<ReturnCouponMC>(pay, 1.0, after, hw, NullCalendar(), dc),
         beyond("fixing date", after)},
        {ext::make_shared<RateCouponMC>(pay, 1.0, after, hw, after, pay, NullCalendar(), dc),
         beyond("fixing date", after)},
        {ext::make_shared<ReturnAccrualCouponMC>(pay, 1.0, hw, gridDate(3), after, NullCalendar(), dc),
         beyond("accrual end date", after)},
        {ext::make_shared<AutoCallableCouponMC>(after, P(hw) > 0.03, inner),
         beyond("autocall date", after)},
        {ext::make_shared<MathExpressionCouponMC>(pay, 1.0, after, hw, gridDate(3), after,
                                                  "payoff_", NullCalendar(), dc),
         beyond("fixing date", after)},
    };
    // Every case constructs without error; the refusal comes from setLocation.
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { c.coupon->setLocation(archiveLocation()); }), c.error);
    // observed on the last date and paid after it: placed (the discount carries on from the last point)
    ReturnCouponMC onLast(pay, 1.0, last, hw, NullCalendar(), dc);
    EXPECT_NO_THROW(onLast.setLocation(archiveLocation()));
    // The amount is the value at the last grid point.
    EXPECT_NEAR(onLast.calculate_path(path(3)), row(3, archive().grid().size() - 1), 1e-15);
}

TEST_F(CouponFixture, ConstructionRefusals) {
    // a is the earlier grid date, b the later, so passing (b, a) reverses a period.
    const Date a = gridDate(2), b = gridDate(4);
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { FloatingRateCouponMC c(b, 1.0, 0, hw, a, b, NullCalendar(), dc, 0.0); },
         "Null gearing not allowed - 0"},
        {[&] { FloatingRateCouponMC c(b, -1.0, 0, hw, a, b, NullCalendar(), dc); },
         "negative notional is not allowed - -1"},
        {[&] { FloatingRateCouponMC c(b, 1.0, 0, hw, b, a, NullCalendar(), dc); },
         "startDate(July 15th, 2024) must be earlier or equal to than endDate(May 15th, 2024)"},
        {[&] { RateCouponMC c(a, 1.0, a, hw, a, b, NullCalendar(), dc); },
         "paymentDate(May 15th, 2024) must be later or equal to than endDate(July 15th, 2024)"},
        {[&] { ReturnCouponMC c(b, 1.0, a, P(), NullCalendar(), dc); }, "payoffMC is null"},
        {[&] { SimpleCouponMC c(a, b, hw, NullCalendar()); },
         "paymentDate(May 15th, 2024) must be later or equal to than endDate(July 15th, 2024)"},
        {[&] { MathExpressionCouponMC c(b, -2.0, a, hw, a, b, "1", NullCalendar(), dc); },
         "negative notional is not allowed - -2"},
        {[&] { ReturnAccrualCouponMC c(a, 1.0, P(), a, b, NullCalendar(), dc); },
         "payoffMC is null"},
        {[&] { ReturnCouponMC c(b, std::nan(""), a, hw, NullCalendar(), dc); },
         "nominal must be finite: nan"},
        {[&] { FloatingRateCouponMC c(b, 1.0, 0, hw, a, b, NullCalendar(), dc, 1.0,
                                      std::numeric_limits<Real>::infinity()); },
         "spread must be finite: inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.first), c.second);
    FloatingRateCouponMC zero(b, 0.0, 0, hw, a, b, NullCalendar(), dc);  // zero nominal accepted
    // The short return form accepts a fixing date after its payment date.
    ReturnCouponMC late(a, 1.0, b, hw, NullCalendar(), dc);  // short form: fixing after payment
    // A null index payoff throws; only the exception type is checked, not the message.
    EXPECT_THROW(FloatingRateCouponMC(b, 1.0, 0, ext::shared_ptr<IndexPayoffMC>(), a, b,
                                      NullCalendar(), dc),
                 std::exception);
}

TEST_F(CouponFixture, FormulaCouponPlacing) {
    const Date a = gridDate(2), b = gridDate(4);
    // Builds and places one formula coupon and returns the error text, "<no error>" when nothing
    // throws.
    auto placing = [&](const std::string& f, const LocationHelper& l) {
        return errorOf([&] {
            MathExpressionCouponMC(b, 1.0, a, hw, a, b, f, NullCalendar(), dc).setLocation(l);
        });
    };
    LocationHelper withGlobal = archiveLocation();
    // A global named "Rate", read below as rate and RATE.
    withGlobal.globalDictionary.add("Rate", Real(0.5));
    EXPECT_EQ(placing("rate * payoff_", withGlobal), "<no error>");
    // globals and items bind in any case
    EXPECT_EQ(placing("RATE * payoff_", withGlobal), "<no error>");
    EXPECT_EQ(placing("HW + Df", withGlobal), "<no error>");
    // An unknown name is refused when placed; only the start of the message is fixed: payment
    // date, formula, then ERR.
    EXPECT_THAT(placing("rates * payoff_", withGlobal),
                StartsWith("Coupon(July 15th, 2024) : rates * payoff_ -> ERR"));
    // Loops and assignments are refused at placing, and the message names the refused construct.
    EXPECT_EQ(placing("while (hw > 0) { 1 }", withGlobal),
              "Coupon(July 15th, 2024) : while (hw > 0) { 1 } -> loops are not allowed in a "
              "formula ('while')");
    EXPECT_EQ(placing("payoff_ := 1", withGlobal),
              "Coupon(July 15th, 2024) : payoff_ := 1 -> assignments are not allowed in a formula "
              "(':=')");
    // an item named like a built-in hides it
    LocationHelper shadow = archiveLocation();
    // Maps the name payoff_ to scenario item 1, so the formula reads that row instead of the
    // built-in payoff.
    shadow.location_map["payoff_"] = 1;
    MathExpressionCouponMC hidden(b, 1.0, a, hw, a, b, "payoff_", NullCalendar(), dc);
    hidden.setLocation(shadow);
    ScenarioPath p = path(3);
    // The expected value is item 1 linearly interpolated at the fixing date a, using weights from
    // ActualActual ISDA.
    const LinearInterpolationHelper h(a, archive().grid(), ActualActual(ActualActual::ISDA));
    const auto df = archive().row(3, 1);
    EXPECT_NEAR(hidden.calculate_path(p),
                h.lowerWeight * df[h.lowerIndex] + h.upperWeight * df[h.upperIndex], 1e-15);
}

TEST_F(CouponFixture, FormulaRefusesItemsNamedByWordsOfTheLanguage) {
    // a model named null read NaN in the formula, one named true 1
    const Date d3 = gridDate(3), d6 = gridDate(6);
    LocationHelper location = archiveLocation();
    // An item named "null" is refused at placing; the formula's NULL refers to the same name
    // regardless of case.
    location.location_map["null"] = 0;
    MathExpressionCouponMC coupon(d6, 1.0, d3, hw, d3, d6, "payoff_ + NULL", NullCalendar(), dc);
    EXPECT_EQ(errorOf([&] { coupon.setLocation(location); }),
              "'null' is a word of the formula language: the formula cannot read the scenario "
              "item of that name");
}
