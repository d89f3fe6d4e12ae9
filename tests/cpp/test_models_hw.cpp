// The one-factor short-rate processes, the one-factor model base and the
// Hull-White model, checked against QuantLib's HullWhite / HullWhiteProcess
// and against martingale identities of the simulated paths.
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/processes/hullwhite1factorprocess.hpp>
#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/models/shortrate/onefactormodels/vasicek.hpp>
#include <ql/processes/hullwhiteprocess.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <gtest/gtest.h>
#include "support.hpp"
#include "models_support.hpp"
#include <cmath>
#include <limits>
#include <sstream>

using namespace QuantLib;
using namespace models_test;

namespace {

    // A Vasicek model in the one-factor base, using QuantLib's closed forms for A and B;
    // it exercises the base's generic evolution and its model curve.
    class TestVasicek : public IR_1FactorModel, public OneFactorAffineModelExt {
      public:
        // The base receives the name "vas" and type "Vasicek1F". The generic evolution steps
        // through the Ornstein-Uhlenbeck process built here. Its arguments are speed a, volatility
        // s, start r0 and level b, so paths start at r0 and revert towards b.
        TestVasicek(Real r0, Real a, Real b, Real s)
        : IR_1FactorModel("vas", "Vasicek1F"), OneFactorAffineModelExt(0), ql_(r0, a, b, s),
          s_(s) {
            process_ = ext::make_shared<OrnsteinUhlenbeckProcess>(a, s, r0, b);
        }
        using IR_1FactorModel::evolve_all;
        // With the affine form P(r) = A e^{-B r}, setting r = 0 leaves only A, so A is the
        // QuantLib bond price at a zero short rate.
        Real A(Time t, Time T) const override {
            return ql_.discountBond(t, T, 0.0);
        }
        // Worked example: if P(t,T,0) = 0.95 and P(t,T,1) = 0.95 e^{-1.8}, the ratio is e^{-1.8}
        // and B comes out as 1.8. Any model whose price is exactly affine gives the same B for any
        // pair of rates.
        Real B(Time t, Time T) const override {
            // P(r) = A e^{-B r}: B from two prices
            return -std::log(ql_.discountBond(t, T, 1.0) / ql_.discountBond(t, T, 0.0));
        }
        Real sigma(Time) const override { return s_; }
        Real discountBondOption(Option::Type, Real, Time, Time) const override {
            QL_FAIL("not implemented");
        }
        ext::shared_ptr<ShortRateDynamics> dynamics() const override { QL_FAIL("not implemented"); }
        // Appends this model's one process to the shared list and records l as the path row and r
        // as the random block the evolution uses.
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>& p, Size l,
                          Size r) override {
            p.push_back(process_);
            location_ = l;
            random_location_ = r;
        }
        // Built by the base from this model's A and B, so the repricing checks in the generic test
        // exercise the base's curve construction.
        ext::shared_ptr<YieldTermStructure> model_yieldcurve() const override {
            return build_model_yieldcurve(this);
        }
        // Public so the tests can compare the base's results against the closed-form Vasicek
        // prices directly.
        Vasicek ql_;
        Real s_;
    };
}

// ------------------------------------------------------------------ processes

TEST_F(Fixture, HullWhiteProcessMatchesQuantLib) {
    Handle<YieldTermStructure> h(zeroCurve());
    const Real a = 0.07, s = 0.012;
    ConstantParameter pa = constant(a), ps = constant(s);
    // Both processes share the same curve and constants, so any difference can only come from the
    // transition formulas.
    HullWhite1FactorProcess ours(h, pa, ps);
    HullWhiteProcess ql(h, a, s);
    EXPECT_EQ(ours.x0(), ql.x0());
    // Each row is (start time t, state x, step dt). The rows cover the curve's start, a one-month
    // step, a negative state and a start late on the curve.
    const Real cases[][3] = {{0.0, 0.02, 0.25}, {1.0, 0.03, 1.0 / 12}, {7.5, -0.01, 2.0},
                             {29.0, 0.05, 0.5}};
    for (const auto& c : cases) {
        EXPECT_NEAR(ours.expectation(c[0], c[1], c[2]), ql.expectation(c[0], c[1], c[2]), 1e-12);
        EXPECT_NEAR(ours.variance(c[0], c[1], c[2]), ql.variance(c[0], c[1], c[2]), 1e-12);
        EXPECT_NEAR(ours.stdDeviation(c[0], c[1], c[2]), ql.stdDeviation(c[0], c[1], c[2]),
                    1e-12);
        EXPECT_NEAR(ours.alpha(c[0]), ql.alpha(c[0]), 1e-12);
        // A fixed normal of 0.7 checks the full transition E + sd * dw, not just its two moments.
        EXPECT_NEAR(ours.evolve(c[0], c[1], c[2], 0.7), ql.evolve(c[0], c[1], c[2], 0.7), 1e-12);
    }
}

