// Path calculations over other paths: arithmetic, functions, returns, shift,
// fund, overwrite and formulas, on given arrays and through the protocol.
#include "calcs_support.hpp"
#include <esg/calculations/additionalcalc/wrappers/arithmeticcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/functioncalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/mathexprcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/rearrangecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/returncalc.hpp>
#include <esg/calculations/additionalcalc/valuecalc.hpp>
#include <gtest/gtest.h>
#include <ql/errors.hpp>
#include <ql/mathconstants.hpp>
#include <cmath>
#include <functional>
#include <limits>

using namespace QuantLib;
using namespace calcs_test;

namespace {

    typedef ext::shared_ptr<ProcessValue> PV;

    // Unequal steps on purpose (0.25, 0.25, 0.5, 1.0), so any calculation that wrongly reads the
    // grid spacing would show up in the values.
    TimeGridExt grid5() { return grid({0.0, 0.25, 0.5, 1.0, 2.0}); }

    // A named input whose path is just the given values, so expected outputs can be worked out by
    // hand.
    PV leaf(const std::string& name, std::vector<Real> values) {
        return ext::make_shared<ConstantArrayCalc>(name, std::move(values));
    }

    std::vector<Real> values(const Array& a) { return std::vector<Real>(a.begin(), a.end()); }

    // the path a calculation gives through the scenario protocol on the grid
    std::vector<Real> protocolPath(const ext::shared_ptr<ProcessValue>& calc, const TimeGridExt& g) {
        calc->set_array(g);
        calc->calc_arr(g);
        std::vector<Real> out = values(calc->current_path_arr());
        calc->set_calculated_flag(false);
        return out;
    }

}

// Checks every arithmetic class and operator for its composed name, its type string and each
// pointwise value. The expected value comes from the lambda applied to the same inputs.
TEST(ArithmeticCalcs, NamesKindsAndValuesOfEveryClass) {
    TimeGridExt g = grid5();
    PV a = leaf("a", {1, -2, 3, 4, 0});
    PV b = leaf("b", {2, 4, -1, 0, 0});
    struct Case {
        PV calc;
        std::string name, kind;
        std::function<Real(Real, Real)> f;
    };
    // Constants appear in names with six decimals ("2.500000"). The operator forms further down
    // must produce exactly the names of the explicit classes they stand for.
    const Case cases[] = {
        {ext::make_shared<AdditionWrapperCalc>(a, b), "a+b", "addition", [](Real x, Real y) { return x + y; }},
        {ext::make_shared<SubtractionWrapperCalc>(a, b), "a-b", "subtraction", [](Real x, Real y) { return x - y; }},
        {ext::make_shared<MultiplicationWrapperCalc>(a, b), "a*b", "multiplication", [](Real x, Real y) { return x * y; }},
        {ext::make_shared<DivisionWrapperCalc>(a, b), "a/b", "division", [](Real x, Real y) { return x / y; }},
        {ext::make_shared<AdditionConstUnderlyingWrapperCalc>(a, 2.5), "a+2.500000", "addition", [](Real x, Real) { return 2.5 + x; }},
        {ext::make_shared<SubtractionConstUnderlyingWrapperCalc>(a, 2.5), "a-2.500000", "subtraction", [](Real x, Real) { return x - 2.5; }},
        {ext::make_shared<MultiplicationConstUnderlyingWrapperCalc>(a, 2.5), "a*2.500000", "multiplication", [](Real x, Real) { return 2.5 * x; }},
        {ext::make_shared<DivisionConstUnderlyingWrapperCalc>(a, 2.5), "a/2.500000", "division", [](Real x, Real) { return x / 2.5; }},
        {ext::make_shared<AdditionConstReverseUnderlyingWrapperCalc>(2.5, a), "2.500000+a", "addition", [](Real x, Real) { return 2.5 + x; }},
        {ext::make_shared<SubtractionConstReverseUnderlyingWrapperCalc>(2.5, a), "2.500000-a", "subtraction", [](Real x, Real) { return 2.5 - x; }},
        {ext::make_shared<MultiplicationConstReverseUnderlyingWrapperCalc>(2.5, a), "2.500000*a", "multiplication", [](Real x, Real) { return 2.5 * x; }},
        {ext::make_shared<DivisionConstReverseUnderlyingWrapperCalc>(2.5, a), "2.500000/a", "division", [](Real x, Real) { return 2.5 / x; }},
        {ext::make_shared<MinusOperCalc>(a), "(-1)*a", "multiplication", [](Real x, Real) { return -x; }},
        {ext::make_shared<LinearOperWrapperCalc>("lin", a, 2.0, 1.0), "lin", "linearoperwrapper", [](Real x, Real) { return 1.0 + 2.0 * x; }},
        // operators build the same calculations
        {a + b, "a+b", "addition", [](Real x, Real y) { return x + y; }},
        {2.5 - a, "2.500000-a", "subtraction", [](Real x, Real) { return 2.5 - x; }},
        {2.5 * a, "2.500000*a", "multiplication", [](Real x, Real) { return 2.5 * x; }},
        {a / 2.0, "a/2.000000", "division", [](Real x, Real) { return x / 2.0; }},
        {-a, "(-1)*a", "multiplication", [](Real x, Real) { return -1.0 * x; }},
    };
    // These copies of the leaf inputs feed the expectation lambdas, so they must stay in step with
    // a and b above.
    const std::vector<Real> xa = {1, -2, 3, 4, 0}, xb = {2, 4, -1, 0, 0};
    for (const Case& c : cases) {
        EXPECT_EQ(c.calc->name(), c.name);
        EXPECT_EQ(c.calc->type(), c.kind) << c.name;
        std::vector<Real> path = protocolPath(c.calc, g);
        ASSERT_EQ(path.size(), 5u);
        for (Size i = 0; i < 5; ++i) {
            Real expected = c.f(xa[i], xb[i]);
            // EXPECT_EQ never holds for NaN, so NaN expectations are checked with isnan. For
            // example, a/b at point 4 is 0/0.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(path[i])) << c.name << " at " << i;
            else
                EXPECT_EQ(path[i], expected) << c.name << " at " << i;
        }
    }
    // a zero divisor gives IEEE values at that point only
    std::vector<Real> q = protocolPath(ext::make_shared<DivisionWrapperCalc>(a, b), g);
    EXPECT_TRUE(std::isinf(q[3]));
    EXPECT_TRUE(std::isnan(q[4]));
    EXPECT_EQ(q[0], 0.5);
}

