// Hull-White with step-wise mean reversion and volatility: the simulated
// discount factors and the model's bond prices against the expectations of
// its dynamics, computed here by Gauss-Legendre quadrature of the defining
// integrals (no closed form of the model is reused), and its bond options
// against QuantLib's Gsr model.
#include "archive_fixture.hpp"
#include "models_support.hpp"
#include "support.hpp"
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/factories/esg_class_factory/evolverfactory.hpp>
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <gtest/gtest.h>
#include <ql/math/integrals/gaussianquadratures.hpp>
#include <ql/math/matrix.hpp>
#include <ql/models/shortrate/onefactormodels/gsr.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/zerocurve.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>
#include <cmath>
#include <functional>

using namespace QuantLib;
using namespace archive_test;
using namespace models_test;
using namespace test_support;

namespace {

    //! a step function: values[i] up to and including times[i], the last value beyond
    struct Steps {
        // Ascending step ends. Each value holds up to and including its time, and past the last
        // time the last value is reused. With times {2, 5, 6} and values {0.005, 0.02, 0.01}, t =
        // 2 gives 0.005, t = 5.5 gives 0.01, and t = 9 falls through to values.back(), also 0.01.
        std::vector<Time> times;
        std::vector<Real> values;
        Real operator()(Time t) const {
            for (Size i = 0; i < times.size(); ++i)
                if (t <= times[i])
                    return values[i];
            // Also reached when times is empty, which leaves a constant parameter. In that case
            // values must hold at least one entry.
            return values.back();
        }
        // Builds the model's parameter from the same times and values the quadrature reads, so the
        // model and its reference are set up from one definition of the steps.
        Parameter parameter() const {
            PiecewiseConstantParameter2 p(times);
            for (Size i = 0; i < values.size(); ++i)
                p.setParam(i, values[i]);
            return p;
        }
    };

    /* The Gaussian integrals of the model by quadrature: K(s, t) = exp(-int_s^t a),
       B(s, t) = int_s^t K(s, u) du, phi(t) = f(t) + int_0^t sigma^2 K(s, t) B(s, t) ds,
       V(t) = int_0^t sigma^2 K(s, t)^2 ds; every integral is split where a parameter
       steps, so each piece is smooth. */
    class Quadrature {
      public:
        // The 20 Gauss-Legendre nodes on [-1, 1] and their weights are copied once and reused for
        // every piece. The breaks merge both parameters' step times and are sorted so that
        // integrate() can emit ascending cuts. A time shared by both parameters stays twice, which
        // only adds a zero-width piece.
        Quadrature(Steps a, Steps sigma, ext::shared_ptr<YieldTermStructure> curve)
        : a_(std::move(a)), s_(std::move(sigma)), curve_(std::move(curve)) {
            GaussLegendreIntegration gl(20);
            x_.assign(gl.x().begin(), gl.x().end());
            w_.assign(gl.weights().begin(), gl.weights().end());
            breaks_ = a_.times;
            breaks_.insert(breaks_.end(), s_.times.begin(), s_.times.end());
            std::sort(breaks_.begin(), breaks_.end());
        }

        // Cuts [lo, hi] at every break strictly inside it. Each piece's nodes are then mapped from
        // [-1, 1] by mid + half * x and weighted by half. Example: lo = 0, hi = 3 with breaks {1,
        // 2, 5, 6} gives pieces [0, 1], [1, 2] and [2, 3]. With lo == hi, the single piece has
        // half = 0 and the sum is 0.
        Real integrate(const std::function<Real(Real)>& f, Time lo, Time hi) const {
            std::vector<Time> cuts{lo};
            for (Time b : breaks_)
                if (b > lo && b < hi)
                    cuts.push_back(b);
            cuts.push_back(hi);
            Real sum = 0.0;
            for (Size k = 0; k + 1 < cuts.size(); ++k) {
                const Real mid = 0.5 * (cuts[k] + cuts[k + 1]), half = 0.5 * (cuts[k + 1] - cuts[k]);
                for (Size i = 0; i < x_.size(); ++i)
                    sum += w_[i] * half * f(mid + half * x_[i]);
            }
            return sum;
        }

