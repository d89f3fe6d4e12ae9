// Formula payoffs and conditions: equal to the object payoffs and conditions
// they spell out on every path of the stored archive; names, dictionaries,
// refusals and placing.
#include "structured_support.hpp"
#include <esg/math/expression/mathexpression.hpp>
#include <esg/structured/conditions.hpp>
#include <esg/structured/datespayoffs.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <esg/structured/mathexpressionpayoffs.hpp>
#include <esg/structured/payoffs.hpp>
#include <esg/structured/relationalconditions.hpp>
#include <gmock/gmock.h>
#include <cmath>
#include <limits>
#include <memory>

using namespace QuantLib;
using namespace structured_test;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {
    // Short aliases and builders used to spell out the object payoffs and conditions that each
    // formula is compared with.
    typedef ext::shared_ptr<PayoffMC> P;
    typedef ext::shared_ptr<ConditionMC> C;

    P hw() { return ext::make_shared<IndexPayoffMC>("HW"); }
    P df() { return ext::make_shared<IndexPayoffMC>("DF"); }
    P constant(Real v) { return ext::make_shared<ConstantPayoffMC>(v); }

    // Builds a path over scenario s of the stored archive and moves it to time step k, so
    // evaluations read that step's values.
    ScenarioPath pathAt(Size s, Size k) {
        const auto& r = Archive::instance().reader();
        ScenarioPath p(s, 2, r.multiPath_ptr(s), r.grid());
        p.set_current_underlyings(k);
        return p;
    }
}

// Every formula is evaluated next to its object counterpart on each scenario at steps 0, 5 and 12.
// "weights[]" reads the array's size, 2, so "weights[] * hw" is 2 * hw. A condition used as a
// number counts as 1 or 0, so "above * 10" is 10 or 0. A bare number as a condition holds when it
// is nonzero, so "hw - 0.03" matches hw != 0.03.
TEST_F(Fixture, FormulasEqualTheObjectsTheySpellOut) {
    MathExpressionLocalDictionary locals;
    locals.add("spread", Real(0.001));
    locals.add("weights", std::vector<double>{0.25, 0.75});
    locals.add("p1", ext::make_shared<MultiplicationConstPayoffMC>(hw(), 2.0));
    locals.add("above", C(hw() > 0.03));
    const std::vector<std::pair<std::string, P>> payoffs = {
        {"(hw + df) / (3 - df)", (hw() + df()) / (3.0 - df())},
        {"max(hw, 0.03) * 2", ext::make_shared<MaxPayoffMC>(hw(), constant(0.03)) * 2.0},
        {"min(hw, df)", ext::make_shared<MinPayoffMC>(hw(), df())},
        {"hw > 0.03 ? hw : df",
         ext::make_shared<ConditionPayoffMC>(hw() > 0.03, hw(), df())},
        {"if (hw > 0.03) 1; else 0;",
         ext::make_shared<ConditionPayoffMC>(hw() > 0.03, 1.0, 0.0)},
        {"p1 - hw + spread", ext::make_shared<MultiplicationConstPayoffMC>(hw(), 2.0) - hw() + 0.001},
        {"weights[0] * hw + weights[1] * df", 0.25 * hw() + 0.75 * df()},
        {"above * 10", ext::make_shared<ConditionPayoffMC>(hw() > 0.03, 10.0, 0.0)},
        {"weights[] * hw", 2.0 * hw()},  // names after an array's size too
    };
    const std::vector<std::pair<std::string, C>> conditions = {
        {"hw > 0.03 and df < 0.99",
         ext::make_shared<ANDConditionMC>(hw() > 0.03, df() < 0.99)},
        {"hw <= 0.03 or not(df < 0.99)",
         ext::make_shared<ORConditionMC>(hw() <= 0.03,
                                         ext::make_shared<NOTConditionMC>(df() < 0.99))},
        {"hw - 0.03", hw() != 0.03},
        {"weights[] * hw > 0.06", hw() > 0.03},
    };
    // Formula and object are placed on the same helper, so both read the same item rows.
    const LocationHelper location = archiveLocation();
    for (const auto& c : payoffs) {
        MathExpressionPayoffMC formula(c.first, locals);
        formula.setLocation(location);
        c.second->setLocation(location);
        for (Size s = 0; s < scenarios; ++s)
            for (Size k : {Size(0), Size(5), Size(12)}) {
                ScenarioPath path = pathAt(s, k);
                const Real expected = c.second->calc_payoff(path);
                EXPECT_NEAR(formula.calc_payoff(path), expected, 1e-15) << c.first;
                // After an evaluation the result can be read back under "x" and matches
                // calc_payoff exactly.
                EXPECT_EQ(formula.get_result_value("x"), formula.calc_payoff(path));
            }
    }
    for (const auto& c : conditions) {
        MathExpressionConditionMC formula(c.first, locals);
        formula.setLocation(location);
        c.second->setLocation(location);
        for (Size s = 0; s < scenarios; ++s)
            for (Size k : {Size(0), Size(5), Size(12)}) {
                ScenarioPath path = pathAt(s, k);
                EXPECT_EQ(formula.check(path), c.second->check(path)) << c.first;
                EXPECT_EQ(formula.get_result_bool(), c.second->get_result_bool());
            }
    }
}

