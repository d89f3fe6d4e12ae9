// The parametrised Ornstein-Uhlenbeck process, the Vasicek model, and QuantLib's
// Jamshidian swaption engine over the library's one-factor models, checked against
// QuantLib's OrnsteinUhlenbeckProcess, Vasicek and HullWhite.
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/models/shortrate/vasicek1factormodel.hpp>
#include <esg/processes/ornsteinuhlenbeckprocess2.hpp>
#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/models/shortrate/onefactormodels/vasicek.hpp>
#include <ql/pricingengines/swaption/jamshidianswaptionengine.hpp>
#include <ql/processes/ornsteinuhlenbeckprocess.hpp>
#include "support.hpp"
#include "models_support.hpp"

using namespace QuantLib;
using namespace models_test;

// ------------------------------------------------------------------ OU process

TEST_F(Fixture, OrnsteinUhlenbeck2MatchesQuantLibForConstantParameters) {
    // The third case has speed 0, where the process has no reversion and the closed forms take
    // their limits.
    struct Case { Real speed, vol, x0, level; };
    const Case cases[] = {{0.1, 0.01, 1.0, 0.0}, {0.7, 0.2, -0.3, 0.05}, {0.0, 0.02, 0.4, 0.0}};
    for (const Case& c : cases) {
        ConstantParameter a = constant(c.speed), s = constant(c.vol);
        OrnsteinUhlenbeckProcess2 ours(a, s, c.x0, c.level);
        OrnsteinUhlenbeckProcess ql(c.speed, c.vol, c.x0, c.level);
        EXPECT_EQ(ours.x0(), c.x0);
        // Read through the StochasticProcess base, so the one-dimensional array view must hold the
        // same x0.
        EXPECT_EQ(static_cast<const StochasticProcess&>(ours).initialValues(), Array(1, c.x0));
        for (Real t : {0.0, 1.5, 10.0})
            for (Real dt : {0.25, 1.0}) {
                EXPECT_NEAR(ours.expectation(t, 0.3, dt), ql.expectation(t, 0.3, dt), 1e-15);
                EXPECT_NEAR(ours.variance(t, 0.3, dt), ql.variance(t, 0.3, dt), 1e-17);
                EXPECT_NEAR(ours.evolve(t, 0.3, dt, 0.8), ql.evolve(t, 0.3, dt, 0.8), 1e-15);
                EXPECT_NEAR(ours.drift(t, 0.3), ql.drift(t, 0.3), 1e-15);
                // The diffusion is the constant volatility at every time and state tried.
                EXPECT_EQ(ours.diffusion(t, 0.3), c.vol);
            }
    }
    // no reversion at speed 0
    ConstantParameter zero = constant(0.0), s = constant(0.02);
    OrnsteinUhlenbeckProcess2 still(zero, s, 0.4);
    // At speed 0 the mean stays at the start value and the variance is sigma^2 dt: 0.0004 * 3 =
    // 0.0012.
    EXPECT_EQ(still.expectation(0.0, 0.4, 3.0), 0.4);
    EXPECT_EQ(still.variance(0.0, 0.4, 3.0), 0.02 * 0.02 * 3.0);
}

TEST_F(Fixture, OrnsteinUhlenbeck2StepUsesParametersAtItsStart) {
    // Speed 0.1 up to time 1 and 0.5 after that.
    PiecewiseConstantParameter2 speed({1.0, 50.0});
    speed.setParam(0, 0.1);
    speed.setParam(1, 0.5);
    ConstantParameter s = constant(0.01);
    OrnsteinUhlenbeckProcess2 p(speed, s, 0.0, 0.0);
    // A step from 0.5 over 1 year crosses time 1 but uses the start's speed 0.1, giving exp(-0.1).
    // The variance sigma^2/(2a)(1 - exp(-2a dt)) = 1e-4/0.2 (1 - exp(-0.2)) also uses 0.1.
    EXPECT_DOUBLE_EQ(p.expectation(0.5, 1.0, 1.0), std::exp(-0.1));
    EXPECT_DOUBLE_EQ(p.expectation(1.5, 1.0, 1.0), std::exp(-0.5));
    EXPECT_DOUBLE_EQ(p.variance(0.5, 1.0, 1.0), 0.5 * 1e-4 / 0.1 * (1.0 - std::exp(-0.2)));
}

