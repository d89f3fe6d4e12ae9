/*
 * Supplies the default request handling of IPricingResults: each string form builds a lower-cased
 * request and hands it to the request overload, which a derived class may override.
 */
#include <esg/structured/pricingresults.hpp>
#include <esg/utilities/nameutils.hpp>

namespace QuantLib {

    // The name is stored lower-cased, so "PV" and "pv" make the same request.
    IPricingResults::ResultRequest::ResultRequest(const std::string& name)
    : name(nameutils::lower(name)) {}

    Real IPricingResults::get_result_value(const std::string& name) const {
        return get_result_value(ResultRequest(nameutils::lower(name)));
    }

    Real IPricingResults::get_result_value(const ResultRequest&) const { return value; }

    std::vector<Real> IPricingResults::get_result_arr(const std::string& name) const {
        return get_result_arr(ResultRequest(nameutils::lower(name)));
    }

    std::vector<Real> IPricingResults::get_result_arr(const ResultRequest&) const { return {}; }

    // The keys come from a std::map, so they are listed in sorted order.
    std::vector<std::string> IPricingResults::resultNames() const {
        std::vector<std::string> names;
        names.reserve(results.size());
        for (const auto& r : results)
            names.push_back(r.first);
        return names;
    }

}
