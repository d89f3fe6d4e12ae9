/*
 * Works out what a formula depends on in a scenario layout. MathExpressionNames reads the formula
 * once and lower-cases its undefined names into keys. A binding then pairs those keys with the
 * layout's scenario items (name and row) and global values. Two bindings are equal only when the
 * item names and rows match and the global values are identical bit for bit. Placing code uses
 * this equality to decide whether a compiled formula can be kept.
 */
#include <esg/structured/mathexpressionbinding.hpp>
#include <esg/math/expression/mathexpression.hpp>
#include <esg/utilities/nameutils.hpp>
#include <algorithm>
#include <cstring>

namespace QuantLib {

    namespace {
        // Each entry is a name with its values. A global number is stored as a one-element vector,
        // so numbers and arrays share one comparison.
        typedef std::vector<std::pair<std::string, std::vector<double>>> NamedValues;

        /* Values compare by their bits: 0.0 and -0.0 are different inputs
           (1/x tells them apart) and a NaN is the same input as itself. */
        bool sameValues(const NamedValues& a, const NamedValues& b) {
            // Entries compare position by position, so the same entries in a different order count
            // as different.
            if (a.size() != b.size())
                return false;
            for (Size i = 0; i < a.size(); ++i) {
                const std::vector<double>& x = a[i].second;
                const std::vector<double>& y = b[i].second;
                // memcmp compares bits where == would compare values, so a NaN global still
                // matches itself and the formula is kept. The check on empty skips memcmp when
                // there is no data to compare.
                if (a[i].first != b[i].first || x.size() != y.size() ||
                    (!x.empty() && std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) != 0))
                    return false;
            }
            return true;
        }
    }

    MathExpressionNames::MathExpressionNames(const std::string& formula)
    : asWritten(MathExpression::undefinedNames(formula)),
      words(MathExpression::languageWordsAsNames(formula)) {
        // keys[i] is asWritten[i] lower-cased. Callers rely on that shared index to report a
        // failing key in the form the formula wrote it.
        keys.reserve(asWritten.size());
        for (const auto& n : asWritten)
            keys.push_back(nameutils::lower(n));
    }

    bool MathExpressionNames::contains(const std::string& key) const {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    }

    MathExpressionBinding::MathExpressionBinding(const LocationHelper& location,
                                                 const MathExpressionNames& names) {
        for (const auto& item : location.location_map) {
            // This runs for every scenario item, before the contains test. An item named like a
            // language word the formula writes fails even if no key would match it.
            QL_REQUIRE(std::find(names.words.begin(), names.words.end(), item.first) ==
                           names.words.end(),
                       "'" << item.first
                           << "' is a word of the formula language: the formula cannot read "
                              "the scenario item of that name");
            if (names.contains(item.first))
                items.emplace_back(item.first, item.second);
        }
        const MathExpressionGlobalDictionary& globals = location.globalDictionary;
        // Only globals whose names are among the keys come back, each with its kind. A number is
        // wrapped in a one-element vector so that sameValues treats it like an array.
        for (const auto& e : globals.entries_named(names.keys)) {
            if (e.second == VariableDictionary::ValueItem)
                numbers.emplace_back(e.first, std::vector<double>(1, globals.get<double>(e.first)));
            else
                arrays.emplace_back(e.first, globals.get<std::vector<double>>(e.first));
        }
    }

    bool MathExpressionBinding::operator==(const MathExpressionBinding& other) const {
        // Items compare by name and row with ==, while global values compare by bits.
        return items == other.items && sameValues(numbers, other.numbers) &&
               sameValues(arrays, other.arrays);
    }

}
