/*
 * Builds the dated time grids behind the TimeDateGrid constructors. A frequency keyword, an equal
 * count per year, explicit times or explicit dates each become a TimeGridExt whose times and dates
 * are paired point by point, and TimeDateGrid copies that grid and keeps the reference date. The
 * keyword and equal-count paths collect points in a Points object, which starts at time 0 on the
 * reference date and takes each later time as an Actual/Actual (ISDA) year fraction. stepFrom,
 * pinnedGrid and customGrid append to it, and grid() hands the pairs to TimeGridExt's dated
 * constructor, which checks them. The explicit-times path derives dates from times, and the
 * explicit-dates path derives times from dates.
 */
#include <esg/time/timedategrid.hpp>
#include <initializer_list>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <cmath>

namespace QuantLib {

    namespace {

        // Dates are stepped on NullCalendar: no date ever moves, but every
        // step is range-checked (plain Date + Period is not, with intraday dates).
        Date advanceBy(const Date& d, Integer n, TimeUnit unit) {
            return NullCalendar().advance(d, n, unit);
        }

        Date addDays(const Date& d, Date::serial_type n) {
            // the serial-number constructor checks the date range
            return Date(d.serialNumber() + n);
        }

        Date lastOfMonth(const Date& d) { return Date::endOfMonth(d); }

        // Points of a grid under construction: one date per time.
        class Points {
          public:
            // The reference date is the first point at time 0, so TimeGridExt has no point of its
            // own to put in front.
            explicit Points(const Date& refDate)
            : refDate_(refDate), dc_(ActualActual(ActualActual::ISDA)) {
                times_.push_back(0.0);
                dates_.push_back(refDate);
            }
            void reserve(Size n) {
                times_.reserve(n);
                dates_.reserve(n);
            }
            void add(const Date& d) {
                times_.push_back(dc_.yearFraction(refDate_, d));
                dates_.push_back(d);
            }
            const Date& lastDate() const { return dates_.back(); }
            // Sets the last point's time directly, bypassing the day count; customGrid uses it for
            // the final point.
            void replaceLast(Time t, const Date& d) {
                times_.back() = t;
                dates_.back() = d;
            }
            // The dated constructor fails if two points share a time, so each date must be added
            // once and in order.
            TimeGridExt grid() const { return TimeGridExt(times_.begin(), times_.end(), dates_); }

          private:
            Date refDate_;
            DayCounter dc_;
            std::vector<Time> times_;
            std::vector<Date> dates_;
        };

        // From start S, add S + k*n units (k = 1, 2, ...; always from S) until
        // a point on or after the end date has been added.
        void stepFrom(Points& points, const Date& start, Integer n, TimeUnit unit,
                      bool monthEnd, const Date& endDate) {
            // c is the last point added, and the loop ends once c reaches endDate. The final point
            // can therefore lie beyond endDate, and nothing is added when start is already on or
            // after it.
            Date c = start;
            const bool daily = (unit == Days || unit == Weeks);
            const Date::serial_type dayStep = (unit == Weeks ? 7 : 1) * n;
            for (Integer k = 1; c < endDate; ++k) {
                // day and week steps are additive, so step from the last point
                Date d = daily ? addDays(c, dayStep) : advanceBy(start, k * n, unit);
                // With monthEnd every point moves to the last day of its month; a step landing on
                // 15 February becomes 28 February (29 in a leap year).
                if (monthEnd)
                    d = lastOfMonth(d);
                points.add(d);
                c = d;
            }
        }

        // The 1st of the first of `months` (ascending) that comes after the
        // date's month, in the next year when none is left in this one.
        Date nextFirstOfListedMonth(const Date& date, std::initializer_list<Month> months) {
            // Only strictly later months count. With the quarter list, a date in May gives 1 June,
            // one in June gives 1 September, and one in December finds none and gives 1 March of
            // the next year.
            const Integer m = date.month();
            QL_REQUIRE(m >= 1 && m <= 12, "month must be [1,12] - " << date);
            for (Month listed : months)
                if (listed > m)
                    return Date(1, listed, date.year());
            // Both callers pass non-empty lists, so the first element exists.
            return Date(1, *months.begin(), date.year() + 1);
        }

