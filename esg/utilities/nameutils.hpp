// Names of assets and kinds: the case-insensitive form used for lookups and
// the one check that keeps the names of a generation's assets apart.
#ifndef esg_utilities_nameutils_hpp
#define esg_utilities_nameutils_hpp

#include <set>
#include <string>

namespace QuantLib {

    namespace nameutils {

        //! the name with ASCII letters lower-cased: the key of every name lookup
        std::string lower(const std::string& name);

        //! the name trimmed and upper-cased: two assets of a generation never share it
        std::string key(const std::string& name);

        /*! Adds the name's key to `keys`. A name whose
            key is already there is refused with QuantLib's error
            "name duplicated : <name> use setName method for name change". */
        void insert_unique(std::set<std::string>& keys, const std::string& name);

    }

}

#endif
