// The two-factor base, the extended G2 process and model, its rate calculations, its
// swaption integral and the two-factor swaption engine, checked against QuantLib's
// G2Process, G2 and G2SwaptionEngine and against martingale identities.
#include <esg/models/shortrate/g2extmodel.hpp>
#include <esg/models/shortrate/twofactorswaptionengine.hpp>
#include <ql/math/integrals/segmentintegral.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/models/shortrate/twofactormodels/g2.hpp>
#include <ql/pricingengines/swaption/g2swaptionengine.hpp>
#include <ql/processes/g2process.hpp>
#include <limits>
#include "support.hpp"
#include "models_support.hpp"

using namespace QuantLib;
using namespace models_test;

namespace {
    // Parameters shared by the tests: mean reversion and volatility of each factor, then the
    // factor correlation. The negative rho gives the cross term of the covariance a sign, so a
    // sign error cannot cancel out.
    const Real a1 = 0.1, s1 = 0.01, a2 = 0.3, s2 = 0.008, rho = -0.6;

    // Arguments are passed in the order name, curve, first mean reversion, first volatility,
    // second mean reversion, second volatility, correlation. Other tests build their own models
    // with this same order.
    ext::shared_ptr<G2Ext_Model> g2Model(const ext::shared_ptr<YieldTermStructure>& curve) {
        return ext::make_shared<G2Ext_Model>("g2", curve, a1, s1, a2, s2, rho);
    }

    // the model prepared for a generation on `grid` (path index and random offset 0)
    ext::shared_ptr<G2Ext_Model> onGrid(const ext::shared_ptr<YieldTermStructure>& curve,
                                        const TimeGridExt& grid) {
        auto m = g2Model(curve);
        // The check counts one entry for this single model. A wrong count fails the test, but the
        // model is still returned so later checks run.
        EXPECT_EQ(prepareModel(*m, grid).size(), 1u);
        return m;
    }

    // the model on `grid` with one evolved scenario of the given seed
    void evolve(const G2Ext_Model& m, const TimeGridExt& grid, MultiPathExt& mp,
                unsigned long seed) {
        // A grid of n points has N = n - 1 steps. Each step needs one draw per factor, hence 2N
        // numbers in one sequence; the same seed always gives the same scenario.
        const Size N = grid.size() - 1;
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(2 * N, seed);
        m.evolve_all(grid, rsg.nextSequence().value, 1, mp);
    }
}

// ------------------------------------------------------------------ process

TEST_F(Fixture, G2ProcessMatchesQuantLibsCovariance) {
    // The process is compared with QuantLib's G2Process on a flat curve. The comparison covers
    // three start times, three step lengths from a month to five years, and a state away from the
    // origin.
    Handle<YieldTermStructure> h(flatCurve(0.03));
    ConstantParameter pa = constant(a1), ps = constant(s1), pb = constant(a2),
                      pe = constant(s2);
    G2ExtProcess ours(h, pa, ps, pb, pe, rho);
    G2Process ql(a1, s1, a2, s2, rho);
    EXPECT_EQ(ours.size(), 2u);
    // Both factors start at zero, so the short rate starts at phi(0).
    EXPECT_EQ(ours.initialValues(), Array(2, 0.0));
    Array x0(2);
    x0[0] = 0.01;
    x0[1] = -0.02;
    for (Time t0 : {0.0, 1.0, 7.5})
        for (Time dt : {1.0 / 12, 1.0, 5.0}) {
            // The tolerance is an absolute floor plus a relative part, so small off-diagonal terms
            // and larger variances are both held tightly.
            const Matrix c1 = ours.covariance(t0, x0, dt), c2 = ql.covariance(t0, x0, dt);
            for (Size i = 0; i < 2; ++i)
                for (Size j = 0; j < 2; ++j)
                    EXPECT_NEAR(c1[i][j], c2[i][j], 1e-15 + 1e-12 * std::fabs(c2[i][j]));
            const Array e1 = ours.expectation(t0, x0, dt), e2 = ql.expectation(t0, x0, dt);
            EXPECT_NEAR(e1[0], e2[0], 1e-16);
            EXPECT_NEAR(e1[1], e2[1], 1e-16);
            // the exact covariance of the step
            const Real cov = rho * s1 * s2 * (1 - std::exp(-(a1 + a2) * dt)) / (a1 + a2);
            // With constant parameters the step covariance depends only on dt. For dt = 1: a1 + a2
            // = 0.4, (1 - e^-0.4) / 0.4 ≈ 0.8242, and rho s1 s2 = -4.8e-5, so the covariance is
            // about -3.956e-5.
            EXPECT_NEAR(c1[1][0], cov, 1e-15);
        }
    // At correlation +1 or -1, the second row of the diffusion has an exactly zero diagonal and r
    // times s1 off the diagonal. The independent part of the second shock then vanishes and no
    // square root of a negative number is taken.
    for (Real r : {1.0, -1.0}) {
        G2ExtProcess edge(h, pa, ps, pb, pe, r);
        EXPECT_EQ(edge.diffusion(0.0, x0)[1][1], 0.0);
        EXPECT_EQ(edge.diffusion(0.0, x0)[1][0], r * s1);
    }
}

// ------------------------------------------------------------------ closed forms

