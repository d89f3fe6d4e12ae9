/*
 * Rearranges or combines paths point by point. The shift moves a path by a fixed number of points
 * and fills the vacated end. The fund builds a weighted sum of several paths. The overwrite
 * replaces a run of points with given values. Arguments that don't depend on a grid (fill value,
 * weights, overwrite values) are checked at construction. Shift length and start position are
 * checked in set_array against the grid and again in each calculate_path against the output size.
 */
#include <esg/calculations/additionalcalc/wrappers/rearrangecalc.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <cstdlib>
#include <utility>

namespace QuantLib {

    // ---- shift ----

    ShiftWrapperCalc::ShiftWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                       int shift, Real fillValue)
    : UnaryWrapperCalc(std::move(name), require_input(pv)), shift_(shift),
      fill_(requireFinite(fillValue, "fill_value")) {}

    std::string ShiftWrapperCalc::type() const { return "shift"; }

    void ShiftWrapperCalc::checkShift(Size points) const {
        // The absolute shift must be below the point count, so a 5-point path allows shifts from
        // -4 to 4.
        const long k = std::labs(static_cast<long>(shift_));
        QL_REQUIRE(static_cast<unsigned long>(k) < points,
                   "shift(" << shift_ << ") is greater than timegrid size(" << points << ")");
    }

    void ShiftWrapperCalc::set_array(const TimeGridExt& grid) {
        UnaryWrapperCalc::set_array(grid);
        checkShift(grid.size());
    }

    void ShiftWrapperCalc::calculate_path(const Array& x, const TimeGridExt&, Array& y) const {
        const Size n = y.size();
        checkShift(n);
        if (shift_ > 0) {
            const Size k = static_cast<Size>(shift_);
            // A Null fill repeats the first input value; for example, shift 2 on a b c d gives a a
            // a b.
            const Real f = fill_ == Null<Real>() ? x[0] : fill_;
            for (Size i = 0; i < k; ++i)
                y[i] = f;
            for (Size i = k; i < n; ++i)
                y[i] = x[i - k];
        } else if (shift_ < 0) {
            const Size m = static_cast<Size>(-static_cast<long>(shift_));
            // A negative shift pulls later values forward and fills the tail; a Null fill repeats
            // the last value, so shift -1 on a b c d gives b c d d.
            const Real f = fill_ == Null<Real>() ? x[n - 1] : fill_;
            for (Size i = 0; i + m < n; ++i)
                y[i] = x[i + m];
            for (Size i = n - m; i < n; ++i)
                y[i] = f;
        } else {
            for (Size i = 0; i < n; ++i)
                y[i] = x[i];
        }
    }

    // ---- fund ----

    namespace {
        std::vector<Real> checkedWeights(std::vector<Real> weights, Size inputs) {
            QL_REQUIRE(!weights.empty(), "weights is empty");
            // One weight per input, in the same order, and every weight must be finite.
            QL_REQUIRE(weights.size() == inputs, "processvalues and weights must be same size");
            requireFinite(weights, "weights");
            return weights;
        }
    }

    FundWrapperCalc::FundWrapperCalc(std::string name, std::vector<Real> weights,
                                     const std::vector<ext::shared_ptr<ProcessValue>>& pvs)
    : MultaryWrapperCalc(std::move(name), require_inputs(pvs)),
      weights_(checkedWeights(std::move(weights), pvs.size())) {}

    std::string FundWrapperCalc::type() const { return "fund"; }

    void FundWrapperCalc::calculate_path(const std::vector<const Array*>& xs, const TimeGridExt&,
                                         Array& y) const {
        QL_REQUIRE(xs.size() == weights_.size(),
                   "array size(" << xs.size() << ") must be same to weights size("
                   << weights_.size() << ")");
        const Size n = y.size();
        // The first weighted input initialises y, so y's earlier contents never leak in, and each
        // later input is added on top. Example: weights 0.6 and 0.4 over values 10 and 20 give 14.
        const Real w0 = weights_[0];
        const Array& x0 = *xs[0];
        for (Size j = 0; j < n; ++j)
            y[j] = w0 * x0[j];
        for (Size i = 1; i < xs.size(); ++i) {
            const Real w = weights_[i];
            const Array& x = *xs[i];
            for (Size j = 0; j < n; ++j)
                y[j] = w * x[j] + y[j];
        }
    }

    // ---- overwrite ----

    OverwriteWrapperCalc::OverwriteWrapperCalc(std::string name,
                                               const ext::shared_ptr<ProcessValue>& pv,
                                               int startPos, std::vector<Real> values)
    : UnaryWrapperCalc(std::move(name), require_input(pv)), start_(startPos),
      values_(std::move(values)) {
        // Only finiteness is checked here; emptiness and the start position are checked once a
        // grid is known.
        requireFinite(values_, "arr");
    }

    std::string OverwriteWrapperCalc::type() const { return "overwrite"; }

    void OverwriteWrapperCalc::checkPositions(Size points) const {
        // A start of zero is accepted; only negative starts fail.
        QL_REQUIRE(start_ >= 0, "start_pos must be positive");
        QL_REQUIRE(!values_.empty(), "vaules is empty");
        QL_REQUIRE(static_cast<Size>(start_) < points,
                   "start_pos(" << start_ << ") is beyond the time grid (" << points
                   << " points)");
    }

    void OverwriteWrapperCalc::set_array(const TimeGridExt& grid) {
        UnaryWrapperCalc::set_array(grid);
        checkPositions(grid.size());
    }

    void OverwriteWrapperCalc::calculate_path(const Array& x, const TimeGridExt&, Array& y) const {
        const Size n = y.size();
        checkPositions(n);
        // The input is copied first, then the values overwrite from start_ and stop at the path
        // end. Example: start 3 with values 7 8 9 on 5 points writes y3 = 7 and y4 = 8 and drops
        // the 9.
        for (Size i = 0; i < n; ++i)
            y[i] = x[i];
        const Size s = static_cast<Size>(start_);
        for (Size j = 0; j < values_.size() && s + j < n; ++j)
            y[s + j] = values_[j];
    }

}