// The identity calculation takes its type and model type from its input. After calc_arr its path
// is the model's own array, which the test compares by address, not by value.
TEST(ArithmeticCalcs, IdentityForwardsToItsInput) {
    TimeGridExt g = grid({0.0, 1.0, 2.0});
    auto model = ext::make_shared<FlatRateModel>("hw");
    auto id = ext::make_shared<IdentityWrapperCalc>("same", model);
    auto plus = ext::make_shared<PlusOperCalc>(model);
    EXPECT_EQ(plus->name(), "(+1)*hw");
    EXPECT_EQ(id->source_name(), "");
    EXPECT_EQ(id->type(), model->type());
    EXPECT_EQ(id->model_type(), model->model_type());
    id->set_array(g);
    model->setPath(Array(3, 0.02));
    id->calc_arr(g);
    EXPECT_EQ(&id->current_path_arr(), &model->current_path_arr());
    // on given arrays and analytically it gives its input's values
    EXPECT_EQ(values(id->test_calc_arr(std::vector<Array>{Array(3, 0.7)}, g)),
              std::vector<Real>(3, 0.7));
    model->setAnalytic(0.04);
    EXPECT_EQ(values(id->analytic_path(g)), std::vector<Real>(3, 0.04));
}

// Names are fixed when the calculation is built, so renaming a later leaves "a+b" unchanged.
// source_name reads the inputs' current names, so it reports "renamed".
TEST(ArithmeticCalcs, NamesAreComposedOnceAndEmptyInputsRefused) {
    PV a = leaf("a", {1, 2});
    PV b = leaf("b", {1, 2});
    auto sum = ext::make_shared<AdditionWrapperCalc>(a, b);
    a->setName("renamed");
    EXPECT_EQ(sum->name(), "a+b");
    EXPECT_EQ(sum->source_name(), "renamed, b");

    PV none;
    // Every constructor and operator given a null input must refuse it with the same message,
    // before any use of that input.
    const std::function<void()> builds[] = {
        [&] { AdditionWrapperCalc(a, none); },
        [&] { AdditionWrapperCalc(none, b); },
        [&] { AdditionConstReverseUnderlyingWrapperCalc(1.0, none); },
        [&] { MinusOperCalc x(none); },
        [&] { PlusOperCalc x(none); },
        [&] { IdentityWrapperCalc("i", none); },
        [&] { LinearOperWrapperCalc("l", none, 1.0, 0.0); },
        [&] { -none; },
        [&] { 2.0 / none; },
        [&] { ReturnWrapperCalc("r", none, "diff"); },
        [&] { ShiftWrapperCalc("s", none, 1); },
        [&] { UnaryFunctionWrapperCalc("u", none, "log"); },
        [&] { BinaryFunctionWrapperCalc("u", a, none, "max"); },
        [&] { OverwriteWrapperCalc("o", none, 0, {1.0}); },
    };
    for (const auto& build : builds)
        EXPECT_EQ(errorOf<Error>(build), "processvalue is null");
    // The fund reports which entry is null, counted from 0: here position 1 of {a, none}.
    EXPECT_EQ(errorOf<Error>([&] { FundWrapperCalc("f", {1.0, 1.0}, {a, none}); }),
              "processvalue is null : position 1");
}