TEST_F(Fixture, G2ClosedFormsAndSwaptionsMatchQuantLib) {
    // zeroCurve is not flat, so phi and the bond formulas are checked against a sloped term
    // structure.
    auto curve = zeroCurve();
    Handle<YieldTermStructure> h(curve);
    auto m = g2Model(curve);
    auto ql = ext::make_shared<G2>(h, a1, s1, a2, s2, rho);
    EXPECT_EQ(m->model_type(), "G2EXT");
    EXPECT_EQ(m->factors(), 2u);
    // params reports the four mean reversions and volatilities only; rho is not among them.
    EXPECT_EQ(m->params(), (std::vector<Real>{a1, s1, a2, s2}));
    // Each row holds t, T, x and y. The third row has t = T, where the bond must price to 1. The
    // last row reaches 30 years with factors of opposite sign.
    const Real cases[][4] = {{0.0, 1.0, 0.0, 0.0}, {1.0, 5.0, 0.01, -0.004},
                             {3.0, 3.0, 0.02, 0.02}, {10.0, 30.0, -0.01, 0.005}};
    for (const auto& c : cases) {
        const Real expected = ql->discountBond(c[0], c[1], c[2], c[3]);
        EXPECT_NEAR(m->discountBond(c[0], c[1], c[2], c[3]), expected, 1e-12 * expected);
        Array f(2);
        f[0] = c[2];
        f[1] = c[3];
        EXPECT_NEAR(m->discountBond(c[0], c[1], f), expected, 1e-12 * expected);
    }
    // The Array overload refuses any state whose size is not two, and the message is compared
    // verbatim.
    EXPECT_EQ(errorOf([&] { m->discountBond(0.0, 1.0, Array(1, 0.0)); }),
              "two factors model needs two inputs to compute discount bond");
    // Boundary values at zero time to maturity: A(t, t) is exactly 1 and B of a zero time is
    // exactly 0, with no rounding allowed.
    EXPECT_EQ(m->A(2.0, 2.0), 1.0);
    EXPECT_EQ(m->B(0.1, 0.0), 0.0);
    for (Option::Type type : {Option::Call, Option::Put})
        for (Real k : {0.85, 0.95}) {
            // Calls and puts on a 5-year bond expiring at 2 are priced at strikes on either side
            // of the forward. The tolerance is relative, 1e-8.
            const Real expected = ql->discountBondOption(type, k, 2.0, 5.0);
            EXPECT_NEAR(m->discountBondOption(type, k, 2.0, 5.0), expected, 1e-8 * expected);
        }
    // Both factors start at zero, so phi(0) must equal the curve's instantaneous forward at time
    // 0.
    EXPECT_NEAR(m->phi(0.0), curve->forwardRate(0.0, 0.0, Continuous, NoFrequency).rate(),
                1e-15);
    EXPECT_EQ(m->model_yieldcurve(), curve);
    // The curve is asked with extrapolation enabled, so the model's discount must agree at a
    // 70-year horizon, however far the curve's own data reach.
    EXPECT_EQ(m->discount(70.0), curve->discount(70.0, true));

    // swaptions: the model's integral, our engine and QuantLib's engine
    for (Swap::Type type : {Swap::Payer, Swap::Receiver})
        for (Spread spread : {0.0, 0.002}) {
            // Two identical instruments are built so that each engine is attached to its own and
            // neither caches the other's result. The false argument asks for physical settlement,
            // and spread is the floating spread.
            auto s1w = swaption(curve, type, 0.03, 2, 5, false, spread);
            auto s2w = swaption(curve, type, 0.03, 2, 5, false, spread);
            // 3.0 and 20 are the integration range in standard deviations and the number of
            // intervals, mirroring QuantLib's G2SwaptionEngine arguments on the next line.
            s1w->setPricingEngine(ext::make_shared<TwoFactorSwaptionEngine>(m, h, 3.0, 20));
            s2w->setPricingEngine(ext::make_shared<G2SwaptionEngine>(ql, 3.0, 20));
            const Real expected = s2w->NPV();
            EXPECT_GT(expected, 0.0);
            EXPECT_NEAR(s1w->NPV(), expected, 1e-8 * expected) << type << " " << spread;
        }
    auto plain = swaption(curve, Swap::Payer, 0.03, 2, 5);
    Swaption::arguments args;
    plain->setupArguments(&args);
    // The model's swaption integral, called directly on the instrument's arguments, must match
    // QuantLib's G2::swaption with the same fixed rate, range and intervals.
    EXPECT_NEAR(m->swaption(args, 0.03, 3.0, 20), ql->swaption(args, 0.03, 3.0, 20),
                1e-8 * ql->swaption(args, 0.03, 3.0, 20));
    // every parameter moves the price
    const Real base = m->swaption(args, 0.03, 3.0, 20);
    // Each parameter is bumped in turn (a1 0.1 to 0.2, s1 0.01 to 0.02, a2 0.3 to 0.5, s2 0.008 to
    // 0.02). Every bump must move the price by more than 1e-6 relative, so the integral ignores
    // none of them.
    const Real bumped[] = {G2Ext_Model("g", curve, 0.2, s1, a2, s2, rho).swaption(args, 0.03, 3, 20),
                           G2Ext_Model("g", curve, a1, 0.02, a2, s2, rho).swaption(args, 0.03, 3, 20),
                           G2Ext_Model("g", curve, a1, s1, 0.5, s2, rho).swaption(args, 0.03, 3, 20),
                           G2Ext_Model("g", curve, a1, s1, a2, 0.02, rho).swaption(args, 0.03, 3, 20)};
    for (Real b : bumped)
        EXPECT_GT(std::fabs(b - base), 1e-6 * base);

    // true asks for cash settlement, which the two-factor engine refuses with the exact message
    // checked below.
    auto cash = swaption(curve, Swap::Payer, 0.03, 2, 5, true);
    cash->setPricingEngine(ext::make_shared<TwoFactorSwaptionEngine>(m, h, 3.0, 20));
    EXPECT_EQ(errorOf([&] { cash->NPV(); }), "cash-settled swaptions not priced with G2 engine");
}

