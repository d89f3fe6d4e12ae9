/*
 * Implements the evaluation protocol for path calculations with one, two or a list of inputs.
 * set_array sizes each node's own path and passes down to the inputs. set_calculated_flag sets the
 * memo flags down the tree. calc_arr computes any unflagged input first, then fills the own path
 * once through the virtual calculate_path. Thread-local pass counters plus per-node stamps make a
 * node that is shared in one tree recurse into its inputs only once per top-level call. The utils
 * walkers collect the process models at the leaves of a calculation tree.
 */
#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <unordered_set>
#include <utility>

namespace QuantLib {

    namespace {

        /* A pass is one top-level call of set_calculated_flag or set_array on
           a calculation, including every call it makes down the tree. Each
           pass gets a new number; a node stamped with the current number has
           been visited in this pass already. */
        struct PassCounter {
            // Number of PassScope objects alive on this thread; only the outermost one starts a
            // new pass.
            int depth = 0;
            // Starts at 0 and is at least 1 inside any scope, so a node stamp still at its initial
            // 0 never matches a running pass.
            unsigned long long number = 0;
        };

        // Flag and array passes count separately, so a set_array pass and a set_calculated_flag
        // pass never read each other's stamps.
        thread_local PassCounter flagPasses;
        thread_local PassCounter arrayPasses;

        // Brackets one call of set_calculated_flag or set_array; the destructor restores the depth
        // even when the call throws, so a failed pass does not leave later calls looking nested.
        class PassScope {
          public:
            explicit PassScope(PassCounter& c) : c_(c) {
                // Post-increment tests the depth before entering: at depth 0 it becomes 1 and
                // number goes, say, from 5 to 6; a nested call sees 1 and keeps pass 6.
                if (c_.depth++ == 0)
                    ++c_.number;
            }
            ~PassScope() { --c_.depth; }
            // A copy would decrement the depth twice when both copies are destroyed.
            PassScope(const PassScope&) = delete;
            PassScope& operator=(const PassScope&) = delete;

          private:
            PassCounter& c_;
        };

        // Records the current pass in the node's stamp. With s = 5 and number 6 it stores 6 and
        // returns true; a second call in pass 6 returns false.
        bool stamp(unsigned long long& s, const PassCounter& c) {
            if (s == c.number)
                return false;
            s = c.number;
            return true;
        }

    }

    // ---- AdditionalCalc, WrapperCalc ----

    AdditionalCalc::AdditionalCalc(std::string name) : ProcessValue(std::move(name)) {}

    WrapperCalc::WrapperCalc(std::string name) : AdditionalCalc(std::move(name)) {}

    bool WrapperCalc::firstFlagVisit() { return stamp(flagStamp_, flagPasses); }

    bool WrapperCalc::firstArrayVisit() { return stamp(arrayStamp_, arrayPasses); }

    // A flagged input is taken to hold its current path already. Flagging it here lets the other
    // parents that share it skip it.
    void WrapperCalc::prepareInput(ProcessValue& input, const TimeGridExt& grid) {
        if (!input.calculated_flag()) {
            input.calc_arr(grid);
            input.set_calculated_flag(true);
        }
    }

    // Checks the own path, which only set_array resizes to the grid.
    void WrapperCalc::checkSetUp(const TimeGridExt& grid) const {
        checkSetUp(current_path_arr_.size(), grid);
    }

    void WrapperCalc::checkSetUp(Size prepared, const TimeGridExt& grid) const {
        QL_REQUIRE(prepared == grid.size(),
                   "path calculation " << name_ << " is not set up for a grid of "
                   << grid.size() << " points (set_array first)");
    }

    // A longer input path passes; only the first grid-size values are read.
    void WrapperCalc::checkInputPath(const Array& x, const TimeGridExt& grid) const {
        QL_REQUIRE(x.size() >= grid.size(),
                   "input path of " << name_ << " holds " << x.size()
                   << " values, the grid has " << grid.size() << " points");
    }

