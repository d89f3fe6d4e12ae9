// The small vocabulary shared by the curve classes, bootstraps and volatility
// factories: interpolation and extrapolation kinds and the market curve quote
// (the one-dimensional interpolation kinds belong to esg/math/interpolations).
#ifndef esg_termstructures_curvevocabulary_hpp
#define esg_termstructures_curvevocabulary_hpp

#include <esg/math/interpolations/interpolator1d.hpp>
#include <ql/types.hpp>
#include <ostream>
#include <string>
#include <vector>

namespace QuantLib {

    // The kind enumerations have a fixed underlying type so that any integer a
    // caller passes (from Python, say) is a valid value of the type and reaches
    // the printers' "unknown ..." checks instead of being undefined behaviour.
    struct Interpolator2D {
        enum Type : int { BackwardflatLinear = 1, Bilinear = 2, Bicubic = 3 };
    };

    struct Extrapolator1D {
        enum Type : int { FlatForward = 1, FlatSpot = 2, SmithWilson = 3 };
        static Type parse(const std::string& s);
    };

    class MarketCurveRate {
      public:
        enum Type : int { Cash = 0, Swap = 1, Bond = 2 };

        MarketCurveRate() : tenor("0D"), rate(0.0), rateType(Swap) {}
        //! fails for a rate that is not finite or a type that is not defined
        MarketCurveRate(const std::string& tenor, Real rate, Type rateType);

        static Type parse(const std::string& s);
        //! t itself; fails "rateType is not a market-curve rate type: <n>" unless Cash, Swap or Bond
        static Type requireType(Type t);

        std::string tenor;
        Real rate;
        Type rateType;
    };

    std::ostream& operator<<(std::ostream& out, Extrapolator1D::Type t);

}

#endif
