/*
 * Normalizes names two ways, ASCII lower case for lookups and trimmed upper case for uniqueness
 * keys, and refuses a name whose key is already in a caller's set.
 */
#include <esg/utilities/nameutils.hpp>
#include <ql/errors.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace QuantLib {

    namespace nameutils {

        std::string lower(const std::string& name) {
            // ASCII only, whatever locale the process runs in
            std::string s = name;
            for (char& c : s)
                if (c >= 'A' && c <= 'Z')
                    c = char(c - 'A' + 'a');
            return s;
        }

        // Trimming comes first, so ' Bond ' and 'BOND' share the key 'BOND'.
        std::string key(const std::string& name) {
            return boost::algorithm::to_upper_copy(boost::algorithm::trim_copy(name));
        }

        void insert_unique(std::set<std::string>& keys, const std::string& name) {
            // set::insert leaves the set unchanged on a duplicate, so a refused name adds nothing.
            QL_REQUIRE(keys.insert(key(name)).second,
                       "name duplicated : " << name << " use setName method for name change");
        }

    }

}
