// What a formula placed on a scenario layout reads: the names it uses and the
// items and global values they are bound to, so that a placing like the last
// one keeps the compiled formula.
#ifndef esg_structured_mathexpressionbinding_hpp
#define esg_structured_mathexpressionbinding_hpp

#include <esg/structured/pathcalculatable.hpp>
#include <string>
#include <utility>
#include <vector>

namespace QuantLib {

    /*! The names a formula uses that the formula language does not define,
        wherever they stand (see MathExpression::undefinedNames), found once:
        finding them reads the whole formula. */
    struct MathExpressionNames {
        explicit MathExpressionNames(const std::string& formula);
        //! each name once, as first written, in the parser's order
        std::vector<std::string> asWritten;
        //! the same names lower-cased: the keys they match, whatever their case
        std::vector<std::string> keys;
        /*! the words of the formula language the formula writes where a name
            could stand (see MathExpression::languageWordsAsNames) */
        std::vector<std::string> words;
        //! whether the lower-cased name is one of the formula's
        bool contains(const std::string& key) const;
    };

    /*! The scenario items a formula's names are bound to (name and row)
        and the global numbers and arrays (name, kind and values) on one
        layout. The compiled formula depends on nothing else of the layout,
        so a placing whose binding equals the last one's can keep it. Fails
        like MathExpressionGlobalDictionary::entries_named for a named
        global that is neither a number nor an array, and for a scenario
        item named by a word of the formula language that the formula
        writes (it would read the word, true is 1 and null NaN): "'<word>'
        is a word of the formula language: the formula cannot read the
        scenario item of that name". */
    struct MathExpressionBinding {
        MathExpressionBinding() = default;
        MathExpressionBinding(const LocationHelper& location, const MathExpressionNames& names);

        std::vector<std::pair<std::string, Size>> items;
        std::vector<std::pair<std::string, std::vector<double>>> numbers;
        std::vector<std::pair<std::string, std::vector<double>>> arrays;

        bool operator==(const MathExpressionBinding& other) const;
        bool operator!=(const MathExpressionBinding& other) const { return !(*this == other); }
    };

}

#endif
