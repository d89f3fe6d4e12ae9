// The equity model bases, the Black-Scholes process, the Black-Scholes models and
// the Heston model, checked against QuantLib's processes and exact identities.
#include <esg/models/equity/blackscholesmodel.hpp>
#include <esg/models/equity/hestonmodel.hpp>
#include <esg/processes/generalizedblackscholesprocess3.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/processes/eulerdiscretization.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/volatility/equityfx/blackvariancecurve.hpp>
#include <ql/termstructures/volatility/equityfx/blackvariancesurface.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/termstructures/yield/zerospreadedtermstructure.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <gtest/gtest.h>
#include "support.hpp"
#include "models_support.hpp"
#include <cmath>

using namespace QuantLib;

namespace {

    using namespace models_test;
    // This is the message produced when a null shared pointer is dereferenced inside the process
    // or model.
    const char* const kNull = "Boost assertion failed: px != 0";

    typedef ext::shared_ptr<YieldTermStructure> Curve;
    typedef ext::shared_ptr<BlackVolTermStructure> Vol;

    Curve flat(Rate r) { return flatCurve(r); }

    // the sloping zero curve, shifted by a constant spread
    Curve sloping(Spread shift = 0.0) {
        // A zero shift returns the base curve itself rather than a spreaded copy.
        if (shift == 0.0)
            return zeroCurve();
        auto c = ext::make_shared<ZeroSpreadedTermStructure>(
            Handle<YieldTermStructure>(zeroCurve()),
            Handle<Quote>(ext::make_shared<SimpleQuote>(shift)));
        // Extrapolation is enabled so that long grid times can read the spreaded curve.
        c->enableExtrapolation();
        return c;
    }

    Vol constVol(Volatility v) {
        return ext::make_shared<BlackConstantVol>(today(), NullCalendar(), v, Actual365Fixed());
    }

    // volatility rising away from the money: the step reads it at the current price
    Vol smile() {
        // The two dates are columns and the three strikes are rows, which is why the matrix is 3
        // by 2.
        const std::vector<Date> dates = {today() + Period(1, Years), today() + Period(10, Years)};
        const std::vector<Real> strikes = {50.0, 100.0, 150.0};
        Matrix v(3, 2);
        const Real rows[3][2] = {{0.35, 0.30}, {0.20, 0.22}, {0.30, 0.28}};
        for (Size i = 0; i < 3; ++i)
            for (Size j = 0; j < 2; ++j)
                v[i][j] = rows[i][j];
        auto s = ext::make_shared<BlackVarianceSurface>(today(), NullCalendar(), dates, strikes, v,
                                                        Actual365Fixed(),
                                                        BlackVarianceSurface::ConstantExtrapolation,
                                                        BlackVarianceSurface::ConstantExtrapolation);
        // The surface is read past its dates and strikes, as a stepped price may leave [50, 150].
        s->enableExtrapolation();
        return s;
    }

    std::vector<Real> normals(Size n, BigNatural seed) {
        // A fixed seed makes the draws repeatable; one n-dimensional sequence yields all n
        // normals.
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(n, seed);
        return rsg.nextSequence().value;
    }

    // steps the model's process along the grid with the given draws
    std::vector<Real> processPath(const StochasticProcess1D& p, const TimeGridExt& grid,
                                  const std::vector<Real>& z) {
        // The path starts at x0 and has grid.size() points, so z must hold at least grid.size() -
        // 1 draws.
        std::vector<Real> x(1, p.x0());
        for (Size i = 0; i + 1 < grid.size(); ++i)
            x.push_back(p.evolve(grid[i], x.back(), grid.dt(i), z[i]));
        return x;
    }
}

// ------------------------------------------------------------------ process

