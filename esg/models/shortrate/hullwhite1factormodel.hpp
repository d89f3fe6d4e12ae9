// The Hull-White one-factor short-rate model, fitted to a curve, with step-wise parameters.
#ifndef esg_models_shortrate_hullwhite1factormodel_hpp
#define esg_models_shortrate_hullwhite1factormodel_hpp

#include <esg/processes/model/onefactoraffinemodelext.hpp>
#include <esg/processes/hullwhite1factorprocess.hpp>
#include <esg/processes/model/ir1factormodel.hpp>
#include <ql/models/model.hpp>
#include <ql/option.hpp>
#include <vector>

namespace QuantLib {

    //! Hull-White one-factor short-rate model fitted to a curve, with alpha(t) and sigma(t).
    /*! Simulates the short rate with the exact Gaussian transition of each grid
        step, r_{i+1} = (r_i E_i + M_i) + z_i S_i, from coefficients computed
        once per grid in set_timeGrid, with the starting rate r0 (the curve's
        instantaneous forward at 0): a generation starts from the curve as it is
        when the generation starts.  The process shares the model's current
        parameter values: a calibration (setParams) reaches the process and the
        next simulation.  For a mean reversion below 2^-26 the closed forms use
        their a -> 0 limits.

        Step-wise (piecewise-constant) alpha and sigma are exact: A, B, the
        step coefficients, the expected rate and the bond option use the
        integrals of HullWhiteGaussianTerms (B over the steps between t and T,
        the variance V(t) of the rate inside A), so the model fits its curve
        and its bond prices are the expectations of its own dynamics.  With
        constant parameters the familiar closed forms are used unchanged.
        Parameters that are not step-wise are refused at construction, and so
        are a non-finite alpha or sigma value and a sigma value whose variance
        over the date range overflows; set_timeGrid refuses parameters that
        give a non-finite step on its grid. */
    class HullWhite1Factor_Model : public IR_1FactorModel,
                                   public OneFactorAffineModelExt,
                                   public TermStructureConsistentModel {
      public:
        HullWhite1Factor_Model(const std::string& name,
                               const ext::shared_ptr<YieldTermStructure>& fittingCurve,
                               const Parameter& alphaPara, const Parameter& sigmaPara,
                               const std::vector<Date>& dates = std::vector<Date>());

        using IR_1FactorModel::evolve_all;
        using OneFactorAffineModelExt::discountBondOption;

        //! \name ProcessModel interface
        //@{
        //! the expected short rate at every grid time
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override;
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                          Size location, Size randomLocation) override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        ext::shared_ptr<YieldTermStructure> model_yieldcurve() const override;
        /*! alpha's and sigma's values finite, sigma's within the size the
            constructor allows, both non-negative at time 0 */
        std::string domain_violation(const Array& params) const override;
        //@}

        //! \name Affine model
        //@{
        Real A(Time t, Time T) const override;
        Real B(Time t, Time T) const override;
        Real sigma(Time t) const override;
        ext::shared_ptr<ShortRateDynamics> dynamics() const override;
        //! the fitting curve's discount factor, extrapolation allowed
        DiscountFactor discount(Time t) const override;
        Real discountBondOption(Option::Type type, Real strike, Time maturity,
                                Time bondMaturity) const override;
        /*! option expiring at `maturity` on the bond running from bondStart to
            bondMaturity (Jamshidian's engine prices swaptions whose swap starts
            after the exercise with it) */
        Real discountBondOption(Option::Type type, Real strike, Time maturity, Time bondStart,
                                Time bondMaturity) const override;
        //@}

        //! current values of the mean-reversion parameter
        std::vector<Real> para_alpha() const;
        //! current values of the volatility parameter
        std::vector<Real> para_sigma() const;

        Real rate(Real, Real) const;
        Real modelCapPrice(Real) const;
        Real modelSwaptionPrice(Real) const;

        //! the fitting curve's instantaneous forward at 0, as the curve is now
        Real r0() const;
        const std::vector<Date>& dates() const { return dates_; }
        //! the step coefficients of the last grid (empty before set_timeGrid)
        const std::vector<Real>& stepE() const { return E_; }
        const std::vector<Real>& stepM() const { return M_; }
        const std::vector<Real>& stepS() const { return S_; }

      protected:
        //! precomputes the step coefficients of the grid
        void build_timeGrid(const TimeGridExt& grid) const override;
        //! hands the calibrated parameters to the process; the step coefficients are rebuilt
        void generateArguments() override;

      private:
        ext::shared_ptr<HullWhite1FactorProcess> hwProcess() const;
        const HullWhiteGaussianTerms& terms() const;
        //! fails naming alpha and sigma where a step coefficient is not finite (and drops them)
        void checkCoefficients(const TimeGridExt& grid) const;
        //! the starting rate of the paths, read with the step coefficients
        mutable Real r0_;
        Parameter& alpha_;
        Parameter& sigma_;
        std::vector<Date> dates_;
        mutable std::vector<Real> E_, M_, S_;
    };

}

#endif
