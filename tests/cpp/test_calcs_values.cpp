// Paths that read no model (constants, arrays, curve values) and the
// constant-maturity bond position, against QuantLib's curves.
#include "calcs_support.hpp"
#include <esg/calculations/additionalcalc/positioncalc.hpp>
#include <esg/calculations/additionalcalc/valuecalc.hpp>
#include <gtest/gtest.h>
#include <ql/errors.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <cmath>

using namespace QuantLib;
using namespace calcs_test;

namespace {

    // Shorthand for the null source used in the refusal checks.
    typedef ext::shared_ptr<ProcessValue> PV;

    // Copies an Array into a vector so that EXPECT_EQ can compare whole paths.
    std::vector<Real> values(const Array& a) { return std::vector<Real>(a.begin(), a.end()); }

    ext::shared_ptr<YieldTermStructure> flat(Rate r) { return test_support::flatCurve(r); }

    // Zero rates rise from 2% at time 0 to 3.5% at 30 years, so spot, forward and discount values
    // differ along the grid.
    ext::shared_ptr<YieldTermStructure> sloped() {
        return test_support::zeroCurve({{0, 0.02}, {1, 0.025}, {5, 0.031}, {30, 0.035}},
                                       test_support::today(), false);
    }

}

TEST(ValueCalcs, ConstantsAndArrays) {
    EvaluationDateGuard guard(test_support::today());
    TimeGridExt g = grid({0.0, 0.5, 1.0, 1.5, 2.0});
    ConstantValueCalc c("c", 0.03);
    c.set_array(g);
    // set_array alone fills the path, because the constant needs no scenario.
    EXPECT_EQ(values(c.current_path_arr()), std::vector<Real>(5, 0.03));
    // The source name is the value printed with six decimals, and there is no model source.
    EXPECT_EQ(c.source_name(), "0.030000");
    EXPECT_EQ(c.type(), "constantvalue");
    EXPECT_EQ(c.source_num(), 0u);
    // The test route returns the constant at the length of the given array, three values, whatever
    // they hold.
    EXPECT_EQ(values(c.test_calc_arr(std::vector<Array>{Array(3, 1.0)}, g)), std::vector<Real>(3, 0.03));

    ConstantArrayCalc shortArr("s", {1, 2, 3});
    shortArr.set_array(g);
    // Three values on a five-point grid are padded with zeros.
    EXPECT_EQ(values(shortArr.current_path_arr()), (std::vector<Real>{1, 2, 3, 0, 0}));
    // Only the first value is printed, followed by an ellipsis.
    EXPECT_EQ(shortArr.source_name(), "1.000000, ...");
    ConstantArrayCalc longArr("l", {1, 2, 3, 4, 5, 6});
    // Six values on a three-point grid are cut to the first three.
    EXPECT_EQ(values(longArr.analytic_path(grid({0.0, 1.0, 2.0}))), (std::vector<Real>{1, 2, 3}));
    // A given array replaces the stored values and keeps its own length.
    EXPECT_EQ(values(longArr.test_calc_arr(std::vector<Array>{Array(4, 7.0)}, g)), std::vector<Real>(4, 7.0));
    // With no array, all six stored values come back.
    EXPECT_EQ(values(longArr.test_calc_arr(std::vector<Array>{}, g)), (std::vector<Real>{1, 2, 3, 4, 5, 6}));
    // An empty list is refused when the calculation is built.
    EXPECT_EQ(errorOf<Error>([] { ConstantArrayCalc("e", {}); }), "values is empty");
    // No model lies behind a constant array.
    EXPECT_TRUE(utils::find_models(ext::make_shared<ConstantArrayCalc>("x", std::vector<Real>{1})).empty());
}

