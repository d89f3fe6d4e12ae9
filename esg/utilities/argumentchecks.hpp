// Checks of constructor and setter arguments: each refuses a value outside its
// domain with a message that names the argument and shows the value.
#ifndef esg_utilities_argumentchecks_hpp
#define esg_utilities_argumentchecks_hpp

#include <ql/compounding.hpp>
#include <ql/math/array.hpp>
#include <ql/models/parameter.hpp>
#include <ql/time/businessdayconvention.hpp>
#include <ql/time/frequency.hpp>
#include <ql/time/period.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    /*! Every check returns its argument, so it can guard a member
        initializer: `maturity_(requirePositiveTime(t, "maturity"))`.
        `name` is the argument's name as the caller knows it ("sigma",
        "rates[2]"); the failure texts are part of the interface:

        | check                          | fails with                                                |
        |--------------------------------|-----------------------------------------------------------|
        | requireFinite(x)               | "<name> must be finite: <x>"                              |
        | requireNotNaN(x)               | "<name> must not be NaN"                                  |
        | requirePositive(x)             | "<name> must be positive and finite: <x>"                 |
        | requireNonNegative(x)          | "<name> must be non-negative and finite: <x>"             |
        | requireGreaterThan(x, lo)      | "<name> must be finite and greater than <lo>: <x>"        |
        | requireAtMost(x, hi)           | "<name> must be finite and at most <hi>: <x>"             |
        | requireFinite(vector or Array) | "<name>[<i>] must be finite: <x>" (first bad element)     |
        | requireFinite(Parameter)       | "<name> value <i> must be finite: <x>"                    |
        | requirePositiveTime(t)         | "<name> must be positive, finite and within the date      |
        |                                |  range (at most <span> years): <t>"                       |
        | requireTimeInRange(t)          | "<name> must be non-negative, finite and within the date  |
        |                                |  range (at most <span> years): <t>"                       |
        | requireCompounding(c)          | "<name> is not a compounding convention: <n>"             |
        | requireBusinessDayConvention(c)| "<name> is not a business-day convention: <n>"            |
        | requireFrequency(f)            | "<name> is not a frequency: <n>"                          |
        | requireTimeUnit(u)             | "<name> is not a time unit: <n>"                          |
        | requirePeriod(p)               | "<name> has no valid time unit: <n>"                      |
        | requirePositivePeriod(p)       | the above, or "<name> must be positive: <p>"              |
        | requireDatePeriod(p)           | requirePeriod's text, or "<name> must be given in days,   |
        |                                |  weeks, months or years, not in time unit <n>"            |

        NaN fails every numeric check. The date range is the span of
        QuantLib's dates (1901 to 2199, maxTimeSpan() years): a time longer
        than that lies outside it from any reference date. */

    //! the span of QuantLib's date range in years of 365 days
    Time maxTimeSpan();

    Real requireFinite(Real x, const std::string& name);
    Real requireNotNaN(Real x, const std::string& name);
    Real requirePositive(Real x, const std::string& name);
    Real requireNonNegative(Real x, const std::string& name);
    Real requireGreaterThan(Real x, Real lower, const std::string& name);
    Real requireAtMost(Real x, Real upper, const std::string& name);

    const std::vector<Real>& requireFinite(const std::vector<Real>& xs, const std::string& name);
    const Array& requireFinite(const Array& xs, const std::string& name);
    //! every current value of the parameter
    const Parameter& requireFinite(const Parameter& p, const std::string& name);

    //! a length of time (a maturity, a tenor): 0 < t <= maxTimeSpan()
    Time requirePositiveTime(Time t, const std::string& name);
    //! a point in time from the reference date (a start): 0 <= t <= maxTimeSpan()
    Time requireTimeInRange(Time t, const std::string& name);

    //! Simple .. CompoundedThenSimple
    Compounding requireCompounding(Compounding c, const std::string& name);
    //! Following .. Nearest
    BusinessDayConvention requireBusinessDayConvention(BusinessDayConvention c,
                                                       const std::string& name);
    //! one of QuantLib's named frequencies
    Frequency requireFrequency(Frequency f, const std::string& name);
    //! Days .. Microseconds
    TimeUnit requireTimeUnit(TimeUnit u, const std::string& name);
    //! a period whose unit is a time unit (any length)
    const Period& requirePeriod(const Period& p, const std::string& name);
    //! a period with a valid unit and a positive length (a unit below a day shows as a number)
    const Period& requirePositivePeriod(const Period& p, const std::string& name);
    //! a period counted in days, weeks, months or years (any length)
    const Period& requireDatePeriod(const Period& p, const std::string& name);

}

#endif