TEST_F(Fixture, G2WithoutSecondFactorIsHullWhiteEvenForSlowMeanReversion) {
    // sigma2 -> 0 leaves x alone: the G2 bond at (x, 0) is Hull-White's at
    // r = phi(t) + x, for a mean reversion of usual size and one near 0, where
    // the closed forms cancel out and the model integrates numerically
    auto curve = zeroCurve();
    Handle<YieldTermStructure> h(curve);
    for (Real a : {0.05, 1e-3, 1e-6, 1e-9}) {
        // A second volatility of 1e-12 leaves y practically at zero. The correlation 0.3 then has
        // no effect, so only x drives the rate.
        G2Ext_Model g2("g2", curve, a, 0.01, 0.3, 1e-12, 0.3);
        HullWhite hw(h, a, 0.01);
        const Real cases[][3] = {{0.0, 5.0, 0.0}, {2.0, 12.0, 0.01}, {10.0, 40.0, -0.02}};
        for (const auto& c : cases) {
            // Hull-White takes the short rate itself, so the G2 state (x, 0) is translated as r =
            // phi(t) + x.
            const Real expected = hw.discountBond(c[0], c[1], g2.phi(c[0]) + c[2]);
            EXPECT_NEAR(g2.discountBond(c[0], c[1], c[2], 0.0), expected, 1e-11 * expected)
                << a << " " << c[0];
        }
        for (Option::Type type : {Option::Call, Option::Put}) {
            const Real expected = hw.discountBondOption(type, 0.9, 2.0, 7.0);
            EXPECT_NEAR(g2.discountBondOption(type, 0.9, 2.0, 7.0), expected,
                        1e-10 * expected) << a;
        }
        auto sw = swaption(curve, Swap::Payer, 0.03, 2, 5);
        Swaption::arguments args;
        sw->setupArguments(&args);
        // For the swaption only finiteness is checked, including at a mean reversion of 1e-9 where
        // the closed forms lose their digits.
        EXPECT_TRUE(std::isfinite(g2.swaption(args, 0.03, 3.0, 20))) << a;
    }
}

TEST_F(Fixture, G2PricesTrialPointsAcrossItsDomainsBoundary) {
    // a calibration's finite differences step just outside the domain (a
    // mean reversion or a volatility below zero): the swaption is priced
    // there with the same formulas, as QuantLib's G2 prices it, and across
    // a mean reversion of zero the price is smooth
    auto curve = zeroCurve();
    Handle<YieldTermStructure> h(curve);
    auto sw = swaption(curve, Swap::Payer, 0.03, 2, 5);
    Swaption::arguments args;
    sw->setupArguments(&args);
    // setTrialParams puts the point into the model. The engine's price must then equal the model's
    // own integral exactly, so the engine adds nothing on top of it.
    const auto price = [&](const std::vector<Real>& p) {
        auto ours = g2Model(curve);
        setTrialParams(*ours, Array(p.begin(), p.end()));
        auto priced = swaption(curve, Swap::Payer, 0.03, 2, 5);
        priced->setPricingEngine(ext::make_shared<TwoFactorSwaptionEngine>(ours, h, 3.0, 20));
        EXPECT_EQ(priced->NPV(), ours->swaption(args, 0.03, 3.0, 20));
        return priced->NPV();
    };
    // where QuantLib's closed forms keep their digits
    const std::vector<Real> outside[] = {{-0.02, s1, a2, s2}, {a1, s1, -0.05, s2},
                                         {-0.02, s1, -0.05, s2}, {a1, -1e-6, a2, s2},
                                         {a1, s1, a2, -1e-6}};
    for (const auto& p : outside) {
        // QuantLib's G2 is built with valid values and then given the outside point through
        // setParams, whose array lists a, sigma, b, eta and rho. This reaches prices that its
        // constructor would not accept.
        G2 ql(h, a1, s1, a2, s2, rho);
        ql.setParams(Array({p[0], p[1], p[2], p[3], rho}));
        const Real expected = ql.swaption(args, 0.03, 3.0, 20);
        EXPECT_NEAR(price(p), expected, 1e-8 * std::fabs(expected))
            << Array(p.begin(), p.end());
    }
    // a finite difference across zero: the one-sided slopes agree
    for (Size i : {0, 2}) {
        // Indices 0 and 2 are the two mean reversions. The lambda writes its argument into p, so p
        // keeps the last value it was given.
        std::vector<Real> p = {a1, s1, a2, s2};
        const auto at = [&](Real x) {
            p[i] = x;
            return price(p);
        };
        // The middle point is a mean reversion of exactly zero, where the closed forms divide by
        // zero and another evaluation must be used.
        const Real step = 1e-6, middle = at(0.0);
        const Real right = (at(step) - middle) / step, left = (middle - at(-step)) / step;
        // The slope must be clearly nonzero, or the agreement of the two one-sided slopes would be
        // trivial.
        EXPECT_GT(std::fabs(right), 1e-3 * middle) << i;
        // Left and right slopes agreeing within 1e-4 relative shows there is no kink or jump at
        // zero.
        EXPECT_NEAR(left, right, 1e-4 * std::fabs(right)) << i;
    }
}

