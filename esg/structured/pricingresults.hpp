// Named results that priced objects report (payoffs, conditions, coupons, legs).
#ifndef esg_structured_pricingresults_hpp
#define esg_structured_pricingresults_hpp

#include <ql/errors.hpp>
#include <ql/types.hpp>
#include <boost/any.hpp>
#include <map>
#include <string>
#include <vector>

namespace QuantLib {

    /*! Results an object reports by name, plus the value it computed last.

        The string forms lower-case the name (and the request lower-cases it
        again), so every request override sees a lower-case name; result<T>
        looks the name up as given and fails with the name followed by
        " not provided" when it is absent.
    */
    class IPricingResults {
      public:
        //! a result name, lower-cased
        struct ResultRequest {
            explicit ResultRequest(const std::string& name);
            std::string name;
        };

        IPricingResults() = default;
        virtual ~IPricingResults() = default;

        virtual Real get_result_value(const std::string& name) const;
        //! the last computed value, whatever the name
        virtual Real get_result_value(const ResultRequest& request) const;
        virtual std::vector<Real> get_result_arr(const std::string& name) const;
        //! empty, whatever the name
        virtual std::vector<Real> get_result_arr(const ResultRequest& request) const;
        //! the keys of results, in order
        virtual std::vector<std::string> resultNames() const;

        template <class T>
        T result(const std::string& name) const {
            auto it = results.find(name);
            QL_REQUIRE(it != results.end(), name << " not provided");
            return boost::any_cast<T>(it->second);
        }

        mutable std::map<std::string, boost::any> results;
        mutable Real value = 0.0;
    };

}

#endif
