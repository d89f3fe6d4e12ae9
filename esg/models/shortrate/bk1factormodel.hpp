// Black-Karasinski one-factor short-rate model fitted to a curve on a trinomial tree.
#ifndef esg_models_shortrate_bk1factormodel_hpp
#define esg_models_shortrate_bk1factormodel_hpp

#include <esg/models/shortrate/affineshortratemodel.hpp>
#include <esg/processes/hullwhite1factorprocess.hpp>
#include <ql/models/model.hpp>
#include <ql/option.hpp>
#include <vector>

namespace QuantLib {

    //! ln r(t) = phi(t) + y(t), dy = -a(t) y dt + sigma(t) dW, y(0) = 0.
    /*! Model type "BK1F".  The shift phi is fitted on QuantLib's trinomial
        tree of y over the scenario grid so that the tree reprices the curve's
        discount factor at every grid time (calc_fitting_theta; the tree is
        built one step at a time, keeping only one step's nodes); the
        simulation steps y with its exact Gaussian transition on the same grid
        and writes r_i = exp(phi(t_i) + y_i), so rates are always positive and
        the bank account sum r_i dt_i discounts as the curve does.  Both fit
        and coefficients are computed once per grid (and after a
        calibration).  phi at the last grid time repeats the one before (the
        tree has no step after it); a one-point grid uses the curve's
        instantaneous forward, read with the fit.

        Bond prices have no closed form: A, discountBondOption and the rate
        calculations built on them fail "not implemeted".  A curve whose
        instantaneous forward at 0 is not positive is refused, at construction
        and by every fit. */
    class BK1F_Model : public AffineShortRateModel, public TermStructureConsistentModel {
      public:
        //! the dynamics of the tree: x = ln r - fitting(t) is an OU process around 0
        class Dynamics : public ShortRateDynamics {
          public:
            Dynamics(const Parameter& fitting, Parameter& alpha, Parameter& sigma);
            Real variable(Time t, Rate r) const override;
            Rate shortRate(Time t, Real x) const override;

          private:
            Parameter fitting_;
        };

        BK1F_Model(const std::string& name,
                   const ext::shared_ptr<YieldTermStructure>& fittingCurve,
                   const Parameter& alphaPara, const Parameter& sigmaPara,
                   bool forwardMeasure = false,
                   const std::vector<Date>& dates = std::vector<Date>());

        //! \name ProcessModel interface
        //@{
        //! E[r(t_i)] = exp(phi(t_i) + Var[y(t_i)] / 2)
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override;
        /*! nPaths paths of the model on its own equally spaced grid of
            horizon * stepsPerYear steps, fitted for that grid; the model's
            coefficients of the scenario grid are left alone */
        std::vector<std::vector<Real>> test_generate(Size nPaths, Size horizon,
                                                     Size stepsPerYear, Size seed) const override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        //! the fitting curve
        ext::shared_ptr<YieldTermStructure> model_yieldcurve() const override;
        //! alpha's and sigma's values finite, both non-negative at time 0
        std::string domain_violation(const Array& params) const override;
        //@}

        //! \name Affine model
        //@{
        //! fails "not implemeted"
        Real A(Time t, Time T) const override;
        //! (1 - e^{-a(t) (T - t)}) / a(t), T - t for a tiny speed
        Real B(Time t, Time T) const override;
        Real sigma(Time t) const override { return sigma_(t); }
        //! the fitting curve's discount factor, extrapolation allowed
        DiscountFactor discount(Time t) const override;
        //! fails "not implemeted"
        Real discountBondOption(Option::Type type, Real strike, Time maturity,
                                Time bondMaturity) const override;
        //@}

        /*! fits phi at every point of `grid` (which must start at 0): one
            Brent search per tree step (accuracy 1e-7, bracket [-50, 50]) */
        void calc_fitting_theta(const TimeGridExt& grid) const;
        //! fails "not implemented - forward measure"
        void calc_fitting_theta_forward(const TimeGridExt& grid) const;

        std::vector<Real> para_alpha() const;
        std::vector<Real> para_sigma() const;
        //! the curve's instantaneous forward at 0, as the curve is now
        Real r0() const;
        const std::vector<Date>& dates() const { return dates_; }
        //! phi at the points of the last fitted grid
        const std::vector<Real>& fitted_shift() const { return phi_; }

      protected:
        //! fits phi on the grid and builds the step coefficients
        void build_timeGrid(const TimeGridExt& grid) const override;
        //! hands the calibrated parameters to the process; fit and coefficients are rebuilt
        void generateArguments() override;

      private:
        //! phi at every point of the grid
        std::vector<Real> fit(const TimeGridExt& grid) const;
        //! the OU decay and deviation of each step and the variance of y at each point
        void stepCoefficients(const TimeGridExt& grid, std::vector<Real>& E,
                              std::vector<Real>& S, std::vector<Real>& V) const;
        Parameter& alpha_;
        Parameter& sigma_;
        std::vector<Date> dates_;
        bool forwardMeasure_;
        ext::shared_ptr<BK1FactorProcess> bkProcess_;
        // per grid point: phi, the OU decay and standard deviation of the step
        // starting there, and the variance of y
        mutable std::vector<Real> phi_, E_, S_, V_;
    };

}

#endif