TEST(FunctionCalcs, ValuesNamesAndRefusals) {
    TimeGridExt g = grid({0.0, 1.0, 2.0});
    PV p = leaf("p", {1, 5, 2}), q = leaf("q", {4, 0, 3}), r = leaf("r", {2, 2, 9});
    // Function names are matched regardless of case, but the type string keeps the spelling as
    // given ("MAX", "Max"). The values work out as max(1,4,2)=4, max(5,0,2)=5 and max(2,3,9)=9.
    auto mx = ext::make_shared<MultaryFunctionWrapperCalc>("mx", std::vector<PV>{p, q, r}, "MAX");
    auto mn = ext::make_shared<MultaryFunctionWrapperCalc>("mn", std::vector<PV>{p, q, r}, "min");
    EXPECT_EQ(protocolPath(mx, g), (std::vector<Real>{4, 5, 9}));
    EXPECT_EQ(protocolPath(mn, g), (std::vector<Real>{1, 0, 2}));
    EXPECT_EQ(mx->type(), "multaryfunction_MAX");

    auto bmax = ext::make_shared<BinaryFunctionWrapperCalc>("b", p, q, "Max");
    auto m2 = ext::make_shared<MultaryFunctionWrapperCalc>("m2", std::vector<PV>{p, q}, "max");
    // A two-input max must agree point by point with the binary max on the same inputs.
    EXPECT_EQ(protocolPath(bmax, g), protocolPath(m2, g));
    EXPECT_EQ(bmax->type(), "binaryfunction_Max");

    // NaN: a NaN running value stays, a NaN input is passed over
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    Array first(2), second(2);
    first[0] = nan; first[1] = 1.0;
    second[0] = 1.0; second[1] = nan;
    // Point 0: the running value starts as NaN and stays NaN. Point 1: the running value 1.0 is
    // kept and the NaN input is skipped. The result therefore depends on input order.
    Array both = m2->test_calc_arr(std::vector<Array>{first, second}, g);
    EXPECT_TRUE(std::isnan(both[0]));
    EXPECT_EQ(both[1], 1.0);

    auto ln = ext::make_shared<UnaryFunctionWrapperCalc>("l", leaf("ones", {1, 1, 1}), "log");
    auto ex = ext::make_shared<UnaryFunctionWrapperCalc>("e", leaf("zeros", {0, 0, 0}), "Exp");
    // Expected values: log(1)=0 and exp(0)=1.
    EXPECT_EQ(protocolPath(ln, g), std::vector<Real>(3, 0.0));
    EXPECT_EQ(protocolPath(ex, g), std::vector<Real>(3, 1.0));
    EXPECT_EQ(ln->type(), "unaryfunction_log");

    // The name is not trimmed, so a leading space makes " log" unknown.
    EXPECT_EQ(errorOf<Error>([&] { UnaryFunctionWrapperCalc("u", p, " log"); }),
              "unknown unary function type :  log\navailable - log, exp");
    EXPECT_EQ(errorOf<Error>([&] { BinaryFunctionWrapperCalc("b", p, q, "sum"); }),
              "unknown binary function type : sum\navailable - min, max");
    EXPECT_EQ(errorOf<Error>([&] { MultaryFunctionWrapperCalc("m", {p}, "sum"); }),
              "unknown multary function type : sum\navailable - min, max");
    // A single input is refused for the multary form, while an empty list gets its own message.
    EXPECT_EQ(errorOf<Error>([&] { MultaryFunctionWrapperCalc("m", {p}, "max"); }),
              "processvalue size must be greater than 2");
    EXPECT_EQ(errorOf<Error>([&] { MultaryFunctionWrapperCalc("m", {}, "max"); }),
              "processvalue list is empty");
}