        Date nextQuarterFirstDate(const Date& date) {
            return nextFirstOfListedMonth(date, {March, June, September, December});
        }

        Date nextSemiAnnualFirstDate(const Date& date) {
            return nextFirstOfListedMonth(date, {June, December});
        }

        // MONTH/QUARTER/SEMIANNUAL: pin the points on the given day of month.
        void pinnedGrid(Points& points, const Date& refDate, Size maxYear, Integer months,
                        Size day) {
            // When day exceeds the current month's length (say 31 in April), that month's last day
            // stands in for it and c moves on by the step until a month has the day. With day at
            // most 28 the loop does not run.
            Date c = refDate;
            while (day > Size(lastOfMonth(c).dayOfMonth())) {
                Date last = lastOfMonth(c);
                // Month ends on or before the reference date are skipped, since the reference date
                // is already point 0.
                if (last > refDate)
                    points.add(last);
                c = advanceBy(c, months, Months);
            }
            // Monthly with day 31 from 10 April 2021 adds 30 April, then pins 31 May 2021;
            // stepFrom continues with 30 June, 31 July and so on.
            Date pinned(Day(day), c.month(), c.year());
            // The horizon is counted from the pinned date, not the reference date, so it can
            // differ from the common endDate.
            Date endDate = advanceBy(pinned, Integer(maxYear), Years);
            // A pinned day earlier in the reference month than the reference date is not added but
            // still anchors the steps: from 20 April with day 5, the first point is 5 May.
            if (pinned > refDate)
                points.add(pinned);
            stepFrom(points, pinned, months, Months, false, endDate);
        }

        void customGrid(Points& points, const Date& refDate, Size maxYear, Size nPerYear,
                        const Date& endDate) {
            points.reserve(maxYear * nPerYear + 1);
            for (Size i = 0; i < maxYear; ++i) {
                // Each year restarts from an anniversary of the reference date, so truncation in
                // one year does not carry into the next.
                Date y0 = advanceBy(refDate, Integer(i), Years);
                // A span starting from March on contains the following February, so that year's
                // leap status decides: from 1 March 2023 the span holds 29 February 2024 and
                // counts 366 days.
                Year yearNumber = y0.year() + (refDate.month() > February ? 1 : 0);
                double L = Date::isLeap(yearNumber) ? 366.0 : 365.0;
                for (Size j = 1; j <= nPerYear; ++j) {
                    // From 15 January 2021 with nPerYear 4, L is 365 and the points fall 91, 182,
                    // 273 and 365 days on, the last being 15 January 2022.
                    auto days = static_cast<Date::serial_type>(std::trunc((L / nPerYear) * j));
                    Date d = addDays(y0, days);
                    // A year starting on 29 February counts 366 days but the next
                    // year starts on 28 February: its first point can repeat the
                    // previous year's last one. Keep each date once, so dates and
                    // times stay paired.
                    if (d == points.lastDate())
                        continue;
                    points.add(d);
                }
            }
            // The final point gets exactly maxYear as its time and the horizon as its date,
            // replacing whatever the day count gave.
            points.replaceLast(Time(maxYear), endDate);
        }