TEST_F(Fixture, G2SwaptionPricingFunctionIdentitiesAndRefusals) {
    auto m = g2Model(flatCurve(0.03));
    const std::vector<Time> pay = {3.0, 4.0, 5.0};
    // The arguments are the four parameters and rho, then 1 for a payer or -1 for a receiver, the
    // start 2.0, the payment times, the fixed rate and the model that supplies the curve.
    G2Ext_Model::SwaptionPricingFunction payer(a1, s1, a2, s2, rho, 1.0, 2.0, pay, 0.03, *m);
    G2Ext_Model::SwaptionPricingFunction receiver(a1, s1, a2, s2, rho, -1.0, 2.0, pay, 0.03, *m);
    // The copy must evaluate identically at the mean of x and at points 2 and 1.5 standard
    // deviations away, so copying keeps all precomputed state.
    const G2Ext_Model::SwaptionPricingFunction copy = payer;
    EXPECT_GT(payer.stddev_x(), 0.0);
    for (Real k : {-2.0, 0.0, 1.5}) {
        const Real x = payer.mean_x() + k * payer.stddev_x();
        EXPECT_EQ(copy(x), payer(x));
    }
    // parity: the prices are P(0, T) w times the integrals, so payer - receiver is
    // the integral of payer(x) + receiver(x) over (almost) all x, the forward swap
    // P(0, T) - sum c_i P(0, t_i) on the curve
    const Real lo = payer.mean_x() - 9 * payer.stddev_x(),
               hi = payer.mean_x() + 9 * payer.stddev_x();
    // The bounds are nine standard deviations either side of the mean, so the neglected tails are
    // far below the 1e-9 tolerance. 2000 segments keep the quadrature error small as well.
    const Real diff = SegmentIntegral(2000)([&](Real x) { return payer(x) + receiver(x); },
                                            lo, hi);
    // This is the forward swap with yearly accruals of 1: P(0,2) - P(0,5) - 0.03 (P(0,3) + P(0,4)
    // + P(0,5)).
    Real swap = m->discount(2.0) - m->discount(5.0);
    for (Time t : pay)
        swap -= 0.03 * m->discount(t);
    EXPECT_NEAR(m->discount(2.0) * diff, swap, 1e-9);
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    EXPECT_EQ(errorOf([&] {
                  // A NaN mean reversion is refused, and the message lists both mean reversions,
                  // here nan and a2 = 0.3.
                  G2Ext_Model::SwaptionPricingFunction(nan, s1, a2, s2, rho, 1, 2.0, pay, 0.03, *m);
              }),
              "swaption pricing needs finite mean reversions: nan, 0.3");
    EXPECT_EQ(errorOf([&] {
                  // A start at 0 is refused; the option must expire after the reference date.
                  G2Ext_Model::SwaptionPricingFunction(a1, s1, a2, s2, rho, 1, 0.0, pay, 0.03, *m);
              }),
              "swaption pricing needs a start after the reference date: 0");
}

TEST_F(Fixture, G2ConstructionRules) {
    auto curve = flatCurve(0.03);
    struct Case { Real a, s, b, e, r; const char* message; };
    // A mean reversion of zero and any negative parameter are invalid at construction, although
    // trial points may cross zero. The correlation is bounded by [-1, 1] on both sides.
    const Case cases[] = {{0.0, s1, a2, s2, rho, "0: invalid value"},
                          {a1, -0.02, a2, s2, rho, "-0.02: invalid value"},
                          {a1, s1, -0.3, s2, rho, "-0.3: invalid value"},
                          {a1, s1, a2, -0.01, rho, "-0.01: invalid value"},
                          {a1, s1, a2, s2, 1.5, "correlation must lie within [-1, 1]: 1.5"},
                          {a1, s1, a2, s2, -1.01, "correlation must lie within [-1, 1]: -1.01"}};
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { G2Ext_Model("g2", curve, c.a, c.s, c.b, c.e, c.r); }),
                  c.message);
    // The bounds are inclusive: rho = 1 is accepted.
    EXPECT_NO_THROW(G2Ext_Model("g2", curve, a1, s1, a2, s2, 1.0));
    // A null curve fails when it is dereferenced. Only the null-pointer check's fragment px != 0
    // is looked for, not the full message.
    EXPECT_NE(errorOf([&] {
                  G2Ext_Model("g2", ext::shared_ptr<YieldTermStructure>(), a1, s1, a2, s2, rho);
              }).find("px != 0"),
              std::string::npos);
    G2Ext_Model m("g2", curve, a1, s1, a2, s2, rho);
    // These members are unsupported, and their messages are compared character for character, so
    // changing the text breaks the test.
    EXPECT_EQ(errorOf([&] { m.dynamics(); }), "not implemented");
    EXPECT_EQ(errorOf([&] { m.rate(0, 0); }), "not implemeted");
    EXPECT_EQ(errorOf([&] { m.swaption_engine(); }),
              "not support from this model( swaption_engine ) : G2EXT");
}

