// One scenario's evaluation of path calculations on a monthly 10-year grid
// (121 points): a sum of two paths, the same sum as a formula, step returns, a
// two-asset fund and a 10-year semi-annual constant-maturity bond position.
// Counted in grid points evaluated.
#include <esg/calculations/additionalcalc/positioncalc.hpp>
#include <esg/calculations/additionalcalc/valuecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/arithmeticcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/mathexprcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/rearrangecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/returncalc.hpp>
#include <ql/settings.hpp>
#include "support.hpp"
#include <benchmark/benchmark.h>
#include <functional>
#include <vector>

using namespace QuantLib;

namespace {

    // 121 points are ten years of months plus time 0, so the last index read, kPoints - 1, is 120
    // at t = 10.0.
    const Size kPoints = 121;
    typedef ext::shared_ptr<ProcessValue> PV;

    // Times are i / 12 years with an empty date vector, so the grid carries times only.
    TimeGridExt grid() {
        std::vector<Time> times(kPoints);
        for (Size i = 0; i < kPoints; ++i)
            times[i] = i / 12.0;
        return TimeGridExt(times.begin(), times.end(), std::vector<Date>());
    }

    // Each path rises by 0.001 a month: "a" goes from 0.03 to 0.15 at point 120, and "b" goes from
    // 0.02 to 0.14.
    PV path(const std::string& name, Real start) {
        std::vector<Real> v(kPoints);
        for (Size i = 0; i < kPoints; ++i)
            v[i] = start + 0.001 * i;
        return ext::make_shared<ConstantArrayCalc>(name, v);
    }

    // the per-scenario protocol: compute, then clear the flags for the next scenario
    void evaluate(benchmark::State& state, const std::function<PV(const PV&, const PV&)>& build) {
        const Date today(15, March, 2024);
        // The global evaluation date is set before anything is built, so the calculations built
        // next see the same today.
        Settings::instance().evaluationDate() = today;
        const TimeGridExt g = grid();
        PV calc = build(path("a", 0.03), path("b", 0.02));
        // Storage is sized for the grid once, outside the timed loop, so only calc_arr is
        // measured.
        calc->set_array(g);
        for (auto _ : state) {
            calc->calc_arr(g);
            // Reading the last point keeps the result live, so the evaluation cannot be optimised
            // away.
            benchmark::DoNotOptimize(calc->current_path_arr()[kPoints - 1]);
            // Clearing the flag makes each iteration a fresh scenario's evaluation, not a reuse of
            // the previous result.
            calc->set_calculated_flag(false);
        }
        // Throughput is counted in grid points: 121 per iteration.
        state.SetItemsProcessed(state.iterations() * kPoints);
    }

}

static void BM_SumOfTwoPaths(benchmark::State& state) {
    evaluate(state, [](const PV& a, const PV& b) { return a + b; });
}
BENCHMARK(BM_SumOfTwoPaths);

static void BM_FormulaSumOfTwoPaths(benchmark::State& state) {
    evaluate(state, [](const PV& a, const PV& b) -> PV {
        return ext::make_shared<MathExprFunctionWrapperCalc>("e", std::vector<PV>{a, b}, "x1 + x2");
    });
}
BENCHMARK(BM_FormulaSumOfTwoPaths);

static void BM_FormulaPayoffLike(benchmark::State& state) {
    evaluate(state, [](const PV& a, const PV& b) -> PV {
        // Here x1 - x2 is 0.01 at every point, so the if-branch always holds and gives exp(-t *
        // x2), which is 1.0 at t = 0.
        return ext::make_shared<MathExprFunctionWrapperCalc>(
            "e", std::vector<PV>{a, b}, "if (x1 > x2) 100 * max(x1 - x2, 0) * exp(-t * x2); else 0");
    });
}
BENCHMARK(BM_FormulaPayoffLike);

static void BM_StepReturns(benchmark::State& state) {
    evaluate(state, [](const PV& a, const PV&) -> PV {
        // Log step returns of path "a" only; the second path is ignored.
        return ext::make_shared<ReturnWrapperCalc>("r", a, "logreturn");
    });
}
BENCHMARK(BM_StepReturns);

static void BM_Fund(benchmark::State& state) {
    evaluate(state, [](const PV& a, const PV& b) -> PV {
        // The fund weights are 0.6 on "a" and 0.4 on "b".
        return ext::make_shared<FundWrapperCalc>("f", std::vector<Real>{0.6, 0.4},
                                                 std::vector<PV>{a, b});
    });
}
BENCHMARK(BM_Fund);

static void BM_ConstantMaturityBond(benchmark::State& state) {
    evaluate(state, [](const PV& a, const PV&) -> PV {
        // The position is 100 notional with a 3 % coupon, paid semi-annually, at 10-year constant
        // maturity, driven by path "a" and discounted on a flat 3 % curve.
        return ext::make_shared<FixedRateCMBondPositionCalc>(
            "b", a, 100.0, 0.03, Period(6, Months), Period(10, Years),
            test_support::flatCurve(0.03, Date(15, March, 2024)));
    });
}
BENCHMARK(BM_ConstantMaturityBond);
