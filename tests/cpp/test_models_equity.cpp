// The equity model bases, the Black-Scholes process and the Black-Scholes
// models, checked against QuantLib's Black-Scholes process and exact identities.
#include <esg/models/equity/blackscholesmodel.hpp>
#include <esg/processes/generalizedblackscholesprocess3.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/processes/eulerdiscretization.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/volatility/equityfx/blackvariancesurface.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <gtest/gtest.h>
#include "error_text.hpp"
#include <cmath>

using namespace QuantLib;

namespace {

    const Date today(15, March, 2024);
    const char* const kNull = "Boost assertion failed: px != 0";

    struct Fixture : ::testing::Test {
        void SetUp() override { Settings::instance().evaluationDate() = today; }
        void TearDown() override { Settings::instance().evaluationDate() = Date(); }
    };

    typedef ext::shared_ptr<YieldTermStructure> Curve;
    typedef ext::shared_ptr<BlackVolTermStructure> Vol;

    Curve flat(Rate r, Compounding c = Continuous) {
        return ext::make_shared<FlatForward>(today, r, Actual365Fixed(), c, Annual);
    }

    // a sloping zero curve out to 60 years, extrapolation allowed
    Curve sloping(Real shift = 0.0) {
        std::vector<Date> d;
        std::vector<Rate> z;
        const Integer months[] = {0, 12, 24, 60, 120, 240, 720};
        const Real rates[] = {0.020, 0.022, 0.025, 0.030, 0.033, 0.035, 0.035};
        for (Size i = 0; i < 7; ++i) {
            d.push_back(today + Period(months[i], Months));
            z.push_back(rates[i] + shift);
        }
        auto c = ext::make_shared<ZeroCurve>(d, z, Actual365Fixed());
        c->enableExtrapolation();
        return c;
    }

    Vol constVol(Volatility v) {
        return ext::make_shared<BlackConstantVol>(today, NullCalendar(), v, Actual365Fixed());
    }

    // volatility rising away from the money: the step reads it at the current price
    Vol smile() {
        const std::vector<Date> dates = {today + Period(1, Years), today + Period(10, Years)};
        const std::vector<Real> strikes = {50.0, 100.0, 150.0};
        Matrix v(3, 2);
        const Real rows[3][2] = {{0.35, 0.30}, {0.20, 0.22}, {0.30, 0.28}};
        for (Size i = 0; i < 3; ++i)
            for (Size j = 0; j < 2; ++j)
                v[i][j] = rows[i][j];
        auto s = ext::make_shared<BlackVarianceSurface>(today, NullCalendar(), dates, strikes, v,
                                                        Actual365Fixed(),
                                                        BlackVarianceSurface::ConstantExtrapolation,
                                                        BlackVarianceSurface::ConstantExtrapolation);
        s->enableExtrapolation();
        return s;
    }

    TimeGridExt monthlyGrid(Size months) {
        std::vector<Time> t;
        for (Size i = 0; i <= months; ++i)
            t.push_back(Actual365Fixed().yearFraction(
                today, NullCalendar().advance(today, Period(Integer(i), Months))));
        return TimeGridExt(t.begin(), t.end());
    }

    std::vector<Real> normals(Size n, BigNatural seed) {
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(n, seed);
        return rsg.nextSequence().value;
    }

    // steps the model's process along the grid with the given draws
    std::vector<Real> processPath(const StochasticProcess1D& p, const TimeGridExt& grid,
                                  const std::vector<Real>& z) {
        std::vector<Real> x(1, p.x0());
        for (Size i = 0; i + 1 < grid.size(); ++i)
            x.push_back(p.evolve(grid[i], x.back(), grid.dt(i), z[i]));
        return x;
    }
}

// ------------------------------------------------------------------ process

TEST_F(Fixture, BlackScholesProcessSteps) {
    GeneralizedBlackScholesProcess3 p(100.0, flat(0.01), flat(0.03), constVol(0.2));
    EXPECT_NEAR(p.evolve(0.0, 100.0, 1.0, 0.0), 100.0, 1e-9);
    EXPECT_NEAR(p.evolve(0.0, 100.0, 1.0, 1.0), 100.0 * std::exp(0.2), 1e-9);
    for (Real t : {0.0, 2.5, 70.0})
        for (Real x : {1.0, 100.0, 1e4})
            EXPECT_NEAR(p.drift(t, x), 0.03 - 0.01 - 0.02, 1e-11);
    EXPECT_EQ(p.x0(), 100.0);
    EXPECT_EQ(p.stateVariable(), 100.0);
    EXPECT_DOUBLE_EQ(p.apply(2.0, std::log(3.0)), 6.0);
    EXPECT_EQ(errorOf([&] { p.expectation(0.0, 100.0, 1.0); }), "not implemented");
    EXPECT_EQ(p.time(today + 365), 1.0);

    // with a smile the volatility is read at the current price
    auto s = smile();
    GeneralizedBlackScholesProcess3 ps(100.0, flat(0.01), flat(0.03), s);
    for (Real x : {60.0, 100.0, 140.0})
        EXPECT_EQ(ps.diffusion(2.0, x), s->blackVol(2.0, x, true));

    EXPECT_EQ(errorOf([&] { GeneralizedBlackScholesProcess3(1.0, Curve(), flat(0.0), constVol(0.1)); }),
              kNull);
    EXPECT_EQ(errorOf([&] { GeneralizedBlackScholesProcess3(1.0, flat(0.0), Curve(), constVol(0.1)); }),
              kNull);
    EXPECT_EQ(errorOf([&] { GeneralizedBlackScholesProcess3(1.0, flat(0.0), flat(0.0), Vol()); }),
              kNull);
}