    Size WrapperCalc::checkTestArrays(const std::vector<Array>& arrs, const TimeGridExt& grid) {
        QL_REQUIRE(arrs.size() == 1, "1 array is required");
        QL_REQUIRE(arrs[0].size() >= 2, "too small array size, 2 more required" << arrs[0].size());
        // For example, a 10-point grid and a 5-value array give a 5-value result.
        return std::min(grid.size(), arrs[0].size());
    }

    // ---- UnaryWrapperCalc ----

    UnaryWrapperCalc::UnaryWrapperCalc(std::string name,
                                       const ext::shared_ptr<ProcessValue>& input)
    : WrapperCalc(std::move(name)), pv_(input) {}

    // Only the recursion into the input is guarded by the stamp; the own flag is stored on every
    // visit, including repeat visits in the same pass.
    void UnaryWrapperCalc::set_calculated_flag(bool flag) {
        PassScope pass(flagPasses);
        if (firstFlagVisit())
            pv_->set_calculated_flag(flag);
        calculated_ = flag;
    }

    // Inputs are prepared first because calc_addi_arr reads their stored current paths.
    void UnaryWrapperCalc::calc_arr(const TimeGridExt& grid) {
        prepareInput(*pv_, grid);
        // The flag acts as a memo: a node reached through several parents computes its path once,
        // until set_calculated_flag(false) clears it.
        if (!calculated_) {
            calc_addi_arr(grid);
            calculated_ = true;
        }
    }

    // Built fresh from the input's analytic path into a local result; no flag or stored path is
    // read or changed.
    Array UnaryWrapperCalc::analytic_path(const TimeGridExt& grid) const {
        Array result(grid.size(), 0.0);
        Array x = pv_->analytic_path(grid);
        checkInputPath(x, grid);
        calculate_path(x, grid, result);
        return result;
    }

    std::string UnaryWrapperCalc::model_type() const { return pv_->model_type(); }

    std::string UnaryWrapperCalc::source_name() const { return pv_->name(); }

    Size UnaryWrapperCalc::source_num() const { return 1; }

    std::vector<ext::shared_ptr<ProcessValue>> UnaryWrapperCalc::inputs() const { return {pv_}; }

    void UnaryWrapperCalc::set_array(const TimeGridExt& grid) {
        PassScope pass(arrayPasses);
        // The own path is reallocated and zeroed on every visit; only the descent into the input
        // is limited to once per pass.
        current_path_arr_ = Array(grid.size(), 0.0);
        if (firstArrayVisit())
            pv_->set_array(grid);
    }

    Array UnaryWrapperCalc::test_calc_arr(const std::vector<Array>& arrs,
                                          const TimeGridExt& grid) {
        // Works directly on the given array and bypasses the input and the stored paths.
        Array result(checkTestArrays(arrs, grid), 0.0);
        calculate_path(arrs[0], grid, result);
        return result;
    }

    void UnaryWrapperCalc::calc_addi_arr(const TimeGridExt& grid) {
        // Fails unless set_array ran for a grid of this size. The input's stored path must already
        // have been computed, which calc_arr ensures.
        checkSetUp(grid);
        const Array& x = pv_->current_path_arr();
        checkInputPath(x, grid);
        calculate_path(x, grid, current_path_arr_);
    }

    void UnaryWrapperCalc::calculate_path(const Array&, const TimeGridExt&, Array&) const {
        // Reached only when a subclass does not override calculate_path.
        QL_FAIL("unarywrapper is not implemented - " << name_);
    }

    // ---- BinaryWrapperCalc ----

    BinaryWrapperCalc::BinaryWrapperCalc(std::string name,
                                         const ext::shared_ptr<ProcessValue>& input1,
                                         const ext::shared_ptr<ProcessValue>& input2)
    : WrapperCalc(std::move(name)), pv1_(input1), pv2_(input2) {}

