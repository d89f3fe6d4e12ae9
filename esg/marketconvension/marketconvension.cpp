/*
 * Resolves a family name, matched in upper case, to a calendar, day counter, business-day
 * convention and compounding. It assembles index, vanilla-swap and fixed-bond MarketConvension
 * records, either from a family or from explicit conventions, through one shared template. Every
 * family-based getter goes through family(), so an unknown name fails in each of them. A load-time
 * initializer builds every family's conventions once.
 */
#include <esg/marketconvension/marketconvension.hpp>
#include <esg/indexes/makeiborindexext.hpp>
#include <esg/indexes/iborindexext.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/indexes/indexmanager.hpp>
#include <ql/indexes/ibor/usdlibor.hpp>
#include <ql/settings.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/daycounters/actual360.hpp>
#include <boost/algorithm/string/case_conv.hpp>

namespace QuantLib {

    namespace marketConvension {

        namespace {
            // NULLFAMILY stands for the text "NULL".
            enum class Family { IRSKRW_KRCCP, IRSUSD, KTB, NULLFAMILY };

            Family family(const std::string& familyname) {
                const std::string key = boost::algorithm::to_upper_copy(familyname);
                if (key == "IRSKRW_KRCCP")
                    return Family::IRSKRW_KRCCP;
                if (key == "IRSUSD")
                    return Family::IRSUSD;
                if (key == "KTB")
                    return Family::KTB;
                if (key == "NULL")
                    return Family::NULLFAMILY;
                QL_FAIL("unknown familyname :" << familyname << "\n"
                                               << " available - irskrw_krccp, irsusd(testing)");
            }

            // a record of the given kind with the three conventions every kind has
            template <class Record>
            ext::shared_ptr<Record> record(const Calendar& calendar,
                                           const DayCounter& dayCounter,
                                           BusinessDayConvention businessDayConvention) {
                auto mc = ext::make_shared<Record>();
                mc->calendar = calendar;
                mc->dayCounter = dayCounter;
                // Every record built here, whether from a family or from explicit arguments, has
                // its convention passed through requireBusinessDayConvention. The calendar and day
                // counter are stored as given.
                mc->businessDayConvention =
                    requireBusinessDayConvention(businessDayConvention, "businessDayConvention");
                return mc;
            }
        }

        Calendar get_calendar(const std::string& familyname) {
            // IRSKRW_KRCCP and KTB fall into the default branch and get the KRX calendar.
            switch (family(familyname)) {
              case Family::IRSUSD:
                return UnitedStates(UnitedStates::GovernmentBond);
              case Family::NULLFAMILY:
                return NullCalendar();
              default:
                return SouthKorea(SouthKorea::KRX);
            }
        }

        DayCounter get_daycounter(const std::string& familyname) {
            // Only IRSUSD uses Actual/360; IRSKRW_KRCCP, KTB and NULL get Actual/365 (Fixed).
            if (family(familyname) == Family::IRSUSD)
                return Actual360();
            return Actual365Fixed();
        }

        BusinessDayConvention get_businessDayConvention(const std::string& familyname) {
            // The result is discarded, and the call is made only for its check: an unknown name
            // fails instead of returning ModifiedFollowing.
            family(familyname);
            return ModifiedFollowing;
        }

        Compounding get_compounding(const std::string& familyname) {
            // Only IRSUSD compounds continuously; every other known family uses Compounded.
            if (family(familyname) == Family::IRSUSD)
                return Continuous;
            return Compounded;
        }

        ext::shared_ptr<MarketConvension>
        getMarketConvension_index(const std::string& familyname,
                                  const Handle<YieldTermStructure>& curve) {
            // The family is resolved four times, by three getters and the switch below. An unknown
            // name therefore fails first inside get_calendar.
            auto mc = record<MarketConvension_Index>(get_calendar(familyname),
                                                     get_daycounter(familyname),
                                                     get_businessDayConvention(familyname));
            mc->familyname = familyname;
            // These 3-month, quarterly values are the defaults. IRSUSD overrides indexTenor and
            // frequency but keeps tenor at 3 months, giving tenor 3M, indexTenor 6M and
            // Semiannual.
            mc->tenor = Period(3, Months);
            mc->indexTenor = Period(3, Months);
            mc->frequency = Quarterly;

            switch (family(familyname)) {
              case Family::IRSKRW_KRCCP:
                // this family's index forwards on a fresh, empty relinkable
                // handle: the curve argument is not used
                mc->iborIndex =
                    MakeIborIndexExt("KRWCD", "3m", RelinkableHandle<YieldTermStructure>());
                break;
              case Family::IRSUSD:
                mc->indexTenor = Period(6, Months);
                mc->frequency = Semiannual;
                // USDLibor forwards on the caller's curve, but it is not an IborIndexExt.
                mc->iborIndex = ext::make_shared<USDLibor>(Period(6, Months), curve);
                break;
              default:
                // KTB and NULL get the KrwCD class on the caller's curve. It is a plain IborIndex,
                // so it would not pass getMarketConvension_vanillaswap's IborIndexExt requirement.
                mc->iborIndex = ext::make_shared<KrwCD>(Period(3, Months), curve);
                break;
            }
            return mc;
        }

