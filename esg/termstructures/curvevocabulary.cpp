/*
 * Parses the curve kinds' text keywords case-insensitively into their enumerations, prints
 * extrapolation kinds by name and validates market curve quotes as they are constructed. Both
 * parsers share one table lookup and fail with their own messages on an unknown keyword.
 */
#include <esg/termstructures/curvevocabulary.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <boost/algorithm/string/case_conv.hpp>

namespace QuantLib {

    namespace {
        struct Keyword {
            const char* key;
            int value;
        };

        const Keyword extrapolator1DKeys[] = {
            {"FLATFORWARD", 1}, {"FLATSPOT", 2}, {"SMITHWILSON", 3}};

        // The printer below indexes this array by enum value minus 1, so it must stay in the order
        // of Extrapolator1D::Type.
        const char* const extrapolator1DNames[] = {"FlatForward", "FlatSpot", "SmithWilson"};

        const Keyword marketCurveRateKeys[] = {{"CASH", 0}, {"SWAP", 1}, {"BOND", 2}};

        // The input is upper-cased and then compared in table order; on a miss, value is left as
        // it was. For example, "flatSpot" becomes "FLATSPOT" and gives 2.
        template <std::size_t N>
        bool lookup(const Keyword (&keys)[N], const std::string& s, int& value) {
            const std::string u = boost::algorithm::to_upper_copy(s);
            for (const Keyword& k : keys) {
                if (u == k.key) {
                    value = k.value;
                    return true;
                }
            }
            return false;
        }
    }

    Extrapolator1D::Type Extrapolator1D::parse(const std::string& s) {
        int v = 0;
        QL_REQUIRE(lookup(extrapolator1DKeys, s, v),
                   "unknown Extrapolator1D type : "
                       << s << "\n"
                       << "available - flatforward, flatspot, smithwilson");
        return Type(v);
    }

    // Both checks run in the member initializers, so a refused rate or type throws before the
    // object exists.
    MarketCurveRate::MarketCurveRate(const std::string& tenor, Real rate, Type rateType)
    : tenor(tenor), rate(requireFinite(rate, "rate")), rateType(requireType(rateType)) {}

    MarketCurveRate::Type MarketCurveRate::requireType(Type t) {
        QL_REQUIRE(t == Cash || t == Swap || t == Bond,
                   "rateType is not a market-curve rate type: " << static_cast<int>(t));
        return t;
    }

    MarketCurveRate::Type MarketCurveRate::parse(const std::string& s) {
        int v = 0;
        QL_REQUIRE(lookup(marketCurveRateKeys, s, v), "unknown type : " << s);
        return Type(v);
    }

    std::ostream& operator<<(std::ostream& out, Extrapolator1D::Type t) {
        const int v = static_cast<int>(t);
        // The range check keeps v - 1 inside the three-name array; for example, SmithWilson (3)
        // prints "SmithWilson".
        QL_REQUIRE(v >= 1 && v <= 3, "unknown Extrapolator1D (" << v << ")");
        return out << extrapolator1DNames[v - 1];
    }

}
