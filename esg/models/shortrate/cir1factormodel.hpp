// Cox-Ingersoll-Ross one-factor short-rate model with constant parameters.
#ifndef esg_models_shortrate_cir1factormodel_hpp
#define esg_models_shortrate_cir1factormodel_hpp

#include <esg/models/shortrate/affineshortratemodel.hpp>
#include <esg/processes/squarerootprocessqe.hpp>
#include <ql/models/parameter.hpp>
#include <ql/option.hpp>
#include <vector>

namespace QuantLib {

    //! dr = alpha (longterm - r) dt + sigma sqrt(r) dW, not fitted to a curve.
    /*! Model type "CIR1F".  The calibration arguments, in this order, are r0,
        alpha, longterm and sigma, each a ConstantParameter: r0, alpha and
        longterm with a PositiveConstraint, sigma with the Feller condition
        0 < sigma^2 < 2 alpha longterm (VolatilityConstraint).  They are
        checked in the order r0, alpha, sigma, longterm; the first failing
        value is reported as "<value>: invalid value".  After construction
        sigma's constraint follows the current alpha and longterm.

        The short rate is stepped with the quadratic-exponential scheme
        (cir::qeStep) from coefficients built once per grid: the conditional
        mean and variance of every step are exact and a path is never negative
        nor NaN.  After setParams (a calibration) the process, the closed forms
        and the next simulation all use the new values. */
    class CIR1F_Model : public AffineShortRateModel {
      public:
        //! the Feller condition on sigma for fixed alpha and longterm
        class VolatilityConstraint : public Constraint {
            class Impl;

          public:
            VolatilityConstraint(Real alpha, Real longterm);
        };

        CIR1F_Model(const std::string& name, Real r0, Real alpha, Real longterm, Real sigma);
        //! not copyable: the volatility constraint refers to the model's own parameters
        CIR1F_Model(const CIR1F_Model&) = delete;
        CIR1F_Model& operator=(const CIR1F_Model&) = delete;

        //! \name ProcessModel interface
        //@{
        //! r0 e^{-alpha t} + longterm (1 - e^{-alpha t}) at every grid time
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        /*! r0, alpha, sigma and longterm finite and strictly positive, and
            sigma^2 < 2 alpha longterm (the Feller condition) */
        std::string domain_violation(const Array& params) const override;
        //@}

        //! \name Affine model
        //@{
        Real A(Time t, Time T) const override;
        Real B(Time t, Time T) const override;
        Real sigma(Time t) const override { return sigma_(t); }
        //! the closed form on non-central chi-squared distributions; strike > 0
        Real discountBondOption(Option::Type type, Real strike, Time maturity,
                                Time bondMaturity) const override;
        /*! option expiring at `maturity` to exchange strike bonds maturing at
            bondStart for one maturing at bondMaturity (Jamshidian's engine asks
            for it when the swap starts after the exercise) */
        Real discountBondOption(Option::Type type, Real strike, Time maturity, Time bondStart,
                                Time bondMaturity) const override;
        //@}

        //! current r0, alpha, longterm and sigma
        std::vector<Real> params() const;

      protected:
        //! precomputes the step coefficients of the grid
        void build_timeGrid(const TimeGridExt& grid) const override;
        //! rebuilds the process from the calibrated values; the step coefficients are rebuilt
        void generateArguments() override;

      private:
        class LiveVolatilityConstraint;
        void buildProcess();
        Parameter& r0_;
        Parameter& alpha_;
        Parameter& longterm_;
        Parameter& sigma_;
        mutable std::vector<cir::StepCoefficients> steps_;
    };

}

#endif
