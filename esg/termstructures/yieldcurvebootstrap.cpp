// The generic bootstrap: market quotes -> QuantLib rate helpers -> QuantLib's
// piecewise zero curve -> a ZeroYieldCurveExt sampled from it.
#include <esg/termstructures/yieldcurves.hpp>
#include <esg/math/interpolations/interpolatorkinds.hpp>
#include <esg/marketconvension/marketconvension.hpp>
#include <esg/time/scheduleext.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/yield/bondhelpers.hpp>
#include <ql/termstructures/yield/piecewiseyieldcurve.hpp>
#include <ql/termstructures/yield/ratehelpers.hpp>

namespace QuantLib {

    namespace {
        /* The tenor whose date on the result's calendar is the pillar: the
           quote's own period when it lands there, else the pillar's count of
           business days after the reference date.  A pillar on a holiday
           (unadjusted conventions) cannot be stepped to; it keeps the quote's
           period, as close as the result's tenors can come. */
        Period pillarTenor(const Date& refDate, const Period& quoted, const Date& pillar,
                           const Calendar& calendar, BusinessDayConvention bdc) {
            if (calendar.advance(refDate, quoted, bdc, false) == pillar ||
                !calendar.isBusinessDay(pillar) || pillar <= refDate)
                return quoted;
            const Date::serial_type days = calendar.businessDaysBetween(refDate, pillar, false, true);
            return Period(static_cast<Integer>(days), Days);
        }
    }

    ext::shared_ptr<YieldCurveExt>
    YieldCurveExt::bootstrapping(const Date& refDate,
                                 std::vector<Period> periods,
                                 std::vector<Real> data,
                                 std::vector<MarketCurveRate::Type> rateTypes,
                                 Interpolator1D::Type interpolator1DType,
                                 Extrapolator1D::Type extrapolator1DType,
                                 ext::shared_ptr<MarketConvension> convension,
                                 std::vector<Period> outputPeriods) {
        // The helpers and the solved curve are priced as of the reference
        // date; the evaluation date is left there afterwards.
        Settings::instance().evaluationDate() = refDate;

        QL_REQUIRE(!periods.empty(), "periods is empty");
        QL_REQUIRE(!rateTypes.empty(), "rateType is empty");
        QL_REQUIRE(!data.empty(), "data is empty");
        QL_REQUIRE(periods.size() == data.size(), "peoriods, rateTypes, data must be same size");
        QL_REQUIRE(rateTypes.size() == periods.size(),
                   "peoriods, rateTypes, data must be same size");

        const Calendar calendar = convension->calendar;
        const DayCounter dayCounter = convension->dayCounter;
        const BusinessDayConvention bdc = convension->businessDayConvention;
        const std::string familyname = convension->familyname;

        std::vector<ext::shared_ptr<RateHelper> > helpers;
        helpers.reserve(periods.size());
        for (Size i = 0; i < periods.size(); ++i) {
            switch (rateTypes[i]) {
              case MarketCurveRate::Cash:
                helpers.push_back(ext::make_shared<DepositRateHelper>(
                    data[i], periods[i], 0, calendar, bdc, false, dayCounter));
                break;
              case MarketCurveRate::Swap: {
                  auto swap = ext::dynamic_pointer_cast<MarketConvension_VanillaSwap>(convension);
                  QL_REQUIRE(swap, "MarketConvension_VanillaSwap is required");
                  helpers.push_back(ext::make_shared<SwapRateHelper>(
                      data[i], periods[i], calendar, swap->couponTenor.frequency(), bdc,
                      dayCounter, swap->iborIndex));
                  break;
              }
              case MarketCurveRate::Bond: {
                  auto bond = ext::dynamic_pointer_cast<MarketConvension_FixedBond>(convension);
                  QL_REQUIRE(bond, "MarketConvension_FixedBond is required");
                  ScheduleExt schedule(refDate, periods[i], bond->couponTenor, calendar, bdc,
                                       DateGeneration::Backward);
                  Handle<Quote> price(ext::make_shared<SimpleQuote>(100.0));
                  helpers.push_back(ext::make_shared<FixedRateBondHelper>(
                      price, bond->settlementDays, 100.0, schedule,
                      std::vector<Rate>(1, data[i]), dayCounter, bdc, 100.0, refDate));
                  break;
              }
              default:
                QL_FAIL("unknown rateType : " << static_cast<int>(rateTypes[i]));
            }
        }

        const ext::shared_ptr<YieldTermStructure> solved = detail::withInterpolator(
            interpolator1DType, "unknown interpolator1DType: ",
            [&](const auto& interpolator) -> ext::shared_ptr<YieldTermStructure> {
                typedef std::decay_t<decltype(interpolator)> I;
                return ext::make_shared<PiecewiseYieldCurve<ZeroYield, I, IterativeBootstrap> >(
                    refDate, helpers, dayCounter, interpolator);
            });

        // Sample the solved curve. The result reads its values as
        // continuously compounded zero rates under its own day counter, so
        // they are sampled that way: the result then reprices the quotes.
        std::vector<Real> zeros;
        if (outputPeriods.size() >= 2) {
            const DayCounter resultDc = marketConvension::get_daycounter(familyname);
            for (const Period& p : outputPeriods) {
                const Date d = calendar.advance(refDate, p, bdc, false);
                zeros.push_back(solved->zeroRate(d, resultDc, Continuous, Annual).rate());
            }
            return ext::make_shared<ZeroYieldCurveExt>(refDate, outputPeriods, zeros,
                                                       interpolator1DType, extrapolator1DType,
                                                       familyname);
        }

        // Without output tenors the result's nodes are the instruments' own
        // pillars, where the solved curve has its nodes: on the same node
        // times, values and interpolation the result is the solved curve, so
        // every instrument reprices.  A pillar that lies off the quote's
        // tenor date (a swap settling after the reference date) becomes a
        // tenor of business days, which the result's calendar steps to it.
        std::vector<std::string> tenors;
        for (Size i = 0; i < periods.size(); ++i) {
            const Date pillar = helpers[i]->pillarDate();
            zeros.push_back(solved->zeroRate(pillar, dayCounter, Continuous, Annual).rate());
            tenors.push_back(PeriodParserExt::parsePeriodToStr(
                pillarTenor(refDate, periods[i], pillar, calendar, bdc)));
        }
        return ext::make_shared<ZeroYieldCurveExt>(refDate, tenors, zeros, interpolator1DType,
                                                   extrapolator1DType, calendar, dayCounter, bdc,
                                                   Compounded);
    }