        TimeGridExt build_timeGrid(const Date& refDate, Size maxYear, Size nPerYear,
                                   const std::string& frequency, Size month, Size day) {
            // These bounds apply to every keyword, though nPerYear is read only by CUSTOM and
            // month only by ANNUAL.
            QL_REQUIRE(nPerYear > 0, "nPerYear must be positive");
            QL_REQUIRE(nPerYear <= 365, "maximum nPerYear is 365");
            QL_REQUIRE(maxYear <= 200, "maximum maxYear is 200 ");
            QL_REQUIRE(maxYear > 0, "maxYear must be positive");
            QL_REQUIRE(month >= 1 && month <= 12, "month must between 1 to 12");
            QL_REQUIRE(day >= 1 && day <= 31, "day must between 1 to 31");

            const Date endDate = advanceBy(refDate, Integer(maxYear), Years);
            Points points(refDate);

            std::string key = boost::algorithm::to_upper_copy(frequency);
            // A prefix is removed only when the '.' is not the first character:
            // "Frequency.Monthly" becomes MONTHLY, while ".monthly" is kept whole and fails as
            // unknown.
            std::string::size_type dot = key.find('.');
            if (dot != std::string::npos && dot > 0)
                key.erase(0, dot + 1);

            if (key == "CUSTOM") {
                customGrid(points, refDate, maxYear, nPerYear, endDate);
            } else if (key == "MENUAL") {
                // the reference date alone
            } else if (key == "DAY" || key == "DAILY") {
                // Room for 365 points per year plus one more year of slots, covering leap days and
                // the point past the horizon.
                points.reserve(maxYear * 365 + 365);
                stepFrom(points, refDate, 1, Days, false, endDate);
            } else if (key == "WEEK" || key == "WEEKLY") {
                stepFrom(points, refDate, 1, Weeks, false, endDate);
            } else if (key == "MONTH" || key == "MONTHLY") {
                pinnedGrid(points, refDate, maxYear, 1, day);
            } else if (key == "QUARTER" || key == "QUARTERLY") {
                pinnedGrid(points, refDate, maxYear, 3, day);
            } else if (key == "SEMIANNUAL" || key == "SEMIANNUALLY") {
                pinnedGrid(points, refDate, maxYear, 6, day);
            } else if (key == "ANNUAL" || key == "ANNUALLY") {
                // Date's constructor rejects a day the month lacks, such as 30 February. An anchor
                // on or before the reference date is not added but still anchors the yearly steps.
                Date start(Day(day), Month(month), refDate.year());
                if (start > refDate)
                    points.add(start);
                stepFrom(points, start, 1, Years, false, endDate);
            } else if (key == "FIRSTOFMONTH") {
                // The 1st of the reference month anchors the steps without being added, so the
                // first point is the next month's 1st even when the reference date is itself a
                // 1st.
                stepFrom(points, Date(1, refDate.month(), refDate.year()), 1, Months, false,
                         endDate);
            } else if (key == "FIRSTOFQUARTER") {
                Date start = nextQuarterFirstDate(refDate);
                points.add(start);
                stepFrom(points, start, 3, Months, false, endDate);
            } else if (key == "FIRSTOFSEMIANNUAL") {
                Date start = nextSemiAnnualFirstDate(refDate);
                points.add(start);
                stepFrom(points, start, 6, Months, false, endDate);
            } else if (key == "FIRSTOFANNUAL") {
                Date start(1, January, refDate.year() + 1);
                points.add(start);
                stepFrom(points, start, 1, Years, false, endDate);
            } else if (key == "ENDOFMONTH") {
                // A reference date that is already a month end is not added twice. Stepping from
                // the reference date with monthEnd then gives each following month's end.
                Date last = lastOfMonth(refDate);
                if (last != refDate)
                    points.add(last);
                stepFrom(points, refDate, 1, Months, true, endDate);
            } else if (key == "ENDOFQUARTER") {
                // From 15 February the next quarter start is 1 March, so the first point is 31
                // March, followed by the ends of June, September and December.
                Date start = lastOfMonth(nextQuarterFirstDate(refDate));
                points.add(start);
                stepFrom(points, start, 3, Months, true, endDate);
            } else if (key == "ENDOFSEMIANNUAL") {
                Date start = lastOfMonth(nextSemiAnnualFirstDate(refDate));
                points.add(start);
                stepFrom(points, start, 6, Months, true, endDate);
            } else if (key == "ENDOFANNUAL") {
                // The steps from 31 December stay on 31 December each year.
                Date start(31, December, refDate.year());
                if (start != refDate)
                    points.add(start);
                else
                    start = refDate;
                stepFrom(points, start, 1, Years, true, endDate);
            } else {
                QL_FAIL("unknown timegrid frequency : "
                        << key << "\n"
                        << "day, week, month, semiannual, annual, firstofmonth, "
                           "firstofquarter, firstofsemiannual, firstofannual, endofmonth, "
                           "endofquarter, endofsemiannual, endofannual");
            }
            return points.grid();
        }