TEST_F(Fixture, FormulaThroughCalculatePathAndGlobals) {
    const auto& r = archive().reader();
    // calculate_path places and evaluates in one call. Row (3, 0) is the hw item of scenario 3,
    // read here at step 7.
    MathExpressionPayoffMC twice("hw * 2");
    EXPECT_EQ(twice.name(), "MathExpressionPayoffMC(hw * 2)");
    EXPECT_DOUBLE_EQ(twice.calculate_path(3, Size(7), r), 2.0 * archive().row(3, 0)[7]);
    // globals are copied in at placing: the location may go away afterwards
    MathExpressionPayoffMC withGlobals("hw * scale + shift[1]");
    {
        LocationHelper l = archiveLocation();
        l.globalDictionary.add("scale", Real(3.0));
        l.globalDictionary.add("shift", std::vector<double>{0.0, 0.5});
        // The boolean global is present while placing still succeeds, unlike a layout build over
        // the whole dictionary.
        l.globalDictionary.add("unused", true);
        withGlobals.setLocation(l);
    }
    ScenarioPath path = pathAt(2, 4);
    EXPECT_DOUBLE_EQ(withGlobals.calc_payoff(path), 3.0 * archive().row(2, 0)[4] + 0.5);
    // one-shot evaluation places with an empty global dictionary
    EXPECT_EQ(errorOf([&] { withGlobals.calculate_path(0, Size(0), r); }),
              "unknown variable - scale");
    // before any placing: NaN, and a condition holds
    EXPECT_TRUE(std::isnan(MathExpressionPayoffMC("hw").calc_payoff(path)));
    EXPECT_TRUE(MathExpressionConditionMC("hw").check(path));
}

// Each case places a new formula and compares the error text. errorOf yields "<no error>" when
// nothing is thrown.
TEST_F(Fixture, FormulaPlacingRefusals) {
    const LocationHelper location = archiveLocation();
    auto placing = [&](const std::string& expr, const MathExpressionLocalDictionary& locals,
                       const LocationHelper& l) {
        return errorOf([&] { MathExpressionPayoffMC(expr, locals).setLocation(l); });
    };
    const MathExpressionLocalDictionary none;
    MathExpressionLocalDictionary rate;
    rate.add("rate", Real(0.01));
    LocationHelper withRate = archiveLocation();
    withRate.globalDictionary.add("rate", Real(0.02));
    MathExpressionLocalDictionary item;
    item.add("DF", Real(1.0));
    MathExpressionLocalDictionary flag;
    flag.add("flag", true);
    MathExpressionLocalDictionary emptyPayoff;
    emptyPayoff.add("p", ext::shared_ptr<PayoffMC>());

    EXPECT_EQ(placing("HWX * 2", none, location), "unknown variable - HWX");
    // One name both local and global is refused at placing.
    EXPECT_EQ(placing("1", rate, withRate), "variable is duplicated in GlobalVariableDictionary - rate");
    // A local that matches a scenario item in any case is refused. The message quotes the
    // lower-cased name.
    EXPECT_EQ(placing("1", item, location), "variable is duplicated in Scenario Items - df");
    EXPECT_EQ(placing("flag + 1", flag, location),
              "unknown variable Item type in MathExpressionDictionary - flag : 3");
    // An empty payoff pointer stops placing at the pointer check, not with a formula message.
    EXPECT_THAT(placing("p + 1", emptyPayoff, location), ::testing::HasSubstr("px != 0"));
    // Parse errors quote the expression, the parser's code and text, then the variables found,
    // sorted.
    EXPECT_EQ(placing("hw + df +", none, location),
              "hw + df + -> ERR208 - Premature end of expression[1] , variables : [df,hw]");
    EXPECT_EQ(placing("", none, location), " -> ERR001 - Empty expression! , variables : []");
    // loops and assignments are refused; conditionals are not
    EXPECT_EQ(placing("while (hw > 0) { 1 }", none, location),
              "while (hw > 0) { 1 } -> loops are not allowed in a formula ('while')");
    EXPECT_EQ(placing("repeat hw; until (hw > 1);", none, location),
              "repeat hw; until (hw > 1); -> loops are not allowed in a formula ('repeat')");
    EXPECT_EQ(placing("hw := 1", none, location),
              "hw := 1 -> assignments are not allowed in a formula (':=')");
    EXPECT_EQ(placing("switch { case hw > 0 : 1; default: 0; }", none, location), "<no error>");
    EXPECT_EQ(placing("hw > 0 ? 1 : 0", none, location), "<no error>");
}