TEST(ReturnCalcs, EveryKindStartsAtZero) {
    struct Case { std::string kind; std::vector<Real> expected; };
    // Kind names are matched regardless of case and accept the plural forms shown, yet "DIFFS" is
    // refused. Tracing 100, 110, 121: the step return at point 2 is 121/110-1 = 0.1, and the
    // cumulative one is 121/100-1 = 0.21.
    const Case cases[] = {
        {"returns", {0.0, 110.0 / 100.0 - 1.0, 121.0 / 110.0 - 1.0}},
        {"LogReturn", {0.0, std::log(110.0 / 100.0), std::log(121.0 / 110.0)}},
        {"cumreturn", {0.0, 110.0 / 100.0 - 1.0, 121.0 / 100.0 - 1.0}},
        {"cumLogReturns", {0.0, std::log(110.0 / 100.0), std::log(121.0 / 100.0)}},
        {"DIFF", {0.0, 10.0, 11.0}},
    };
    // unequal steps: returns are per step, the grid is not read
    TimeGridExt g = grid({0.0, 0.1, 2.0});
    for (const Case& c : cases) {
        auto r = ext::make_shared<ReturnWrapperCalc>("r", leaf("x", {100, 110, 121}), c.kind);
        EXPECT_EQ(r->type(), "return");
        EXPECT_EQ(protocolPath(r, g), c.expected) << c.kind;
        // a flat given path has no returns
        EXPECT_EQ(values(r->test_calc_arr(std::vector<Array>{Array(2, 5.0)}, g)),
                  std::vector<Real>(2, 0.0))
            << c.kind;
    }
    // a one-point grid
    auto one = ext::make_shared<ReturnWrapperCalc>("r", leaf("x", {100}), "return");
    // A one-point grid still gives the leading zero and nothing more.
    EXPECT_EQ(protocolPath(one, grid({0.0})), std::vector<Real>(1, 0.0));

    for (const std::string bad : {"", " return", "DIFFS", "ret"})
        EXPECT_EQ(errorOf<Error>([&] { ReturnWrapperCalc("r", leaf("x", {1}), bad); }),
                  "unknown return type : " + bad +
                      "\navailable - return, logreturn, cumreturn, cumlogreturn, diff");
}

// A positive shift lags: point i takes x[i-k]. The first k points take the fill, or the first
// value when the fill is Null. For example, shift 2 gives {1,1,1,2,3}. A negative shift leads and
// fills the tail the same way with the last value.
TEST(ShiftCalcs, LagsLeadsAndBounds) {
    TimeGridExt g = grid5();
    const std::vector<Real> x = {1, 2, 3, 4, 5};
    const Real none = Null<Real>();
    struct Case { int shift; Real fill; std::vector<Real> expected; };
    const Case cases[] = {
        {2, none, {1, 1, 1, 2, 3}},  {2, 0.0, {0, 0, 1, 2, 3}},
        {-2, none, {3, 4, 5, 5, 5}}, {-2, 9.0, {3, 4, 5, 9, 9}},
        {-1, none, {2, 3, 4, 5, 5}}, {0, 7.0, {1, 2, 3, 4, 5}},
        {4, none, {1, 1, 1, 1, 1}},  {-4, none, {5, 5, 5, 5, 5}},
    };
    for (const Case& c : cases) {
        auto s = ext::make_shared<ShiftWrapperCalc>("s", leaf("x", x), c.shift, c.fill);
        EXPECT_EQ(protocolPath(s, g), c.expected) << c.shift;
        EXPECT_EQ(s->type(), "shift");
    }
    // A shift of plus or minus 4 is the largest accepted on 5 points. Plus or minus 5 is refused
    // when the arrays are set up, not at construction.
    for (int k : {5, -5}) {
        auto s = ext::make_shared<ShiftWrapperCalc>("s", leaf("x", x), k);
        EXPECT_EQ(errorOf<Error>([&] { s->set_array(g); }),
                  "shift(" + std::to_string(k) + ") is greater than timegrid size(5)");
    }
    // given arrays shorter than the shift are refused, never read or written past their end
    for (int k : {3, -3}) {
        auto s = ext::make_shared<ShiftWrapperCalc>("s", leaf("x", x), k);
        EXPECT_EQ(errorOf<Error>([&] { s->test_calc_arr(std::vector<Array>{Array(3, 1.0)}, g); }),
                  "shift(" + std::to_string(k) + ") is greater than timegrid size(3)");
    }
}

