// Shared builders of the model tests: dates, curves, grids, swaptions, the model
// set-up and a Monte Carlo check of a model's discount factors against its bond prices.
#ifndef esg_tests_cpp_models_support_hpp
#define esg_tests_cpp_models_support_hpp

#include "support.hpp"
#include <esg/processes/model/processmodel.hpp>
#include <esg/processvalue/valueclaim.hpp>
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

    using test_support::constant;
    using test_support::flatCurve;
    using test_support::today;

    //! sets the evaluation date to today() for each test and restores the one before
    struct Fixture : ::testing::Test {
        test_support::EvaluationDateGuard evaluationDate{today()};
    };

    //! an upward-sloping zero curve out to 60 years (extrapolation allowed)
    inline ext::shared_ptr<YieldTermStructure> zeroCurve() {
        return test_support::zeroCurve({{0.0, 0.020}, {1.0, 0.022}, {2.0, 0.025}, {5.0, 0.030},
                                        {10.0, 0.033}, {20.0, 0.035}, {60.0, 0.035}});
    }

    //! monthly dated grid of `months` steps from today
    inline TimeGridExt monthlyGrid(Size months) {
        return test_support::datedGrid(today(), months, Period(1, Months));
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
        return cash ? ext::make_shared<Swaption>(swap, exercise, Settlement::Cash,
                                                 Settlement::ParYieldCurve)
                    : ext::make_shared<Swaption>(swap, exercise);
    }

    /*! Prepares `model` for `grid` (the step caches, then the arrays) and
        places it at path `location`, reading draws from block
        `randomLocation`; returns the processes it lists. */
    inline std::vector<ext::shared_ptr<StochasticProcess>>
    prepareModel(ProcessModel& model, const TimeGridExt& grid, Size location = 0,
                 Size randomLocation = 0) {
        model.set_timeGrid(grid);
        model.set_array(grid);
        std::vector<ext::shared_ptr<StochasticProcess>> processes;
        model.process_list(processes, location, randomLocation);
        return processes;
    }

    //! how checkMartingale integrates the short rate over a step
    enum class BankAccount {
        LeftPoint,  //!< r_i dt_i, as the archive's bank account (biased by about dt/2 dr)
        Trapezoid   //!< (r_i + r_{i+1}) dt_i / 2, unbiased to first order
    };

    /*! Simulates `paths` scenarios of `model` (already on `grid`, location and
        random offset 0, `factors` random blocks) and checks the mean discount
        factor exp(-sum r_i dt_i) (left-point rule unless `rule` says otherwise)
        at each `checks` index against bond(t) within 4 standard errors plus the
        rule's bias (`bias`, absolute); with `meanRate` (one value per grid
        point) the mean short rate at each `checks` index is checked against it
        as well. Returns the smallest rate seen. */
    inline Real checkMartingale(const ProcessModel& model, const TimeGridExt& grid,
                                Size factors, Size paths, const std::vector<Size>& checks,
                                const std::function<Real(Time)>& bond, Real bias = 0.0,
                                BankAccount rule = BankAccount::LeftPoint,
                                const Array* meanRate = nullptr) {
        const Size n = grid.size(), N = n - 1;
        MultiPathExt mp(grid, 1);
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(factors * N, 20240315);
        std::vector<Real> sum(checks.size()), sum2(checks.size());
        std::vector<Real> sumR(checks.size()), sumR2(checks.size());
        Real lowest = QL_MAX_REAL;
        for (Size k = 0; k < paths; ++k) {
            model.evolve_all(grid, rsg.nextSequence().value, 1, mp);
            const Array& r = mp.paths[0];
            Real integral = 0.0;
            Size c = 0;
            for (Size i = 0; i < N; ++i) {
                EXPECT_TRUE(std::isfinite(r[i + 1]));
                lowest = std::min(lowest, r[i + 1]);
                integral += (rule == BankAccount::LeftPoint ? r[i] : 0.5 * (r[i] + r[i + 1])) *
                            grid.dt(i);
                if (c < checks.size() && i + 1 == checks[c]) {
                    const Real d = std::exp(-integral);
                    sum[c] += d;
                    sum2[c] += d * d;
                    sumR[c] += r[i + 1];
                    sumR2[c] += r[i + 1] * r[i + 1];
                    ++c;
                }
            }
        }
        auto standardError = [paths](Real s, Real s2) {
            const Real mean = s / paths;
            return std::sqrt((s2 / paths - mean * mean) / (paths - 1));
        };
        for (Size c = 0; c < checks.size(); ++c) {
            EXPECT_NEAR(sum[c] / paths, bond(grid[checks[c]]),
                        4 * standardError(sum[c], sum2[c]) + bias)
                << "index " << checks[c];
            if (meanRate) {
                EXPECT_NEAR(sumR[c] / paths, (*meanRate)[checks[c]],
                            4 * standardError(sumR[c], sumR2[c]))
                    << "mean rate at index " << checks[c];
            }
        }
        return lowest;
    }

    /*! Sets `params` on `model` as a calibration's trial point: inside a
        running calibration, where setParams leaves the model's domain to the
        calibration (which refuses a result outside it), so that values
        outside it reach the model's own defences. */
    template <class Model>
    void setTrialParams(Model& model, const Array& params) {
        const ValueClaim calibration(model, ValueClaim::calibration);
        model.setParams(params);
    }

    /*! Prepares `model` and `fresh` for `grid`, calibrates `model` to `params`
        (setParams) and checks that its next simulation, without a new
        set_timeGrid, follows the path of `fresh` (built with those values) on
        constant draws `z`: bit for bit, or within 4 ulps unless `bitwise`. */
    template <class Model>
    void expectCalibrationReachesSimulation(Model& model, const Model& fresh,
                                            const std::vector<Real>& params,
                                            const TimeGridExt& grid, Real z, bool bitwise = true) {
        model.set_timeGrid(grid);
        fresh.set_timeGrid(grid);
        model.setParams(Array(params.begin(), params.end()));
        MultiPathExt p1(grid, 1), p2(grid, 1);
        const std::vector<Real> draws(grid.size() - 1, z);
        model.evolve_all(grid, draws, 1, p1);
        fresh.evolve_all(grid, draws, 1, p2);
        if (bitwise) {
            EXPECT_EQ(p1.paths[0], p2.paths[0]);
        } else {
            for (Size i = 0; i < grid.size(); ++i)
                EXPECT_DOUBLE_EQ(p1.paths[0][i], p2.paths[0][i]) << "point " << i;
        }
    }

}

#endif
