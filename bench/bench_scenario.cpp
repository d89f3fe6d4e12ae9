// One whole generation into an archive: 1000 scenarios of a Hull-White model
// with a discount factor and a 3-month spot rate, on a monthly 10-year grid
// (121 points), written to a temporary directory. Also the moment-matched run
// (two passes through the temporary file), an in-memory scenario sequence,
// and opening the archive for reading, which checks the CRC-32 of every member
// (the whole data member is read once for it), beside CRC-32 alone, and two
// queries of it.
// Beside them, the paths alone: Hull-White by itself and correlated with a
// Black-Scholes equity, counted in stored paths; and the first generation
// again over the system's zero curve (tenors to 5 years, Smith-Wilson beyond)
// in place of QuantLib's flat one.
#include <esg/models/equity/blackscholesmodel.hpp>
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/evolver/evolver.hpp>
#include <esg/evolver/zipformat.hpp>
#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/factories/esg_class_factory/evolverfactory.hpp>
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/termstructures/yieldcurves.hpp>
#include <ql/math/matrix.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include "support.hpp"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace QuantLib;

namespace {

    const Size kScenarios = 1000;
    const Size kSteps = 120;

    using TempDir = test_support::ScratchDir;

    struct Job {
        ext::shared_ptr<IEvolverBase> generator;
    };

    //! what a generation holds besides the Hull-White model
    enum class Content { RateCalcs, Nothing, Equity };
    //! the Hull-White model's curve: QuantLib's flat 3 % or the system's zero curve
    enum class Curve { QuantLibFlat, SystemZero };

    ext::shared_ptr<YieldTermStructure> curveOf(Curve kind, const Date& today) {
        if (kind == Curve::QuantLibFlat)
            return test_support::flatCurve(0.03, today);
        return ext::make_shared<ZeroYieldCurveExt>(
            today, std::vector<std::string>{"1Y", "2Y", "5Y"},
            std::vector<Real>{0.02, 0.025, 0.03}, Interpolator1D::Linear,
            Extrapolator1D::SmithWilson, NullCalendar(), Actual365Fixed(), Unadjusted, Continuous);
    }

    Job job(const std::string& file, bool momentMatch, Content content = Content::RateCalcs,
            Curve curveKind = Curve::QuantLibFlat) {
        const Date today(15, March, 2024);
        Settings::instance().evaluationDate() = today;
        auto curve = curveOf(curveKind, today);
        auto model = test_support::hullWhite(curve, 0.05, 0.01);
        auto df = ext::make_shared<DiscountFactorCalc>("df", model);
        auto spot = ext::make_shared<SpotRateCalc>("spot3m", model, Period(3, Months), Continuous);
        const TimeGridExt grid = test_support::datedGrid(today, kSteps, Period(1, Months),
                                                         ActualActual(ActualActual::ISDA));
        std::vector<ext::shared_ptr<ProcessModel>> models(1, model);
        std::vector<ext::shared_ptr<ProcessValue>> calcs;
        if (content == Content::RateCalcs)
            calcs = {df, spot};
        Matrix corr(1, 1, 1.0);
        if (content == Content::Equity) {
            models.push_back(ext::make_shared<GeneralizedBlackScholes_Model>(
                "eq", 100.0, curve, ext::make_shared<FlatForward>(today, 0.01, Actual365Fixed()),
                ext::make_shared<BlackConstantVol>(today, NullCalendar(), 0.2, Actual365Fixed())));
            corr = Matrix(2, 2, 1.0);
            corr[0][1] = corr[1][0] = 0.3;
        }
        auto rsg = RsgFactory::rsg(long(kScenarios), long(kSteps * models.size()), 1, 0, false,
                                   "pseudo", "mersennetwister", "invnormal");
        Job j;
        j.generator = EvolverFactory::scenario_generator2(models, calcs, corr, grid, rsg, file,
                                                          momentMatch);
        return j;
    }

