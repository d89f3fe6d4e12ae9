// Builds a QuantLib interpolation from one of the Interpolator1D keywords.
#ifndef esg_math_interpolations_interpolationfactory_hpp
#define esg_math_interpolations_interpolationfactory_hpp

#include <ql/math/interpolation.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    class Factory {
      public:
        /*! The interpolation named by an Interpolator1D keyword (any case)
            through the points (x, y), ready to evaluate. The result keeps its
            own copies of the points, so the vectors passed in may go away.
            x and y must have the same length and x must be strictly
            increasing. */
        static Interpolation interpolation1D(const std::string& name,
                                             const std::vector<Real>& x,
                                             const std::vector<Real>& y);
    };

}

#endif
