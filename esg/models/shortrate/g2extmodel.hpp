// Two-factor Gaussian short-rate model fitted to a curve (G2++), with its swaption pricing.
#ifndef esg_models_shortrate_g2extmodel_hpp
#define esg_models_shortrate_g2extmodel_hpp

#include <esg/models/shortrate/twofactoraffinemodel.hpp>
#include <esg/processes/g2extprocess.hpp>
#include <esg/processes/model/ir2factormodel.hpp>
#include <ql/models/model.hpp>
#include <ql/option.hpp>
#include <vector>

namespace QuantLib {

    //! r(t) = x(t) + y(t) + phi(t), x and y the factors of G2ExtProcess.
    /*! Model type "G2EXT".  The calibration arguments, in this order, are
        alpha1 (speed of x), sigma1, alpha2 (speed of y) and sigma2, each a
        ConstantParameter with a PositiveConstraint (a value that is not
        strictly positive fails "<value>: invalid value", in that order); the
        correlation must lie in [-1, 1].  phi(t) = f(t) + g^2/2 + h^2/2 + rho g h
        (g = sigma1 (1 - e^{-alpha1 t}) / alpha1, h likewise) makes the model
        reprice its curve.

        The factors are stepped exactly on the scenario grid from coefficients
        built once per grid; the factor paths of the current scenario feed the
        rate calculations.  After setParams (a calibration) the process, the
        coefficients, phi and the closed forms all use the new values.

        Rate calculations (coefficient records: prefactor = A, loadingX and
        loadingY the factor loadings B(alpha1, tau), B(alpha2, tau), lnA = ln A,
        accrual the Ibor accrual) read the factor paths, except the two bond returns,
        which read the rate path and the scenario's draws:
        out[i+1] = r_i dt_i - sqrt(dt_i) (sigma1 B1 z1 + sigma2 B2 e_y) with e_y
        the normalised shock of y over the step (correlated with z1 as the
        simulated factors are).  The plain Ibor and swap forms are not offered
        (the rate calculations always build coefficients first). */
    class G2Ext_Model : public IR_2FactorModel,
                        public TwoFactorAffineModel,
                        public TermStructureConsistentModel {
      public:
        //! phi(t), following the model's current parameters
        class FittingParameter : public Parameter {
            class Impl;

          public:
            FittingParameter(const Handle<YieldTermStructure>& termStructure,
                             const Parameter& a, const Parameter& sigma, const Parameter& b,
                             const Parameter& eta, Real rho);
        };

        //! the integrand over the first factor x at the option start of a European swaption
        class SwaptionPricingFunction {
          public:
            /*! a, sigma, b, eta at the start T > 0 (all > 0 in the model's
                domain; a calibration's trial point just outside it is priced
                with the same formulas, non-finite mean reversions fail), rho,
                w = +1 payer / -1 receiver, the fixed payment times after T and
                the fixed rate */
            SwaptionPricingFunction(Real a, Real sigma, Real b, Real eta, Real rho, Real w,
                                    Time start, std::vector<Time> payTimes, Rate fixedRate,
                                    const G2Ext_Model& model);
            Real operator()(Real x) const;
            Real mean_x() const { return mux_; }
            Real stddev_x() const { return sigmax_; }

            //! 1 - sum lambda_i exp(-Bb_i y), whose root is the critical y
            class SolvingFunction {
              public:
                SolvingFunction(const Array& lambda, const Array& Bb)
                : lambda_(lambda), Bb_(Bb) {}
                Real operator()(Real y) const;

              private:
                const Array& lambda_;
                const Array& Bb_;
            };

          private:
            Real a_, sigma_, b_, eta_, rho_, w_;
            Time T_;
            std::vector<Time> t_;
            Rate rate_;
            Size size_;
            Array A_, Ba_, Bb_;
            Real mux_, muy_, sigmax_, sigmay_, rhoxy_;
        };

        G2Ext_Model(const std::string& name,
                    const ext::shared_ptr<YieldTermStructure>& fittingCurve, Real alpha1,
                    Real sigma1, Real alpha2, Real sigma2, Real correlation,
                    const std::vector<Date>& dates = std::vector<Date>());
        //! not copyable: the shift phi refers to the model's own parameters
        G2Ext_Model(const G2Ext_Model&) = delete;
        G2Ext_Model& operator=(const G2Ext_Model&) = delete;

        using IR_2FactorModel::evolve_all;
        using TwoFactorAffineModel::discountBond;
        using TwoFactorAffineModel::discountBondOption;

        //! current alpha1, sigma1, alpha2, sigma2 (not the correlation)
        std::vector<Real> params() const;
        Real rho() const { return rho_; }
        const std::vector<Date>& dates() const { return dates_; }
        //! the shift phi(t)
        Real phi(Time t) const { return phi_(t); }

        //! \name ProcessModel interface
        //@{
        //! phi(t_i), the expected short rate
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override;
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                          Size location, Size randomLocation) override;
        /*! the factors of a state (rate, x, y) are matched to their averages
            and the rate rebuilt from them: phi + (x - E[x]) + (y - E[y]), the
            rate that momentmatching gives the rate path alone */
        void match_state(Array& state) const override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        ext::shared_ptr<YieldTermStructure> model_yieldcurve() const override;
        //! alpha1, sigma1, alpha2 and sigma2 finite and strictly positive
        std::string domain_violation(const Array& params) const override;
        //! phi(t) + x[0] + x[1]
        Real value(const Array& x, Size i, Time t) const override;
        //@}

