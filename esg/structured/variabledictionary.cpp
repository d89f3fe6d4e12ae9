/*
 * Implements dictionaries that map a case-insensitive name to a value kind and a boost::any value.
 * Every add goes through set, which first passes the name as given to the virtual checkName and
 * then stores the entry under its lower-cased key. The get_... readers lower the name before
 * calling get<T>. The global dictionary copies its numbers and arrays into a Layout, which
 * get_value_ref and get_arr_ref read. Until the first make_location_map that Layout is the empty
 * one made by the constructor, so these references fail with "not provided". bindNamed copies
 * named entries straight from data_ into a formula.
 */
#include <esg/structured/variabledictionary.hpp>
#include <esg/math/expression/mathexpression.hpp>
#include <esg/utilities/nameutils.hpp>
#include <algorithm>

namespace QuantLib {

    namespace {
        const std::string builtInCouponName = "coupon";

        // The kind is printed as its enum number, so the message shows, for example, "x : 3" for a
        // boolean entry.
        [[noreturn]] void failUnknownGlobalKind(const std::string& key, int kind) {
            QL_FAIL("unknown variable Item type in GlobalVariableDictionary - " << key << " : "
                                                                                 << kind);
        }

        //! a formula reads the word, so an entry of that name would be accepted and never read
        void requireNotLanguageWord(const std::string& name) {
            QL_REQUIRE(!MathExpression::isLanguageWord(name),
                       "'" << name
                           << "' is a word of the formula language: no formula could read an "
                              "entry of that name");
        }
    }

    // checkName runs before the map is touched, so a refused name leaves data_ unchanged.
    void VariableDictionary::set(const std::string& name, ValueType type, boost::any value) {
        checkName(name);
        // operator[] creates the entry or reuses an existing one, so a second add under the same
        // name, in any case and of any kind, replaces both the kind and the value.
        auto& entry = data_[nameutils::lower(name)];
        entry.first = type;
        entry.second = std::move(value);
    }

    void VariableDictionary::add(const std::string& name, bool tf) { set(name, BooleanItem, tf); }

    // any_cast needs the exact stored type, so the value is stored as double to match get<double>
    // here and in make_location_map.
    void VariableDictionary::add(const std::string& name, Real v) { set(name, ValueItem, double(v)); }

    void VariableDictionary::add(const std::string& name, std::vector<double> arr) {
        set(name, ArrayItem, std::move(arr));
    }

    void VariableDictionary::add(const std::string& name,
                                 std::vector<std::vector<double>> arr2d) {
        set(name, Array2dItem, std::move(arr2d));
    }

    // Only these readers lower the name; a direct get<T> call must already pass the lower-case
    // key.
    bool VariableDictionary::get_boolean(const std::string& name) const {
        return get<bool>(nameutils::lower(name));
    }

    Real VariableDictionary::get_value(const std::string& name) const {
        return get<double>(nameutils::lower(name));
    }

    std::vector<double> VariableDictionary::get_arr(const std::string& name) const {
        return get<std::vector<double>>(nameutils::lower(name));
    }

    std::vector<std::vector<double>> VariableDictionary::get_arr2d(const std::string& name) const {
        return get<std::vector<std::vector<double>>>(nameutils::lower(name));
    }

    void VariableDictionary::remove(const std::string& name) { data_.erase(nameutils::lower(name)); }

    void VariableDictionary::clear() { data_.clear(); }

    // Keys come back lower-cased and in the map's sorted order.
    std::vector<std::string> VariableDictionary::keys() const {
        std::vector<std::string> k;
        k.reserve(data_.size());
        for (const auto& e : data_)
            k.push_back(e.first);
        return k;
    }

    void SettingVariableDictionary::add(const std::string& name, const std::string& str) {
        set(name, StringItem, str);
    }

    std::string SettingVariableDictionary::get_string(const std::string& name) const {
        return get<std::string>(nameutils::lower(name));
    }

    void MathExpressionLocalDictionary::add(const std::string& name,
                                            ext::shared_ptr<PayoffMC> payoffMC) {
        set(name, PayoffItem, std::move(payoffMC));
    }

    void MathExpressionLocalDictionary::add(const std::string& name,
                                            ext::shared_ptr<ConditionMC> conditionMC) {
        set(name, ConditionItem, std::move(conditionMC));
    }

    void MathExpressionLocalDictionary::checkName(const std::string& name) const {
        requireNotLanguageWord(name);
    }

    ext::shared_ptr<PayoffMC>
    MathExpressionLocalDictionary::get_payoffMC(const std::string& name) const {
        return get<ext::shared_ptr<PayoffMC>>(nameutils::lower(name));
    }

