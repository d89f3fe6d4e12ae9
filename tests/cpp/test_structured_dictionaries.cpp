// Variable dictionaries: case-insensitive typed entries and the global layout.
#include "structured_support.hpp"
#include <esg/structured/payoffs.hpp>
#include <esg/structured/variabledictionary.hpp>

using namespace QuantLib;
using namespace structured_test;

// Names are folded to lower case on add and on lookup, so "Rate" is stored as "rate". Adding "X"
// after "x" replaces the real with an array under the same key, which changes the entry's type.
// Missing-name errors quote the lower-cased name. The templated get looks the name up as written,
// so "RATE" is not found and the message keeps its case.
TEST(VariableDictionary, NamesAreLowerCasedAndTypesChecked) {
    VariableDictionary d;
    d.add("Rate", Real(0.01));
    EXPECT_EQ(d.get_value("RATE"), 0.01);
    EXPECT_EQ(d.keys(), std::vector<std::string>{"rate"});
    d.add("x", Real(1.0));
    d.add("X", std::vector<double>{1.0, 2.0});
    EXPECT_EQ(d.get_arr("x"), (std::vector<double>{1.0, 2.0}));
    // data() maps each key to a pair whose first member is the entry's item type.
    EXPECT_EQ(d.data().at("x").first, VariableDictionary::ArrayItem);
    EXPECT_EQ(errorOf([&] { d.get_value("x"); }),
              "boost::bad_any_cast: failed conversion using boost::any_cast");
    EXPECT_EQ(errorOf([&] { d.get_value("Missing"); }), "missing not provided");
    EXPECT_EQ(errorOf([&] { d.get_arr("Missing"); }), "missing not provided");
    EXPECT_EQ(errorOf([&] { d.get<double>("RATE"); }), "RATE not provided");
    // Removing a name that was never added does nothing and does not throw.
    d.remove("absent");
    d.add("flag", true);
    EXPECT_TRUE(d.get_boolean("FLAG"));
    d.add("m", std::vector<std::vector<double>>{{1.0, 2.0}, {3.0}});
    EXPECT_EQ(d.get_arr2d("M")[1], std::vector<double>{3.0});
    d.clear();
    EXPECT_TRUE(d.keys().empty());
    // keys() comes back sorted, not in insertion order: "b", "a", "B1" gives a, b, b1.
    VariableDictionary order;
    for (const char* k : {"b", "a", "B1"})
        order.add(k, Real(1.0));
    EXPECT_EQ(order.keys(), (std::vector<std::string>{"a", "b", "b1"}));

    SettingVariableDictionary s;
    s.add("Mode", std::string("fast"));
    EXPECT_EQ(s.get_string("MODE"), "fast");
    // The local dictionary holds payoff pointers. An empty pointer is stored and returned as empty
    // rather than refused. Asking for a condition under a payoff entry fails in the any_cast.
    MathExpressionLocalDictionary l;
    auto p = ext::make_shared<ConstantPayoffMC>(1.0);
    l.add("P", ext::shared_ptr<PayoffMC>(p));
    l.add("empty", ext::shared_ptr<PayoffMC>());
    EXPECT_EQ(l.get_payoffMC("p").get(), p.get());
    EXPECT_FALSE(l.get_payoffMC("empty"));
    EXPECT_EQ(errorOf([&] { l.get_conditionMC("p"); }),
              "boost::bad_any_cast: failed conversion using boost::any_cast");
}

