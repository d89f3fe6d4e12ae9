// Pricing a 10-year structured swap (40 quarterly floating coupons against 40
// fixed ones) over a stored Hull-White archive, at 10,000 and 100,000
// scenarios, and at 10,000 with its floating rate behind a payoff tree (the
// coupons the engine asks on paths rather than reading the values); the peak
// resident memory after each pricing is reported, the engine reading the
// archive in order, a block of scenarios at a time. Each
// pricing first checks the archive (identity and CRC-32s); that check is also
// measured alone, so that the pricing loop is the difference
// (bench_structured.py sets both beside numpy). Placing a long formula of
// array reads is timed too.
#include "archive_fixture.hpp"
#include <benchmark/benchmark.h>
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/factories/esg_class_factory/evolverfactory.hpp>
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/structured/couponkinds.hpp>
#include <esg/structured/mathexpressionpayoffs.hpp>
#include <esg/structured/payoffs.hpp>
#include <esg/structured/structuredswap.hpp>
#include <ql/currencies/asia.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace QuantLib;

namespace {

    const Date today(15, March, 2024);

    void generate(const std::string& file, Size scenarios) {
        Settings::instance().evaluationDate() = today;
        auto curve = ext::make_shared<FlatForward>(today, 0.03, Actual365Fixed());
        auto hw = ext::make_shared<HullWhite1Factor_Model>(
            "HW", curve, ConstantParameter(0.05, NoConstraint()),
            ConstantParameter(0.01, NoConstraint()));
        auto df = ext::make_shared<DiscountFactorCalc>("DF", hw);
        auto libor = ext::make_shared<SpotRateCalc>("L3M", hw, Period(3, Months), Simple);
        std::vector<Time> t;
        std::vector<Date> d;
        for (Size i = 0; i <= 40; ++i) {
            d.push_back(today + Period(3 * Integer(i), Months));
            t.push_back(ActualActual(ActualActual::ISDA).yearFraction(today, d.back()));
        }
        TimeGridExt grid(t.begin(), t.end(), d);
        auto gen = EvolverFactory::scenario_generator2(
            {hw}, {df, libor}, Matrix(1, 1, 1.0), grid,
            RsgFactory::rsg(long(scenarios), 40, 1, 0, false, "pseudo", "mersennetwister",
                            "invnormal"),
            file, false);
        gen->hashCode = "bench";
        gen->inputJson = "{}";
        if (gen->generate() != 0)
            throw std::runtime_error("generation failed");
    }

    /*! one archive per scenario count, written once by a child process, so
        that the generation's memory does not count in the pricing's peak */
    const std::string& archive(Size scenarios) {
        static archive_test::ScratchDir dir;
        static std::map<Size, std::string> files;
        auto it = files.find(scenarios);
        if (it != files.end())
            return it->second;
        const std::string file = dir.file("swap" + std::to_string(scenarios) + ".npz");
        const pid_t child = fork();
        if (child == 0) {
            try {
                generate(file, scenarios);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0)
            throw std::runtime_error("generation failed");
        return files[scenarios] = file;
    }

    /*! the floating leg reads the rate itself, which the engine takes straight
        from the archive's values, or through a payoff tree, which it asks on
        a path of each scenario */
    ext::shared_ptr<StructuredSwap> tenYearSwap(bool throughPaths = false) {
        const DayCounter dc = Actual365Fixed();
        auto libor = ext::make_shared<IndexPayoffMC>("L3M");
        auto liborTree = ext::make_shared<LinearPayoffMC>(libor, 1.0, 0.0);
        auto fixed = ext::make_shared<ConstantPayoffMC>(0.03);
        Leg pay, rec;
        for (Size k = 1; k <= 40; ++k) {
            const Date start = today + Period(3 * Integer(k - 1), Months);
            const Date end = today + Period(3 * Integer(k), Months);
            pay.push_back(ext::make_shared<RateCouponMC>(end, 1e6, start, fixed, start, end,
                                                         NullCalendar(), dc));
            if (throughPaths)
                rec.push_back(ext::make_shared<RateCouponMC>(end, 1e6, start, liborTree, start,
                                                             end, NullCalendar(), dc));
            else
                rec.push_back(ext::make_shared<FloatingRateCouponMC>(
                    end, 1e6, 0, libor, start, end, NullCalendar(), dc));
        }
        return ext::make_shared<StructuredSwap>(ext::make_shared<VanillaLegInfo>(pay, KRWCurrency()),
                                                ext::make_shared<VanillaLegInfo>(rec, KRWCurrency()));
    }

    double peakResidentMegabytes() {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_maxrss) / 1024.0;
    }
}