TEST_F(Fixture, HullWhiteProcessEdgeCases) {
    Handle<YieldTermStructure> h(flatCurve(0.03));
    ConstantParameter zero = constant(0.0), s = constant(0.01);
    HullWhite1FactorProcess p0(h, zero, s);              // a = 0 is accepted
    // At a = 0 the expected-rate shift reduces to f(t) + s^2 t^2 / 2. At t = 2 with s = 0.01 that
    // adds 0.5 * 1e-4 * 4 = 2e-4 to the flat forward.
    EXPECT_NEAR(p0.alpha(0.0), h->forwardRate(0, 0, Continuous, NoFrequency).rate(), 1e-15);
    EXPECT_NEAR(p0.alpha(2.0),
                h->forwardRate(2.0, 2.0, Continuous, NoFrequency).rate() + 0.5 * 0.01 * 0.01 * 4.0,
                1e-15);
    EXPECT_TRUE(std::isnan(p0.drift(1.0, 0.0)));

    // variance switches to s^2 dt strictly below 2^-26
    const Real edge = 1.4901161193847656e-8;
    // Half the threshold takes the s^2 dt branch, giving exactly 1e-4 * 2 = 2e-4. The threshold
    // itself takes the exponential formula, whose rounding differs in the last bits, so EXPECT_NE
    // holds.
    ConstantParameter below = constant(edge * 0.5), at = constant(edge);
    HullWhite1FactorProcess pb(h, below, s), pe(h, at, s);
    EXPECT_EQ(pb.variance(0.0, 0.0, 2.0), 0.01 * 0.01 * 2.0);
    EXPECT_NE(pe.variance(0.0, 0.0, 2.0), 0.01 * 0.01 * 2.0);
    // The exponential branch still agrees with s^2/(2a) (1 - e^{-2 a dt}) to 1e-18 against a value
    // near 2e-4.
    EXPECT_NEAR(pe.variance(0.0, 0.0, 2.0),
                0.01 * 0.01 / (2 * edge) * (1.0 - std::exp(-2 * edge * 2.0)), 1e-18);

    ConstantParameter neg = constant(-0.1);
    // Each parameter is checked separately, so swapping a and sigma makes the negative value hit
    // the sigma check.
    EXPECT_EQ(errorOf([&] { HullWhite1FactorProcess(h, neg, s); }), "negative a given");
    EXPECT_EQ(errorOf([&] { HullWhite1FactorProcess(h, s, neg); }), "negative sigma given");

    // the positive process replaces zero and negative results
    ConstantParameter a = constant(0.1);
    // The fourth argument selects what replaces a non-positive result. With 1 the result becomes
    // 0; with 0 it becomes the start value 0.001, as the checks below show.
    HullWhite1FactorPositiveProcess toZero(h, a, s, 1), keep(h, a, s, 0);
    HullWhite1FactorProcess plain(h, a, s);
    const Real sd = plain.stdDeviation(0.0, 0.001, 1.0);
    // The step is E + sd * dw, so dw = -E / sd puts the result at about zero. Rounding may land it
    // just above, hence the guard below.
    const Real dwZero = -plain.expectation(0.0, 0.001, 1.0) / sd;   // lands on 0 (about)
    for (Real dw : {-10.0, dwZero}) {
        const Real v = plain.evolve(0.0, 0.001, 1.0, dw);
        // The replacement only applies to non-positive results, so the checks run only when the
        // plain step really ended at or below zero.
        if (v <= 0.0) {
            EXPECT_EQ(toZero.evolve(0.0, 0.001, 1.0, dw), 0.0);
            EXPECT_EQ(keep.evolve(0.0, 0.001, 1.0, dw), 0.001);
        }
    }
    // A positive result of 0.03 plus a small shock passes through unchanged.
    EXPECT_EQ(toZero.evolve(0.0, 0.03, 1.0, 0.1), plain.evolve(0.0, 0.03, 1.0, 0.1));

    // The diffusion is s times the state: 0.01 * 2 = 0.02 at x = 2, and 0 at x = 0.
    BK1FactorProcess bk(h, a, s);
    EXPECT_EQ(bk.drift(1.0, 5.0), 0.0);
    EXPECT_EQ(bk.diffusion(1.0, 0.0), 0.0);
    EXPECT_DOUBLE_EQ(bk.diffusion(1.0, 2.0), 0.02);
}