// ------------------------------------------------------------------ simulation

TEST_F(Fixture, G2StepsAreExactAndMatchTheGenericEvolution) {
    auto curve = zeroCurve();
    TimeGridExt grid = monthlyGrid(36);
    const Size n = grid.size();
    // After preparation, analytic_arr holds phi at each grid point, the deterministic part of the
    // rate.
    auto m = onGrid(curve, grid);
    for (Size i = 0; i < n; ++i)
        EXPECT_EQ(m->analytic_arr()[i], m->phi(grid[i]));

    MultiPathExt mp(grid, 1);
    // With all draws zero, both factors stay at zero from their zero start. The rate path is then
    // phi alone, and the exact x and y arrays are zero.
    m->evolve_all(grid, std::vector<Real>(2 * (n - 1), 0.0), 1, mp);
    for (Size i = 0; i < n; ++i) {
        EXPECT_NEAR(mp.paths[0][i], m->phi(grid[i]), 1e-15);
        EXPECT_EQ(m->x_path_arr()[i], 0.0);
        EXPECT_EQ(m->y_path_arr()[i], 0.0);
    }

    // the model's loop and the base's generic stepping of the process agree
    PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(2 * (n - 1), 9);
    const std::vector<Real> z = rsg.nextSequence().value;
    // The same draws go through the model's own loop and then through the base class's generic
    // stepping of the process. The second call overwrites mp, so the first result is copied
    // beforehand.
    m->evolve_all(grid, z, 1, mp);
    const Array own = mp.paths[0], x = m->x_path_arr(), y = m->y_path_arr();
    m->IR_2FactorModel::evolve_all(grid, z, 1, mp);
    for (Size i = 0; i < n; ++i) {
        EXPECT_NEAR(mp.paths[0][i], own[i], 1e-15) << i;
        // The simulated rate is rebuilt as phi(t) + x + y at each point.
        EXPECT_NEAR(own[i], m->phi(grid[i]) + x[i] + y[i], 1e-15);
    }
    // Index 1 holds the draw used for the first step. The first factor takes z[0], and the second
    // takes z[n - 1], the first draw of the second half of the sequence.
    EXPECT_EQ(m->used_random_arr()[1], z[0]);
    EXPECT_EQ(m->second_used_random_arr()[1], z[n - 1]);

    // moment matching: the stored (rate, x, y) layout and the rate alone agree
    m->set_array(grid);
    // Two scenarios are accumulated, the random one and one with every draw 0.3, before averages
    // are formed. The last evolved path is therefore the 0.3 one.
    m->evolve_all(grid, z, 1, mp);
    m->accumulate_current_path_arr();
    m->evolve_all(grid, std::vector<Real>(2 * (n - 1), 0.3), 1, mp);
    m->accumulate_current_path_arr();
    m->calculate_factor_aver_path_arr();
    // The state layout is the rate for points [0, n), x for [n, 2n) and y for [2n, 3n), so 3n
    // entries in all.
    Array full = m->current_factor_arr();
    ASSERT_EQ(full.size(), 3 * n);
    EXPECT_EQ(full[n], m->x_path_arr()[0]);
    EXPECT_EQ(full[2 * n], m->y_path_arr()[0]);
    Array rateOnly = mp.paths[0];
    // Matching the full state and matching the rate alone must give the same rate block.
    m->match_state(full);
    m->momentmatching(rateOnly);
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(full[i], rateOnly[i], 1e-15);
    // factors equal to their averages give phi
    Array averages(3 * n, 0.0);
    // The rate block is left at zero and the factor blocks are set to their averages. The rate
    // block is rebuilt from the factors, so it must come back as phi at every point.
    std::copy(m->aver_path_arr(1).begin(), m->aver_path_arr(1).end(), averages.begin() + n);
    std::copy(m->aver_path_arr(2).begin(), m->aver_path_arr(2).end(), averages.begin() + 2 * n);
    m->match_state(averages);
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(averages[i], m->phi(grid[i]), 1e-15);

    // one point: only phi(t0)
    const std::vector<Time> t0 = {0.0};
    // A one-point grid has no steps and takes an empty draw vector; the path is phi(0) alone.
    TimeGridExt one(t0.begin(), t0.end());
    MultiPathExt mp1(one, 1);
    m->evolve_all(one, std::vector<Real>(), 1, mp1);
    EXPECT_EQ(mp1.paths[0][0], m->phi(0.0));
}

