/*
 * Parses a Sobol direction-integer keyword by upper-casing the whole text and comparing it with a
 * fixed table of upper-case names.
 */
#include <esg/math/randomnumbers/rngtraits.hpp>
#include <boost/algorithm/string/case_conv.hpp>

namespace QuantLib {

    SobolRsg::DirectionIntegers SobolDirectionIntegersParser::parse(const std::string& text) {
        // The table is static, so it is built once and shared by every call.
        static const struct {
            const char* name;
            SobolRsg::DirectionIntegers value;
        } kinds[] = {
            {"UNIT", SobolRsg::Unit},
            {"JAECKEL", SobolRsg::Jaeckel},
            {"SOBOLLEVITAN", SobolRsg::SobolLevitan},
            {"SOBOLLEVITANLEMIEUX", SobolRsg::SobolLevitanLemieux},
            {"JOEKUOD5", SobolRsg::JoeKuoD5},
            {"JOEKUOD6", SobolRsg::JoeKuoD6},
            {"JOEKUOD7", SobolRsg::JoeKuoD7},
            {"KUO", SobolRsg::Kuo},
            {"KUO2", SobolRsg::Kuo2},
            {"KUO3", SobolRsg::Kuo3},
        };
        const std::string upper = boost::algorithm::to_upper_copy(text);
        // Only an exact match counts: "JoeKuoD7" becomes "JOEKUOD7" and matches, while " kuo" with
        // a leading space falls through to the failure.
        for (const auto& k : kinds)
            if (upper == k.name)
                return k.value;
        QL_FAIL("unknown sobol directionInteger type : "
                << text
                << "\navailable - unit, jaeckel, sobollevitan, sobollevitanlemieux, "
                   "joekuod5, joekuod6, joekuod7, kuo, kuo2, kuo3");
    }

}