    void BinaryWrapperCalc::set_calculated_flag(bool flag) {
        PassScope pass(flagPasses);
        // Both inputs are flagged in the same visit. An input shared by both is still recursed
        // into once, through its own stamp.
        if (firstFlagVisit()) {
            pv1_->set_calculated_flag(flag);
            pv2_->set_calculated_flag(flag);
        }
        calculated_ = flag;
    }

    void BinaryWrapperCalc::calc_arr(const TimeGridExt& grid) {
        // Both inputs are ready before the formula reads either stored path.
        prepareInput(*pv1_, grid);
        prepareInput(*pv2_, grid);
        if (!calculated_) {
            calc_addi_arr(grid);
            calculated_ = true;
        }
    }

    Array BinaryWrapperCalc::analytic_path(const TimeGridExt& grid) const {
        Array result(grid.size(), 0.0);
        Array x1 = pv1_->analytic_path(grid);
        Array x2 = pv2_->analytic_path(grid);
        checkInputPath(x1, grid);
        checkInputPath(x2, grid);
        calculate_path(x1, x2, grid, result);
        return result;
    }

    std::string BinaryWrapperCalc::model_type() const {
        // For example, inputs of types A and B give "A, B".
        return pv1_->model_type() + ", " + pv2_->model_type();
    }

    std::string BinaryWrapperCalc::source_name() const {
        return pv1_->name() + ", " + pv2_->name();
    }

    Size BinaryWrapperCalc::source_num() const { return 2; }

    std::vector<ext::shared_ptr<ProcessValue>> BinaryWrapperCalc::inputs() const {
        return {pv1_, pv2_};
    }

    void BinaryWrapperCalc::set_array(const TimeGridExt& grid) {
        PassScope pass(arrayPasses);
        current_path_arr_ = Array(grid.size(), 0.0);
        if (firstArrayVisit()) {
            pv1_->set_array(grid);
            pv2_->set_array(grid);
        }
    }

    Array BinaryWrapperCalc::test_calc_arr(const std::vector<Array>& arrs,
                                           const TimeGridExt& grid) {
        // Checks are written inline because checkTestArrays accepts only one array. Both arrays
        // must have equal length.
        QL_REQUIRE(arrs.size() == 2, "2 array is required");
        QL_REQUIRE(arrs[0].size() >= 2, "too small array size, 2 more required" << arrs[0].size());
        QL_REQUIRE(arrs[1].size() == arrs[0].size(), "each array size must be same");
        // The result is capped by the grid size, as in the unary case.
        Array result(std::min(grid.size(), arrs[0].size()), 0.0);
        calculate_path(arrs[0], arrs[1], grid, result);
        return result;
    }

    void BinaryWrapperCalc::calc_addi_arr(const TimeGridExt& grid) {
        checkSetUp(grid);
        const Array& x1 = pv1_->current_path_arr();
        const Array& x2 = pv2_->current_path_arr();
        checkInputPath(x1, grid);
        checkInputPath(x2, grid);
        calculate_path(x1, x2, grid, current_path_arr_);
    }

    void BinaryWrapperCalc::calculate_path(const Array&, const Array&, const TimeGridExt&,
                                           Array&) const {
        QL_FAIL("binarywrapper is not implemented - " << name_);
    }

    // ---- MultaryWrapperCalc ----

    MultaryWrapperCalc::MultaryWrapperCalc(
        std::string name, const std::vector<ext::shared_ptr<ProcessValue>>& inputs)
    : WrapperCalc(std::move(name)), pv_list_(inputs) {
        // An empty list is rejected here, so every later loop has at least one input.
        QL_REQUIRE(!pv_list_.empty(), "processvalue list is empty");
        // Reserved once, so the per-path refills in calc_addi_arr do not reallocate.
        inputPaths_.reserve(pv_list_.size());
    }

    void MultaryWrapperCalc::set_calculated_flag(bool flag) {
        PassScope pass(flagPasses);
        if (firstFlagVisit()) {
            for (const auto& pv : pv_list_)
                pv->set_calculated_flag(flag);
        }
        calculated_ = flag;
    }

