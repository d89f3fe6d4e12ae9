// The constructible kinds of YieldCurveExt. Each fixes the curve type and
// picks one of the base's constructors; none adds data or behaviour.
#ifndef esg_termstructures_yieldcurves_hpp
#define esg_termstructures_yieldcurves_hpp

#include <esg/termstructures/yieldcurveext.hpp>

namespace QuantLib {

    //! zero rates (read as continuously compounded) at tenors
    class ZeroYieldCurveExt : public YieldCurveExt {
      public:
        ZeroYieldCurveExt(const Date& ref_date,
                          std::vector<std::string> periods_str,
                          std::vector<Real> zero_rates,
                          Interpolator1D::Type interpolator1DType,
                          Extrapolator1D::Type extrapolator1DType,
                          const std::string& family_name)
        : YieldCurveExt(ref_date, Zero, std::move(periods_str), std::move(zero_rates),
                        interpolator1DType, extrapolator1DType, family_name) {}
        ZeroYieldCurveExt(const Date& ref_date,
                          std::vector<Period> periods,
                          std::vector<Real> zero_rates,
                          Interpolator1D::Type interpolator1DType,
                          Extrapolator1D::Type extrapolator1DType,
                          const std::string& family_name)
        : YieldCurveExt(ref_date, Zero, std::move(periods), std::move(zero_rates),
                        interpolator1DType, extrapolator1DType, family_name) {}
        ZeroYieldCurveExt(const Date& ref_date,
                          std::vector<std::string> periods_str,
                          std::vector<Real> zero_rates,
                          Interpolator1D::Type interpolator1DType,
                          Extrapolator1D::Type extrapolator1DType,
                          Calendar calendar,
                          DayCounter dayCounter,
                          BusinessDayConvention bdc,
                          Compounding compounding)
        : YieldCurveExt(ref_date, Zero, std::move(periods_str), std::move(zero_rates),
                        interpolator1DType, extrapolator1DType, std::move(calendar),
                        std::move(dayCounter), bdc, compounding) {}
    };

    //! discount factors at tenors, converted to zero rates
    class DiscountFactorCurveExt : public YieldCurveExt {
      public:
        DiscountFactorCurveExt(const Date& ref_date,
                               std::vector<std::string> periods_str,
                               std::vector<Real> discountFactors,
                               Interpolator1D::Type interpolator1DType,
                               Extrapolator1D::Type extrapolator1DType,
                               const std::string& family_name)
        : YieldCurveExt(ref_date, Discount, std::move(periods_str), std::move(discountFactors),
                        interpolator1DType, extrapolator1DType, family_name) {}
    };

    //! swap quotes as curve values: refused by the builder, so construction
    //! always fails; kept for callers that name the kind
    class BootstrapYieldCurveExt : public YieldCurveExt {
      public:
        BootstrapYieldCurveExt(const Date& ref_date,
                               std::vector<std::string> periods_str,
                               std::vector<Real> quotes,
                               std::vector<MarketCurveRate::Type> rateTypes,
                               Interpolator1D::Type interpolator1DType,
                               Extrapolator1D::Type extrapolator1DType,
                               const std::string& family_name)
        : YieldCurveExt(ref_date, Swap, std::move(periods_str), std::move(quotes),
                        interpolator1DType, extrapolator1DType, family_name) {
            rateTypes_ = std::move(rateTypes);
        }
    };

    //! a flat rate: QuantLib's FlatForward up to 150 years, flat forward beyond
    class FlatYieldCurveExt : public YieldCurveExt {
      public:
        FlatYieldCurveExt(const Date& ref_date,
                          Real rate,
                          Calendar calendar,
                          DayCounter dayCounter,
                          BusinessDayConvention bdc,
                          Compounding compounding);
    };

    //! the KRW CCP swap curve on quarterly nodes
    class BootstrapYieldCurveCCPExt : public YieldCurveExt {
      public:
        /*! The nodes are continuously compounded Actual/365 (Fixed) zero
            rates on South-Korean (KRX) dates, so the curve reads them with
            those conventions whatever the family; the family name must still
            be one the market-convention lookups know. */
        BootstrapYieldCurveCCPExt(const Date& ref_date,
                                  std::vector<Period> periods,
                                  std::vector<Date> dates,
                                  std::vector<Real> zero_rates,
                                  std::vector<MarketCurveRate::Type> rateTypes,
                                  Interpolator1D::Type interpolator1DType,
                                  Extrapolator1D::Type extrapolator1DType,
                                  const std::string& family_name);

        static ext::shared_ptr<BootstrapYieldCurveCCPExt>
        bootstrapping_ccp(const Date& refDate,
                          std::vector<MarketCurveRate> rates,
                          Interpolator1D::Type interpolator1DType,
                          Extrapolator1D::Type extrapolator1DType,
                          const std::string& familyName,
                          bool forSettlement);
    };

}

#endif
