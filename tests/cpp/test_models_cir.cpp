// The CIR model and its quadratic-exponential square-root step, checked against
// QuantLib's CoxIngersollRoss, exact conditional moments and martingale identities.
#include <esg/models/shortrate/cir1factormodel.hpp>
#include <esg/processes/squarerootprocessqe.hpp>
#include <ql/math/distributions/chisquaredistribution.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <ql/models/shortrate/onefactormodels/coxingersollross.hpp>
#include <ql/pricingengines/swaption/jamshidianswaptionengine.hpp>
#include "support.hpp"
#include "models_support.hpp"

using namespace QuantLib;
using namespace models_test;

namespace {
    // QuantLib's model takes (r0, theta, k, sigma)
    CoxIngersollRoss qlCir(Real r0, Real k, Real theta, Real s) {
        // QuantLib takes theta before k, so the arguments are swapped to keep the model's order
        // (r0, k, theta, sigma).
        return CoxIngersollRoss(r0, theta, k, s);
    }
}

TEST_F(Fixture, CirBondsAndOptionsMatchQuantLib) {
    const Real r0 = 0.03, k = 0.2, theta = 0.04, s = 0.08;
    CIR1F_Model m("cir", r0, k, theta, s);
    CoxIngersollRoss ql = qlCir(r0, k, theta, s);
    EXPECT_EQ(m.model_type(), "CIR1F");
    // params() reports r0, k, theta and sigma in that order.
    EXPECT_EQ(m.params(), (std::vector<Real>{r0, k, theta, s}));
    // Each case is (t, T, r): the bond from t to T priced at short rate r.
    const Real cases[][3] = {{0.0, 1.0, 0.02}, {1.0, 5.0, 0.035}, {2.0, 32.0, 0.06}};
    for (const auto& c : cases) {
        const Real expected = ql.discountBond(c[0], c[1], c[2]);
        EXPECT_NEAR(m.discountBond(c[0], c[1], c[2]), expected, 1e-13 * expected);
    }
    // A = 1 and B = 0 at zero length give P(t, t, r) = 1 for any r.
    EXPECT_EQ(m.A(3.0, 3.0), 1.0);
    EXPECT_EQ(m.B(3.0, 3.0), 0.0);
    for (Option::Type type : {Option::Call, Option::Put})
        for (Real strike : {0.85, 0.9, 0.95}) {
            const Real expected = ql.discountBondOption(type, strike, 2.0, 5.0);
            EXPECT_GT(expected, 0.0);
            EXPECT_NEAR(m.discountBondOption(type, strike, 2.0, 5.0), expected, 1e-12);
        }
    const Real p5 = m.discountBond(0.0, 5.0, r0);
    // An option expiring at 0 is worth its intrinsic value, P(0, 5) - 0.8, here in the money.
    EXPECT_NEAR(m.discountBondOption(Option::Call, 0.8, 0.0, 5.0), p5 - 0.8, 1e-15);
    EXPECT_EQ(errorOf([&] { m.discountBondOption(Option::Call, 0.0, 1.0, 5.0); }),
              "strike must be positive: 0");

    // The model is built from parameters alone, so discount(t) with no start rate is refused.
    EXPECT_EQ(errorOf([&] { m.discount(1.0); }), "not support");
    EXPECT_EQ(errorOf([&] { m.dynamics(); }), "not implemented");
    EXPECT_EQ(errorOf([&] { m.rate(0, 0); }), "not implemeted");

    // Jamshidian's engine over both models
    auto curve = flatCurve(0.03);
    Handle<YieldTermStructure> h(curve);
    auto ours = ext::make_shared<CIR1F_Model>("cir", r0, k, theta, s);
    // This is QuantLib's argument order again: theta before k.
    auto theirs = ext::make_shared<CoxIngersollRoss>(r0, theta, k, s);
    for (Swap::Type type : {Swap::Payer, Swap::Receiver}) {
        // Two identical instruments are built so each carries its own engine.
        auto s1 = swaption(curve, type, 0.035, 1, 4), s2 = swaption(curve, type, 0.035, 1, 4);
        s1->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(ours, h));
        s2->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(theirs, h));
        EXPECT_GT(s2->NPV(), 0.0);
        EXPECT_NEAR(s1->NPV(), s2->NPV(), 1e-10 * s2->NPV());
    }
}

