/*
 * Builds the library's two Ibor index kinds. IborIndexExt passes everything to IborIndex and keeps
 * its own copy of the relinkable handle, so clone_rh can rebuild the same index on another handle.
 * KrwCD fixes the Korean CD conventions, and two static helpers pick its business-day convention
 * and end-of-month rule from the tenor's units. MakeIborIndexExt uses the same helpers.
 */
#include <esg/indexes/iborindexext.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/currencies/asia.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>

namespace QuantLib {

    IborIndexExt::IborIndexExt(const std::string& familyName,
                               const Period& tenor,
                               Natural settlementDays,
                               const Currency& currency,
                               const Calendar& fixingCalendar,
                               BusinessDayConvention convention,
                               bool endOfMonth,
                               const DayCounter& dayCounter,
                               const RelinkableHandle<YieldTermStructure>& h)
    : IborIndex(familyName, tenor, settlementDays, currency, fixingCalendar, convention,
                endOfMonth, dayCounter, h),
      rh_(h) {
        // The convention is checked only after IborIndex has been built with it; a failure here
        // still aborts the whole construction.
        requireBusinessDayConvention(convention, "convention");
    }

    ext::shared_ptr<IborIndex>
    IborIndexExt::clone_rh(const RelinkableHandle<YieldTermStructure>& h) const {
        try {
            // The copy is rebuilt from this index's own inspectors, so only the handle differs.
            // Whatever std::exception the construction throws comes out as this single message.
            return ext::make_shared<IborIndexExt>(familyName(), tenor(), fixingDays(), currency(),
                                                  fixingCalendar(), businessDayConvention(),
                                                  endOfMonth(), dayCounter(), h);
        } catch (const std::exception&) {
            QL_FAIL("yieldcurve handle must be relinkable");
        }
    }

    KrwCD::KrwCD(const Period& tenor, const Handle<YieldTermStructure>& h)
    : IborIndex("KrwCD", tenor, 1, KRWCurrency(), SouthKorea(SouthKorea::KRX),
                KrwCDConvention(tenor), KrwCDEOM(tenor), Actual365Fixed(), h) {
        // The check reads the tenor as the base class stored it. A day tenor is refused here even
        // though KrwCDConvention and KrwCDEOM accept Days.
        QL_REQUIRE(this->tenor().units() != Days,
                   "for daily tenors (" << this->tenor()
                                        << ") dedicated DailyTenor constructor must be used");
    }

    BusinessDayConvention KrwCD::KrwCDConvention(const Period& p) {
        // For example, Period(2, Weeks) gives Following and Period(3, Months) gives
        // ModifiedFollowing; any other unit fails.
        switch (p.units()) {
          case Days:
          case Weeks:
            return Following;
          case Months:
          case Years:
            return ModifiedFollowing;
          default:
            QL_FAIL("invalid time units");
        }
    }

    bool KrwCD::KrwCDEOM(const Period& p) {
        // For example, Period(3, Months) gives true and Period(1, Weeks) gives false; any other
        // unit fails.
        switch (p.units()) {
          case Days:
          case Weeks:
            return false;
          case Months:
          case Years:
            return true;
          default:
            QL_FAIL("invalid time units");
        }
    }

}
