/*
 * Provides the short-rate process objects for Black-Karasinski and Hull-White, plus a Hull-White
 * variant whose step is kept positive. Hull-White reads the curve's instantaneous forward on every
 * call. When the parameters are constant it uses closed forms. Otherwise it uses the
 * HullWhiteGaussianTerms integrals rebuilt by the constructor and by setParameters. Its step is
 * the exact Gaussian transition: expectation from alpha and the decay factor, plus stdDeviation
 * times the draw.
 */
#include <esg/processes/hullwhite1factorprocess.hpp>
#include <esg/math/constants.hpp>
#include <ql/errors.hpp>
#include <cmath>
#include <utility>

namespace QuantLib {

    namespace {

        Real instForward(const Handle<YieldTermStructure>& ts, Time t) {
            // Equal start and end times ask the curve for the instantaneous forward at t.
            return ts->forwardRate(t, t, Continuous, NoFrequency).rate();
        }

        // Only the values at time 0 are checked, so a parameter that turns negative later passes.
        void checkAtZero(const Parameter& a, const Parameter& sigma) {
            QL_REQUIRE(a(0.0) >= 0.0, "negative a given");
            QL_REQUIRE(sigma(0.0) >= 0.0, "negative sigma given");
        }
    }

    // ---- BK1FactorProcess ----

    BK1FactorProcess::BK1FactorProcess(const Handle<YieldTermStructure>& termStructure,
                                       Parameter& a, Parameter& sigma)
    : termStructure_(termStructure), a_(a), sigma_(sigma) {
        checkAtZero(a_, sigma_);
    }

    Real BK1FactorProcess::x0() const { return instForward(termStructure_, 0.0); }

    void BK1FactorProcess::setParameters(const Parameter& a, const Parameter& sigma) {
        a_ = a;
        sigma_ = sigma;
    }

    // ---- HullWhite1FactorProcess ----

    HullWhite1FactorProcess::HullWhite1FactorProcess(
        const Handle<YieldTermStructure>& termStructure, Parameter& a, Parameter& sigma)
    : termStructure_(termStructure), a_(a), sigma_(sigma) {
        checkAtZero(a_, sigma_);
        // Building the terms also refuses parameters that are not constant or step-wise.
        terms_ = HullWhiteGaussianTerms(a_, sigma_);
    }

    void HullWhite1FactorProcess::setParameters(const Parameter& a, const Parameter& sigma) {
        // The terms are built before any member is assigned, so a refused parameter leaves the
        // process unchanged.
        HullWhiteGaussianTerms terms(a, sigma);
        a_ = a;
        sigma_ = sigma;
        terms_ = std::move(terms);
    }

    Real HullWhite1FactorProcess::x0() const { return instForward(termStructure_, 0.0); }

    Real HullWhite1FactorProcess::alpha(Time t) const {
        if (!terms_.isConstant())
            return instForward(termStructure_, t) + terms_.C(t);
        const Real a = a_(t), s = sigma_(t);
        // expm1 keeps full precision for a small mean reversion
        const Real g = a > machineEpsilon ? s / a * (-std::expm1(-a * t)) : s * t;
        return instForward(termStructure_, t) + 0.5 * g * g;
    }

    Real HullWhite1FactorProcess::drift(Time t, Real r) const {
        const Real a = a_(t), s = sigma_(t);
        // The slope of the forward, f', is a forward difference over h = 1e-4.
        const Real h = 0.0001;
        const Real f = instForward(termStructure_, t);
        const Real fh = instForward(termStructure_, t + h);
        // theta = alpha' + a alpha = f' + a f + V(t)
        const Real variance = terms_.isConstant()
                                  ? s * s / (2.0 * a) * (1.0 - std::exp(-2.0 * a * t))
                                  : terms_.V(t);
        // theta = f'(t) + a f(t) + V(t), with V the variance accumulated from time 0, then drift =
        // theta - a r.
        const Real theta = variance + a * f + (fh - f) / h;
        return theta - a * r;
    }

    Real HullWhite1FactorProcess::diffusion(Time t, Real) const { return sigma_(t); }

    Real HullWhite1FactorProcess::expectation(Time t0, Real r0, Time dt) const {
        const Real e = terms_.isConstant() ? std::exp(-a_(t0) * dt) : terms_.K(t0, t0 + dt);
        // Equals alpha(t0 + dt) + (r0 - alpha(t0)) e, so r0 = alpha(t0) gives exactly alpha(t0 +
        // dt).
        return alpha(t0 + dt) + r0 * e - alpha(t0) * e;
    }

    Real HullWhite1FactorProcess::variance(Time t0, Real, Time dt) const {
        if (!terms_.isConstant())
            return terms_.stepVariance(t0, t0 + dt);
        const Real a = a_(t0), s = sigma_(t0);
        // Below sqrt of machine epsilon the variance uses its limit s^2 dt.
        if (a < sqrtMachineEpsilon)
            return s * s * dt;
        return s * s / (2.0 * a) * (-std::expm1(-2.0 * a * dt));
    }

    Real HullWhite1FactorProcess::stdDeviation(Time t0, Real r0, Time dt) const {
        return std::sqrt(variance(t0, r0, dt));
    }

    Real HullWhite1FactorProcess::evolve(Time t0, Real r0, Time dt, Real dw) const {
        // The exact transition: mean plus standard deviation times the draw, with no
        // discretization involved.
        return apply(expectation(t0, r0, dt), stdDeviation(t0, r0, dt) * dw);
    }

    // ---- HullWhite1FactorPositiveProcess ----

    HullWhite1FactorPositiveProcess::HullWhite1FactorPositiveProcess(
        const Handle<YieldTermStructure>& termStructure, Parameter& a, Parameter& sigma,
        int resetToZero)
    : HullWhite1FactorProcess(termStructure, a, sigma), resetToZero_(resetToZero) {}

    Real HullWhite1FactorPositiveProcess::evolve(Time t0, Real r0, Time dt, Real dw) const {
        const Real v = HullWhite1FactorProcess::evolve(t0, r0, dt, dw);
        // A not-a-number result also fails this test and is replaced.
        if (v > 0.0)
            return v;
        return resetToZero_ != 0 ? 0.0 : r0;
    }

}