// ------------------------------------------------------------------ Hull-White model

TEST_F(Fixture, HullWhiteClosedFormsMatchQuantLib) {
    auto curve = zeroCurve();
    const Real a = 0.05, s = 0.01;
    // The model takes its name, the discount curve and the two parameters as objects, which are
    // kept constant here.
    HullWhite1Factor_Model m("hw", curve, constant(a), constant(s));
    HullWhite ql(Handle<YieldTermStructure>(curve), a, s);
    EXPECT_EQ(m.model_type(), "HullWhite1F");
    // The start rate is the curve's instantaneous forward at time zero.
    EXPECT_EQ(m.r0(), curve->forwardRate(0, 0, Continuous, NoFrequency).rate());
    // Each row is (t, T, r). The row with t = T = 3 checks a zero-length bond, and the last row
    // uses a negative short rate over 20 years.
    const Real cases[][3] = {{0.0, 1.0, 0.02}, {1.0, 5.0, 0.035}, {3.0, 3.0, 0.01},
                             {10.0, 30.0, -0.005}};
    for (const auto& c : cases) {
        // The Array form and the scalar form of the bond price must both agree with QuantLib.
        EXPECT_NEAR(m.discountBond(c[0], c[1], Array(1, c[2])), ql.discountBond(c[0], c[1], c[2]),
                    1e-12);
        EXPECT_NEAR(m.model_discountBond(c[0], c[1], c[2]), ql.discountBond(c[0], c[1], c[2]),
                    1e-12);
    }
    // The option has strike 0.9 and expires at 2 on a bond maturing at 5; calls and puts are
    // checked separately.
    for (Option::Type type : {Option::Call, Option::Put})
        EXPECT_NEAR(m.discountBondOption(type, 0.9, 2.0, 5.0),
                    ql.discountBondOption(type, 0.9, 2.0, 5.0), 1e-12);
    EXPECT_NEAR(m.discount(70.0), curve->discount(70.0), 1e-15);
    // EXPECT_EQ on shared pointers checks identity, so the model hands back the curve object it
    // was given.
    EXPECT_EQ(m.model_yieldcurve(), curve);

    // spot and forward from the same bonds
    const Real r = 0.03;
    // The spot rate at t = 1 with tenor 2 is -log P(1, 3) / 2.
    EXPECT_NEAR(m.model_spot(1.0, 2.0, r), -std::log(ql.discountBond(1.0, 3.0, r)) / 2.0, 1e-12);
    // Starting 1 year after t = 1 with length 0.5 gives log(P(1,2) / P(1,2.5)) / 0.5.
    EXPECT_NEAR(m.model_forward(1.0, 1.0, 0.5, r),
                std::log(ql.discountBond(1.0, 2.0, r) / ql.discountBond(1.0, 2.5, r)) / 0.5,
                1e-12);
    // A zero-length bond is accepted, while maturity 1 before now 2 is refused and the message
    // carries the difference -1. A zero tenor in spot or forward is refused as well.
    EXPECT_NO_THROW(m.model_discountBond(2.0, 2.0, r));
    const std::string msg = errorOf([&] { m.model_discountBond(2.0, 1.0, r); });
    EXPECT_EQ(msg, "time interval(maturity - now) must be positive - -1");
    EXPECT_THROW(m.model_spot(1.0, 0.0, r), Error);
    EXPECT_THROW(m.model_forward(1.0, 1.0, 0.0, r), Error);

    EXPECT_EQ(errorOf([&] { m.dynamics(); }), "not implemented");
    EXPECT_EQ(errorOf([&] { m.rate(0, 0); }), "not implemeted");
    EXPECT_EQ(errorOf([&] { m.modelCapPrice(0); }), "not implemeted");
    EXPECT_EQ(errorOf([&] { m.modelSwaptionPrice(0); }), "not implemeted");
    EXPECT_EQ(errorOf([&] { m.swaption_engine(); }),
              "not support from this model( swaption_engine ) : HullWhite1F");
}

