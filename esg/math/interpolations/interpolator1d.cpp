/*
 * Converts between the Interpolator1D kinds and their names, relying on kind k sitting at index k
 * - 1 of the name table. parse matches a keyword against that table without regard to case, and
 * the printer writes the table entry of a kind.
 */
#include <esg/math/interpolations/interpolator1d.hpp>
#include <ql/errors.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <iterator>

namespace QuantLib {

    namespace {
        // in the order of the kinds: the keyword of kind k is names[k - 1] in any case
        const char* const interpolator1DNames[] = {
            "BackwardFlat", "ForwardFlat", "Linear", "LogLinear", "CubicNaturalSpline",
            "LogcubicNaturalSpline", "MonotonicCubicNaturalSpline",
            "MonotonicLogCubicNaturalSpline", "KrugerCubic", "KrugerlogCubic",
            "FritschButlandCubic", "FritschButlandlogCubic", "Parabolic", "LogParabolic",
            "MonotonicParabolic", "MonotonicLogParabolic"};
        const int kindCount = int(std::size(interpolator1DNames));
    }

    Interpolator1D::Type Interpolator1D::parse(const std::string& s) {
        // Both sides are upper-cased, so "linear" and "LINEAR" both match index 2 and return
        // Type(3), Linear; no trimming is done.
        const std::string u = boost::algorithm::to_upper_copy(s);
        for (int k = 0; k < kindCount; ++k)
            if (u == boost::algorithm::to_upper_copy(std::string(interpolator1DNames[k])))
                return Type(k + 1);
        QL_FAIL("unknown Interpolator1D type : "
                << s << "\n"
                << "available - backwardflat, forwardflat, linear, loglinear, "
                   "cubicnaturalspline, logcubicnaturalspline, "
                   "monotoniccubicnaturalspline, monotoniclogcubicnaturalspline, "
                   "krugercubic, krugerlogcubic, fritschbutlandcubic, "
                   "fritschbutlandlogcubic, parabolic, logparabolic, "
                   "monotonicparabolic, monotoniclogparabolic");
    }

    std::ostream& operator<<(std::ostream& out, Interpolator1D::Type t) {
        const int v = static_cast<int>(t);
        // Any int can arrive here through the fixed underlying type, so 0 or 17 fails with
        // "unknown Interpolator1D (17)" instead of reading outside the table.
        QL_REQUIRE(v >= 1 && v <= kindCount, "unknown Interpolator1D (" << v << ")");
        return out << interpolator1DNames[v - 1];
    }

}
