// Conditions combined from other conditions (AND, OR, XOR, NOT), the range
// test of a payoff, and the constant condition.
#ifndef esg_structured_conditions_hpp
#define esg_structured_conditions_hpp

#include <esg/structured/pathcalculatable.hpp>

namespace QuantLib {

    /*! Parts are shared with the caller and asked in the form the condition
        was asked in; every check records its answer (a failing check records
        nothing). Names join the parts' names without brackets. AND, OR and
        XOR list their parts' items sorted and without repeats; NOT and Range
        pass their part's list through unchanged.

        Constructor failures (part of the interface), tested in this order:
        - list forms: "at least 2 conditions is required", "condition[i] is null";
        - XOR: "first condition is null", "second condition is null";
        - NOT: "condition is null"; Range: "payoffMC is null".
        The two-condition forms of AND and OR check nothing. */

    /*! Base of AND and OR: the parts are asked in list order until one
        gives the decisive answer (false for AND, true for OR), which is then
        the answer; otherwise the answer is its opposite. */
    class LogicalListConditionMC : public ConditionMC {
      public:
        std::string name() const override;
        bool check(const ScenarioPath& path) const override;
        bool check(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      protected:
        LogicalListConditionMC(std::vector<ext::shared_ptr<ConditionMC>> conditions,
                               bool decisive, std::string separator);

      private:
        std::vector<ext::shared_ptr<ConditionMC>> conditions_;
        bool decisive_;
        std::string separator_;
    };

    //! true when every part holds; stops at the first false part
    class ANDConditionMC : public LogicalListConditionMC {
      public:
        explicit ANDConditionMC(const std::vector<ext::shared_ptr<ConditionMC>>& conditions);
        ANDConditionMC(const ext::shared_ptr<ConditionMC>& condition1,
                       const ext::shared_ptr<ConditionMC>& condition2);
    };

    //! true when some part holds; stops at the first true part
    class ORConditionMC : public LogicalListConditionMC {
      public:
        explicit ORConditionMC(const std::vector<ext::shared_ptr<ConditionMC>>& conditions);
        ORConditionMC(const ext::shared_ptr<ConditionMC>& condition1,
                      const ext::shared_ptr<ConditionMC>& condition2);
    };

    //! true when exactly one part holds; both are always asked
    class XORConditionMC : public ConditionMC {
      public:
        XORConditionMC(const ext::shared_ptr<ConditionMC>& condition1,
                       const ext::shared_ptr<ConditionMC>& condition2);
        std::string name() const override;
        bool check(const ScenarioPath& path) const override;
        bool check(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      private:
        ext::shared_ptr<ConditionMC> condition1_, condition2_;
    };

    class NOTConditionMC : public ConditionMC {
      public:
        explicit NOTConditionMC(const ext::shared_ptr<ConditionMC>& condition);
        std::string name() const override;
        bool check(const ScenarioPath& path) const override;
        bool check(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      private:
        ext::shared_ptr<ConditionMC> condition_;
    };

    /*! a <= value <= b (bounds not ordered: a > b never holds; a NaN value
        never holds). A bound may be infinite; a NaN bound, which would make
        the range silently empty, is refused ("range lower bound must not be
        NaN", "range upper bound must not be NaN"). */
    class RangeConditionMC : public ConditionMC {
      public:
        RangeConditionMC(const ext::shared_ptr<PayoffMC>& po, Real a, Real b);
        std::string name() const override;
        bool check(const ScenarioPath& path) const override;
        bool check(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      private:
        bool inRange(Real v) const { return lower_ <= v && v <= upper_; }
        Real lower_, upper_;
        ext::shared_ptr<PayoffMC> payoff_;
    };

    //! a fixed answer, also its last result from construction on
    class ConstConditionMC : public ConditionMC {
      public:
        explicit ConstConditionMC(bool value);
        std::string name() const override { return value_ ? "true" : "false"; }
        bool check(const ScenarioPath&) const override { return value_; }
        bool check(const Date&) const override { return value_; }
        void setLocation(const LocationHelper&) const override {}
        std::vector<std::string> index_names() const override { return {}; }
        std::vector<std::string> model_names() const override { return {}; }

      private:
        bool value_;
    };

    //! a number in fixed notation with six decimals, as condition names write it
    std::string conditionNumber(Real v);

}

#endif
