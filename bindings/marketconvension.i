// Market-convention records: the handle MarketConvension over the library's
// record, with the kinds core_MarketConvension (always empty),
// core_FixedBondMarketConvension and core_VanillaSwapMarketConvension. The
// records are built here and handed on; Python does not read their fields.

%{
#include <esg/marketconvension/marketconvension.hpp>
%}

// ---- the handle ----
MURTAVEN_HANDLE(MarketConvension)

// ---- the kinds ----
MURTAVEN_HANDLE_KIND(core_MarketConvension, MarketConvensionPtr, ext::shared_ptr<MarketConvension>)

MURTAVEN_HANDLE_KIND(core_FixedBondMarketConvension, FixedBondMarketConvensionPtr,
                     MarketConvensionPtr)
%extend FixedBondMarketConvensionPtr {
    FixedBondMarketConvensionPtr(Calendar calendar, DayCounter dayCounter,
                                 BusinessDayConvention businessDayConvention,
                                 Natural settlementDays, Period couponTenor,
                                 Compounding compounding, std::string familyname) {
        return new FixedBondMarketConvensionPtr(
            QuantLib::marketConvension::getMarketConvension_fixedbond(
                calendar, dayCounter, businessDayConvention, settlementDays, couponTenor,
                compounding, familyname));
    }
}

MURTAVEN_HANDLE_KIND(core_VanillaSwapMarketConvension, VanillaSwapMarketConvensionPtr,
                     MarketConvensionPtr)
%extend VanillaSwapMarketConvensionPtr {
    // the library requires the system's IborIndexExt; None, or any of
    // QuantLib's own index classes, fails "IborIndexExt is required"
    VanillaSwapMarketConvensionPtr(Calendar calendar, DayCounter dayCounter,
                                   BusinessDayConvention businessDayConvention,
                                   Natural settlementDays, Period couponTenor,
                                   ext::shared_ptr<IborIndex> const& iborIndex,
                                   std::string familyname) {
        return new VanillaSwapMarketConvensionPtr(
            QuantLib::marketConvension::getMarketConvension_vanillaswap(
                calendar, dayCounter, businessDayConvention, settlementDays, couponTenor,
                iborIndex, familyname));
    }
}
