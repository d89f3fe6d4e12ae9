/*
 * Implements the argument checks. Each tests its value, throws through QL_REQUIRE or QL_FAIL with
 * the argument's name when the test fails, and otherwise returns the value unchanged. The enum
 * checks accept only the listed enumerators, so an integer cast into the enum type reaches the
 * default branch and fails showing its number. The date-range span is computed once, in a
 * function-local static first filled while the library loads.
 */
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/time/date.hpp>
#include <cmath>
#include <sstream>

namespace QuantLib {

    namespace {
        // Years of 365 days, so leap days make maxTimeSpan slightly longer than the calendar years
        // it covers.
        const Real kDaysPerYear = 365.0;

        // Works for any sequence with size() and operator[], here std::vector<Real> and Array. It
        // stops at the first non-finite element, whose index appears in the message.
        template <class Sequence>
        void requireFiniteElements(const Sequence& xs, const std::string& name) {
            for (Size i = 0; i < xs.size(); ++i)
                QL_REQUIRE(std::isfinite(xs[i]),
                           name << "[" << i << "] must be finite: " << xs[i]);
        }

        template <class Enum>
        int number(Enum e) {
            return static_cast<int>(e);
        }

        // QuantLib prints days to years only
        std::string describe(const Period& p) {
            std::ostringstream out;
            // The test relies on TimeUnit listing Days, Weeks, Months and Years before the units
            // below a day.
            if (p.units() <= Years)
                out << p;
            else
                out << p.length() << " of time unit " << number(p.units());
            return out.str();
        }

        // The switch recognises only the nine enumerators; any other integer held in a TimeUnit is
        // refused.
        bool isTimeUnit(TimeUnit u) {
            switch (u) {
              case Days:
              case Weeks:
              case Months:
              case Years:
              case Hours:
              case Minutes:
              case Seconds:
              case Milliseconds:
              case Microseconds:
                return true;
              default:
                return false;
            }
        }
    }

    Time maxTimeSpan() {
        // Computed on the first call and reused by every later one, including the bounds in
        // requirePositiveTime and requireTimeInRange.
        static const Time span =
            Real(Date::maxDate().serialNumber() - Date::minDate().serialNumber()) / kDaysPerYear;
        return span;
    }

    namespace {
        //! made while the library loads, QuantLib's first and last dates too (see forkguard.hpp)
        const bool madeAtLoad = (maxTimeSpan(), true);
    }

    Real requireFinite(Real x, const std::string& name) {
        QL_REQUIRE(std::isfinite(x), name << " must be finite: " << x);
        return x;
    }

    Real requireNotNaN(Real x, const std::string& name) {
        // Infinities pass; only NaN is refused.
        QL_REQUIRE(!std::isnan(x), name << " must not be NaN");
        return x;
    }

    Real requirePositive(Real x, const std::string& name) {
        // std::isfinite is false for NaN, so NaN fails here and in every other range check.
        QL_REQUIRE(std::isfinite(x) && x > 0.0, name << " must be positive and finite: " << x);
        return x;
    }

    Real requireNonNegative(Real x, const std::string& name) {
        QL_REQUIRE(std::isfinite(x) && x >= 0.0,
                   name << " must be non-negative and finite: " << x);
        return x;
    }

    // A NaN lower bound makes x > lower false, so every x fails.
    Real requireGreaterThan(Real x, Real lower, const std::string& name) {
        QL_REQUIRE(std::isfinite(x) && x > lower,
                   name << " must be finite and greater than " << lower << ": " << x);
        return x;
    }

    Real requireAtMost(Real x, Real upper, const std::string& name) {
        QL_REQUIRE(std::isfinite(x) && x <= upper,
                   name << " must be finite and at most " << upper << ": " << x);
        return x;
    }

    const std::vector<Real>& requireFinite(const std::vector<Real>& xs, const std::string& name) {
        requireFiniteElements(xs, name);
        return xs;
    }

    const Array& requireFinite(const Array& xs, const std::string& name) {
        requireFiniteElements(xs, name);
        return xs;
    }

    const Parameter& requireFinite(const Parameter& p, const std::string& name) {
        const Array& values = p.params();
        for (Size i = 0; i < values.size(); ++i)
            QL_REQUIRE(std::isfinite(values[i]),
                       name << " value " << i << " must be finite: " << values[i]);
        return p;
    }

    Time requirePositiveTime(Time t, const std::string& name) {
        // Zero is excluded and maxTimeSpan() itself is included.
        QL_REQUIRE(std::isfinite(t) && t > 0.0 && t <= maxTimeSpan(),
                   name << " must be positive, finite and within the date range (at most "
                        << maxTimeSpan() << " years): " << t);
        return t;
    }

    Time requireTimeInRange(Time t, const std::string& name) {
        QL_REQUIRE(std::isfinite(t) && t >= 0.0 && t <= maxTimeSpan(),
                   name << " must be non-negative, finite and within the date range (at most "
                        << maxTimeSpan() << " years): " << t);
        return t;
    }

    Compounding requireCompounding(Compounding c, const std::string& name) {
        switch (c) {
          case Simple:
          case Compounded:
          case Continuous:
          case SimpleThenCompounded:
          case CompoundedThenSimple:
            return c;
          default:
            // QL_FAIL throws, so the function never ends without returning a value.
            QL_FAIL(name << " is not a compounding convention: " << number(c));
        }
    }

    BusinessDayConvention requireBusinessDayConvention(BusinessDayConvention c,
                                                       const std::string& name) {
        switch (c) {
          case Following:
          case ModifiedFollowing:
          case Preceding:
          case ModifiedPreceding:
          case Unadjusted:
          case HalfMonthModifiedFollowing:
          case Nearest:
            return c;
          default:
            QL_FAIL(name << " is not a business-day convention: " << number(c));
        }
    }

    Frequency requireFrequency(Frequency f, const std::string& name) {
        switch (f) {
          case NoFrequency:
          case Once:
          case Annual:
          case Semiannual:
          case EveryFourthMonth:
          case Quarterly:
          case Bimonthly:
          case Monthly:
          case EveryFourthWeek:
          case Biweekly:
          case Weekly:
          case Daily:
          case OtherFrequency:
            return f;
          default:
            QL_FAIL(name << " is not a frequency: " << number(f));
        }
    }

    TimeUnit requireTimeUnit(TimeUnit u, const std::string& name) {
        QL_REQUIRE(isTimeUnit(u), name << " is not a time unit: " << number(u));
        return u;
    }

    const Period& requirePeriod(const Period& p, const std::string& name) {
        QL_REQUIRE(isTimeUnit(p.units()), name << " has no valid time unit: " << number(p.units()));
        return p;
    }

    const Period& requirePositivePeriod(const Period& p, const std::string& name) {
        // The unit is checked first, so describe only ever receives a valid unit.
        requirePeriod(p, name);
        QL_REQUIRE(p.length() > 0, name << " must be positive: " << describe(p));
        return p;
    }

    const Period& requireDatePeriod(const Period& p, const std::string& name) {
        requirePeriod(p, name);
        // Hours and smaller units pass requirePeriod but are refused here.
        QL_REQUIRE(p.units() == Days || p.units() == Weeks || p.units() == Months ||
                       p.units() == Years,
                   name << " must be given in days, weeks, months or years, not in time unit "
                        << number(p.units()));
        return p;
    }

}