// The fund is the weighted sum of its inputs at each point: 0.6*100 + 0.4*50 = 80, then 0.6*110 +
// 0.4*40 = 82.
TEST(FundAndOverwriteCalcs, ValuesAndRefusals) {
    TimeGridExt g = grid({0.0, 1.0});
    auto fund = ext::make_shared<FundWrapperCalc>(
        "f", std::vector<Real>{0.6, 0.4}, std::vector<PV>{leaf("a", {100, 110}), leaf("b", {50, 40})});
    std::vector<Real> y = protocolPath(fund, g);
    EXPECT_EQ(y, (std::vector<Real>{0.4 * 50.0 + 0.6 * 100.0, 0.4 * 40.0 + 0.6 * 110.0}));
    EXPECT_EQ(fund->type(), "fund");
    PV a = leaf("a", {1, 2});
    EXPECT_EQ(errorOf<Error>([&] { FundWrapperCalc("f", {}, {a}); }), "weights is empty");
    EXPECT_EQ(errorOf<Error>([&] { FundWrapperCalc("f", {1, 2}, {a, a, a}); }),
              "processvalues and weights must be same size");
    EXPECT_EQ(errorOf<Error>([&] { FundWrapperCalc("f", {1}, {}); }), "processvalue list is empty");
    // test_calc_arr needs one array per weight; a single array for two weights is refused.
    EXPECT_EQ(errorOf<Error>([&] { fund->test_calc_arr(std::vector<Array>{Array(2, 1.0)}, g); }),
              "array size(1) must be same to weights size(2)");

    TimeGridExt g5 = grid5();
    const std::vector<Real> x = {1, 2, 3, 4, 5};
    // Overwriting from point 3 on a 5-point grid leaves room for only two values. values() still
    // keeps all three for later use on a longer grid.
    auto tail = ext::make_shared<OverwriteWrapperCalc>("o", leaf("x", x), 3, std::vector<Real>{9, 9, 9});
    EXPECT_EQ(protocolPath(tail, g5), (std::vector<Real>{1, 2, 3, 9, 9}));
    EXPECT_EQ(tail->values().size(), 3u);  // kept for a longer grid
    TimeGridExt g6 = grid({0.0, 0.25, 0.5, 1.0, 2.0, 3.0});
    auto longer = ext::make_shared<OverwriteWrapperCalc>("o", leaf("x", {1, 2, 3, 4, 5, 6}), 3,
                                                         std::vector<Real>{9, 9, 9});
    // After a first run on the shorter grid, the longer grid must use all three values. The
    // earlier run must not have trimmed them.
    protocolPath(longer, g5);
    EXPECT_EQ(protocolPath(longer, g6), (std::vector<Real>{1, 2, 3, 9, 9, 9}));
    auto head = ext::make_shared<OverwriteWrapperCalc>("o", leaf("x", x), 0, std::vector<Real>{7});
    EXPECT_EQ(protocolPath(head, g5), (std::vector<Real>{7, 2, 3, 4, 5}));
    EXPECT_EQ(head->type(), "overwrite");

    struct Bad { int start; std::vector<Real> values; std::string message; };
    // Each of these is accepted at construction and refused at set_array. A start of 5 equals the
    // point count, so it is already outside the grid.
    const Bad bad[] = {
        {-1, {1.0}, "start_pos must be positive"},
        {0, {}, "vaules is empty"},
        {5, {1.0}, "start_pos(5) is beyond the time grid (5 points)"},
    };
    for (const Bad& b : bad) {
        auto o = ext::make_shared<OverwriteWrapperCalc>("o", leaf("x", x), b.start, b.values);
        EXPECT_EQ(errorOf<Error>([&] { o->set_array(g5); }), b.message);
    }
    // A negative start is checked on the test_calc_arr route as well, not only at set-up.
    auto negative = ext::make_shared<OverwriteWrapperCalc>("o", leaf("x", x), -1, std::vector<Real>{1});
    EXPECT_EQ(errorOf<Error>([&] { negative->test_calc_arr(std::vector<Array>{Array(3, 1.0)}, g5); }),
              "start_pos must be positive");
}