        TimeGridExt timesGrid(const Date& refDate, const std::vector<Time>& times) {
            // The 0 put in front below does not count toward the minimum.
            QL_REQUIRE(times.size() >= 11, "too small times size : " << times.size());
            std::vector<Time> t;
            std::vector<Date> d;
            t.reserve(times.size() + 1);
            d.reserve(times.size() + 1);
            // A first time of 0 is itself the reference point and gets no extra point.
            if (times.front() > 0.0) {
                t.push_back(0.0);
                d.push_back(refDate);
            }
            for (Time x : times) {
                // beyond a few hundred years every date is out of range; a
                // larger or non-finite time would not fit the year count
                QL_REQUIRE(std::fabs(x) < 1000.0,
                           "time " << x << " lies outside the date range");
                // Whole years are advanced on the calendar, and the fraction is counted in days of
                // the landing year. Time 2.5 from 1 January 2021 reaches 1 January 2023, then
                // trunc(0.5 × 365) = 182 days later, 2 July 2023.
                const double w = std::trunc(x);
                Date d1 = advanceBy(refDate, Integer(w), Years);
                const double q = Date::isLeap(d1.year()) ? 1.0 / 366.0 : 1.0 / 365.0;
                // Truncation can map times less than a day apart to one date, which the
                // non-decreasing date rule allows. Negative times fail in the dated constructor.
                auto days = static_cast<Date::serial_type>(std::trunc((x - w) / q));
                t.push_back(x);
                d.push_back(addDays(d1, days));
            }
            return TimeGridExt(t.begin(), t.end(), d);
        }

        TimeGridExt datesGrid(const Date& refDate, const std::vector<Date>& dates) {
            QL_REQUIRE(!dates.empty(), "dates must not be empty");
            const ActualActual dc(ActualActual::ISDA);
            std::vector<Time> t;
            std::vector<Date> d;
            t.reserve(dates.size() + 1);
            d.reserve(dates.size() + 1);
            // A first date equal to the reference date gives time 0 and needs no extra point. One
            // before it gives a negative time, which the dated constructor refuses.
            if (dates.front() > refDate) {
                t.push_back(0.0);
                d.push_back(refDate);
            }
            for (const Date& x : dates) {
                t.push_back(dc.yearFraction(refDate, x));
                d.push_back(x);
            }
            return TimeGridExt(t.begin(), t.end(), d);
        }

    }

    // The built grid's times start at 0 and pass through the dated constructor again with the same
    // dates.
    TimeDateGrid::TimeDateGrid(const Date& refDate, const TimeGridExt& built)
    : TimeGridExt(built.begin(), built.end(), built.dates()), refDate_(refDate) {}

    // One entry per interval between neighbouring points; a grid of 0 or 1 points gives an empty
    // vector.
    std::vector<Time> TimeDateGrid::dts() const {
        std::vector<Time> result;
        result.reserve(size() > 0 ? size() - 1 : 0);
        for (Size i = 1; i < size(); ++i)
            result.push_back(dt(i - 1));
        return result;
    }

    // CUSTOM ignores month and day, but they must still pass the range checks, so 1 is passed for
    // both.
    TimeDateGrid_Equal::TimeDateGrid_Equal(const Date& refDate, Size maxYear, Size nPerYear)
    : TimeDateGrid(refDate, build_timeGrid(refDate, maxYear, nPerYear, "CUSTOM", 1, 1)) {}

    // nPerYear is fixed at 1, so the default CUSTOM keyword gives one point per year.
    TimeDateGrid_Custom::TimeDateGrid_Custom(const Date& refDate,
                                             Size maxYear,
                                             const std::string& frequency,
                                             Size frequency_month,
                                             Size frequency_day)
    : TimeDateGrid(refDate,
                   build_timeGrid(refDate, maxYear, 1, frequency, frequency_month, frequency_day)) {}

    TimeDateGrid_Times::TimeDateGrid_Times(const Date& refDate, const std::vector<Time>& times)
    : TimeDateGrid(refDate, timesGrid(refDate, times)) {}

    TimeDateGrid_Dates::TimeDateGrid_Dates(const Date& refDate, const std::vector<Date>& dates)
    : TimeDateGrid(refDate, datesGrid(refDate, dates)) {}

}