        //! int_0^t a, summed over the steps
        Real lambda(Time t) const {
            Real sum = 0.0;
            Time from = 0.0;
            for (Size i = 0; i < a_.times.size() && from < t; ++i) {
                const Time to = std::min(t, a_.times[i]);
                sum += a_.values[i] * (to - from);
                from = to;
            }
            return sum + (t > from ? a_.values.back() * (t - from) : 0.0);
        }
        // Since K(s, t) = exp(Λ(s) - Λ(t)), K(s, s) = 1 and K(s, t) K(t, u) = K(s, u). The
        // bank-account test relies on this to chain per-step decays.
        Real K(Time s, Time t) const { return std::exp(-(lambda(t) - lambda(s))); }
        // The integrand calls lambda twice per node. Nested inside other integrals, this makes
        // bond and phi evaluations costly but exact to quadrature accuracy.
        Real B(Time s, Time t) const {
            return integrate([&](Real u) { return K(s, u); }, s, t);
        }
        Real sigma2(Time s) const { return s_(s) * s_(s); }
        // The instantaneous continuous forward f(t), read as a zero-length forward rate at t.
        Real forward(Time t) const {
            return curve_->forwardRate(t, t, Continuous, NoFrequency).rate();
        }
        Real phi(Time t) const {
            return forward(t) +
                   integrate([&](Real s) { return sigma2(s) * K(s, t) * B(s, t); }, 0.0, t);
        }
        Real V(Time t) const {
            return integrate([&](Real s) { return sigma2(s) * K(s, t) * K(s, t); }, 0.0, t);
        }

        /* E[exp(-int_t^T r du) | r(t) = r]: the integral is Gaussian with mean
           int_t^T phi + B(t, T) (r - phi(t)) and variance int_t^T sigma^2 B(s, T)^2 ds */
        Real bondFromDynamics(Time t, Time T, Real r) const {
            // ln(P(0,t)/P(0,T)) is the integral of f from t to T. The double integral adds phi - f
            // over [t, T], so together they give the integral of phi.
            const Real curvePart = std::log(curve_->discount(t) / curve_->discount(T));
            const Real convexity = integrate(
                [&](Real u) {
                    return integrate([&](Real s) { return sigma2(s) * K(s, u) * B(s, u); }, 0.0, u);
                },
                t, T);
            const Real mean = curvePart + convexity + B(t, T) * (r - phi(t));
            const Real var =
                integrate([&](Real s) { return sigma2(s) * B(s, T) * B(s, T); }, t, T);
            // The expectation of exp(-X) for Gaussian X with this mean and variance.
            return std::exp(-mean + 0.5 * var);
        }

      private:
        // Step functions for mean reversion and volatility, kept so the integrands can evaluate
        // them pointwise.
        Steps a_, s_;
        ext::shared_ptr<YieldTermStructure> curve_;
        std::vector<Real> x_, w_;
        // Union of both parameters' step times, sorted, with duplicates allowed.
        std::vector<Time> breaks_;
    };

    struct Case {
        const char* name;
        Steps a, sigma;
    };

    // The step times of a and sigma interleave, so pieces are cut by both. In the first case, a
    // has a single value, so mean reversion is a constant 0.05.
    const Case cases[] = {
        {"step-wise sigma", {{1.0}, {0.05}}, {{2.0, 5.0, 6.0}, {0.005, 0.02, 0.01}}},
        {"step-wise alpha and sigma",
         {{1.0, 4.0, 7.0}, {0.03, 0.15, 0.01}},
         {{2.0, 5.0, 6.0}, {0.005, 0.02, 0.01}}},
    };

    ext::shared_ptr<HullWhite1Factor_Model> model(const Case& c,
                                                  const ext::shared_ptr<YieldTermStructure>& yc) {
        return ext::make_shared<HullWhite1Factor_Model>("hw", yc, c.a.parameter(),
                                                        c.sigma.parameter());
    }

}

