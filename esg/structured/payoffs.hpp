// Payoffs combined from other payoffs: constants, conditional choice, unary
// and binary arithmetic, minimum and maximum, and the free operators.
#ifndef esg_structured_payoffs_hpp
#define esg_structured_payoffs_hpp

#include <esg/structured/pathcalculatable.hpp>

namespace QuantLib {

    /*! Parts are shared with the caller. A combining payoff asks its parts in
        the form it was asked in (path or date) and records its result.
        Names use std::to_string for numbers ("2.000000") and no brackets.
        index_names and model_names are empty but for the conditional payoff.

        Constructor failures (part of the interface): "payoffMC is null"
        (unary), "first payoffMC is null" / "second payoffMC is null"
        (binary), "payoff list is empty" / "payoffMC[i] is null" (multary).
        A NaN number is refused, after the payoff checks: "constant payoff
        value must not be NaN", "multiple must not be NaN", "spread must not
        be NaN", "constant must not be NaN" (the constant of an arithmetic
        payoff); infinite numbers are kept. The conditional payoff checks
        nothing. */

    //! A fixed number; it records nothing and reports its constant as its value.
    class ConstantPayoffMC : public PayoffMC {
      public:
        explicit ConstantPayoffMC(Real v);
        std::string name() const override;
        Real calc_payoff(const ScenarioPath&) const override { return v_; }
        Real calc_payoff(const Date&) const override { return v_; }
        void setLocation(const LocationHelper&) const override {}
        std::vector<std::string> index_names() const override { return {}; }
        std::vector<std::string> model_names() const override { return {}; }
        using PayoffMC::get_result_value;
        Real get_result_value(const ResultRequest&) const override { return v_; }
        PathReading pathReading() const override {
            return {PathReading::constant, v_, 0};
        }

      private:
        Real v_;
    };

    ext::shared_ptr<PayoffMC> MakeConstantPayoffMCPtr(Real v);

    //! The true payoff where the condition holds, else the false one; only the chosen one is asked.
    class ConditionPayoffMC : public PayoffMC {
      public:
        ConditionPayoffMC(ext::shared_ptr<ConditionMC> conditionMC,
                          ext::shared_ptr<PayoffMC> payoffMCTrue,
                          ext::shared_ptr<PayoffMC> payoffMCFalse);
        ConditionPayoffMC(ext::shared_ptr<ConditionMC> conditionMC, Real vTrue,
                          ext::shared_ptr<PayoffMC> payoffMCFalse);
        ConditionPayoffMC(ext::shared_ptr<ConditionMC> conditionMC,
                          ext::shared_ptr<PayoffMC> payoffMCTrue, Real vFalse);
        ConditionPayoffMC(ext::shared_ptr<ConditionMC> conditionMC, Real vTrue, Real vFalse);

        std::string name() const override;
        Real calc_payoff(const ScenarioPath& path) const override;
        Real calc_payoff(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      private:
        ext::shared_ptr<ConditionMC> conditionMC_;
        ext::shared_ptr<PayoffMC> payoffMCTrue_, payoffMCFalse_;
    };

    //! Base of the payoffs over one payoff.
    class UnaryPayoffMC : public PayoffMC {
      public:
        explicit UnaryPayoffMC(ext::shared_ptr<PayoffMC> po);
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override { return {}; }
        std::vector<std::string> model_names() const override { return {}; }
        const ext::shared_ptr<PayoffMC>& payoff() const { return po_; }

      protected:
        ext::shared_ptr<PayoffMC> po_;
    };

    /*! Base of the unary payoffs whose value is a function of the part's
        value alone; derived classes give the function and the name. */
    class UnaryFunctionPayoffMC : public UnaryPayoffMC {
      public:
        using UnaryPayoffMC::UnaryPayoffMC;
        Real calc_payoff(const ScenarioPath& path) const override {
            return record(apply(po_->calc_payoff(path)));
        }
        Real calc_payoff(const Date& date) const override {
            return record(apply(po_->calc_payoff(date)));
        }

      protected:
        virtual Real apply(Real a) const = 0;
    };

    //! The part's value; named "(+1)*N".
    class IdentityPayoffMC : public UnaryFunctionPayoffMC {
      public:
        explicit IdentityPayoffMC(ext::shared_ptr<PayoffMC> po);
        std::string name() const override;