TEST_F(Fixture, OrnsteinUhlenbeck2RefusesParametersNegativeEarlyAndLate) {
    PiecewiseConstantParameter2 lateOk({1.0, 300.0});
    lateOk.setParam(0, -0.1);
    lateOk.setParam(1, 0.2);
    ConstantParameter neg = constant(-0.1), ok = constant(0.01),
                      nan = constant(std::numeric_limits<Real>::quiet_NaN());
    // A step-wise parameter negative only before time 1 is accepted both as speed and as
    // volatility, while the constant -0.1 is refused. A NaN speed is refused with the speed
    // message.
    EXPECT_NO_THROW(OrnsteinUhlenbeckProcess2(lateOk, ok));
    EXPECT_NO_THROW(OrnsteinUhlenbeckProcess2(ok, lateOk));
    EXPECT_EQ(errorOf([&] { OrnsteinUhlenbeckProcess2(neg, ok); }), "negative speed given");
    EXPECT_EQ(errorOf([&] { OrnsteinUhlenbeckProcess2(nan, ok); }), "negative speed given");
    EXPECT_EQ(errorOf([&] { OrnsteinUhlenbeckProcess2(ok, neg); }), "negative volatility given");
    Parameter empty;
    // A default Parameter has no implementation, and the error raised carries the text "px != 0".
    EXPECT_NE(errorOf([&] { OrnsteinUhlenbeckProcess2(empty, ok); }).find("px != 0"),
              std::string::npos);
}

// ------------------------------------------------------------------ Vasicek

TEST_F(Fixture, VasicekClosedFormsMatchQuantLib) {
    const Real r0 = 0.03, a = 0.1, theta = 0.05, s = 0.01;
    Vasicek1F_Model m("vas", r0, a, theta, s);
    Vasicek ql(r0, a, theta, s);
    EXPECT_EQ(m.model_type(), "Vasicek1F");
    // Parameters come back in the order r0, a, theta, sigma.
    EXPECT_EQ(m.params(), (std::vector<Real>{r0, a, theta, s}));
    // Each row is (t, T, r). The third has t == T, and the last spans 30 years. Tolerances are
    // relative to the expected price.
    const Real cases[][3] = {{0.0, 1.0, 0.02}, {1.0, 5.0, 0.035}, {3.0, 3.0, 0.01},
                             {10.0, 40.0, 0.06}};
    for (const auto& c : cases) {
        const Real expected = ql.discountBond(c[0], c[1], c[2]);
        EXPECT_NEAR(m.discountBond(c[0], c[1], c[2]), expected, 1e-13 * expected);
        EXPECT_NEAR(m.model_discountBond(c[0], c[1], c[2]), expected, 1e-13 * expected);
    }
    for (Option::Type type : {Option::Call, Option::Put})
        for (Real k : {0.8, 0.9, 1.0})
            EXPECT_NEAR(m.discountBondOption(type, k, 2.0, 5.0),
                        ql.discountBondOption(type, k, 2.0, 5.0), 1e-13);
    // expiry 0: intrinsic value on the discount factors
    const Real p5 = ql.discountBond(0.0, 5.0, r0);
    EXPECT_NEAR(m.discountBondOption(Option::Call, 0.8, 0.0, 5.0), p5 - 0.8, 1e-15);
    EXPECT_EQ(m.discountBondOption(Option::Put, 0.8, 0.0, 5.0), 0.0);

    // Unsupported members must throw with these exact messages.
    EXPECT_EQ(errorOf([&] { m.discount(1.0); }), "not support");
    EXPECT_EQ(errorOf([&] { m.dynamics(); }), "not implemented");
    EXPECT_EQ(errorOf([&] { m.rate(0, 0); }), "not implemeted");
    EXPECT_EQ(errorOf([&] { m.modelCapPrice(0); }), "not implemeted");
    EXPECT_EQ(errorOf([&] { m.modelSwaptionPrice(0); }), "not implemeted");
}

TEST_F(Fixture, VasicekForwardStartBondOptionIsHullWhitesOnTheModelCurve) {
    // Hull-White with the same speed and volatility fitted to the Vasicek model's
    // own curve has the same bond dynamics; at the curve's node times both use
    // the same discount factors
    Vasicek1F_Model m("vas", 0.03, 0.1, 0.05, 0.01);
    auto curve = m.model_yieldcurve();
    HullWhite hw(Handle<YieldTermStructure>(curve), 0.1, 0.01);
    // Year fraction to a quarterly date, so T = node(8), start = node(9) and end = node(20) fall
    // on the model curve's dates.
    auto node = [](Integer quarters) {
        return Actual365Fixed().yearFraction(today(), today() + Period(3 * quarters, Months));
    };
    const Time T = node(8), start = node(9), end = node(20);
    for (Option::Type type : {Option::Call, Option::Put})
        for (Real k : {0.9, 0.95, 1.0}) {
            const Real expected = hw.discountBondOption(type, k, T, start, end);
            EXPECT_NEAR(m.discountBondOption(type, k, T, start, end), expected, 1e-12) << k;
        }
    // A forward start equal to the expiry must give the plain option on the bond to end.
    EXPECT_EQ(m.discountBondOption(Option::Call, 0.9, T, T, end),
              m.discountBondOption(Option::Call, 0.9, T, end));
}