static void BM_StructuredSwapOverArchive(benchmark::State& state) {
    const Size scenarios = Size(state.range(0));
    const std::string& file = archive(scenarios);
    Settings::instance().evaluationDate() = today;
    auto swap = tenYearSwap();
    swap->_setPricingParams_Scen(file, "DF", "DF");
    for (auto _ : state) {
        swap->recalculate();
        benchmark::DoNotOptimize(swap->NPV());
    }
    state.counters["npv"] = swap->NPV();
    state.counters["std_err"] = swap->errorEstimate();
    state.counters["peak_rss_MB"] = peakResidentMegabytes();
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(scenarios));
}
// 10,000 first: the peak after 100,000 shows what the larger pricing added
BENCHMARK(BM_StructuredSwapOverArchive)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// the same swap, its floating leg asked on a path of each scenario
static void BM_StructuredSwapOnPathsOverArchive(benchmark::State& state) {
    const std::string& file = archive(Size(state.range(0)));
    Settings::instance().evaluationDate() = today;
    auto swap = tenYearSwap(true);
    swap->_setPricingParams_Scen(file, "DF", "DF");
    for (auto _ : state) {
        swap->recalculate();
        benchmark::DoNotOptimize(swap->NPV());
    }
    state.counters["npv"] = swap->NPV();
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_StructuredSwapOnPathsOverArchive)->Arg(10000)->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// the checks every pricing over the archive starts with
static void BM_ArchiveChecksBeforeAPricing(benchmark::State& state) {
    const ScenarioResultReader reader(archive(Size(state.range(0))));
    for (auto _ : state)
        reader.checkUnchanged();
    state.SetBytesProcessed(int64_t(state.iterations()) *
                            int64_t(std::filesystem::file_size(reader.filename())));
}
BENCHMARK(BM_ArchiveChecksBeforeAPricing)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

namespace {
    //! the scenarios of an archive as paths held in memory, placed at grid point 20
    std::vector<ScenarioPath> pathsAtPoint(const ScenarioResultReader& reader, Size count) {
        std::vector<ScenarioPath> paths;
        for (Size s = 0; s < count; ++s) {
            paths.emplace_back(s, Size(reader.assetNum()), reader.multiPath_ptr(s), reader.grid());
            paths.back().set_current_underlyings(Size(20));
        }
        return paths;
    }

    LocationHelper locationOf(const ScenarioResultReader& reader) {
        LocationHelper location;
        location.location_map = reader.location_map();
        location.timeGrid = &reader.grid();
        return location;
    }

    void evaluatePayoff(benchmark::State& state, const PayoffMC& payoff) {
        const ScenarioResultReader reader(archive(10000));
        const std::vector<ScenarioPath> paths = pathsAtPoint(reader, 2000);
        payoff.setLocation(locationOf(reader));
        for (auto _ : state)
            for (const auto& p : paths)
                benchmark::DoNotOptimize(payoff.calc_payoff(p));
        state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(paths.size()));
    }
}

// the same payoff written as a formula and as a tree of payoff objects
static void BM_FormulaPayoffOnPaths(benchmark::State& state) {
    MathExpressionPayoffMC formula("max(l3m - 0.03, 0) * 2 + df");
    evaluatePayoff(state, formula);
}
BENCHMARK(BM_FormulaPayoffOnPaths);

static void BM_ObjectPayoffOnPaths(benchmark::State& state) {
    auto l3m = ext::make_shared<IndexPayoffMC>("L3M");
    auto tree = ext::make_shared<MaxPayoffMC>(ext::make_shared<SubtractionConstPayoffMC>(l3m, 0.03),
                                              ext::make_shared<ConstantPayoffMC>(0.0)) *
                    2.0 +
                ext::make_shared<IndexPayoffMC>("DF");
    evaluatePayoff(state, *tree);
}
BENCHMARK(BM_ObjectPayoffOnPaths);

// placing a formula of n array reads at computed indexes, "v[df*0+1]; ...",
// compiles it: the time grows linearly with n (it grew with n squared when
// the names were found by a parse that took each read for a product)
static void BM_FormulaPlacingWithArrayReads(benchmark::State& state) {
    const ScenarioResultReader reader(archive(10000));
    const LocationHelper location = locationOf(reader);
    MathExpressionLocalDictionary locals;
    locals.add("v", std::vector<double>{1.0, 2.0});
    std::string formula = "v[df*0+1]";
    for (int64_t i = 1; i < state.range(0); ++i)
        formula += "; v[df*0+1]";
    for (auto _ : state) {
        MathExpressionPayoffMC payoff(formula, locals);
        payoff.setLocation(location);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FormulaPlacingWithArrayReads)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(190000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