TEST(ValueCalcs, CurveValuesEqualTheCurvesOwn) {
    EvaluationDateGuard guard(test_support::today());
    TimeGridExt g = grid({0.0, 0.25, 1.0, 3.7, 12.0, 40.0});
    auto curve = sloped();
    struct Case { std::string kind; Compounding comp; std::function<Real(Time)> expected; };
    // Kinds match regardless of case, and the tenor after forward_ is read as a period: 3m is 0.25
    // years and 1Y is 1.0.
    const Case cases[] = {
        {"spot", Continuous, [&](Time t) { return curve->zeroRate(t, Continuous, Annual, true).rate(); }},
        {"SPOT", Compounded, [&](Time t) { return curve->zeroRate(t, Compounded, Annual, true).rate(); }},
        {"forward_3m", Simple, [&](Time t) { return curve->forwardRate(t, t + 0.25, Simple, Annual, true).rate(); }},
        {"Forward_1Y", Continuous, [&](Time t) { return curve->forwardRate(t, t + 1.0, Continuous, Annual, true).rate(); }},
        {"discount", Simple, [&](Time t) { return curve->discount(t, true); }},
    };
    for (const Case& c : cases) {
        auto calc = ext::make_shared<YieldCurveValueCalc>("y", curve, c.kind, c.comp);
        calc->set_array(g);
        EXPECT_EQ(calc->type(), c.kind);
        EXPECT_EQ(calc->model_type(), "yieldcurve");
        for (Size i = 0; i < g.size(); ++i)
            EXPECT_EQ(calc->current_path_arr()[i], c.expected(g[i])) << c.kind << " at " << g[i];
        // every scenario carries the same values
        calc->calc_arr(g);
        EXPECT_EQ(calc->current_path_arr()[2], c.expected(g[2]));
        // The test route's output has the length of the given array, two here.
        EXPECT_EQ(values(calc->test_calc_arr(std::vector<Array>{Array(2, 0.0)}, g)).size(), 2u);
    }
    auto flatCalc = ext::make_shared<YieldCurveValueCalc>("d", flat(0.03), "discount", Continuous);
    flatCalc->set_array(g);
    EXPECT_EQ(flatCalc->current_path_arr()[0], 1.0);
    // On the flat 3% curve the discount at 3.7 years is exp(-0.03 * 3.7); like the Simple case
    // above, discount ignores the compounding given.
    EXPECT_NEAR(flatCalc->current_path_arr()[3], std::exp(-0.03 * 3.7), 1e-15);

    auto zero = ext::make_shared<YieldCurveValueCalc>("z", curve, "zero", Continuous);
    // An unknown kind is built without complaint and refused once set_array computes values.
    EXPECT_EQ(errorOf<Error>([&] { zero->set_array(g); }),
              "unknown return type : zero\navailable - spot, forward_(1Y, 3M, ... , ex - forward_3m), discount");
    // The test route checks the array count first, so this error comes before the unknown kind is
    // reached.
    EXPECT_EQ(errorOf<Error>([&] { zero->test_calc_arr(std::vector<Array>{}, g); }), "1 array is required");
    EXPECT_EQ(errorOf<Error>([&] { zero->test_calc_arr(std::vector<Array>{Array(1, 0.0)}, g); }),
              "too small array size, 2 more required1");
    // A null curve, by contrast, is refused at construction.
    EXPECT_EQ(errorOf<Error>([] {
                  YieldCurveValueCalc("n", ext::shared_ptr<YieldTermStructure>(), "spot", Continuous);
              }),
              "yield curve is null");
}

TEST(ValueCalcs, ForwardKindWithoutATenorSaysSo) {
    EvaluationDateGuard guard(test_support::today());
    TimeGridExt g = grid({0.0, 1.0, 12.0});
    auto curve = sloped();
    // built without complaint: the kind is read when the values are computed
    for (const std::string kind : {"forward", "forward3m", "Forward_", "forward_3x", "forward_m"}) {
        auto calc = ext::make_shared<YieldCurveValueCalc>("y", curve, kind, Continuous);
        EXPECT_EQ(errorOf<Error>([&] { calc->set_array(g); }),
                  "yield curve value kind '" + kind +
                      "' needs a tenor after 'forward_' (as in forward_3m)");
    }
    // a zero tenor is the instantaneous forward
    auto instantaneous = ext::make_shared<YieldCurveValueCalc>("y", curve, "forward_0m", Continuous);
    instantaneous->set_array(g);
    for (Size i = 0; i < g.size(); ++i)
        EXPECT_EQ(instantaneous->current_path_arr()[i],
                  curve->forwardRate(g[i], g[i], Continuous, Annual, true).rate());
}

