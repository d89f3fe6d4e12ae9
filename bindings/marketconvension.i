// Market-convention records: the handle MarketConvension over the library's
// record, with the kinds core_MarketConvension (always empty),
// core_FixedBondMarketConvension and core_VanillaSwapMarketConvension. The
// records are built here and handed on; Python does not read their fields.

%{
#include <esg/marketconvension/marketconvension.hpp>

// The kinds of the MarketConvension handle: each holds the record's shared
// pointer and nothing else; deriving from the handle's type lets SWIG accept
// a kind wherever the handle is declared.
class MarketConvensionPtr : public ext::shared_ptr<QuantLib::MarketConvension> {
  public:
    MarketConvensionPtr() = default;
    explicit MarketConvensionPtr(const ext::shared_ptr<QuantLib::MarketConvension>& p)
    : ext::shared_ptr<QuantLib::MarketConvension>(p) {}
};
class FixedBondMarketConvensionPtr : public MarketConvensionPtr {
  public:
    explicit FixedBondMarketConvensionPtr(const ext::shared_ptr<QuantLib::MarketConvension>& p)
    : MarketConvensionPtr(p) {}
};
class VanillaSwapMarketConvensionPtr : public MarketConvensionPtr {
  public:
    explicit VanillaSwapMarketConvensionPtr(const ext::shared_ptr<QuantLib::MarketConvension>& p)
    : MarketConvensionPtr(p) {}
};
%}

// The record class itself gets no Python class: __deref__ hands out a bare
// pointer object.
namespace QuantLib { typedef ::MarketConvension MarketConvension; }

// ---- the handle ----
%template(MarketConvension) ext::shared_ptr<MarketConvension>;
%extend ext::shared_ptr<MarketConvension> {
    MarketConvension* __deref__() { return self->operator->(); }
    bool __nonzero__() { return !!*self; }
    bool __bool__() { return !!*self; }
}

// ---- the kinds ----
%rename(core_MarketConvension) MarketConvensionPtr;
class MarketConvensionPtr : public ext::shared_ptr<MarketConvension> {
  public:
    MarketConvensionPtr();
};

%rename(core_FixedBondMarketConvension) FixedBondMarketConvensionPtr;
class FixedBondMarketConvensionPtr : public MarketConvensionPtr {
  public:
    %extend {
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
};

%rename(core_VanillaSwapMarketConvension) VanillaSwapMarketConvensionPtr;
class VanillaSwapMarketConvensionPtr : public MarketConvensionPtr {
  public:
    %extend {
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
};