TEST_F(Fixture, StepwiseBondPricesAreTheExpectationsOfTheDynamics) {
    auto yc = zeroCurve();
    for (const Case& c : cases) {
        const auto hw = model(c, yc);
        HullWhite1Factor_Model& m = *hw;
        Quadrature q(c.a, c.sigma, yc);
        struct Bond { Time t, T; Real r; };
        // The first bond starts today at the model's r0. The others start inside a step and run
        // past the last step time of 7, so both the interior and the extrapolated steps are
        // exercised.
        for (const Bond& b : {Bond{0.0, 5.0, m.r0()}, Bond{3.0, 8.0, 0.03}, Bond{1.5, 12.0, 0.01},
                              Bond{4.5, 6.0, 0.05}}) {
            // The model's affine price A(t, T) exp(-B(t, T) r), checked against the expectation
            // computed by quadrature.
            const Real model = m.A(b.t, b.T) * std::exp(-m.B(b.t, b.T) * b.r);
            EXPECT_NEAR(model, q.bondFromDynamics(b.t, b.T, b.r), 1e-8)
                << c.name << ": P(" << b.t << ", " << b.T << ")";
        }
        // the expected rate and the exact transition's variance
        const std::vector<Time> times = {0.5, 2.0, 3.0, 5.5, 9.0};
        TimeGridExt g(times.begin(), times.end());
        Array mean(g.size());
        // Fills mean with the model's expected short rate at each grid time, which must equal phi.
        // Then set_timeGrid builds the per-step coefficients that stepS and stepE expose.
        m.analytic_value(mean, g, 0);
        m.set_timeGrid(g);
        for (Size i = 0; i < g.size(); ++i) {
            EXPECT_NEAR(mean[i], q.phi(g[i]), 1e-12) << c.name << " t = " << g[i];
            if (i + 1 < g.size()) {
                // Variance of r(g_{i+1}) given r(g_i). The model's step standard deviation must be
                // its square root, and the step decay stepE must equal K over the step.
                const Real var = q.integrate(
                    [&](Real s) { return q.sigma2(s) * std::pow(q.K(s, g[i + 1]), 2); }, g[i],
                    g[i + 1]);
                EXPECT_NEAR(m.stepS()[i], std::sqrt(var), 1e-12) << c.name << " step " << i;
                EXPECT_NEAR(m.stepE()[i], q.K(g[i], g[i + 1]), 1e-14) << c.name << " step " << i;
            }
        }
        // the option on a bond: ln P(T, S) has standard deviation B(T, S) sqrt(V(T))
        const Real v = q.B(3.0, 8.0) * std::sqrt(q.V(3.0));
        // Black's formula is homogeneous. The option price, P(0,3) times Black on forward
        // P(0,8)/P(0,3) and strike 0.85, therefore equals Black on forward P(0,8) and strike 0.85
        // P(0,3) with no discount factor.
        const Real fwd = yc->discount(8.0), strike = 0.85 * yc->discount(3.0);
        EXPECT_NEAR(m.discountBondOption(Option::Call, 0.85, 3.0, 8.0),
                    blackFormula(Option::Call, strike, fwd, v), 1e-12)
            << c.name;
    }
}