    void MultaryWrapperCalc::calc_arr(const TimeGridExt& grid) {
        for (const auto& pv : pv_list_)
            prepareInput(*pv, grid);
        if (!calculated_) {
            calc_addi_arr(grid);
            calculated_ = true;
        }
    }

    Array MultaryWrapperCalc::analytic_path(const TimeGridExt& grid) const {
        Array result(grid.size(), 0.0);
        std::vector<Array> paths;
        paths.reserve(pv_list_.size());
        // All paths are stored before any pointer is taken, because a push_back could move earlier
        // elements and leave their pointers dangling.
        for (const auto& pv : pv_list_) {
            paths.push_back(pv->analytic_path(grid));
            checkInputPath(paths.back(), grid);
        }
        std::vector<const Array*> ptrs;
        ptrs.reserve(paths.size());
        for (const auto& p : paths)
            ptrs.push_back(&p);
        // The pointers refer to the locals in paths, which stay alive until the call returns.
        calculate_path(ptrs, grid, result);
        return result;
    }

    std::string MultaryWrapperCalc::model_type() const {
        std::vector<std::string> texts;
        texts.reserve(pv_list_.size());
        for (const auto& pv : pv_list_)
            texts.push_back(pv->model_type());
        return string_join(texts, ", ");
    }

    std::string MultaryWrapperCalc::source_name() const {
        std::vector<std::string> texts;
        texts.reserve(pv_list_.size());
        for (const auto& pv : pv_list_)
            texts.push_back(pv->name());
        return string_join(texts, ", ");
    }

    Size MultaryWrapperCalc::source_num() const { return pv_list_.size(); }

    std::vector<ext::shared_ptr<ProcessValue>> MultaryWrapperCalc::inputs() const {
        return pv_list_;
    }

    void MultaryWrapperCalc::set_array(const TimeGridExt& grid) {
        PassScope pass(arrayPasses);
        // As in the unary case, the own path is reset on each visit while the inputs are visited
        // once per pass.
        current_path_arr_ = Array(grid.size(), 0.0);
        if (firstArrayVisit()) {
            for (const auto& pv : pv_list_)
                pv->set_array(grid);
        }
    }

    Array MultaryWrapperCalc::test_calc_arr(const std::vector<Array>& arrs,
                                            const TimeGridExt& grid) {
        QL_REQUIRE(!arrs.empty(), "array demension is empty");
        for (const auto& a : arrs) {
            QL_REQUIRE(a.size() >= 2, "too small array size : " << a.size());
            // Each array is compared to the first one; the loop also checks the first against
            // itself.
            QL_REQUIRE(a.size() == arrs[0].size(), "all array size must be same");
        }
        std::vector<const Array*> ptrs;
        ptrs.reserve(arrs.size());
        for (const auto& a : arrs)
            ptrs.push_back(&a);
        // With a 10-point grid and arrays of 4 values, the result holds 4 values.
        Array result(std::min(grid.size(), arrs[0].size()), 0.0);
        calculate_path(ptrs, grid, result);
        return result;
    }

    void MultaryWrapperCalc::calc_addi_arr(const TimeGridExt& grid) {
        checkSetUp(grid);
        // Refilled on every call, so the pointers always refer to the inputs' current stored paths
        // and follow pv_list_ order.
        inputPaths_.clear();
        for (const auto& pv : pv_list_) {
            const Array& x = pv->current_path_arr();
            checkInputPath(x, grid);
            inputPaths_.push_back(&x);
        }
        calculate_path(inputPaths_, grid, current_path_arr_);
    }

    void MultaryWrapperCalc::calculate_path(const std::vector<const Array*>&, const TimeGridExt&,
                                            Array&) const {
        QL_FAIL("multarywrapper is not implemented - " << name_);
    }

    // ---- helpers ----

