// Exact Gaussian terms of the Hull-White short rate whose mean reversion and
// volatility are step functions of time.
#ifndef esg_processes_hullwhiteterms_hpp
#define esg_processes_hullwhiteterms_hpp

#include <ql/models/parameter.hpp>
#include <vector>

namespace QuantLib {

    //! Integrals of a Hull-White model with piecewise-constant a(t) and sigma(t).
    /*! Write the short rate as r = phi + x with dx = -a(t) x dt + sigma(t) dW,
        x(0) = 0.  With K(s, t) = exp(-int_s^t a(u) du):
        - B(t, T) = int_t^T K(t, u) du, the bond's exposure to x;
        - V(t) = int_0^t sigma^2(s) K(s, t)^2 ds, the variance of x(t);
        - C(t) = int_0^t sigma^2(s) K(s, t) B(s, t) ds, so that the mean
          phi(t) = f(0, t) + C(t) fits the curve and
          P(t, T; r) = P(T) / P(t) exp(B(t, T) f(0, t) - B(t, T)^2 V(t) / 2 - B(t, T) r);
        - stepVariance(t0, t1) = int_t0^t1 sigma^2(s) K(s, t1)^2 ds, the
          variance of the exact transition over [t0, t1].
        All are exact (closed forms on every step).  For a single step they
        reduce to the constant-parameter formulas; callers that keep those
        formulas for constant parameters test isConstant().

        The steps are found by probing the parameters: each is evaluated on
        parameter values 0, 1, ..., n-1 and the times where that index
        changes are located to the nearest double, up to 1000 years.  A
        parameter whose value is not one of its own parameter values at every
        time (for instance a fitted function of time) is refused with
        "<name> must be constant or step-wise in time".
    */
    class HullWhiteGaussianTerms {
      public:
        HullWhiteGaussianTerms() = default;
        HullWhiteGaussianTerms(const Parameter& a, const Parameter& sigma);

        //! a single step: both parameters are constant
        bool isConstant() const { return steps_.size() <= 1; }
        //! number of steps (a step change of either parameter starts a new one)
        Size steps() const { return steps_.size(); }

        Real K(Time s, Time t) const;
        Real B(Time t, Time T) const;
        Real V(Time t) const;
        Real C(Time t) const;
        Real stepVariance(Time t0, Time t1) const;

      private:
        struct Step {
            Time start;     // the first time of the step (0 for the first)
            Real a, sigma;  // the parameters on the step
            Real cumA;      // int_0^start a
            Real V, C;      // V(start), C(start)
        };
        Size stepAt(Time t) const;
        Real cumA(Time t) const;
        std::vector<Step> steps_;
    };

}

#endif