TEST_F(Fixture, BlackScholesProcessSteps) {
    // The process takes the dividend curve before the risk-free curve: here q = 1 % and r = 3 %,
    // so the log drift r - q - σ²/2 = 0.
    GeneralizedBlackScholesProcess3 p(100.0, flat(0.01), flat(0.03), constVol(0.2));
    EXPECT_NEAR(p.evolve(0.0, 100.0, 1.0, 0.0), 100.0, 1e-9);
    // A unit draw over one year moves the log price by σ √dt = 0.2, giving 100 e^0.2.
    EXPECT_NEAR(p.evolve(0.0, 100.0, 1.0, 1.0), 100.0 * std::exp(0.2), 1e-9);
    for (Real t : {0.0, 2.5, 70.0})
        for (Real x : {1.0, 100.0, 1e4})
            EXPECT_NEAR(p.drift(t, x), 0.03 - 0.01 - 0.02, 1e-11);
    EXPECT_EQ(p.x0(), 100.0);
    EXPECT_EQ(p.stateVariable(), 100.0);
    // apply multiplies the price by the exponential of the log move: 2 * exp(ln 3) = 6.
    EXPECT_DOUBLE_EQ(p.apply(2.0, std::log(3.0)), 6.0);
    EXPECT_EQ(errorOf([&] { p.expectation(0.0, 100.0, 1.0); }), "not implemented");
    // 365 days after today is one year.
    EXPECT_EQ(p.time(today() + 365), 1.0);

    // with a smile the volatility is read at the current price
    auto s = smile();
    GeneralizedBlackScholesProcess3 ps(100.0, flat(0.01), flat(0.03), s);
    // With a smile the diffusion is the surface's volatility at strike x, read with extrapolation.
    for (Real x : {60.0, 100.0, 140.0})
        EXPECT_EQ(ps.diffusion(2.0, x), s->blackVol(2.0, x, true));

    // This refuses a null dividend curve; the next two cases refuse a null risk-free curve and a
    // null volatility.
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
        // The steps are compared as a ratio, since prices differ widely between cases.
        EXPECT_NEAR(ours.evolve(c[0], c[1], c[2], c[3]) / ql.evolve(c[0], c[1], c[2], c[3]), 1.0,
                    1e-14);
    }
    EXPECT_EQ(ours.time(today() + 730), ql.time(today() + 730));
}

// ------------------------------------------------------------------ GBM model

