/*
 * Implements the named point-by-point functions. Each wrapper's constructor passes its inputs
 * through require_input or require_inputs, then initialize() upper-cases the function name and
 * stores one strategy object in impl_: log, exp, or a Min or Max picker. calculate_path forwards
 * the input arrays, the grid and the output to that strategy unchanged, and no strategy here reads
 * the grid. Every loop runs over the output's size, so each input must hold at least that many
 * points.
 */
#include <esg/calculations/additionalcalc/wrappers/functioncalc.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <ql/errors.hpp>
#include <cmath>
#include <utility>

namespace QuantLib {

    namespace {

        // the running value a against a new value z
        struct Min {
            // The running value a is kept unless z is strictly smaller: pick(3, 2) is 2 and
            // pick(2, 2) keeps a. A NaN z fails the comparison and is passed over, while a NaN a
            // stays because z < NaN is false.
            static Real pick(Real a, Real z) { return z < a ? z : a; }
        };
        struct Max {
            // This mirrors Min: z replaces a only when a < z holds, so ties and a NaN z keep a.
            static Real pick(Real a, Real z) { return a < z ? z : a; }
        };

        class LogUnaryFunctionImpl : public UnaryFunctionWrapperCalc::IFunctionImpl {
          public:
            void impl_calc(const Array& x, const TimeGridExt&, Array& y) override {
                // The bound is y's size, not x's, so the caller's output array decides how many
                // points are written.
                for (Size j = 0; j < y.size(); ++j)
                    y[j] = std::log(x[j]);
            }
        };

        class ExpUnaryFunctionImpl : public UnaryFunctionWrapperCalc::IFunctionImpl {
          public:
            void impl_calc(const Array& x, const TimeGridExt&, Array& y) override {
                for (Size j = 0; j < y.size(); ++j)
                    y[j] = std::exp(x[j]);
            }
        };

        // x plays the running value and z the new value, so for min a NaN in the first path stays
        // and a NaN in the second is passed over.
        template <class Op>
        class BinaryPick : public BinaryFunctionWrapperCalc::IFunctionImpl {
          public:
            void impl_calc(const Array& x, const Array& z, const TimeGridExt&, Array& y) override {
                for (Size j = 0; j < y.size(); ++j)
                    y[j] = Op::pick(x[j], z[j]);
            }
        };

        template <class Op>
        class MultaryPick : public MultaryFunctionWrapperCalc::IFunctionImpl {
          public:
            void impl_calc(const std::vector<const Array*>& xs, const TimeGridExt&,
                           Array& y) override {
                // one pass per further input; the first pass starts from x_0.
                // One given array (test_calc_arr) is its own minimum and maximum.
                if (xs.size() == 1)
                    for (Size j = 0; j < y.size(); ++j)
                        y[j] = (*xs[0])[j];
                for (Size r = 1; r < xs.size(); ++r) {
                    // The first pass reads x_0 directly, so y needs no prior filling. Later passes
                    // fold into y in place, which works because each y[j] is read before it is
                    // written. For example, min over {1,5}, {3,2} and {0,4} gives {1,2} after r =
                    // 1 and {0,2} after r = 2.
                    const Array& a = r == 1 ? *xs[0] : y;
                    const Array& z = *xs[r];
                    for (Size j = 0; j < y.size(); ++j)
                        y[j] = Op::pick(a[j], z[j]);
                }
            }
        };

    }

    // ---- unary ----

    UnaryFunctionWrapperCalc::UnaryFunctionWrapperCalc(std::string name,
                                                       const ext::shared_ptr<ProcessValue>& pv,
                                                       std::string funcName)
    : UnaryWrapperCalc(std::move(name), require_input(pv)), funcName_(std::move(funcName)) {
        // Running initialize() in the constructor means an unknown name throws before the object
        // exists, so impl_ is never empty afterwards.
        initialize();
    }

    void UnaryFunctionWrapperCalc::initialize() {
        // Upper-casing lets "log", "Log" and "LOG" all match. funcName_ keeps the caller's
        // spelling, so type() for "Log" is "unaryfunction_Log".
        const std::string f = boost::algorithm::to_upper_copy(funcName_);
        if (f == "LOG")
            impl_ = ext::make_shared<LogUnaryFunctionImpl>();
        else if (f == "EXP")
            impl_ = ext::make_shared<ExpUnaryFunctionImpl>();
        else
            QL_FAIL("unknown unary function type : " << funcName_ << "\navailable - log, exp");
    }

    std::string UnaryFunctionWrapperCalc::type() const { return "unaryfunction_" + funcName_; }

    void UnaryFunctionWrapperCalc::calculate_path(const Array& x, const TimeGridExt& grid,
                                                  Array& out) const {
        impl_->impl_calc(x, grid, out);
    }

    // ---- binary ----

    BinaryFunctionWrapperCalc::BinaryFunctionWrapperCalc(std::string name,
                                                         const ext::shared_ptr<ProcessValue>& pv1,
                                                         const ext::shared_ptr<ProcessValue>& pv2,
                                                         std::string funcName)
    : BinaryWrapperCalc(std::move(name), require_input(pv1), require_input(pv2)),
      funcName_(std::move(funcName)) {
        initialize();
    }

    void BinaryFunctionWrapperCalc::initialize() {
        const std::string f = boost::algorithm::to_upper_copy(funcName_);
        if (f == "MIN")
            impl_ = ext::make_shared<BinaryPick<Min>>();
        else if (f == "MAX")
            impl_ = ext::make_shared<BinaryPick<Max>>();
        else
            QL_FAIL("unknown binary function type : " << funcName_ << "\navailable - min, max");
    }

    std::string BinaryFunctionWrapperCalc::type() const { return "binaryfunction_" + funcName_; }

    void BinaryFunctionWrapperCalc::calculate_path(const Array& x1, const Array& x2,
                                                   const TimeGridExt& grid, Array& out) const {
        impl_->impl_calc(x1, x2, grid, out);
    }

    // ---- multary ----

    MultaryFunctionWrapperCalc::MultaryFunctionWrapperCalc(
        std::string name, const std::vector<ext::shared_ptr<ProcessValue>>& pvs,
        std::string funcName)
    : MultaryWrapperCalc(std::move(name), require_inputs(pvs)), funcName_(std::move(funcName)) {
        initialize();
        // The count check comes after initialize(), so a single input with an unknown name reports
        // the name error first.
        QL_REQUIRE(pv_list_.size() >= 2, "processvalue size must be greater than 2");
    }

    void MultaryFunctionWrapperCalc::initialize() {
        const std::string f = boost::algorithm::to_upper_copy(funcName_);
        if (f == "MIN")
            impl_ = ext::make_shared<MultaryPick<Min>>();
        else if (f == "MAX")
            impl_ = ext::make_shared<MultaryPick<Max>>();
        else
            QL_FAIL("unknown multary function type : " << funcName_ << "\navailable - min, max");
    }

    std::string MultaryFunctionWrapperCalc::type() const { return "multaryfunction_" + funcName_; }

    void MultaryFunctionWrapperCalc::calculate_path(const std::vector<const Array*>& xs,
                                                    const TimeGridExt& grid, Array& out) const {
        impl_->impl_calc(xs, grid, out);
    }

}