    ext::shared_ptr<ConditionMC>
    MathExpressionLocalDictionary::get_conditionMC(const std::string& name) const {
        return get<ext::shared_ptr<ConditionMC>>(nameutils::lower(name));
    }

    MathExpressionGlobalDictionary::MathExpressionGlobalDictionary()
    : layout_(ext::make_shared<Layout>()) {}

    // Positions follow key order. For example, a value "a", an array "b" and a value "c" give
    // value_location_map {a:0, c:1} and arr_location_map {b:0}.
    void MathExpressionGlobalDictionary::make_location_map() {
        // a new layout: formulas bound to the previous one keep theirs
        auto layout = ext::make_shared<Layout>();
        // data_.size() bounds both lists, so neither list reallocates while it is filled.
        layout->value_list.reserve(data_.size());
        layout->arr_list.reserve(data_.size());
        for (const auto& e : data_) {
            const std::string& key = e.first;
            switch (e.second.first) {
              case ArrayItem:
                layout->arr_location_map[key] = layout->arr_list.size();
                // The layout holds its own copies, so changes to data_ after this call reach
                // readers only through the next make_location_map.
                layout->arr_list.push_back(get<std::vector<double>>(key));
                break;
              case ValueItem:
                layout->value_location_map[key] = layout->value_list.size();
                layout->value_list.push_back(get<double>(key));
                break;
              default:
                // This call throws, and layout_ is only assigned below, so a failed layout leaves
                // the previous one in place.
                failUnknownGlobalKind(key, e.second.first);
            }
        }
        layout_ = layout;
    }

    std::vector<std::pair<std::string, VariableDictionary::ValueType>>
    MathExpressionGlobalDictionary::entries_named(const std::vector<std::string>& names) const {
        // Iterating data_ instead of names gives key order, ignores duplicate or unknown names and
        // matches names only against exact lower-case keys.
        std::vector<std::pair<std::string, ValueType>> found;
        for (const auto& e : data_) {
            bool named = false;
            for (const auto& n : names)
                if (n == e.first) {
                    named = true;
                    break;
                }
            if (!named)
                continue;
            // Only named entries are checked; an entry of another kind that no name mentions does
            // not fail here.
            if (e.second.first != ValueItem && e.second.first != ArrayItem)
                failUnknownGlobalKind(e.first, e.second.first);
            found.emplace_back(e.first, e.second.first);
        }
        return found;
    }

    std::vector<std::string>
    MathExpressionGlobalDictionary::bindNamed(MathExpression& expression,
                                              const std::vector<std::string>& names) const {
        std::vector<std::string> scalars;
        for (const auto& e : entries_named(names)) {
            const std::string& key = e.first;
            // A name the expression already uses is skipped; it is neither overwritten nor
            // reported.
            if (!expression.isAvailable(key))
                continue;
            if (e.second == ValueItem) {
                expression.addConstant(key, get<double>(key));
                scalars.push_back(key);
            } else {
                const auto arr = get<std::vector<double>>(key);
                // An empty array is bound nowhere and is not returned among the scalars.
                if (!arr.empty()) {
                    Size v = expression.addVector(key, arr.size());
                    std::copy(arr.begin(), arr.end(), expression.vector(v));
                }
            }
        }
        return scalars;
    }

    // The lookup reads the last layout, not data_, and it does not lower the name.
    double& MathExpressionGlobalDictionary::get_value_ref(const std::string& name) {
        auto it = layout_->value_location_map.find(name);
        QL_REQUIRE(it != layout_->value_location_map.end(), name << " not provided");
        return layout_->value_list[it->second];
    }

    std::vector<double>& MathExpressionGlobalDictionary::get_arr_ref(const std::string& name) {
        auto it = layout_->arr_location_map.find(name);
        QL_REQUIRE(it != layout_->arr_location_map.end(), name << " not provided");
        return layout_->arr_list[it->second];
    }

    // A name is checked as given, before it is lowered.
    void MathExpressionGlobalDictionary::checkName(const std::string& name) const {
        // checked here, not when laid out: an entry no formula names failed every pricing
        QL_REQUIRE(!name.empty(), "global variable name must not be empty");
        // The empty check must come first, because back() on an empty string is undefined.
        QL_REQUIRE(name.back() != '_', "global variable should not end with underbar('_')");
        requireNotLanguageWord(name);
    }

    bool MathExpressionGlobalDictionary::check_is_built_in_variable(const std::string& name) {
        return nameutils::lower(name) == builtInCouponName;
    }

}
