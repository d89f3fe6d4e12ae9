// Discount factors read from the system's zero curve, where every rate a model,
// a calculation or a QuantLib engine takes from it starts: 240 monthly reads
// between the tenors (interpolated) and 240 beyond the last one, through each
// extrapolation kind. The curve: 1Y 2.0 %, 2Y 2.3 %, 5Y 2.8 %, 10Y 3.2 %,
// 20Y 3.4 %, linear, Actual/365 (Fixed), continuous. Beside them, the
// Smith-Wilson fit itself, which a curve makes whenever its values or
// parameters change: annual, quarterly and monthly nodes to 120 years.
#include <esg/termstructures/yieldcurves.hpp>
#include <ql/settings.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <benchmark/benchmark.h>
#include <cmath>

using namespace QuantLib;

namespace {
    const Date today(15, March, 2024);
    const Size kReads = 240;

    ext::shared_ptr<YieldTermStructure> zeroCurve(Extrapolator1D::Type extrapolation) {
        Settings::instance().evaluationDate() = today;
        return ext::make_shared<ZeroYieldCurveExt>(
            today, std::vector<std::string>{"1Y", "2Y", "5Y", "10Y", "20Y"},
            std::vector<Real>{0.020, 0.023, 0.028, 0.032, 0.034}, Interpolator1D::Linear,
            extrapolation, NullCalendar(), Actual365Fixed(), Unadjusted, Continuous);
    }

    //! kReads monthly discount factors from `from` years per iteration
    void discountReads(benchmark::State& state, Extrapolator1D::Type extrapolation,
                       Time from) {
        const ext::shared_ptr<YieldTermStructure> curve = zeroCurve(extrapolation);
        for (auto _ : state) {
            DiscountFactor sum = 0.0;
            for (Size i = 1; i <= kReads; ++i)
                sum += curve->discount(from + Time(i) / 12.0);
            benchmark::DoNotOptimize(sum);
        }
        state.SetItemsProcessed(state.iterations() * kReads);
    }
}

static void BM_ZeroCurveDiscountWithinTenors(benchmark::State& state) {
    discountReads(state, Extrapolator1D::FlatForward, 0.0);
}
BENCHMARK(BM_ZeroCurveDiscountWithinTenors);

static void BM_ZeroCurveDiscountFlatForwardBeyond(benchmark::State& state) {
    discountReads(state, Extrapolator1D::FlatForward, 20.5);
}
BENCHMARK(BM_ZeroCurveDiscountFlatForwardBeyond);

static void BM_ZeroCurveDiscountSmithWilsonBeyond(benchmark::State& state) {
    discountReads(state, Extrapolator1D::SmithWilson, 20.5);
}
BENCHMARK(BM_ZeroCurveDiscountSmithWilsonBeyond);

//! a fit (alpha 0.14, ufr 4.2 %) to `state.range(0)` nodes a year for 120
//! years, zero rates rising from 1 % to 4 %
static void BM_SmithWilsonFit(benchmark::State& state) {
    const Size perYear = Size(state.range(0)), n = 120 * perYear;
    Array times(n), dfs(n);
    for (Size i = 0; i < n; ++i) {
        times[i] = Time(i + 1) / Time(perYear);
        dfs[i] = std::exp(-(0.01 + 0.03 * Real(i) / Real(n - 1)) * times[i]);
    }
    SmithWilsonExtrapolation sw(0.14, 0.042);
    for (auto _ : state) {
        sw.initialize(times, dfs);
        benchmark::DoNotOptimize(sw.discount(130.0));
    }
}
BENCHMARK(BM_SmithWilsonFit)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);
