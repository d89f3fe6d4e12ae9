// Floating-point constants shared by the closed forms: the machine epsilon of
// double and its square root, below which a speed is treated as zero.
#ifndef esg_math_constants_hpp
#define esg_math_constants_hpp

#include <ql/types.hpp>

namespace QuantLib {

    //! 2^-52, the spacing of doubles at 1
    const Real machineEpsilon = 2.220446049250313e-16;
    /*! 2^-26: below this mean-reversion speed the closed forms take their
        limits for a speed of zero (the rounding of 1 - e^{-a t} would
        otherwise dominate) */
    const Real sqrtMachineEpsilon = 1.4901161193847656e-8;

}

#endif
