/*
 * Turns parallel lists of tenor texts, rate-type texts and quotes into bootstrapped curves. Both
 * entry points first check the three lists together, then parse each text. Each hands the parsed
 * rates to its curve class's own bootstrap together with only the kind of the extrapolation.
 * Finally each installs the given extrapolation object on the curve it gets back.
 */
#include <esg/factories/curve_factory/yieldcurvefactory.hpp>
#include <esg/marketconvension/marketconvension.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/errors.hpp>

namespace QuantLib {

    namespace {
        void checkCounts(const std::vector<std::string>& tenors,
                         const std::vector<std::string>& rateTypes,
                         const std::vector<Real>& quotes) {
            // Both counts are compared with the tenors, so together the two checks make all three
            // lists the same length; empty lists pass them.
            QL_REQUIRE(tenors.size() == rateTypes.size(),
                       "tenors num is not equal to rateTypes num");
            QL_REQUIRE(tenors.size() == quotes.size(),
                       "rateTypes num is not equal to quotes num");
            // Quotes are checked for finiteness before any text is parsed, so a bad number fails
            // ahead of a bad tenor.
            requireFinite(quotes, "quotes");
        }
    }

    ext::shared_ptr<BootstrapYieldCurveCCPExt>
    YieldCurveFactory::bootstrapping_ccp(const Date& refDate,
                                         const std::vector<std::string>& tenors,
                                         const std::vector<std::string>& rateTypes,
                                         const std::vector<Real>& quotes,
                                         Interpolator1D::Type interpolatorID,
                                         const ext::shared_ptr<Extrapolation>& extrapolation,
                                         const std::string& familyname,
                                         bool forSettlement) {
        checkCounts(tenors, rateTypes, quotes);
        std::vector<MarketCurveRate> rates;
        rates.reserve(tenors.size());
        // Each quote is paired with its tenor text and parsed rate type; the tenors stay texts
        // here and are left to the CCP bootstrap to read.
        for (Size i = 0; i < tenors.size(); ++i)
            rates.emplace_back(tenors[i], quotes[i], MarketCurveRate::parse(rateTypes[i]));
        // The bootstrap receives only the extrapolator kind; the object itself is attached after
        // the curve exists.
        const Extrapolator1D::Type kind = extrapolation->type();
        auto curve = BootstrapYieldCurveCCPExt::bootstrapping_ccp(refDate, rates, interpolatorID,
                                                                  kind, familyname, forSettlement);
        curve->set_extrapolation(extrapolation);
        // Only the CCP curve switches extrapolation on here; the generic curve is returned with
        // the object installed but without this call.
        curve->enableExtrapolation();
        return curve;
    }

    ext::shared_ptr<YieldCurveExt>
    YieldCurveFactory::bootstrapping_generic(const Date& refDate,
                                             const std::vector<std::string>& tenors,
                                             const std::vector<std::string>& rateTypes,
                                             const std::vector<Real>& quotes,
                                             Interpolator1D::Type interpolatorID,
                                             const ext::shared_ptr<Extrapolation>& extrapolation,
                                             const ext::shared_ptr<MarketConvension>& convension) {
        checkCounts(tenors, rateTypes, quotes);
        std::vector<Period> periods;
        std::vector<MarketCurveRate::Type> types;
        periods.reserve(tenors.size());
        types.reserve(tenors.size());
        for (Size i = 0; i < tenors.size(); ++i) {
            // Tenors are parsed up front on this path, so a bad tenor or rate-type text fails
            // before any bootstrapping starts.
            periods.push_back(PeriodParserExt::parse(tenors[i]));
            types.push_back(MarketCurveRate::parse(rateTypes[i]));
        }
        const Extrapolator1D::Type kind = extrapolation->type();
        auto curve = YieldCurveExt::bootstrapping(refDate, periods, quotes, types, interpolatorID,
                                                  kind, convension, std::vector<Period>());
        curve->set_extrapolation(extrapolation);
        return curve;
    }

}
