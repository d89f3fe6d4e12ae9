// Comparisons of payoffs with payoffs or numbers: six relations in three
// operand forms, and the comparison operators that build them.
#ifndef esg_structured_relationalconditions_hpp
#define esg_structured_relationalconditions_hpp

#include <esg/structured/pathcalculatable.hpp>

namespace QuantLib {

    /*! The relations compare a left number l with a right number r. Equality
        is |l - r| < 2^-52 and inequality |l - r| > 2^-52, both absolute (a
        difference of exactly 2^-52 is neither); a NaN makes every relation
        false. Constructors check nothing: an empty payoff fails when first
        reached. Names join the left name, the operator and the right name
        without blanks ("x!=y", "x=y", "x<1.000000"). */
    namespace relation {
        // holds is static, so the templates below call Rel::holds without an instance, and text is
        // what their constructors copy into operand_; these built-in comparisons are false
        // whenever either side is NaN.
        struct Less { static bool holds(Real l, Real r) { return l < r; } static const char* text() { return "<"; } };
        struct LessEqual { static bool holds(Real l, Real r) { return l <= r; } static const char* text() { return "<="; } };
        // Defined out of line with an absolute tolerance, so two values compare equal only when
        // they differ by less than 2^-52, however large they are; the text is "=" rather than
        // C++'s "==".
        struct Equal { static bool holds(Real l, Real r); static const char* text() { return "="; } };
        // This is not the negation of Equal: a difference of exactly the tolerance, or a NaN on
        // either side, makes both false.
        struct NotEqual { static bool holds(Real l, Real r); static const char* text() { return "!="; } };
        struct Greater { static bool holds(Real l, Real r) { return l > r; } static const char* text() { return ">"; } };
        struct GreaterEqual { static bool holds(Real l, Real r) { return l >= r; } static const char* text() { return ">="; } };
    }

    //! payoff against payoff; the first payoff is asked first
    class RelationalConditionMC : public ConditionMC {
      public:
        // Keeps copies of both pointers, so the parts are shared with the caller and with any
        // other condition built on them.
        RelationalConditionMC(const ext::shared_ptr<PayoffMC>& po1,
                              const ext::shared_ptr<PayoffMC>& po2);
        std::string name() const override;
        // Forwards to the first part and then to the second; the condition itself keeps no layout.
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      protected:
        ext::shared_ptr<PayoffMC> po1_, po2_;
        // Empty after this constructor; each RelationalConditionMC_ constructor fills it with
        // Rel::text(), which name() puts between the two part names.
        std::string operand_;
    };

    //! payoff against number (a NaN number: "comparison constant must not be NaN")
    class RelationalConstConditionMC : public ConditionMC {
      public:
        RelationalConstConditionMC(const ext::shared_ptr<PayoffMC>& po1, Real v);
        std::string name() const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      protected:
        ext::shared_ptr<PayoffMC> po1_;
        // The right-hand number, fixed for the life of the condition; name() prints it through
        // conditionNumber.
        Real v_;
        std::string operand_;
    };

    //! number against payoff (a NaN number refused as above)
    class RelationalReverseConstConditionMC : public ConditionMC {
      public:
        RelationalReverseConstConditionMC(Real v, const ext::shared_ptr<PayoffMC>& po2);
        std::string name() const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override;

      protected:
        // The left-hand number, so `1 < p` holds when p's value is above 1.
        Real v_;
        ext::shared_ptr<PayoffMC> po2_;
        std::string operand_;
    };

    //! \cond internal
    template <class Rel>
    class RelationalConditionMC_ : public RelationalConditionMC {
      public:
        // Passes the parts to the base and then sets operand_; name() reads operand_ only once
        // construction has finished.
        RelationalConditionMC_(const ext::shared_ptr<PayoffMC>& po1,
                               const ext::shared_ptr<PayoffMC>& po2)
        : RelationalConditionMC(po1, po2) {
            operand_ = Rel::text();
        }
        // l is taken into a local first because the order in which function arguments are
        // evaluated is unspecified; this guarantees that the first part is asked before the
        // second.
        bool check(const ScenarioPath& path) const override {
            const Real l = po1_->calc_payoff(path);
            // The answer is returned through record, as in every check of these templates.
            return record(Rel::holds(l, po2_->calc_payoff(path)));
        }
        // The date form keeps the same order, the first part and then the second.
        bool check(const Date& date) const override {
            const Real l = po1_->calc_payoff(date);
            return record(Rel::holds(l, po2_->calc_payoff(date)));
        }
    };

    // There is only one part here, so its value goes straight into the call with no ordering
    // concern.
    template <class Rel>
    class RelationalConstConditionMC_ : public RelationalConstConditionMC {
      public:
        RelationalConstConditionMC_(const ext::shared_ptr<PayoffMC>& po1, Real v)
        : RelationalConstConditionMC(po1, v) {
            operand_ = Rel::text();
        }
        // With Rel = Greater, v_ = 0.5 and a part value of 0.7, holds(0.7, 0.5) is true.
        bool check(const ScenarioPath& path) const override {
            return record(Rel::holds(po1_->calc_payoff(path), v_));
        }
        bool check(const Date& date) const override {
            return record(Rel::holds(po1_->calc_payoff(date), v_));
        }
    };