TEST_F(Fixture, CirBondsStayAccurateForSmallVolatilityAndLongMaturities) {
    const Real r0 = 0.03, k = 0.2, theta = 0.04;
    // as sigma -> 0 the bond is the deterministic one: ln P = -theta (tau - b) - b r0
    struct Case { Real sigma, tolerance; };
    // Each smaller sigma comes with a tighter relative tolerance against the deterministic bond.
    const Case cases[] = {{1e-5, 1e-7}, {1e-7, 1e-10}, {1e-10, 1e-12}};
    for (const Case& c : cases) {
        CIR1F_Model m("cir", r0, k, theta, c.sigma);
        for (Time tau : {1.0, 10.0, 30.0}) {
            // b = (1 - e^{-k tau}) / k, computed with expm1. For tau = 10 this is (1 - e^-2) / 0.2
            // ≈ 4.323.
            const Real b = -std::expm1(-k * tau) / k;
            const Real expected = std::exp(-theta * (tau - b) - b * r0);
            EXPECT_NEAR(m.discountBond(0.0, tau, r0), expected, c.tolerance * expected)
                << c.sigma << " " << tau;
        }
    }
    // far maturities: B has reached 2 / (k + h) and each further year multiplies
    // A by exp(-2 k theta / (k + h))
    const Real fast = 5.0, s = 0.3;
    CIR1F_Model m("cir", r0, fast, theta, s);
    // h = sqrt(25 + 0.18) ≈ 5.018, so the limit 2 / (k + h) ≈ 0.19964.
    const Real h = std::sqrt(fast * fast + 2.0 * s * s);
    EXPECT_NEAR(m.B(0.0, 300.0), 2.0 / (fast + h), 1e-15);
    const Real step = std::log(m.A(0.0, 300.0)) - std::log(m.A(0.0, 200.0));
    // Over the 100 years between 200 and 300, ln A falls by 2 * 5 * 0.04 * 100 / 10.018 ≈ 3.993.
    EXPECT_NEAR(step, -2.0 * fast * theta * 100.0 / (fast + h), 1e-12);
    // options far out: the forward law of the rate has settled, so the call per
    // unit of the expiry's bond no longer moves (e^{h T} overflows at T = 200)
    auto perBond = [&](Time T) {
        // Dividing by P(0, T) turns the option price into a price per unit of the expiry bond,
        // which stays finite where both prices shrink.
        return m.discountBondOption(Option::Call, 0.95, T, T + 1.0) / m.discountBond(0.0, T, r0);
    };
    EXPECT_GT(perBond(130.0), 0.0);
    EXPECT_NEAR(perBond(200.0), perBond(130.0), 1e-9 * perBond(130.0));
}

TEST_F(Fixture, CirForwardStartBondOptionIntegratesThePayoff) {
    // under the T-forward measure 2 (rho + psi) r_T is non-central chi-squared;
    // the option is P(0, T) E^T[(P(T, end) - K P(T, start))^+], integrated here
    const Real r0 = 0.03, k = 0.2, theta = 0.04, s = 0.08;
    CIR1F_Model m("cir", r0, k, theta, s);
    const Time T = 1.0, start = 1.25, end = 4.0;
    const Real h = std::sqrt(k * k + 2 * s * s);
    // rho and psi are the CIR bond option constants; psi + rho scales r_T into the chi-squared
    // variable.
    const Real rho = 2 * h / (s * s * (std::exp(h * T) - 1)), psi = (k + h) / (s * s);
    // The degrees of freedom are 4 k theta / s² = 4 * 0.2 * 0.04 / 0.0064 = 5.
    const NonCentralCumulativeChiSquareDistribution F(4 * k * theta / (s * s),
                                                      2 * rho * rho * r0 * std::exp(h * T) /
                                                          (rho + psi));
    const Real c = 2 * (rho + psi);
    for (Real strike : {0.85, 0.9, 0.95}) {
        Real call = 0.0, put = 0.0;
        const Real dr = 1e-5;
        // Midpoint cells of width 1e-5 cover r in (0, 0.5); each cell's probability is a
        // difference of the CDF, and any mass above 0.5 is ignored.
        for (Real r = 0.5 * dr; r < 0.5; r += dr) {
            const Real payoff = m.discountBond(T, end, r) - strike * m.discountBond(T, start, r);
            const Real w = F(c * (r + 0.5 * dr)) - F(c * (r - 0.5 * dr));
            call += std::max(payoff, 0.0) * w;
            put += std::max(-payoff, 0.0) * w;
        }
        const Real pT = m.discountBond(0.0, T, r0);
        EXPECT_NEAR(m.discountBondOption(Option::Call, strike, T, start, end), pT * call, 1e-7);
        EXPECT_NEAR(m.discountBondOption(Option::Put, strike, T, start, end), pT * put, 1e-7);
    }
    // With start = T the forward-start option is the plain option on the bond maturing at end.
    EXPECT_EQ(m.discountBondOption(Option::Put, 0.9, T, T, end),
              m.discountBondOption(Option::Put, 0.9, T, end));
}