TEST_F(Fixture, HullWhiteConstructionAndParameters) {
    auto curve = flatCurve(0.03);
    EXPECT_EQ(errorOf([&] {
                  HullWhite1Factor_Model("hw", curve, constant(-0.1), constant(0.01));
              }),
              "negative a given");
    // A null curve fails an assertion whose message contains the checked expression, so only a
    // substring is matched.
    EXPECT_NE(errorOf([&] {
                  HullWhite1Factor_Model("hw", ext::shared_ptr<YieldTermStructure>(),
                                         constant(0.1), constant(0.01));
              }).find("px != 0"),
              std::string::npos);

    PiecewiseConstantParameter2 alpha({1.0, 5.0});
    alpha.setParam(0, 0.05);
    alpha.setParam(1, 0.08);
    // para_alpha lists the two values set on the step parameter, and para_sigma the single
    // constant.
    HullWhite1Factor_Model m("hw", curve, alpha, constant(0.01));
    EXPECT_EQ(m.para_alpha(), (std::vector<Real>{0.05, 0.08}));
    EXPECT_EQ(m.para_sigma(), (std::vector<Real>{0.01}));
    // Changing the caller's parameter after construction must not reach the model.
    alpha.setParam(0, 0.5);   // the model keeps its own copy
    EXPECT_EQ(m.para_alpha()[0], 0.05);

    // tiny mean reversion: B is T - t and the option and analytic value take their limits
    HullWhite1Factor_Model tiny("hw", curve, constant(1e-9), constant(0.01));
    // B = (1 - e^{-a(T-t)}) / a tends to T - t as a goes to 0. With a = 1e-9 and T - t = 3 the
    // result compares equal to 3.0 exactly.
    EXPECT_EQ(tiny.B(1.0, 4.0), 3.0);
    const Real opt = tiny.discountBondOption(Option::Call, 0.9, 2.0, 5.0);
    EXPECT_TRUE(std::isfinite(opt));
    HullWhite qlTiny(Handle<YieldTermStructure>(curve), 1e-9, 0.01);
    EXPECT_NEAR(opt, qlTiny.discountBondOption(Option::Call, 0.9, 2.0, 5.0), 1e-12);
    // Ten unit steps over 10 years give 11 times from 0 to 10, matching av's size.
    TimeGridExt g(10.0, 10);
    Array av(11);
    tiny.analytic_value(av, g, 0);
    // At t = 10 the limit adds 0.5 * 1e-4 * 100 = 0.005 to the forward.
    for (Size i = 0; i < 11; ++i)
        EXPECT_NEAR(av[i],
                    curve->forwardRate(g[i], g[i], Continuous, NoFrequency).rate() +
                        0.5 * 0.01 * 0.01 * g[i] * g[i],
                    1e-10);   // the a -> 0 limit, up to O(a t^3)
}