// A condition whose value is 0 fails. A NaN value holds.
TEST_F(Fixture, FormulaConditionsAndDates) {
    ScenarioPath path = pathAt(0, 0);
    const LocationHelper location = archiveLocation();
    MathExpressionConditionMC zero("0.5 - 0.5"), nan("0 / 0");
    zero.setLocation(location);
    nan.setLocation(location);
    EXPECT_FALSE(zero.check(path));
    EXPECT_TRUE(nan.check(path));
    EXPECT_EQ(zero.name(), "MathExpressionConditionMC(0.5 - 0.5)");
    // no silent 0 or false for the past
    EXPECT_EQ(errorOf([&] { MathExpressionPayoffMC("hw").calc_payoff(today - 1); }),
              "MathExpressionPayoffMC(hw) has no value at the past date March 14th, 2024: a "
              "formula is evaluated on scenario paths only");
    auto formula = ext::make_shared<MathExpressionPayoffMC>("hw");
    // A past date among the averaging dates fails already in the constructor of the dated payoff.
    EXPECT_THAT(errorOf([&] { AverageDatesPayoffMC p(formula, {today - 1, today + 30}); }),
                StartsWith("MathExpressionPayoffMC(hw) has no value at the past date"));
    EXPECT_THAT(errorOf([&] { zero.check(today - 1); }),
                StartsWith("MathExpressionConditionMC(0.5 - 0.5) has no value"));
}

// Row (1, 0) is hw and row (1, 1) is df. Swapping their row numbers in the map makes the same
// formula give b - a.
TEST_F(Fixture, PlacingAgainRebindsTheItems) {
    // the same formula placed on a layout where hw and df trade rows
    MathExpressionPayoffMC f("hw - df");
    f.setLocation(archiveLocation());
    ScenarioPath path = pathAt(1, 3);
    const Real a = archive().row(1, 0)[3], b = archive().row(1, 1)[3];
    EXPECT_DOUBLE_EQ(f.calc_payoff(path), a - b);
    LocationHelper swapped = archiveLocation();
    swapped.location_map["hw"] = 1;
    swapped.location_map["df"] = 0;
    f.setLocation(swapped);
    EXPECT_DOUBLE_EQ(f.calc_payoff(path), b - a);
    // a failed placing leaves nothing compiled
    LocationHelper noItems;
    noItems.timeGrid = &archive().grid();
    EXPECT_EQ(errorOf([&] { f.setLocation(noItems); }), "unknown variable - df");
    EXPECT_TRUE(std::isnan(f.calc_payoff(path)));
}

// Changes made after placing do not reach the formula. These are scale 100, a new layout, hw moved
// to row 1 on the copy, and scale 7 on the original. Each evaluation still gives 3 * hw + 0.5.
TEST_F(Fixture, PlacedFormulaKeepsNothingOfTheHelper) {
    // placed from a copy of a helper; the original, the copy and the global
    // dictionary's layout change or go away before the formula is evaluated
    MathExpressionPayoffMC f("hw * scale + shift[1]");
    auto original = std::make_unique<LocationHelper>(archiveLocation());
    original->globalDictionary.add("scale", Real(3.0));
    original->globalDictionary.add("shift", std::vector<double>{0.0, 0.5});
    original->globalDictionary.make_location_map();
    {
        LocationHelper copy = *original;
        f.setLocation(copy);
        copy.globalDictionary.add("scale", Real(100.0));
        copy.globalDictionary.make_location_map();
        copy.location_map["hw"] = 1;
    }
    original->globalDictionary.get_value_ref("scale") = 7.0;
    original.reset();
    for (Size s : {Size(0), Size(5)})
        for (Size k : {Size(0), Size(7), Size(12)}) {
            ScenarioPath path = pathAt(s, k);
            EXPECT_DOUBLE_EQ(f.calc_payoff(path), 3.0 * archive().row(s, 0)[k] + 0.5);
        }
}

