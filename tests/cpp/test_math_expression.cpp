// The shared formula engine: variables, vectors, constants and the refused constructs.
#include <esg/math/expression/mathexpression.hpp>
#include "support.hpp"
#include <gmock/gmock.h>
#include <ql/errors.hpp>
#include <ql/mathconstants.hpp>
#include <algorithm>
#include <ql/utilities/null.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

using namespace QuantLib;

namespace {

    std::unique_ptr<MathExpression> withX1X2(const std::string& formula) {
        auto e = std::make_unique<MathExpression>();
        e->addVariable("x1");
        e->addVariable("x2");
        e->addConstants();
        e->compile(formula);
        return e;
    }

    std::string compileError(const std::string& formula) {
        return errorOf<Error>([&] { withX1X2(formula); });
    }

    const std::string prefix = "math expr parsing error : ";
    const std::string evaluationPrefix = "math expr evaluation error : ";

    /* hw (0.25), the constant k (2), the arrays v = [1, 2] and W = [10, 20,
       30], pi, epsilon and inf: a formula's value, or its refusal */
    std::unique_ptr<MathExpression> overArrays(const std::string& formula) {
        auto e = std::make_unique<MathExpression>();
        e->setValue(e->addVariable("hw"), 0.25);
        e->addConstant("k", 2.0);
        Real* v = e->vector(e->addVector("v", 2));
        v[0] = 1.0;
        v[1] = 2.0;
        Real* w = e->vector(e->addVector("W", 3));
        w[0] = 10.0;
        w[1] = 20.0;
        w[2] = 30.0;
        e->addConstants();
        e->compile(formula);
        return e;
    }

    //! what a refusal of a whole array where a number is wanted tells to do
    std::string remedy(const std::string& name) {
        return "read an element (" + name + "[i]) or reduce it (sum(" + name + "))";
    }

    //! a formula over the arrays of overArrays and the value it must give
    struct ArrayRead {
        std::string formula;
        Real expected;
    };

    void expectValues(const std::vector<ArrayRead>& reads) {
        for (const ArrayRead& r : reads)
            EXPECT_EQ(overArrays(r.formula)->value(), r.expected) << r.formula;
    }

    std::uint64_t bitsOf(double x) {
        std::uint64_t b;
        std::memcpy(&b, &x, sizeof b);
        return b;
    }

    std::string repeated(const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    }

}

TEST(MathExpression, EvaluatesWithValuesSetByIndexAndThroughPointers) {
    auto e = std::make_unique<MathExpression>();
    Size x1 = e->addVariable("x1");
    Size x2 = e->addVariable("x2");
    e->compile("x1 + 2 * x2");
    Real* p2 = e->variable(x2);
    for (Real a : {0.0, 1.5, -3.25}) {
        e->setValue(x1, a);
        *p2 = a * a;
        EXPECT_EQ(e->value(), a + 2.0 * (a * a));
    }
    EXPECT_EQ(e->valueOf(x2), 3.25 * 3.25);
    EXPECT_EQ(e->formula(), "x1 + 2 * x2");
    EXPECT_EQ(e->variableIndex("X2"), x2);
    EXPECT_EQ(e->variableIndex("y"), Null<Size>());
}

TEST(MathExpression, PointersStayValidWhileManyVariablesAreAdded) {
    auto e = std::make_unique<MathExpression>();
    Size first = e->addVariable("v0");
    Real* p = e->variable(first);
    for (int i = 1; i < 200; ++i)
        e->addVariable("v" + std::to_string(i));
    e->compile("v0 * 10 + v199");
    *p = 4.0;
    e->setValue(199, 0.5);
    EXPECT_EQ(e->value(), 40.5);
    EXPECT_EQ(e->variable(first), p);
}

TEST(MathExpression, VectorsAreReadByIndexAndByAggregates) {
    auto e = std::make_unique<MathExpression>();
    Size k = e->addVariable("k");
    Size v = e->addVector("perf", 4);
    e->compile("min(perf[k], avg(perf)) + sum(perf)");
    ASSERT_EQ(e->vectorSize(v), 4u);
    Real* data = e->vector(v);
    data[0] = 1.0; data[1] = 2.0; data[2] = 3.0; data[3] = 6.0;
    e->setValue(k, 3.0);
    EXPECT_EQ(e->value(), 3.0 + 12.0);
    e->setValue(k, 0.0);
    EXPECT_EQ(e->value(), 1.0 + 12.0);
}

TEST(MathExpression, ConstantsAndConditionals) {
    auto e = withX1X2("pi");
    EXPECT_EQ(e->value(), M_PI);
    EXPECT_EQ(withX1X2("epsilon")->value(), 1e-10);
    EXPECT_EQ(withX1X2("inf")->value(), std::numeric_limits<Real>::infinity());

    struct Case { std::string formula; Real x1, expected; };
    const Case cases[] = {
        {"if (x1 > 1) 10; else 20;", 2.0, 10.0},
        {"if (x1 > 1) 10; else 20;", 0.0, 20.0},
        {"x1 > 1 ? x1 : -x1", -4.0, 4.0},
        {"switch { case x1 < 0 : -1; case x1 > 0 : 1; default : 0; }", 7.0, 1.0},
        {"X1 * 2", 3.0, 6.0},  // names are case-insensitive
        {"max(x1, 0) // a comment mentioning while", -1.0, 0.0},
        {"return [x1 * 2]", 4.0, 8.0},  // the first returned value
        {"if (x1 > 0) { return [x1, 7]; }; 5", 3.0, 3.0},
        {"if (x1 > 0) { return [x1, 7]; }; 5", -3.0, 5.0},  // no return ran: the last value
    };
    for (const Case& c : cases) {
        auto f = withX1X2(c.formula);
        f->setValue(0, c.x1);
        EXPECT_EQ(f->value(), c.expected) << c.formula;
    }

    auto k = std::make_unique<MathExpression>();
    k->addConstant("strike", 95.0);
    k->addVariable("s");
    k->compile("max(s - strike, 0)");
    k->setValue(0, 100.0);
    EXPECT_EQ(k->value(), 5.0);
}