TEST_F(Fixture, HullWhiteStepsAndAnalyticPath) {
    auto curve = flatCurve(0.025);
    const Real a = 0.1, s = 0.015;
    HullWhite1Factor_Model m("hw", curve, constant(a), constant(s));
    HullWhiteProcess ql(Handle<YieldTermStructure>(curve), a, s);
    TimeGridExt grid = monthlyGrid(60);
    const Size n = grid.size();
    // The model is prepared on this grid and writes into path row 1, as the checks below read it.
    std::vector<ext::shared_ptr<StochasticProcess>> procs = prepareModel(m, grid, 1, 0);

    // the analytic value is c + s^2 (1 - e^{-at})^2 / (2 a^2) on a flat curve
    for (Size i = 0; i < n; ++i) {
        // g equals B(0, t). At t = 1, g = (1 - e^{-0.1}) / 0.1, about 0.9516, so the analytic
        // value is about 0.025 + 0.5 * 2.25e-4 * 0.9056, roughly 0.025102.
        const Real t = grid[i], g = (1 - std::exp(-a * t)) / a;
        const Real f = curve->forwardRate(t, t, Continuous, NoFrequency).rate();
        // A flat curve must give 0.025 at every grid time, so any deviation points to the curve,
        // not the model.
        EXPECT_NEAR(f, 0.025, 1e-10);
        EXPECT_NEAR(m.analytic_arr()[i], f + 0.5 * s * s * g * g, 1e-15);
    }

    // zero shocks follow the expected path exactly
    MultiPathExt mp(grid, 2);
    std::vector<Real> zeros(n - 1, 0.0);
    // With all shocks zero each exact step returns its conditional mean, and for Hull-White that
    // mean stays on the analytic path.
    m.evolve_all(grid, zeros, 1, mp);
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(mp.paths[1][i], m.analytic_arr()[i], 1e-14);
    EXPECT_EQ(mp.paths[0], Array(n, 0.0));            // other rows untouched

    // with given normals each step is QuantLib's exact transition
    PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(n - 1, 7);
    const std::vector<Real> z = rsg.nextSequence().value;
    m.evolve_all(grid, z, 1, mp);
    Real r = m.r0();
    for (Size i = 0; i + 1 < n; ++i) {
        // Each step restarts QuantLib from the model's own previous value, so a single mismatch
        // does not spread through later comparisons.
        r = ql.evolve(grid[i], mp.paths[1][i], grid.dt(i), z[i]);
        EXPECT_NEAR(mp.paths[1][i + 1], r, 1e-12);
        // Slot i + 1 holds the normal used for step i; slot 0 belongs to the start value.
        EXPECT_EQ(m.used_random_arr()[i + 1], z[i]);
    }
    for (Size i = 0; i < n; ++i)
        EXPECT_EQ(m.current_path_arr()[i], mp.paths[1][i]);

    // random offset: the model reads its own block
    std::vector<Real> twoBlocks(2 * (n - 1), 0.0);
    std::copy(z.begin(), z.end(), twoBlocks.begin() + (n - 1));
    Array before = mp.paths[1];
    m.process_list(procs, 1, 1);
    m.evolve_all(grid, twoBlocks, 2, mp);
    EXPECT_EQ(mp.paths[1], before);
    // With offset 1 a single block has no second block to read, so the evolution throws.
    EXPECT_THROW(m.evolve_all(grid, zeros, 1, mp), Error);   // too few draws for offset 1

    // prepared last for another grid of the same size: the evolution notices
    // and steps on the grid it is given
    const std::vector<Time> yearly = [n] {
        std::vector<Time> t(n);
        for (Size i = 0; i < n; ++i)
            t[i] = Real(i);
        return t;
    }();
    m.set_timeGrid(TimeGridExt(yearly.begin(), yearly.end()));
    // Offset 0 is restored so that the single block of zeros suffices again.
    m.process_list(procs, 1, 0);
    m.evolve_all(grid, zeros, 1, mp);
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(mp.paths[1][i], m.analytic_arr()[i], 1e-14);

    // one-point grid writes only r0
    const std::vector<Time> t0 = {0.0};
    TimeGridExt one(t0.begin(), t0.end());
    MultiPathExt mp1(one, 2);
    // A one-point grid has no steps, so an empty draw vector is enough.
    m.evolve_all(one, std::vector<Real>(), 1, mp1);
    EXPECT_EQ(mp1.paths[1][0], m.r0());
}

TEST_F(Fixture, HullWhiteSimulationIsMartingale) {
    auto curve = zeroCurve();
    const Real a = 0.06, s = 0.012;
    HullWhite1Factor_Model m("hw", curve, constant(a), constant(s));
    TimeGridExt grid = monthlyGrid(120);
    // The martingale check runs 4000 paths and looks at horizons 12, 60 and 120 months.
    prepareModel(m, grid);
    // discount factors by the trapezoidal rule at a few horizons, and the mean
    // short rate there against the analytic path
    checkMartingale(m, grid, 1, 4000, {12, 60, 120}, [&](Time t) { return curve->discount(t); },
                    0.0, BankAccount::Trapezoid, &m.analytic_arr());
}

TEST_F(Fixture, CalibratedParametersReachTheSimulation) {
    auto curve = flatCurve(0.03);
    HullWhite1Factor_Model m("hw", curve, constant(0.05), constant(0.01));
    // fresh carries the values 0.2 and 0.02 that m is expected to simulate with after calibration.
    HullWhite1Factor_Model fresh("hw", curve, constant(0.2), constant(0.02));
    // the next simulation (even without a new set_timeGrid) uses the new values
    expectCalibrationReachesSimulation(m, fresh, {0.2, 0.02}, monthlyGrid(24), 0.5, false);
    EXPECT_EQ(m.para_alpha()[0], 0.2);
    // The model's process must report the new mean reversion and volatility, not only the
    // parameter list.
    auto proc = ext::dynamic_pointer_cast<HullWhite1FactorProcess>(m.process());
    EXPECT_EQ(proc->a(0.0), 0.2);
    EXPECT_EQ(proc->sigma(0.0), 0.02);
}