TEST_F(Fixture, GbmDriftFollowsTheCurveNames) {
    // risk-free 5 %, dividend 1 %: the price grows at 4 %; the swapped model shrinks
    GeneralizedBlackScholes_Model up("eq", 100.0, flat(0.05), flat(0.01), constVol(0.0));
    GeneralizedBlackScholes_Model down("eq", 100.0, flat(0.01), flat(0.05), constVol(0.0));
    EXPECT_EQ(up.model_type(), "GBM");
    EXPECT_EQ(up.factors(), 1u);
    // This is an 11-point yearly grid from 0 to 10.
    TimeGridExt grid(10.0, 10);
    MultiPathExt mp(grid, 1);
    const std::vector<Real> z(10, 0.0);
    Array analytic(11);
    // The analytic path needs no set_timeGrid call first.
    up.analytic_value(analytic, grid, 0);
    up.set_timeGrid(grid);
    up.evolve_all(grid, z, 1, mp);
    for (Size k = 0; k <= 10; ++k) {
        // With zero volatility the drift is exactly r - q = 4 %, so the path and the analytic path
        // agree.
        EXPECT_NEAR(analytic[k], 100.0 * std::exp(0.04 * k), 1e-8);
        EXPECT_NEAR(mp.paths[0][k], 100.0 * std::exp(0.04 * k), 1e-8);
    }
    down.analytic_value(analytic, grid, 0);
    down.evolve_all(grid, z, 1, mp);
    // After 10 years at -4 % the price is 100 e^-0.4.
    EXPECT_NEAR(analytic[10], 100.0 * std::exp(-0.4), 1e-8);
    EXPECT_NEAR(mp.paths[0][10], 100.0 * std::exp(-0.4), 1e-8);

    auto p = ext::dynamic_pointer_cast<GeneralizedBlackScholesProcess3>(up.process());
    ASSERT_TRUE(p);
    // The process holds the same curve objects the model reports.
    EXPECT_EQ(p->riskFreeRate(), up.riskFreeTS());
    EXPECT_EQ(p->dividendYield(), up.dividendTS());

    // the flat-curve helper drifts with the annually compounded rates
    auto made = ext::dynamic_pointer_cast<GeneralizedBlackScholes_Model>(
        MakeGBMConstModel("m", 100.0, 0.03, 0.01, 0.2));
    ASSERT_TRUE(made);
    auto mp3 = ext::dynamic_pointer_cast<GeneralizedBlackScholesProcess3>(made->process());
    // Annual rates of 3 % and 1 % give a continuous drift of ln 1.03 - ln 1.01 - 0.02 ≈ -0.00039.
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
        // the model is the second path and reads the second block of draws
        EXPECT_EQ(prepareModel(m, grid, 1, 1).size(), 1u);
        std::vector<Real> draws = normals(2 * N, 9);
        MultiPathExt mp(grid, 2);
        m.evolve_all(grid, draws, 2, mp);
        // b is the second block of N draws, the one this model reads.
        const std::vector<Real> b(draws.begin() + N, draws.end());
        const auto expected =
            processPath(*ext::dynamic_pointer_cast<StochasticProcess1D>(m.process()), grid, b);
        for (Size i = 0; i < n; ++i) {
            EXPECT_EQ(mp.paths[1][i], expected[i]) << c.what << " " << i;
            EXPECT_EQ(m.current_path_arr()[i], expected[i]);
        }
        for (Size i = 0; i < N; ++i)
            EXPECT_EQ(m.used_random_arr()[i + 1], b[i]);
        // Path 0 belongs to no model here and stays at zero.
        EXPECT_EQ(mp.paths[0], Array(n, 0.0));

        // the generic step of the base gives the same path
        MultiPathExt generic(grid, 2);
        // The base class's generic per-step process walk must give a bit-identical path.
        m.Equity_1FactorModel::evolve_all(grid, draws, 2, generic);
        EXPECT_EQ(generic.paths[1], mp.paths[1]) << c.what;

        // prepared for another grid of the same size: rebuilt for this one
        std::vector<Time> yearly(n);
        for (Size i = 0; i < n; ++i)
            yearly[i] = Real(i);
        // The new grid has the same size but yearly spacing, so evolving on the monthly grid must
        // rebuild the cached steps rather than reuse them.
        m.set_timeGrid(TimeGridExt(yearly.begin(), yearly.end()));
        MultiPathExt again(grid, 2);
        m.evolve_all(grid, draws, 2, again);
        EXPECT_EQ(again.paths[1], mp.paths[1]) << c.what;

        // The model reads draws 120 to 239, so a sequence of only 120 falls short, and the message
        // names the model.
        EXPECT_EQ(errorOf([&] { m.evolve_all(grid, b, 1, mp); }),
                  "random sequence too short: 120 numbers, 240 needed - eq");
    }
}

