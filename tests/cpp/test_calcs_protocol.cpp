// The evaluation protocol shared by every path calculation.
#include "calcs_support.hpp"
#include <gtest/gtest.h>
#include <functional>
#include <ql/errors.hpp>
#include <string>

using namespace QuantLib;
using namespace calcs_test;

namespace {

    // What a scenario generator does for one scenario after the models evolved.
    void runScenario(const std::vector<ext::shared_ptr<ProcessValue>>& models,
                     const std::vector<ext::shared_ptr<ProcessValue>>& calcs,
                     const TimeGridExt& g) {
        // All calculations are evaluated first. Then models and calculations have their flags
        // cleared, so the next scenario recomputes everything instead of reusing this one's paths.
        for (const auto& c : calcs)
            c->calc_arr(g);
        for (const auto& m : models)
            m->set_calculated_flag(false);
        for (const auto& c : calcs)
            c->set_calculated_flag(false);
    }

}

// An input referenced twice by one calculation must be computed once per scenario. The test values
// imply that CountingCalc adds 1 to its input, so sum[2] = 2*(rate+1).
TEST(CalcProtocol, SharedInputIsComputedOncePerScenario) {
    TimeGridExt g = grid({0.0, 0.5, 1.0});
    auto model = ext::make_shared<FlatRateModel>("hw");
    auto inner = ext::make_shared<CountingCalc>("inner", model);
    auto sum = ext::make_shared<SumCalc>("sum", inner, inner);
    model->set_array(g);
    sum->set_array(g);

    for (int scenario = 1; scenario <= 3; ++scenario) {
        model->setPath(Array(3, 0.01 * scenario));
        sum->calc_arr(g);
        EXPECT_EQ(inner->calls, scenario);
        EXPECT_EQ(sum->calls, scenario);
        EXPECT_DOUBLE_EQ(sum->current_path_arr()[2], 2.0 * (0.01 * scenario + 1.0));
        // Both flags are cleared after every scenario. Without that, the next calc_arr would count
        // nothing new and would return the previous scenario's values.
        model->set_calculated_flag(false);
        sum->set_calculated_flag(false);
    }

    // the model is listed once per path to it; the unique list names it once
    ext::shared_ptr<ProcessValue> top = sum;
    // find_models lists the model once for each path that reaches it, two here. find_unique_models
    // collapses these to one.
    auto models = utils::find_models(top);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].get(), model.get());
    EXPECT_EQ(models[1].get(), model.get());
    auto unique = utils::find_unique_models(top);
    ASSERT_EQ(unique.size(), 1u);
    EXPECT_EQ(unique[0].get(), model.get());
}

// user is listed before its input, so evaluating user must compute input on demand for the current
// scenario. With the model at 5, input gives 6 and user gives 7.
TEST(CalcProtocol, CalculationListedBeforeItsInputSeesTheCurrentScenario) {
    TimeGridExt g = grid({0.0, 1.0});
    auto model = ext::make_shared<FlatRateModel>("m");
    auto input = ext::make_shared<CountingCalc>("input", model);
    auto user = ext::make_shared<CountingCalc>("user", input);
    std::vector<ext::shared_ptr<ProcessValue>> models{model}, calcs{user, input};
    model->set_array(g);
    for (const auto& c : calcs)
        c->set_array(g);

    model->setPath(Array(2, 5.0));
    user->calc_arr(g);
    EXPECT_DOUBLE_EQ(user->current_path_arr()[1], 7.0);
    // input was already computed for user, so its own calc_arr adds no second count.
    input->calc_arr(g);
    EXPECT_EQ(input->calls, 1);
    EXPECT_DOUBLE_EQ(input->current_path_arr()[1], 6.0);
    for (const auto& m : models) m->set_calculated_flag(false);
    for (const auto& c : calcs) c->set_calculated_flag(false);

    // In the second scenario the model is at 1, so user gives 3. Each calculation is counted once
    // more even though user comes first in the list.
    model->setPath(Array(2, 1.0));
    runScenario(models, calcs, g);
    EXPECT_EQ(input->calls, 2);
    EXPECT_EQ(user->calls, 2);
    EXPECT_DOUBLE_EQ(user->current_path_arr()[1], 3.0);
}