TEST_F(Fixture, VasicekRefusesNonPositiveArgumentsInOrder) {
    struct Case { Real r0, a, theta, s; const char* message; };
    // Each case has several bad arguments, and the message names the first one checked. Row one
    // shows r0 = 0 is refused before anything else. Row three shows sigma -0.5 is reported before
    // theta -1, and row four shows theta = 0 is refused.
    const Case cases[] = {{0.0, -1.0, -1.0, -1.0, "0: invalid value"},
                          {0.03, -0.2, -1.0, -1.0, "-0.2: invalid value"},
                          {0.03, 0.1, -1.0, -0.5, "-0.5: invalid value"},
                          {0.03, 0.1, 0.0, 0.01, "0: invalid value"}};
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { Vasicek1F_Model("v", c.r0, c.a, c.theta, c.s); }), c.message);
}

TEST_F(Fixture, VasicekTinyMeanReversionTakesTheLimits) {
    const Real s = 0.01, r = 0.03;
    for (Real a : {1e-12, 1e-9, 1e-6}) {
        Vasicek1F_Model m("v", r, a, 0.05, s);
        for (Real tau : {1.0, 10.0, 30.0}) {
            // P = exp(-tau r + s^2 tau^3 / 6) up to O(a) terms
            const Real limit = std::exp(-tau * r + s * s * tau * tau * tau / 6.0);
            const Real p = m.discountBond(0.0, tau, r);
            EXPECT_GT(p, 0.0);
            // The tolerance 100 a tau^2 grows with a and the horizon. For a = 1e-6 and tau = 30 it
            // allows 0.09.
            EXPECT_NEAR(p / limit, 1.0, 100 * a * tau * tau) << a << " " << tau;
        }
        const Real opt = m.discountBondOption(Option::Call, 0.9, 2.0, 5.0);
        EXPECT_TRUE(std::isfinite(opt));
        EXPECT_GT(opt, 0.0);
    }
    // the series and the closed form meet smoothly
    Vasicek1F_Model below("v", r, 0.249 / 10.0, 0.05, s), above("v", r, 0.251 / 10.0, 0.05, s);
    Vasicek qlBelow(r, 0.249 / 10.0, 0.05, s), qlAbove(r, 0.251 / 10.0, 0.05, s);
    EXPECT_NEAR(below.discountBond(0, 10, r), qlBelow.discountBond(0, 10, r), 1e-13);
    EXPECT_NEAR(above.discountBond(0, 10, r), qlAbove.discountBond(0, 10, r), 1e-13);
}

TEST_F(Fixture, VasicekStepsAreQuantLibsExactTransition) {
    const Real r0 = 0.03, a = 0.2, theta = 0.05, s = 0.015;
    Vasicek1F_Model m("v", r0, a, theta, s);
    OrnsteinUhlenbeckProcess ql(a, s, r0, theta);
    TimeGridExt grid = monthlyGrid(60);
    const Size n = grid.size();
    // Preparing the model for the grid must yield exactly one process.
    EXPECT_EQ(prepareModel(m, grid).size(), 1u);

    MultiPathExt mp(grid, 1);
    // With all draws zero, each exact step lands on the conditional mean, so the path is the
    // model's analytic mean. The last point must equal r0 e^{-aT} + (1 - e^{-aT}) theta.
    m.evolve_all(grid, std::vector<Real>(n - 1, 0.0), 1, mp);
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(mp.paths[0][i], m.analytic_arr()[i], 1e-15);
    EXPECT_NEAR(m.analytic_arr()[n - 1],
                r0 * std::exp(-a * grid.back()) + (1 - std::exp(-a * grid.back())) * theta, 1e-15);

    // One draw per step, n - 1 in all.
    PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(n - 1, 5);
    const std::vector<Real> z = rsg.nextSequence().value;
    m.evolve_all(grid, z, 1, mp);
    for (Size i = 0; i + 1 < n; ++i) {
        // Each step must equal QuantLib's exact transition applied to the previous simulated value
        // with that step's draw.
        EXPECT_NEAR(mp.paths[0][i + 1], ql.evolve(grid[i], mp.paths[0][i], grid.dt(i), z[i]),
                    1e-14);
        // Draws are stored shifted by one to align with grid points, so entry 0, which belongs to
        // no step, stays 0.
        EXPECT_EQ(m.used_random_arr()[i + 1], z[i]);
    }
    EXPECT_EQ(m.used_random_arr()[0], 0.0);

    const std::vector<Time> t0 = {0.0};
    TimeGridExt one(t0.begin(), t0.end());
    MultiPathExt mp1(one, 1);
    // A one-point grid has no steps and no draws, and its path is just r0.
    m.evolve_all(one, std::vector<Real>(), 1, mp1);
    EXPECT_EQ(mp1.paths[0][0], r0);
}

