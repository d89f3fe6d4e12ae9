// The one-dimensional interpolation kinds, with their keywords and printed names.
#ifndef esg_math_interpolations_interpolator1d_hpp
#define esg_math_interpolations_interpolator1d_hpp

#include <ostream>
#include <string>

namespace QuantLib {

    // The kind enumeration has a fixed underlying type so that any integer a
    // caller passes (from Python, say) is a valid value of the type and reaches
    // the printer's "unknown ..." check instead of being undefined behaviour.
    struct Interpolator1D {
        enum Type : int {
            BackwardFlat = 1,
            ForwardFlat = 2,
            Linear = 3,
            LogLinear = 4,
            CubicNaturalSpline = 5,
            LogcubicNaturalSpline = 6,
            MonotonicCubicNaturalSpline = 7,
            MonotonicLogCubicNaturalSpline = 8,
            KrugerCubic = 9,
            KrugerlogCubic = 10,
            FritschButlandCubic = 11,
            FritschButlandlogCubic = 12,
            Parabolic = 13,
            LogParabolic = 14,
            MonotonicParabolic = 15,
            MonotonicLogParabolic = 16
        };
        /*! the kind whose printed name is `s` in any case; fails
            "unknown Interpolator1D type : <s>" followed by the keywords */
        static Type parse(const std::string& s);
    };

    //! the kind's name; fails "unknown Interpolator1D (<n>)" outside 1..16
    std::ostream& operator<<(std::ostream& out, Interpolator1D::Type t);

}

#endif