// Clearing the top calculation's flag must clear every calculation below it, down to the model.
TEST(CalcProtocol, ResettingACalculationResetsItsTree) {
    TimeGridExt g = grid({0.0, 1.0});
    auto model = ext::make_shared<FlatRateModel>("m");
    auto a = ext::make_shared<CountingCalc>("a", model);
    auto b = ext::make_shared<CountingCalc>("b", a);
    auto top = ext::make_shared<MaxCalc>("top", std::vector<ext::shared_ptr<ProcessValue>>{b, a});
    model->set_array(g);
    top->set_array(g);
    top->calc_arr(g);
    EXPECT_TRUE(model->calculated_flag());
    EXPECT_TRUE(a->calculated_flag());
    EXPECT_TRUE(b->calculated_flag());
    EXPECT_TRUE(top->calculated_flag());
    top->set_calculated_flag(false);
    EXPECT_FALSE(model->calculated_flag());
    EXPECT_FALSE(a->calculated_flag());
    EXPECT_FALSE(b->calculated_flag());
    EXPECT_FALSE(top->calculated_flag());
}

// Thirty levels of x + x give 2^30 paths to the leaf but only 31 distinct nodes. set_array,
// calc_arr and flag clearing must each visit a node once, not once per path.
TEST(CalcProtocol, DeeplySharedTreeIsWalkedOncePerNode) {
    // x = x + x, thirty times over: 2^30 references to the leaf
    TimeGridExt g = grid({0.0, 1.0, 2.0});
    auto leaf = ext::make_shared<CountingLeaf>("leaf");
    ext::shared_ptr<ProcessValue> x = leaf;
    std::vector<ext::shared_ptr<SumCalc>> nodes;
    for (int i = 0; i < 30; ++i) {
        nodes.push_back(ext::make_shared<SumCalc>("x", x, x));
        x = nodes.back();
    }
    x->set_array(g);
    // Despite the 2^30 paths, setting up the arrays reaches the leaf at most twice.
    EXPECT_LE(leaf->arrayCalls, 2);
    for (int scenario = 0; scenario < 2; ++scenario) {
        x->calc_arr(g);
        EXPECT_DOUBLE_EQ(x->current_path_arr()[1], std::ldexp(2.0, 30));
        x->set_calculated_flag(false);
        EXPECT_FALSE(leaf->calculated_flag());
    }
    for (const auto& n : nodes)
        EXPECT_EQ(n->calls, 2);
    // The flag-clearing calls on the leaf across both scenarios stay far below 2^30, which shows
    // shared nodes are not walked again.
    EXPECT_LT(leaf->flagCalls, 1000);  // not 2^30
    // The leaf is not a model, so no models are found. The 40-level tree below must still find its
    // one model without enumerating its 2^40 paths.
    EXPECT_TRUE(utils::find_unique_models(x).empty());
    auto model = ext::make_shared<FlatRateModel>("m");
    ext::shared_ptr<ProcessValue> y = model;
    for (int i = 0; i < 40; ++i)
        y = ext::make_shared<SumCalc>("y", y, y);
    auto unique = utils::find_unique_models(y);
    ASSERT_EQ(unique.size(), 1u);
    EXPECT_EQ(unique[0].get(), model.get());
}