TEST_F(Fixture, CirArgumentRulesAndFellerCondition) {
    struct Case { Real r0, k, theta, s; const char* message; };
    const Case cases[] = {
        {0.0, 0.2, 0.04, 0.08, "0: invalid value"},
        {0.03, -0.2, 0.04, 0.08, "-0.2: invalid value"},
        {0.03, 0.2, 0.04, 0.2, "0.2: invalid value"},      // 0.04 >= 0.016
        {0.03, 0.2, 0.04, -0.01, "-0.01: invalid value"},
        {0.03, 0.2, -0.04, 0.08, "0.08: invalid value"},    // through sigma's constraint
        {0.03, 0.2, 0.04, 0.0, "0: invalid value"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { CIR1F_Model("cir", c.r0, c.k, c.theta, c.s); }), c.message);
    // sigma^2 = 2 alpha longterm exactly is refused, just below accepted
    EXPECT_EQ(errorOf([&] { CIR1F_Model("cir", 0.03, 0.5, 0.01, 0.1); }), "0.1: invalid value");
    EXPECT_NO_THROW(CIR1F_Model("cir", 0.03, 0.5, 0.01, 0.0999999));
    // The constraint is built from alpha = 0.5 and longterm = 0.01, so it accepts sigma in [0,
    // 0.1).
    CIR1F_Model::VolatilityConstraint c(0.5, 0.01);
    EXPECT_TRUE(c.test(Array(1, 0.0999)));
    EXPECT_FALSE(c.test(Array(1, 0.1)));
    EXPECT_FALSE(c.test(Array(1, -0.05)));

    // after construction (a calibration's trial point) sigma is tested
    // against the current alpha and longterm
    CIR1F_Model m("cir", 0.03, 0.5, 0.01, 0.09);
    Array p(4);
    p[0] = 0.03;
    p[1] = 0.2;
    p[2] = 0.01;
    p[3] = 0.09;
    // The test uses the model's current alpha 0.5 and not p's 0.2: the bound is 0.01, which
    // exceeds 0.0081, so it passes.
    EXPECT_TRUE(m.constraint()->test(p));
    setTrialParams(m, p);
    EXPECT_FALSE(m.constraint()->test(p));    // 0.0081 >= 2 * 0.2 * 0.01
}

