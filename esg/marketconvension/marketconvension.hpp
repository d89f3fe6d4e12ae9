// Market-convention records and the lookup of the known convention families
// (IRSKRW_KRCCP, IRSUSD, KTB, NULL).
#ifndef esg_marketconvension_marketconvension_hpp
#define esg_marketconvension_marketconvension_hpp

#include <ql/compounding.hpp>
#include <ql/handle.hpp>
#include <ql/index.hpp>
#include <ql/indexes/iborindex.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/businessdayconvention.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounter.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/frequency.hpp>
#include <ql/time/period.hpp>
#include <string>

namespace QuantLib {

    //! what a curve or bootstrap needs to know about a market besides its quotes
    class MarketConvension {
      public:
        MarketConvension() = default;
        virtual ~MarketConvension() = default;

        Calendar calendar = NullCalendar();
        DayCounter dayCounter = Actual365Fixed();
        BusinessDayConvention businessDayConvention = ModifiedFollowing;
        std::string familyname = "dummy";
    };

    //! a family's floating index
    class MarketConvension_Index : public MarketConvension {
      public:
        Period tenor = Period(0, Days);
        Period indexTenor = Period(0, Days);
        Frequency frequency = Once;
        ext::shared_ptr<IborIndex> iborIndex;
    };

    //! a fixed-for-floating swap quote; the index is an IborIndexExt
    class MarketConvension_VanillaSwap : public MarketConvension {
      public:
        Natural settlementDays = 1;
        Period couponTenor = Period(3, Months);
        ext::shared_ptr<IborIndex> iborIndex;
    };

    //! a fixed-rate bond quote
    class MarketConvension_FixedBond : public MarketConvension {
      public:
        Natural settlementDays = 1;
        Period couponTenor = Period(6, Months);
        Compounding compounding = Compounded;
    };

    namespace marketConvension {

        // Family lookups: the name is upper-cased, not trimmed.
        Calendar get_calendar(const std::string& familyname);
        DayCounter get_daycounter(const std::string& familyname);
        BusinessDayConvention get_businessDayConvention(const std::string& familyname);
        Compounding get_compounding(const std::string& familyname);

        //! the floating-index convention of a family, forwarding on curve where it uses it
        ext::shared_ptr<MarketConvension>
        getMarketConvension_index(const std::string& familyname,
                                  const Handle<YieldTermStructure>& curve);

        //! an index convention from explicit conventions (no index)
        ext::shared_ptr<MarketConvension>
        getMarketConvension_index(const Calendar& calendar,
                                  const DayCounter& dayCounter,
                                  BusinessDayConvention businessDayConvention,
                                  const std::string& familyname);

        //! fails "IborIndexExt is required" unless iborIndex is an IborIndexExt
        ext::shared_ptr<MarketConvension>
        getMarketConvension_vanillaswap(const Calendar& calendar,
                                        const DayCounter& dayCounter,
                                        BusinessDayConvention businessDayConvention,
                                        Natural settlementDays,
                                        const Period& couponTenor,
                                        const ext::shared_ptr<Index>& iborIndex,
                                        const std::string& familyname);

        ext::shared_ptr<MarketConvension>
        getMarketConvension_fixedbond(const Calendar& calendar,
                                      const DayCounter& dayCounter,
                                      BusinessDayConvention businessDayConvention,
                                      Natural settlementDays,
                                      const Period& couponTenor,
                                      Compounding compounding,
                                      const std::string& familyname);
    }

}

#endif
