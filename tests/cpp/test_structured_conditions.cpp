// Logical, range, constant and relational conditions: truth tables, asking
// order, names, item lists, refusals, and checks on the stored archive.
#include "structured_support.hpp"
#include <esg/structured/conditions.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <esg/structured/payoffs.hpp>
#include <esg/structured/relationalconditions.hpp>
#include <cmath>
#include <functional>
#include <limits>

using namespace QuantLib;
using namespace structured_test;

namespace {
    // P and C are the shared-pointer forms the comparison and logical operators take and return,
    // so the lambdas below can state their types.
    typedef ext::shared_ptr<PayoffMC> P;
    typedef ext::shared_ptr<ConditionMC> C;
    const Real notANumber = std::numeric_limits<Real>::quiet_NaN();
    const Real infinity = std::numeric_limits<Real>::infinity();
    P constant(Real v) { return ext::make_shared<ConstantPayoffMC>(v); }
    //! a payoff of any value, NaN included (a constant payoff refuses NaN)
    P valued(Real v) { return ext::make_shared<ScriptedPayoff>("v", v); }
    // The tests set and read its asked count and items list, so the helper returns the concrete
    // type rather than C.
    ext::shared_ptr<ScriptedCondition> scripted(const std::string& n, bool a) {
        return ext::make_shared<ScriptedCondition>(n, a);
    }
}

// Each relation's operator result is checked against a plain oracle over every pair: through
// check, through get_result_bool and through get_result_value.
TEST_F(Fixture, RelationalClassesFollowTheirTruthTables) {
    // each relation in its three operand forms, built by the operators, over
    // left/right pairs; (l, r) and (r, l) both appear in the table
    struct Relation {
        const char* text;
        std::function<C(const P&, const P&)> pp;
        std::function<C(const P&, Real)> pv;
        std::function<C(Real, const P&)> vp;
        std::function<bool(Real, Real)> oracle;
    };
    // The equality tolerance, 2^-52. The pair (1.0, 1.0 + eps) differs by exactly eps, so neither
    // `<` eps nor `>` eps holds and both = and != are false.
    const Real eps = std::ldexp(1.0, -52);
    const std::vector<Relation> relations = {
        {"<", [](const P& a, const P& b) { return a < b; }, [](const P& a, Real b) { return a < b; },
         [](Real a, const P& b) { return a < b; }, [](Real l, Real r) { return l < r; }},
        {"<=", [](const P& a, const P& b) { return a <= b; }, [](const P& a, Real b) { return a <= b; },
         [](Real a, const P& b) { return a <= b; }, [](Real l, Real r) { return l <= r; }},
        {"=", [](const P& a, const P& b) { return a == b; }, [](const P& a, Real b) { return a == b; },
         [](Real a, const P& b) { return a == b; }, [=](Real l, Real r) { return std::fabs(l - r) < eps; }},
        {"!=", [](const P& a, const P& b) { return a != b; }, [](const P& a, Real b) { return a != b; },
         [](Real a, const P& b) { return a != b; }, [=](Real l, Real r) { return std::fabs(l - r) > eps; }},
        {">", [](const P& a, const P& b) { return a > b; }, [](const P& a, Real b) { return a > b; },
         [](Real a, const P& b) { return a > b; }, [](Real l, Real r) { return l > r; }},
        {">=", [](const P& a, const P& b) { return a >= b; }, [](const P& a, Real b) { return a >= b; },
         [](Real a, const P& b) { return a >= b; }, [](Real l, Real r) { return l >= r; }},
    };
    // (1e9, 1e9 + 1e-6) differs by about 1e-6, far above eps, so = is false and != is true. The
    // NaN pairs make every relation false, != included, because fabs of NaN compares false both
    // ways.
    const std::vector<std::pair<Real, Real>> pairs = {
        {1.0, 2.0}, {2.0, 1.0}, {1.5, 1.5}, {0.1 + 0.2, 0.3}, {1.0, 1.0 + eps},
        {1e9, 1e9 + 1e-6}, {notANumber, 1.0}, {1.0, notANumber}};
    for (const auto& rel : relations)
        for (const auto& lr : pairs) {
            const Real l = lr.first, r = lr.second;
            // Under the test's expectation, the payoff-payoff, payoff-constant and constant-payoff
            // forms must all agree with this one value.
            const bool expected = rel.oracle(l, r);
            // a NaN number is refused as a constant operand (below): a NaN
            // value reaches the relation through a payoff only
            std::vector<C> forms = {rel.pp(valued(l), valued(r))};
            // Only the number side can be NaN here, so the constant form is skipped when that side
            // is NaN; its refusal is checked below.
            if (!std::isnan(r))
                forms.push_back(rel.pv(valued(l), r));
            if (!std::isnan(l))
                forms.push_back(rel.vp(l, valued(r)));
            for (const C& c : forms) {
                EXPECT_EQ(c->check(today), expected) << l << rel.text << r;
                EXPECT_EQ(c->get_result_bool(), expected);
                // The name passed is ignored; the stored result maps to 1.0 or 0.0.
                EXPECT_EQ(c->get_result_value("any"), expected ? 1.0 : 0.0);
            }
        }
    // the tolerance facts the table relies on
    EXPECT_TRUE((constant(0.1 + 0.2) == 0.3)->check(today));
    EXPECT_FALSE((constant(1.0) == 1.0 + eps)->check(today));
    EXPECT_FALSE((constant(1.0) != 1.0 + eps)->check(today));
    EXPECT_FALSE((valued(notANumber) != 1.0)->check(today));
    // Every relation refuses a NaN constant, in both operand orders, with the same message.
    for (const auto& rel : relations) {
        EXPECT_EQ(errorOf([&] { rel.pv(valued(1.0), notANumber); }),
                  "comparison constant must not be NaN");
        EXPECT_EQ(errorOf([&] { rel.vp(notANumber, valued(1.0)); }),
                  "comparison constant must not be NaN");
    }
}