TEST_F(Fixture, QuadraticExponentialStepHasExactMomentsAndStaysNonNegative) {
    // mean and variance of qeStep(x, z) over z ~ N(0, 1) by quadrature
    const NormalDistribution phi;
    struct Case { Real x, k, theta, s, dt; };
    const Case cases[] = {{0.03, 0.2, 0.04, 0.08, 1.0 / 12},   // squared-Gaussian branch
                          {0.0005, 0.5, 0.02, 0.14, 1.0},      // exponential branch
                          {0.0, 0.2, 0.04, 0.08, 0.25}};
    for (const Case& c : cases) {
        const cir::StepCoefficients co = cir::stepCoefficients(c.k, c.theta, c.s, c.dt);
        // The exact conditional mean is theta + (x - theta) E; the exact variance follows from c1
        // and c2.
        const Real m = c.theta + (c.x - c.theta) * co.E;
        const Real v = c.x * co.c1 + co.c2;
        Real m1 = 0.0, m2 = 0.0;
        const Size K = 400000;
        // z spans [-9, 9] in 400000 cells of width 4.5e-5.
        const Real zMin = -9.0, dz = 18.0 / K;
        // midpoint rule over the normal's probability keeps the point mass exact
        for (Size j = 0; j < K; ++j) {
            const Real z = zMin + (j + 0.5) * dz;
            const Real r = cir::qeStep(c.x, c.theta, co, z);
            // Every draw must leave the step non-negative, including those in the exponential
            // branch's point mass at zero.
            EXPECT_GE(r, 0.0);
            const Real w = phi(z) * dz;
            m1 += r * w;
            m2 += r * r * w;
        }
        EXPECT_NEAR(m1, m, 1e-6 * m) << c.x;
        // The variance gets a looser tolerance than the mean.
        EXPECT_NEAR(m2 - m1 * m1, v, 2e-4 * v) << c.x;
    }
    SquareRootProcessQE p(0.04, 0.2, 0.08, 0.03);
    const cir::StepCoefficients co = cir::stepCoefficients(0.2, 0.04, 0.08, 0.5);
    for (Real z : {-40.0, -3.0, 0.0, 2.0, 40.0}) {
        // The process step matches qeStep with coefficients for dt = 0.5, whatever the time
        // argument, and stays non-negative even for draws of ±40.
        EXPECT_EQ(p.evolve(1.0, 0.03, 0.5, z), cir::qeStep(0.03, 0.04, co, z));
        EXPECT_TRUE(p.evolve(1.0, 0.03, 0.5, z) >= 0.0);
    }
    // The expected value is theta + (x - theta) e^{-k dt}, with k dt = 0.2 * 0.5 = 0.1.
    EXPECT_NEAR(p.expectation(0.0, 0.03, 0.5), 0.04 + (0.03 - 0.04) * std::exp(-0.1), 1e-16);
}

TEST_F(Fixture, CirSimulationIsPositiveMartingale) {
    const Real r0 = 0.02, k = 0.3, theta = 0.045, s = 0.1;
    CIR1F_Model m("cir", r0, k, theta, s);
    TimeGridExt grid = monthlyGrid(120);
    EXPECT_EQ(prepareModel(m, grid).size(), 1u);
    // The analytic path starts at r0.
    EXPECT_EQ(m.analytic_arr()[0], r0);
    const Real lowest = checkMartingale(m, grid, 1, 4000, {12, 60, 120},
                                        [&](Time t) { return m.discountBond(0.0, t, r0); },
                                        1e-3);
    EXPECT_GT(lowest, 0.0);

    Array far(2);
    const std::vector<Time> times = {0.0, 200.0};
    TimeGridExt g(times.begin(), times.end());
    // After 200 years the factor e^{-k t} = e^-60 leaves the expected rate at theta to within
    // 1e-15.
    m.analytic_value(far, g, 0);
    EXPECT_NEAR(far[1], theta, 1e-15);
}

TEST_F(Fixture, CirCalibratedParametersReachTheSimulation) {
    CIR1F_Model m("cir", 0.03, 0.2, 0.04, 0.08), fresh("cir", 0.02, 0.4, 0.05, 0.1);
    expectCalibrationReachesSimulation(m, fresh, {0.02, 0.4, 0.05, 0.1}, monthlyGrid(24), -0.7);
    EXPECT_EQ(m.params(), (std::vector<Real>{0.02, 0.4, 0.05, 0.1}));
    // The model's curve, rebuilt from the calibrated parameters, must match the fresh model's
    // curve at 10 years.
    EXPECT_NEAR(m.model_yieldcurve()->discount(today() + Period(10, Years)),
                fresh.model_yieldcurve()->discount(today() + Period(10, Years)), 1e-15);
    EXPECT_EQ(m.model_yieldcurve()->referenceDate(), today());
}