TEST_F(Fixture, BlackScholesProcessMatchesQuantLibEuler) {
    // QuantLib's process forced onto its Euler discretization: same drift on a
    // sloping curve, same diffusion for a constant volatility
    const Curve rf = sloping(), div = sloping(-0.015);
    const Vol vol = constVol(0.25);
    GeneralizedBlackScholesProcess3 ours(80.0, div, rf, vol);
    GeneralizedBlackScholesProcess ql(Handle<Quote>(ext::make_shared<SimpleQuote>(80.0)),
                                      Handle<YieldTermStructure>(div),
                                      Handle<YieldTermStructure>(rf),
                                      Handle<BlackVolTermStructure>(vol),
                                      ext::make_shared<EulerDiscretization>(), true);
    const Real cases[][4] = {{0.0, 80.0, 1.0 / 12, 0.3}, {3.0, 95.0, 0.25, -1.2},
                             {17.5, 40.0, 1.0, 2.0}, {45.0, 120.0, 0.5, 0.0}};
    for (const auto& c : cases) {
        EXPECT_NEAR(ours.drift(c[0], c[1]), ql.drift(c[0], c[1]), 1e-14);
        EXPECT_NEAR(ours.diffusion(c[0], c[1]), ql.diffusion(c[0], c[1]), 1e-14);
        EXPECT_NEAR(ours.evolve(c[0], c[1], c[2], c[3]) / ql.evolve(c[0], c[1], c[2], c[3]), 1.0,
                    1e-14);
    }
    EXPECT_EQ(ours.time(today + 730), ql.time(today + 730));
}

// ------------------------------------------------------------------ GBM model

TEST_F(Fixture, GbmDriftFollowsTheCurveNames) {
    // risk-free 5 %, dividend 1 %: the price grows at 4 %; the swapped model shrinks
    GeneralizedBlackScholes_Model up("eq", 100.0, flat(0.05), flat(0.01), constVol(0.0));
    GeneralizedBlackScholes_Model down("eq", 100.0, flat(0.01), flat(0.05), constVol(0.0));
    EXPECT_EQ(up.model_type(), "GBM");
    EXPECT_EQ(up.factors(), 1u);
    TimeGridExt grid(10.0, 10);
    MultiPathExt mp(grid, 1);
    const std::vector<Real> z(10, 0.0);
    Array analytic(11);
    up.analytic_value(analytic, grid, 0);
    up.set_timeGrid(grid);
    up.evolve_all(grid, z, 1, mp);
    for (Size k = 0; k <= 10; ++k) {
        EXPECT_NEAR(analytic[k], 100.0 * std::exp(0.04 * k), 1e-8);
        EXPECT_NEAR(mp.paths[0][k], 100.0 * std::exp(0.04 * k), 1e-8);
    }
    down.analytic_value(analytic, grid, 0);
    down.evolve_all(grid, z, 1, mp);
    EXPECT_NEAR(analytic[10], 100.0 * std::exp(-0.4), 1e-8);
    EXPECT_NEAR(mp.paths[0][10], 100.0 * std::exp(-0.4), 1e-8);

    auto p = ext::dynamic_pointer_cast<GeneralizedBlackScholesProcess3>(up.process());
    ASSERT_TRUE(p);
    EXPECT_EQ(p->riskFreeRate(), up.riskFreeTS());
    EXPECT_EQ(p->dividendYield(), up.dividendTS());

    // the flat-curve helper drifts with the annually compounded rates
    auto made = ext::dynamic_pointer_cast<GeneralizedBlackScholes_Model>(
        MakeGBMConstModel("m", 100.0, 0.03, 0.01, 0.2));
    ASSERT_TRUE(made);
    auto mp3 = ext::dynamic_pointer_cast<GeneralizedBlackScholesProcess3>(made->process());
    EXPECT_NEAR(mp3->drift(1.0, 100.0), std::log(1.03) - std::log(1.01) - 0.02, 1e-9);
    EXPECT_EQ(made->riskFreeTS()->dayCounter(), ActualActual(ActualActual::ISDA));
}

