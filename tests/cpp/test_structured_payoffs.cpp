// Payoffs evaluated on a stored Hull-White archive against the archive's own
// rows; names, evaluation order, errors, and the index payoff's fixings.
#include "structured_support.hpp"
#include <esg/structured/conditions.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <esg/structured/payoffs.hpp>
#include <ql/indexes/ibor/euribor.hpp>
#include <cmath>
#include <functional>
#include <gmock/gmock.h>
#include <limits>

using namespace QuantLib;
using namespace structured_test;

namespace {
    // Payoffs are built and passed around as shared pointers, so one operand payoff can sit under
    // several built payoffs at once.
    typedef ext::shared_ptr<PayoffMC> P;
    // Builds the payoff under test from the two operands x and y; cases that need one operand
    // ignore y.
    typedef std::function<P(const P&, const P&)> Build;
    // Gives the expected value from a, the archive value x reads, and b, the one y reads, at the
    // same scenario and grid point.
    typedef std::function<Real(Real, Real)> Oracle;

    // One payoff kind: the label printed when a check fails, how to build it, and what it should
    // evaluate to.
    struct Case {
        const char* what;
        Build build;
        Oracle value;
    };

    // A payoff that yields v wherever it is evaluated.
    P constant(Real v) { return ext::make_shared<ConstantPayoffMC>(v); }

    // Used both to check that constructors refuse NaN numbers and to check how min and max treat a
    // NaN operand.
    const Real notANumber = std::numeric_limits<Real>::quiet_NaN();
}

