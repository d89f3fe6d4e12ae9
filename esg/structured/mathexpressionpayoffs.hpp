// The payoff and the condition written as a formula over scenario items,
// global variables and the entries of a local dictionary.
#ifndef esg_structured_mathexpressionpayoffs_hpp
#define esg_structured_mathexpressionpayoffs_hpp

#include <esg/structured/mathexpressionbinding.hpp>
#include <esg/structured/pathcalculatable.hpp>
#include <memory>

namespace QuantLib {

    class MathExpression;

    /*! A formula, compiled when placed and evaluated on paths.

        A formula names its inputs in any case: scenario items (their
        current values on the path), global numbers and arrays (the
        location's dictionary, copied in at placing), and the entries of its
        local dictionary (numbers and arrays copied at construction, payoffs
        and conditions shared and evaluated on the path, a condition as 1 or
        0). Loops and assignments are refused, so a formula can neither hang
        a pricing nor carry state from one path to the next.

        Placing fails (part of the interface), before anything is compiled:
        - "variable is duplicated in GlobalVariableDictionary - <key>" and
          "variable is duplicated in Scenario Items - <key>" for a local key
          that is also a global or item name, named by the formula or not;
        - "unknown variable - <name>" for a name nothing defines;
        - "unknown variable Item type in MathExpressionDictionary - <key> :
          <kind>" for a named local entry that is not a number, an array, a
          payoff or a condition;
        and when the formula does not compile: "<formula> -> <diagnostic> ,
        variables : [<bound scalar names>]" (the formula quoted as
        MathExpression::quoted gives it). A failed placing leaves nothing
        compiled. A placing that binds the formula's names to the same items
        and global values as the last one keeps the compiled formula, so
        one-shot evaluations (calculate_path, which places every time) do
        not compile it again. Evaluation fails as MathExpression::value()
        does for an array read at an index that is not one of its elements.

        The compiled formula owns every value it reads (nothing refers to
        the location or to a dictionary after placing), so it can never
        dangle; objects are not copyable. Before the first placing an
        evaluation gives NaN. A formula has no value at a past date: the date
        forms fail instead of answering 0 or false. */
    class MathExpressionMC {
      public:
        MathExpressionMC(std::string expr, const MathExpressionLocalDictionary& dictionary);
        ~MathExpressionMC();
        MathExpressionMC(const MathExpressionMC&) = delete;
        MathExpressionMC& operator=(const MathExpressionMC&) = delete;

        const std::string& expression() const { return expr_; }

      protected:
        void _setLocation(const LocationHelper& location) const;
        //! the formula's value at the path's current point
        Real evaluate(const ScenarioPath& path) const;
        [[noreturn]] void failAtDate(const std::string& kind, const Date& date) const;

        std::string expr_;
        MathExpressionLocalDictionary localDictionary_;

      private:
        void place(const LocationHelper& location) const;
        void forget() const;

        mutable std::unique_ptr<const MathExpressionNames> names_;
        mutable MathExpressionBinding binding_;
        mutable std::unique_ptr<MathExpression> expression_;
        mutable std::vector<Size> itemLocations_;
        mutable std::vector<Real*> itemValues_;
        mutable std::vector<std::pair<ext::shared_ptr<PayoffMC>, Real*>> payoffSlots_;
        mutable std::vector<std::pair<ext::shared_ptr<ConditionMC>, Real*>> conditionSlots_;
    };

    //! the formula's value; records it like every payoff
    class MathExpressionPayoffMC : public PayoffMC, public MathExpressionMC {
      public:
        explicit MathExpressionPayoffMC(
            std::string expr,
            const MathExpressionLocalDictionary& dictionary = MathExpressionLocalDictionary());
        std::string name() const override;
        Real calc_payoff(const ScenarioPath& path) const override;
        //! fails: a formula has no value at a past date
        Real calc_payoff(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        std::vector<std::string> index_names() const override { return {}; }
        std::vector<std::string> model_names() const override { return {}; }
    };

    //! holds where the formula's value is not 0 (NaN holds); records its answer
    class MathExpressionConditionMC : public ConditionMC, public MathExpressionMC {
      public:
        explicit MathExpressionConditionMC(
            std::string expr,
            const MathExpressionLocalDictionary& dictionary = MathExpressionLocalDictionary());
        std::string name() const override;
        bool check(const ScenarioPath& path) const override;
        //! fails: a formula has no value at a past date
        bool check(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        std::vector<std::string> index_names() const override { return {}; }
        std::vector<std::string> model_names() const override { return {}; }
    };

}

#endif
