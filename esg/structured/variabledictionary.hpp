// Typed dictionaries of named inputs: settings, an expression's local inputs
// and the global numbers and arrays every expression of a pricing sees.
#ifndef esg_structured_variabledictionary_hpp
#define esg_structured_variabledictionary_hpp

#include <ql/errors.hpp>
#include <ql/shared_ptr.hpp>
#include <ql/types.hpp>
#include <boost/any.hpp>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace QuantLib {

    class PayoffMC;
    class ConditionMC;
    class MathExpression;

    /*! A store from a case-insensitive name to one typed value.

        add, the get_... operations and remove lower-case the name; get<T>
        looks the name up as given. A missing name fails with the (lowered)
        name followed by " not provided"; an entry of another type fails with
        boost::bad_any_cast. add overwrites an entry of any kind.
    */
    class VariableDictionary {
      public:
        virtual ~VariableDictionary() = default;
        VariableDictionary() = default;
        VariableDictionary(const VariableDictionary&) = default;
        VariableDictionary& operator=(const VariableDictionary&) = default;

        //! the kind numbers appear in messages
        enum ValueType {
            ValueItem = 0,
            ArrayItem = 1,
            Array2dItem = 2,
            BooleanItem = 3,
            StringItem = 4,
            PayoffItem = 5,
            ConditionItem = 6
        };
        typedef std::map<std::string, std::pair<ValueType, boost::any>> data_type;

        void add(const std::string& name, bool tf);
        void add(const std::string& name, Real v);
        void add(const std::string& name, std::vector<double> arr);
        void add(const std::string& name, std::vector<std::vector<double>> arr2d);

        bool get_boolean(const std::string& name) const;
        Real get_value(const std::string& name) const;
        std::vector<double> get_arr(const std::string& name) const;
        std::vector<std::vector<double>> get_arr2d(const std::string& name) const;

        template <class T>
        T get(const std::string& key) const {
            auto it = data_.find(key);
            QL_REQUIRE(it != data_.end(), key << " not provided");
            return boost::any_cast<T>(it->second.second);
        }

        void remove(const std::string& name);
        void clear();
        const data_type& data() const { return data_; }
        std::vector<std::string> keys() const;

      protected:
        void set(const std::string& name, ValueType type, boost::any value);
        //! checks a name before add stores an entry under it; every name is taken here
        virtual void checkName(const std::string& name) const {}
        data_type data_;
    };

    //! Text settings of a pricing set-up.
    class SettingVariableDictionary : public VariableDictionary {
      public:
        using VariableDictionary::add;
        void add(const std::string& name, const std::string& str);
        std::string get_string(const std::string& name) const;
    };

    /*! The payoffs and conditions (besides numbers and arrays) one formula may name.

        add refuses a word of the formula language, which a formula never
        reads as an entry: "'<name>' is a word of the formula language: no
        formula could read an entry of that name" (as for the global
        dictionary).
    */
    class MathExpressionLocalDictionary : public VariableDictionary {
      protected:
        void checkName(const std::string& name) const override;

      public:
        using VariableDictionary::add;
        //! an empty pointer is accepted; it fails when a formula naming it is placed
        void add(const std::string& name, ext::shared_ptr<PayoffMC> payoffMC);
        void add(const std::string& name, ext::shared_ptr<ConditionMC> conditionMC);
        ext::shared_ptr<PayoffMC> get_payoffMC(const std::string& name) const;
        ext::shared_ptr<ConditionMC> get_conditionMC(const std::string& name) const;
    };

    /*! The numbers and arrays every formula of one pricing may name.

        make_location_map lays the numbers and the arrays out in two lists,
        in key order. The lists live in a Layout object that formulas bound
        to them share: a layout is never changed in size after it is built,
        a new make_location_map builds a new one, and a formula keeps the
        layout it was bound to alive, so its bindings never dangle when the
        dictionary is copied, changed or destroyed.

        add refuses, whatever the kind of the value (part of the interface):
        - a name ending in '_' (a coupon formula's own names end so:
          notional_, payoff_): "global variable should not end with
          underbar('_')";
        - an empty name: "global variable name must not be empty";
        - a word of the formula language, as the local dictionary does.
        make_location_map fails with "unknown variable Item type in
        GlobalVariableDictionary - <key> : <kind>" for an entry that is
        neither a number nor an array.
    */
    class MathExpressionGlobalDictionary : public VariableDictionary {
      public:
        struct Layout {
            std::map<std::string, Size> value_location_map;
            std::map<std::string, Size> arr_location_map;
            std::vector<double> value_list;
            std::vector<std::vector<double>> arr_list;
        };

        MathExpressionGlobalDictionary();

        void make_location_map();
        //! the layout of the last make_location_map (empty before)
        const ext::shared_ptr<Layout>& layout() const { return layout_; }

        /*! checks that the entries named (by their lower-case keys, as a
            formula's names are matched) are numbers or arrays (the
            GlobalVariableDictionary message otherwise) and returns them in
            key order, with the kind of each */
        std::vector<std::pair<std::string, ValueType>>
        entries_named(const std::vector<std::string>& names) const;

        /*! copies the entries named (checked as by entries_named) into a
            formula being built, each under a name still free there: numbers
            as constants, non-empty arrays as vectors; returns the names of
            the numbers bound */
        std::vector<std::string> bindNamed(MathExpression& expression,
                                           const std::vector<std::string>& names) const;

        //! the laid-out number of a name; fails "<name> not provided" when it has none
        double& get_value_ref(const std::string& name);
        //! the laid-out array of a name; fails "<name> not provided" when it has none
        std::vector<double>& get_arr_ref(const std::string& name);
        //! whether the name is "coupon", ignoring case
        static bool check_is_built_in_variable(const std::string& name);

      protected:
        void checkName(const std::string& name) const override;

      private:
        ext::shared_ptr<Layout> layout_;
    };

}

#endif