// test_calc_arr returns the shorter of the given arrays' length and the grid's point count. For
// example, five values on 3 points give 3, and on the 10-point grid give 5.
TEST(CalcProtocol, TestCalcArrSizesAndMessages) {
    auto model = ext::make_shared<FlatRateModel>("m");
    auto unary = ext::make_shared<CountingCalc>("u", model);
    auto binary = ext::make_shared<SumCalc>("b", model, model);
    auto multary = ext::make_shared<MaxCalc>(
        "x", std::vector<ext::shared_ptr<ProcessValue>>{model, model, model});
    TimeGridExt g3 = grid({0.0, 1.0, 2.0});
    TimeGridExt g10 = TimeGridExt(9.0, 9);

    Array five(5, 1.0);
    EXPECT_EQ(unary->test_calc_arr({five}, g3).size(), 3u);
    EXPECT_EQ(unary->test_calc_arr({five}, g10).size(), 5u);
    EXPECT_EQ(binary->test_calc_arr({five, five}, g10).size(), 5u);
    Array r = multary->test_calc_arr({Array(4, 1.0), Array(4, 3.0), Array(4, 2.0)}, g10);
    EXPECT_EQ(r.size(), 4u);
    // The max at point 0 over 1, 3 and 2 is 3.
    EXPECT_DOUBLE_EQ(r[0], 3.0);
    // the calculation's own state is not touched
    EXPECT_TRUE(unary->current_path_arr().empty());
    EXPECT_FALSE(unary->calculated_flag());

    struct Case {
        std::function<void()> call;
        std::string message;
    };
    // At least two values are required. Unary and binary checks append the offending size directly
    // after "required", while the multary check reports it after a colon.
    const std::vector<Case> cases = {
        {[&] { unary->test_calc_arr({Array(1, 0.0)}, g3); }, "too small array size, 2 more required1"},
        {[&] { unary->test_calc_arr({Array(), }, g3); }, "too small array size, 2 more required0"},
        {[&] { unary->test_calc_arr({five, five}, g3); }, "1 array is required"},
        {[&] { unary->test_calc_arr({}, g3); }, "1 array is required"},
        {[&] { binary->test_calc_arr({five}, g3); }, "2 array is required"},
        {[&] { binary->test_calc_arr({Array(1, 0.0), Array(1, 0.0)}, g3); },
         "too small array size, 2 more required1"},
        {[&] { binary->test_calc_arr({five, Array(4, 0.0)}, g3); }, "each array size must be same"},
        {[&] { multary->test_calc_arr({}, g3); }, "array demension is empty"},
        {[&] { multary->test_calc_arr({Array(4, 0.0), Array(4, 0.0), Array(1, 0.0)}, g3); },
         "too small array size : 1"},
        {[&] { multary->test_calc_arr({Array(4, 0.0), Array(4, 0.0), Array(5, 0.0)}, g3); },
         "all array size must be same"},
        {[&] { multary->test_calc_arr({Array(1, 0.0), Array(4, 0.0)}, g3); },
         "too small array size : 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.call), c.message);
}

TEST(CalcProtocol, NamesSourcesAndAnalyticPaths) {
    auto a = ext::make_shared<FlatRateModel>("a");
    auto b = ext::make_shared<FlatRateModel>("b");
    auto c = ext::make_shared<CountingLeaf>("c");
    auto unary = ext::make_shared<CountingCalc>("u", a);
    auto binary = ext::make_shared<SumCalc>("s", unary, b);
    auto multary = ext::make_shared<MaxCalc>("m", std::vector<ext::shared_ptr<ProcessValue>>{a, b, c});

    // source_name and model_type join the direct inputs' names and model types with ", ". They are
    // read live, so a rename shows at once.
    EXPECT_EQ(unary->source_name(), "a");
    EXPECT_EQ(unary->model_type(), "FlatRate");
    EXPECT_EQ(unary->source_num(), 1u);
    EXPECT_EQ(binary->source_name(), "u, b");
    EXPECT_EQ(binary->model_type(), "FlatRate, FlatRate");
    EXPECT_EQ(binary->source_num(), 2u);
    EXPECT_EQ(multary->source_name(), "a, b, c");
    EXPECT_EQ(multary->model_type(), "FlatRate, FlatRate, leaf");
    EXPECT_EQ(multary->source_num(), 3u);
    a->setName("renamed");
    EXPECT_EQ(unary->source_name(), "renamed");

    // find_models: depth first, left to right; a calculation without inputs gives none
    auto found = utils::find_models(binary);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].get(), a.get());
    EXPECT_EQ(found[1].get(), b.get());
    EXPECT_TRUE(utils::find_models(c).empty());
    EXPECT_TRUE(utils::find_models(ext::shared_ptr<ProcessValue>()).empty());
    ASSERT_EQ(utils::find_models(a).size(), 1u);

    EXPECT_EQ(string_join({}, ", "), "");
    EXPECT_EQ(string_join({"x"}, ", "), "x");
    EXPECT_EQ(string_join({"x", "y", "z"}, "-"), "x-y-z");

    // analytic paths run the formula over the inputs' analytic paths
    TimeGridExt g = grid({0.0, 1.0});
    a->setAnalytic(0.02);
    b->setAnalytic(0.05);
    // The analytic values are 1.07 = (0.02 + 1) + 0.05, through unary's +1 and the sum. For the
    // max, c's analytic value dominates at point 1 with 2.0.
    Array an = binary->analytic_path(g);
    EXPECT_DOUBLE_EQ(an[0], 1.07);
    Array am = multary->analytic_path(g);
    EXPECT_DOUBLE_EQ(am[1], 2.0);
}

