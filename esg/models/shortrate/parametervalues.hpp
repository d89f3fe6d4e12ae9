// The current values of a model parameter, as the models report them.
#ifndef esg_models_shortrate_parametervalues_hpp
#define esg_models_shortrate_parametervalues_hpp

#include <ql/models/parameter.hpp>
#include <vector>

namespace QuantLib {

    //! the parameter's current values (params()), one per piece of a step-wise parameter
    inline std::vector<Real> parameterValues(const Parameter& p) {
        const Array& values = p.params();
        return std::vector<Real>(values.begin(), values.end());
    }

}

#endif