TEST(BondPositionCalc, FlatCurveEqualsTheDiscountedFlows) {
    EvaluationDateGuard guard(test_support::today());
    TimeGridExt g = grid({0.0, 1.0, 2.0});
    auto model = ext::make_shared<FlatRateModel>("hw");
    // Notional 100, a 3% coupon paid yearly and a three-year constant maturity, priced on a flat
    // 3% curve.
    auto bond = ext::make_shared<FixedRateCMBondPositionCalc>("b", model, 100.0, 0.03, 1 * Years,
                                                              3 * Years, flat(0.03));
    EXPECT_EQ(bond->type(), "fixedratecmbond");
    EXPECT_EQ(bond->source_name(), "hw");
    EXPECT_EQ(bond->model_type(), model->model_type());
    EXPECT_EQ(bond->cashflowCount(), 3u);
    bond->set_array(g);
    const std::vector<Real> rates = {0.02, 0.02, 0.03};
    // The model's rate rises by 0.01 between t = 1 and t = 2.
    model->setPath(Array(rates.begin(), rates.end()));
    bond->calc_arr(g);
    const Array& path = bond->current_path_arr();
    // The same three flows, 3, 3 and 103, are priced again at every point because the maturity
    // stays three years ahead.
    auto priced = [](Real r) { return 3 * std::exp(-r) + 3 * std::exp(-2 * r) + 103 * std::exp(-3 * r); };
    EXPECT_NEAR(path[0], priced(0.03), 1e-12);
    EXPECT_NEAR(path[1], priced(0.03), 1e-12);
    // The discount rate moves with the model: the 0.01 rise lifts the flat 0.03 to 0.04 at t = 2,
    // while the first two points keep 0.03.
    EXPECT_NEAR(path[2], priced(0.04), 1e-12);

    // semi-annual: C = N c / 2 over four periods
    FixedRateCMBondPositionCalc semi("s", model, 100.0, 0.04, 6 * Months, 2 * Years, flat(0.03));
    EXPECT_EQ(semi.cashflowCount(), 4u);
    // A constant model path leaves the curve at 3%, so the value at t = 1 is three coupons and 102
    // discounted at 0.5, 1, 1.5 and 2 years.
    Array semiPath = semi.test_calc_arr(std::vector<Array>{Array(2, 0.01)}, g);
    Real expected = 0.0;
    for (int k = 1; k <= 3; ++k)
        expected += 2.0 * std::exp(-0.5 * k * 0.03);
    expected += 102.0 * std::exp(-2.0 * 0.03);
    EXPECT_NEAR(semiPath[1], expected, 1e-12);

    // 7M in 1M steps is seven periods
    EXPECT_EQ(FixedRateCMBondPositionCalc("m", model, 1.0, 0.0, 1 * Months, 7 * Months, flat(0.03))
                  .cashflowCount(), 7u);
}

TEST(BondPositionCalc, BrokenMaturityDiscountsTheLastFlowAtItsOwnTime) {
    EvaluationDateGuard guard(test_support::today());
    auto model = ext::make_shared<FlatRateModel>("hw");
    auto curve = sloped();
    // Thirty months in yearly coupons give flows of 5 at one year and 105 at 2.5 years.
    FixedRateCMBondPositionCalc bond("b", model, 100.0, 0.05, 1 * Years, 30 * Months, curve);
    EXPECT_EQ(bond.cashflowCount(), 2u);
    Array y = bond.test_calc_arr(std::vector<Array>{Array(2, 0.0)}, grid({0.0, 1.0}));
    Real z1 = curve->zeroRate(1.0, Continuous, Annual).rate();
    Real z25 = curve->zeroRate(2.5, Continuous, Annual).rate();
    // The last flow is discounted at its own time, 2.5 years, with the curve's zero rate there.
    EXPECT_NEAR(y[0], 5.0 * std::exp(-z1) + 105.0 * std::exp(-2.5 * z25), 1e-12);
}

TEST(BondPositionCalc, OutputsAndRefusals) {
    EvaluationDateGuard guard(test_support::today());
    auto model = ext::make_shared<FlatRateModel>("hw");
    FixedRateCMBondPositionCalc bond("b", model, 100.0, 0.03, 1 * Years, 3 * Years, flat(0.03));
    // Output names match regardless of case, with duration first and convexity second.
    EXPECT_EQ(bond.get_output_map("duration"), 1);
    EXPECT_EQ(bond.get_output_map("Convexity"), 2);
    EXPECT_EQ(errorOf<Error>([&] { bond.get_output_map("yield"); }),
              "unknown output : yield\navailable - duration, convexity");
    Array out(2, 4.0);
    bond.output_calc(1, Array(2, 0.0), grid({0.0, 1.0}), out);
    EXPECT_EQ(values(out), std::vector<Real>(2, 4.0));

    EXPECT_EQ(errorOf<Error>([&] {
                  // A coupon period longer than the maturity leaves no cashflow.
                  FixedRateCMBondPositionCalc("b", model, 100, 0.03, 6 * Months, 3 * Months, flat(0.03));
              }),
              "no cashflow exist : 0");
    EXPECT_EQ(errorOf<Error>([&] {
                  // A zero coupon period is refused through its compounding factor.
                  FixedRateCMBondPositionCalc("b", model, 100, 0.03, 0 * Months, 3 * Months, flat(0.03));
              }),
              "compoundFactor is not positive : 0");
    EXPECT_EQ(errorOf<Error>([&] {
                  // A null model and a null curve are each refused at construction.
                  FixedRateCMBondPositionCalc("b", PV(), 100, 0.03, 1 * Years, 3 * Years, flat(0.03));
              }),
              "processvalue is null");
    EXPECT_EQ(errorOf<Error>([&] {
                  FixedRateCMBondPositionCalc("b", model, 100, 0.03, 1 * Years, 3 * Years,
                                              ext::shared_ptr<YieldTermStructure>());
              }),
              "yield curve is null");
}