TEST(MathExpression, ParseErrorsCarryThePrefixAndTheDiagnostic) {
    std::string unknown = compileError("x1 + 2 * x3");
    EXPECT_EQ(unknown.rfind(prefix + "x1 + 2 * x3\n", 0), 0u) << unknown;
    EXPECT_NE(unknown.find("Undefined symbol"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("x3"), std::string::npos) << unknown;

    for (const std::string f : {"", "x1 +", "(x1", "max(x1"}) {
        std::string msg = compileError(f);
        EXPECT_EQ(msg.rfind(prefix + f + "\n", 0), 0u) << f << " -> " << msg;
        EXPECT_GT(msg.size(), prefix.size() + f.size() + 1) << f;
    }
}

TEST(MathExpression, LoopsAssignmentsSwapsAndDefinitionsAreRefused) {
    struct Case { std::string formula, message; };
    const Case cases[] = {
        {"while (true) { x1 }", "loops are not allowed in a formula ('while')"},
        {"for (var i := 0; i < 10; i += 1) { x1 }", "loops are not allowed in a formula ('for')"},
        {"repeat x1 until (false)", "loops are not allowed in a formula ('repeat')"},
        {"WHILE (1) { 1 }", "loops are not allowed in a formula ('WHILE')"},
        {"x1 := 7", "assignments are not allowed in a formula (':=')"},
        {"x1 += 7; x1", "assignments are not allowed in a formula ('+=')"},
        {"x1 <=> x2; x1", "the swap operator '<=>' is not allowed in a formula"},
        {"x1 <= > x2; x1", "the swap operator '<=>' is not allowed in a formula"},
        {"swap(x1, x2); x1", "'swap' is not allowed in a formula"},
        {"var v[2000000000]; 1", "'var' is not allowed in a formula"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compileError(c.formula), prefix + c.formula + "\n" + c.message) << c.formula;
    // comparisons stay available
    auto e = withX1X2("(x1 <= x2) + (x1 == x2) + (x1 >= x2)");
    EXPECT_EQ(e->value(), 3.0);
}

TEST(MathExpression, RegistrationRules) {
    auto e = std::make_unique<MathExpression>();
    e->addVariable("x1");
    EXPECT_EQ(errorOf<Error>([&] { e->addVariable("X1"); }),
              "variable name already used or reserved : 'X1'");
    EXPECT_EQ(errorOf<Error>([&] { e->addVariable("max"); }),
              "variable name already used or reserved : 'max'");
    EXPECT_EQ(errorOf<Error>([&] { e->addVariable("1x"); }), "invalid variable name : '1x'");
    EXPECT_EQ(errorOf<Error>([&] { e->addVariable("a.b"); }), "invalid variable name : 'a.b'");
    EXPECT_EQ(errorOf<Error>([&] { e->addVector("v", 0); }), "vector 'v' must not be empty");
    EXPECT_EQ(errorOf<Error>([&] { e->value(); }), "the expression is not compiled");
    e->compile("x1");
    EXPECT_TRUE(e->isCompiled());
    EXPECT_EQ(errorOf<Error>([&] { e->addVariable("y"); }),
              "cannot register 'y': the expression is already compiled");
    EXPECT_EQ(errorOf<Error>([&] { e->compile("x1"); }), "the expression is already compiled");
    EXPECT_EQ(errorOf<Error>([&] { e->setValue(1, 0.0); }), "variable index 1 out of range [0, 1)");
}

TEST(MathExpression, ReportsTheVariablesTheFormulaUses) {
    auto e = std::make_unique<MathExpression>();
    for (const char* n : {"a", "b", "c"})
        e->addVariable(n);
    e->addVector("w", 2);
    e->addConstants();
    e->compile("A * pi + w[1]");
    std::vector<std::string> used = e->usedVariables();
    std::sort(used.begin(), used.end());
    EXPECT_EQ(used, (std::vector<std::string>{"a", "w"}));
}

TEST(MathExpression, FindsTheNamesAFormulaUsesWhereverTheyStand) {
    // each once as first written, case-insensitively ordered; keywords,
    // built-in functions and names in comments are not names
    struct Case { std::string formula; std::vector<std::string> names; };
    const Case cases[] = {
        {"v[] * HW", {"HW", "v"}},
        {"HW * v[]", {"HW", "v"}},
        {"v[] + w[] * b + a[v[]]", {"a", "b", "v", "w"}},
        {"v[k] * hw + V[1]", {"hw", "k", "v"}},
        {"Max(A, a, b) + sin(x) // while y", {"A", "b", "x"}},
        {"if (c > 0) d; else switch { case e : 1; default : not(f); }", {"c", "d", "e", "f"}},
        {"true and x or false", {"x"}},
        {"$f01(x, y, z) + pi", {"pi", "x", "y", "z"}},
        {"2x + x2", {"x", "x2"}},
        {"hw + df +", {"df", "hw"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathExpression::undefinedNames(c.formula), c.names) << c.formula;

    // and the compiled formula reports them too
    auto e = std::make_unique<MathExpression>();
    e->addVariable("hw");
    e->addVector("v", 2);
    e->compile("v[] * HW");
    std::vector<std::string> used = e->usedVariables();
    std::sort(used.begin(), used.end());
    EXPECT_EQ(used, (std::vector<std::string>{"hw", "v"}));
    e->setValue(0, 0.25);
    EXPECT_EQ(e->value(), 0.5);
}

TEST(MathExpression, DivisionByZeroGivesNonFiniteValuesNotErrors) {
    auto e = withX1X2("x1 / x2");
    e->setValue(0, 1.0);
    EXPECT_TRUE(std::isinf(e->value()));
    e->setValue(0, 0.0);
    EXPECT_TRUE(std::isnan(e->value()));
}

TEST(MathExpression, KeepsNoStateFromOneEvaluationToTheNext) {
    // one compiled formula over a sequence of points: a return taken at one
    // point must not leak into the next, where no return runs
    auto e = withX1X2("if (x1 > 1) { return [x1 * 10]; }; x1 + x2");
    struct Point { Real x1, x2, expected; };
    const Point points[] = {{3.0, 1.0, 30.0}, {0.5, 1.0, 1.5}, {2.0, 4.0, 20.0}, {-1.0, 4.0, 3.0}};
    for (const Point& p : points) {
        e->setValue(0, p.x1);
        e->setValue(1, p.x2);
        EXPECT_EQ(e->value(), p.expected) << p.x1;
    }
}

TEST(MathExpression, HugeOrDeeplyNestedFormulasFailCleanly) {
    std::string terms = "x1";
    for (int i = 0; i < 100000; ++i)
        terms += "+x1";
    const std::string formulas[] = {
        repeated("(", 5000) + "x1" + repeated(")", 5000),
        repeated("sin(", 5000) + "x1" + repeated(")", 5000),
        repeated("x1 > 0 ? ", 5000) + "1" + repeated(" : 0", 5000),
        terms,
    };
    for (const std::string& f : formulas) {
        // the message quotes the first 200 characters of the formula, not all of it
        std::string msg = compileError(f);
        EXPECT_EQ(msg.rfind(prefix + f.substr(0, 200) + "...\n", 0), 0u) << f.substr(0, 40);
        EXPECT_GT(msg.size(), prefix.size() + 204) << f.substr(0, 40);
        EXPECT_LT(msg.size(), 2000u) << f.substr(0, 40);
    }
}

TEST(MathExpression, ComputedIndexesOutsideTheArrayFailTheEvaluation) {
    // v[k] with k set at evaluation: only an element of [0, size) is read
    auto e = std::make_unique<MathExpression>();
    Size k = e->addVariable("k");
    Real* v = e->vector(e->addVector("v", 2));
    v[0] = 1.0;
    v[1] = 2.0;
    e->compile("v[k] * 10");
    const std::string quote = evaluationPrefix + "v[k] * 10\narray 'v' of size 2 has no element at index ";
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    struct Case { Real k; std::string shown; };
    const Case refused[] = {{2.0, "2"},          {-2.0, "-2"},      {1e12, "1000000000000"},
                            {-0.5, "-0.5"},      {nan, "nan"},      {-nan, "nan"},
                            {inf, "inf"},        {-inf, "-inf"},    {2.5, "2.5"}};
    for (const Case& c : refused) {
        e->setValue(k, c.k);
        EXPECT_EQ(errorOf<Error>([&] { e->value(); }), quote + c.shown) << c.k;
    }
    // elements are read as before, fractions truncated; a refused index leaves no trace
    struct Read { Real k, expected; };
    const Read reads[] = {{0.0, 10.0}, {1.0, 20.0}, {1.75, 20.0}, {0.25, 10.0}, {-0.0, 10.0}};
    for (const Read& r : reads) {
        e->setValue(k, r.k);
        EXPECT_EQ(e->value(), r.expected) << r.k;
    }
}

TEST(MathExpression, ConstantIndexesFollowTheRuleOfComputedOnes) {
    // refused when the formula compiles, with the message of a computed index
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    struct Case { std::string index; Real computed; std::string shown; };
    const Case refused[] = {{"-0.5", -0.5, "-0.5"},     {"2", 2.0, "2"},
                            {"2.5", 2.5, "2.5"},        {"-1", -1.0, "-1"},
                            {"1e12", 1e12, "1000000000000"}, {"3 - 3.25", -0.25, "-0.25"},
                            {"0 / 0", nan, "nan"},      {"1 / 0", inf, "inf"},
                            {"-1 / 0", -inf, "-inf"}};
    for (const Case& c : refused) {
        const std::string fault = "array 'v' of size 2 has no element at index " + c.shown;
        auto constant = std::make_unique<MathExpression>();
        constant->addVector("V", 2);
        const std::string f = "V[" + c.index + "] * 10";
        EXPECT_EQ(errorOf<Error>([&] { constant->compile(f); }), prefix + f + "\n" + fault)
            << c.index;
        auto computed = std::make_unique<MathExpression>();
        Size k = computed->addVariable("k");
        computed->addVector("V", 2);
        computed->compile("V[k] * 10");
        computed->setValue(k, c.computed);
        EXPECT_EQ(errorOf<Error>([&] { computed->value(); }),
                  evaluationPrefix + "V[k] * 10\n" + fault)
            << c.index;
    }
    // elements read alike, fractions truncated
    struct Read { std::string index; Real expected; };
    const Read reads[] = {{"0", 10.0}, {"1", 20.0}, {"1.75", 20.0}, {"0.25", 10.0}, {"-0", 10.0},
                          {"2 - 1e-9", 20.0}};
    for (const Read& r : reads) {
        auto e = std::make_unique<MathExpression>();
        Real* v = e->vector(e->addVector("v", 2));
        v[0] = 1.0;
        v[1] = 2.0;
        e->compile("v[" + r.index + "] * 10");
        EXPECT_EQ(e->value(), r.expected) << r.index;
    }
}

TEST(MathExpression, ComputedIndexesAreCheckedWhereverTheyAreRead) {
    // inside conditionals, returns, aggregates and nested indexes; the
    // message names the array that was read
    struct Case { std::string formula; Real k; std::string array; std::string shown; };
    const Case cases[] = {
        {"if (k > 0) { return [w[k]]; }; 0", 7.0, "w", "7"},
        {"k > 0 ? w[k - 8] : 0", 1.0, "w", "-7"},
        {"max(w[0], v[k], 1)", 3.0, "v", "3"},
        {"w[v[k]]", 0.0, "w", "100"},
        {"sum(w) + v[floor(k / 0)]", 1.0, "v", "inf"},
        {"v[log(k - 5)]", 1.0, "v", "nan"},
    };
    for (const Case& c : cases) {
        auto e = std::make_unique<MathExpression>();
        Size k = e->addVariable("k");
        Real* v = e->vector(e->addVector("v", 2));
        Real* w = e->vector(e->addVector("W", 3));
        v[0] = 100.0;
        v[1] = 1.0;
        w[0] = w[1] = w[2] = 0.5;
        e->compile(c.formula);
        e->setValue(k, c.k);
        EXPECT_EQ(errorOf<Error>([&] { e->value(); }),
                  evaluationPrefix + c.formula + "\narray '" + c.array + "' of size " +
                      (c.array == "v" ? "2" : "3") + " has no element at index " + c.shown)
            << c.formula;
    }
}

TEST(MathExpression, CharactersOutsideAsciiAreRefusedWithTheirName) {
    // whole characters of two, three and four bytes; a comment may hold any
    struct Case { std::string formula, character; };
    const Case cases[] = {
        {"x1 + \xc3\xa9", "\xc3\xa9"},              // é
        {"x1 * 2 \xe2\x82\xac", "\xe2\x82\xac"},    // €
        {"\xf0\x9f\x98\x80 + x1", "\xf0\x9f\x98\x80"}, // an emoji
        {"x1 + \xe2\x82", "?"},                      // a truncated character
        {"x1 + \xff", "?"},                           // not UTF-8 at all
    };
    for (const Case& c : cases) {
        std::string quoted = c.formula;
        if (c.character == "?")
            quoted = c.formula.substr(0, 5) + std::string(c.formula.size() - 5, '?');
        EXPECT_EQ(compileError(c.formula),
                  prefix + quoted + "\ncharacter '" + c.character + "' is not allowed in a formula")
            << c.formula;
    }
    EXPECT_EQ(withX1X2("x1 + 1 // costs 5 \xe2\x82\xac or \xf0\x9f\x98\x80")->value(), 1.0);
}

TEST(MathExpression, NumbersADoubleCannotHoldAsWrittenAreRefused) {
    // too large, so small that a double holds them with fewer digits or as
    // zero, or written with an exponent the formula language does not read
    const std::string digits(400, '7');
    const std::string tiny = "0." + std::string(400, '0') + "1";
    struct Case { std::string formula, literal; };
    const Case cases[] = {
        {"1e999", "1e999"},
        {"x1 + 2.5E+400", "2.5E+400"},
        {digits, digits.substr(0, 200) + "..."},
        {"1e-320", "1e-320"},
        {"x1 * 1e-999", "1e-999"},
        {"4.9e-324 + x1", "4.9e-324"},
        {"2.2250738585072009E-308", "2.2250738585072009E-308"},  // the largest subnormal
        {tiny, tiny.substr(0, 200) + "..."},
        // the formula language reads no exponent beyond 308, even of numbers a double holds
        {"0e-999", "0e-999"},
        {"x1 + 0.0E+309", "0.0E+309"},
        {"1000e-310", "1000e-310"},
    };
    for (const Case& c : cases) {
        const std::string quote = MathExpression::quoted(c.formula);
        EXPECT_EQ(compileError(c.formula),
                  prefix + quote + "\nnumber out of range in a formula ('" + c.literal + "')")
            << c.formula.substr(0, 20);
        EXPECT_EQ(MathExpression::refusal(c.formula),
                  "number out of range in a formula ('" + c.literal + "')");
    }
    // the largest and smallest normal doubles, zeros however written and long
    // runs of digits that fit are numbers as before
    struct Number { std::string formula; Real expected; };
    const Number numbers[] = {
        {"1.7976931348623157e308", std::numeric_limits<Real>::max()},
        {"2.2250738585072014e-308", std::numeric_limits<Real>::min()},
        {"1e-300", 1e-300},
        {std::string(300, '0') + "12.5", 12.5},
        {"0", 0.0}, {"0.0", 0.0}, {"0e5", 0.0}, {"00.000e-308", 0.0}, {"0E308", 0.0},
    };
    for (const Number& n : numbers)
        EXPECT_EQ(withX1X2(n.formula)->value(), n.expected) << n.formula.substr(0, 20);
}

TEST(MathExpression, ManyImpliedMultiplicationsInALongFormulaAreRefused) {
    // the parser would take time growing with the square of the formula's length
    struct Case { std::string formula; std::string count, tokens; };
    const Case cases[] = {
        {repeated("x1(2); ", 20000) + "x1", "20000", "100001"},
        {repeated("(x1)[2] + ", 10000) + "pi{1}", "10001", "70004"},
        {repeated("abs(x1)(2); ", 20000) + "x1", "20000", "160001"},
        {repeated("max(x1, 1)[2] + ", 10000) + "1", "10000", "100001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compileError(c.formula),
                  prefix + c.formula.substr(0, 200) +
                      "...\ntoo many implied multiplications for the length of the formula (" +
                      c.count + " in " + c.tokens +
                      " tokens, as in 'x(y)' or '(x)(y)'): write them with '*'");
    // written out, or few in a long formula, they compile as before
    auto e = withX1X2(repeated("x1*(2); ", 20000) + "x1(3)");
    e->setValue(0, 0.5);
    EXPECT_EQ(e->value(), 1.5);
    auto few = withX1X2(repeated("x1(2); ", 100) + repeated("x1 * 2; ", 50000) + "(x1)(4)");
    few->setValue(0, 0.5);
    EXPECT_EQ(few->value(), 2.0);
    // a function's arguments are not one either
    auto calls = withX1X2(repeated("max(x1, 2); ", 20000) + "min(x1, 3)");
    calls->setValue(0, 0.5);
    EXPECT_EQ(calls->value(), 0.5);
    // nor an array's index, but a bracket after a read is
    EXPECT_THAT(errorOf<Error>([&] { overArrays(repeated("v[1](2); ", 20000) + "hw"); }),
                ::testing::HasSubstr("too many implied multiplications for the length of the "
                                     "formula (20000 in 160001 tokens"));
    // array reads are not implied multiplications
    auto v = std::make_unique<MathExpression>();
    Size k = v->addVariable("k");
    v->vector(v->addVector("v", 2))[1] = 3.0;
    v->compile(repeated("v[k + 1]; ", 50000) + "v[k + 1] * 2");
    v->setValue(k, 0.0);
    EXPECT_EQ(v->value(), 6.0);
}

TEST(MathExpression, ManySignsBesideNullInALongFormulaCompile) {
    /* In a formula that writes null each sign the lexer joined to an
       operator is split back, in one pass over the tokens: a long formula
       full of them compiles and reads each as written. Split one at a
       time in the middle of the token list, 16,000 took 4 s and more were
       refused. */
    struct Case { std::string formula; Real wanted; }; // x1 = 0.5, x2 = 3
    const Case cases[] = {
        {repeated("null - -x1; ", 20000) + "null - -x1", -0.5},
        {repeated("(null) + -x1; ", 20000) + "(null) + -x1", -0.5},
        {repeated("x2 - -null * x1; ", 20000) + "-x1 + -null * x2 - -null", 2.5},
        {repeated("null - (-x1); ", 20000) + "null + (-x1)", -0.5},
        {repeated("x1 - -x1; ", 20000) + "-x1", -0.5},
    };
    for (const Case& c : cases) {
        auto e = withX1X2(c.formula);
        e->setValue(0, 0.5);
        e->setValue(1, 3.0);
        EXPECT_EQ(e->value(), c.wanted) << c.formula.substr(0, 40);
    }
}

TEST(MathExpression, MessagesQuoteABoundedPrefixOfTheFormula) {
    const std::string euro = "\xe2\x82\xac";
    struct Case { std::string formula, quoted; };
    const Case cases[] = {
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::string(200, 'a') + "..."},
        {repeated(euro, 200), repeated(euro, 200)},
        {repeated(euro, 250), repeated(euro, 200) + "..."},  // whole characters only
        {"a" + repeated(euro, 250), "a" + repeated(euro, 199) + "..."},
        {"a\xe2\x82 b\x80", "a?? b?"},  // bytes that form no character
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathExpression::quoted(c.formula), c.quoted) << c.formula.substr(0, 20);
    // a 2 MB formula gives a short message
    const std::string huge = "x1 := 1; " + repeated("x1 * 2 + ", 230000) + "x1";
    EXPECT_EQ(compileError(huge), prefix + huge.substr(0, 200) +
                                      "...\nassignments are not allowed in a formula (':=')");
}

TEST(MathExpression, VectorAggregatesAgreeWithTheirElementsSummedAndMultiplied) {
    // sums, products, averages and element-wise operations over vectors of
    // up to and beyond sixteen elements (where exprtk unrolls its loops),
    // against the same aggregates taken element by element here: within the
    // rounding of n additions or multiplications, whatever order either
    // takes. The one over sin reads std::sin of this process, bit for bit.
    const auto element = [](Size i) { return 0.1 * i + 1.0 / (i + 1); };
    const auto compiled = [&element](Size n, const char* formula) {
        auto e = std::make_unique<MathExpression>();
        Real* v = e->vector(e->addVector("v", n));
        for (Size i = 0; i < n; ++i)
            v[i] = element(i);
        e->compile(formula);
        return e;
    };
    for (Size n : {3, 5, 16, 17, 20, 33, 40}) {
        Real sum = 0.0, magnitude = 0.0, product = 1.0, affine = 0.0, affineMagnitude = 0.0;
        Real largest = -QL_MAX_REAL;
        for (Size i = 0; i < n; ++i) {
            const Real x = element(i);
            sum += x;
            magnitude += std::fabs(x);
            product *= x;
            affine += x * 1.1 + 0.3;
            affineMagnitude += std::fabs(x * 1.1) + 0.3;
            largest = std::max(largest, std::sin(x) + x);
        }
        // each side's rounding: at most one unit in the last place per operation
        const Real rounding = 2.0 * (n + 2) * QL_EPSILON;
        EXPECT_NEAR(compiled(n, "sum(v)")->value(), sum, rounding * magnitude) << "n=" << n;
        EXPECT_NEAR(compiled(n, "avg(v)")->value(), sum / n, rounding * magnitude / n)
            << "n=" << n;
        EXPECT_NEAR(compiled(n, "mul(v)")->value(), product, rounding * std::fabs(product))
            << "n=" << n;
        EXPECT_NEAR(compiled(n, "sum(v * 1.1 + 0.3)")->value(), affine,
                    2.0 * rounding * affineMagnitude)
            << "n=" << n;
        EXPECT_EQ(compiled(n, "max(sin(v) + v)")->value(), largest) << "n=" << n;
    }
}

TEST(MathExpression, ABracketRightAfterAnArrayReadOrACallMultipliesIt) {
    // as after a variable or a bracket; the read or the call was dropped
    // (v[1](hw) was hw, abs(hw)(2) was 2, sum(v)[2] was 2)
    struct Case { std::string implied, written; };
    const Case cases[] = {
        {"v[1](hw)", "v[1] * hw"},
        {"v[](2)", "v[] * 2"},
        {"v[1](v[0])", "v[1] * v[0]"},
        {"v[1]{3}", "v[1] * 3"},
        {"v[1][3]", "v[1] * 3"},
        {"1 + v[1](hw) / 4", "1 + v[1] * hw / 4"},
        {"W[v[1](0.5)]", "W[v[1] * 0.5]"},
        {"(v[])(2)", "v[] * 2"},
        {"v[0](hw)(3)", "v[0] * hw * 3"},
        {"abs(hw)(2)", "abs(hw) * 2"},
        {"sum(v)[2]", "sum(v) * 2"},
        {"max(hw, 0.5)(hw)", "max(hw, 0.5) * hw"},
        {"abs(hw){W[2]}", "abs(hw) * W[2]"},
        {"avg(W)(hw)(2)", "avg(W) * hw * 2"},
        {"1 - exp(hw)[v[1]] / 4", "1 - exp(hw) * v[1] / 4"},
        {"sum(abs(v)(2))", "sum(abs(v) * 2)"},
        {"W[abs(hw)(4)]", "W[abs(hw) * 4]"},
        {"if (hw > 0, 2, 5)(3)", "if (hw > 0, 2, 5) * 3"},
        {"switch { case hw > 0 : 2; default : 5; }(3)",
         "switch { case hw > 0 : 2; default : 5; } * 3"},
        {"not(hw)(3)", "not(hw) * 3"},
        {"$f00(hw, hw, hw)(3)", "$f00(hw, hw, hw) * 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(overArrays(c.implied)->value(), overArrays(c.written)->value()) << c.implied;
    EXPECT_EQ(overArrays("v[1](hw)")->value(), 0.5);
    EXPECT_EQ(overArrays("v[1](v[0])")->value(), 2.0);
    EXPECT_EQ(overArrays("v[](2)")->value(), 4.0);
    EXPECT_EQ(overArrays("abs(hw)(2)")->value(), 0.5);
    EXPECT_EQ(overArrays("sum(v)[2]")->value(), 6.0);
    EXPECT_EQ(overArrays("if (hw > 0, 2, 5)(3)")->value(), 6.0);
}

TEST(MathExpression, AnOperandNextToAWordWithNoOperatorIsRefused) {
    // the parser read what followed as a second formula and gave its value:
    // 2 + true(hw) was hw, hw * false(1) was 1, hw if(1, 2, 3) was 2
    struct Case { std::string formula, before, after; };
    const Case refused[] = {
        {"2 + true(hw)", "true", "("},     {"hw * false(1)", "false", "("},
        {"2 + false {hw}", "false", "{"},  {"FALSE(hw)", "FALSE", "("},
        {"null(hw)", "null", "("},         {"true abs(hw)", "true", "abs"},
        {"2 + true hw", "true", "hw"},     {"true 3", "true", "3"},
        {"hw true", "hw", "true"},         {"(hw) null", ")", "null"},
        {"v[0] false", "]", "false"},      {"hw if(1, 2, 3)", "hw", "if"},
        {"2 if (hw > 0, 1, 2)", "2", "if"}, {"abs(hw) not(hw)", ")", "not"},
        {"hw switch { case hw > 0 : 1; default : 2; }", "hw", "switch"},
        {"true return [1]", "true", "return"},
        {"if (hw > 0, 1, 2) true", ")", "true"},
        // a multi-way switch opens a statement as a word does: (hw) [*] {...} was its value
        {"(hw) [*] { case hw > 0 : 3; }", ")", "[*]"},
        {"abs(hw)\n[*] { case hw > 0 : 3; }", ")", "[*]"},
        {"v[0] /* c */ [*] { case hw > 0 : 3; }", "]", "[*]"},
        {"switch { case hw > 0 : 1; default : 2; }[*] { case hw > 0 : 3; }", "}", "[*]"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(errorOf<Error>([&] { overArrays(c.formula); }),
                  prefix + c.formula + "\nno operator between '" + c.before + "' and '" + c.after +
                      "' (write it, as in '" + c.before + " * " + c.after +
                      "'): the parser would read what follows as a second formula and give its "
                      "value")
            << c.formula;
    // where the operator is written, or the word is syntax, the value is the formula's
    const std::vector<ArrayRead> kept = {
        {"2 + true * (hw)", 2.25},
        {"hw * false * (1)", 0.0},
        {"if (hw > 0) true; else false;", 1.0},
        {"if ((hw) < 0) {true} else {false}", 0.0},
        {"if (hw > 0, true, false) + 1", 2.0},
        {"switch { case hw > 0 : true; default : false; }", 1.0},
        {"true and hw > 0", 1.0},
        {"hw > 0 ? true : false", 1.0},
        {"not(true) or false", 0.0},
        {"sum(v) mand(1, 1)", 3.0},
        {"3(hw)", 0.75},
        {"true; hw", 0.25},
        {"2 [*] { case hw > 0 : 3; }", 6.0},
        {"hw; [*] { case hw > 0 : 3; }", 3.0},
        {"(hw) * [*] { case hw > 0 : 3; }", 0.75},
    };
    expectValues(kept);
}

TEST(MathExpression, NothingAfterAnOperandStartsASecondFormulaSilently) {
    // every way an operand ends before every way a formula starts, with nothing,
    // a space, a newline or a comment between: refused, or one formula's value (a
    // product where the parser writes one), never the value of what follows alone
    const std::vector<std::string> ends = {
        "hw",  "7",       "k",      "(hw)", "{hw}",           "[hw]",
        "abs(hw)", "v[1]", "sum(v)", "pi", "$f00(hw, 2, 3)", "if (hw > 0, 7, 4)",
        "switch { case hw > 0 : 7; default : 4; }", "[*] { case hw > 0 : 7; }", "true"};
    const std::vector<std::string> starts = {
        "3",         "hw",          "k",         "(3)",       "{3}",
        "[3]",       "v[0] * 3",    "abs(3)",    "sum(W)",    "pi",
        "frac(3.5)", "not(false)",  "true",      "false",     "if (hw > 0, 3, 4)",
        "if (hw > 0) 3; else 4;",   "switch { case hw > 0 : 3; default : 4; }",
        "[*] { case hw > 0 : 3; }", "return [3]", "$f00(1, 2, 6)"};
    const std::vector<std::string> between = {"", " ", "\n", " /* c */ ", " // c\n", " # c\n"};
    for (const std::string& start : starts) {
        Real alone = Null<Real>();
        try {
            alone = overArrays(start)->value();
        } catch (const Error&) {
            // refused alone (return): nothing may give a value for it
        }
        for (const std::string& end : ends)
            for (const std::string& gap : between) {
                const std::string formula = end + gap + start;
                std::unique_ptr<MathExpression> e;
                try {
                    e = overArrays(formula);
                } catch (const Error&) {
                    continue;
                }
                EXPECT_NE(e->value(), alone) << formula;
            }
    }
}

TEST(MathExpression, ElementWiseOperationsOnArraysOfDifferentSizesAreRefused) {
    // exprtk ran them over the shorter array: sum(v * W) was 50, the last
    // element of W left out, and a choice was cut to the shorter one
    struct Case { std::string formula, first, firstSize, second, secondSize, where; };
    const std::string operation = "an element-wise operation";
    const std::string choice = "a choice between them";
    const Case refused[] = {
        {"sum(v * W)", "v", "2", "W", "3", operation},
        {"sum(W + v)", "W", "3", "v", "2", operation},
        {"sum(v > w)", "v", "2", "w", "3", operation},
        {"avg(W == v) + hw", "W", "3", "v", "2", operation},
        {"sum(sin(v) * W)", "v", "2", "W", "3", operation},
        {"sum((v + v) ^ W)", "v", "2", "W", "3", operation},
        {"sum(sum(W) * V - W)", "V", "2", "W", "3", operation},
        {"max(2 * W / (1 + v))", "W", "3", "v", "2", operation},
        {"sum(hw > 0 ? v : W)", "v", "2", "W", "3", choice},
        {"sum(if (hw > 0, W, v))", "W", "3", "v", "2", choice},
    };
    for (const Case& c : refused)
        EXPECT_EQ(errorOf<Error>([&] { overArrays(c.formula); }),
                  prefix + c.formula + "\narrays '" + c.first + "' (size " + c.firstSize +
                      ") and '" + c.second + "' (size " + c.secondSize +
                      ") differ in size in " + c.where)
            << c.formula;
    // arrays of one size, or an array and the reduction of another, stay
    expectValues({
        {"sum(v * v)", 5.0},
        {"sum(W * (W > 15))", 50.0},
        {"sum(v * sum(W) - v)", 177.0},
        {"sum(hw > 0 ? W : 2 * W)", 60.0},
    });
}

TEST(MathExpression, AnIndexOnANumberIsRefused) {
    // it was read as a product with the bracket: HW[0] was 0, k[2] was 4
    struct Case { std::string formula, name; };
    const Case cases[] = {
        {"HW[0]", "HW"},     {"hw[1] + 1", "hw"}, {"k[2] * hw", "k"},   {"v[0] + Pi[0]", "Pi"},
        {"true[1]", "true"}, {"null[0]", "null"}, {"W[hw[0]]", "hw"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf<Error>([&] { overArrays(c.formula); }),
                  prefix + c.formula + "\n'" + c.name + "' is not an array")
            << c.formula;
    EXPECT_EQ(compileError("x1[0] * 2"), prefix + "x1[0] * 2\n'x1' is not an array");
}

TEST(MathExpression, AWholeArrayWhereANumberIsWantedIsRefused) {
    // as the value, an operand, an argument, a condition or an index exprtk
    // read the array's first element (v * hw was v[0] * hw)
    struct Case { std::string formula, name; };
    const Case refused[] = {
        {"v * hw", "v"},
        {"v[0] * v", "v"},
        {"V", "V"},
        {"v(2)", "v"},
        {"2 v", "v"},
        {"sin(v)", "v"},
        {"v > 1 ? 1 : 0", "v"},
        {"if (v > 1) 1; else 0", "v"},
        {"switch { case v > 1 : 1; default : 0; }", "v"},
        {"v == W", "v"},
        {"max(v, 1)", "v"},
        {"sum(v, 1)", "v"},
        {"hypot(v, 1) + clamp(0, v, 1)", "v"},
        {"not(v) or hw", "v"},
        {"W[v]", "v"},
        {"return [hw, W]", "W"},
        {"sum(v ? v : W)", "v"},
        {"hw > 0 ? W : v", "W"},
        {"sum(W) * v", "v"},
        {"2 ^ v", "v"},
        {"pow(hw, W) + 1", "W"},
        {"v == null", "v"},
        {"null * W", "W"},
        {"sum(mod(v, null))", "v"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(errorOf<Error>([&] { overArrays(c.formula); }),
                  prefix + c.formula + "\narray '" + c.name +
                      "' is used where a number is wanted: " + remedy(c.name))
            << c.formula;
    // the reductions of one array, whole or element-wise computed, stay numbers
    expectValues({
        {"sum(v)", 3.0},          {"avg(W)", 20.0},          {"min(v) + max(W)", 31.0},
        {"mul(v * 2)", 8.0},      {"sum(v > 1)", 1.0},       {"sum(v * hw) * 4", 3.0},
        {"sum(-v) + v[]", -1.0},  {"sum(hw > 0 ? v : 2 * v)", 3.0},
        {"sum(hw < 0 ? v : 2 * v)", 6.0},
    });
}

TEST(MathExpression, AnArrayOperandOfAnOperatorThatIsNotElementWiseIsRefused) {
    // %, & and | computed on the first element (sum(v % 2) was 1), and & or |
    // with a constant dropped the array (sum(v | 1) was 1, not 2)
    struct Case { std::string formula, name, symbol; };
    const Case refused[] = {
        {"sum(v % 2)", "v", "%"},     {"sum(2 % v)", "v", "%"},   {"sum(W % v)", "W", "%"},
        {"sum(sin(V) % 2)", "V", "%"}, {"sum(v & W)", "v", "&"}, {"sum(v & 0)", "v", "&"},
        {"sum(1 & v)", "v", "&"},     {"sum(v | 1)", "v", "|"},   {"sum(0 | (v > 1))", "v", "|"},
        {"sum(v) | W", "W", "|"},     {"v % 2", "v", "%"},
    };
    for (const Case& c : refused)
        EXPECT_EQ(errorOf<Error>([&] { overArrays(c.formula); }),
                  prefix + c.formula + "\narray '" + c.name + "' is an operand of '" + c.symbol +
                      "', which is not element-wise: " + remedy(c.name))
            << c.formula;
    // the logical words are element-wise, and % & | of numbers stay as they were
    expectValues({
        {"sum(v and 1)", 2.0},  {"sum(v or 0)", 2.0},          {"sum(not(v > 1))", 1.0},
        {"sum(v xor 1)", 0.0},  {"sum(v nand (v > 1))", 1.0},  {"v[1] % 2 + sum(W) % 7", 4.0},
        {"(hw & 1) + (0 | hw)", 2.0}, {"mod(v[1] * 3, 4)", 2.0},
    });
}

TEST(MathExpression, LiteralsAreReadAsStrtodReadsThem) {
    // the double nearest to the literal, bit for bit; exprtk's own reading
    // was an ulp off for some (0.9999999999999999 was 1)
    std::vector<std::string> literals = {
        "0.9999999999999999", "0.64878349370936180", "0.0076328995356726924",
        "1.93", "6.94", "3.611", "2.8101", "19.12683", "9.54291126642",
        "12345678901234567", "4.9406564584124654e-300", "1.7976931348623157e308",
        "2.2250738585072014e-308", "0.1", "123.456e-5", ".5", "5."};
    std::mt19937_64 random(20241214);
    for (int digits = 1; digits <= 17; ++digits)
        for (int n = 0; n < 60; ++n) {
            std::string m(1, char('1' + random() % 9));
            for (int d = 1; d < digits; ++d)
                m += char('0' + random() % 10);
            const std::size_t point = random() % (m.size() + 1);
            literals.push_back(m.substr(0, point) + "." + m.substr(point) +
                               (n % 3 == 0 ? "e" + std::to_string(int(random() % 40) - 20) : ""));
        }
    for (const std::string& l : literals)
        EXPECT_EQ(bitsOf(withX1X2(l)->value()), bitsOf(std::strtod(l.c_str(), nullptr))) << l;
    // an index just below 1 reads the element below it
    EXPECT_EQ(overArrays("v[0.9999999999999999]")->value(), 1.0);
    EXPECT_EQ(overArrays("v[1.9999999999999998]")->value(), 2.0);
}

TEST(MathExpression, WordsOfTheLanguageAndTheirUseAsNames) {
    for (const std::string w : {"true", "NULL", "False", "if", "and", "sum", "Max", "exp", "not"})
        EXPECT_TRUE(MathExpression::isLanguageWord(w)) << w;
    for (const std::string n : {"hw", "pi", "inf", "x1", "nullx", "v"})
        EXPECT_FALSE(MathExpression::isLanguageWord(n)) << n;
    // listed where the formula reads a value; the language's own syntax is not
    struct Case { std::string formula; std::vector<std::string> words; };
    const Case cases[] = {
        {"null * 2 + TRUE", {"null", "true"}},
        {"null(2) + false", {"false", "null"}},
        {"max(hw, 1) + exp(1)", {}},
        {"hw > 0 and not(df)", {}},
        {"if (hw) true; else false", {"false", "true"}},
        {"if (hw > 0) 1; else 0;", {}},
        {"if (hw > 0, 1, 0) or (df XOR hw)", {}},
        {"switch { case hw > 0 : 1; default : 0; }", {}},
        {"return [hw]", {}},
        {"and * 2 + (or) - sum", {"and", "or", "sum"}},
        {"hw + not", {"not"}},
        {"// null", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MathExpression::languageWordsAsNames(c.formula), c.words) << c.formula;
}