        ext::shared_ptr<MarketConvension>
        getMarketConvension_index(const Calendar& calendar,
                                  const DayCounter& dayCounter,
                                  BusinessDayConvention businessDayConvention,
                                  const std::string& familyname) {
            // Only the three conventions and familyname are set here. tenor, indexTenor, frequency
            // and iborIndex stay as the record type constructs them.
            auto mc = record<MarketConvension_Index>(calendar, dayCounter, businessDayConvention);
            mc->familyname = familyname;
            return mc;
        }

        ext::shared_ptr<MarketConvension>
        getMarketConvension_vanillaswap(const Calendar& calendar,
                                        const DayCounter& dayCounter,
                                        BusinessDayConvention businessDayConvention,
                                        Natural settlementDays,
                                        const Period& couponTenor,
                                        const ext::shared_ptr<Index>& iborIndex,
                                        const std::string& familyname) {
            auto mc =
                record<MarketConvension_VanillaSwap>(calendar, dayCounter, businessDayConvention);
            mc->settlementDays = settlementDays;
            // The coupon tenor is checked, but settlementDays is stored unchecked.
            mc->couponTenor = requirePositivePeriod(couponTenor, "couponTenor");
            // A null index, or any index that is not an IborIndexExt (USDLibor or KrwCD, for
            // instance), casts to null and fails the next check.
            auto indexExt = ext::dynamic_pointer_cast<IborIndexExt>(iborIndex);
            QL_REQUIRE(indexExt, "IborIndexExt is required");
            mc->iborIndex = indexExt;
            mc->familyname = familyname;
            return mc;
        }

        ext::shared_ptr<MarketConvension>
        getMarketConvension_fixedbond(const Calendar& calendar,
                                      const DayCounter& dayCounter,
                                      BusinessDayConvention businessDayConvention,
                                      Natural settlementDays,
                                      const Period& couponTenor,
                                      Compounding compounding,
                                      const std::string& familyname) {
            auto mc =
                record<MarketConvension_FixedBond>(calendar, dayCounter, businessDayConvention);
            mc->settlementDays = settlementDays;
            mc->couponTenor = requirePositivePeriod(couponTenor, "couponTenor");
            // The compounding is checked in the same way as the convention before it is stored.
            mc->compounding = requireCompounding(compounding, "compounding");
            mc->familyname = familyname;
            return mc;
        }
    }

    namespace {
        /* QuantLib makes its settings, its fixings' manager and the
           calendars, currencies and day counters of the indexes built here
           at their first use: made while the library loads, by building
           each family's conventions, never inside a call (see forkguard.hpp) */
        const bool madeAtLoad = [] {
            (void)Settings::instance();
            (void)ObservableSettings::instance();
            (void)IndexManager::instance();
            // Every name that family() accepts is listed. Each calendar, day counter and index
            // kind the getters can return is therefore made here once: IRSKRW_KRCCP builds an
            // IborIndexExt, IRSUSD a USDLibor, and KTB and NULL a KrwCD.
            for (const char* family : {"IRSKRW_KRCCP", "IRSUSD", "KTB", "NULL"}) {
                // Catching everything means a family that fails to build neither stops the library
                // from loading nor keeps the remaining families from being built.
                try {
                    (void)marketConvension::getMarketConvension_index(
                        family, Handle<YieldTermStructure>());
                    (void)marketConvension::get_calendar(family);
                    (void)marketConvension::get_daycounter(family);
                } catch (...) {
                }
            }
            // The value itself is never read; the variable exists so that the lambda runs during
            // static initialisation.
            return true;
        }();
    }
}
