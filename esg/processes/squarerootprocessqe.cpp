/*
 * Computes the per-step constants of the CIR transition and the exponential branch of the
 * quadratic-exponential step. SquareRootProcessQE passes a(), b() and sigma() through
 * stepCoefficients both into its exact moments and into cir::qeStep for evolve, ignoring the start
 * time because the parameters are constant.
 */
#include <esg/processes/squarerootprocessqe.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <algorithm>
#include <cmath>

namespace QuantLib {

    namespace cir {

        StepCoefficients stepCoefficients(Real speed, Real mean, Real sigma, Time dt) {
            StepCoefficients c;
            const Real s2 = sigma * sigma;
            c.E = std::exp(-speed * dt);
            // expm1 keeps 1 - E accurate when speed dt is tiny, where 1 - exp would cancel to
            // zero.
            const Real oneMinusE = -std::expm1(-speed * dt);
            // (1 - E) / speed, dt in the limit speed -> 0
            const Real g = speed > 0.0 ? oneMinusE / speed : dt;
            c.c1 = s2 * c.E * g;
            c.c2 = 0.5 * mean * s2 * oneMinusE * g;
            return c;
        }

        //! made while the library loads and never destroyed (see forkguard.hpp)
        const CumulativeNormalDistribution& phi = *new CumulativeNormalDistribution;

        Real qeExponentialStep(Real m, Real psi, Real z) {
            const Real p = (psi - 1.0) / (psi + 1.0);
            const Real beta = (1.0 - p) / m;
            // 1 - U through the upper tail keeps its precision for large z
            const Real oneMinusU = phi(-z);
            // With probability p, that is U <= p, the step lands on the point mass at 0.
            if (1.0 - oneMinusU <= p)
                return 0.0;
            // Otherwise the tail P(X > x) = (1 - p) e^{-beta x} is inverted; e.g. p = 0.2, beta =
            // 1 and 1 - U = 0.4 give ln 2.
            return std::log((1.0 - p) / oneMinusU) / beta;
        }

    }

    SquareRootProcessQE::SquareRootProcessQE(Real mean, Real speed, Volatility sigma, Real x0)
    : SquareRootProcess(mean, speed, sigma, x0) {}

    Real SquareRootProcessQE::expectation(Time, Real x0, Time dt) const {
        return b() + (x0 - b()) * std::exp(-a() * dt);
    }

    Real SquareRootProcessQE::variance(Time, Real x0, Time dt) const {
        const cir::StepCoefficients c = cir::stepCoefficients(a(), b(), sigma(), dt);
        return std::max(x0, 0.0) * c.c1 + c.c2;
    }

    Real SquareRootProcessQE::stdDeviation(Time t0, Real x0, Time dt) const {
        return std::sqrt(variance(t0, x0, dt));
    }

    Real SquareRootProcessQE::evolve(Time, Real x0, Time dt, Real dw) const {
        return cir::qeStep(x0, b(), cir::stepCoefficients(a(), b(), sigma(), dt), dw);
    }

}
