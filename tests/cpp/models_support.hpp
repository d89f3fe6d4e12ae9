// Shared builders of the short-rate model tests: dates, curves, grids, swaptions and
// a Monte Carlo check of a model's discount factors against its bond prices.
#ifndef tests_cpp_models_support_hpp
#define tests_cpp_models_support_hpp

#include <esg/processes/model/processmodel.hpp>
#include <esg/time/timegridext.hpp>
#include <ql/exercise.hpp>
#include <ql/indexes/ibor/euribor.hpp>
#include <ql/instruments/swaption.hpp>
#include <ql/instruments/vanillaswap.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <ql/models/parameter.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/schedule.hpp>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

namespace models_test {

    using namespace QuantLib;

    inline const Date& today() {
        static const Date d(15, March, 2024);
        return d;
    }

    struct Fixture : ::testing::Test {
        void SetUp() override { Settings::instance().evaluationDate() = today(); }
        void TearDown() override { Settings::instance().evaluationDate() = Date(); }
    };

    //! an upward-sloping zero curve out to 60 years (extrapolation allowed)
    inline ext::shared_ptr<YieldTermStructure> zeroCurve() {
        std::vector<Date> d;
        std::vector<Rate> z;
        const Real years[] = {0.0, 1.0, 2.0, 5.0, 10.0, 20.0, 60.0};
        const Real rates[] = {0.020, 0.022, 0.025, 0.030, 0.033, 0.035, 0.035};
        for (Size i = 0; i < 7; ++i) {
            d.push_back(today() + Period(Integer(12 * years[i]), Months));
            z.push_back(rates[i]);
        }
        auto c = ext::make_shared<ZeroCurve>(d, z, Actual365Fixed());
        c->enableExtrapolation();
        return c;
    }

    inline ext::shared_ptr<YieldTermStructure> flatCurve(Rate r) {
        return ext::make_shared<FlatForward>(today(), r, Actual365Fixed());
    }

    inline ConstantParameter constant(Real v) { return ConstantParameter(v, NoConstraint()); }

    //! monthly dated grid of `months` steps from today
    inline TimeGridExt monthlyGrid(Size months) {
        std::vector<Time> t;
        std::vector<Date> d;
        for (Size i = 0; i <= months; ++i) {
            d.push_back(NullCalendar().advance(today(), Period(Integer(i), Months)));
            t.push_back(Actual365Fixed().yearFraction(today(), d.back()));
        }
        return TimeGridExt(t.begin(), t.end(), d);
    }

    /*! European swaption on a swap starting at its exercise (in `startYears`)
        and running `lengthYears`, annual fixed against 6-month Euribor on
        `curve`; physical settlement unless `cash` */
    inline ext::shared_ptr<Swaption> swaption(const ext::shared_ptr<YieldTermStructure>& curve,
                                              Swap::Type type, Rate strike, Integer startYears,
                                              Integer lengthYears, bool cash = false,
                                              Spread spread = 0.0) {
        const Calendar cal = NullCalendar();
        const Date start = cal.advance(today(), startYears, Years);
        const Date end = cal.advance(start, lengthYears, Years);
        auto index = ext::make_shared<Euribor6M>(Handle<YieldTermStructure>(curve));
        Schedule fixed(start, end, Period(Annual), cal, Unadjusted, Unadjusted,
                       DateGeneration::Forward, false);
        Schedule floating(start, end, Period(Semiannual), cal, Unadjusted, Unadjusted,
                          DateGeneration::Forward, false);
        auto swap = ext::make_shared<VanillaSwap>(type, 100.0, fixed, strike, Actual365Fixed(),
                                                  floating, index, spread, Actual365Fixed());
        auto exercise = ext::make_shared<EuropeanExercise>(start);
        return ext::make_shared<Swaption>(swap, exercise,
                                          cash ? Settlement::Cash : Settlement::Physical);
    }

    /*! Simulates `paths` scenarios of `model` (already on `grid`, location and
        random offset 0, `factors` random blocks) and checks the mean discount
        factor exp(-sum r_i dt_i) (left-point rule, as the archive's bank
        account) at each `checks` index against bond(t) within 4 standard errors
        plus the rule's bias (`bias`, absolute); returns the smallest rate seen. */
    inline Real checkMartingale(const ProcessModel& model, const TimeGridExt& grid,
                                Size factors, Size paths, const std::vector<Size>& checks,
                                const std::function<Real(Time)>& bond, Real bias = 0.0) {
        const Size n = grid.size(), N = n - 1;
        MultiPathExt mp(grid, 1);
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(factors * N, 20240315);
        std::vector<Real> sum(checks.size(), 0.0), sum2(checks.size(), 0.0);
        Real lowest = QL_MAX_REAL;
        for (Size k = 0; k < paths; ++k) {
            model.evolve_all(grid, rsg.nextSequence().value, 1, mp);
            const Array& r = mp.paths[0];
            Real integral = 0.0;
            Size c = 0;
            for (Size i = 0; i < N; ++i) {
                EXPECT_TRUE(std::isfinite(r[i + 1]));
                lowest = std::min(lowest, r[i + 1]);
                integral += r[i] * grid.dt(i);
                if (c < checks.size() && i + 1 == checks[c]) {
                    const Real d = std::exp(-integral);
                    sum[c] += d;
                    sum2[c] += d * d;
                    ++c;
                }
            }
        }
        for (Size c = 0; c < checks.size(); ++c) {
            const Real mean = sum[c] / paths;
            const Real se = std::sqrt((sum2[c] / paths - mean * mean) / (paths - 1));
            EXPECT_NEAR(mean, bond(grid[checks[c]]), 4 * se + bias) << "index " << checks[c];
        }
        return lowest;
    }

}

#endif