TEST_F(Fixture, TwoFactorStatisticsFollowTheFactorIndex) {
    auto m = g2Model(flatCurve(0.03));
    const std::vector<Time> t = {0.0, 1.0, 2.0};
    // Three points make two steps, so each evolution takes four draws: the first two step x and
    // the last two step y.
    TimeGridExt grid(t.begin(), t.end());
    m->set_timeGrid(grid);
    m->set_array(grid);
    MultiPathExt mp(grid, 1);
    // draws giving x paths (0, 1, 3)-like shapes are not needed: accumulate twice
    m->evolve_all(grid, {0.5, -0.2, 1.0, 0.3}, 1, mp);
    const Array x1 = m->x_path_arr(), y1 = m->y_path_arr(), r1 = m->current_path_arr();
    m->accumulate_current_path_arr();
    m->evolve_all(grid, {-1.0, 0.7, 0.1, 0.2}, 1, mp);
    const Array x2 = m->x_path_arr(), y2 = m->y_path_arr();
    m->accumulate_current_path_arr();
    m->calculate_factor_aver_path_arr();
    for (Size j = 0; j < 3; ++j) {
        // Statistic index 1 follows x and index 2 follows y.
        EXPECT_DOUBLE_EQ(m->accumulated_path_arr(1)[j], x1[j] + x2[j]);
        EXPECT_DOUBLE_EQ(m->aver_path_arr(1)[j], 0.5 * (x1[j] + x2[j]));
        EXPECT_DOUBLE_EQ(m->aver_path_arr(2)[j], 0.5 * (y1[j] + y2[j]));
    }
    // Index 7 is out of range, and it returns the very same array as index 0, as the address
    // equality shows.
    EXPECT_EQ(&m->aver_path_arr(0), &m->aver_path_arr(7));
    Array a(3, 9.0);
    // Setting index 2 replaces only the y average; the x average is untouched.
    m->set_aver_path_arr(2, a);
    EXPECT_EQ(m->aver_path_arr(2), a);
    EXPECT_NE(m->aver_path_arr(1), a);
    // set_array clears the accumulated sums and the averages back to zero.
    m->set_array(grid);
    EXPECT_EQ(m->accumulated_path_arr(1), Array(3, 0.0));
    EXPECT_EQ(m->aver_path_arr(2), Array(3, 0.0));
}

TEST_F(Fixture, TwoFactorBaseDefaultsFailClearly) {
    // a two-factor model without process or short-rate map
    struct Bare : IR_2FactorModel {
        // The second constructor argument is the model type that appears in the unsupported-member
        // messages.
        Bare() : IR_2FactorModel("bare", "Bare2F") {}
        void build_timeGrid(const TimeGridExt&) const override {}
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>&, Size,
                          Size) override {}
    } bare;
    // The factor count of 2 comes from the base class itself.
    EXPECT_EQ(bare.factors(), 2u);
    EXPECT_EQ(errorOf([&] { bare.value(Array(2, 0.0), 0, 0.0); }),
              "not support from this model( value ) : Bare2F");
    TimeGridExt grid(1.0, 2);
    MultiPathExt mp(grid, 1);
    // The generic evolution needs a process, and without one it fails on a null dereference.
    EXPECT_NE(errorOf([&] { bare.evolve_all(grid, std::vector<Real>(4, 0.0), 1, mp); })
                  .find("px != 0"),
              std::string::npos);
    // too few draws for two factors are refused before any step
    auto m = g2Model(flatCurve(0.03));
    // TimeGridExt(1.0, 2) has two steps and needs four draws. Three are refused before any step,
    // both by the model's loop and by the base class's loop.
    m->set_timeGrid(grid);
    EXPECT_THROW(m->evolve_all(grid, std::vector<Real>(3, 0.0), 1, mp), Error);
    EXPECT_THROW(m->IR_2FactorModel::evolve_all(grid, std::vector<Real>(3, 0.0), 1, mp), Error);
}

TEST_F(Fixture, G2SimulationIsMartingaleAgainstTheCurve) {
    auto curve = zeroCurve();
    TimeGridExt grid = monthlyGrid(120);
    auto m = onGrid(curve, grid);
    // 4000 scenarios on a 120-point monthly grid are checked at grid indices 12, 60 and 120
    // against the curve's discount, with tolerance 1e-3.
    checkMartingale(*m, grid, 2, 4000, {12, 60, 120},
                    [&](Time t) { return curve->discount(t); }, 1e-3);
}

TEST_F(Fixture, G2CalibratedParametersReachTheSimulation) {
    auto curve = zeroCurve();
    auto m = g2Model(curve);
    G2Ext_Model fresh("g2", curve, 0.2, 0.015, 0.5, 0.01, rho);
    TimeGridExt grid = monthlyGrid(24);
    // The grid is set before the new parameters arrive, so the equal paths below show that
    // setParams reaches the simulation and not only params().
    m->set_timeGrid(grid);
    Array p(4);
    p[0] = 0.2;
    p[1] = 0.015;
    p[2] = 0.5;
    p[3] = 0.01;
    // The array holds the four parameters in params() order. rho is not part of it and keeps its
    // constructor value.
    m->setParams(p);
    EXPECT_EQ(m->params(), (std::vector<Real>{0.2, 0.015, 0.5, 0.01}));
    MultiPathExt p1(grid, 1), p2(grid, 1);
    std::vector<Real> z(2 * (grid.size() - 1), 0.5);
    m->evolve_all(grid, z, 1, p1);
    fresh.evolve_all(grid, z, 1, p2);
    for (Size i = 0; i < grid.size(); ++i)
        EXPECT_DOUBLE_EQ(p1.paths[0][i], p2.paths[0][i]);
    EXPECT_DOUBLE_EQ(m->phi(3.0), fresh.phi(3.0));
}