TEST_F(Fixture, VasicekSimulationIsMartingaleAgainstItsBonds) {
    Vasicek1F_Model m("v", 0.03, 0.15, 0.045, 0.012);
    TimeGridExt grid = monthlyGrid(120);
    prepareModel(m, grid);
    // Over 4000 paths, the averaged discounted value at 1, 5 and 10 years must match the model's
    // own bond prices within 1e-3.
    checkMartingale(m, grid, 1, 4000, {12, 60, 120},
                    [&](Time t) { return m.discountBond(0.0, t, 0.03); }, 1e-3);
}

TEST_F(Fixture, VasicekCalibratedParametersReachTheSimulationAndCurve) {
    Vasicek1F_Model m("v", 0.03, 0.1, 0.05, 0.01), fresh("v", 0.02, 0.3, 0.04, 0.02);
    expectCalibrationReachesSimulation(m, fresh, {0.02, 0.3, 0.04, 0.02}, monthlyGrid(24), 0.5);
    EXPECT_EQ(m.params(), (std::vector<Real>{0.02, 0.3, 0.04, 0.02}));
    EXPECT_EQ(m.process()->initialValues()[0], 0.02);
    // After calibration, the model curve is built from the new parameters. Its 7-year discount
    // factor must match a model constructed with them directly.
    EXPECT_NEAR(m.model_yieldcurve()->discount(7.0), fresh.discountBond(0.0, 7.0, 0.02), 1e-6);
}

TEST_F(Fixture, VasicekModelCurveStartsAtEvaluationDate) {
    Vasicek1F_Model m("v", 0.03, 0.1, 0.05, 0.01);
    auto curve = m.model_yieldcurve();
    EXPECT_EQ(curve->referenceDate(), today());
    // Each call builds a new curve object, so the two pointers differ.
    EXPECT_NE(curve, m.model_yieldcurve());
    // From 3 months to 100 years. The curve's dates must reproduce the model's bond prices at
    // their Actual/365 times.
    for (Integer months : {3, 27, 120, 1200}) {
        const Date d = today() + Period(months, Months);
        const Time T = Actual365Fixed().yearFraction(today(), d);
        EXPECT_NEAR(curve->discount(d), m.discountBond(0.0, T, 0.03), 1e-13) << months;
    }
}

// ------------------------------------------------------------------ QuantLib engines

TEST_F(Fixture, JamshidianEnginePricesWithTheLibrarysOneFactorModels) {
    auto curve = zeroCurve();
    Handle<YieldTermStructure> h(curve);
    auto hw = ext::make_shared<HullWhite1Factor_Model>("hw", curve, constant(0.05),
                                                       constant(0.01));
    auto qlHw = ext::make_shared<HullWhite>(h, 0.05, 0.01);
    auto vas = ext::make_shared<Vasicek1F_Model>("v", 0.03, 0.1, 0.05, 0.01);
    auto qlVas = ext::make_shared<Vasicek>(0.03, 0.1, 0.05, 0.01);
    struct Case {
        ext::shared_ptr<OneFactorAffineModel> ours, theirs;
    };
    const Case cases[] = {{hw, qlHw}, {vas, qlVas}};
    for (const Case& c : cases)
        for (Swap::Type type : {Swap::Payer, Swap::Receiver})
            for (Rate strike : {0.025, 0.035}) {
                // Two identical swaptions, one priced by each model through the same engine. Their
                // NPVs must be positive and agree to a relative 1e-10.
                auto s1 = swaption(curve, type, strike, 2, 5);
                auto s2 = swaption(curve, type, strike, 2, 5);
                s1->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(c.ours, h));
                s2->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(c.theirs, h));
                const Real expected = s2->NPV();
                EXPECT_GT(expected, 0.0);
                EXPECT_NEAR(s1->NPV(), expected, 1e-10 * expected);
            }
}