      protected:
        Real apply(Real a) const override { return a; }
    };

    class PlusPayoffMC : public IdentityPayoffMC {
      public:
        explicit PlusPayoffMC(ext::shared_ptr<PayoffMC> po);
    };

    //! A x multiple + spread
    class LinearPayoffMC : public UnaryFunctionPayoffMC {
      public:
        LinearPayoffMC(ext::shared_ptr<PayoffMC> po, Real multiple, Real spread);
        std::string name() const override;

      protected:
        Real apply(Real a) const override { return a * multiple_ + spread_; }

      private:
        Real multiple_, spread_;
    };

    //! A + v; `reverse` only puts the constant first in the name
    class AdditionConstPayoffMC : public UnaryFunctionPayoffMC {
      public:
        AdditionConstPayoffMC(ext::shared_ptr<PayoffMC> po, Real v, bool reverse = false);
        std::string name() const override;

      protected:
        Real apply(Real a) const override { return a + v_; }

      private:
        bool reverse_;
        Real v_;
    };

    class AdditionConstReversePayoffMC : public AdditionConstPayoffMC {
      public:
        AdditionConstReversePayoffMC(Real v, ext::shared_ptr<PayoffMC> po);
    };

    //! A - v
    class SubtractionConstPayoffMC : public UnaryFunctionPayoffMC {
      public:
        SubtractionConstPayoffMC(ext::shared_ptr<PayoffMC> po, Real v);
        std::string name() const override;

      protected:
        Real apply(Real a) const override { return a - v_; }

      private:
        Real v_;
    };

    //! v - A
    class SubtractionConstReversePayoffMC : public UnaryFunctionPayoffMC {
      public:
        SubtractionConstReversePayoffMC(Real v, ext::shared_ptr<PayoffMC> po);
        std::string name() const override;

      protected:
        Real apply(Real a) const override { return v_ - a; }

      private:
        Real v_;
    };

    //! A x v; `reverse` only puts the constant first in the name
    class MultiplicationConstPayoffMC : public UnaryFunctionPayoffMC {
      public:
        MultiplicationConstPayoffMC(ext::shared_ptr<PayoffMC> po, Real v, bool reverse = false);
        std::string name() const override;

      protected:
        Real apply(Real a) const override { return a * v_; }

      private:
        bool reverse_;
        Real v_;
    };

    class MultiplicationConstReversePayoffMC : public MultiplicationConstPayoffMC {
      public:
        MultiplicationConstReversePayoffMC(Real v, ext::shared_ptr<PayoffMC> po);
    };

    //! A x -1; named "(-1)*N"
    class MinusPayoffMC : public MultiplicationConstPayoffMC {
      public:
        explicit MinusPayoffMC(ext::shared_ptr<PayoffMC> po);
        std::string name() const override;
    };

    //! A / v (IEEE result for v = 0)
    class DivisionConstPayoffMC : public UnaryFunctionPayoffMC {
      public:
        DivisionConstPayoffMC(ext::shared_ptr<PayoffMC> po, Real v);
        std::string name() const override;

      protected:
        Real apply(Real a) const override { return a / v_; }

      private:
        Real v_;
    };

    //! v / A
    class DivisionConstReversePayoffMC : public UnaryFunctionPayoffMC {
      public:
        DivisionConstReversePayoffMC(Real v, ext::shared_ptr<PayoffMC> po);
        std::string name() const override;

      protected:
        Real apply(Real a) const override { return v_ / a; }

      private:
        Real v_;
    };

    //! Base of the payoffs over two payoffs; the first is asked first.
    class BinaryPayoffMC : public PayoffMC {
      public:
        BinaryPayoffMC(ext::shared_ptr<PayoffMC> po1, ext::shared_ptr<PayoffMC> po2);
        Real calc_payoff(const ScenarioPath& path) const override;
        Real calc_payoff(const Date& date) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override { return {}; }
        std::vector<std::string> model_names() const override { return {}; }

      protected:
        virtual Real apply(Real a, Real b) const = 0;
        ext::shared_ptr<PayoffMC> po1_, po2_;
    };

    //! B when B < A, else A (so a NaN first value wins)
    class MinPayoffMC : public BinaryPayoffMC {
      public:
        using BinaryPayoffMC::BinaryPayoffMC;
        std::string name() const override;