// Items, globals and locals match whatever case the formula writes. The keyword AND also matches
// in upper case.
TEST_F(Fixture, FormulaNamesMatchInAnyCase) {
    // items, globals and locals, as payoff and as condition, written in any case
    MathExpressionLocalDictionary locals;
    locals.add("Spread", Real(0.001));
    locals.add("p1", ext::make_shared<MultiplicationConstPayoffMC>(hw(), 2.0));
    LocationHelper location = archiveLocation();
    location.globalDictionary.add("Scale", Real(3.0));
    location.globalDictionary.add("shift", std::vector<double>{0.0, 0.5});
    MathExpressionPayoffMC upper("HW * SCALE + Shift[1] + SPREAD + P1 - Df", locals);
    MathExpressionPayoffMC lower("hw * scale + shift[1] + spread + p1 - df", locals);
    MathExpressionConditionMC above("Hw > 0.03 AND DF < 0.99");
    // setLocation is called through const pointers here.
    for (const PathCalculatableMC* f : std::vector<const PathCalculatableMC*>{&upper, &lower, &above})
        f->setLocation(location);
    for (Size s = 0; s < scenarios; ++s) {
        ScenarioPath path = pathAt(s, 6);
        const Real r = archive().row(s, 0)[6], d = archive().row(s, 1)[6];
        EXPECT_DOUBLE_EQ(upper.calc_payoff(path), r * 3.0 + 0.5 + 0.001 + 2.0 * r - d);
        EXPECT_EQ(upper.calc_payoff(path), lower.calc_payoff(path));
        EXPECT_EQ(above.check(path), r > 0.03 && d < 0.99);
    }
}

// Indexes built as hw * 0 + c depend on the path, so they are checked only when evaluated. Indexes
// 2 and -2 fall outside the size-2 weights. 1e12 is shown as an integer. 0/0 gives nan, and hw/0
// gives inf. The error joins the evaluation prefix, the formula, a newline and the fault.
TEST_F(Fixture, FormulaIndexesOutsideTheArrayFailTheEvaluation) {
    // computed from path values, an index reads local and global arrays
    // only where they have elements, in payoffs and in conditions
    MathExpressionLocalDictionary locals;
    locals.add("weights", std::vector<double>{0.25, 0.75});
    LocationHelper location = archiveLocation();
    location.globalDictionary.add("levels", std::vector<double>{1.0, 2.0, 3.0});
    struct Case { std::string formula, array; Size size; std::string shown; };
    const Case cases[] = {
        {"weights[hw * 0 + 2]", "weights", 2, "2"},
        {"weights[hw * 0 - 2]", "weights", 2, "-2"},
        {"weights[hw * 0 + 1e12]", "weights", 2, "1000000000000"},
        {"levels[(hw * 0) / (hw * 0)]", "levels", 3, "nan"},
        {"levels[hw / 0]", "levels", 3, "inf"},
    };
    ScenarioPath path = pathAt(1, 4);
    // hw must be positive here so that hw / 0 is +inf and the message shows "inf".
    ASSERT_GT(archive().row(1, 0)[4], 0.0);
    for (const Case& c : cases) {
        const std::string fault = "\narray '" + c.array + "' of size " + std::to_string(c.size) +
                                  " has no element at index " + c.shown;
        const std::string prefix = MathExpression::evaluationErrorPrefix;
        MathExpressionPayoffMC payoff(c.formula, locals);
        MathExpressionConditionMC condition(c.formula + " > 0", locals);
        payoff.setLocation(location);
        condition.setLocation(location);
        EXPECT_EQ(errorOf([&] { payoff.calc_payoff(path); }), prefix + c.formula + fault);
        EXPECT_EQ(errorOf([&] { condition.check(path); }), prefix + c.formula + " > 0" + fault);
    }
    // indexes computed inside the arrays read as before
    MathExpressionPayoffMC inside("weights[floor(hw * 0 + 1.5)] + levels[hw * 0 + 2]", locals);
    inside.setLocation(location);
    EXPECT_EQ(inside.calc_payoff(path), 0.75 + 3.0);
    // a constant index follows the same rule, checked when the formula is placed
    for (const Case& c : std::vector<Case>{{"weights[-0.5] + hw", "weights", 2, "-0.5"},
                                           {"levels[3] + hw", "levels", 3, "3"}}) {
        const std::string fault = "array '" + c.array + "' of size " + std::to_string(c.size) +
                                  " has no element at index " + c.shown;
        EXPECT_EQ(errorOf([&] { MathExpressionPayoffMC(c.formula, locals).setLocation(location); }),
                  c.formula + " -> " + fault + " , variables : [hw]");
        EXPECT_EQ(errorOf([&] {
                      MathExpressionConditionMC(c.formula + " > 0", locals).setLocation(location);
                  }),
                  c.formula + " > 0 -> " + fault + " , variables : [hw]");
    }
    // A non-negative index in range is truncated: 1.7 reads weights[1] (0.75) and -0 reads
    // levels[0] (1.0). -0.5 is still refused, because it is negative.
    MathExpressionPayoffMC truncated("weights[1.7] + levels[-0]", locals);
    truncated.setLocation(location);
    EXPECT_EQ(truncated.calc_payoff(path), 0.75 + 1.0);
}

