/*
 * Produces paths that need no model input: one value repeated over the grid, a fixed list of
 * values laid on the grid points, and a yield curve's spot rate, forward rate or discount factor
 * at each grid time. Each class fills the inherited current_path_arr_ in set_array from the same
 * computation that analytic_path returns, so the two agree. test_calc_arr returns a result sized
 * for testing. For the curve class, all three methods go through pre_calculation, which reads the
 * kind text on every call, so a bad kind surfaces only when a path is first computed.
 */
#include <esg/calculations/additionalcalc/valuecalc.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <esg/utilities/periodparser.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace QuantLib {

    // ---- constant value ----

    ConstantValueCalc::ConstantValueCalc(std::string name, Real value)
    : AdditionalCalc(std::move(name)), value_(requireFinite(value, "v")) {}

    Array ConstantValueCalc::analytic_path(const TimeGridExt& grid) const {
        return Array(grid.size(), value_);
    }

    std::string ConstantValueCalc::model_type() const { return "constantvalue"; }

    // std::to_string prints six decimals, so 0.5 reads "0.500000" and values below half a
    // millionth read as zero.
    std::string ConstantValueCalc::source_name() const { return std::to_string(value_); }

    std::string ConstantValueCalc::type() const { return "constantvalue"; }

    Size ConstantValueCalc::source_num() const { return 0; }

    void ConstantValueCalc::set_array(const TimeGridExt& grid) {
        current_path_arr_ = Array(grid.size(), value_);
    }

    Array ConstantValueCalc::test_calc_arr(const std::vector<Array>& arrs,
                                           const TimeGridExt& grid) {
        // The length follows the first test array when it has values: {1, 2, 3} gives three
        // copies. With no arrays, or an empty first one, the grid size decides.
        if (!arrs.empty() && !arrs[0].empty())
            return Array(arrs[0].size(), value_);
        return Array(grid.size(), value_);
    }

    // ---- constant array ----

    namespace {
        std::vector<Real> nonEmpty(std::vector<Real> values) {
            // Refusing an empty list here keeps values_[0] in source_name valid.
            QL_REQUIRE(!values.empty(), "values is empty");
            requireFinite(values, "values");
            return values;
        }
    }

    ConstantArrayCalc::ConstantArrayCalc(std::string name, std::vector<Real> values)
    : AdditionalCalc(std::move(name)), values_(nonEmpty(std::move(values))) {}

    Array ConstantArrayCalc::analytic_path(const TimeGridExt& grid) const {
        Array path(grid.size(), 0.0);
        // Example: a grid of 5 and values {a, b, c} give [a, b, c, 0, 0], while a grid of 2 gives
        // [a, b].
        std::copy_n(values_.begin(), std::min(path.size(), values_.size()), path.begin());
        return path;
    }

    std::string ConstantArrayCalc::model_type() const { return "constantarray"; }

    std::string ConstantArrayCalc::source_name() const {
        return std::to_string(values_[0]) + ", ...";
    }

    std::string ConstantArrayCalc::type() const { return "constantarray"; }

    Size ConstantArrayCalc::source_num() const { return 0; }

    void ConstantArrayCalc::set_array(const TimeGridExt& grid) {
        current_path_arr_ = analytic_path(grid);
    }

    Array ConstantArrayCalc::test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt&) {
        // The given array is returned as it is; the stored values play no part.
        if (!arrs.empty() && !arrs[0].empty())
            return arrs[0];
        return Array(values_.begin(), values_.end());
    }

    // ---- yield-curve value ----

    namespace {
        const ext::shared_ptr<YieldTermStructure>&
        requireCurve(const ext::shared_ptr<YieldTermStructure>& curve) {
            QL_REQUIRE(curve, "yield curve is null");
            return curve;
        }

        /* The tenor, in years, after the first '_' of a forward kind (upper
           case). The period parser's own refusal names whichever unit letter
           it met ("unknown 'D' unit" for a bare "forward"), which does not
           tell the caller what the kind lacks. */
        Time forwardTenor(const std::string& kind, const std::string& given) {
            // Example: "FORWARD_3M" hands "3M" to the parser. "FORWARD" alone has no underscore
            // and falls straight through to the failure.
            const std::string::size_type underscore = kind.find('_');
            if (underscore != std::string::npos) {
                try {
                    return PeriodParserExt::parse_yearfrac(kind.substr(underscore + 1));
                } catch (const std::exception&) {
                    // refused below, in the kind's own terms
                }
            }
            // The message quotes the kind as the caller wrote it, not the upper-cased copy.
            QL_FAIL("yield curve value kind '" << given
                    << "' needs a tenor after 'forward_' (as in forward_3m)");
        }
    }

    YieldCurveValueCalc::YieldCurveValueCalc(std::string name,
                                             const ext::shared_ptr<YieldTermStructure>& curve,
                                             std::string valueType, Compounding compounding)
    : WrapperCalc(std::move(name)), curve_(requireCurve(curve)), valueType_(std::move(valueType)),
      compounding_(compounding) {}

    void YieldCurveValueCalc::pre_calculation(const TimeGridExt& grid, Array& out) const {
        // out must arrive already sized to the grid; this method writes into it but never resizes
        // it.
        QL_REQUIRE(out.size() == grid.size(),
                   "curve values of " << name_ << " need " << grid.size() << " places, got "
                   << out.size());
        // Upper-casing makes "Spot", "spot" and "SPOT" equivalent.
        const std::string kind = boost::algorithm::to_upper_copy(valueType_);
        if (kind == "SPOT") {
            // Only the rate kinds check the compounding; discount factors ignore it.
            requireCompounding(compounding_, "compounding");
            for (Size i = 0; i < grid.size(); ++i)
                out[i] = curve_->zeroRate(grid[i], compounding_, Annual, true).rate();
        } else if (kind.find("FORWARD") != std::string::npos) {
            // find rather than equality accepts any text that holds FORWARD, such as "FORWARD_1Y".
            // The tenor is parsed once, before the loop over the grid.
            requireCompounding(compounding_, "compounding");
            const Time tau = forwardTenor(kind, valueType_);
            // Each rate runs from t to t + τ with extrapolation allowed, so grid times past the
            // curve's end still give a value.
            for (Size i = 0; i < grid.size(); ++i)
                out[i] = curve_->forwardRate(grid[i], grid[i] + tau, compounding_, Annual, true)
                             .rate();
        } else if (kind == "DISCOUNT") {
            for (Size i = 0; i < grid.size(); ++i)
                out[i] = curve_->discount(grid[i], true);
        } else {
            QL_FAIL("unknown return type : " << valueType_
                    << "\navailable - spot, forward_(1Y, 3M, ... , ex - forward_3m), discount");
        }
    }

    Array YieldCurveValueCalc::analytic_path(const TimeGridExt& grid) const {
        Array path(grid.size(), 0.0);
        pre_calculation(grid, path);
        return path;
    }

    std::string YieldCurveValueCalc::model_type() const { return "yieldcurve"; }

    std::string YieldCurveValueCalc::source_name() const { return "yieldcurve"; }

    std::string YieldCurveValueCalc::type() const { return valueType_; }

    Size YieldCurveValueCalc::source_num() const { return 0; }

    void YieldCurveValueCalc::set_array(const TimeGridExt& grid) {
        // Sizing the array to the grid before filling it meets pre_calculation's size check.
        current_path_arr_ = Array(grid.size(), 0.0);
        pre_calculation(grid, current_path_arr_);
    }

    Array YieldCurveValueCalc::test_calc_arr(const std::vector<Array>& arrs,
                                             const TimeGridExt& grid) {
        // n bounds only the returned prefix; set_array still computes and keeps the values for the
        // whole grid.
        const Size n = checkTestArrays(arrs, grid);
        set_array(grid);
        return Array(current_path_arr_.begin(), current_path_arr_.begin() + n);
    }

}
