// The Black-Karasinski model: its tree fit against QuantLib's BlackKarasinski and
// the curve, its exact simulation, and martingale identities of the simulated paths.
#include <esg/models/shortrate/bk1factormodel.hpp>
#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <ql/methods/lattices/trinomialtree.hpp>
#include <ql/models/shortrate/onefactormodels/blackkarasinski.hpp>
#include "support.hpp"
#include <numeric>
#include "models_support.hpp"

using namespace QuantLib;
using namespace models_test;

namespace {
    // the tree's price of the bond maturing at each grid time when the short
    // rate is exp(phi(t_i) + x): the state prices one step further summed
    std::vector<Real> treeBondPrices(const ext::shared_ptr<YieldTermStructure>& curve,
                                     const std::vector<Real>& phi, Parameter alpha,
                                     Parameter sigma, const TimeGridExt& grid) {
        // The fitting parameter only supplies a container of shift values; overwriting them with
        // the model's fitted phi makes the tree below discount with exactly the model's shift, so
        // any gap to the curve comes from the model's fit and not from a refit.
        TermStructureFittingParameter fitting{Handle<YieldTermStructure>(curve)};
        auto values = ext::dynamic_pointer_cast<TermStructureFittingParameter::NumericalImpl>(
            fitting.implementation());
        // The last grid time gets no shift here: it would only affect a bond maturing after the
        // grid ends, and treeBondPrices stops at the last grid time.
        for (Size i = 0; i + 1 < grid.size(); ++i)
            values->set(grid[i], phi[i]);
        auto dyn = ext::make_shared<BK1F_Model::Dynamics>(fitting, alpha, sigma);
        // The trinomial tree is built on the dynamics' Ornstein-Uhlenbeck process over the same
        // grid, and ShortRateTree pairs it with dyn so each node discounts with exp(phi(t_i) + x).
        auto trinomial = ext::make_shared<TrinomialTree>(dyn->process(), grid);
        OneFactorModel::ShortRateTree tree(trinomial, dyn, grid);
        std::vector<Real> prices;
        for (Size i = 1; i < grid.size(); ++i) {
            // statePrices(i) are the Arrow-Debreu prices of the nodes at grid[i], so their sum is
            // the tree's zero bond paying 1 at grid[i]; prices[i - 1] therefore belongs to
            // grid[i].
            const Array& q = tree.statePrices(i);
            prices.push_back(std::accumulate(q.begin(), q.end(), 0.0));
        }
        return prices;
    }
}

TEST_F(Fixture, BlackKarasinskiFitMatchesQuantLibsTree) {
    auto curve = zeroCurve();
    const Real a = 0.1, s = 0.25;
    BK1F_Model m("bk", curve, constant(a), constant(s));
    EXPECT_EQ(m.model_type(), "BK1F");
    TimeGridExt grid = monthlyGrid(120);
    m.set_timeGrid(grid);
    const std::vector<Real>& phi = m.fitted_shift();
    // There is one shift for every grid time, including the last, which has no step of its own.
    ASSERT_EQ(phi.size(), grid.size());

    BlackKarasinski ql(Handle<YieldTermStructure>(curve), a, s);
    auto qlTree = ext::dynamic_pointer_cast<OneFactorModel::ShortRateTree>(ql.tree(grid));
    ASSERT_TRUE(qlTree);
    for (Size i = 0; i + 1 < grid.size(); ++i) {
        // At node 0 of step i the tree discounts by exp(-r dt), so r = -ln(discount) / dt. Because
        // r = exp(phi + x), the implied shift is ln r - x. For example, a discount of 0.9975 over
        // dt = 1/12 gives r ≈ 0.03004.
        const Real rate = -std::log(qlTree->discount(i, 0)) / grid.dt(i);
        EXPECT_NEAR(phi[i], std::log(rate) - qlTree->underlying(i, 0), 1e-9) << i;
    }
    // The final point has no step to fit, so it repeats the previous step's shift.
    EXPECT_EQ(phi.back(), phi[grid.size() - 2]);
}