TEST_F(Fixture, GbmAnalyticPathAndRefusals) {
    // flat continuous curves: x0 e^{(r - q) t}
    GeneralizedBlackScholes_Model m("eq", 50.0, flat(0.03), flat(0.01), constVol(0.2));
    TimeGridExt grid = monthlyGrid(24);
    // set_array fills analytic_arr for the grid.
    m.set_array(grid);
    for (Size i = 0; i < grid.size(); ++i)
        EXPECT_NEAR(m.analytic_arr()[i], 50.0 * std::exp(0.02 * grid[i]), 1e-9);
    // on a sloping curve the path compounds the instantaneous forwards at step ends
    GeneralizedBlackScholes_Model s("eq", 50.0, sloping(), flat(0.0), constVol(0.2));
    Array a(grid.size());
    s.analytic_value(a, grid, 0);
    Real c = 50.0;
    for (Size i = 0; i + 1 < grid.size(); ++i) {
        // Each step compounds the instantaneous forward taken at the step's end over dt, which is
        // how the analytic path is built.
        c *= std::exp(sloping()->forwardRate(grid[i + 1], grid[i + 1], Continuous).rate() *
                      grid.dt(i));
        EXPECT_NEAR(a[i + 1], c, 1e-11);
    }

    // one-point grid: the path and the analytic path are (x0), no draw read
    const std::vector<Time> t0 = {0.0};
    TimeGridExt one(t0.begin(), t0.end());
    MultiPathExt mp(one, 1);
    // A one-point grid has no steps, so an empty draw vector is accepted.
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
                  // An infinite x0 is refused with its value quoted.
                  GeneralizedBlackScholes_Model("e", HUGE_VAL, flat(0.0), flat(0.0), constVol(0.1));
              }),
              "x0 must be finite: inf");
}

TEST_F(Fixture, TestGenerateOfOneFactorEquityModels) {
    GeneralizedBlackScholes_Model m("eq", 100.0, flat(0.03), flat(0.01), constVol(0.2));
    // The arguments are 2 paths, 1 year, 4 steps a year and seed 42, so each path has 5 points and
    // starts at x0.
    auto a = m.test_generate(2, 1, 4, 42);
    ASSERT_EQ(a.size(), 2u);
    for (const auto& p : a) {
        EXPECT_EQ(p.size(), 5u);
        EXPECT_EQ(p[0], 100.0);
    }
    EXPECT_EQ(a, m.test_generate(2, 1, 4, 42));
    EXPECT_NE(a, m.test_generate(2, 1, 4, 43));
    // Zero paths give an empty result rather than an error.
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

    // Compounding is checked before volatility, as the case with both wrong shows.
    EXPECT_EQ(errorOf([] { GBMConst_Model("x", 1.0, 0.0, 0.0, 0.1, Simple); }),
              "Continuous or Compounded is required");
    EXPECT_EQ(errorOf([] { GBMConst_Model("x", 1.0, 0.0, 0.0, -0.1); }),
              "positive volatility is required");
    EXPECT_EQ(errorOf([] { GBMConst_Model("x", 1.0, 0.0, 0.0, -0.1, Simple); }),
              "Continuous or Compounded is required");
    const Real nan = std::nan("");
    EXPECT_EQ(errorOf([&] { GBMConst_Model("x", 1.0, nan, 0.0, 0.1); }), "rf must be finite: nan");
    // A NaN volatility fails the positive-volatility check.
    EXPECT_EQ(errorOf([&] { GBMConst_Model("x", 1.0, 0.0, 0.0, nan); }),
              "positive volatility is required");
    // an annually compounded rate of -100 % or below has no growth rate
    EXPECT_EQ(errorOf([] { GBMConst_Model("x", 1.0, -1.0, 0.0, 0.1, Compounded); }),
              "rf must be finite and greater than -1: -1");
    EXPECT_EQ(errorOf([] { GBMConst_Model("x", 1.0, 0.0, -1.5, 0.1, Compounded); }),
              "div must be finite and greater than -1: -1.5");
    EXPECT_EQ(errorOf([] { MakeGBMConstModel("x", 1.0, 0.0, -1.0, 0.1); }),
              "div must be finite and greater than -1: -1");
    // With continuous compounding a rate of -1.5 is allowed: at t = 2 the analytic value is e^-3.
    GBMConst_Model deep("x", 1.0, -1.5, 0.0, 0.0);
    deep.set_array(yearly);
    EXPECT_NEAR(deep.analytic_arr()[2], std::exp(-3.0), 1e-15);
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
        // Under constant inputs the model's process is QuantLib's own Black-Scholes process.
        const auto ql = ext::dynamic_pointer_cast<GeneralizedBlackScholesProcess>(m.process());
        ASSERT_TRUE(ql);
        // Each step starts from the model's own previous point, so errors cannot build up along
        // the path.
        for (Size i = 0; i + 1 < grid.size(); ++i)
            EXPECT_NEAR(mp.paths[0][i + 1] / ql->evolve(grid[i], mp.paths[0][i], grid.dt(i), z[i]),
                        1.0, 1e-12)
                << i;
    }
}