    // The number sits on the left of Rel::holds; this changes the answer only for the four ordered
    // relations.
    template <class Rel>
    class RelationalReverseConstConditionMC_ : public RelationalReverseConstConditionMC {
      public:
        RelationalReverseConstConditionMC_(Real v, const ext::shared_ptr<PayoffMC>& po2)
        : RelationalReverseConstConditionMC(v, po2) {
            operand_ = Rel::text();
        }
        bool check(const ScenarioPath& path) const override {
            // With Rel = Less, v_ = 1 and a part value of 3, holds(1, 3) is true, so `1 < p` reads
            // as written.
            return record(Rel::holds(v_, po2_->calc_payoff(path)));
        }
        bool check(const Date& date) const override {
            return record(Rel::holds(v_, po2_->calc_payoff(date)));
        }
    };
    //! \endcond

// the three operand forms of one relation, each a class of its own
#define ESG_STRUCTURED_RELATION(REL, NAME)                                                      \
    class NAME##ConditionMC : public RelationalConditionMC_<relation::REL> {                   \
      public:                                                                                   \
        using RelationalConditionMC_<relation::REL>::RelationalConditionMC_;                   \
    };                                                                                          \
    class NAME##ConstConditionMC : public RelationalConstConditionMC_<relation::REL> {         \
      public:                                                                                   \
        using RelationalConstConditionMC_<relation::REL>::RelationalConstConditionMC_;         \
    };                                                                                          \
    class NAME##ReverseConstConditionMC                                                         \
    : public RelationalReverseConstConditionMC_<relation::REL> {                               \
      public:                                                                                   \
        using RelationalReverseConstConditionMC_<                                               \
            relation::REL>::RelationalReverseConstConditionMC_;                                 \
    };

    // Each line defines three public classes named after its second argument; the operators in
    // relationalconditions.cpp build them with make_shared.
    ESG_STRUCTURED_RELATION(Less, LessThan)
    ESG_STRUCTURED_RELATION(LessEqual, LessThanEqual)
    ESG_STRUCTURED_RELATION(Equal, Equal)
    ESG_STRUCTURED_RELATION(NotEqual, NotEqual)
    ESG_STRUCTURED_RELATION(Greater, GreaterThan)
    ESG_STRUCTURED_RELATION(GreaterEqual, GreaterThanEqual)

#undef ESG_STRUCTURED_RELATION

    /*! \name Comparison operators building the conditions above
        They replace shared_ptr's own == and != for payoff pointers wherever
        this header is seen: compare payoff pointers with .get() there. */
    //@{
    ext::shared_ptr<ConditionMC> operator<(const ext::shared_ptr<PayoffMC>& p, const ext::shared_ptr<PayoffMC>& q);
    // A number on the right builds the Const form, with the part's value as l and v as r.
    ext::shared_ptr<ConditionMC> operator<(const ext::shared_ptr<PayoffMC>& p, Real v);
    // A number on the left builds the ReverseConst form with v as l, so the relation is not
    // flipped: `1 < p` becomes a LessThanReverseConstConditionMC.
    ext::shared_ptr<ConditionMC> operator<(Real v, const ext::shared_ptr<PayoffMC>& p);
    ext::shared_ptr<ConditionMC> operator<=(const ext::shared_ptr<PayoffMC>& p, const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<ConditionMC> operator<=(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<ConditionMC> operator<=(Real v, const ext::shared_ptr<PayoffMC>& p);
    // Payoff against payoff, == builds an EqualConditionMC, a tolerant comparison of the two
    // values computed on a path or date.
    ext::shared_ptr<ConditionMC> operator==(const ext::shared_ptr<PayoffMC>& p, const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<ConditionMC> operator==(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<ConditionMC> operator==(Real v, const ext::shared_ptr<PayoffMC>& p);
    // != builds the tolerant NotEqual, so `p != q` is false when the values differ by at most
    // 2^-52 and when either one is NaN.
    ext::shared_ptr<ConditionMC> operator!=(const ext::shared_ptr<PayoffMC>& p, const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<ConditionMC> operator!=(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<ConditionMC> operator!=(Real v, const ext::shared_ptr<PayoffMC>& p);
    ext::shared_ptr<ConditionMC> operator>(const ext::shared_ptr<PayoffMC>& p, const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<ConditionMC> operator>(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<ConditionMC> operator>(Real v, const ext::shared_ptr<PayoffMC>& p);
    ext::shared_ptr<ConditionMC> operator>=(const ext::shared_ptr<PayoffMC>& p, const ext::shared_ptr<PayoffMC>& q);
    ext::shared_ptr<ConditionMC> operator>=(const ext::shared_ptr<PayoffMC>& p, Real v);
    ext::shared_ptr<ConditionMC> operator>=(Real v, const ext::shared_ptr<PayoffMC>& p);
    //@}

}

#endif