    ext::shared_ptr<YieldCurveExt>
    YieldCurveExt::bootstrapping(const Date& refDate,
                                 std::vector<std::string> periods_str,
                                 std::vector<Real> data,
                                 std::vector<MarketCurveRate::Type> rateTypes,
                                 Interpolator1D::Type interpolator1DType,
                                 Extrapolator1D::Type extrapolator1DType,
                                 const std::string& family_name,
                                 std::vector<std::string> outputPeriods_str) {
        std::vector<Period> periods, outputPeriods;
        for (const std::string& s : periods_str)
            periods.push_back(PeriodParserExt::parse(s));
        for (const std::string& s : outputPeriods_str)
            outputPeriods.push_back(PeriodParserExt::parse(s));
        auto convension =
            marketConvension::getMarketConvension_index(family_name, Handle<YieldTermStructure>());
        return bootstrapping(refDate, periods, data, rateTypes, interpolator1DType,
                             extrapolator1DType, convension, outputPeriods);
    }

    ext::shared_ptr<YieldCurveExt>
    YieldCurveExt::bootstrapping(const Date& refDate,
                                 std::vector<MarketCurveRate> rates,
                                 Interpolator1D::Type interpolator1DType,
                                 Extrapolator1D::Type extrapolator1DType,
                                 const std::string& family_name,
                                 std::vector<std::string> outputPeriods_str) {
        std::vector<std::string> tenors;
        std::vector<Real> data;
        std::vector<MarketCurveRate::Type> rateTypes;
        for (const MarketCurveRate& r : rates) {
            tenors.push_back(r.tenor);
            data.push_back(r.rate);
            rateTypes.push_back(r.rateType);
        }
        return bootstrapping(refDate, tenors, data, rateTypes, interpolator1DType,
                             extrapolator1DType, family_name, outputPeriods_str);
    }

}
