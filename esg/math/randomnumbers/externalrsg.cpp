#include <esg/math/randomnumbers/externalrsg.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <string>

namespace QuantLib {

    ExternalRsgWrapper_2d::ExternalRsgWrapper_2d(long sampleNum, long dimension,
                                                 const std::vector<std::vector<Real> >& arr2d)
    : IRsgWrapper("External", dimension, 0, 0, sampleNum, false, EXTERNALTRANSFORM) {
        // Compare as signed numbers: a negative sampleNum or dimension must
        // fail here instead of wrapping around to a huge unsigned value.
        const long rows = static_cast<long>(arr2d.size());
        QL_REQUIRE(rows == sampleNum,
                   "array size(" << rows << ") must be same to sampleNum(" << sampleNum << ")");
        for (Size i = 0; i < arr2d.size(); ++i)
            QL_REQUIRE(static_cast<long>(arr2d[i].size()) == dimension,
                       "array[" << i << "] size must be same to dimension(" << dimension << ")");
        QL_REQUIRE(dimension >= 0, "dimension(" << dimension << ") must not be negative");
        // the numbers drive the models as they are: a NaN or infinity would
        // run through every path it reaches
        for (Size i = 0; i < arr2d.size(); ++i)
            requireFinite(arr2d[i], "arr2d[" + std::to_string(i) + "]");
        numbers_ = arr2d;
        output_.assign(static_cast<Size>(dimension), 0.0);
    }

    std::vector<Real> ExternalRsgWrapper_2d::nextSequence() const {
        QL_REQUIRE(next_ < numbers_.size(),
                   "not enough external array size - " << numbers_.size());
        const std::vector<Real>& row = numbers_[next_];
        std::copy(row.begin(), row.begin() + output_.size(), output_.begin());
        ++next_;
        return output_;
    }

}
