/*
 * Gives Claimable its default: a claim holds no other objects.
 */
#include <esg/utilities/claimable.hpp>

namespace QuantLib {

    std::vector<const Claimable*> Claimable::claimed_with() const { return {}; }

}
