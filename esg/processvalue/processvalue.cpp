/*
 * Implements ProcessValue's default hooks and its Python conveniences. Each convenience that
 * renames a value or rebuilds its path first takes a ValueClaim on it, so the call is refused
 * while a generation or calibration holds that value. calculatePath wraps its input and goes
 * through test_calc_arr's claim, and analyticPath zeroes the path before the derived analytic_path
 * runs.
 */
#include <esg/processvalue/processvalue.hpp>
#include <esg/processvalue/valueclaim.hpp>
#include <ql/errors.hpp>
#include <utility>

namespace QuantLib {

    ProcessValue::ProcessValue(std::string name)
    : name_(std::move(name)), calculated_(false) {}

    void ProcessValue::set_calculated_flag(bool flag) { calculated_ = flag; }

    void ProcessValue::calc_arr(const TimeGridExt& grid) { calc_addi_arr(grid); }

    const Array& ProcessValue::current_path_arr() const { return current_path_arr_; }

    void ProcessValue::set_array(const TimeGridExt& grid) {
        current_path_arr_ = Array(grid.size(), 0.0);
    }

    Array ProcessValue::test_calc_arr(const std::vector<Array>&, const TimeGridExt&) {
        QL_FAIL("not support - " << name_);
    }

    void ProcessValue::calc_addi_arr(const TimeGridExt&) {}

    namespace {
        // the activities of the conveniences that change a value for a moment
        const char* const renaming = "setName call";
        const char* const pathCalculation = "calculatePath call";
        const char* const analyticCalculation = "analyticPath call";
    }

    void ProcessValue::setName(const std::string& name) {
        // a generation reads the names while it runs; the inputs keep theirs
        const ValueClaim claim(ValueClaim::Alone(), this, renaming);
        name_ = name;
    }

    std::vector<ext::shared_ptr<ProcessValue>> ProcessValue::inputs() const { return {}; }

    std::string ProcessValue::value_kind() const { return "calculation"; }

    std::string ProcessValue::claim_label() const { return value_kind() + " " + name_; }

    // The inputs are returned as Claimable pointers in inputs() order, so a claim on this value
    // can reach each value it reads.
    std::vector<const Claimable*> ProcessValue::claimed_with() const {
        const std::vector<ext::shared_ptr<ProcessValue>> read = inputs();
        std::vector<const Claimable*> out;
        out.reserve(read.size());
        for (const auto& v : read)
            out.push_back(v.get());
        return out;
    }

    Array ProcessValue::test_calc_arr(const std::vector<std::vector<Real>>& arrs,
                                      const TimeGridExt& grid) {
        const ValueClaim claim(*this, pathCalculation);
        std::vector<Array> converted;
        converted.reserve(arrs.size());
        for (const auto& a : arrs)
            converted.emplace_back(a.begin(), a.end());
        return test_calc_arr(converted, grid);
    }

    Array ProcessValue::calculatePath(std::vector<Real> arr, const TimeGridExt& grid) {
        // A single path becomes a one-element list, so both overloads share the claim taken in
        // test_calc_arr.
        std::vector<std::vector<Real>> arrs(1);
        arrs[0] = std::move(arr);
        return test_calc_arr(arrs, grid);
    }

    Array ProcessValue::calculatePath(std::vector<std::vector<Real>> arr2d,
                                      const TimeGridExt& grid) {
        return test_calc_arr(arr2d, grid);
    }

    Array ProcessValue::analyticPath(const TimeGridExt& grid) {
        const ValueClaim claim(*this, analyticCalculation);
        // The path is resized to the grid and zeroed first, so nothing the last scenario left in
        // it survives.
        set_array(grid);
        return analytic_path(grid);
    }

}