// ------------------------------------------------------------------ rate calculations

TEST_F(Fixture, G2RateCalculationsAgreeWithTheClosedForms) {
    auto curve = zeroCurve();
    TimeGridExt grid = monthlyGrid(36);
    const Size n = grid.size();
    auto m = onGrid(curve, grid);
    MultiPathExt mp(grid, 1);
    evolve(*m, grid, mp, 3);
    const Array r = mp.paths[0], x = m->x_path_arr(), y = m->y_path_arr();
    // P(i, tau) is the model bond from grid[i] to grid[i] + tau at the simulated x and y of that
    // point.
    auto P = [&](Size i, Time tau) { return m->discountBond(grid[i], grid[i] + tau, x[i], y[i]); };
    Array plain(n), fast(n);

    m->spot_calc(grid, r, plain, 2.0);
    // The fast call is handed rates of 7.0 everywhere, yet it equals the plain result exactly.
    // With precalculated values, the result therefore comes from the model's stored factor paths.
    m->spot_calc(grid, Array(n, 7.0), fast, 2.0, m->preCalculatedValues_spot_calc(grid, 2.0));
    for (Size i = 0; i < n; ++i) {
        // The spot rate over tau is -log P / tau.
        EXPECT_NEAR(plain[i], -std::log(P(i, 2.0)) / 2.0, 1e-12);
        EXPECT_EQ(plain[i], fast[i]);
    }
    // The forward starts at 1.0 and runs 0.5: log(P(1) / P(1.5)) / 0.5.
    m->forward_calc(grid, r, plain, 1.0, 0.5);
    m->forward_calc(grid, r, fast, 1.0, 0.5, m->preCalculatedValues_forward_calc(grid, 1.0, 0.5));
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(plain[i], std::log(P(i, 1.0) / P(i, 1.5)) / 0.5, 1e-12);
    EXPECT_EQ(plain, fast);
    // The forward's precalculated list must hold exactly two entries; dropping one is refused.
    auto one = m->preCalculatedValues_forward_calc(grid, 1.0, 0.5);
    one.pop_back();
    EXPECT_EQ(errorOf([&] { m->forward_calc(grid, r, fast, 1.0, 0.5, one); }),
              "PreCalculatedValues_IRModel's size must 2");
    m->discountBond_calc(grid, r, plain, 5.0);
    m->discountBond_calc(grid, r, fast, 5.0, m->preCalculatedValues_discountBond_calc(grid, 5.0));
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(plain[i], P(i, 5.0), 1e-13);
    EXPECT_EQ(plain, fast);

    // bond returns: 0 first and after maturity, sqrt(dt)-scaled correlated shocks before
    const Real mat = grid[20];
    // The return at step i + 1 is r[i] dt minus sqrt(dt) times the bond's volatility loadings on
    // the two factors' shocks. It is zero once the step ends past the maturity.
    m->discountBondReturn_calc(grid, r, plain, mat);
    m->discountBondReturn_calc(grid, r, fast, mat,
                               m->preCalculatedValues_discountBondReturn_calc(grid, mat));
    EXPECT_EQ(plain, fast);
    EXPECT_EQ(plain[0], 0.0);
    const G2Ext_Model::PreCalculatedValues& v = m->stepValues();
    for (Size i = 0; i + 1 < n; ++i) {
        const Time t1 = grid[i + 1], dt = grid.dt(i);
        const Real z1 = m->used_random_arr()[i + 1], z2 = m->second_used_random_arr()[i + 1];
        // The y shock mixes both draws with the step's standard-deviation weights. Dividing by
        // their norm sy gives it unit variance before it is scaled by s2 B(a2, ·).
        const Real sy = std::sqrt(v.stdYX[i] * v.stdYX[i] + v.stdYY[i] * v.stdYY[i]);
        const Real shockY = (v.stdYX[i] * z1 + v.stdYY[i] * z2) / sy;
        const Real expected =
            t1 > mat ? 0.0
                     : r[i] * dt - std::sqrt(dt) * (s1 * m->B(a1, mat - t1) * z1 +
                                                    s2 * m->B(a2, mat - t1) * shockY);
        EXPECT_NEAR(plain[i + 1], expected, 1e-15) << i;
    }
    // The step ending at grid[20] still has zero time left and gives a nonzero return; the next
    // step ends past the maturity and gives zero.
    EXPECT_NE(plain[20], 0.0);
    EXPECT_EQ(plain[21], 0.0);
    // A constant maturity of 2.0 rolls with time and never expires, so even the last return is
    // nonzero.
    m->discountBondReturnConstMaturity_calc(grid, r, plain, 2.0);
    m->discountBondReturnConstMaturity_calc(
        grid, r, fast, 2.0, m->preCalculatedValues_discountBondReturnConstMaturity_calc(grid, 2.0));
    EXPECT_EQ(plain, fast);
    EXPECT_NE(plain[n - 1], 0.0);

    // Ibor: three fixings, then the model's bond over the index period
    const Period tenor(3, Months);
    const Calendar cal = NullCalendar();
    const DayCounter dc = Actual365Fixed();
    // With three fixings, the first three points take the fixing value and only later points are
    // computed from the model.
    Array fixings(3, 0.011);
    auto ibor = m->preCalculatedValues_libor_calc(grid, tenor, cal, dc, ModifiedFollowing, false);
    m->libor_calc(grid, r, fast, fixings, tenor, cal, dc, ModifiedFollowing, false, ibor);
    for (Size i = 0; i < 3; ++i)
        EXPECT_EQ(fast[i], 0.011);
    for (Size i = 3; i < n; ++i) {
        const IndexPeriodTimes p =
            IR_ProcessModel::indexPeriod(grid, i, tenor, cal, dc, ModifiedFollowing, false);
        // The rate is simple over the index period: (1 / P - 1) / accrual, where the bond runs for
        // the period's length.
        EXPECT_NEAR(fast[i], (1.0 / P(i, p.length) - 1.0) / p.accrual, 1e-12);
    }
    // Without precalculated values, libor_calc is unsupported for this model.
    EXPECT_EQ(errorOf([&] {
                  m->libor_calc(grid, r, fast, fixings, tenor, cal, dc, ModifiedFollowing, false);
              }),
              "not support from this model( libor_calc ) : G2EXT");
    // More fixings than grid points are refused.
    EXPECT_THROW(m->libor_calc(grid, r, fast, Array(n + 1, 0.0), tenor, cal, dc,
                               ModifiedFollowing, false, ibor),
                 Error);
    TimeGridExt undated(1.0, 4);
    // A grid built only from a length and a step count gives no dates to roll the index period
    // from, so preparing the Ibor values throws out_of_range.
    EXPECT_THROW(m->preCalculatedValues_libor_calc(undated, tenor, cal, dc, Following, false),
                 std::out_of_range);

    // swap with one accrual of 1.0 paid at the maturity: (1 - Q0) / Q0
    const std::vector<Real> acc = {1.0}, pay = {1.0};
    // With one accrual of 1.0 paid at 1.0, the swap rate is (1 - Q) / Q with Q = P(i, 1). For
    // example, Q = 0.97 gives about 0.0309.
    auto swapPre = m->preCalculatedValues_swap_calc(grid, Period(1, Years), Period(1, Years), acc,
                                                    pay, 1.0, cal, dc);
    m->swap_calc(grid, r, fast, Array(), Period(1, Years), Period(1, Years), acc, pay, 1.0, cal,
                 dc, swapPre);
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(fast[i], (1.0 - P(i, 1.0)) / P(i, 1.0), 1e-12);
    // An empty accrual list is refused while preparing the values.
    EXPECT_EQ(errorOf([&] {
                  m->preCalculatedValues_swap_calc(grid, Period(1, Years), Period(1, Years), {},
                                                   {}, 1.0, cal, dc);
              }),
              "the swap rate needs at least one accrual fraction");

    // buffers and factor paths that do not cover the grid are refused
    Array shortOut(n - 1);
    // An output buffer one point shorter than the grid is refused.
    EXPECT_THROW(m->spot_calc(grid, r, shortOut, 1.0), Error);
    G2Ext_Model idle("g2", curve, a1, s1, a2, s2, rho);
    const std::string msg = errorOf([&] { idle.spot_calc(grid, r, plain, 1.0); });
    // A model whose grid was never set refuses to compute. Only the message's start, set_timeGrid
    // not called, is checked, as rfind at position 0 tests for a prefix.
    EXPECT_EQ(msg.rfind("set_timeGrid not called", 0), 0u) << msg;
}

