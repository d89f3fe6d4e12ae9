// Rate calculations on the Hull-White model, against QuantLib's curve values
// and QuantLib's own Hull-White bond prices.
#include "calcs_support.hpp"
#include <esg/calculations/additionalcalc/wrappers/indexratecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <gtest/gtest.h>
#include <ql/currencies/europe.hpp>
#include <ql/indexes/ibor/eonia.hpp>
#include <ql/indexes/ibor/euribor.hpp>
#include <ql/indexes/swap/euriborswap.hpp>
#include <ql/math/interpolations/linearinterpolation.hpp>
#include <ql/math/randomnumbers/mt19937uniformrng.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <ql/models/parameter.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>

using namespace QuantLib;
using namespace calcs_test;

namespace {

    const Real alpha = 0.06, vol = 0.012;

    // Fixture shared by these tests: a fixed zero curve, a Hull-White model on that curve and a
    // quarterly dated grid. Every test builds its own fixture, so no state is carried from one
    // test to the next.
    struct HullWhiteSetUp {
        Date today{15, March, 2024};
        // Members are initialized in declaration order, so today must stay declared above guard;
        // guard is built from the date already stored in today.
        EvaluationDateGuard guard{today};
        ext::shared_ptr<YieldTermStructure> curve;
        ext::shared_ptr<HullWhite1Factor_Model> model;
        TimeGridExt grid;

        // The default of 25 points passes 24 as the step count to datedGrid, with a three-month
        // period and the TARGET calendar. The third test passes 13, so it hands 12 to datedGrid.
        explicit HullWhiteSetUp(Size points = 25) {
            // Zero-rate pillars as (time, rate) pairs. The tests use this curve both to drive the
            // model and as the reference for every expected value, so changing a pillar changes
            // both sides together.
            curve = test_support::zeroCurve({{0, 0.030}, {1, 0.031}, {2, 0.029}, {3, 0.0285},
                                             {5, 0.030}, {7, 0.032}, {10, 0.034}, {15, 0.035},
                                             {20, 0.0345}, {30, 0.034}, {40, 0.034}},
                                            today, false);
            model = test_support::hullWhite(curve, alpha, vol);
            grid = test_support::datedGrid(today, points - 1, Period(3, Months), Actual365Fixed(),
                                           TARGET());
        }

        // one scenario driven by the given normals
        void evolve(const std::vector<ext::shared_ptr<ProcessValue>>& calcs,
                    const std::vector<Real>& normals) {
            // The model needs its time grid and its arrays set before it can evolve. Each
            // calculation needs its arrays sized to the same grid before calc_arr can write into
            // them.
            model->set_timeGrid(grid);
            model->set_array(grid);
            for (const auto& c : calcs)
                c->set_array(grid);
            // A single path: evolve_all is asked for one scenario, so the normals vector feeds
            // exactly that path.
            MultiPathExt paths(grid, 1);
            model->evolve_all(grid, normals, 1, paths);
            for (const auto& c : calcs)
                c->calc_arr(grid);
        }

        // Gives one standard normal per grid step, and the same seed always gives the same vector.
        // For example, 25 grid points give 24 draws, one for each interval the model evolves
        // across.
        std::vector<Real> normals(unsigned long seed) const {
            MersenneTwisterUniformRng rng(seed);
            InverseCumulativeNormal inv;
            std::vector<Real> z(grid.size() - 1);
            for (auto& x : z)
                x = inv(rng.nextReal());
            return z;
        }
    };

}