// Each case is built twice with the operands swapped, then evaluated at scenarios 0 and 5 and grid
// points 0, 4 and 12, the last of the archive's 13; EXPECT_DOUBLE_EQ allows a few units in the
// last place, so a payoff that computes the same value in another order still passes.
TEST_F(Fixture, EveryPayoffKindMatchesTheArchiveRows) {
    // x reads the short rate (row 0), y the discount factor (row 1); each
    // case is evaluated with the operands in both orders
    const std::vector<Case> cases = {
        {"constant", [](const P&, const P&) { return constant(2.5); },
         [](Real, Real) { return 2.5; }},
        {"identity", [](const P& x, const P&) { return ext::make_shared<IdentityPayoffMC>(x); },
         [](Real a, Real) { return a; }},
        {"plus", [](const P& x, const P&) { return ext::make_shared<PlusPayoffMC>(x); },
         [](Real a, Real) { return a; }},
        {"minus", [](const P& x, const P&) { return ext::make_shared<MinusPayoffMC>(x); },
         [](Real a, Real) { return -a; }},
        {"linear", [](const P& x, const P&) { return ext::make_shared<LinearPayoffMC>(x, 2.0, -1.0); },
         [](Real a, Real) { return 2.0 * a - 1.0; }},
        {"x+c", [](const P& x, const P&) { return ext::make_shared<AdditionConstPayoffMC>(x, 0.5); },
         [](Real a, Real) { return a + 0.5; }},
        {"c+x", [](const P& x, const P&) { return ext::make_shared<AdditionConstReversePayoffMC>(0.5, x); },
         [](Real a, Real) { return 0.5 + a; }},
        {"x-c", [](const P& x, const P&) { return ext::make_shared<SubtractionConstPayoffMC>(x, 0.5); },
         [](Real a, Real) { return a - 0.5; }},
        {"c-x", [](const P& x, const P&) { return ext::make_shared<SubtractionConstReversePayoffMC>(0.5, x); },
         [](Real a, Real) { return 0.5 - a; }},
        {"x*c", [](const P& x, const P&) { return ext::make_shared<MultiplicationConstPayoffMC>(x, 3.0); },
         [](Real a, Real) { return a * 3.0; }},
        {"c*x", [](const P& x, const P&) { return ext::make_shared<MultiplicationConstReversePayoffMC>(3.0, x); },
         [](Real a, Real) { return 3.0 * a; }},
        {"x/c", [](const P& x, const P&) { return ext::make_shared<DivisionConstPayoffMC>(x, 4.0); },
         [](Real a, Real) { return a / 4.0; }},
        {"c/x", [](const P& x, const P&) { return ext::make_shared<DivisionConstReversePayoffMC>(4.0, x); },
         [](Real a, Real) { return 4.0 / a; }},
        {"min", [](const P& x, const P& y) { return ext::make_shared<MinPayoffMC>(x, y); },
         [](Real a, Real b) { return std::min(a, b); }},
        {"max", [](const P& x, const P& y) { return ext::make_shared<MaxPayoffMC>(x, y); },
         [](Real a, Real b) { return std::max(a, b); }},
        {"x+y", [](const P& x, const P& y) { return ext::make_shared<AdditionPayoffMC>(x, y); },
         [](Real a, Real b) { return a + b; }},
        {"x-y", [](const P& x, const P& y) { return ext::make_shared<SubtractionPayoffMC>(x, y); },
         [](Real a, Real b) { return a - b; }},
        {"x*y", [](const P& x, const P& y) { return ext::make_shared<MultiplicationPayoffMC>(x, y); },
         [](Real a, Real b) { return a * b; }},
        {"x/y", [](const P& x, const P& y) { return ext::make_shared<DivisionPayoffMC>(x, y); },
         [](Real a, Real b) { return a / b; }},
        {"min[]", [](const P& x, const P& y) {
             // The constant 0.02 is a third operand, so the result never exceeds 0.02: with a =
             // 0.03 and b = 0.5 the expected value is 0.02.
             return ext::make_shared<MinArrayPayoffMC>(std::vector<P>{x, y, constant(0.02)}); },
         [](Real a, Real b) { return std::min({a, b, 0.02}); }},
        {"max[]", [](const P& x, const P& y) {
             return ext::make_shared<MaxArrayPayoffMC>(std::vector<P>{x, y, constant(0.02)}); },
         [](Real a, Real b) { return std::max({a, b, 0.02}); }},
        {"x>y ? x : y", [](const P& x, const P& y) {
             // The condition holds for x between 0 and 1e9; the oracle treats the upper bound as
             // never reached, so the branch follows the sign of x only, with 0 itself counted as
             // inside.
             auto c = ext::make_shared<RangeConditionMC>(x, 0.0, 1e9);
             return ext::make_shared<ConditionPayoffMC>(c, x, y); },
         [](Real a, Real b) { return a >= 0.0 ? a : b; }},
        {"nested", [](const P& x, const P& y) {
             // Built with the payoff operators rather than the named classes, so this case checks
             // that the operators, including unary minus and a constant on the left of a minus,
             // build the same arithmetic the oracle does.
             return (x + y) / (2.0 - y) * 3.0 - (-x); },
         [](Real a, Real b) { return (a + b) / (2.0 - b) * 3.0 - (-a); }},
    };
    // One reader serves every evaluation in the loop; payoffs read the archive through it and keep
    // no copy.
    const auto& r = archive().reader();
    auto hw = ext::make_shared<IndexPayoffMC>("HW");
    auto df = ext::make_shared<IndexPayoffMC>("df");  // looked up lower-cased either way
    for (const auto& c : cases) {
        for (bool swapped : {false, true}) {
            // Swapped, x reads the discount factor and y the short rate, and a and b below are
            // taken from the matching rows.
            P x = swapped ? P(df) : P(hw), y = swapped ? P(hw) : P(df);
            P p = c.build(x, y);
            for (Size s : {Size(0), Size(5)})
                for (Size k : {Size(0), Size(4), Size(12)}) {
                    // archive().row(s, item) holds one item's values for scenario s at every grid
                    // point, indexed by k.
                    const Real a = archive().row(s, swapped ? 1 : 0)[k];
                    const Real b = archive().row(s, swapped ? 0 : 1)[k];
                    EXPECT_DOUBLE_EQ(p->calculate_path(s, k, r), c.value(a, b))
                        << c.what << (swapped ? " swapped" : "") << " s=" << s << " k=" << k;
                }
        }
    }
}

