/*
 * Builds a coupon schedule's date list from an effective date, a maturity period and a tenor, and
 * passes it to QuantLib's date-list Schedule constructor. generate checks the inputs and counts
 * whole tenors in months. It then steps dates from the effective date (Forward) or from the
 * termination date (Backward), dropping any date that the calendar adjusts onto one already kept.
 */
#include <esg/time/scheduleext.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/time/calendars/nullcalendar.hpp>

namespace QuantLib {

    ScheduleExt::Generated ScheduleExt::generate(const Date& effectiveDate,
                                                 const Period& endPeriod,
                                                 const Period& tenor,
                                                 const Calendar& calendar,
                                                 BusinessDayConvention convention,
                                                 DateGeneration::Rule rule) {
        const Period zero(0, Days);
        // A negative endPeriod passes here but fails the termination-date check below.
        QL_REQUIRE(endPeriod < zero || zero < endPeriod, "null period for enddate");
        QL_REQUIRE(!(endPeriod < tenor), "endperiod is less than intervalTenor - "
                                             << PeriodParserExt::parsePeriodToStr(endPeriod)
                                             << ", "
                                             << PeriodParserExt::parsePeriodToStr(tenor));

        const Date terminationDate = calendar.advance(effectiveDate, endPeriod, convention, false);
        QL_REQUIRE(effectiveDate < terminationDate,
                   "effective date (" << effectiveDate
                                      << ") later than or equal to termination date ("
                                      << terminationDate << ")");

        Generated g;
        g.rule = rule;
        if (tenor.length() == 0)
            g.rule = DateGeneration::Zero;
        else
            QL_REQUIRE(tenor.length() > 0, "non positive tenor (" << tenor << ") not allowed");

        const Integer tenorMonths = PeriodParserExt::conv_to_month(tenor).length();
        const Integer count =
            tenorMonths == 0 ? 0 : PeriodParserExt::conv_to_month(endPeriod).length() / tenorMonths;
        // The count is truncated: 5Y with 3M gives 60/3 = 20, and 1Y with 5M gives 2. A zero tenor
        // gives 0 and is refused here.
        QL_REQUIRE(count != 0, "not enough schedule_num");
        QL_REQUIRE(g.rule == DateGeneration::Backward || g.rule == DateGeneration::Forward,
                   "not support use schedule");

        const NullCalendar stepper;
        auto step = [&](const Date& seed, Integer k) {
            // Each date is k tenors from the seed rather than one tenor from the previous date, so
            // month-end days do not drift.
            return stepper.advance(seed, k * tenor.length(), tenor.units(), convention, false);
        };
        auto duplicates = [&](const Date& a, const Date& b) {
            return calendar.adjust(a, convention) == calendar.adjust(b, convention);
        };

        Date seed, exitDate;
        if (g.rule == DateGeneration::Forward) {
            seed = effectiveDate;
            exitDate = terminationDate;
            g.dates.push_back(effectiveDate);
            for (Integer k = 1; k <= count; ++k) {
                Date candidate = step(seed, k);
                if (candidate > exitDate)
                    break;
                if (duplicates(candidate, g.dates.back()))
                    continue;
                g.dates.push_back(candidate);
                // One flag per kept date leaves dates.size() - 1 flags, one per period.
                g.isRegular.push_back(true);
            }
            // The schedule must reach its maturity: when the end period is not
            // a whole number of tenors, close it with a short last period.
            if (g.dates.back() < terminationDate &&
                !duplicates(g.dates.back(), terminationDate)) {
                // With 1Y and 5M, the dates are E, E+5M, E+10M, then the termination date closes a
                // 2M last period.
                g.dates.push_back(terminationDate);
                g.isRegular.push_back(false);
            }
        } else {
            seed = terminationDate;
            exitDate = effectiveDate;
            g.dates.push_back(terminationDate);
            g.isRegular.push_back(true);
            // The loop stops at count - 1; the effective date is inserted afterwards. With 1Y and
            // 5M, this gives E, T-5M, T, so the first period is 7M long.
            for (Integer k = 1; k < count; ++k) {
                Date candidate = step(seed, -k);
                if (candidate < exitDate)
                    break;
                if (duplicates(candidate, g.dates.front()))
                    continue;
                g.dates.insert(g.dates.begin(), candidate);
                g.isRegular.insert(g.isRegular.begin(), true);
            }
            g.dates.insert(g.dates.begin(), effectiveDate);
        }

        QL_REQUIRE(g.dates.size() >= 2,
                   "degenerate single date (" << g.dates.front() << ") schedule"
                   << "\n seed date: " << seed << "\n exit date: " << exitDate
                   << "\n effective date: " << effectiveDate
                   << "\n termination date: " << terminationDate
                   << "\n generation rule: " << g.rule << "\n end of month: " << 0);
        return g;
    }

    // Delegating lets generate run before the base Schedule is built from its result.
    ScheduleExt::ScheduleExt(const Date& effectiveDate,
                             const Period& endPeriod,
                             const Period& tenor,
                             const Calendar& calendar,
                             BusinessDayConvention convention,
                             DateGeneration::Rule rule)
    : ScheduleExt(generate(effectiveDate, endPeriod, tenor, calendar, convention, rule),
                  endPeriod,
                  tenor,
                  calendar,
                  convention) {}

    ScheduleExt::ScheduleExt(const Generated& g,
                             const Period& endPeriod,
                             const Period& tenor,
                             const Calendar& calendar,
                             BusinessDayConvention convention)
    : Schedule(g.dates, calendar, convention, convention, tenor, g.rule, false, g.isRegular),
      endPeriod_(endPeriod) {}

}
