// The shared argument checks: what each accepts, and the text of each refusal.
#include <esg/utilities/argumentchecks.hpp>
#include <ql/math/optimization/constraint.hpp>
#include <ql/models/parameter.hpp>
#include <ql/time/date.hpp>
#include <gtest/gtest.h>
#include <functional>
#include <limits>
#include "support.hpp"

using namespace QuantLib;

namespace {
    // Infinity and quiet NaN inputs; the expected refusal texts show them as "inf" and "nan".
    const Real kInf = std::numeric_limits<Real>::infinity();
    const Real kNaN = std::numeric_limits<Real>::quiet_NaN();

    // One row per check: a label printed when the row fails, a thunk that runs the check once, and
    // the exact text it must produce.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* error;  // "<no error>" for an accepted value
    };

    // Marker for rows whose value must be accepted; it is compared as text, just like a real
    // refusal message.
    const char* const ok = "<no error>";
}

// Rows cover the accepted boundary of each check next to the first refused value. Examples are
// zero for positive versus non-negative, and -1 against a bound of -1 for greater-than.
TEST(ArgumentChecks, RefuseOutOfDomainValuesNamingTheArgument) {
    // The span is computed once and captured by value. The time row at exactly the span is
    // accepted, while span * 1.001 is refused, printed as 299.496 (299.197 × 1.001 ≈ 299.496).
    const Time span = maxTimeSpan();
    // In the vector row only index 1 is reported, although index 2 is NaN too, so a check stops at
    // its first bad element. The parameter row names value index 0 of the parameter.
    const Case cases[] = {
        {"finite", [] { requireFinite(-1e308, "x"); }, ok},
        {"finite inf", [] { requireFinite(kInf, "sigma"); }, "sigma must be finite: inf"},
        {"finite nan", [] { requireFinite(kNaN, "sigma"); }, "sigma must be finite: nan"},
        {"not nan", [] { requireNotNaN(-kInf, "t"); }, ok},
        {"not nan nan", [] { requireNotNaN(kNaN, "t"); }, "t must not be NaN"},
        {"positive", [] { requirePositive(1e-300, "a"); }, ok},
        {"positive 0", [] { requirePositive(0.0, "a"); }, "a must be positive and finite: 0"},
        {"positive inf", [] { requirePositive(kInf, "a"); }, "a must be positive and finite: inf"},
        {"non-negative 0", [] { requireNonNegative(0.0, "v"); }, ok},
        {"non-negative -1", [] { requireNonNegative(-1.0, "v"); },
         "v must be non-negative and finite: -1"},
        {"greater", [] { requireGreaterThan(-0.5, -1.0, "ufr"); }, ok},
        {"greater -1", [] { requireGreaterThan(-1.0, -1.0, "ufr"); },
         "ufr must be finite and greater than -1: -1"},
        {"greater nan", [] { requireGreaterThan(kNaN, -1.0, "ufr"); },
         "ufr must be finite and greater than -1: nan"},
        {"at most", [] { requireAtMost(2.0, 2.0, "r"); }, ok},
        {"at most 3", [] { requireAtMost(3.0, 2.0, "r"); }, "r must be finite and at most 2: 3"},
        {"vector", [] { requireFinite(std::vector<Real>{1.0, kInf, kNaN}, "rates"); },
         "rates[1] must be finite: inf"},
        {"array", [] { requireFinite(Array(2, 0.5), "rates"); }, ok},
        {"parameter", [] { requireFinite(ConstantParameter(kNaN, NoConstraint()), "sigma"); },
         "sigma value 0 must be finite: nan"},
        {"time", [span] { requirePositiveTime(span, "maturity"); }, ok},
        {"time 0", [] { requirePositiveTime(0.0, "maturity"); },
         "maturity must be positive, finite and within the date range (at most 299.197 years): 0"},
        {"time beyond", [span] { requirePositiveTime(span * 1.001, "maturity"); },
         "maturity must be positive, finite and within the date range (at most 299.197 years): "
         "299.496"},
        {"start 0", [] { requireTimeInRange(0.0, "start"); }, ok},
        {"start nan", [] { requireTimeInRange(kNaN, "start"); },
         "start must be non-negative, finite and within the date range (at most 299.197 years): "
         "nan"},
        {"compounding", [] { requireCompounding(CompoundedThenSimple, "c"); }, ok},
        {"compounding 99", [] { requireCompounding(Compounding(99), "compounding"); },
         "compounding is not a compounding convention: 99"},
        {"bdc", [] { requireBusinessDayConvention(Nearest, "bdc"); }, ok},
        {"bdc -1", [] { requireBusinessDayConvention(BusinessDayConvention(-1), "bdc"); },
         "bdc is not a business-day convention: -1"},
        {"frequency", [] { requireFrequency(OtherFrequency, "f"); }, ok},
        {"frequency 5", [] { requireFrequency(Frequency(5), "f"); }, "f is not a frequency: 5"},
        {"unit", [] { requireTimeUnit(Microseconds, "u"); }, ok},
        {"unit 9", [] { requireTimeUnit(TimeUnit(9), "u"); }, "u is not a time unit: 9"},
        {"period", [] { requirePeriod(Period(0, Days), "tenor"); }, ok},
        {"period unit", [] { requirePeriod(Period(1, TimeUnit(42)), "tenor"); },
         "tenor has no valid time unit: 42"},
        {"positive period", [] { requirePositivePeriod(Period(-1, Years), "tenor"); },
         "tenor must be positive: -1Y"},
    };
    // EXPECT_EQ does not abort, so every row runs even after a mismatch, and the label tells which
    // row failed.
    for (const Case& c : cases)
        EXPECT_EQ(errorOf(c.call), c.error) << c.what;
}

// The checks hand back their argument, so they can be used inline wherever the value itself is
// needed.
TEST(ArgumentChecks, ReturnTheirArgument) {
    // A valid time comes back as the same number, 2.5.
    EXPECT_EQ(requirePositiveTime(2.5, "t"), 2.5);
    EXPECT_EQ(requireCompounding(Simple, "c"), Simple);
    const Period p(3, Months);
    // Comparing addresses shows the period is returned by reference to the caller's own object
    // rather than as a copy.
    EXPECT_EQ(&requirePositivePeriod(p, "p"), &p);
    // the span covers the whole date range, in years of 365 days
    EXPECT_DOUBLE_EQ(maxTimeSpan() * 365.0,
                     Real(Date::maxDate().serialNumber() - Date::minDate().serialNumber()));
}
