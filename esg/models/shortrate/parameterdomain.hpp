// The values the short-rate models' constructors accept, checked on calibrated parameters.
#ifndef esg_models_shortrate_parameterdomain_hpp
#define esg_models_shortrate_parameterdomain_hpp

#include <ql/math/array.hpp>
#include <ql/models/parameter.hpp>
#include <initializer_list>
#include <string>

namespace QuantLib {
    namespace shortrate {

        /*! The helpers of IR_ProcessModel::domain_violation: each returns the
            first value outside the domain as "<name> = <value>" (a step-wise
            parameter's values as "<name> value <i> = <value>", its value at
            time 0 as "<name>(0) = <value>"), or "" when every value is
            inside. */

        //! a constant calibrated argument: its place in params() and the constructor's name for it
        struct ScalarArgument {
            Size index;
            const char* name;
        };

        /*! the arguments, in the order the constructor checks them, whose
            value must be finite and strictly positive (what the constructors'
            finiteness checks and a PositiveConstraint accept) */
        std::string firstNotPositive(const Array& params,
                                     std::initializer_list<ScalarArgument> order);

        /*! The mean reversion `alpha` and volatility `sigma` of a Gaussian
            short-rate model, given as constant or step-wise parameters whose
            values lie one after the other in `params` (alpha's first): every
            value finite, sigma's at most `sigmaLimit` in size, and both
            non-negative at time 0, where the model's process checks them. */
        std::string gaussianViolation(const Array& params, const Parameter& alpha,
                                      const Parameter& sigma, Real sigmaLimit);

    }
}

#endif