TEST_F(Fixture, RelationalNamesAndItemLists) {
    auto x = ext::make_shared<ScriptedPayoff>("x", 1.0);
    auto y = ext::make_shared<ScriptedPayoff>("y", 2.0);
    // Names join the operand names around the symbol; constants print with six decimals, so -1.5
    // becomes "-1.500000".
    EXPECT_EQ(NotEqualConditionMC(x, y).name(), "x!=y");
    EXPECT_EQ(EqualConditionMC(x, y).name(), "x=y");
    EXPECT_EQ(LessThanConstConditionMC(x, 1.0).name(), "x<1.000000");
    EXPECT_EQ(GreaterThanEqualReverseConstConditionMC(-1.5, y).name(), "-1.500000>=y");
    x->items = {"a", "b"};
    y->items = {"a"};
    // The two operands' items are merged: {a,b} and {a} give {a,b}.
    EXPECT_EQ(LessThanConditionMC(x, y).index_names(), (std::vector<std::string>{"a", "b"}));
    // One operand with repeats still yields a sorted list without duplicates: {b,a,b} becomes
    // {a,b}.
    x->items = {"b", "a", "b"};
    EXPECT_EQ(LessThanConstConditionMC(x, 1.0).index_names(),
              (std::vector<std::string>{"a", "b"}));
    // an empty payoff is accepted and fails when reached
    LessThanConditionMC empty(P(), y);
    EXPECT_THROW(empty.check(today), std::exception);
}

TEST_F(Fixture, LogicalConditionsAskInOrderAndShortCircuit) {
    auto c1 = scripted("c1", true), c2 = scripted("c2", false), c3 = scripted("c3", true);
    // c2 answers false, so the AND stops there and never asks c3.
    ANDConditionMC all(std::vector<C>{c1, c2, c3});
    EXPECT_FALSE(all.check(today));
    EXPECT_EQ(c3->asked, 0);
    EXPECT_FALSE(all.get_result_bool("whatever"));
    // c3 answers true first, so c2 is not asked again and its count stays at the 1 from the AND.
    ORConditionMC any(c3, c2);
    EXPECT_TRUE(any.check(today));
    EXPECT_EQ(c2->asked, 1);  // only by the AND
    // XOR asks both operands whatever the first says. Each count rises to 2, and true xor true is
    // false.
    XORConditionMC x(c1, c3);
    EXPECT_FALSE(x.check(today));
    EXPECT_EQ(c1->asked, 2);
    EXPECT_EQ(c3->asked, 2);
    EXPECT_TRUE(NOTConditionMC(c2).check(today));
    ANDConditionMC both(c1, c3);
    EXPECT_FALSE(both.lastResult);  // false before the first check
    EXPECT_TRUE(both.check(today));
    EXPECT_EQ(both.get_result_value("LEG_NPV"), 1.0);
    // a failing part records nothing
    auto p = ext::make_shared<ScriptedPayoff>("p", 1.0);
    RangeConditionMC range(p, 0.0, 2.0);
    EXPECT_TRUE(range.check(today));
    p->fails = true;
    EXPECT_EQ(errorOf([&] { range.check(today); }), "p failed");
    EXPECT_TRUE(range.lastResult);
}