// At the first grid point the short rate has not moved yet, so every calculation must reproduce a
// plain curve quantity whatever normals are used. The seed only has to produce a valid path.
TEST(HullWhiteCalcs, AtTheFirstGridPointRatesAreTheCurves) {
    HullWhiteSetUp s;
    auto euribor = ext::make_shared<Euribor3M>();
    auto swapIndex = ext::make_shared<EuriborSwapIsdaFixA>(Period(10, Years));
    auto bondIndex = ext::make_shared<BondIndex>("B", Period(10, Years), 2, EURCurrency(),
                                                 swapIndex->fixingCalendar(), Period(1, Years),
                                                 swapIndex->fixedLegConvention(),
                                                 swapIndex->dayCounter());
    std::vector<ext::shared_ptr<ProcessValue>> calcs;
    // Three calculations are pushed for each compounding, and the block further down reads them
    // back in this same order through k. Reordering either loop breaks that pairing.
    for (Compounding c : {Simple, Compounded, Continuous, SimpleThenCompounded}) {
        calcs.push_back(ext::make_shared<SpotRateCalc>("s", s.model, Period(2, Years), c));
        calcs.push_back(ext::make_shared<SpotRateCalc>("s", s.model, Period(6, Months), c));
        // The start is 1.0 and the second number is the tenor, so the expected value is the curve
        // forward from 1.0 to 2.5.
        calcs.push_back(ext::make_shared<ForwardRateCalc>("f", s.model, 1.0, 1.5, c));
    }
    // a zero tenor: the instantaneous forward at the start (one basis point of a year long)
    auto instant = ext::make_shared<ForwardRateCalc>("i", s.model, Period(1, Years),
                                                     Period(0, Days), Continuous);
    auto bond = ext::make_shared<DiscountBondCalc>("p", s.model, 3.0);
    auto ibor = ext::make_shared<IborCalc>("l", s.model, euribor);
    auto euribor6m = ext::make_shared<Euribor6M>();
    auto ibor6m = ext::make_shared<IborCalc>("l6", s.model, euribor6m);
    auto eonia = ext::make_shared<Eonia>();
    auto overnight = ext::make_shared<OvernightCalc>("o", s.model, eonia);
    auto swap = ext::make_shared<SwapRateCalc>("w", s.model, swapIndex);
    auto bondRate = ext::make_shared<BondRateCalc>("y", s.model, bondIndex);
    calcs.insert(calcs.end(), {instant, bond, ibor, ibor6m, overnight, swap, bondRate});
    s.evolve(calcs, s.normals(42));

    // k walks the first twelve entries of calcs in insertion order; the later calculations are
    // checked through their own variables.
    Size k = 0;
    for (Compounding c : {Simple, Compounded, Continuous, SimpleThenCompounded}) {
        EXPECT_NEAR(calcs[k++]->current_path_arr()[0], s.curve->zeroRate(2.0, c, Annual).rate(), 1e-12);
        EXPECT_NEAR(calcs[k++]->current_path_arr()[0], s.curve->zeroRate(0.5, c, Annual).rate(), 1e-12);
        EXPECT_NEAR(calcs[k++]->current_path_arr()[0],
                    s.curve->forwardRate(1.0, 2.5, c, Annual).rate(), 1e-12);
    }
    EXPECT_NEAR(instant->current_path_arr()[0],
                s.curve->forwardRate(1.0, 1.0001, Continuous, NoFrequency).rate(), 1e-10);
    EXPECT_NEAR(bond->current_path_arr()[0], s.curve->discount(3.0), 1e-12);

    // The index rates place their bonds on the model's time axis (Actual/Actual
    // ISDA, the grid's measure) and divide by the index's own accrual only.
    const DayCounter axis = ActualActual(ActualActual::ISDA);
    const Date d0 = s.grid.dates()[0];
    // Builds the expected simple rate. The end date is advanced by the index's own calendar,
    // convention and end-of-month rule. The discount is read at the Actual/Actual time of that
    // date. The index's day-count fraction is used only as the accrual divisor.
    auto simpleRate = [&](const ext::shared_ptr<IborIndex>& index) {
        const Date end = index->fixingCalendar().advance(d0, index->tenor(),
                                                         index->businessDayConvention(),
                                                         index->endOfMonth());
        const Time tau = index->dayCounter().yearFraction(d0, end);
        return (1.0 / s.curve->discount(axis.yearFraction(d0, end)) - 1.0) / tau;
    };
    EXPECT_NEAR(ibor->current_path_arr()[0], simpleRate(euribor), 1e-12);
    EXPECT_NEAR(ibor6m->current_path_arr()[0], simpleRate(euribor6m), 1e-12);
    EXPECT_NEAR(overnight->current_path_arr()[0], simpleRate(eonia), 1e-12);

    // par rate (1 - D(T_n)) / sum a_j D(T_j) on the curve, T_j on the model's axis
    const DayCounter dc = swapIndex->dayCounter();
    Real annuity = 0.0;
    Time last = 0.0;
    Date previous = s.today;
    // Ten annual fixed-leg dates. After the loop, last holds the ten-year time on the model's
    // axis, so the numerator uses the final payment date. Each accrual is measured from the
    // previous date, starting at today.
    for (Integer j = 1; j <= 10; ++j) {
        Date d = swapIndex->fixingCalendar().advance(s.today, Period(j, Years),
                                                     swapIndex->fixedLegConvention());
        last = axis.yearFraction(s.today, d);
        annuity += dc.yearFraction(previous, d) * s.curve->discount(last);
        previous = d;
    }
    const Real par = (1.0 - s.curve->discount(last)) / annuity;
    EXPECT_NEAR(swap->current_path_arr()[0], par, 1e-12);
    // The bond index copies the swap index's calendar, convention and day counter, so its rate
    // must match the swap rate exactly at every grid point, not only the first.
    for (Size i = 0; i < s.grid.size(); ++i)
        EXPECT_DOUBLE_EQ(bondRate->current_path_arr()[i], swap->current_path_arr()[i]);
}