// Inputs are bound to x1, x2, ... in list order, so this formula must match a + 2*b built from
// arithmetic calculations.
TEST(MathExprCalcs, FormulaEqualsTheArithmeticCalculation) {
    TimeGridExt g = grid5();
    PV a = leaf("a", {1, -2, 3, 4, 0.5});
    PV b = leaf("b", {2, 4, -1, 7, 3});
    auto expr = ext::make_shared<MathExprFunctionWrapperCalc>("e", std::vector<PV>{a, b}, "x1 + 2 * x2");
    auto twice = ext::make_shared<MultiplicationConstReverseUnderlyingWrapperCalc>(2.0, b);
    auto sum = ext::make_shared<AdditionWrapperCalc>(a, twice);
    EXPECT_EQ(protocolPath(expr, g), protocolPath(sum, g));
    EXPECT_EQ(expr->type(), "mathexprfunction_[x1 + 2 * x2]");

    // The symbols t, t_idx and pi give the grid time, the point index and the constant at each
    // point, whatever the inputs hold.
    auto time = ext::make_shared<MathExprFunctionWrapperCalc>("t", std::vector<PV>{a}, "t");
    auto index = ext::make_shared<MathExprFunctionWrapperCalc>("i", std::vector<PV>{a}, "t_idx");
    auto pi = ext::make_shared<MathExprFunctionWrapperCalc>("p", std::vector<PV>{a}, "pi");
    EXPECT_EQ(protocolPath(time, g), (std::vector<Real>{0.0, 0.25, 0.5, 1.0, 2.0}));
    EXPECT_EQ(protocolPath(index, g), (std::vector<Real>{0, 1, 2, 3, 4}));
    EXPECT_EQ(protocolPath(pi, g), std::vector<Real>(5, M_PI));

    // With one input only x1 exists, so a formula using x2 fails to parse at construction. The
    // message starts with the formula and names the undefined symbol.
    std::string unknown = errorOf<Error>([&] {
        MathExprFunctionWrapperCalc("e", std::vector<PV>{a}, "x1 + 2 * x2");
    });
    EXPECT_EQ(unknown.rfind("math expr parsing error : x1 + 2 * x2\n", 0), 0u) << unknown;
    EXPECT_NE(unknown.find("Undefined symbol"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("x2"), std::string::npos) << unknown;
    EXPECT_EQ(errorOf<Error>([&] {
                  MathExprFunctionWrapperCalc("e", std::vector<PV>{a}, "while (true) { x1 }");
              }),
              "math expr parsing error : while (true) { x1 }\n"
              "loops are not allowed in a formula ('while')");

    // Three inputs given only two arrays are refused before the formula is evaluated.
    auto three = ext::make_shared<MathExprFunctionWrapperCalc>("e", std::vector<PV>{a, a, a}, "x1");
    EXPECT_EQ(errorOf<Error>([&] {
                  three->test_calc_arr(std::vector<Array>{Array(2, 1.0), Array(2, 1.0)}, g);
              }),
              "array size(2) must be same to inputs size(3)");

    // Point 1 is -2/0, which gives infinity rather than an error; point 0 is unaffected.
    auto divide = ext::make_shared<MathExprFunctionWrapperCalc>(
        "d", std::vector<PV>{a, leaf("z", {1, 0, 1, 1, 1})}, "x1 / x2");
    std::vector<Real> d = protocolPath(divide, g);
    EXPECT_TRUE(std::isinf(d[1]));
    EXPECT_EQ(d[0], 1.0);
}