TEST_F(Fixture, BlackKarasinskiTreeRepricesTheCurveAtEveryGridDate) {
    auto curve = zeroCurve();
    // This and the piecewise sigma below show that time-dependent parameters, set piece by piece
    // through setParam, also reprice the curve.
    PiecewiseConstantParameter2 alpha({2.0, 100.0});
    alpha.setParam(0, 0.05);
    alpha.setParam(1, 0.15);
    PiecewiseConstantParameter2 sigma({5.0, 100.0});
    sigma.setParam(0, 0.3);
    sigma.setParam(1, 0.2);
    struct Case { Parameter alpha, sigma; };
    const Case cases[] = {{constant(0.1), constant(0.25)}, {alpha, sigma}};
    for (const Case& c : cases) {
        BK1F_Model m("bk", curve, c.alpha, c.sigma);
        TimeGridExt grid = monthlyGrid(240);
        m.set_timeGrid(grid);
        const std::vector<Real> prices =
            treeBondPrices(curve, m.fitted_shift(), c.alpha, c.sigma, grid);
        for (Size i = 1; i < grid.size(); ++i)
            EXPECT_NEAR(prices[i - 1], curve->discount(grid[i]), 1e-7) << i;
    }
    // two points: one step, the shift repeated
    BK1F_Model m("bk", curve, constant(0.1), constant(0.25));
    const std::vector<Time> two = {0.0, 1.0};
    TimeGridExt g2(two.begin(), two.end());
    m.set_timeGrid(g2);
    // With one step the tree holds only its root node x = 0, so the bond is exp(-exp(phi0) * 1)
    // whatever sigma is; hence phi0 = ln(-ln P(0, 1)). For example, P = 0.97 gives rate 0.03046
    // and phi0 ≈ -3.491.
    EXPECT_NEAR(std::exp(-std::exp(m.fitted_shift()[0])), curve->discount(1.0), 1e-9);
    EXPECT_EQ(m.fitted_shift()[1], m.fitted_shift()[0]);
}

TEST_F(Fixture, BlackKarasinskiConstructionRulesAndUnsupportedOperations) {
    // The model works with the log of the rate, so a non-positive initial forward is refused, and
    // the message quotes the rate.
    EXPECT_EQ(errorOf([&] { BK1F_Model("bk", flatCurve(-0.01), constant(0.1), constant(0.2)); }),
              "Black-Karasinski needs a positive initial forward rate: -0.01");
    EXPECT_EQ(errorOf([&] { BK1F_Model("bk", flatCurve(0.0), constant(0.1), constant(0.2)); }),
              "Black-Karasinski needs a positive initial forward rate: 0");
    // A null curve is caught by the shared pointer's dereference assertion; only that part of the
    // message is matched.
    EXPECT_NE(errorOf([&] {
                  BK1F_Model("bk", ext::shared_ptr<YieldTermStructure>(), constant(0.1),
                             constant(0.2));
              }).find("px != 0"),
              std::string::npos);
    EXPECT_EQ(errorOf([&] { BK1F_Model("bk", flatCurve(0.03), constant(-0.1), constant(0.2)); }),
              "negative a given");
    EXPECT_EQ(errorOf([&] { BK1F_Model("bk", flatCurve(0.03), constant(0.1), constant(-0.2)); }),
              "negative sigma given");

    auto curve = flatCurve(0.03);
    BK1F_Model m("bk", curve, constant(0.1), constant(0.2));
    // On a flat 3 % curve the initial short rate is the curve's rate.
    EXPECT_NEAR(m.r0(), 0.03, 1e-12);
    EXPECT_EQ(m.para_alpha(), std::vector<Real>{0.1});
    EXPECT_EQ(m.para_sigma(), std::vector<Real>{0.2});
    EXPECT_EQ(m.model_yieldcurve(), curve);
    // Discount factors come straight from the curve, even at 80 years.
    EXPECT_EQ(m.discount(80.0), curve->discount(80.0));
    EXPECT_EQ(m.B(2.0, 2.0), 0.0);
    // B(t, T) = (1 - exp(-a (T - t))) / a. With a = 0.1 and T - t = 2 this is (1 - e^-0.2) / 0.1 ≈
    // 1.8127.
    EXPECT_NEAR(m.B(1.0, 3.0), (1 - std::exp(-0.2)) / 0.1, 1e-15);
    EXPECT_EQ(errorOf([&] { m.A(0.0, 1.0); }), "not implemeted");
    EXPECT_EQ(errorOf([&] { m.discountBond(0.0, 1.0, 0.03); }), "not implemeted");
    EXPECT_EQ(errorOf([&] { m.discountBondOption(Option::Call, 0.9, 1.0, 2.0); }),
              "not implemeted");
    EXPECT_EQ(errorOf([&] { m.dynamics(); }), "not implemented");
    EXPECT_EQ(errorOf([&] { m.rate(0, 0); }), "not implemeted");

    // zero volatility is accepted at construction; the tree cannot be spaced
    PiecewiseConstantParameter2 calmFirstYear({1.0, 50.0});
    calmFirstYear.setParam(0, 0.0);
    calmFirstYear.setParam(1, 0.2);
    struct Case { Parameter sigma; std::string message; };
    const Case cases[] = {
        {constant(0.0), "Black-Karasinski fit needs a positive volatility on each step: none "
                        "at t = 0"},
        {calmFirstYear, "Black-Karasinski fit needs a positive volatility on each step: none "
                        "at t = 0"},
    };
    for (const Case& c : cases) {
        BK1F_Model calm("bk", curve, constant(0.1), c.sigma);
        // The message names t = 0, the start of the first step whose volatility is zero; the check
        // runs when the grid is set, not at construction.
        EXPECT_EQ(errorOf([&] { calm.set_timeGrid(monthlyGrid(12)); }), c.message);
    }
    BK1F_Model late("bk", curve, constant(0.1), calmFirstYear);
    const std::vector<Time> two = {0.0, 0.5};
    // This is accepted despite zero sigma on [0, 0.5]: with a single step the price rests on the
    // root node alone, as the two-point case above shows.
    EXPECT_NO_THROW(late.set_timeGrid(TimeGridExt(two.begin(), two.end())));

    // The trailing true selects the forward measure, which the fit refuses when the grid is set.
    BK1F_Model fwd("bk", curve, constant(0.1), constant(0.2), true);
    EXPECT_EQ(errorOf([&] { fwd.set_timeGrid(monthlyGrid(12)); }),
              "not implemented - forward measure");
}