// Each call builds a new helper with its own globals and places f again before evaluating at
// scenario 2, step 5.
TEST_F(Fixture, PlacingAgainKeepsOrRecompilesAsTheInputsRequire) {
    // one-shot evaluations place every time: equal inputs keep the compiled
    // formula, other global values or rows compile it again
    MathExpressionPayoffMC f("hw * scale + 1 / zero + shift[1]");
    ScenarioPath path = pathAt(2, 5);
    const Real r = archive().row(2, 0)[5];
    auto placed = [&](Real scale, Real zero, std::vector<double> shift) {
        LocationHelper l = archiveLocation();
        l.globalDictionary.add("scale", scale);
        l.globalDictionary.add("zero", zero);
        l.globalDictionary.add("shift", std::move(shift));
        f.setLocation(l);
        return f.calc_payoff(path);
    };
    const Real inf = std::numeric_limits<Real>::infinity();
    // 1 / 0 is +inf. The repeated call with equal inputs must give the same.
    EXPECT_EQ(placed(2.0, 0.0, {0.0, 1.0}), inf);
    EXPECT_EQ(placed(2.0, 0.0, {0.0, 1.0}), inf);
    // 1 / -0.0 is -inf. Had the earlier compilation been kept, the result would be +inf.
    EXPECT_EQ(placed(2.0, -0.0, {0.0, 1.0}), -inf);  // -0.0 is another input than 0.0
    EXPECT_EQ(placed(2.0, 1.0, {0.0, 1.0}), r * 2.0 + 1.0 + 1.0);
    EXPECT_EQ(placed(3.0, 1.0, {0.0, 1.0}), r * 3.0 + 1.0 + 1.0);
    EXPECT_EQ(placed(3.0, 1.0, {0.0, 4.0}), r * 3.0 + 1.0 + 4.0);
    EXPECT_EQ(placed(3.0, 1.0, {0.0, 4.0}), r * 3.0 + 1.0 + 4.0);
    // a failed placing in between leaves nothing compiled; the next compiles again
    LocationHelper missing = archiveLocation();
    // Without globals, placing fails on "scale". The formula then returns NaN, and a full placing
    // afterwards works again.
    EXPECT_EQ(errorOf([&] { f.setLocation(missing); }), "unknown variable - scale");
    EXPECT_TRUE(std::isnan(f.calc_payoff(path)));
    EXPECT_EQ(placed(3.0, 1.0, {0.0, 4.0}), r * 3.0 + 1.0 + 4.0);
}

// The formula has 501 hw terms, well over 200 characters. Parse, loop and past-date messages quote
// its first 200 characters followed by "...".
TEST_F(Fixture, FormulaMessagesQuoteABoundedPrefix) {
    std::string terms = "hw";
    for (int i = 0; i < 500; ++i)
        terms += " + hw";
    const LocationHelper location = archiveLocation();
    const std::string f = terms + " +";
    EXPECT_EQ(errorOf([&] { MathExpressionPayoffMC(f).setLocation(location); }),
              f.substr(0, 200) + "... -> ERR208 - Premature end of expression[1] , variables : [hw]");
    const std::string loop = "while (hw > 0) { " + terms + " }";
    EXPECT_EQ(errorOf([&] { MathExpressionConditionMC(loop).setLocation(location); }),
              loop.substr(0, 200) + "... -> loops are not allowed in a formula ('while')");
    EXPECT_THAT(errorOf([&] { MathExpressionPayoffMC(terms).calc_payoff(today - 1); }),
                StartsWith("MathExpressionPayoffMC(" + terms.substr(0, 200) + "...) has no value"));
}