// The same index payoff is asked in its index, time and date forms, and each must land on the
// archive's own row values.
TEST_F(Fixture, EvaluationFormsAgreeWithTheArchiveGrid) {
    const auto& r = archive().reader();
    auto hw = ext::make_shared<IndexPayoffMC>("HW");
    const auto row = archive().row(3, 0);
    const TimeGridExt& g = archive().grid();
    // time form at a grid time, date form at a grid date, and halfway in time
    EXPECT_NEAR(hw->calculate_path(3, g[5], r), row[5], 1e-15);
    EXPECT_NEAR(hw->calculate_path(3, g.dates()[5], r), row[5], 1e-15);
    // Halfway between two grid times the time form gives the mean of the two neighbouring values,
    // so it interpolates linearly in time.
    const Time mid = 0.5 * (g[5] + g[6]);
    EXPECT_NEAR(hw->calculate_path(3, mid, r), 0.5 * (row[5] + row[6]), 1e-15);
    // the evaluation date itself is accepted, the day before is not
    EXPECT_NEAR(hw->calculate_path(3, today, r), row[0], 1e-15);
    // One day earlier is refused, so the date form reads no history before the grid starts.
    EXPECT_EQ(errorOf([&] { hw->calculate_path(3, today - 1, r); }),
              "date must be later than evaluationDate");
    // beyond the grid: index and time forms refuse
    EXPECT_EQ(errorOf<std::out_of_range>([&] { hw->calculate_path(3, Size(13), r); }),
              "t_pos 13 is beyond the archive's grid of 13 points");
    // A time past the last grid point is refused rather than extrapolated.
    EXPECT_THROW(hw->calculate_path(3, g.back() + 0.1, r), std::out_of_range);
    // A scenario index equal to the scenario count is refused, so valid indices run from 0 to
    // scenarios - 1.
    EXPECT_EQ(errorOf([&] { hw->calculate_path(scenarios, Size(0), r); }),
              "scenario is not exist - scenCount must be smaller than simul_num");
    // an item the archive lacks
    auto missing = ext::make_shared<IndexPayoffMC>("Equity1");
    // The item is looked up by its lower-cased name, which the message reports: "Equity1" appears
    // as "equity1".
    EXPECT_EQ(errorOf([&] { missing->calculate_path(0, Size(0), r); }),
              "index does not exist in scenario - equity1");
}

TEST_F(Fixture, PayoffsRecordTheirLastValue) {
    const auto& r = archive().reader();
    auto hw = ext::make_shared<IndexPayoffMC>("HW");
    auto p = ext::make_shared<AdditionConstPayoffMC>(hw, 1.0);
    // Before any evaluation the payoff reports 0.0 for whatever name is asked.
    EXPECT_EQ(p->get_result_value("anything"), 0.0);
    const Real v = p->calculate_path(2, Size(3), r);
    // After an evaluation, get_result_value returns the last value whatever name is passed, the
    // empty name included.
    EXPECT_EQ(p->get_result_value("LEG_NPV"), v);
    EXPECT_EQ(p->get_result_value(""), v);
    // The last value is kept apart from the results map: evaluating fills neither the arrays nor
    // the result names.
    EXPECT_TRUE(p->get_result_arr("x").empty());
    EXPECT_TRUE(p->resultNames().empty());
    EXPECT_EQ(hw->get_result_value("x"), 0.0);  // the index payoff records nothing
    // A constant reports its value without ever being evaluated.
    EXPECT_EQ(constant(2.0)->get_result_value("x"), 2.0);
    // result<Real> reads only the results map, which evaluation left empty, so the name is
    // refused.
    EXPECT_EQ(errorOf([&] { p->result<Real>("LEG_NPV"); }), "LEG_NPV not provided");
    // An entry written straight into the map is found by result and listed by resultNames under
    // the key exactly as written.
    p->results["leg_npv"] = Real(4.0);
    EXPECT_EQ(p->result<Real>("leg_npv"), 4.0);
    EXPECT_EQ(p->resultNames(), std::vector<std::string>{"leg_npv"});
}

