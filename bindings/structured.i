// Structured products on scenarios: payoffs (PayoffMC and its kinds, held by
// shared_ptr), conditions (the handle ConditionMC and its kinds), their
// vectors, and the variable dictionaries.

%{
#include <esg/structured/conditions.hpp>
#include <esg/structured/datesconditions.hpp>
#include <esg/structured/datespayoffs.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <esg/structured/mathexpressionpayoffs.hpp>
#include <esg/structured/payoffs.hpp>
#include <esg/structured/relationalconditions.hpp>
#include <esg/structured/variabledictionary.hpp>
#include "pricingdates.hpp"
%}

// ---------------------------------------------------------------------------
// Payoffs
// ---------------------------------------------------------------------------

%shared_ptr(PayoffMC)
%rename(_get_result_value) PayoffMC::get_result_value;
// a one-shot evaluation waits for the pricings holding what it places, and
// reads the date the program set
MURTAVEN_ON_PROGRAM_DATE(PayoffMC::calculate_path)
%nodefaultctor PayoffMC;
class PayoffMC {
  public:
    // A non-negative int selects the grid-index form, a float (or a negative
    // int) the time form, a Date the date form.
    Real calculate_path(Size scenCount, const Date& date, const ScenarioResultReader& scenRes,
                        const Calendar& calendar = NullCalendar()) const;
    Real calculate_path(Size scenCount, Size t_pos, const ScenarioResultReader& scenRes,
                        const Calendar& calendar = NullCalendar()) const;
    Real calculate_path(Size scenCount, Time t, const ScenarioResultReader& scenRes,
                        const Calendar& calendar = NullCalendar()) const;
    Real get_result_value(const std::string& name) const;
};

MURTAVEN_SHARED_VECTOR(PayoffMCVector, PayoffMC)

