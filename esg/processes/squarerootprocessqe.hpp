// Square-root (CIR) process stepped with Andersen's quadratic-exponential scheme.
#ifndef esg_processes_squarerootprocessqe_hpp
#define esg_processes_squarerootprocessqe_hpp

#include <ql/processes/squarerootprocess.hpp>
#include <algorithm>
#include <cmath>

namespace QuantLib {

    namespace cir {

        //! per-step constants of the transition over dt
        struct StepCoefficients {
            Real E;     //!< e^{-speed dt}
            Real c1;    //!< conditional variance per unit of the start value
            Real c2;    //!< conditional variance from the mean level
        };

        StepCoefficients stepCoefficients(Real speed, Real mean, Real sigma, Time dt);

        /*! One step from x >= 0 driven by the standard normal z: the
            conditional mean m = mean + (x - mean) E and variance
            s^2 = x c1 + c2 are matched exactly, with a squared Gaussian
            a (b + z)^2 where s^2 / m^2 <= 1.5, otherwise a point mass at 0
            with an exponential tail (drawn through the normal's
            probability).  The result is never negative nor NaN. */
        inline Real qeStep(Real x, Real mean, const StepCoefficients& c, Real z);

        //! the exponential branch of qeStep, for s^2 / m^2 = psi > 1.5
        Real qeExponentialStep(Real m, Real psi, Real z);

        inline Real qeStep(Real x, Real mean, const StepCoefficients& c, Real z) {
            x = std::max(x, 0.0);
            const Real m = mean + (x - mean) * c.E;
            const Real s2 = x * c.c1 + c.c2;
            if (!(s2 > 0.0) || !(m > 0.0))
                return std::max(m, 0.0);
            // inv = 2 / psi with psi = s^2 / m^2
            const Real inv = 2.0 * m * m / s2;
            if (inv < 2.0 / 1.5)
                return qeExponentialStep(m, 2.0 / inv, z);
            const Real b2 = inv - 1.0 + std::sqrt(inv * (inv - 1.0));
            const Real y = std::sqrt(b2) + z;
            return m / (1.0 + b2) * y * y;
        }

    }

    //! QuantLib's square-root process whose step never leaves [0, inf).
    /*! dx = speed (mean - x) dt + sigma sqrt(x) dW; expectation and variance
        are the exact conditional moments and evolve is the quadratic-
        exponential step (cir::qeStep), so a path never turns negative or NaN
        as Euler's step does. */
    class SquareRootProcessQE : public SquareRootProcess {
      public:
        SquareRootProcessQE(Real mean, Real speed, Volatility sigma, Real x0);
        Real expectation(Time t0, Real x0, Time dt) const override;
        Real variance(Time t0, Real x0, Time dt) const override;
        Real stdDeviation(Time t0, Real x0, Time dt) const override;
        Real evolve(Time t0, Real x0, Time dt, Real dw) const override;
    };

}

#endif
