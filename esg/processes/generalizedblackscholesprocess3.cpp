/*
 * Implements a one-dimensional log-normal price process over shared-pointer curves and a Black
 * volatility surface. Its drift is r - q - sigma^2 / 2, using short-interval forwards of the two
 * curves. Its state is the price, and apply exponentiates each increment. A step therefore takes
 * the discretization's drift and standard deviation on the logarithm and applies them to the price
 * multiplicatively.
 */
#include <esg/processes/generalizedblackscholesprocess3.hpp>
#include <ql/errors.hpp>
#include <ql/processes/eulerdiscretization.hpp>
#include <cmath>
#include <utility>

namespace QuantLib {

    namespace {
        template <class T>
        const ext::shared_ptr<T>& required(const ext::shared_ptr<T>& p) {
            // Returns the pointer unchanged so the check can be used inline; an empty pointer
            // throws.
            QL_REQUIRE(p, "Boost assertion failed: px != 0");
            return p;
        }
    }

    GeneralizedBlackScholesProcess3::GeneralizedBlackScholesProcess3(
        Real x0, ext::shared_ptr<YieldTermStructure> dividendTS,
        ext::shared_ptr<YieldTermStructure> riskFreeTS,
        ext::shared_ptr<BlackVolTermStructure> blackVolTS,
        const ext::shared_ptr<discretization>& disc)
    : StochasticProcess1D(disc ? disc : ext::make_shared<EulerDiscretization>()), x0_(x0),
      riskFreeTS_(std::move(riskFreeTS)), dividendTS_(std::move(dividendTS)),
      blackVolTS_(std::move(blackVolTS)) {
        required(riskFreeTS_);
        required(dividendTS_);
        required(blackVolTS_);
    }

    Rate GeneralizedBlackScholesProcess3::riskFreeForward(Time t) const {
        // The forward over [t, t + forwardStep] with extrapolation is used as r(t), so times
        // beyond the curve do not throw.
        return riskFreeTS_->forwardRate(t, t + forwardStep, Continuous, NoFrequency, true).rate();
    }

    Rate GeneralizedBlackScholesProcess3::dividendForward(Time t) const {
        return dividendTS_->forwardRate(t, t + forwardStep, Continuous, NoFrequency, true).rate();
    }

    Real GeneralizedBlackScholesProcess3::diffusion(Time t, Real x) const {
        return blackVolTS_->blackVol(t, x, true);
    }

    Real GeneralizedBlackScholesProcess3::drift(Time t, Real x) const {
        const Real sigma = diffusion(t, x);
        // The -sigma^2 / 2 term is the Ito correction needed because the state moves in log space.
        return riskFreeForward(t) - dividendForward(t) - 0.5 * sigma * sigma;
    }

    Real GeneralizedBlackScholesProcess3::expectation(Time, Real, Time) const {
        QL_FAIL("not implemented");
    }

    Real GeneralizedBlackScholesProcess3::apply(Real x0, Real dx) const {
        // With x0 = 100 and dx = 0.01 the result is about 101.005, and the price stays positive
        // for any finite dx.
        return x0 * std::exp(dx);
    }

    Real GeneralizedBlackScholesProcess3::evolve(Time t0, Real x0, Time dt, Real dw) const {
        // Drift and deviation come from the discretization, and their sum is applied as a log
        // increment.
        return apply(x0, discretization_->drift(*this, t0, x0, dt) + stdDeviation(t0, x0, dt) * dw);
    }

    Time GeneralizedBlackScholesProcess3::time(const Date& d) const {
        // Times are measured from the risk-free curve's reference date in its own day counter.
        return riskFreeTS_->dayCounter().yearFraction(riskFreeTS_->referenceDate(), d);
    }

}
