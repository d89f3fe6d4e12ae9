// Base of the interest-rate models: the rate operations and their per-grid coefficient records.
#ifndef esg_processes_model_irprocessmodel_hpp
#define esg_processes_model_irprocessmodel_hpp

#include <esg/processes/model/processmodel.hpp>
#include <esg/processvalue/valueclaim.hpp>
#include <ql/math/optimization/constraint.hpp>
#include <ql/pricingengine.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/businessdayconvention.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/daycounter.hpp>
#include <ql/time/period.hpp>
#include <boost/shared_array.hpp>
#include <functional>
#include <vector>

namespace QuantLib {

    class CalibratedModel;

    //! Per-grid-point coefficients of a rate calculation.
    /*! Six shared arrays of the grid's size, produced once per generation by an
        interest-rate model (the preCalculatedValues_* builders) and read back on
        every path by the same model.  arr3 exists only for models with more
        than one factor.  Copies share the buffers; move assignment leaves the
        source with six empty arrays.  Entries start at 0.0.

        The producing model decides the content; the short-rate models read and
        write the slots under the names of esg/processes/model/recordslots.hpp
        (lnA, prefactor, loadingX, loadingY, accrual, ...).
    */
    class PreCalculatedValues_IRModel {
      public:
        PreCalculatedValues_IRModel(Size gridSize, Size factors);
        PreCalculatedValues_IRModel(const PreCalculatedValues_IRModel&) = default;
        PreCalculatedValues_IRModel& operator=(const PreCalculatedValues_IRModel&) = default;
        PreCalculatedValues_IRModel(PreCalculatedValues_IRModel&& other) noexcept;
        PreCalculatedValues_IRModel& operator=(PreCalculatedValues_IRModel&& other) noexcept;
        ~PreCalculatedValues_IRModel();

        //! the grid size given at construction
        Size size() const { return size_; }

        boost::shared_array<double> arr0;
        boost::shared_array<double> arr1;
        boost::shared_array<double> arr2;
        boost::shared_array<double> arr3;
        boost::shared_array<double> arr4;
        boost::shared_array<double> arr5;

      private:
        Size size_;
    };

    //! An index period seen from one grid point.
    struct IndexPeriodTimes {
        Date end;      //!< the period's end date
        Time length;   //!< its length on the model's time axis
        Time accrual;  //!< its accrual fraction under the index's day counter
    };

    //! Interface of the short-rate models.
    /*! Seven rate calculations in triples (plain form, form reading
        precomputed coefficients, coefficient builder), the model's own curve and
        a swaption engine.  Every default fails with
        "not support from this model( <operation> ) : <model type>".
        `x` is the model's path (the short rate for the one-factor models; the
        two-factor models read their own factor paths of the current scenario),
        `out` has the grid's size.

        Model time and accrual are different things.  Every bond a model prices
        is placed on the model's time axis, the axis of the scenario grid, whose
        dates are measured Actual/Actual (ISDA) (modelYearFraction).  An index's
        own day counter gives only the accrual fraction tau that divides the
        rate.  So, for the period of an index rate starting at grid point i:
        - Ibor and overnight: the bond matures at t_i + length, where length =
          modelYearFraction(d_i, e_i) with e_i the index's end date from the
          grid's date d_i; the rate is (1 / P(t_i, t_i + length) - 1) / tau with
          tau = dayCounter.yearFraction(d_i, e_i) (see indexPeriod, which every
          model's plain form and builder use, so both forms agree);
        - swap and bond rates: `paymentTimes` and `maturity` are lengths on the
          model's time axis after t_i, `accrualFractions` are the coupon
          accruals of the fixed leg; the rate is
          (1 - P(t_i, t_i + maturity)) / sum_j a_j P(t_i, t_i + T_j).
        A day counter never turns into a model time; a model time never
        divides a rate.  Over a period in years without 29 February an
        Actual/365 (Fixed) index has length == tau.
    */
    class IR_ProcessModel : public ProcessModel {
      public:
        IR_ProcessModel(const std::string& name, const std::string& modelType);

        virtual ext::shared_ptr<YieldTermStructure> model_yieldcurve() const;

