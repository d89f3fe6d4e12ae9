#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <stdexcept>
#include <string>

namespace QuantLib {

    namespace {
        const std::vector<Time>& nonEmpty(const std::vector<Time>& times) {
            // an empty list leaves no value to return: refuse it up front
            QL_REQUIRE(!times.empty(), "times is empty");
            // a NaN time matches no lookup, so its value would never apply
            return requireFinite(times, "times");
        }
    }

    PiecewiseConstantParameter2::PiecewiseConstantParameter2(const std::vector<Time>& times,
                                                             const Constraint& constraint)
    : Parameter(nonEmpty(times).size(), ext::make_shared<Impl>(times), constraint) {
        // QuantLib's Array(n) leaves its elements uninitialised
        for (Size i = 0; i < params_.size(); ++i)
            params_[i] = 0.0;
    }

    void PiecewiseConstantParameter2::setParam(Size i, Real x) {
        if (i >= params_.size())
            throw std::out_of_range("parameter index " + std::to_string(i) +
                                    " out of range: the parameter holds " +
                                    std::to_string(params_.size()) + " values");
        params_[i] = x;
    }

    const std::vector<Time>& PiecewiseConstantParameter2::times() const {
        return ext::static_pointer_cast<Impl>(impl_)->times();
    }

}
