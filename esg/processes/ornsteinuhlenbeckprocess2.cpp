/*
 * Gives the Ornstein-Uhlenbeck process its checks and step moments: the constructor refuses a
 * speed or volatility that is negative at both time 0 and time 200, setParameters replaces both
 * later without that check, and every moment over a step freezes the parameters at t0.
 */
#include <esg/processes/ornsteinuhlenbeckprocess2.hpp>
#include <esg/math/constants.hpp>
#include <ql/errors.hpp>
#include <cmath>

namespace QuantLib {

    namespace {
        // a parameter negative at time 0 may still be valid from this time on
        const Time kLateCheck = 200.0;

        bool nonNegativeSomewhere(const Parameter& p) {
            // written so that NaN counts as negative
            return p(0.0) >= 0.0 || p(kLateCheck) >= 0.0;
        }
    }

    OrnsteinUhlenbeckProcess2::OrnsteinUhlenbeckProcess2(Parameter& speed, Parameter& volatility,
                                                         Real x0, Real level)
    : x0_(x0), level_(level), speed_(speed), volatility_(volatility) {
        QL_REQUIRE(nonNegativeSomewhere(speed_), "negative speed given");
        QL_REQUIRE(nonNegativeSomewhere(volatility_), "negative volatility given");
    }

    void OrnsteinUhlenbeckProcess2::setParameters(const Parameter& speed,
                                                  const Parameter& volatility) {
        speed_ = speed;
        volatility_ = volatility;
    }

    Real OrnsteinUhlenbeckProcess2::expectation(Time t0, Real x0, Time dt) const {
        return level_ + (x0 - level_) * std::exp(-speed_(t0) * dt);
    }

    Real OrnsteinUhlenbeckProcess2::variance(Time t0, Real, Time dt) const {
        const Real a = speed_(t0), s = volatility_(t0);
        // A small or negative speed would divide by almost zero, so the Brownian variance s^2 dt
        // is used; e.g. a = 0, s = 0.01, dt = 2 gives 0.0002.
        if (a < sqrtMachineEpsilon)
            return s * s * dt;
        return 0.5 * s * s / a * (1.0 - std::exp(-2.0 * a * dt));
    }

    Real OrnsteinUhlenbeckProcess2::stdDeviation(Time t0, Real x0, Time dt) const {
        return std::sqrt(variance(t0, x0, dt));
    }

}