TEST_F(Fixture, StepwiseBondOptionsMatchQuantLibsGsr) {
    // QuantLib's Gsr takes both parameters step-wise (on common step dates) and
    // prices an option on a bond by integrating over its state; the steps fall
    // on whole years, whose dates are exact times under the curve's Actual/365
    auto yc = zeroCurve();
    // Mean reversion of zero and a negative step reach cases that closed forms divide by a or need
    // a > 0 for.
    const Case more[] = {
        {"zero and steep mean reversion", {{2.0, 5.0, 6.0}, {0.0, 0.2, 0.0}},
         {{1.0, 4.0, 7.0}, {0.012, 0.004, 0.02}}},
        {"a negative mean reversion step", {{1.0, 4.0, 7.0}, {0.1, -0.02, 0.2}},
         {{2.0, 5.0, 6.0}, {0.01, 0.015, 0.01}}},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(more), std::end(more));
    for (const Case& c : all) {
        // Gsr takes one set of step dates for both parameters. The two lists are merged, sorted
        // and de-duplicated so no date repeats.
        std::vector<Time> steps = c.a.times;
        steps.insert(steps.end(), c.sigma.times.begin(), c.sigma.times.end());
        std::sort(steps.begin(), steps.end());
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        std::vector<Date> dates;
        std::vector<Real> vols, reversions;
        Time from = 0.0;
        for (Time t : steps) {
            dates.push_back(today() + Integer(std::lround(365.0 * t)));
            // Each parameter is sampled at the midpoint of (from, t], never at a step boundary
            // where Steps switches. Example with steps {1, 2, 4, 5, 6, 7} in the first extra case:
            // (2, 4] samples t = 3, giving sigma 0.004 and a 0.2.
            vols.push_back(c.sigma(0.5 * (from + t)));
            reversions.push_back(c.a(0.5 * (from + t)));
            from = t;
        }
        // One more value past the last date, as Gsr takes one more volatility than step dates. It
        // is sampled a year beyond, where Steps returns its last value.
        vols.push_back(c.sigma(from + 1.0));
        reversions.push_back(c.a(from + 1.0));
        const Gsr gsr(Handle<YieldTermStructure>(yc), dates, vols, reversions);
        const auto hw = model(c, yc);
        struct BondOption { Integer expiry, maturity; };
        for (const BondOption& o : {BondOption{1, 5}, BondOption{3, 9}, BondOption{6, 15}}) {
            // Whole multiples of 365 days, so under Actual/365 these dates sit exactly at the
            // integer times passed to the library's model.
            const Date expiry = today() + 365 * o.expiry, maturity = today() + 365 * o.maturity;
            for (Real k : {0.9, 1.0}) {
                // k times the forward bond price P(0, maturity)/P(0, expiry), so one strike is at
                // the forward and one 10% below.
                const Real strike = k * yc->discount(maturity) / yc->discount(expiry);
                // Gsr prices at today with state 0 on its own curve. Its state integral spans 12
                // standard deviations on 512 points, which the 3e-6 tolerance allows for.
                for (Option::Type type : {Option::Call, Option::Put})
                    EXPECT_NEAR(hw->discountBondOption(type, strike, o.expiry, o.maturity),
                                gsr.zerobondOption(type, expiry, expiry, maturity, strike,
                                                   Null<Date>(), 0.0,
                                                   Handle<YieldTermStructure>(), 12.0, 512),
                                3e-6)
                        << c.name << ": " << type << " " << o.expiry << "Y on " << o.maturity
                        << "Y, strike " << k << " x forward";
            }
        }
    }
}

