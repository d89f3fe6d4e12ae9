/*
 * Implements the two-factor extended G2 state process as a pair of zero-mean Ornstein-Uhlenbeck
 * factors whose Brownian drivers are correlated by rho. Drift and expectation are taken factor by
 * factor from the two one-dimensional processes. The joint step's standard deviation and
 * covariance are built from the per-factor step deviations and the exact correlation of the step
 * increments given by stepCorrelation.
 */
#include <esg/processes/g2extprocess.hpp>
#include <algorithm>
#include <cmath>

namespace QuantLib {

    namespace g2 {
        // The correlation of the increments differs from rho when the speeds differ. With a = b =
        // 0, g is dt for every argument, so the result is rho dt / dt = rho.
        Real stepCorrelation(Real a, Real b, Real rho, Time dt) {
            // (1 - e^{-k dt}) / k with its limit dt
            auto g = [dt](Real k) { return k > 0.0 ? -std::expm1(-k * dt) / k : dt; };
            // rho' = rho g(a + b) / sqrt(g(2a) g(2b))
            const Real cov = rho * g(a + b);
            const Real var = g(2.0 * a) * g(2.0 * b);
            // With dt = 0 every g is 0, so var is 0 and the step correlation is reported as 0.
            if (!(var > 0.0))
                return 0.0;
            // The result is clamped to [-1, 1] so that rounding cannot make 1 - r * r negative in
            // stdDeviation.
            return std::max(-1.0, std::min(1.0, cov / std::sqrt(var)));
        }
    }

    G2ExtProcess::G2ExtProcess(const Handle<YieldTermStructure>& h, Parameter& a,
                               Parameter& sigma, Parameter& b, Parameter& eta, Real rho)
    : rho_(rho), a_(a), sigma_(sigma), b_(b), eta_(eta),
      xProcess_(ext::make_shared<OrnsteinUhlenbeckProcess2>(a_, sigma_, 0.0, 0.0)),
      yProcess_(ext::make_shared<OrnsteinUhlenbeckProcess2>(b_, eta_, 0.0, 0.0)),
      termStructure_(h) {}

    void G2ExtProcess::setParameters(const Parameter& a, const Parameter& sigma,
                                     const Parameter& b, const Parameter& eta) {
        a_ = a;
        sigma_ = sigma;
        b_ = b;
        eta_ = eta;
        // The inner processes get the new parameters as well, since drift, expectation and
        // stdDeviation read them there.
        xProcess_->setParameters(a_, sigma_);
        yProcess_->setParameters(b_, eta_);
    }

    Array G2ExtProcess::initialValues() const {
        Array v(2);
        v[0] = x0_;
        v[1] = y0_;
        return v;
    }

    Array G2ExtProcess::drift(Time t, const Array& x) const {
        Array d(2);
        d[0] = xProcess_->drift(t, x[0]);
        d[1] = yProcess_->drift(t, x[1]);
        return d;
    }

    Matrix G2ExtProcess::diffusion(Time t, const Array&) const {
        const Real s = sigma_(t), e = eta_(t);
        Matrix m(2, 2, 0.0);
        m[0][0] = s;
        m[1][0] = rho_ * s;
        m[1][1] = e * std::sqrt(1.0 - rho_ * rho_);
        return m;
    }

    Array G2ExtProcess::expectation(Time t0, const Array& x0, Time dt) const {
        Array e(2);
        e[0] = xProcess_->expectation(t0, x0[0], dt);
        e[1] = yProcess_->expectation(t0, x0[1], dt);
        return e;
    }

    Matrix G2ExtProcess::stdDeviation(Time t0, const Array& x0, Time dt) const {
        const Real s1 = xProcess_->stdDeviation(t0, x0[0], dt);
        const Real s2 = yProcess_->stdDeviation(t0, x0[1], dt);
        // Speeds are read at t0 only, so the step correlation assumes a and b constant across the
        // step.
        const Real r = g2::stepCorrelation(a_(t0), b_(t0), rho_, dt);
        Matrix m(2, 2, 0.0);
        m[0][0] = s1;
        m[1][0] = r * s2;
        // The lower Cholesky factor of [[s1^2, r s1 s2], [r s1 s2, s2^2]].
        m[1][1] = s2 * std::sqrt(1.0 - r * r);
        return m;
    }

    Matrix G2ExtProcess::covariance(Time t0, const Array& x0, Time dt) const {
        const Matrix s = stdDeviation(t0, x0, dt);
        // Rebuilds the covariance from the Cholesky factor, so it always matches stdDeviation.
        return s * transpose(s);
    }

}