      protected:
        Real apply(Real a, Real b) const override { return b < a ? b : a; }
    };

    //! B when A < B, else A
    class MaxPayoffMC : public BinaryPayoffMC {
      public:
        using BinaryPayoffMC::BinaryPayoffMC;
        std::string name() const override;

      protected:
        Real apply(Real a, Real b) const override { return a < b ? b : a; }
    };

    class AdditionPayoffMC : public BinaryPayoffMC {
      public:
        using BinaryPayoffMC::BinaryPayoffMC;
        std::string name() const override;

      protected:
        Real apply(Real a, Real b) const override { return a + b; }
    };

    class SubtractionPayoffMC : public BinaryPayoffMC {
      public:
        using BinaryPayoffMC::BinaryPayoffMC;
        std::string name() const override;

      protected:
        Real apply(Real a, Real b) const override { return a - b; }
    };

    class MultiplicationPayoffMC : public BinaryPayoffMC {
      public:
        using BinaryPayoffMC::BinaryPayoffMC;
        std::string name() const override;

      protected:
        Real apply(Real a, Real b) const override { return a * b; }
    };

    class DivisionPayoffMC : public BinaryPayoffMC {
      public:
        using BinaryPayoffMC::BinaryPayoffMC;
        std::string name() const override;

      protected:
        Real apply(Real a, Real b) const override { return a / b; }
    };

    //! Base of the payoffs over a list of payoffs, asked in list order.
    class MultaryPayoffMC : public PayoffMC {
      public:
        explicit MultaryPayoffMC(std::vector<ext::shared_ptr<PayoffMC>> payoffs);
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override { return {}; }
        std::vector<std::string> model_names() const override { return {}; }

      protected:
        std::vector<ext::shared_ptr<PayoffMC>> payoffs_;
    };

    //! A named function of the list; named "<function>(N1,N2,...)".
    class MultaryFunctionPayoffMC : public MultaryPayoffMC {
      public:
        MultaryFunctionPayoffMC(std::vector<ext::shared_ptr<PayoffMC>> payoffs,
                                std::string functionName);
        std::string name() const override;

      protected:
        std::string functionName_;
    };

    //! the smallest part value (start: the largest finite double)
    class MinArrayPayoffMC : public MultaryFunctionPayoffMC {
      public:
        explicit MinArrayPayoffMC(std::vector<ext::shared_ptr<PayoffMC>> payoffs);
        Real calc_payoff(const ScenarioPath& path) const override;
        Real calc_payoff(const Date& date) const override;
    };

    //! the largest part value (start: the lowest finite double)
    class MaxArrayPayoffMC : public MultaryFunctionPayoffMC {
      public:
        explicit MaxArrayPayoffMC(std::vector<ext::shared_ptr<PayoffMC>> payoffs);
        Real calc_payoff(const ScenarioPath& path) const override;
        Real calc_payoff(const Date& date) const override;
    };

    //! \name Free operators building the payoffs above
    //@{
    ext::shared_ptr<PayoffMC> operator+(const ext::shared_ptr<PayoffMC>& p);
    ext::shared_ptr<PayoffMC> operator-(const ext::shared_ptr<PayoffMC>& p);
    ext::shared_ptr<PayoffMC> operator+(const ext::shared_ptr<PayoffMC>& p,
                                        const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<PayoffMC> operator-(const ext::shared_ptr<PayoffMC>& p,
                                        const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<PayoffMC> operator*(const ext::shared_ptr<PayoffMC>& p,
                                        const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<PayoffMC> operator/(const ext::shared_ptr<PayoffMC>& p,
                                        const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<PayoffMC> operator+(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<PayoffMC> operator+(Real v, const ext::shared_ptr<PayoffMC>& p);
    ext::shared_ptr<PayoffMC> operator-(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<PayoffMC> operator-(Real v, const ext::shared_ptr<PayoffMC>& p);
    ext::shared_ptr<PayoffMC> operator*(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<PayoffMC> operator*(Real v, const ext::shared_ptr<PayoffMC>& p);
    ext::shared_ptr<PayoffMC> operator/(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<PayoffMC> operator/(Real v, const ext::shared_ptr<PayoffMC>& p);
    //@}

}

#endif