TEST_F(Fixture, CalibratedParametersWithoutFiniteStepsAreRefused) {
    HullWhite1Factor_Model m("hw", flatCurve(0.03), constant(0.05), constant(0.01));
    const TimeGridExt grid = monthlyGrid(12);
    struct Case {
        Real alpha, sigma;
    };
    // -1e5 makes e^{-a dt} overflow over a month, since e^{1e5/12} exceeds the double range. The
    // NaN cases make the coefficients NaN.
    const Case cases[] = {{-1.0e5, 0.01}, {0.05, std::nan("")}, {std::nan(""), 0.01}};
    for (const Case& c : cases) {
        Array params(2);
        params[0] = c.alpha;
        params[1] = c.sigma;
        setTrialParams(m, params);
        // The expected text is built with the same stream formatting, so NaN, the large alpha and
        // dt print exactly as the model prints them.
        std::ostringstream expected;
        expected << "Hull-White model hw: alpha " << c.alpha << " and sigma " << c.sigma
                 << " give a non-finite step from t = 0 over " << grid.dt(0) << " years";
        EXPECT_EQ(errorOf([&] { m.set_timeGrid(grid); }), expected.str());
        // no coefficient is kept, so a simulation asks again and fails the same way
        EXPECT_TRUE(m.stepE().empty());
        MultiPathExt paths(grid, 1);
        const std::vector<Real> z(grid.size() - 1, 0.5);
        EXPECT_EQ(errorOf([&] { m.evolve_all(grid, z, 1, paths); }), expected.str());
    }
}

TEST_F(Fixture, ConstructionRefusesParametersOutsideTheirDomain) {
    const Real inf = std::numeric_limits<Real>::infinity();
    const auto curve = flatCurve(0.03);
    // The number in the message is the parameter's index; a constant parameter has only index 0.
    EXPECT_EQ(errorOf([&] { HullWhite1Factor_Model("hw", curve, constant(inf), constant(0.01)); }),
              "alpha value 0 must be finite: inf");
    EXPECT_EQ(errorOf([&] { HullWhite1Factor_Model("hw", curve, constant(0.05), constant(-inf)); }),
              "sigma value 0 must be finite: -inf");
    // The second step value, index 1, is finite but too large, so only the start of the message is
    // matched.
    PiecewiseConstantParameter2 steps({1.0, 2.0});
    steps.setParam(1, 1.0e200);
    EXPECT_NE(errorOf([&] { HullWhite1Factor_Model("hw", curve, constant(0.05), steps); })
                  .find("sigma value 1 is too large"),
              std::string::npos);
}

// ------------------------------------------------------------------ one-factor base

