// Vasicek one-factor short-rate model with constant parameters.
#ifndef esg_models_shortrate_vasicek1factormodel_hpp
#define esg_models_shortrate_vasicek1factormodel_hpp

#include <esg/models/shortrate/affineshortratemodel.hpp>
#include <ql/option.hpp>
#include <vector>

namespace QuantLib {

    //! dr = alpha (theta - r) dt + sigma dW, not fitted to a curve.
    /*! Model type "Vasicek1F".  The four calibration arguments, in this order,
        are r0, alpha, theta (the constructor's `longterm`) and sigma, each a
        ConstantParameter with a PositiveConstraint; a value that is not
        strictly positive fails "<value>: invalid value", checked in the order
        r0, alpha, sigma, longterm.

        The short rate is stepped with the exact Gaussian transition
        r_{i+1} = (theta + (r_i - theta) E_i) + z_i S_i from coefficients built
        once per grid.  After setParams (a calibration) the process, the closed
        forms and the next simulation all use the new values.  For a mean
        reversion below 2^-26 the closed forms take their a -> 0 limits
        (B = T - t, ln A = sigma^2 (T - t)^3 / 6). */
    class Vasicek1F_Model : public AffineShortRateModel {
      public:
        Vasicek1F_Model(const std::string& name, Real r0, Real alpha, Real longterm,
                        Real sigma);

        //! \name ProcessModel interface
        //@{
        //! r0 e^{-a t} + (1 - e^{-a t}) theta at every grid time
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        //! r0, alpha, theta and sigma finite and strictly positive
        std::string domain_violation(const Array& params) const override;
        //@}

        //! \name Affine model
        //@{
        Real A(Time t, Time T) const override;
        Real B(Time t, Time T) const override;
        Real sigma(Time) const override { return sigma_(0.0); }
        Real discountBondOption(Option::Type type, Real strike, Time maturity,
                                Time bondMaturity) const override;
        /*! option expiring at `maturity` to exchange strike bonds maturing at
            bondStart for one maturing at bondMaturity (Jamshidian's engine asks
            for it when the swap starts after the exercise) */
        Real discountBondOption(Option::Type type, Real strike, Time maturity, Time bondStart,
                                Time bondMaturity) const override;
        //@}

        //! current r0, alpha, theta and sigma
        std::vector<Real> params() const;

        //! the step coefficients of the last grid (empty before set_timeGrid)
        const std::vector<Real>& stepE() const { return E_; }
        const std::vector<Real>& stepS() const { return S_; }

      protected:
        //! precomputes the step coefficients of the grid
        void build_timeGrid(const TimeGridExt& grid) const override;
        //! rebuilds the process from the calibrated values; the step coefficients are rebuilt
        void generateArguments() override;

      private:
        void buildProcess();
        Parameter& r0_;
        Parameter& alpha_;
        Parameter& theta_;
        Parameter& sigma_;
        mutable std::vector<Real> E_, S_;
    };

}

#endif