    const ext::shared_ptr<ProcessValue>& require_input(const ext::shared_ptr<ProcessValue>& pv) {
        // Returns the same reference, so it can be used inside a constructor's initializer list
        // before the input's name is read.
        QL_REQUIRE(pv, "processvalue is null");
        return pv;
    }

    const std::vector<ext::shared_ptr<ProcessValue>>&
    require_inputs(const std::vector<ext::shared_ptr<ProcessValue>>& pvs) {
        // The index goes into the message, so the empty element can be located.
        for (Size i = 0; i < pvs.size(); ++i)
            QL_REQUIRE(pvs[i], "processvalue is null : position " << i);
        return pvs;
    }

    // For example, {"a", "b"} with ", " gives "a, b"; an empty list gives an empty string.
    std::string string_join(const std::vector<std::string>& items, const std::string& separator) {
        std::string result;
        for (Size i = 0; i < items.size(); ++i) {
            if (i > 0)
                result += separator;
            result += items[i];
        }
        return result;
    }

    namespace utils {

        namespace {

            // Calls f(input) for each input of a wrapper calculation, in order;
            // returns false for a value that is not one of the three bases.
            template <class F>
            bool forEachInput(const ProcessValue& value, F f) {
                // The first matching cast decides the shape. A calculation of any other kind
                // returns false and contributes no models.
                if (auto u = dynamic_cast<const UnaryWrapperCalc*>(&value)) {
                    f(u->base_pv());
                } else if (auto b = dynamic_cast<const BinaryWrapperCalc*>(&value)) {
                    f(b->base_pv1());
                    f(b->base_pv2());
                } else if (auto m = dynamic_cast<const MultaryWrapperCalc*>(&value)) {
                    for (const auto& pv : m->pv_list())
                        f(pv);
                } else {
                    return false;
                }
                return true;
            }

            void collect(const ext::shared_ptr<ProcessValue>& value,
                         std::vector<ext::shared_ptr<ProcessModel>>& out) {
                // An empty pointer contributes nothing.
                if (!value)
                    return;
                // A model is a leaf: it is appended and not walked further.
                if (auto model = ext::dynamic_pointer_cast<ProcessModel>(value)) {
                    out.push_back(model);
                    return;
                }
                // There is no visited set, so a node reached through several parents is walked
                // once per path to it. Nested x + x walks therefore grow exponentially.
                forEachInput(*value, [&out](const ext::shared_ptr<ProcessValue>& pv) {
                    collect(pv, out);
                });
            }

            void collectUnique(const ext::shared_ptr<ProcessValue>& value,
                               std::unordered_set<const ProcessValue*>& seen,
                               std::vector<ext::shared_ptr<ProcessModel>>& out) {
                // A pointer already in seen stops the walk. This both drops duplicate models and
                // keeps a shared calculation from being walked twice.
                if (!value || !seen.insert(value.get()).second)
                    return;
                if (auto model = ext::dynamic_pointer_cast<ProcessModel>(value)) {
                    out.push_back(model);
                    return;
                }
                // Inputs are taken left to right, so the models keep the order of their first
                // appearance.
                forEachInput(*value, [&](const ext::shared_ptr<ProcessValue>& pv) {
                    collectUnique(pv, seen, out);
                });
            }

        }

        std::vector<ext::shared_ptr<ProcessModel>>
        find_models(const ext::shared_ptr<ProcessValue>& value) {
            std::vector<ext::shared_ptr<ProcessModel>> out;
            collect(value, out);
            return out;
        }

        std::vector<ext::shared_ptr<ProcessModel>>
        find_unique_models(const ext::shared_ptr<ProcessValue>& value) {
            std::vector<ext::shared_ptr<ProcessModel>> out;
            // Identity is the object address, so two distinct model objects are both listed even
            // when they are alike.
            std::unordered_set<const ProcessValue*> seen;
            collectUnique(value, seen, out);
            return out;
        }

    }

}