TEST_F(Fixture, RateOperationsMatchClosedFormsInBothForms) {
    auto curve = zeroCurve();
    HullWhite1Factor_Model m("hw", curve, constant(0.05), constant(0.01));
    HullWhite ql(Handle<YieldTermStructure>(curve), 0.05, 0.01);
    TimeGridExt grid = monthlyGrid(36);
    const Size n = grid.size();
    m.set_timeGrid(grid);
    // set_timeGrid and set_array are both called before evolve_all and the rate operations, so the
    // model is set up for this grid first.
    m.set_array(grid);
    MultiPathExt mp(grid, 1);
    PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(n - 1, 3);
    m.evolve_all(grid, rsg.nextSequence().value, 1, mp);
    const Array x = mp.paths[0];
    // The reference price feeds each grid point's simulated short rate into QuantLib's closed
    // form.
    auto P = [&](Size i, Time T) { return ql.discountBond(grid[i], T, x[i]); };
    Array plain(n), fast(n);

    // spot
    m.spot_calc(grid, x, plain, 2.0);
    // The precalculated variant must match the plain one bit for bit, hence EXPECT_EQ rather than
    // a tolerance.
    m.spot_calc(grid, x, fast, 2.0, m.preCalculatedValues_spot_calc(grid, 2.0));
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(plain[i], -std::log(P(i, grid[i] + 2.0)) / 2.0, 1e-12);
    EXPECT_EQ(plain, fast);

    // forward
    m.forward_calc(grid, x, plain, 1.0, 0.5);
    auto fwdPre = m.preCalculatedValues_forward_calc(grid, 1.0, 0.5);
    m.forward_calc(grid, x, fast, 1.0, 0.5, fwdPre);
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(plain[i], std::log(P(i, grid[i] + 1.0) / P(i, grid[i] + 1.5)) / 0.5, 1e-12);
    EXPECT_EQ(plain, fast);
    // The forward precalculation holds one record per end bond; passing only one is refused.
    std::vector<PreCalculatedValues_IRModel> oneRecord(1, fwdPre[0]);
    EXPECT_EQ(errorOf([&] { m.forward_calc(grid, x, fast, 1.0, 0.5, oneRecord); }),
              "PreCalculatedValues_IRModel's size must 2");

    // discount bond
    m.discountBond_calc(grid, x, plain, 5.0);
    m.discountBond_calc(grid, x, fast, 5.0, m.preCalculatedValues_discountBond_calc(grid, 5.0));
    for (Size i = 0; i < n; ++i)
        EXPECT_NEAR(plain[i], P(i, grid[i] + 5.0), 1e-12);
    EXPECT_EQ(plain, fast);

    // bond returns: shock scaled with sqrt(dt); zero after the maturity
    const Real mat = 1.5;
    m.discountBondReturn_calc(grid, x, plain, mat);
    m.discountBondReturn_calc(grid, x, fast, mat,
                              m.preCalculatedValues_discountBondReturn_calc(grid, mat));
    EXPECT_EQ(plain[0], 0.0);
    for (Size i = 0; i + 1 < n; ++i) {
        const Time t1 = grid[i + 1];
        const Real expected =
            t1 > mat ? 0.0
                     : x[i] * grid.dt(i) - 0.01 * m.B(t1, mat) * std::sqrt(grid.dt(i)) *
                                               m.used_random_arr()[i + 1];
        EXPECT_NEAR(plain[i + 1], expected, 1e-15);
    }
    EXPECT_EQ(plain, fast);
    // Here the maturity moves with t1, always 2 years ahead, so no step is ever past it.
    m.discountBondReturnConstMaturity_calc(grid, x, plain, 2.0);
    m.discountBondReturnConstMaturity_calc(
        grid, x, fast, 2.0, m.preCalculatedValues_discountBondReturnConstMaturity_calc(grid, 2.0));
    EXPECT_EQ(plain[0], 0.0);
    for (Size i = 0; i + 1 < n; ++i) {
        const Time t1 = grid[i + 1];
        EXPECT_NEAR(plain[i + 1],
                    x[i] * grid.dt(i) - 0.01 * m.B(t1, t1 + 2.0) * std::sqrt(grid.dt(i)) *
                                            m.used_random_arr()[i + 1],
                    1e-15);
    }
    EXPECT_EQ(plain, fast);

    // Ibor with two fixings
    const Period tenor(3, Months);
    const Calendar cal = NullCalendar();
    const DayCounter dc = Actual365Fixed();
    // Output slots 0 and 1 take the two fixings; later slots are computed from the model.
    Array fixings(2);
    fixings[0] = 0.011;
    fixings[1] = 0.012;
    m.libor_calc(grid, x, plain, fixings, tenor, cal, dc, ModifiedFollowing, false);
    m.libor_calc(grid, x, fast, fixings, tenor, cal, dc, ModifiedFollowing, false,
                 m.preCalculatedValues_libor_calc(grid, tenor, cal, dc, ModifiedFollowing, false));
    EXPECT_EQ(plain[0], 0.011);
    EXPECT_EQ(plain[1], 0.012);
    for (Size i = 2; i < n; ++i) {
        // the bond on the model's time axis, the accrual by the day counter
        const Date d = grid.dates()[i];
        const Date e = cal.advance(d, tenor, ModifiedFollowing, false);
        // The bond length uses Actual/Actual ISDA time, while the accrual tau uses the passed day
        // counter. For 3 months both are near 0.25 but can differ.
        const Time length = ActualActual(ActualActual::ISDA).yearFraction(d, e);
        const Time tau = dc.yearFraction(d, e);
        EXPECT_NEAR(plain[i], (1.0 / P(i, grid[i] + length) - 1.0) / tau, 1e-12);
    }
    EXPECT_EQ(plain, fast);
    // Fixings covering the whole grid are copied through unchanged, and one fixing more than the
    // grid length is refused.
    Array all(n, 0.02);
    m.libor_calc(grid, x, plain, all, tenor, cal, dc, ModifiedFollowing, false);
    EXPECT_EQ(plain, all);
    EXPECT_THROW(m.libor_calc(grid, x, plain, Array(n + 1, 0.0), tenor, cal, dc,
                              ModifiedFollowing, false),
                 Error);
    // a grid without dates has no Ibor dates
    TimeGridExt undated(1.0, 4);
    Array ux(5, 0.02), uo(5);
    EXPECT_THROW(m.libor_calc(undated, ux, uo, Array(), tenor, cal, dc, Following, false),
                 std::out_of_range);

    // swap: annual fixed leg over 3 years
    const std::vector<Real> acc = {1.0, 1.0, 1.0}, pay = {1.0, 2.0, 3.0};
    m.swap_calc(grid, x, plain, fixings, Period(3, Years), Period(1, Years), acc, pay, 3.0, cal,
                dc);
    m.swap_calc(grid, x, fast, fixings, Period(3, Years), Period(1, Years), acc, pay, 3.0, cal,
                dc,
                m.preCalculatedValues_swap_calc(grid, Period(3, Years), Period(1, Years), acc,
                                                pay, 3.0, cal, dc));
    for (Size i = 2; i < n; ++i) {
        const Real annuity = P(i, grid[i] + 1) + P(i, grid[i] + 2) + P(i, grid[i] + 3);
        EXPECT_NEAR(plain[i], (1.0 - P(i, grid[i] + 3.0)) / annuity, 1e-12);
    }
    EXPECT_EQ(plain, fast);

    // undersized buffers are refused rather than overrun
    Array shortOut(n - 1);
    EXPECT_THROW(m.spot_calc(grid, x, shortOut, 1.0), Error);
    EXPECT_THROW(m.spot_calc(grid, x, plain, 1.0, PreCalculatedValues_IRModel(n - 1, 1)), Error);
}