        //! \name Affine model
        //@{
        Real A(Time t, Time T) const override;
        Real B(Real x, Time t) const override;
        Real V(Time t, Time T) const;
        Real discountBond(Time now, Time maturity, Real x, Real y) const override;
        Real sigmaP(Time t, Time s) const;
        Real discountBondOption(Option::Type type, Real strike, Time maturity,
                                Time bondMaturity) const override;
        //! the curve's discount factor, extrapolation allowed
        DiscountFactor discount(Time t) const override;
        Real swaption(const Swaption::arguments& arguments, Rate fixedRate, Real range,
                      Size intervals) const override;
        //! fails "not implemented"
        ext::shared_ptr<ShortRateDynamics> dynamics() const override;
        //@}

        //! \name Rate calculations
        //@{
        void spot_calc(const TimeGridExt& grid, const Array& r, Array& out,
                       Real tenor) const override;
        void spot_calc(const TimeGridExt& grid, const Array& r, Array& out, Real tenor,
                       const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel preCalculatedValues_spot_calc(const TimeGridExt& grid,
                                                                  Real tenor) const override;
        void forward_calc(const TimeGridExt& grid, const Array& r, Array& out, Real start,
                          Real tenor) const override;
        void forward_calc(const TimeGridExt& grid, const Array& r, Array& out, Real start,
                          Real tenor,
                          const std::vector<PreCalculatedValues_IRModel>& pre) const override;
        std::vector<PreCalculatedValues_IRModel>
        preCalculatedValues_forward_calc(const TimeGridExt& grid, Real start,
                                         Real tenor) const override;
        void discountBond_calc(const TimeGridExt& grid, const Array& r, Array& out,
                               Real maturity) const override;
        void discountBond_calc(const TimeGridExt& grid, const Array& r, Array& out,
                               Real maturity,
                               const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel
        preCalculatedValues_discountBond_calc(const TimeGridExt& grid,
                                              Real maturity) const override;
        void discountBondReturn_calc(const TimeGridExt& grid, const Array& r, Array& out,
                                     Real maturity) const override;
        void discountBondReturn_calc(const TimeGridExt& grid, const Array& r, Array& out,
                                     Real maturity,
                                     const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel
        preCalculatedValues_discountBondReturn_calc(const TimeGridExt& grid,
                                                    Real maturity) const override;
        void discountBondReturnConstMaturity_calc(const TimeGridExt& grid, const Array& r,
                                                  Array& out, Real maturity) const override;
        void discountBondReturnConstMaturity_calc(
            const TimeGridExt& grid, const Array& r, Array& out, Real maturity,
            const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel
        preCalculatedValues_discountBondReturnConstMaturity_calc(const TimeGridExt& grid,
                                                                 Real maturity) const override;
        using IR_ProcessModel::libor_calc;
        void libor_calc(const TimeGridExt& grid, const Array& r, Array& out,
                        const Array& fixings, Period tenor, Calendar calendar,
                        DayCounter dayCounter, BusinessDayConvention bdc, bool endOfMonth,
                        const PreCalculatedValues_IRModel& pre) const override;
        PreCalculatedValues_IRModel
        preCalculatedValues_libor_calc(const TimeGridExt& grid, Period tenor, Calendar calendar,
                                       DayCounter dayCounter, BusinessDayConvention bdc,
                                       bool endOfMonth) const override;
        using IR_ProcessModel::swap_calc;
        void swap_calc(const TimeGridExt& grid, const Array& r, Array& out,
                       const Array& fixings, Period swapTenor, Period fixedTenor,
                       const std::vector<Real>& accrualFractions,
                       const std::vector<Real>& paymentTimes, Real maturity, Calendar calendar,
                       DayCounter dayCounter,
                       const std::vector<PreCalculatedValues_IRModel>& pre) const override;
        std::vector<PreCalculatedValues_IRModel>
        preCalculatedValues_swap_calc(const TimeGridExt& grid, Period swapTenor,
                                      Period fixedTenor,
                                      const std::vector<Real>& accrualFractions,
                                      const std::vector<Real>& paymentTimes, Real maturity,
                                      Calendar calendar, DayCounter dayCounter) const override;
        //@}

        //! each fails "not implemeted"
        Real rate(Real, Real) const;
        Real modelCapPrice(Real) const;
        Real modelSwaptionPrice(Real) const;

        //! per-step coefficients of the last grid
        struct PreCalculatedValues {
            std::vector<Real> phi, expAdt, expBdt, stdXX, stdYX, stdYY;
        };
        const PreCalculatedValues& stepValues() const { return values_; }

      protected:
        //! precomputes the step coefficients of the grid
        void build_timeGrid(const TimeGridExt& grid) const override;
        //! hands the calibrated parameters to the process; the coefficients are rebuilt
        void generateArguments() override;

      private:
        //! out covers the grid and the factor paths hold an evolved scenario on it
        void checkFactorCalc(Size n, const Array& out) const;
        PreCalculatedValues_IRModel bondRecord(const TimeGridExt& grid, Time length) const;
        template <class Loading>
        PreCalculatedValues_IRModel returnRecord(const TimeGridExt& grid, Loading loading) const;
        void bondReturns(const TimeGridExt& grid, const Array& r, Array& out,
                         const PreCalculatedValues_IRModel& pre, Time lastTime) const;
        Parameter& a_;
        Parameter& sigma_;
        Parameter& b_;
        Parameter& eta_;
        Real rho_;
        Parameter phi_;
        std::vector<Date> dates_;
        ext::shared_ptr<G2ExtProcess> g2Process_;
        mutable PreCalculatedValues values_;
    };

}

#endif