// Items named null, true and max are refused when a formula writes those words, for payoffs and
// conditions alike. TRUE in upper case counts as the word true.
TEST_F(Fixture, ScenarioItemsNamedByWordsOfTheLanguageAreRefusedWhereAFormulaWritesThem) {
    // items named like words: the formula read the word (null was NaN, true 1)
    LocationHelper location = archiveLocation();
    location.location_map["null"] = 0;
    location.location_map["true"] = 0;
    location.location_map["max"] = 1;
    const std::string clash = "' is a word of the formula language: the formula cannot read the "
                              "scenario item of that name";
    struct Case { std::string formula, word; };
    const Case cases[] = {{"null * 2", "null"}, {"hw + TRUE", "true"}, {"max + 1", "max"}};
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { MathExpressionPayoffMC(c.formula).setLocation(location); }),
                  "'" + c.word + clash)
            << c.formula;
        EXPECT_EQ(errorOf([&] {
                      MathExpressionConditionMC(c.formula + " > 0").setLocation(location);
                  }),
                  "'" + c.word + clash)
            << c.formula;
    }
    // a call of the function named like an item, and formulas not writing the words, are placed
    MathExpressionPayoffMC call("max(hw, 0.5) * 2");
    call.setLocation(location);
    EXPECT_EQ(call.calc_payoff(pathAt(1, 4)), 1.0);
    // the language's syntax is no reading of an item: it was refused ('else', 'case', 'and')
    for (const char* word : {"else", "case", "default", "switch", "if", "and", "not"})
        location.location_map[word] = 1;
    const std::string syntax[] = {"if (hw > 0.03) 1; else 0;",
                                  "switch { case hw > 0.03 : 1; default : 0; }",
                                  "if (hw > 0.03, 1, 0) and not(hw <= 0.03)"};
    // above counts the scenarios where hw > 0.03. The final check needs both outcomes among the 8
    // scenarios. This local scenarios shadows the fixture's.
    Size above = 0;
    const Size scenarios = 8;
    for (Size s = 0; s < scenarios; ++s) {
        const ScenarioPath path = pathAt(s, 4);
        const Real expected = hw()->calc_payoff(path) > 0.03 ? 1.0 : 0.0;
        above += Size(expected);
        for (const std::string& f : syntax) {
            MathExpressionPayoffMC payoff(f);
            payoff.setLocation(location);
            EXPECT_EQ(payoff.calc_payoff(path), expected) << f;
            MathExpressionConditionMC condition(f);
            condition.setLocation(location);
            EXPECT_EQ(condition.check(path), expected == 1.0) << f;
        }
    }
    EXPECT_TRUE(above > 0 && above < scenarios) << above; // both branches read
}

// Language words are refused at add in any case (NULL, False, If). This holds for every entry
// type, local or global, and through a base reference. Both dictionaries stay empty.
TEST_F(Fixture, DictionaryEntriesNamedByWordsOfTheLanguageAreRefused) {
    // accepted before, and never read by any formula
    for (const std::string word : {"true", "NULL", "False", "sum", "If", "and"}) {
        const std::string refused =
            "'" + word + "' is a word of the formula language: no formula could read an entry "
                         "of that name";
        MathExpressionLocalDictionary locals;
        MathExpressionGlobalDictionary globals;
        EXPECT_EQ(errorOf([&] { locals.add(word, Real(1.0)); }), refused);
        EXPECT_EQ(errorOf([&] { locals.add(word, hw()); }), refused);
        EXPECT_EQ(errorOf([&] { locals.add(word, C(hw() > 0.0)); }), refused);
        EXPECT_EQ(errorOf([&] { globals.add(word, std::vector<double>{1.0}); }), refused);
        VariableDictionary& asBase = globals;
        EXPECT_EQ(errorOf([&] { asBase.add(word, Real(2.0)); }), refused);
        EXPECT_TRUE(locals.data().empty() && globals.data().empty());
    }
    // settings are not formula names
    SettingVariableDictionary settings;
    settings.add("true", std::string("yes"));
    EXPECT_EQ(settings.get_string("true"), "yes");
}