TEST_F(Fixture, GenericEvolutionTestGenerateAndModelCurve) {
    // The arguments are r0 = 0.03, speed 0.2, level 0.04 and volatility 0.01.
    TestVasicek v(0.03, 0.2, 0.04, 0.01);
    // Eight steps over 2 years give dt = 0.25 and 9 points.
    TimeGridExt grid(2.0, 8);
    MultiPathExt mp(grid, 1);
    std::vector<Real> z(8, 0.3);
    v.evolve_all(grid, z, 1, mp);
    Real x = 0.03;
    for (Size i = 0; i < 8; ++i) {
        // The reference applies the process's own evolve with the same normal 0.3 at every step,
        // starting from r0.
        x = v.process()->evolve(grid[i], Array(1, x), grid.dt(i), Array(1, 0.3))[0];
        EXPECT_NEAR(mp.paths[0][i + 1], x, 1e-15);
    }

    // stand-alone simulation: 3 paths of 2 * 4 + 1 values, reproducible by seed
    auto a = v.test_generate(3, 2, 4, 11), b = v.test_generate(3, 2, 4, 11);
    ASSERT_EQ(a.size(), 3u);
    for (const auto& p : a) {
        EXPECT_EQ(p.size(), 9u);
        EXPECT_EQ(p[0], 0.03);
    }
    EXPECT_EQ(a, b);
    EXPECT_NE(a, v.test_generate(3, 2, 4, 12));
    EXPECT_THROW(v.test_generate(3, 2, 0, 11), Error);

    // the model curve starts at the evaluation date and reprices the model's bonds
    auto curve = v.model_yieldcurve();
    EXPECT_EQ(curve->referenceDate(), today());
    // The curve runs 1200 months from today.
    EXPECT_EQ(curve->maxDate(), today() + Period(1200, Months));
    for (Size i : {1u, 7u, 40u, 400u}) {
        // Offsets of 3, 21, 120 and 1200 months cover a quarter year up to the curve's last date.
        const Date d = today() + Period(Integer(3 * i), Months);
        const Time T = Actual365Fixed().yearFraction(today(), d);
        EXPECT_NEAR(curve->discount(d), v.ql_.discountBond(0.0, T, 0.03), 1e-13) << i;
    }
    // 0.6 years is checked by time rather than by one of the dates above, and is allowed the
    // looser tolerance of 2e-6.
    EXPECT_NEAR(curve->discount(0.6), v.ql_.discountBond(0.0, 0.6, 0.03), 2e-6);
}

TEST_F(Fixture, TestGenerateLeavesStepCoefficientsAlone) {
    HullWhite1Factor_Model m("hw", flatCurve(0.03), constant(0.05), constant(0.01));
    TimeGridExt grid = monthlyGrid(12);
    m.set_timeGrid(grid);
    const std::vector<Real> E = m.stepE();
    // Two paths with 3 * 12 + 1 = 37 values each. stepE computed for the grid before must stay
    // unchanged afterwards.
    auto paths = m.test_generate(2, 3, 12, 5);
    EXPECT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].size(), 37u);
    EXPECT_EQ(m.stepE(), E);
}