// ---- arithmetic payoffs: one constructor each, Python base PayoffMC ----
%define MURTAVEN_PAYOFF_1(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
class CLS : public PayoffMC {
  public:
    CLS(const ext::shared_ptr<PayoffMC>& po);
};
%enddef

%define MURTAVEN_PAYOFF_2(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
class CLS : public PayoffMC {
  public:
    CLS(const ext::shared_ptr<PayoffMC>& po1, const ext::shared_ptr<PayoffMC>& po2);
};
%enddef

%define MURTAVEN_PAYOFF_CONST(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
class CLS : public PayoffMC {
  public:
    CLS(const ext::shared_ptr<PayoffMC>& po, Real v);
};
%enddef

%define MURTAVEN_PAYOFF_CONST_REVERSE(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
class CLS : public PayoffMC {
  public:
    CLS(Real v, const ext::shared_ptr<PayoffMC>& po);
};
%enddef

MURTAVEN_PAYOFF_1(PlusPayoffMC)
MURTAVEN_PAYOFF_1(MinusPayoffMC)
MURTAVEN_PAYOFF_2(AdditionPayoffMC)
MURTAVEN_PAYOFF_2(SubtractionPayoffMC)
MURTAVEN_PAYOFF_2(MultiplicationPayoffMC)
MURTAVEN_PAYOFF_2(DivisionPayoffMC)
// the library's order flag (constant first in the name) stays false here
MURTAVEN_PAYOFF_CONST(AdditionConstPayoffMC)
MURTAVEN_PAYOFF_CONST(SubtractionConstPayoffMC)
MURTAVEN_PAYOFF_CONST(MultiplicationConstPayoffMC)
MURTAVEN_PAYOFF_CONST(DivisionConstPayoffMC)
MURTAVEN_PAYOFF_CONST_REVERSE(AdditionConstReversePayoffMC)
MURTAVEN_PAYOFF_CONST_REVERSE(SubtractionConstReversePayoffMC)
MURTAVEN_PAYOFF_CONST_REVERSE(MultiplicationConstReversePayoffMC)
MURTAVEN_PAYOFF_CONST_REVERSE(DivisionConstReversePayoffMC)
MURTAVEN_PAYOFF_1(IdentityPayoffMC)

MURTAVEN_SHARED(core_LinearPayoffMC, LinearPayoffMC)
class LinearPayoffMC : public PayoffMC {
  public:
    LinearPayoffMC(const ext::shared_ptr<PayoffMC>& po, Real multiple, Real spread);
};

MURTAVEN_SHARED(core_ConstantPayoffMC, ConstantPayoffMC)
class ConstantPayoffMC : public PayoffMC {
  public:
    ConstantPayoffMC(Real v);
};

// ---- the index payoff ----
%{
namespace murtaven {
    /* `store` into QuantLib's stored fixings, run with the GIL held (the
       fixings' observers may be Python callables) as a notification
       (notifications.hpp) once the pricings reading them have ended, waited
       for without the GIL; Ctrl-C ends the wait */
    template <class F>
    void storing(F store) {
        watched([&] {
            const std::unique_ptr<QuantLib::FixingsStoreHold> held =
                withoutGil([] { return std::make_unique<QuantLib::FixingsStoreHold>(); });
            notifying(store);
        });
    }
}
%}
MURTAVEN_SHARED(core_IndexPayoffMC, IndexPayoffMC)
class IndexPayoffMC : public PayoffMC {
  public:
    IndexPayoffMC(std::string name);
    Real fixing(const Date& fixingDate, bool forecastTodaysFixing = false) const;
    %extend {
        // a store waits, without the GIL, for the pricings reading stored fixings
        void addFixing(const Date& fixingDate, Rate fixing, bool forceOverwrite = false) {
            murtaven::storing([&] { self->addFixing(fixingDate, fixing, forceOverwrite); });
        }
        void addFixings(const std::vector<Date>& fixingDates, const std::vector<Rate>& fixings,
                        bool forceOverwrite = false) {
            murtaven::storing([&] { self->addFixings(fixingDates, fixings, forceOverwrite); });
        }
        std::string __str__() { return self->name() + " index"; }
    }
};

// ---------------------------------------------------------------------------
// Conditions: the handle ConditionMC and its kinds
// ---------------------------------------------------------------------------

MURTAVEN_HANDLE(ConditionMC)
%extend ext::shared_ptr<ConditionMC> {
    bool _get_result_bool(const std::string& name = "default") const {
        ext::shared_ptr<ConditionMC> c = *self;
        return c->get_result_bool(name);
    }
}

// Reading an element hands out a handle of its own (a copy of the shared
// pointer), never a view into the vector's storage, which a later append or
// erase may free.
%typemap(out) std::vector< ext::shared_ptr<ConditionMC> >::value_type const & {
    $result = SWIG_NewPointerObj(new ext::shared_ptr<ConditionMC>(*$1),
                                 $descriptor(ext::shared_ptr<ConditionMC>*), SWIG_POINTER_OWN);
}
MURTAVEN_VECTOR(ConditionMCVector, ext::shared_ptr<ConditionMC>)
%clear std::vector< ext::shared_ptr<ConditionMC> >::value_type const &;

// an empty condition handle; every kind derives from it
MURTAVEN_HANDLE_KIND(core_ConditionMC, ConditionMCPtr, ext::shared_ptr<ConditionMC>)

%{
namespace murtaven {
    typedef std::vector<ext::shared_ptr<QuantLib::ConditionMC> > ConditionList;

    // The relation an operator text names; exact texts only.
    enum class Relation { Less, LessEqual, Equal, NotEqual, Greater, GreaterEqual };

    inline Relation relationOf(const std::string& op) {
        static const std::pair<const char*, Relation> texts[] = {
            {"<", Relation::Less},         {"lt", Relation::Less},
            {"<=", Relation::LessEqual},   {"le", Relation::LessEqual},
            {"==", Relation::Equal},       {"eq", Relation::Equal},
            {"!=", Relation::NotEqual},    {"ne", Relation::NotEqual},
            {">", Relation::Greater},      {"gt", Relation::Greater},
            {">=", Relation::GreaterEqual}, {"ge", Relation::GreaterEqual}};
        for (const auto& t : texts)
            if (op == t.first)
                return t.second;
        QL_FAIL("unknown operand for RelationalCondition - "
                << op << " availables are [<, <=, ==, !=, >, >=]");
    }

    // The condition class of a relation in one operand form; L and R are the
    // operand types (payoff or Real) in the caller's order.
    template <class L, class R>
    ext::shared_ptr<QuantLib::ConditionMC> relational(const L& l, const std::string& op,
                                                      const R& r) {
        using namespace QuantLib;
        switch (relationOf(op)) {
          case Relation::Less: return l < r;
          case Relation::LessEqual: return l <= r;
          case Relation::Equal: return l == r;
          case Relation::NotEqual: return l != r;
          case Relation::Greater: return l > r;
          default: return l >= r;
        }
    }
}
%}

MURTAVEN_HANDLE_KIND(core_ANDConditionMC, ANDConditionMCPtr, ConditionMCPtr)
%extend ANDConditionMCPtr {
    ANDConditionMCPtr(const std::vector<ext::shared_ptr<ConditionMC> >& conditions) {
        return new ANDConditionMCPtr(ext::make_shared<ANDConditionMC>(conditions));
    }
    ANDConditionMCPtr(ConditionMCPtr condition1, ConditionMCPtr condition2) {
        return new ANDConditionMCPtr(ext::make_shared<ANDConditionMC>(condition1, condition2));
    }
}

MURTAVEN_HANDLE_KIND(core_ORConditionMC, ORConditionMCPtr, ConditionMCPtr)
%extend ORConditionMCPtr {
    ORConditionMCPtr(const std::vector<ext::shared_ptr<ConditionMC> >& conditions) {
        return new ORConditionMCPtr(ext::make_shared<ORConditionMC>(conditions));
    }
    ORConditionMCPtr(ConditionMCPtr condition1, ConditionMCPtr condition2) {
        return new ORConditionMCPtr(ext::make_shared<ORConditionMC>(condition1, condition2));
    }
}

MURTAVEN_HANDLE_KIND(core_XORConditionMC, XORConditionMCPtr, ConditionMCPtr)
%extend XORConditionMCPtr {
    XORConditionMCPtr(const ext::shared_ptr<ConditionMC> condition1,
                      const ext::shared_ptr<ConditionMC> condition2) {
        return new XORConditionMCPtr(ext::make_shared<XORConditionMC>(condition1, condition2));
    }
}

MURTAVEN_HANDLE_KIND(core_NOTConditionMC, NOTConditionMCPtr, ConditionMCPtr)
%extend NOTConditionMCPtr {
    NOTConditionMCPtr(const ext::shared_ptr<ConditionMC> condition) {
        return new NOTConditionMCPtr(ext::make_shared<NOTConditionMC>(condition));
    }
}

MURTAVEN_HANDLE_KIND(core_RangeConditionMC, RangeConditionMCPtr, ConditionMCPtr)
%extend RangeConditionMCPtr {
    RangeConditionMCPtr(const ext::shared_ptr<PayoffMC>& po, double a, double b) {
        return new RangeConditionMCPtr(ext::make_shared<RangeConditionMC>(po, a, b));
    }
}

MURTAVEN_HANDLE_KIND(core_DatesConditionMC, DatesConditionMCPtr, ConditionMCPtr)
// reads the evaluation date, and the past dates' answers, as an evaluation outside a pricing
MURTAVEN_ON_PROGRAM_DATE(DatesConditionMCPtr::DatesConditionMCPtr)
%extend DatesConditionMCPtr {
    // "&&"/"and" or "||"/"or", tested before the library sees the arguments
    DatesConditionMCPtr(const ext::shared_ptr<ConditionMC>& condition,
                        const std::vector<Date>& dates, const std::string& operand) {
        if (operand == "&&" || operand == "and")
            return new DatesConditionMCPtr(ext::make_shared<ANDDatesConditionMC>(condition, dates));
        if (operand == "||" || operand == "or")
            return new DatesConditionMCPtr(ext::make_shared<ORDatesConditionMC>(condition, dates));
        QL_FAIL("unknown operand for DatesCondition - " << operand << " availables are [&&, ||]");
    }
}

MURTAVEN_HANDLE_KIND(core_RelationalConditionMC, RelationalConditionMCPtr, ConditionMCPtr)
%extend RelationalConditionMCPtr {
    // The condition reads as the first argument standing in the relation to
    // the third; the operator texts are "<", "lt", "<=", "le", "==", "eq",
    // "!=", "ne", ">", "gt", ">=", "ge", exactly.
    RelationalConditionMCPtr(const ext::shared_ptr<PayoffMC> po1, const std::string& operand,
                             Real v) {
        return new RelationalConditionMCPtr(murtaven::relational(po1, operand, v));
    }
    RelationalConditionMCPtr(Real v, const std::string& operand,
                             const ext::shared_ptr<PayoffMC> po2) {
        return new RelationalConditionMCPtr(murtaven::relational(v, operand, po2));
    }
    RelationalConditionMCPtr(const ext::shared_ptr<PayoffMC> po1, const std::string& operand,
                             const ext::shared_ptr<PayoffMC> po2) {
        return new RelationalConditionMCPtr(murtaven::relational(po1, operand, po2));
    }
}

// ---------------------------------------------------------------------------
// Payoffs over conditions and dates
// ---------------------------------------------------------------------------

MURTAVEN_SHARED(core_ConditionPayoffMC, ConditionPayoffMC)
class ConditionPayoffMC : public PayoffMC {
  public:
    ConditionPayoffMC(const ext::shared_ptr<ConditionMC>& conditionMC,
                      const ext::shared_ptr<PayoffMC>& payoffMCTrue,
                      const ext::shared_ptr<PayoffMC>& payoffMCFalse);
};

// The date and window payoffs read the evaluation date, and a date list its
// past dates' values, when built: as evaluations outside a pricing.
%define MURTAVEN_DATES_PAYOFF(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
MURTAVEN_ON_PROGRAM_DATE(CLS::CLS)
class CLS : public PayoffMC {
  public:
    CLS(const ext::shared_ptr<PayoffMC>& payoffMC, const std::vector<Date>& dates);
};
%enddef

// without the historical value, the payoff works it out from past fixings
%define MURTAVEN_BETWEEN_DATES_PAYOFF(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
MURTAVEN_ON_PROGRAM_DATE(CLS::CLS)
class CLS : public PayoffMC {
  public:
    CLS(const ext::shared_ptr<PayoffMC>& payoffMC, const Date& startDate, const Date& endDate,
        Real hist_minimum = Null<Real>());
};
%enddef

MURTAVEN_DATES_PAYOFF(MinimumDatesPayoffMC)
MURTAVEN_DATES_PAYOFF(MaximumDatesPayoffMC)
MURTAVEN_DATES_PAYOFF(AverageDatesPayoffMC)
MURTAVEN_BETWEEN_DATES_PAYOFF(MinimumBetweenDatesPayoffMC)
MURTAVEN_BETWEEN_DATES_PAYOFF(MaximumBetweenDatesPayoffMC)
MURTAVEN_BETWEEN_DATES_PAYOFF(AverageBetweenDatesPayoffMC)
MURTAVEN_PAYOFF_2(MinPayoffMC)
MURTAVEN_PAYOFF_2(MaxPayoffMC)

// ---------------------------------------------------------------------------
// Variable dictionaries (value objects, names case-insensitive)
// ---------------------------------------------------------------------------

// The four add forms: a bool is only True or False (an int is a number), and
// a flat sequence of numbers is tried before a nested one.
%typemap(typecheck, precedence=161, noblock=1) std::vector<std::vector<double> > arr2d {
    $1 = SWIG_CheckState(swig::asptr($input, (std::vector<std::vector<double> >**)(0)));
}

class VariableDictionary {
  public:
    VariableDictionary();
    void add(const std::string& name, bool tf);
    void add(const std::string& name, Real v);
    void add(const std::string& name, std::vector<double> arr);
    void add(const std::string& name, std::vector<std::vector<double> > arr2d);
    // declared without const: a wrong self is reported as 'VariableDictionary *'
    bool get_boolean(const std::string& name);
    Real get_value(const std::string& name);
    std::vector<double> get_arr(const std::string& name);
    std::vector<std::vector<double> > get_arr2d(const std::string& name);
    void remove(const std::string& name);
    void clear();
};

class MathExpressionLocalDictionary : public VariableDictionary {
  public:
    MathExpressionLocalDictionary();
    ext::shared_ptr<PayoffMC> get_payoffMC(const std::string& name) const;
    void add(const std::string& name, ext::shared_ptr<PayoffMC> payoffMC);
    void add(const std::string& name, ext::shared_ptr<ConditionMC> conditionMC);
    ext::shared_ptr<ConditionMC> get_conditionMC(const std::string& name) const;
};

class MathExpressionGlobalDictionary : public VariableDictionary {
  public:
    MathExpressionGlobalDictionary();
};

class SettingVariableDictionary : public VariableDictionary {
  public:
    SettingVariableDictionary();
    std::string get_string(const std::string& name);
    void add(const std::string& name, const std::string& str);
};

// ---------------------------------------------------------------------------
// Formulas: parsed and checked when placed on scenario data, not here
// ---------------------------------------------------------------------------

MURTAVEN_HANDLE_KIND(core_MathExpressionConditionMC, MathExpressionConditionMCPtr, ConditionMCPtr)
%extend MathExpressionConditionMCPtr {
    MathExpressionConditionMCPtr(
        std::string expr,
        const MathExpressionLocalDictionary& dictionary = MathExpressionLocalDictionary()) {
        return new MathExpressionConditionMCPtr(
            ext::make_shared<MathExpressionConditionMC>(std::move(expr), dictionary));
    }
}

MURTAVEN_SHARED(core_MathExpressionPayoffMC, MathExpressionPayoffMC)
class MathExpressionPayoffMC : public PayoffMC {
  public:
    MathExpressionPayoffMC(
        std::string expr,
        const MathExpressionLocalDictionary& dictionary = MathExpressionLocalDictionary());
};
