// The shared formula engine: variables, vectors, constants and the refused constructs.
#include <esg/math/expression/mathexpression.hpp>
#include "support.hpp"
#include <gtest/gtest.h>
#include <ql/errors.hpp>
#include <ql/mathconstants.hpp>
#include <algorithm>
#include <ql/utilities/null.hpp>
#include <cmath>
#include <limits>
#include <memory>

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
    auto repeated = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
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
        std::string msg = compileError(f);
        EXPECT_EQ(msg.rfind(prefix + f + "\n", 0), 0u) << f.substr(0, 40);
        EXPECT_GT(msg.size(), prefix.size() + f.size() + 1) << f.substr(0, 40);
    }
}
