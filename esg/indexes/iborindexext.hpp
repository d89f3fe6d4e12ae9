// The library's Ibor indexes: an IborIndex that keeps its relinkable
// forwarding handle, and the Korean won CD rate.
#ifndef esg_indexes_iborindexext_hpp
#define esg_indexes_iborindexext_hpp

#include <ql/handle.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>

namespace QuantLib {

    /*! An IborIndex that also keeps (a copy of) the relinkable handle of its
        forwarding curve: relinking that handle, or the caller's copy, changes
        the curve the index forecasts from. */
    class IborIndexExt : public IborIndex {
      public:
        IborIndexExt(const std::string& familyName,
                     const Period& tenor,
                     Natural settlementDays,
                     const Currency& currency,
                     const Calendar& fixingCalendar,
                     BusinessDayConvention convention,
                     bool endOfMonth,
                     const DayCounter& dayCounter,
                     const RelinkableHandle<YieldTermStructure>& h =
                         RelinkableHandle<YieldTermStructure>());
        ~IborIndexExt() override = default;

        //! the same index (and class) forwarding on another relinkable handle
        ext::shared_ptr<IborIndex> clone_rh(const RelinkableHandle<YieldTermStructure>& h) const;
        const RelinkableHandle<YieldTermStructure>& relinkableHandle() const { return rh_; }

      private:
        RelinkableHandle<YieldTermStructure> rh_;
    };

    //! Korean won CD rate: KRX calendar, 1 fixing day, Actual/365 (Fixed)
    class KrwCD : public IborIndex {
      public:
        KrwCD(const Period& tenor,
              const Handle<YieldTermStructure>& h = Handle<YieldTermStructure>());
        //! Following for day and week tenors, Modified Following for months and years
        static BusinessDayConvention KrwCDConvention(const Period& p);
        //! end of month for month and year tenors only
        static bool KrwCDEOM(const Period& p);
    };

}

#endif