// ------------------------------------------------------------------ Heston

namespace {
    ext::shared_ptr<Heston_Model> heston(Real kappa, Real theta, Real sigma, Real rho,
                                         Real v0 = 0.04) {
        // The argument order is x0, risk-free, dividend, v0, kappa, theta, sigma and rho; the
        // dividend curve lies 1.2 % below.
        return ext::make_shared<Heston_Model>("h", 100.0, sloping(), sloping(-0.012), v0, kappa,
                                              theta, sigma, rho);
    }
}

TEST_F(Fixture, HestonStepIsQuantLibsQuadraticExponentialStep) {
    // a volatile variance visits both branches of the scheme
    struct Case { Real kappa, theta, sigma, rho; };
    const Case cases[] = {{1.5, 0.04, 0.5, -0.7}, {0.5, 0.09, 1.2, 0.3}, {3.0, 0.02, 0.2, 0.0}};
    for (const auto& c : cases) {
        auto m = heston(c.kappa, c.theta, c.sigma, c.rho);
        TimeGridExt grid = monthlyGrid(120);
        const Size n = grid.size(), N = n - 1;
        // blocks (a, b, c): the model reads b and c
        ASSERT_EQ(prepareModel(*m, grid, 0, 1).size(), 1u);
        const std::vector<Real> draws = normals(3 * N, 17);
        MultiPathExt mp(grid, 1);
        m->evolve_all(grid, draws, 1, mp);

        const auto ql = ext::dynamic_pointer_cast<HestonProcess>(m->process());
        ASSERT_TRUE(ql);
        Array x = ql->initialValues(), dw(2);
        for (Size i = 0; i < N; ++i) {
            // The price factor reads the second block and the variance factor the third.
            dw[0] = draws[N + i];
            dw[1] = draws[2 * N + i];
            x = ql->evolve(grid[i], x, grid.dt(i), dw);
            EXPECT_NEAR(mp.paths[0][i + 1] / x[0], 1.0, 1e-12) << i;
            // The variance is compared with a tolerance of 1e-14 * (1 + v), which stays absolute
            // near zero where the QE step can land.
            EXPECT_NEAR(m->variance_path()[i + 1], x[1], 1e-14 * (1 + x[1])) << i;
            EXPECT_EQ(m->used_random_arr()[i + 1], dw[0]);
            EXPECT_EQ(m->used_random_arr2()[i + 1], dw[1]);
        }
        EXPECT_EQ(m->current_path_arr(), mp.paths[0]);
        // the generic two-factor step through QuantLib's process gives the same path
        MultiPathExt generic(grid, 1);
        // The base two-factor step goes through QuantLib's process and must agree to 1e-12 in
        // ratio.
        m->Equity_2FactorModel::evolve_all(grid, draws, 1, generic);
        for (Size i = 0; i < n; ++i)
            EXPECT_NEAR(generic.paths[0][i] / mp.paths[0][i], 1.0, 1e-12);
    }
}