TEST_F(Fixture, BlackKarasinskiStepsAreExactAndPositive) {
    auto curve = zeroCurve();
    const Real a = 0.12, s = 0.3;
    BK1F_Model m("bk", curve, constant(a), constant(s));
    TimeGridExt grid = monthlyGrid(60);
    const Size n = grid.size();
    EXPECT_EQ(prepareModel(m, grid).size(), 1u);
    const std::vector<Real>& phi = m.fitted_shift();

    MultiPathExt mp(grid, 1);
    // With all draws zero the Ornstein-Uhlenbeck state stays at 0, so the path is exp(phi) at
    // every point.
    m.evolve_all(grid, std::vector<Real>(n - 1, 0.0), 1, mp);
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(mp.paths[0][i], std::exp(phi[i]), 1e-15 * std::exp(phi[i]));

    // ln r - phi is the Ornstein-Uhlenbeck state, stepped exactly; strong shocks stay positive
    const std::vector<Real> z = {-6.0, 3.0, -9.0, 0.5, 8.0};
    // Draws after the first five are zero, so from step 5 on y only decays by exp(-a dt).
    std::vector<Real> draws(n - 1, 0.0);
    std::copy(z.begin(), z.end(), draws.begin());
    m.evolve_all(grid, draws, 1, mp);
    Real y = 0.0;
    for (Size i = 0; i + 1 < n; ++i) {
        const Real dt = grid.dt(i);
        // This is the exact Ornstein-Uhlenbeck step. For a = 0.12 and dt = 1/12 the decay is
        // e^-0.01 ≈ 0.99005 and the standard deviation is 0.3 * sqrt((1 - e^-0.02) / 0.24) ≈
        // 0.0862.
        y = y * std::exp(-a * dt) + draws[i] * s * std::sqrt((1 - std::exp(-2 * a * dt)) / (2 * a));
        EXPECT_GT(mp.paths[0][i + 1], 0.0);
        EXPECT_NEAR(std::log(mp.paths[0][i + 1]) - phi[i + 1], y, 1e-12) << i;
        // Index 0 of used_random_arr belongs to the start point, so step i's draw is stored at i +
        // 1.
        EXPECT_EQ(m.used_random_arr()[i + 1], draws[i]);
    }

    // the expected rate exp(phi + Var[y] / 2)
    EXPECT_NEAR(m.analytic_arr()[0], std::exp(phi[0]), 1e-15);
    const Real t = grid.back();
    // The variance of y at t starting from y = 0 is s² (1 - e^{-2at}) / (2a). At t = 5 this is
    // 0.09 * (1 - e^-1.2) / 0.24 ≈ 0.262, and the lognormal mean adds half of it.
    const Real var = s * s * (1 - std::exp(-2 * a * t)) / (2 * a);
    EXPECT_NEAR(m.analytic_arr()[n - 1], std::exp(phi[n - 1] + 0.5 * var), 1e-12);
}

