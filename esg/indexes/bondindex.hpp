// An interest-rate index that describes a bond yield by its conventions.
#ifndef esg_indexes_bondindex_hpp
#define esg_indexes_bondindex_hpp

#include <ql/indexes/interestrateindex.hpp>
#include <ql/handle.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/businessdayconvention.hpp>
#include <string>

namespace QuantLib {

    //! Bond-yield index: the terms of a fixed-rate bullet bond.
    /*! The index carries the bond's maturity tenor, settlement days (the
        index's fixing days), currency, fixing calendar and the fixed leg's
        coupon tenor, business-day convention and day counter (the index's day
        counter). It cannot forecast a fixing: only stored past fixings can be
        read through QuantLib's fixing(). The bond-rate path calculation reads
        its conventions.

        QuantLib 1.29 normalises an index tenor (14 days become 2 weeks); the
        tenor as given is kept as well and returned by bondTenor().
    */
    class BondIndex : public InterestRateIndex {
      public:
        BondIndex(const std::string& familyName,
                  const Period& tenor,
                  Natural settlementDays,
                  const Currency& currency,
                  const Calendar& fixingCalendar,
                  const Period& fixedLegTenor,
                  BusinessDayConvention fixedLegConvention,
                  const DayCounter& fixedLegDayCounter,
                  Handle<YieldTermStructure> curve = Handle<YieldTermStructure>());

        //! \name InterestRateIndex interface
        //@{
        /*! the fixing calendar's advance of fixingDate(valueDate) by the tenor
            under the fixed-leg convention, without end-of-month rule: the
            tenor counts from the fixing date, not from the value date */
        Date maturityDate(const Date& valueDate) const override;
        //! always fails: a bond yield is not forecast from a curve
        Rate forecastFixing(const Date& fixingDate) const override;
        //@}

        //! \name Inspectors
        //@{
        //! the tenor exactly as given at construction
        const Period& bondTenor() const { return bondTenor_; }
        const Period& fixedLegTenor() const { return fixedLegTenor_; }
        BusinessDayConvention fixedLegConvention() const { return fixedLegConvention_; }
        const Handle<YieldTermStructure>& curve() const { return curve_; }
        //@}

      private:
        Period bondTenor_;
        Period fixedLegTenor_;
        BusinessDayConvention fixedLegConvention_;
        Handle<YieldTermStructure> curve_;
    };

}

#endif