// make_location_map numbers the real entries in key order in value_list (alpha 0, beta 1). Arrays
// are numbered on their own in arr_location_map, so "arr" also gets 0.
TEST(VariableDictionary, GlobalLayoutKeepsBoundStorageAlive) {
    MathExpressionGlobalDictionary g;
    g.add("alpha", Real(1.0));
    g.add("arr", std::vector<double>{1.0, 2.0});
    g.add("beta", Real(2.0));
    g.make_location_map();
    auto layout = g.layout();
    EXPECT_EQ(layout->value_list, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(layout->value_location_map.at("alpha"), 0u);
    EXPECT_EQ(layout->value_location_map.at("beta"), 1u);
    EXPECT_EQ(layout->arr_location_map.at("arr"), 0u);
    // get_value_ref writes into the layout's value_list, so the change is seen through the layout
    // pointer taken before.
    g.get_value_ref("beta") = 5.0;
    EXPECT_EQ(layout->value_list[1], 5.0);
    EXPECT_EQ(errorOf([&] { g.get_value_ref("gamma"); }), "gamma not provided");
    // A real entry is not an array, so asking for it as one reports it as not provided.
    EXPECT_EQ(errorOf([&] { g.get_arr_ref("alpha"); }), "alpha not provided");
    // a copy shares the layout; a new layout leaves the old one to its holders
    MathExpressionGlobalDictionary copy(g);
    EXPECT_EQ(copy.layout().get(), layout.get());
    g.make_location_map();
    EXPECT_NE(g.layout().get(), layout.get());
    EXPECT_EQ(layout->value_list[1], 5.0);

    // Booleans and nested arrays are accepted by add but refused when the layout is built. The
    // message quotes the name and a type code.
    const std::vector<std::pair<std::function<void(MathExpressionGlobalDictionary&)>, std::string>>
        refusals = {
            {[](MathExpressionGlobalDictionary& d) { d.add("flag", true); },
             "unknown variable Item type in GlobalVariableDictionary - flag : 3"},
            {[](MathExpressionGlobalDictionary& d) {
                 d.add("m", std::vector<std::vector<double>>{{1.0}});
             },
             "unknown variable Item type in GlobalVariableDictionary - m : 2"},
        };
    for (const auto& r : refusals) {
        MathExpressionGlobalDictionary d;
        r.first(d);
        EXPECT_EQ(errorOf([&] { d.make_location_map(); }), r.second);
    }
    // entries_named fails only when a requested name has a refused type. The boolean "flag" does
    // not stop "a" from being returned.
    MathExpressionGlobalDictionary mixed;
    mixed.add("flag", true);
    mixed.add("a", Real(1.0));
    EXPECT_EQ(mixed.entries_named({"a"}).size(), 1u);
    EXPECT_EQ(errorOf([&] { mixed.entries_named({"flag"}); }),
              "unknown variable Item type in GlobalVariableDictionary - flag : 3");
    EXPECT_TRUE(MathExpressionGlobalDictionary::check_is_built_in_variable("Coupon"));
}

// Each refused name is tried with every entry type and through a base reference, so the check does
// not depend on the static type. After each refusal the keys still hold only "kept", and the
// layout still builds.
TEST(VariableDictionary, GlobalNamesNoLayoutCouldTakeAreRefusedWhenAdded) {
    // they were stored, and every layout, so every pricing, failed, named or not
    struct Case { std::string name, refusal; };
    const Case cases[] = {
        {"rate_", "global variable should not end with underbar('_')"},
        {"X_", "global variable should not end with underbar('_')"},
        {"", "global variable name must not be empty"},
    };
    for (const Case& c : cases) {
        MathExpressionGlobalDictionary g;
        g.add("kept", Real(1.0));
        VariableDictionary& asBase = g;
        const std::vector<std::function<void()>> adds = {
            [&] { g.add(c.name, Real(1.0)); },
            [&] { g.add(c.name, std::vector<double>{1.0, 2.0}); },
            [&] { g.add(c.name, true); },
            [&] { g.add(c.name, std::vector<std::vector<double>>{{1.0}}); },
            [&] { asBase.add(c.name, Real(2.0)); },
        };
        for (const auto& add : adds) {
            EXPECT_EQ(errorOf(add), c.refusal) << c.name;
            EXPECT_EQ(g.keys(), std::vector<std::string>{"kept"}) << c.name;
        }
        g.make_location_map();
        EXPECT_EQ(g.layout()->value_list, std::vector<double>{1.0});
    }
    // the other dictionaries take such names
    MathExpressionLocalDictionary locals;
    locals.add("rate_", Real(1.0));
    VariableDictionary plain;
    plain.add("rate_", Real(1.0));
    SettingVariableDictionary settings;
    settings.add("mode_", std::string("fast"));
    EXPECT_EQ(locals.get_value("rate_") + plain.get_value("rate_"), 2.0);
}
