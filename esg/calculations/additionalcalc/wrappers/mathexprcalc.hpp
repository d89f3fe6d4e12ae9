// A path computed by a user formula over other paths, the grid time and the grid index.
#ifndef esg_calculations_additionalcalc_wrappers_mathexprcalc_hpp
#define esg_calculations_additionalcalc_wrappers_mathexprcalc_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <memory>

namespace QuantLib {

    class MathExpression;

    //! A formula evaluated at every grid point.
    /*! Variables: x1 .. xN (the inputs' values at the point, in list order),
        t (the grid time), t_idx (the grid index, 0 first), and the constants
        pi, epsilon (1e-10) and inf; names are case-insensitive. The formula
        is compiled once at construction (see MathExpression for the
        language: no loops, no assignments). Failures:
        - empty input list: "processvalue list is empty"; an empty element
          "processvalue is null : position <i>";
        - a formula that does not compile: "math expr parsing error : " +
          formula (at most its first 200 characters, see
          MathExpression::quoted) + "\n" + the parser's diagnostic;
        - evaluation over another number of arrays than inputs:
          "array size(<m>) must be same to inputs size(<N>)".
        Domain errors give IEEE infinities or NaN. Kind
        "mathexprfunction_[" + formula + "]". Evaluation writes the
        calculation's own variables: one caller at a time. */
    class MathExprFunctionWrapperCalc : public MultaryWrapperCalc {
      public:
        MathExprFunctionWrapperCalc(std::string name,
                                    const std::vector<ext::shared_ptr<ProcessValue>>& pvs,
                                    std::string expression);
        ~MathExprFunctionWrapperCalc() override;
        MathExprFunctionWrapperCalc(const MathExprFunctionWrapperCalc&) = delete;
        MathExprFunctionWrapperCalc& operator=(const MathExprFunctionWrapperCalc&) = delete;

        //! compiles the formula over the variables
        void initialize();

        std::string type() const override;
        void calculate_path(const std::vector<const Array*>& xs, const TimeGridExt& grid,
                            Array& out) const override;

        const std::string& expression() const { return expressionText_; }

      private:
        std::string expressionText_;
        std::unique_ptr<MathExpression> expr_;
        std::vector<Real*> inputs_;  // x1 .. xN inside expr_
        Real* t_ = nullptr;
        Real* tIndex_ = nullptr;
    };

}

#endif