TEST_F(Fixture, GbmStepIsTheProcessStep) {
    struct Case { const char* what; Vol vol; };
    const Case cases[] = {{"constant", constVol(0.2)}, {"smile", smile()}};
    for (const auto& c : cases) {
        GeneralizedBlackScholes_Model m("eq", 100.0, sloping(), sloping(-0.01), c.vol);
        TimeGridExt grid = monthlyGrid(120);
        const Size n = grid.size(), N = n - 1;
        m.set_timeGrid(grid);
        m.set_array(grid);
        // the model is the second path and reads the second block of draws
        std::vector<ext::shared_ptr<StochasticProcess>> procs;
        m.process_list(procs, 1, 1);
        EXPECT_EQ(procs.size(), 1u);
        std::vector<Real> draws = normals(2 * N, 9);
        MultiPathExt mp(grid, 2);
        m.evolve_all(grid, draws, 2, mp);
        const std::vector<Real> b(draws.begin() + N, draws.end());
        const auto expected =
            processPath(*ext::dynamic_pointer_cast<StochasticProcess1D>(m.process()), grid, b);
        for (Size i = 0; i < n; ++i) {
            EXPECT_EQ(mp.paths[1][i], expected[i]) << c.what << " " << i;
            EXPECT_EQ(m.current_path_arr()[i], expected[i]);
        }
        for (Size i = 0; i < N; ++i)
            EXPECT_EQ(m.used_random_arr()[i + 1], b[i]);
        EXPECT_EQ(mp.paths[0], Array(n, 0.0));

        // the generic step of the base gives the same path
        MultiPathExt generic(grid, 2);
        m.Equity_1FactorModel::evolve_all(grid, draws, 2, generic);
        EXPECT_EQ(generic.paths[1], mp.paths[1]) << c.what;

        // prepared for another grid of the same size: rebuilt for this one
        std::vector<Time> yearly(n);
        for (Size i = 0; i < n; ++i)
            yearly[i] = Real(i);
        m.set_timeGrid(TimeGridExt(yearly.begin(), yearly.end()));
        MultiPathExt again(grid, 2);
        m.evolve_all(grid, draws, 2, again);
        EXPECT_EQ(again.paths[1], mp.paths[1]) << c.what;

        EXPECT_EQ(errorOf([&] { m.evolve_all(grid, b, 1, mp); }),
                  "random sequence too short: 120 numbers, 240 needed - eq");
    }
}

TEST_F(Fixture, GbmAnalyticPathAndRefusals) {
    // flat continuous curves: x0 e^{(r - q) t}
    GeneralizedBlackScholes_Model m("eq", 50.0, flat(0.03), flat(0.01), constVol(0.2));
    TimeGridExt grid = monthlyGrid(24);
    m.set_array(grid);
    for (Size i = 0; i < grid.size(); ++i)
        EXPECT_NEAR(m.analytic_arr()[i], 50.0 * std::exp(0.02 * grid[i]), 1e-9);
    // on a sloping curve the path compounds the instantaneous forwards at step ends
    GeneralizedBlackScholes_Model s("eq", 50.0, sloping(), flat(0.0), constVol(0.2));
    Array a(grid.size());
    s.analytic_value(a, grid, 0);
    Real c = 50.0;
    for (Size i = 0; i + 1 < grid.size(); ++i) {
        c *= std::exp(sloping()->forwardRate(grid[i + 1], grid[i + 1], Continuous).rate() *
                      grid.dt(i));
        EXPECT_NEAR(a[i + 1], c, 1e-11);
    }

    // one-point grid: the path and the analytic path are (x0), no draw read
    const std::vector<Time> t0 = {0.0};
    TimeGridExt one(t0.begin(), t0.end());
    MultiPathExt mp(one, 1);
    m.evolve_all(one, std::vector<Real>(), 1, mp);
    EXPECT_EQ(mp.paths[0][0], 50.0);
    Array a1(1);
    m.analytic_value(a1, one, 0);
    EXPECT_EQ(a1[0], 50.0);

    EXPECT_EQ(errorOf([&] { GeneralizedBlackScholes_Model("e", 1.0, Curve(), flat(0.0), constVol(0.1)); }),
              kNull);
    EXPECT_EQ(errorOf([&] { GeneralizedBlackScholes_Model("e", 1.0, flat(0.0), Curve(), constVol(0.1)); }),
              kNull);
    EXPECT_EQ(errorOf([&] { GeneralizedBlackScholes_Model("e", 1.0, flat(0.0), flat(0.0), Vol()); }),
              kNull);
    EXPECT_EQ(errorOf([&] {
                  GeneralizedBlackScholes_Model("e", HUGE_VAL, flat(0.0), flat(0.0), constVol(0.1));
              }),
              "x0 must be finite: inf");
}

