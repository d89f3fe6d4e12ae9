/*
 * Evaluates one compiled formula at each point of several input paths. Construction checks the
 * inputs, keeps the formula text and compiles it once in initialize. That step registers x1..xN, t
 * and t_idx and keeps pointers to their storage inside expr_. calculate_path writes each point's
 * time, index and input values through those pointers, then reads the expression's value into the
 * output.
 */
#include <esg/calculations/additionalcalc/wrappers/mathexprcalc.hpp>
#include <esg/math/expression/mathexpression.hpp>
#include <ql/errors.hpp>
#include <utility>

namespace QuantLib {

    MathExprFunctionWrapperCalc::MathExprFunctionWrapperCalc(
        std::string name, const std::vector<ext::shared_ptr<ProcessValue>>& pvs,
        std::string expression)
    : MultaryWrapperCalc(std::move(name), require_inputs(pvs)),
      expressionText_(std::move(expression)) {
        initialize();
    }

    MathExprFunctionWrapperCalc::~MathExprFunctionWrapperCalc() = default;

    void MathExprFunctionWrapperCalc::initialize() {
        // The expression is built in a local and moved into the members only after compile
        // returns. A formula that throws therefore leaves expr_ and the pointers as they were.
        auto expr = std::make_unique<MathExpression>();
        std::vector<Real*> inputs;
        inputs.reserve(pv_list_.size());
        // Names are 1-based: with three inputs the variables are x1, x2 and x3, and inputs_[0]
        // addresses x1.
        for (Size j = 1; j <= pv_list_.size(); ++j)
            inputs.push_back(expr->variable(expr->addVariable("x" + std::to_string(j))));
        Real* t = expr->variable(expr->addVariable("t"));
        Real* tIndex = expr->variable(expr->addVariable("t_idx"));
        expr->addConstants();
        expr->compile(expressionText_);
        expr_ = std::move(expr);
        inputs_ = std::move(inputs);
        t_ = t;
        tIndex_ = tIndex;
    }

    std::string MathExprFunctionWrapperCalc::type() const {
        return "mathexprfunction_[" + expressionText_ + "]";
    }

    void MathExprFunctionWrapperCalc::calculate_path(const std::vector<const Array*>& xs,
                                                     const TimeGridExt& grid, Array& y) const {
        QL_REQUIRE(xs.size() == inputs_.size(),
                   "array size(" << xs.size() << ") must be same to inputs size("
                   << inputs_.size() << ")");
        const Size n = y.size();
        // The output size drives the loop, so the grid must hold at least that many points. Each
        // input array must also hold at least n values, since it is read at the same indices.
        QL_REQUIRE(n <= grid.size(),
                   "grid of " << grid.size() << " points is shorter than the path (" << n << ")");
        // Point i sets t to grid[i], t_idx to i and each xj to input j's value at i before
        // evaluating. For example, on a grid 0, 0.5, 1, point 2 sees t = 1 and t_idx = 2.
        for (Size i = 0; i < n; ++i) {
            *t_ = grid[i];
            *tIndex_ = static_cast<Real>(i);
            for (Size j = 0; j < inputs_.size(); ++j)
                *inputs_[j] = (*xs[j])[i];
            y[i] = expr_->value();
        }
    }

}