// Along a simulated path, each price must equal QuantLib's closed-form Hull-White bond price at
// the same short rate. This needs both models to share the curve, alpha and vol.
TEST(HullWhiteCalcs, AlongAPathPricesAreQuantLibsHullWhite) {
    HullWhiteSetUp s;
    HullWhite ql(Handle<YieldTermStructure>(s.curve), alpha, vol);
    auto bond = ext::make_shared<DiscountBondCalc>("p", s.model, Period(2, Years));
    auto spot = ext::make_shared<SpotRateCalc>("s", s.model, 2.0, Continuous);
    auto fwd = ext::make_shared<ForwardRateCalc>("f", s.model, Period(1, Years), Period(1, Years),
                                                 Continuous);
    auto df = ext::make_shared<DiscountFactorCalc>("d", s.model);
    std::vector<ext::shared_ptr<ProcessValue>> calcs{bond, spot, fwd, df};
    s.evolve(calcs, s.normals(7));

    const Array& r = s.model->current_path_arr();
    // Re-running the bond calculation on the model's stored short-rate path must give the same
    // prices as the scenario run, checked point by point below.
    Array viaRoute = bond->test_calc_arr({r}, s.grid);
    Real bank = 0.0;
    for (Size i = 0; i < s.grid.size(); ++i) {
        const Time t = s.grid[i];
        const Real p = ql.discountBond(t, t + 2.0, r[i]);
        // The tolerance is relative, 1e-12 of the price, since prices are compared rather than
        // rates.
        EXPECT_NEAR(bond->current_path_arr()[i], p, 1e-12 * p) << i;
        EXPECT_NEAR(viaRoute[i], p, 1e-12 * p) << i;
        EXPECT_NEAR(spot->current_path_arr()[i], -std::log(p) / 2.0, 1e-12) << i;
        // The forward starts one year ahead and runs for one year, with continuous compounding:
        // log(P(t,t+1)/P(t,t+2)) divided by a one-year length.
        EXPECT_NEAR(fwd->current_path_arr()[i],
                    std::log(ql.discountBond(t, t + 1.0, r[i]) / p), 1e-12) << i;
        // bank is a left-rectangle sum of r times dt and is added to only after the check. So the
        // factor is exactly 1 at point 0, and at point i it uses the rates up to i-1. The last
        // point adds nothing because it has no following step.
        EXPECT_NEAR(df->current_path_arr()[i], std::exp(-bank), 1e-14) << i;
        if (i + 1 < s.grid.size())
            bank += r[i] * s.grid.dt(i);
    }
}

// For every calculation type, test_calc_arr on the generated short-rate path must reproduce the
// stored path to 1e-14. The two routes must not drift apart.
TEST(HullWhiteCalcs, TestRouteEqualsTheGenerationRoute) {
    HullWhiteSetUp s(13);
    auto swapIndex = ext::make_shared<EuriborSwapIsdaFixA>(Period(5, Years));
    std::vector<ext::shared_ptr<ProcessValue>> calcs{
        ext::make_shared<SpotRateCalc>("s", s.model, 1.0, Compounded),
        ext::make_shared<ForwardRateCalc>("f", s.model, 0.5, 0.25, Simple),
        ext::make_shared<IborCalc>("l", s.model, ext::make_shared<Euribor6M>()),
        ext::make_shared<OvernightCalc>("o", s.model, ext::make_shared<Eonia>()),
        ext::make_shared<SwapRateCalc>("w", s.model, swapIndex),
        ext::make_shared<DiscountBondReturnCalc>("b", s.model, 4.0, false),
        ext::make_shared<DiscountBondReturnCalc>("c", s.model, 1.0, true),
    };
    s.evolve(calcs, s.normals(3));
    const Array& r = s.model->current_path_arr();
    for (const auto& c : calcs) {
        Array direct = c->test_calc_arr({r}, s.grid);
        ASSERT_EQ(direct.size(), s.grid.size());
        for (Size i = 0; i < s.grid.size(); ++i)
            EXPECT_NEAR(direct[i], c->current_path_arr()[i], 1e-14) << c->type() << " " << i;
    }
    // a later evaluation date does not move a schedule built before it
    Settings::instance().evaluationDate() = s.today + Period(1, Months);
    Array again = calcs[4]->test_calc_arr({r}, s.grid);
    EXPECT_DOUBLE_EQ(again[3], calcs[4]->current_path_arr()[3]);
}