TEST_F(Fixture, LogicalNamesAndItemLists) {
    auto x = scripted("x", true), y = scripted("y", true), z = scripted("z", true);
    ANDConditionMC n(x, ext::make_shared<ORConditionMC>(y, z));
    // The nested OR's name is inserted as it is, with no brackets added.
    EXPECT_EQ(n.name(), "x && y || z");
    EXPECT_EQ(XORConditionMC(x, y).name(), "x xor y");
    EXPECT_EQ(NOTConditionMC(x).name(), "!x");
    auto p = ext::make_shared<ScriptedPayoff>("p", 1.0);
    EXPECT_EQ(RangeConditionMC(p, -1.0, 2.5).name(), "p in [-1.000000,2.500000]");
    x->items = {"b", "a"};
    y->items = {"a", "c"};
    // AND merges and sorts its parts' items: {b,a} and {a,c} give {a,b,c}.
    EXPECT_EQ(ANDConditionMC(x, y).index_names(), (std::vector<std::string>{"a", "b", "c"}));
    // NOT and Range pass their single operand's list through unchanged, order included.
    EXPECT_EQ(NOTConditionMC(x).index_names(), (std::vector<std::string>{"b", "a"}));
    p->items = {"b", "a"};
    EXPECT_EQ(RangeConditionMC(p, 0.0, 1.0).index_names(), (std::vector<std::string>{"b", "a"}));
    // A constant condition answers without any check, names itself by its value and lists no
    // items.
    ConstConditionMC f(false);
    EXPECT_EQ(f.name(), "false");
    EXPECT_FALSE(f.get_result_bool());
    EXPECT_TRUE(ConstConditionMC(true).get_result_bool());
    EXPECT_TRUE(f.index_names().empty());
}

// Both bounds are inclusive, infinite bounds included. Reversed bounds are not swapped: 0.5 is not
// held by (1.0, 0.0). A NaN value fails even against (-inf, inf).
TEST_F(Fixture, RangeBoundsAreInclusiveAndUnordered) {
    struct Case { Real v, a, b; bool holds; };
    const std::vector<Case> cases = {{1.0, 1.0, 1.0, true},  {1.0, 0.0, 1.0, true},
                                     {0.0, 0.0, 1.0, true},  {1.5, 0.0, 1.0, false},
                                     {0.5, 1.0, 0.0, false}, {notANumber, -1e300, 1e300, false},
                                     {1e300, 0.0, infinity, true}, {-infinity, -infinity, 0.0, true},
                                     {notANumber, -infinity, infinity, false}};
    for (const auto& c : cases)
        EXPECT_EQ(RangeConditionMC(valued(c.v), c.a, c.b).check(today), c.holds) << c.v;
}

TEST_F(Fixture, ConditionConstructorRefusals) {
    C none;
    auto c = scripted("c", true);
    // The order of refusals shows up here. A one-element list is refused for its count before its
    // null element is looked at. The null index is zero-based, and a null payoff is reported
    // before a NaN bound.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ANDConditionMC x(std::vector<C>{c}); }, "at least 2 conditions is required"},
        {[&] { ORConditionMC x(std::vector<C>{}); }, "at least 2 conditions is required"},
        {[&] { ANDConditionMC x(std::vector<C>{none}); }, "at least 2 conditions is required"},
        {[&] { ORConditionMC x(std::vector<C>{c, c, none}); }, "condition[2] is null"},
        {[&] { XORConditionMC x(none, none); }, "first condition is null"},
        {[&] { XORConditionMC x(c, none); }, "second condition is null"},
        {[&] { NOTConditionMC x(none); }, "condition is null"},
        {[&] { RangeConditionMC x(P(), notANumber, 1.0); }, "payoffMC is null"},
        {[&] { RangeConditionMC x(constant(1.0), notANumber, 1.0); },
         "range lower bound must not be NaN"},
        {[&] { RangeConditionMC x(constant(1.0), 0.0, notANumber); },
         "range upper bound must not be NaN"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(errorOf(k.first), k.second);
    // Unlike the list form, the two-argument AND lets a null part through; name() then throws when
    // it reaches it.
    ANDConditionMC late(c, none);  // accepted, fails when reached
    EXPECT_THROW(late.name(), std::exception);
}

TEST_F(Fixture, ConditionsOnTheArchiveMatchTheRows) {
    // Archive row 0 carries the HW index and row 1 the DF index, sampled here at steps 1, 6 and 12
    // of each scenario.
    const auto& r = archive().reader();
    auto hw = ext::make_shared<IndexPayoffMC>("HW");
    auto df = ext::make_shared<IndexPayoffMC>("DF");
    const Real level = 0.03;
    auto above = hw > level;
    auto inBand = ext::make_shared<RangeConditionMC>(df, 0.99, 1.0);
    // Yields the HW value when HW is above 0.03 and DF lies in [0.99, 1.0], and the DF value
    // otherwise.
    auto cond = ext::make_shared<ConditionPayoffMC>(
        ext::make_shared<ANDConditionMC>(above, C(inBand)), hw, df);
    for (Size s = 0; s < scenarios; ++s)
        for (Size k : {Size(1), Size(6), Size(12)}) {
            const Real a = archive().row(s, 0)[k], b = archive().row(s, 1)[k];
            const bool holds = a > level && 0.99 <= b && b <= 1.0;
            EXPECT_EQ(cond->calculate_path(s, k, r), holds ? a : b) << s << " " << k;
            EXPECT_EQ(above->check_path(s, k, r), a > level);
            // The explicit P conversions select the payoff-payoff operator for two index payoffs.
            EXPECT_EQ((P(hw) < P(df))->check_path(s, k, r), a < b);
            EXPECT_EQ((0.03 >= P(hw))->check_path(s, k, r), 0.03 >= a);
        }
}
