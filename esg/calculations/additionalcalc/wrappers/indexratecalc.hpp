// Rate calculations that follow market conventions: Ibor, overnight, par swap
// and bond-yield rates along the simulated path of an interest-rate model.
#ifndef esg_calculations_additionalcalc_wrappers_indexratecalc_hpp
#define esg_calculations_additionalcalc_wrappers_indexratecalc_hpp

#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/indexes/bondindex.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/indexes/swapindex.hpp>
#include <ql/time/businessdayconvention.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/daycounter.hpp>
#include <boost/optional.hpp>
#include <vector>

namespace QuantLib {

    //! Simply compounded Ibor rate of an index at every grid point.
    /*! The index's tenor, fixing calendar, day counter, convention and
        end-of-month flag are read from the (shared) index whenever they are
        used. The model reads the grid's dates, so the grid must be dated. An
        empty index is accepted here and fails when the calculation is first
        set up on a grid or evaluated. */
    class IborCalc : public RateCalc {
      public:
        IborCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                 const ext::shared_ptr<IborIndex>& iborIndex);
        /*! builds an IborIndex of family "nofamily" from the conventions.
            QuantLib 1.29 turns a tenor of 7, 14, ... days into weeks inside
            the index; the calculation keeps the tenor as given and steps
            with it. */
        IborCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                 const Period& tenor, Natural fixingDays, const Currency& currency,
                 const Calendar& calendar, BusinessDayConvention convention, bool endOfMonth,
                 const DayCounter& dayCounter);

        std::string type() const override;  // "ibor"
        void set_array(const TimeGridExt& grid) override;
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

        const ext::shared_ptr<IborIndex>& index() const { return index_; }

      protected:
        Period tenor() const;

        ext::shared_ptr<IborIndex> index_;
        Array fixings_;
        PreCalculatedValues_IRModel pre_;

      private:
        boost::optional<Period> tenor_;  // set by the explicit constructor only
    };

    //! The overnight rate: an IborCalc over an overnight index.
    class OvernightCalc : public IborCalc {
      public:
        OvernightCalc(const std::string& name, const ext::shared_ptr<ProcessValue>& pv,
                      const ext::shared_ptr<OvernightIndex>& iborIndex);
        //! a one-day tenor, Following, no end-of-month rule
        OvernightCalc(const std::string& name, const ext::shared_ptr<ProcessValue>& pv,
                      Natural fixingDays, const Currency& currency, const Calendar& calendar,
                      const DayCounter& dayCounter);

        std::string type() const override;  // "overnightindex"
    };

    //! The fixed-leg payment schedule of a par rate, fixed at construction.
    /*! From the reference date (QuantLib's evaluation date when built), coupon
        j = 1 .. n is paid at calendar.advance(reference, j x coupon period,
        convention, endOfMonth); its time is its length from the reference
        date on the model's time axis (IR_ProcessModel::modelYearFraction),
        its accrual the day counter's year fraction from the previous coupon
        date (the reference date for the first). n is the whole number of coupon periods in the maturity,
        counted from the tenors' year fractions (a ratio within 1e-9 of a
        whole number counts as that number). */
    struct FixedLegSchedule {
        FixedLegSchedule() = default;
        /*! fails "couponPeriod is longer than maturityPeriod" when the
            maturity is the shorter (QuantLib's ordering; periods it cannot
            order fail with its own message), when the coupon period is not
            positive, and when no coupon falls within the maturity */
        FixedLegSchedule(const Period& maturity, const Period& couponPeriod,
                         const Calendar& calendar, const DayCounter& dayCounter,
                         BusinessDayConvention convention, bool endOfMonth);

        Size count = 0;
        Real lastCouponTime = 0.0;
        std::vector<Real> accrualFractions;
        std::vector<Real> couponTimes;
    };

    //! Common body of the par-rate calculations over a fixed-leg schedule.
    class ParRateCalc : public RateCalc {
      public:
        void set_array(const TimeGridExt& grid) override;
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

        const Period& maturity() const { return maturity_; }
        const Period& couponPeriod() const { return couponPeriod_; }
        Size couponCount() const { return schedule_.count; }
        Real lastCouponTime() const { return schedule_.lastCouponTime; }
        const std::vector<Real>& accrualFractions() const { return schedule_.accrualFractions; }
        const std::vector<Real>& couponTimes() const { return schedule_.couponTimes; }

      protected:
        ParRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv);
        //! stores the conventions and builds the schedule
        void setUp(const Period& maturity, const Period& couponPeriod, const Calendar& calendar,
                   const DayCounter& dayCounter, BusinessDayConvention convention,
                   bool endOfMonth);

        Period maturity_;
        Period couponPeriod_;
        Calendar calendar_;
        DayCounter dayCounter_;
        BusinessDayConvention convention_ = Following;
        bool endOfMonth_ = false;
        FixedLegSchedule schedule_;
        Array fixings_;
        std::vector<PreCalculatedValues_IRModel> pre_;
    };

    //! Par swap rate of a swap index's fixed leg at every grid point.
    class SwapRateCalc : public ParRateCalc {
      public:
        /*! maturity = the index's tenor, coupon period = its fixed-leg tenor,
            its fixing calendar, day counter and fixed-leg convention, no
            end-of-month rule */
        SwapRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                     const ext::shared_ptr<SwapIndex>& swapIndex);
        //! explicit conventions; fixing days and currency are not used
        SwapRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                     const Period& maturity, const Period& couponPeriod, Natural fixingDays,
                     const Currency& currency, const Calendar& calendar,
                     BusinessDayConvention convention, bool endOfMonth,
                     const DayCounter& dayCounter);

        std::string type() const override;  // "swaprate"
    };

    //! Par yield of a bond index's fixed-rate bullet bond at every grid point.
    class BondRateCalc : public ParRateCalc {
      public:
        /*! maturity = the index's tenor as given to it, coupon period = its
            fixed-leg tenor, its fixing calendar, day counter and fixed-leg
            convention, no end-of-month rule */
        BondRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                     const ext::shared_ptr<BondIndex>& bondIndex);

        std::string type() const override;  // "bondrate"
    };

}

#endif
