/*
 * Checks calibrated values against the domains the short-rate model constructors accept, and
 * reports the first value outside as text, or an empty string when all are inside.
 * firstNotPositive walks constant arguments in the caller's order. gaussianViolation splits the
 * array into alpha's and sigma's values and checks them in a fixed order, stopping at the first
 * failure.
 */
#include <esg/models/shortrate/parameterdomain.hpp>
#include <ql/errors.hpp>
#include <cmath>
#include <sstream>

namespace QuantLib {
    namespace shortrate {

        namespace {

            std::string describe(const std::string& name, Real value) {
                std::ostringstream out;
                out << name << " = " << value;
                return out.str();
            }

            // the values of `p` inside params, starting at `first`
            Array slice(const Array& params, Size first, const Parameter& p) {
                return Array(params.begin() + first, params.begin() + first + p.size());
            }

            //! a value of a parameter that has more than one, or the parameter itself
            std::string valueName(const char* name, const Parameter& p, Size i) {
                if (p.size() == 1)
                    return name;
                std::ostringstream out;
                out << name << " value " << i;
                return out.str();
            }

            std::string firstNotFinite(const Array& values, const char* name,
                                       const Parameter& p, Real limit) {
                for (Size i = 0; i < values.size(); ++i)
                    if (!(std::fabs(values[i]) <= limit))
                        return describe(valueName(name, p, i), values[i]);
                return {};
            }

            std::string negativeAtZero(const Array& values, const char* name,
                                       const Parameter& p) {
                // A parameter without an implementation has no value at time 0 to check, so it
                // passes.
                if (!p.implementation())
                    return {};
                // Evaluated on the candidate values, not on the parameter's current ones.
                const Real v = p.implementation()->value(values, 0.0);
                if (v >= 0.0)
                    return {};
                return describe(p.size() == 1 ? std::string(name) : std::string(name) + "(0)",
                                v);
            }
        }

        std::string firstNotPositive(const Array& params,
                                     std::initializer_list<ScalarArgument> order) {
            for (const ScalarArgument& a : order) {
                // An index past the calibrated values throws instead of reading outside the array.
                QL_REQUIRE(a.index < params.size(),
                           "no value for " << a.name << " among " << params.size()
                                           << " calibrated values");
                const Real v = params[a.index];
                // Rejects zero, negatives, NaN and infinities; for example, sigma = 0 returns
                // "sigma = 0".
                if (!(v > 0.0 && std::isfinite(v)))
                    return describe(a.name, v);
            }
            return {};
        }

        std::string gaussianViolation(const Array& params, const Parameter& alpha,
                                      const Parameter& sigma, Real sigmaLimit) {
            // The slices below read alpha.size() + sigma.size() values, so any other count fails
            // here.
            QL_REQUIRE(params.size() == alpha.size() + sigma.size(),
                       params.size() << " calibrated values for " << alpha.size()
                                     << " values of alpha and " << sigma.size()
                                     << " of sigma");
            const Array a = slice(params, 0, alpha), s = slice(params, alpha.size(), sigma);
            std::string outside = firstNotFinite(a, "alpha", alpha, QL_MAX_REAL);
            // Order: alpha finite, then sigma within the limit, then alpha at 0, then sigma at 0.
            if (outside.empty())
                outside = firstNotFinite(s, "sigma", sigma, sigmaLimit);
            if (outside.empty())
                outside = negativeAtZero(a, "alpha", alpha);
            if (outside.empty())
                outside = negativeAtZero(s, "sigma", sigma);
            return outside;
        }

    }
}