TEST(CalcProtocol, FailuresOfTheBases) {
    EXPECT_EQ(errorOf([] { MaxCalc("m", {}); }), "processvalue list is empty");

    // These subclasses supply only a type. Reaching the base formula through test_calc_arr must
    // throw "not implemented", followed by the calculation's name.
    struct Bare : UnaryWrapperCalc {
        using UnaryWrapperCalc::UnaryWrapperCalc;
        std::string type() const override { return "bare"; }
    };
    struct BareBinary : BinaryWrapperCalc {
        using BinaryWrapperCalc::BinaryWrapperCalc;
        std::string type() const override { return "bare"; }
    };
    struct BareMultary : MultaryWrapperCalc {
        using MultaryWrapperCalc::MultaryWrapperCalc;
        std::string type() const override { return "bare"; }
    };
    auto m = ext::make_shared<FlatRateModel>("m");
    TimeGridExt g = grid({0.0, 1.0});
    Array two(2, 0.0);
    EXPECT_EQ(errorOf([&] { Bare("b1", m).test_calc_arr({two}, g); }),
              "unarywrapper is not implemented - b1");
    EXPECT_EQ(errorOf([&] { BareBinary("b2", m, m).test_calc_arr({two, two}, g); }),
              "binarywrapper is not implemented - b2");
    EXPECT_EQ(errorOf([&] { BareMultary("b3", {m}).test_calc_arr({two}, g); }),
              "multarywrapper is not implemented - b3");

    // a calculation without its own test_calc_arr
    CountingLeaf leaf("leaf");
    // A calculation with no test_calc_arr of its own refuses the call, naming itself.
    EXPECT_EQ(errorOf([&] { leaf.test_calc_arr(std::vector<Array>{two}, g); }), "not support - leaf");

    // an empty input is never dereferenced
    auto empty = ext::make_shared<CountingCalc>("e", ext::shared_ptr<ProcessValue>());
    EXPECT_NE(errorOf([&] { empty->set_array(g); }).find("px != 0"), std::string::npos);
    EXPECT_NE(errorOf([&] { empty->calc_arr(g); }).find("px != 0"), std::string::npos);
    EXPECT_NE(errorOf([&] { empty->set_calculated_flag(false); }).find("px != 0"),
              std::string::npos);

    // evaluating before set-up is refused rather than written out of bounds
    auto early = ext::make_shared<CountingCalc>("early", m);
    m->set_array(g);
    EXPECT_NE(errorOf([&] { early->calc_arr(g); }).find("not set up"), std::string::npos);
}