// Names print constants with six decimals and add no brackets: (X+Y)*Z is named "X+Y*Z", so a name
// does not show the grouping.
TEST_F(Fixture, PayoffNames) {
    auto x = ext::make_shared<ScriptedPayoff>("X", 1.0);
    auto y = ext::make_shared<ScriptedPayoff>("Y", 2.0);
    auto z = ext::make_shared<ScriptedPayoff>("Z", 3.0);
    const std::vector<std::pair<P, std::string>> cases = {
        {constant(2.0), "2.000000"},
        {ext::make_shared<LinearPayoffMC>(x, 2.0, -1.0), "2.000000*X+-1.000000"},
        {ext::make_shared<AdditionConstPayoffMC>(x, 1.0, false), "X+1.000000"},
        {ext::make_shared<AdditionConstPayoffMC>(x, 1.0, true), "1.000000+X"},
        {ext::make_shared<MinusPayoffMC>(x), "(-1)*X"},
        {-P(x), "-1.000000*X"},
        {+P(x), "(+1)*X"},
        {ext::make_shared<PlusPayoffMC>(x), "(+1)*X"},
        {ext::make_shared<MultiplicationPayoffMC>(ext::make_shared<AdditionPayoffMC>(x, y), z),
         "X+Y*Z"},
        {ext::make_shared<MaxArrayPayoffMC>(std::vector<P>{x, y, z}), "max(X,Y,Z)"},
        {ext::make_shared<MinPayoffMC>(x, y), "min(X,Y)"},
        {2.0 - P(x), "2.000000-X"},
        {P(x) / 2.0, "X/2.000000"},
        {2.0 / P(x), "2.000000/X"},
        {ext::make_shared<ConditionPayoffMC>(ext::make_shared<ScriptedCondition>("c", true), x, 5.0),
         "true(X), false(5.000000)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.first->name(), c.second);
}

// Scripted payoffs return fixed values at any date, so the date form here reads no archive and a
// date before today is accepted.
TEST_F(Fixture, PayoffValuesAtDatesAndIEEEEdges) {
    auto a = ext::make_shared<ScriptedPayoff>("A", -3.0);
    auto b = ext::make_shared<ScriptedPayoff>("B", -5.0);
    auto c = ext::make_shared<ScriptedPayoff>("C", -4.0);
    const Date d = today - 10;
    EXPECT_EQ(ext::make_shared<MaxPayoffMC>(a, b)->calc_payoff(d), -3.0);
    EXPECT_EQ(ext::make_shared<MaxArrayPayoffMC>(std::vector<P>{a, b, c})->calc_payoff(d), -3.0);
    EXPECT_EQ(ext::make_shared<MinArrayPayoffMC>(std::vector<P>{a, b, c})->calc_payoff(d), -5.0);
    // NaN asymmetry: the first value wins unless the second is strictly better
    auto n = ext::make_shared<ScriptedPayoff>("N", notANumber);
    auto one = ext::make_shared<ScriptedPayoff>("1", 1.0);
    // Min(N, 1) keeps NaN because 1 < NaN is false; min(1, N) keeps 1 because NaN < 1 is also
    // false.
    EXPECT_TRUE(std::isnan(ext::make_shared<MinPayoffMC>(n, one)->calc_payoff(d)));
    EXPECT_EQ(ext::make_shared<MinPayoffMC>(one, n)->calc_payoff(d), 1.0);
    EXPECT_TRUE(std::isnan(ext::make_shared<MaxPayoffMC>(n, one)->calc_payoff(d)));
    EXPECT_EQ(ext::make_shared<MaxPayoffMC>(one, n)->calc_payoff(d), 1.0);
    // Division follows IEEE arithmetic: the constructor accepts a zero divisor, 1/0 gives
    // +infinity and 0/0 gives NaN.
    EXPECT_EQ(ext::make_shared<DivisionConstPayoffMC>(one, 0.0)->calc_payoff(d),
              std::numeric_limits<Real>::infinity());
    auto zero = ext::make_shared<ScriptedPayoff>("0", 0.0);
    EXPECT_TRUE(std::isnan(ext::make_shared<DivisionConstPayoffMC>(zero, 0.0)->calc_payoff(d)));
}

TEST_F(Fixture, ConditionalPayoffAsksOnlyTheChosenBranch) {
    auto t = ext::make_shared<ScriptedPayoff>("T", 1.0);
    auto f = ext::make_shared<ScriptedPayoff>("F", 2.0);
    f->fails = true;  // like a missing fixing
    auto cond = ext::make_shared<ScriptedCondition>("c", true);
    ConditionPayoffMC p(cond, t, f);
    EXPECT_EQ(p.calc_payoff(today - 1), 1.0);
    // The false branch was never asked, so a failure in it cannot surface while the condition
    // holds.
    EXPECT_EQ(f->asked, 0);
    cond->answer = false;
    // With the condition false the failing branch is asked and its error reaches the caller
    // unchanged.
    EXPECT_EQ(errorOf([&] { p.calc_payoff(today - 1); }), "F failed");
    // The value recorded by the earlier successful evaluation, 1.0, is left as it was.
    EXPECT_EQ(p.get_result_value("x"), 1.0);  // a failed evaluation records nothing
    // the item lists: condition's, then both payoffs', sorted, once each
    cond->items = {"b", "a"};
    t->items = {"a"};
    f->items = {"c", "b"};
    EXPECT_EQ(p.index_names(), (std::vector<std::string>{"a", "b", "c"}));
    // The sum reports no items even though both of its operands list some.
    EXPECT_TRUE(AdditionPayoffMC(t, f).index_names().empty());
}

// Each message shows which check comes first: a null payoff is reported before a NaN number, and
// an array reports its first null entry, here index 1.
TEST_F(Fixture, ConstructorRefusals) {
    P none;
    auto x = ext::make_shared<ScriptedPayoff>("X", 1.0);
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { IdentityPayoffMC p(none); }, "payoffMC is null"},
        {[&] { MinusPayoffMC p(none); }, "payoffMC is null"},
        {[&] { LinearPayoffMC p(none, 1.0, 0.0); }, "payoffMC is null"},
        {[&] { DivisionConstReversePayoffMC p(1.0, none); }, "payoffMC is null"},
        {[&] { AdditionPayoffMC p(none, none); }, "first payoffMC is null"},
        {[&] { MinPayoffMC p(x, none); }, "second payoffMC is null"},
        {[&] { MaxArrayPayoffMC p({}); }, "payoff list is empty"},
        {[&] { MinArrayPayoffMC p({x, none, none}); }, "payoffMC[1] is null"},
        // a NaN number, after the payoff checks; infinities are kept (below)
        {[&] { ConstantPayoffMC p(notANumber); }, "constant payoff value must not be NaN"},
        {[&] { ConditionPayoffMC p(ext::shared_ptr<ConditionMC>(), notANumber, 0.0); },
         "constant payoff value must not be NaN"},
        {[&] { LinearPayoffMC p(none, notANumber, 0.0); }, "payoffMC is null"},
        {[&] { LinearPayoffMC p(x, notANumber, 0.0); }, "multiple must not be NaN"},
        {[&] { LinearPayoffMC p(x, 1.0, notANumber); }, "spread must not be NaN"},
        {[&] { AdditionConstPayoffMC p(x, notANumber); }, "constant must not be NaN"},
        {[&] { AdditionConstReversePayoffMC p(notANumber, x); }, "constant must not be NaN"},
        {[&] { SubtractionConstPayoffMC p(x, notANumber); }, "constant must not be NaN"},
        {[&] { SubtractionConstReversePayoffMC p(notANumber, x); }, "constant must not be NaN"},
        {[&] { MultiplicationConstPayoffMC p(x, notANumber); }, "constant must not be NaN"},
        {[&] { MultiplicationConstReversePayoffMC p(notANumber, x); },
         "constant must not be NaN"},
        {[&] { DivisionConstPayoffMC p(x, notANumber); }, "constant must not be NaN"},
        {[&] { DivisionConstReversePayoffMC p(notANumber, x); }, "constant must not be NaN"},
        {[&] { DivisionConstReversePayoffMC p(notANumber, none); }, "payoffMC is null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.first), c.second);
    // Infinite numbers pass the NaN checks and are carried into the result.
    const Real infinity = std::numeric_limits<Real>::infinity();
    EXPECT_EQ(ConstantPayoffMC(-infinity).calc_payoff(today), -infinity);
    EXPECT_EQ(AdditionConstPayoffMC(x, infinity).calc_payoff(today), infinity);
    // the conditional payoff checks nothing and fails when used
    ConditionPayoffMC late(ext::shared_ptr<ConditionMC>(), x, x);
    // Only that some std::exception is thrown is checked, because the failure comes from using the
    // null condition.
    EXPECT_THROW(late.calc_payoff(today), std::exception);
}

// ---------- index payoff and fixings ----------

TEST_F(Fixture, IndexFixingsAreSharedCaseInsensitivelyWithQuantLib) {
    // The fixing history is global; clearing it first keeps fixings left by other tests or earlier
    // runs from changing the results.
    const Date d1(14, March, 2024), d2(13, March, 2024), d3(12, March, 2024);
    IndexManager::instance().clearHistory("EQUITY1");
    {
        IndexPayoffMC first("Equity1");
        // The fixing outlives this object: it is stored in QuantLib's IndexManager, not in the
        // payoff.
        first.addFixing(d1, 100.0);
    }
    IndexPayoffMC upper("EQUITY1");
    EXPECT_EQ(upper.fixing(d1), 100.0);
    EXPECT_EQ(upper.fixing(d1, true), 100.0);
    EXPECT_EQ(upper.calc_payoff(d1), 100.0);
    // IndexManager keys histories without regard to case, so the lower-cased name finds the fixing
    // stored under "Equity1".
    EXPECT_EQ(IndexManager::instance().getHistory("equity1")[d1], 100.0);
    EXPECT_EQ(errorOf([&] { upper.fixing(d2, true); }),
              "Missing EQUITY1 fixing for March 13th, 2024");
    // a different value needs forceOverwrite
    EXPECT_THAT(errorOf([&] { upper.addFixing(d1, 101.0); }),
                ::testing::StartsWith("At least one duplicated fixing provided: "));
    upper.addFixing(d1, 101.0, true);
    EXPECT_EQ(upper.fixing(d1), 101.0);
    // fewer values than dates: refused before anything is stored
    EXPECT_EQ(errorOf([&] { upper.addFixings({d2, d3}, {1.0}); }),
              "fixings (1) are fewer than fixingDates (2)");
    // The refused call stored nothing, not even d2's value, so the length check runs before any
    // fixing is added.
    EXPECT_FALSE(upper.indexMC()->hasHistoricalFixing(d2));
    // Surplus values are ignored: d2 gets 1.0, d3 gets 2.0, and 3.0 is unused.
    upper.addFixings({d2, d3}, {1.0, 2.0, 3.0});
    EXPECT_EQ(upper.fixing(d3), 2.0);
    // The item name is reported as given to the constructor, and an index payoff names no model.
    EXPECT_EQ(upper.index_names(), std::vector<std::string>{"EQUITY1"});
    EXPECT_TRUE(upper.model_names().empty());
    // Cleared again so that no later test meets these fixings.
    IndexManager::instance().clearHistory("EQUITY1");
}

TEST_F(Fixture, IndexReadsRowZeroBeforePlacing) {
    // An index reads a path directly, without an archive location map, until it is placed.
    auto& r = archive().reader();
    IndexMC df("DF");
    ScenarioPath path(1, 2, r.multiPath_ptr(1), r.grid());
    // Selects grid point 4 of the path, which calc_payoff(path) then reads.
    path.set_current_underlyings(Size(4));
    // Unplaced, the index reads row 0, the short rate, whatever its name.
    EXPECT_EQ(df.calc_payoff(path), archive().row(1, 0)[4]);
    df.setLocation(archiveLocation());
    // Once placed, "DF" is found at row 1 and read from there, and getLocation reports that row.
    EXPECT_EQ(df.calc_payoff(path), archive().row(1, 1)[4]);
    EXPECT_EQ(df.getLocation(), 1u);
}
