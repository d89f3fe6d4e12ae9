// One path evolution of each short-rate and equity model on a monthly 30-year
// grid (361 points), the inner loop of every scenario generation.
#include <esg/models/equity/blackscholesmodel.hpp>
#include <esg/models/equity/hestonmodel.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/models/shortrate/vasicek1factormodel.hpp>
#include <esg/models/shortrate/cir1factormodel.hpp>
#include <esg/models/shortrate/bk1factormodel.hpp>
#include <esg/models/shortrate/g2extmodel.hpp>
#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <benchmark/benchmark.h>

using namespace QuantLib;

namespace {
    const Date today(15, March, 2024);

    // evolves one 30-year monthly path of `model` per iteration
    void evolvePath(benchmark::State& state, ProcessModel& model) {
        const TimeGridExt grid(30.0, 360);
        model.set_timeGrid(grid);
        model.set_array(grid);
        MultiPathExt paths(grid, 1);
        PseudoRandom::rsg_type rsg =
            PseudoRandom::make_sequence_generator(360 * model.factors(), 42);
        const std::vector<Real> z = rsg.nextSequence().value;
        for (auto _ : state) {
            model.evolve_all(grid, z, 1, paths);
            benchmark::DoNotOptimize(paths.paths[0][360]);
        }
        state.SetItemsProcessed(state.iterations() * 360);
    }

    ext::shared_ptr<YieldTermStructure> flatCurve() {
        Settings::instance().evaluationDate() = today;
        return ext::make_shared<FlatForward>(today, 0.03, Actual365Fixed());
    }
}

static void BM_HullWhiteEvolvePath(benchmark::State& state) {
    HullWhite1Factor_Model model("hw", flatCurve(), ConstantParameter(0.05, NoConstraint()),
                                 ConstantParameter(0.01, NoConstraint()));
    evolvePath(state, model);
}
BENCHMARK(BM_HullWhiteEvolvePath);

namespace {
    // a volatility stepping at 2, 5 and 10 years, a mean reversion at 3 and 7
    Parameter steps(const std::vector<Time>& times, const std::vector<Real>& values) {
        PiecewiseConstantParameter2 p(times);
        for (Size i = 0; i < values.size(); ++i)
            p.setParam(i, values[i]);
        return p;
    }
    HullWhite1Factor_Model stepwiseHullWhite() {
        return HullWhite1Factor_Model("hw", flatCurve(), steps({3.0, 7.0}, {0.03, 0.08}),
                                      steps({2.0, 5.0, 10.0}, {0.005, 0.02, 0.01}));
    }
}

// step-wise parameters cost nothing per path: the same loop as constant ones
static void BM_HullWhiteStepwiseEvolvePath(benchmark::State& state) {
    HullWhite1Factor_Model model = stepwiseHullWhite();
    evolvePath(state, model);
}
BENCHMARK(BM_HullWhiteStepwiseEvolvePath);

// their price is paid once per grid: the exact step coefficients of 361 points
static void BM_HullWhiteStepwiseSetTimeGrid(benchmark::State& state) {
    HullWhite1Factor_Model model = stepwiseHullWhite();
    const TimeGridExt grid(30.0, 360);
    for (auto _ : state) {
        model.set_timeGrid(grid);
        benchmark::DoNotOptimize(model.stepS()[359]);
    }
}
BENCHMARK(BM_HullWhiteStepwiseSetTimeGrid);

static void BM_Vasicek1FEvolvePath(benchmark::State& state) {
    Vasicek1F_Model model("vas", 0.03, 0.1, 0.05, 0.01);
    evolvePath(state, model);
}
BENCHMARK(BM_Vasicek1FEvolvePath);

static void BM_GbmEvolvePath(benchmark::State& state) {
    auto curve = flatCurve();
    GeneralizedBlackScholes_Model model(
        "eq", 100.0, curve, ext::make_shared<FlatForward>(today, 0.01, Actual365Fixed()),
        ext::make_shared<BlackConstantVol>(today, NullCalendar(), 0.2, Actual365Fixed()));
    evolvePath(state, model);
}
BENCHMARK(BM_GbmEvolvePath);

static void BM_GbmConstEvolvePath(benchmark::State& state) {
    GBMConst_Model model("eq", 100.0, 0.03, 0.01, 0.2);
    evolvePath(state, model);
}
BENCHMARK(BM_GbmConstEvolvePath);

static void BM_HestonEvolvePath(benchmark::State& state) {
    auto curve = flatCurve();
    Heston_Model model("h", 100.0, curve,
                       ext::make_shared<FlatForward>(today, 0.01, Actual365Fixed()), 0.04, 1.5,
                       0.04, 0.5, -0.7);
    evolvePath(state, model);
}
BENCHMARK(BM_HestonEvolvePath);

static void BM_CIR1FEvolvePath(benchmark::State& state) {
    CIR1F_Model model("cir", 0.03, 0.2, 0.04, 0.08);
    evolvePath(state, model);
}
BENCHMARK(BM_CIR1FEvolvePath);

static void BM_BK1FEvolvePath(benchmark::State& state) {
    BK1F_Model model("bk", flatCurve(), ConstantParameter(0.1, NoConstraint()),
                     ConstantParameter(0.2, NoConstraint()));
    evolvePath(state, model);
}
BENCHMARK(BM_BK1FEvolvePath);

// the tree fit, once per grid: a monthly 50-year grid with a slow mean reversion
// (the widest tree of the usual parameters)
static void BM_BK1FTreeFitMonthly50Years(benchmark::State& state) {
    BK1F_Model model("bk", flatCurve(), ConstantParameter(0.02, NoConstraint()),
                     ConstantParameter(0.2, NoConstraint()));
    const TimeGridExt grid(50.0, 600);
    for (auto _ : state) {
        model.calc_fitting_theta(grid);
        benchmark::DoNotOptimize(model.fitted_shift().back());
    }
}
BENCHMARK(BM_BK1FTreeFitMonthly50Years)->Unit(benchmark::kMillisecond);

// a daily 30-year grid with a very slow mean reversion: about 10^8 tree nodes,
// of which the fit keeps one step's width at a time
static void BM_BK1FTreeFitDaily30Years(benchmark::State& state) {
    BK1F_Model model("bk", flatCurve(), ConstantParameter(0.001, NoConstraint()),
                     ConstantParameter(0.3, NoConstraint()));
    const TimeGridExt grid(30.0, 30 * 365);
    for (auto _ : state) {
        model.calc_fitting_theta(grid);
        benchmark::DoNotOptimize(model.fitted_shift().back());
    }
}
BENCHMARK(BM_BK1FTreeFitDaily30Years)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_G2ExtEvolvePath(benchmark::State& state) {
    G2Ext_Model model("g2", flatCurve(), 0.1, 0.01, 0.3, 0.008, -0.6);
    evolvePath(state, model);
}
BENCHMARK(BM_G2ExtEvolvePath);