TEST_F(Fixture, StepwiseDiscountFactorsThroughTheGeneratorMatchTheBankAccount) {
    ScratchDir dir;
    auto yc = zeroCurve();
    // monthly over ten years, on the scenario grid's Actual/Actual (ISDA) axis
    const TimeGridExt g = datedGrid(today(), 120, 1 * Months, ActualActual(ActualActual::ISDA));
    // N steps on 121 grid points, with 10000 paths per case.
    const Size N = g.size() - 1, paths = 10000;
    for (const Case& c : cases) {
        auto m = model(c, yc);
        auto df = ext::make_shared<DiscountFactorCalc>("df", m);
        // One model and one calculation under a 1x1 correlation. The pseudo-random Mersenne
        // Twister sequence has dimension N and seed 2024, and results are written to the scratch
        // file read back below.
        auto gen = EvolverFactory::scenario_generator2(
            {m}, {df}, Matrix(1, 1, 1.0), g,
            RsgFactory::rsg(long(paths), long(N), 2024, 0, false, "pseudo", "mersennetwister",
                            "invnormal"),
            dir.file("stepwise.npz"), false);
        ASSERT_EQ(gen->generate(), 0) << c.name;
        ScenarioResultReader r(dir.file("stepwise.npz"));

        // the stored factor is exp(-sum_i r(t_i) dt_i), a Gaussian exponent with
        // mean sum phi(t_i) dt_i and covariance Cov(x_i, x_j) = K(t_i, t_j) V(t_i), i <= j
        Quadrature q(c.a, c.sigma, yc);
        // Evaluated once per grid time, because each phi and V call nests quadratures.
        std::vector<Real> phi(g.size()), V(g.size());
        for (Size i = 0; i < g.size(); ++i) {
            phi[i] = q.phi(g[i]);
            V[i] = q.V(g[i]);
        }
        std::vector<Real> decay(N);  // K over each step
        for (Size i = 0; i < N; ++i)
            decay[i] = q.K(g[i], g[i + 1]);
        // Positions 24, 60 and 120 are 2, 5 and 10 years on the monthly grid. Only the first k
        // steps enter the sum.
        for (Size k : {24u, 60u, 120u}) {
            Real mean = 0.0, var = 0.0;
            // The double loop sums the covariance of x_i dt_i over i <= j, counting off-diagonal
            // terms twice. Kij chains the per-step decays into K(t_i, t_j): for j = i + 1 it is
            // decay[i], and for j = i + 2 it is decay[i] decay[i + 1].
            for (Size i = 0; i < k; ++i) {
                mean += phi[i] * g.dt(i);
                Real Kij = 1.0;
                var += g.dt(i) * g.dt(i) * V[i];
                for (Size j = i + 1; j < k; ++j) {
                    Kij *= decay[j - 1];
                    var += 2.0 * g.dt(i) * g.dt(j) * Kij * V[i];
                }
            }
            const Real exact = std::exp(-mean + 0.5 * var);

            const std::vector<double> values = r.multiPathAllTPos(k)[1];
            double s = 0.0, s2 = 0.0;
            for (double v : values) {
                s += v;
                s2 += v * v;
            }
            const double avg = s / paths;
            // Standard error of the sample mean from the unbiased sample variance. The check
            // allows four of them.
            const double se = std::sqrt((s2 / paths - avg * avg) / (paths - 1));
            EXPECT_NEAR(avg, exact, 4.0 * se) << c.name << " at " << g[k] << " years";
        }
    }
}

namespace {
    // a volatility that grows linearly with time: not a step function
    class LinearParameter : public Parameter {
        class Impl : public Parameter::Impl {
          public:
            // Grows linearly in t and has no steps, so the model must reject it for either role.
            Real value(const Array& p, Time t) const override { return p[0] * (1.0 + t); }
        };

      public:
        explicit LinearParameter(Real v)
        : Parameter(1, ext::make_shared<Impl>(), NoConstraint()) {
            params_[0] = v;
        }
    };
}

TEST_F(Fixture, ParametersThatAreNotStepwiseAreRefused) {
    auto yc = zeroCurve();
    EXPECT_EQ(errorOf([&] {
                  HullWhite1Factor_Model("hw", yc, ConstantParameter(0.05, NoConstraint()),
                                         LinearParameter(0.01));
              }),
              "the volatility must be constant or step-wise in time");
    EXPECT_EQ(errorOf([&] {
                  HullWhite1Factor_Model("hw", yc, LinearParameter(0.05),
                                         ConstantParameter(0.01, NoConstraint()));
              }),
              "the mean reversion must be constant or step-wise in time");
    // QuantLib's own step-wise parameter (steps starting at its times) is read as such
    PiecewiseConstantParameter qlSigma({2.0, 5.0}, NoConstraint());
    qlSigma.setParam(0, 0.005);
    qlSigma.setParam(1, 0.02);
    qlSigma.setParam(2, 0.01);
    HullWhite1Factor_Model m("hw", yc, ConstantParameter(0.05, NoConstraint()), qlSigma);
    // Matches the model built here, with constant a = 0.05 and the same volatility steps, so the
    // bond price must agree with the quadrature.
    Quadrature q({{1.0}, {0.05}}, {{2.0, 5.0, 6.0}, {0.005, 0.02, 0.01}}, yc);
    EXPECT_NEAR(m.A(3.0, 8.0) * std::exp(-m.B(3.0, 8.0) * 0.03), q.bondFromDynamics(3.0, 8.0, 0.03),
                1e-8);
}