TEST_F(Fixture, HestonBreakingFellerStaysPositiveAndIsAMartingale) {
    // 2 kappa theta = 0.04 < sigma^2 = 1: the variance hits zero often
    auto m = heston(0.5, 0.04, 1.0, -0.7);
    TimeGridExt grid = monthlyGrid(120);
    const Size N = grid.size() - 1, paths = 4000;
    m->set_timeGrid(grid);
    m->set_array(grid);
    MultiPathExt mp(grid, 1);
    // Each path needs 2N draws, one per factor per step.
    PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(2 * N, 20240315);
    const Size checks[] = {12, 60, 120};
    Real sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0};
    Size zeros = 0;
    for (Size k = 0; k < paths; ++k) {
        m->evolve_all(grid, rsg.nextSequence().value, 1, mp);
        for (Size i = 0; i <= N; ++i) {
            ASSERT_GE(m->variance_path()[i], 0.0);
            ASSERT_TRUE(std::isfinite(mp.paths[0][i]) && mp.paths[0][i] > 0.0);
            // Exact zeros of the variance are counted; the check below expects at least one.
            zeros += m->variance_path()[i] == 0.0;
        }
        for (Size c = 0; c < 3; ++c) {
            const Real s = mp.paths[0][checks[c]];
            sum[c] += s;
            sum2[c] += s * s;
        }
    }
    EXPECT_GT(zeros, 0u);
    for (Size c = 0; c < 3; ++c) {
        const Real mean = sum[c] / paths;
        const Real se = std::sqrt((sum2[c] / paths - mean * mean) / (paths - 1));
        const Time t = grid[checks[c]];
        // The expected price is the forward: 100 times the ratio of dividend to risk-free discount
        // factors.
        EXPECT_NEAR(mean, 100.0 * m->dividendTS()->discount(t) / m->riskFreeTS()->discount(t),
                    4 * se)
            << t;
    }
}

TEST_F(Fixture, HestonAnalyticPathAndInspectors) {
    const Curve rf = sloping(), div = sloping(-0.012);
    Heston_Model a("h", 100.0, rf, div, 0.04, 1.5, 0.04, 0.5, -0.7);
    // b differs from a in every variance parameter, yet its analytic path must be identical, since
    // that path depends only on the curves.
    Heston_Model b("h", 100.0, rf, div, 0.5, 0.2, 0.3, 1.5, 0.9);
    EXPECT_EQ(a.model_type(), "Heston");
    EXPECT_EQ(a.factors(), 2u);
    EXPECT_EQ(a.riskFreeTS(), rf);
    EXPECT_EQ(a.dividendTS(), div);
    EXPECT_EQ(a.x0(), 100.0);
    // test_generate returns nothing for this two-factor model.
    EXPECT_TRUE(a.test_generate(2, 1, 4, 42).empty());
    TimeGridExt grid = monthlyGrid(360);
    a.set_array(grid);
    Array other(grid.size());
    b.analytic_value(other, grid, 0);
    for (Size i = 0; i < grid.size(); ++i) {
        EXPECT_NEAR(a.analytic_arr()[i] / (100.0 * div->discount(grid[i]) / rf->discount(grid[i])),
                    1.0, 1e-12);
        EXPECT_EQ(other[i], a.analytic_arr()[i]);
    }
    // flat continuous 3 % and 1 %: e^{0.02 t}
    Heston_Model f("h", 100.0, flat(0.03), flat(0.01), 0.04, 1.5, 0.04, 0.5, -0.7);
    f.analytic_value(other, grid, 0);
    // At 30 years the flat curves give 100 e^0.6.
    EXPECT_NEAR(other[360], 100.0 * std::exp(0.02 * grid[360]), 1e-9);

    const std::vector<Time> t0 = {0.0};
    TimeGridExt one(t0.begin(), t0.end());
    MultiPathExt mp(one, 1);
    a.evolve_all(one, std::vector<Real>(), 1, mp);
    Array a1(1);
    a.analytic_value(a1, one, 0);
    EXPECT_EQ(mp.paths[0][0], 100.0);
    EXPECT_EQ(a1[0], 100.0);
}