    void generation(benchmark::State& state, bool momentMatch,
                    Content content = Content::RateCalcs, Curve curve = Curve::QuantLibFlat) {
        TempDir dir;
        char cwd[4096];
        // the moment-matched run parks its first pass in the working directory
        if (!::getcwd(cwd, sizeof(cwd)) || ::chdir(dir.path.c_str()) != 0) {
            state.SkipWithError("no scratch directory");
            return;
        }
        Job j = job(dir.path + "/scen.npz", momentMatch, content, curve);
        for (auto _ : state) {
            if (j.generator->generate() != 0) {
                state.SkipWithError("generation failed");
                break;
            }
        }
        (void)::chdir(cwd);
        // items: stored paths (one per model or calculation and scenario)
        const Size rows = content == Content::Nothing ? 1 : content == Content::Equity ? 2 : 3;
        state.SetItemsProcessed(state.iterations() * kScenarios * rows);
        state.SetBytesProcessed(state.iterations() * kScenarios * rows * (kSteps + 1) * 8);
    }
}

static void BM_GenerateArchive(benchmark::State& state) { generation(state, false); }
BENCHMARK(BM_GenerateArchive)->Unit(benchmark::kMillisecond);

static void BM_GenerateArchiveMomentMatched(benchmark::State& state) {
    generation(state, true);
}
BENCHMARK(BM_GenerateArchiveMomentMatched)->Unit(benchmark::kMillisecond);

static void BM_GenerateArchiveHullWhiteAlone(benchmark::State& state) {
    generation(state, false, Content::Nothing);
}
BENCHMARK(BM_GenerateArchiveHullWhiteAlone)->Unit(benchmark::kMillisecond);

static void BM_GenerateArchiveHullWhiteAndGbm(benchmark::State& state) {
    generation(state, false, Content::Equity);
}
BENCHMARK(BM_GenerateArchiveHullWhiteAndGbm)->Unit(benchmark::kMillisecond);

static void BM_GenerateArchiveOnSystemZeroCurve(benchmark::State& state) {
    generation(state, false, Content::RateCalcs, Curve::SystemZero);
}
BENCHMARK(BM_GenerateArchiveOnSystemZeroCurve)->Unit(benchmark::kMillisecond);

static void BM_NextScenarioPath(benchmark::State& state) {
    TempDir dir;
    Job j = job(dir.path + "/unused.npz", false);
    j.generator->reset();
    for (auto _ : state) {
        ScenarioPath p = j.generator->nextScenarioPath();
        benchmark::DoNotOptimize(p.paths[2][kSteps]);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextScenarioPath);

//! the archive of job() at `file`; false, the benchmark skipped, when its generation failed
static bool generated(benchmark::State& state, const std::string& file) {
    Job j = job(file, false);
    if (j.generator->generate() == 0)
        return true;
    state.SkipWithError("generation failed");
    return false;
}

static void BM_OpenArchiveWithCrcCheck(benchmark::State& state) {
    TempDir dir;
    const std::string file = dir.path + "/scen.npz";
    if (!generated(state, file))
        return;
    for (auto _ : state) {
        ScenarioResultReader r(file);
        benchmark::DoNotOptimize(r.simulNum());
    }
    state.SetBytesProcessed(state.iterations() * kScenarios * 3 * (kSteps + 1) * 8);
}
BENCHMARK(BM_OpenArchiveWithCrcCheck)->Unit(benchmark::kMillisecond);

/*! queries of an unchanged archive, which check the file they read once
    their reads are done: every scenario at one grid point (a read per
    scenario), and one scenario whole (a single read) */
static void BM_QueryArchive(benchmark::State& state) {
    TempDir dir;
    const std::string file = dir.path + "/scen.npz";
    if (!generated(state, file))
        return;
    const ScenarioResultReader r(file);
    const bool crossSection = state.range(0) == 0;
    for (auto _ : state) {
        if (crossSection)
            benchmark::DoNotOptimize(r.multiPathAllTPos(kSteps / 2));
        else
            benchmark::DoNotOptimize(r.multiPath(kScenarios / 2));
    }
    state.SetLabel(crossSection ? "multiPathAllTPos" : "multiPath");
}
BENCHMARK(BM_QueryArchive)->Arg(0)->Arg(1);

static void BM_Crc32(benchmark::State& state) {
    std::vector<char> bytes(size_t(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(cnpy::crc32_update(0, bytes.data(), bytes.size()));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc32)->Arg(1 << 20)->Arg(64 << 20);