TEST_F(Fixture, G2TestGenerationStepsTheFactorsOnItsOwnGrid) {
    auto curve = zeroCurve();
    TimeGridExt grid = monthlyGrid(12);
    auto m = onGrid(curve, grid);
    MultiPathExt mp(grid, 1);
    evolve(*m, grid, mp, 5);
    const Array x = m->x_path_arr();
    // Two calls with the same arguments must give identical paths. Each path has 21 points spaced
    // 0.25, which the trapezoid below relies on.
    const auto a = m->test_generate(2000, 5, 4, 3), b = m->test_generate(2000, 5, 4, 3);
    ASSERT_EQ(a.size(), 2000u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0].size(), 21u);
    EXPECT_EQ(a[0][0], m->phi(0.0));
    // Test generation runs on its own grid and leaves the model's stored x path as it was.
    EXPECT_EQ(m->x_path_arr(), x);
    // the bank account over the simulated rates reprices the curve (trapezoid rule)
    Real sum = 0.0, sum2 = 0.0;
    for (const auto& p : a) {
        Real integral = 0.0;
        for (Size i = 0; i < 20; ++i)
            integral += 0.5 * (p[i] + p[i + 1]) * 0.25;
        sum += std::exp(-integral);
        sum2 += std::exp(-2 * integral);
    }
    // This is the standard error of the mean discount factor, from its second moment. The curve's
    // 5-year discount must lie within four of them.
    const Real mean = sum / 2000, se = std::sqrt((sum2 / 2000 - mean * mean) / 1999);
    EXPECT_NEAR(mean, curve->discount(5.0), 4 * se);
}