TEST_F(Fixture, BlackKarasinskiSimulationIsMartingaleAgainstTheCurve) {
    auto curve = zeroCurve();
    BK1F_Model m("bk", curve, constant(0.1), constant(0.3));
    TimeGridExt grid = monthlyGrid(120);
    prepareModel(m, grid);
    // The target at months 12, 60 and 120 is the curve's discount factor; 4000 paths are used.
    const Real lowest = checkMartingale(m, grid, 1, 4000, {12, 60, 120},
                                        [&](Time t) { return curve->discount(t); });
    EXPECT_GT(lowest, 0.0);
}

TEST_F(Fixture, BlackKarasinskiCalibratedParametersReachTheSimulation) {
    auto curve = zeroCurve();
    BK1F_Model m("bk", curve, constant(0.1), constant(0.2));
    BK1F_Model fresh("bk", curve, constant(0.3), constant(0.4));
    TimeGridExt grid = monthlyGrid(24);
    m.set_timeGrid(grid);
    Array p(2);
    p[0] = 0.3;
    p[1] = 0.4;
    // The new alpha and sigma are set after the grid was fitted with the old ones, so the shift
    // must be refitted for the paths to match the fresh model.
    m.setParams(p);
    MultiPathExt p1(grid, 1), p2(grid, 1);
    std::vector<Real> z(grid.size() - 1, 0.5);
    m.evolve_all(grid, z, 1, p1);
    // The fresh model gets no set_timeGrid call; its own evolve_all must fit the same grid.
    fresh.evolve_all(grid, z, 1, p2);
    EXPECT_EQ(p1.paths[0], p2.paths[0]);
    EXPECT_EQ(m.fitted_shift(), fresh.fitted_shift());
}

TEST_F(Fixture, BlackKarasinskiTestGenerationUsesItsOwnGrid) {
    auto curve = zeroCurve();
    BK1F_Model m("bk", curve, constant(0.1), constant(0.25));
    TimeGridExt grid = monthlyGrid(24);
    m.set_timeGrid(grid);
    const std::vector<Real> phi = m.fitted_shift();
    // Both calls use 500 paths, 3 years, 4 steps a year and seed 7, so they must be equal; each
    // path has 3 * 4 + 1 = 13 points.
    const auto a = m.test_generate(500, 3, 4, 7), b = m.test_generate(500, 3, 4, 7);
    ASSERT_EQ(a.size(), 500u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0].size(), 13u);
    EXPECT_EQ(m.fitted_shift(), phi);   // the scenario grid's fit is kept
    // positive paths, and the left-point bank account reprices the curve at 3 years
    Real sum = 0.0, sum2 = 0.0;
    for (const auto& p : a) {
        Real integral = 0.0;
        for (Size i = 0; i < 12; ++i) {
            EXPECT_GT(p[i + 1], 0.0);
            // This is the left-point rule: the rate at the start of each quarter is held for 0.25
            // years.
            integral += p[i] * 0.25;
        }
        sum += std::exp(-integral);
        sum2 += std::exp(-2 * integral);
    }
    // se is the Monte Carlo standard error of the mean discount; the check allows 4 of them.
    const Real mean = sum / 500, se = std::sqrt((sum2 / 500 - mean * mean) / 499);
    EXPECT_NEAR(mean, curve->discount(3.0), 4 * se);
}