        // spot rate for the period [t_i, t_i + tenor]
        virtual void spot_calc(const TimeGridExt& grid, const Array& x, Array& out,
                               Real tenor) const;
        virtual void spot_calc(const TimeGridExt& grid, const Array& x, Array& out,
                               Real tenor, const PreCalculatedValues_IRModel& pre) const;
        virtual PreCalculatedValues_IRModel preCalculatedValues_spot_calc(const TimeGridExt& grid,
                                                                          Real tenor) const;

        // forward rate for [t_i + start, t_i + start + tenor]
        virtual void forward_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                  Real start, Real tenor) const;
        virtual void forward_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                  Real start, Real tenor,
                                  const std::vector<PreCalculatedValues_IRModel>& pre) const;
        virtual std::vector<PreCalculatedValues_IRModel>
        preCalculatedValues_forward_calc(const TimeGridExt& grid, Real start, Real tenor) const;

        // zero-coupon bond price
        virtual void discountBond_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                       Real maturity) const;
        virtual void discountBond_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                       Real maturity, const PreCalculatedValues_IRModel& pre) const;
        virtual PreCalculatedValues_IRModel
        preCalculatedValues_discountBond_calc(const TimeGridExt& grid, Real maturity) const;

        // return of the bond maturing at time `maturity`, per step
        virtual void discountBondReturn_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                             Real maturity) const;
        virtual void discountBondReturn_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                             Real maturity,
                                             const PreCalculatedValues_IRModel& pre) const;
        virtual PreCalculatedValues_IRModel
        preCalculatedValues_discountBondReturn_calc(const TimeGridExt& grid, Real maturity) const;

        // return of the bond whose remaining maturity stays `maturity`
        virtual void discountBondReturnConstMaturity_calc(const TimeGridExt& grid, const Array& x,
                                                          Array& out, Real maturity) const;
        virtual void discountBondReturnConstMaturity_calc(const TimeGridExt& grid, const Array& x,
                                                          Array& out, Real maturity,
                                                          const PreCalculatedValues_IRModel& pre) const;
        virtual PreCalculatedValues_IRModel
        preCalculatedValues_discountBondReturnConstMaturity_calc(const TimeGridExt& grid,
                                                                 Real maturity) const;

        // Ibor rate from the grid's dates (fixings first); see indexPeriod
        virtual void libor_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                const Array& fixings, Period tenor, Calendar calendar,
                                DayCounter dayCounter, BusinessDayConvention bdc, bool endOfMonth,
                                const PreCalculatedValues_IRModel& pre) const;
        virtual void libor_calc(const TimeGridExt& grid, const Array& x, Array& out,
                                const Array& fixings, Period tenor, Calendar calendar,
                                DayCounter dayCounter, BusinessDayConvention bdc,
                                bool endOfMonth) const;
        virtual PreCalculatedValues_IRModel
        preCalculatedValues_libor_calc(const TimeGridExt& grid, Period tenor, Calendar calendar,
                                       DayCounter dayCounter, BusinessDayConvention bdc,
                                       bool endOfMonth) const;

        // par swap rate (fixings first); payment times and maturity are
        // model-time lengths after t_i, the accruals the fixed leg's fractions
        virtual void swap_calc(const TimeGridExt& grid, const Array& x, Array& out,
                               const Array& fixings, Period swapTenor, Period fixedTenor,
                               const std::vector<Real>& accrualFractions,
                               const std::vector<Real>& paymentTimes, Real maturity,
                               Calendar calendar, DayCounter dayCounter,
                               const std::vector<PreCalculatedValues_IRModel>& pre) const;
        virtual void swap_calc(const TimeGridExt& grid, const Array& x, Array& out,
                               const Array& fixings, Period swapTenor, Period fixedTenor,
                               const std::vector<Real>& accrualFractions,
                               const std::vector<Real>& paymentTimes, Real maturity,
                               Calendar calendar, DayCounter dayCounter) const;
        virtual std::vector<PreCalculatedValues_IRModel>
        preCalculatedValues_swap_calc(const TimeGridExt& grid, Period swapTenor, Period fixedTenor,
                                      const std::vector<Real>& accrualFractions,
                                      const std::vector<Real>& paymentTimes, Real maturity,
                                      Calendar calendar, DayCounter dayCounter) const;

        virtual ext::shared_ptr<PricingEngine> swaption_engine() const;

        /*! The values the model's constructor accepts for its calibrated
            parameters: a calibration must stay among them, whatever
            constraint the parameters carry.  `params` is laid out as the
            model's CalibratedModel::params().  Returns the first value the
            constructor would refuse as "<parameter> = <value>" (the
            parameter named as the constructor names it), or "" when it
            would accept them all.  By default it accepts everything: the
            parameters' own constraints are then the whole domain. */
        virtual std::string domain_violation(const Array& params) const;

        /*! QuantLib's setParams on the library's models (`model`, one of
            them seen as the QuantLib model it also is; `set`, the QuantLib
            base's setParams of `params`): refused while a generation holds
            the model (see ValueClaim), and, but for a step of a calibration
            (ModelCalibrator's, or QuantLib's calibrate on the model, see
            calibrate_in_domain), outside the model's domain with "new
            parameters of <name> outside the model's domain (<parameter> =
            <value>)", before anything changes. A calibration's trial points
            may cross the boundary (finite-difference gradients, points
            tried and dropped): the calibration keeps the model inside where
            it can and refuses a result outside. A model that is not an
            IR_ProcessModel has no domain. The message is part of the
            interface. */
        template <class Set>
        static void set_params_in_domain(const CalibratedModel& model, const Array& params,
                                         const Set& set) {
            const ValueClaim claim = ValueClaim::forParameters(&model);
            if (!claim.joined())
                require_params_in_domain(model, params);
            set();
        }

        /*! QuantLib's calibrate on the library's models (`model`, one of
            them seen as the QuantLib model it also is; `calibrate`, the
            QuantLib base's calibrate with the constraint it is given, the
            caller's `constraint` joined by the model's domain): the model
            is held for a calibration while it runs, refused while a
            generation holds it, so that its trial points pass setParams
            (finite-difference gradients step across the boundary; QuantLib's
            Levenberg-Marquardt and line searches keep to the constraint).
            Fails "calibration of <name> starts outside the model's domain
            (<parameter> = <value>)" before anything changes, and "calibration
            of <name> left the model's domain (…)" for a result outside it
            (an optimiser may ignore constraints). On any failure the
            parameters, and with them the process and the step coefficients,
            are put back, unless the calibration joined one already running
            (ModelCalibrator), which puts back all it changed itself. A model
            that is not an IR_ProcessModel is calibrated as QuantLib does. */
        static void calibrate_in_domain(CalibratedModel& model, const Constraint& constraint,
                                        const std::function<void(const Constraint&)>& calibrate);

        /*! puts `before` back as `model`'s parameters after a failed
            calibration, whose failure passes on rather than one of an
            observer told of what is put back. The caller's interrupt check
            is asked first: a caller whose observer of the model failed (or
            was interrupted) sets that aside before the observers hear of
            the parameters put back. Through the notification gate as a
            putting back, never refused. */
        static void put_params_back(CalibratedModel& model, const Array& before);

        //! fails "calibration of <name> <what> the model's domain (…)" for params outside it
        void require_calibration_in_domain(const Array& params, const char* what) const;

        //! length of [start, end] on the model's time axis: Actual/Actual (ISDA)
        static Time modelYearFraction(const Date& start, const Date& end);
        /*! the index period starting at the date of grid point i (a grid
            without dates fails with std::out_of_range): end date = the
            calendar's advance by the tenor, its model-time length and its
            accrual fraction (no reference period) */
        static IndexPeriodTimes indexPeriod(const TimeGridExt& grid, Size i, const Period& tenor,
                                            const Calendar& calendar, const DayCounter& dayCounter,
                                            BusinessDayConvention bdc, bool endOfMonth);

      protected:
        //! throws "not support from this model( <op> ) : <model type>"
        [[noreturn]] void fail_not_supported(const char* op) const;

      private:
        //! the domain check of set_params_in_domain
        static void require_params_in_domain(const CalibratedModel& model, const Array& params);
    };

}

#endif