TEST_F(Fixture, HestonRefusals) {
    const Curve c = flat(0.02);
    struct Case { Real x0, v0, kappa, theta, sigma, rho; const char* text; };
    const Case cases[] = {
        {std::nan(""), 0.04, 1.0, 0.04, 0.5, 0.0, "x0 must be finite: nan"},
        {100, -0.01, 1.0, 0.04, 0.5, 0.0, "v0 must be non-negative and finite: -0.01"},
        {100, 0.04, 0.0, 0.04, 0.5, 0.0, "volRevertingSpeed must be positive and finite: 0"},
        {100, 0.04, 1.0, 0.0, 0.5, 0.0, "longTermVol must be positive and finite: 0"},
        {100, 0.04, 1.0, 0.04, 0.0, 0.0, "volOfVol must be positive and finite: 0"},
        {100, 0.04, 1.0, 0.04, 0.5, -1.5, "rho must be within [-1, 1]: -1.5"},
        {100, 0.04, 1.0, 0.04, 0.5, std::nan(""), "rho must be within [-1, 1]: nan"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(errorOf([&] { Heston_Model("h", k.x0, c, c, k.v0, k.kappa, k.theta, k.sigma, k.rho); }),
                  k.text);
    // This refuses a null risk-free curve, and the next line a null dividend curve.
    EXPECT_EQ(errorOf([&] { Heston_Model("h", 100, Curve(), c, 0.04, 1, 0.04, 0.5, 0); }), kNull);
    EXPECT_EQ(errorOf([&] { Heston_Model("h", 100, c, Curve(), 0.04, 1, 0.04, 0.5, 0); }), kNull);
    // v0 = 0 and rho = +-1 are admissible
    EXPECT_NO_THROW(Heston_Model("h", 100, c, c, 0.0, 1, 0.04, 0.5, 1.0));
    EXPECT_NO_THROW(Heston_Model("h", 100, c, c, 0.0, 1, 0.04, 0.5, -1.0));
}

TEST_F(Fixture, GbmOnATimeDependentSurfaceCarriesItsTermVariance) {
    // volatility rising from 10 % to 30 % over five years: each step must carry
    // the surface's forward variance, so that the log-price variance at every
    // grid date is the surface's total variance there
    const std::vector<Date> dates = {today() + Period(1, Years), today() + Period(3, Years),
                                     today() + Period(5, Years)};
    const std::vector<Volatility> vols = {0.10, 0.20, 0.30};
    auto curve = ext::make_shared<BlackVarianceCurve>(today(), dates, vols, Actual365Fixed());
    curve->enableExtrapolation();
    GeneralizedBlackScholes_Model m("eq", 100.0, flat(0.02), flat(0.0), curve);
    TimeGridExt grid = monthlyGrid(60);
    const Size n = grid.size(), N = n - 1;
    prepareModel(m, grid);

    // a unit draw at step k alone moves ln S(T) by the step's volatility
    auto logFinal = [&](const std::vector<Real>& z) {
        MultiPathExt mp(grid, 1);
        m.evolve_all(grid, z, 1, mp);
        // Despite its name, logFinal returns the whole price path.
        return std::vector<Real>(mp.paths[0].begin(), mp.paths[0].end());
    };
    const std::vector<Real> base = logFinal(std::vector<Real>(N, 0.0));
    std::vector<Real> cumulative(n, 0.0);
    for (Size k = 0; k < N; ++k) {
        std::vector<Real> z(N, 0.0);
        z[k] = 1.0;
        const std::vector<Real> moved = logFinal(z);
        // The volatility does not depend on price here, so ln S(T) is linear in each draw; a unit
        // draw at step k moves it by that step's volatility.
        const Real stepVol = std::log(moved[N] / base[N]);
        for (Size i = k + 1; i < n; ++i)
            cumulative[i] += stepVol * stepVol;
    }
    for (Size i = 1; i < n; ++i)
        EXPECT_NEAR(cumulative[i], curve->blackVariance(grid[i], 100.0), 1e-12) << i;
}