TEST_F(Fixture, TestGenerateOfOneFactorEquityModels) {
    GeneralizedBlackScholes_Model m("eq", 100.0, flat(0.03), flat(0.01), constVol(0.2));
    auto a = m.test_generate(2, 1, 4, 42);
    ASSERT_EQ(a.size(), 2u);
    for (const auto& p : a) {
        EXPECT_EQ(p.size(), 5u);
        EXPECT_EQ(p[0], 100.0);
    }
    EXPECT_EQ(a, m.test_generate(2, 1, 4, 42));
    EXPECT_NE(a, m.test_generate(2, 1, 4, 43));
    EXPECT_TRUE(m.test_generate(0, 1, 4, 42).empty());
    EXPECT_EQ(errorOf([&] { m.test_generate(2, 0, 4, 42); }), "horizon must be at least 1 year");
    EXPECT_EQ(errorOf([&] { m.test_generate(2, 1, 0, 42); }),
              "steps per year must be at least 1");
}

// ------------------------------------------------------------------ GBMConst

TEST_F(Fixture, GbmConstPathsAndQuoting) {
    TimeGridExt yearly(10.0, 10);
    MultiPathExt mp(yearly, 1);
    const std::vector<Real> zero(10, 0.0);

    // Continuous 3 % / 1 % / 20 %: the median path stays at x0, the mean grows at 2 %
    GBMConst_Model c("c", 100.0, 0.03, 0.01, 0.2);
    EXPECT_EQ(c.model_type(), "GBMCONST");
    EXPECT_EQ(c.compounding(), Continuous);
    c.set_timeGrid(yearly);
    c.set_array(yearly);
    c.evolve_all(yearly, zero, 1, mp);
    for (Size k = 0; k <= 10; ++k) {
        EXPECT_NEAR(mp.paths[0][k], 100.0, 1e-12);
        EXPECT_NEAR(c.analytic_arr()[k], 100.0 * std::exp(0.02 * k), 1e-11);
    }

    // Compounded 5 % without volatility: the simulated path is the analytic 1.05^t
    GBMConst_Model k("k", 100.0, 0.05, 0.0, 0.0, Compounded);
    TimeGridExt grid = monthlyGrid(36);
    MultiPathExt mk(grid, 1);
    k.set_array(grid);
    k.evolve_all(grid, normals(36, 3), 1, mk);
    for (Size i = 0; i < grid.size(); ++i) {
        EXPECT_NEAR(k.analytic_arr()[i], 100.0 * std::pow(1.05, grid[i]), 1e-10);
        EXPECT_NEAR(mk.paths[0][i], k.analytic_arr()[i], 1e-10);
    }

    EXPECT_EQ(errorOf([] { GBMConst_Model("x", 1.0, 0.0, 0.0, 0.1, Simple); }),
              "Continuous or Compounded is required");
    EXPECT_EQ(errorOf([] { GBMConst_Model("x", 1.0, 0.0, 0.0, -0.1); }),
              "positive volatility is required");
    EXPECT_EQ(errorOf([] { GBMConst_Model("x", 1.0, 0.0, 0.0, -0.1, Simple); }),
              "Continuous or Compounded is required");
    const Real nan = std::nan("");
    EXPECT_EQ(errorOf([&] { GBMConst_Model("x", 1.0, nan, 0.0, 0.1); }), "rf must be finite: nan");
    EXPECT_EQ(errorOf([&] { GBMConst_Model("x", 1.0, 0.0, 0.0, nan); }),
              "positive volatility is required");
}

TEST_F(Fixture, GbmConstStepIsQuantLibsExactStep) {
    // QuantLib's process over the model's flat curves steps exactly on a constant volatility
    struct Case { Compounding c; Real rf, div, vol; };
    const Case cases[] = {{Continuous, 0.03, 0.01, 0.2}, {Compounded, 0.05, 0.02, 0.3}};
    for (const auto& cs : cases) {
        GBMConst_Model m("c", 70.0, cs.rf, cs.div, cs.vol, cs.c);
        TimeGridExt grid = monthlyGrid(60);
        const std::vector<Real> z = normals(60, 5);
        MultiPathExt mp(grid, 1);
        m.evolve_all(grid, z, 1, mp);
        const auto ql = ext::dynamic_pointer_cast<GeneralizedBlackScholesProcess>(m.process());
        ASSERT_TRUE(ql);
        for (Size i = 0; i + 1 < grid.size(); ++i)
            EXPECT_NEAR(mp.paths[0][i + 1] / ql->evolve(grid[i], mp.paths[0][i], grid.dt(i), z[i]),
                        1.0, 1e-12)
                << i;
    }
}
