// Closed-form pieces of Gaussian (Ornstein-Uhlenbeck) short-rate models, stable for small speeds.
#ifndef esg_models_shortrate_shortratemath_hpp
#define esg_models_shortrate_shortratemath_hpp

#include <esg/math/constants.hpp>
#include <ql/types.hpp>
#include <cmath>

namespace QuantLib {
    namespace shortrate {

        //! below this speed the closed forms take their a -> 0 limits
        const Real kTinySpeed = sqrtMachineEpsilon;

        //! (1 - e^{-a tau}) / a, and tau for a tiny speed
        inline Real ouB(Real a, Time tau) {
            if (a < kTinySpeed)
                return tau;
            return -std::expm1(-a * tau) / a;
        }

        //! sqrt((1 - e^{-2 a T}) / (2 a)), and sqrt(T) for a tiny speed
        inline Real ouStdDevFactor(Real a, Time T) {
            if (a < kTinySpeed)
                return std::sqrt(T);
            return std::sqrt(-0.5 * std::expm1(-2.0 * a * T) / a);
        }

        /*! -s^2 / (2 a^2) (B - tau) - s^2 B^2 / (4 a), the convexity part of a
            Vasicek bond's ln A, as s^2 tau^3 / 4 g(a tau) with
            g(x) = (2x - 2u - u^2) / x^3, u = 1 - e^{-x}; a series for small x
            keeps it exact where the two terms nearly cancel (limit s^2 tau^3 / 6). */
        inline Real ouBondConvexity(Real a, Real s, Time tau) {
            const Real x = (a < kTinySpeed ? 0.0 : a) * tau;
            Real g;
            if (x < 0.25) {
                // Taylor coefficients of g at 0
                static const Real c[] = {
                    2.0 / 3.0,          -1.0 / 2.0,           7.0 / 30.0,
                    -1.0 / 12.0,        31.0 / 1260.0,        -1.0 / 160.0,
                    127.0 / 90720.0,    -17.0 / 60480.0,      73.0 / 1425600.0,
                    -31.0 / 3628800.0,  2047.0 / 1556755200.0, -1.0 / 5322240.0,
                    8191.0 / 326918592000.0, -5461.0 / 1743565824000.0};
                g = 0.0;
                for (int k = 13; k >= 0; --k)
                    g = g * x + c[k];
            } else {
                const Real u = -std::expm1(-x);
                g = (2.0 * (x - u) - u * u) / (x * x * x);
            }
            return 0.25 * s * s * tau * tau * tau * g;
        }

    }
}

#endif
