/*
 * Tests the date-aware time grids against QuantLib's TimeGrid. TimeGridExt pairs each grid time
 * with a date and adds direction-aware and date-based closest-index lookups. The TimeDateGrid
 * kinds (Equal, Custom, Times, Dates) each build such a grid from a reference date, with times
 * taken as ActualActual ISDA year fractions. Each test builds grids and compares their dates,
 * times, sizes and lookups with values worked out by hand, or matches the error text reported
 * through errorOf. Some tests hand the grids to code that expects a plain TimeGrid, to show that
 * copies and QuantLib consumers still work.
 */
#include <esg/time/timedategrid.hpp>
#include <gtest/gtest.h>
#include "support.hpp"
#include <ql/time/daycounters/actualactual.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/methods/montecarlo/brownianbridge.hpp>
#include <limits>
#include <sstream>
#include <stdexcept>

using namespace QuantLib;

namespace {

    // Lets a test write a date list inline, so it can be compared with dates() through vector
    // equality.
    std::vector<Date> dl(std::initializer_list<Date> d) { return std::vector<Date>(d); }

    // Expected text after the newline in the unknown-frequency error; it is matched character for
    // character, so it must change whenever the grid's message changes.
    const std::string frequencyList =
        "day, week, month, semiannual, annual, firstofmonth, firstofquarter, "
        "firstofsemiannual, firstofannual, endofmonth, endofquarter, endofsemiannual, "
        "endofannual";
}

// ---- TimeGridExt ----

TEST(TimeGridExt, TimesWithDatesPairUp) {
    std::vector<Time> t = {0.0, 0.5, 1.0};
    auto d = dl({Date(1, January, 2024), Date(1, July, 2024), Date(1, January, 2025)});
    TimeGridExt g(t.begin(), t.end(), d);
    ASSERT_EQ(g.size(), 3u);
    EXPECT_EQ(g.dates()[1], Date(1, July, 2024));
    // dt(i) is the step from point i to point i+1, so with times 0, 0.5 and 1 both steps are 0.5.
    EXPECT_DOUBLE_EQ(g.dt(0), 0.5);
    EXPECT_DOUBLE_EQ(g.dt(1), 0.5);

    // copies keep the dates, also through a TimeGrid-typed interface
    TimeGridExt copy = g;
    EXPECT_EQ(copy.dates(), d);
    // Reading the grid through a TimeGrid reference must still give QuantLib's size and index
    // lookup.
    const TimeGrid& base = g;
    EXPECT_EQ(base.size(), 3u);
    EXPECT_EQ(base.index(0.5), 1u);
}

TEST(TimeGridExt, UndatedGridKeepsQuantLibRules) {
    // The two times are close enough for QuantLib to merge them into one mandatory time, and 0 is
    // put in front, which gives the two points 0 and 1.
    std::vector<Time> t = {1.0, 1.0 + 1e-15};
    TimeGridExt g(t.begin(), t.end(), std::vector<Date>());
    ASSERT_EQ(g.size(), 2u);
    EXPECT_EQ(g[1], 1.0);
    EXPECT_EQ(g.mandatoryTimes().size(), 1u);
    std::vector<Time> t2 = {0.5, 0.6};
    // Without a leading 0, one is added: the times 0.5 and 0.6 become three points.
    EXPECT_EQ(TimeGridExt(t2.begin(), t2.end(), std::vector<Date>()).size(), 3u);

    std::vector<Time> neg = {-0.1, 1.0};
    EXPECT_EQ(errorOf([&] { TimeGridExt(neg.begin(), neg.end(), std::vector<Date>()); }),
              "negative times not allowed");
    EXPECT_EQ(errorOf([&] {
                  TimeGridExt(neg.begin(), neg.end(), dl({Date(1, May, 2024), Date(2, May, 2024)}));
              }),
              "negative times not allowed");
    std::vector<Time> none;
    EXPECT_EQ(errorOf([&] { TimeGridExt(none.begin(), none.end(), std::vector<Date>()); }),
              "empty time sequence");
    // A grid ending at time 0 with 4 steps is refused with the same text as negative input.
    EXPECT_EQ(errorOf([] { TimeGridExt(0.0, 4); }), "negative times not allowed");
}

TEST(TimeGridExt, DatedInputThatWouldLosePairingIsRefused) {
    const Date a(1, May, 2024), b(2, May, 2024), c(3, May, 2024);
    std::vector<Time> unsorted = {0.0, 1.0, 0.5};
    // Sorting or merging would move times away from their dates, so dated input must already be
    // strictly increasing.
    EXPECT_NE(errorOf([&] { TimeGridExt(unsorted.begin(), unsorted.end(), dl({a, b, c})); })
                  .find("times must be strictly increasing"),
              std::string::npos);
    std::vector<Time> close = {0.0, 1.0, 1.0 + 1e-15};
    EXPECT_NE(errorOf([&] { TimeGridExt(close.begin(), close.end(), dl({a, b, c})); })
                  .find("times must be strictly increasing"),
              std::string::npos);
    // 0 is put in front, so two times need three dates
    std::vector<Time> noZero = {0.5, 1.0};
    EXPECT_EQ(errorOf([&] { TimeGridExt(noZero.begin(), noZero.end(), dl({b, c})); }),
              "one date per grid point required: 3 grid points, 2 dates");
    EXPECT_EQ(TimeGridExt(noZero.begin(), noZero.end(), dl({a, b, c})).dates().size(), 3u);
    std::vector<Time> ok = {0.0, 0.5, 1.0};
    // Times are fine here, but the dates a, c, b go backwards.
    EXPECT_NE(errorOf([&] { TimeGridExt(ok.begin(), ok.end(), dl({a, c, b})); })
                  .find("dates must not decrease"),
              std::string::npos);
}

TEST(TimeGridExt, ClosestIndexDirections) {
    // Points at 0, 1 and 2. Direction 1 picks the first point at or after t. Direction -1 picks
    // the last point strictly before t. Both are clamped to the ends, so 1.0 with -1 gives 0, and
    // 5.0 with either direction gives 2.
    TimeGridExt g(2.0, 2); // 0, 1, 2
    struct Case { Time t; int dir; Size expected; };
    // Any other direction (0 or 7) picks the nearest point, and a tie goes to the earlier one: 1.5
    // gives 1 and 1.6 gives 2.
    const Case cases[] = {
        {1.0, 1, 1},  {1.0, -1, 0}, {1.0, 0, 1},  {1.5, 0, 1},  {1.6, 0, 2},
        {1.4, 1, 2},  {1.4, -1, 1}, {1.5, 7, 1},  {0.0, -1, 0}, {0.0, 1, 0},
        {-3.0, 1, 0}, {5.0, -1, 2}, {5.0, 1, 2},  {2.0, -1, 1}, {2.0, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(g.closestIndex(c.t, c.dir), c.expected) << "t=" << c.t << " dir=" << c.dir;
        // Only the nearest-point cases are checked against the one-argument lookup from QuantLib.
        if (c.dir != 1 && c.dir != -1) {
            EXPECT_EQ(g.closestIndex(c.t), c.expected) << "QuantLib's lookup, t=" << c.t;
        }
    }
    // An empty grid answers 0 rather than throwing.
    EXPECT_EQ(TimeGridExt().closestIndex(1.0, 1), 0u);
}

TEST(TimeGridExt, ClosestIndexByDate) {
    // An undated grid has no dates to search and answers 0.
    EXPECT_EQ(TimeGridExt(2.0, 2).closestIndex_Date(Date(1, May, 2024)), 0u);
    std::vector<Time> t = {0.0, 1.0, 2.0};
    TimeGridExt g(t.begin(), t.end(),
                  dl({Date(1, May, 2024), Date(11, May, 2024), Date(21, May, 2024)}));
    EXPECT_EQ(g.closestIndex_Date(Date(1, January, 2000)), 0u);
    EXPECT_EQ(g.closestIndex_Date(Date(1, May, 2024)), 0u);
    // 6 May is five days from both 1 May and 11 May, and the tie goes to the earlier point. 7 May
    // is four days from 11 May and picks point 1.
    EXPECT_EQ(g.closestIndex_Date(Date(6, May, 2024)), 0u); // tie to the earlier
    EXPECT_EQ(g.closestIndex_Date(Date(7, May, 2024)), 1u);
    EXPECT_EQ(g.closestIndex_Date(Date(11, May, 2024)), 1u);
    EXPECT_EQ(g.closestIndex_Date(Date(20, May, 2024)), 2u);
    EXPECT_EQ(g.closestIndex_Date(Date(1, May, 2030)), 2u);
    // the null date lies before every date
    EXPECT_EQ(g.closestIndex_Date(Date()), 0u);
}

// ---- TimeDateGrid kinds ----

TEST(TimeDateGrid, EqualGrid) {
    // One year of 366 days split into 4 steps of 91.5 days, each offset truncated: 91 days gives
    // 15 April, 183 gives 16 July, and 274 gives 15 October.
    const Date ref(15, January, 2024);
    TimeDateGrid_Equal g(ref, 1, 4);
    EXPECT_EQ(g.dates(), dl({ref, Date(15, April, 2024), Date(16, July, 2024),
                             Date(15, October, 2024), Date(15, January, 2025)}));
    EXPECT_EQ(g.refDate(), ref);
    // The last time is exactly 1.0, while the inner times are the year fractions of their dates,
    // not 0.25, 0.5 and 0.75.
    EXPECT_EQ(g.times().back(), 1.0);
    EXPECT_EQ(g.times().size(), 5u);
    EXPECT_EQ(g.dts().size(), 4u);
    ActualActual dc(ActualActual::ISDA);
    EXPECT_DOUBLE_EQ(g.times()[2], dc.yearFraction(ref, Date(16, July, 2024)));
    EXPECT_EQ(g.date_at(4), Date(15, January, 2025));
    // date_at checks its index, and past the last point it throws std::out_of_range.
    EXPECT_THROW(g.date_at(5), std::out_of_range);

    // 75 points a year: the truncation lands the year's last point a day early
    TimeDateGrid_Equal c(Date(1, January, 2023), 2, 75);
    // 365 / 75 is about 4.87 days per step. The next year's points start again from 1 January
    // 2024, so point 76 falls 4 days later, on 5 January.
    EXPECT_EQ(c.date_at(75), Date(31, December, 2023));
    EXPECT_EQ(c.date_at(76), Date(5, January, 2024));
    // 2 * 75 + 1 points, with the second year ending exactly on time 2.0 and on 1 January 2025.
    EXPECT_EQ(c.size(), 151u);
    EXPECT_EQ(c.back(), 2.0);
    EXPECT_EQ(c.dates().back(), Date(1, January, 2025));
}

TEST(TimeDateGrid, EqualFromLeapDayKeepsPairing) {
    // a year starting on 29 February repeats a date at the next year start
    TimeDateGrid_Equal g(Date(29, February, 2024), 2, 365);
    ASSERT_EQ(g.dates().size(), g.size());
    for (Size i = 1; i < g.size(); ++i)
        ASSERT_LT(g.dates()[i - 1], g.dates()[i]) << i;
    // The count is one below 2 * 365 + 1. Together with the strictly increasing check above, this
    // shows that the repeated date appears only once.
    EXPECT_EQ(g.size(), 730u);
    EXPECT_EQ(g.dates().back(), Date(28, February, 2026));
    EXPECT_EQ(g.back(), 2.0);
}

TEST(TimeDateGrid, CustomDefaultsAndKeywords) {
    const Date ref(10, March, 2023);
    // Without a keyword, the grid has one point per anniversary of the reference date.
    TimeDateGrid_Custom g(ref, 2);
    ActualActual dc(ActualActual::ISDA);
    EXPECT_EQ(g.dates(), dl({ref, Date(10, March, 2024), Date(10, March, 2025)}));
    EXPECT_EQ(g.times()[1], dc.yearFraction(ref, Date(10, March, 2024)));
    // The final time is exactly the year count 2.0 and is not recomputed from the date.
    EXPECT_EQ(g.times()[2], 2.0);
    // Passing "custom" with month 1 and day 1 explicitly gives the same grid as the defaults.
    EXPECT_EQ(TimeDateGrid_Custom(ref, 2, "custom", 1, 1).dates(), g.dates());

    const Date d(15, January, 2024);
    struct Case { std::string key; Size month, day; std::vector<Date> tail; };
    // Keywords are matched without regard to case, and month and day anchor the anniversary-style
    // steps: "quarterly" with day 20 lands on the 20th. In "Frequency.Annual" the part after the
    // dot is used. "menual" and "a.menual" give only the reference date, while ".menual" is
    // refused in CustomFailures.
    const std::vector<Case> cases = {
        {"firstofquarter", 1, 1,
         {Date(1, March, 2024), Date(1, June, 2024), Date(1, September, 2024),
          Date(1, December, 2024), Date(1, March, 2025)}},
        {"ENDOFQUARTER", 1, 1,
         {Date(31, March, 2024), Date(30, June, 2024), Date(30, September, 2024),
          Date(31, December, 2024), Date(31, March, 2025)}},
        {"EndOfSemiAnnual", 1, 1,
         {Date(30, June, 2024), Date(31, December, 2024), Date(30, June, 2025)}},
        {"endofannual", 1, 1, {Date(31, December, 2024), Date(31, December, 2025)}},
        {"quarterly", 1, 20,
         {Date(20, January, 2024), Date(20, April, 2024), Date(20, July, 2024),
          Date(20, October, 2024), Date(20, January, 2025)}},
        {"Frequency.Annual", 6, 30, {Date(30, June, 2024), Date(30, June, 2025)}},
        {"firstofsemiannual", 1, 1,
         {Date(1, June, 2024), Date(1, December, 2024), Date(1, June, 2025)}},
        {"firstofannual", 1, 1, {Date(1, January, 2025), Date(1, January, 2026)}},
        {"menual", 1, 1, {}},
        {"a.menual", 1, 1, {}},
    };
    for (const auto& c : cases) {
        TimeDateGrid_Custom k(d, 1, c.key, c.month, c.day);
        std::vector<Date> expected{d};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(k.dates(), expected) << c.key;
        ASSERT_EQ(k.times().size(), expected.size()) << c.key;
        // Every point's time, including a point past the one-year horizon, is the ActualActual
        // ISDA fraction from the reference date to that point's date.
        for (Size i = 0; i < expected.size(); ++i)
            EXPECT_DOUBLE_EQ(k.times()[i], dc.yearFraction(d, expected[i])) << c.key << i;
    }

    TimeDateGrid_Custom weekly(d, 1, "WEEKLY");
    // 15 January 2024 plus 53 weeks is 20 January 2025, the first weekly point past the horizon,
    // so 54 points in all.
    EXPECT_EQ(weekly.size(), 54u);
    EXPECT_EQ(weekly.dates().back(), Date(20, January, 2025));
    EXPECT_EQ(TimeDateGrid_Custom(d, 1, "firstofmonth").dates().back(),
              Date(1, February, 2025));
    TimeDateGrid_Custom daily(d, 1, "day");
    // 366 daily steps through the leap year, plus the reference date.
    EXPECT_EQ(daily.size(), 367u);
    EXPECT_EQ(daily.dates().back(), Date(15, January, 2025));
    // With anchor day 1, the monthly points are the first of each month, ending on 1 January 2025
    // with 13 points.
    TimeDateGrid_Custom monthly1(d, 1, "monthly", 1, 1);
    EXPECT_EQ(monthly1.date_at(1), Date(1, February, 2024));
    EXPECT_EQ(monthly1.dates().back(), Date(1, January, 2025));
    EXPECT_EQ(monthly1.size(), 13u);

    // Anchor day 31 is clamped to each month's length without drifting: 29 February is followed by
    // 31 March, not 29 March.
    TimeDateGrid_Custom m31(Date(10, February, 2024), 1, "MONTHLY", 1, 31);
    EXPECT_EQ(m31.date_at(1), Date(29, February, 2024));
    EXPECT_EQ(m31.date_at(2), Date(31, March, 2024));
    EXPECT_EQ(m31.date_at(3), Date(30, April, 2024));
    EXPECT_EQ(m31.date_at(4), Date(31, May, 2024));
    // The reference date 30 April already equals the clamped anchor for April, so the first point
    // is 31 May.
    TimeDateGrid_Custom a31(Date(30, April, 2024), 1, "month", 1, 31);
    EXPECT_EQ(a31.date_at(1), Date(31, May, 2024));
    EXPECT_EQ(a31.date_at(2), Date(30, June, 2024));
    EXPECT_EQ(a31.date_at(3), Date(31, July, 2024));

    TimeDateGrid_Custom eom(Date(15, January, 2024), 1, "endofmonth");
    EXPECT_EQ(eom.date_at(1), Date(31, January, 2024));
    EXPECT_EQ(eom.date_at(2), Date(29, February, 2024));
}

TEST(TimeDateGrid, EveryKeywordPairsDatesWithTimesFromAnyReferenceDate) {
    // two years of reference dates, across a leap day and every month end:
    // each keyword grid must build, one strictly later date per point
    const char* keys[] = {"custom", "day", "week", "month", "quarter", "semiannual",
                          "annual", "firstofmonth", "firstofquarter", "firstofsemiannual",
                          "firstofannual", "endofmonth", "endofquarter", "endofsemiannual",
                          "endofannual"};
    // Each grid must have one date per point, and the dates must rise strictly. A repeated or
    // reversed date would break closestIndex_Date and date_at.
    auto check = [](const TimeDateGrid& g, const std::string& what) {
        ASSERT_EQ(g.dates().size(), g.size()) << what;
        for (Size i = 1; i < g.size(); ++i)
            ASSERT_LT(g.dates()[i - 1], g.dates()[i]) << what << " point " << i;
    };
    // This steps one day at a time, so 731 reference dates are covered, every month end and 29
    // February 2024 among them.
    for (Date ref(1, January, 2023); ref <= Date(31, December, 2024); ++ref) {
        std::ostringstream at;
        at << ref;
        for (Size n : {12u, 183u, 365u})
            check(TimeDateGrid_Equal(ref, 2, n), at.str() + " equal " + std::to_string(n));
        for (const char* k : keys)
            for (Size day : {1u, 31u})
                check(TimeDateGrid_Custom(ref, 2, k, 1, day),
                      at.str() + " " + k + " day " + std::to_string(day));
    }
}

TEST(TimeDateGrid, CustomFailures) {
    const Date d(15, January, 2024);
    struct Case { Size maxYear, nPerYear, month, day; std::string key, message; };
    const std::vector<Case> cases = {
        {201, 366, 13, 0, "custom", "maximum nPerYear is 365"},
        {201, 0, 13, 0, "custom", "nPerYear must be positive"},
        {201, 4, 13, 0, "custom", "maximum maxYear is 200 "},
        {0, 4, 13, 0, "custom", "maxYear must be positive"},
        {1, 4, 13, 0, "weekly", "month must between 1 to 12"},
        {1, 4, 12, 0, "weekly", "day must between 1 to 31"},
        {1, 4, 12, 32, "weekly", "day must between 1 to 31"},
        {1, 4, 1, 1, ".menual", "unknown timegrid frequency : .MENUAL\n" + frequencyList},
        {1, 4, 1, 1, "hourly", "unknown timegrid frequency : HOURLY\n" + frequencyList},
        {1, 4, 2, 30, "annual", "day outside month (2) day-range [1,29]"},
    };
    // A case with nPerYear 4 is built as a Custom grid, and any other case as an Equal grid. The
    // checks run in a fixed order: nPerYear, then maxYear, then month, then day, then keyword, and
    // only the first failure is reported. The maxYear text includes its trailing space.
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      if (c.nPerYear == 4)
                          TimeDateGrid_Custom(d, c.maxYear, c.key, c.month, c.day);
                      else
                          TimeDateGrid_Equal(d, c.maxYear, c.nPerYear);
                  }),
                  c.message)
            << c.key;
    }
    // stepping past the date library's range fails there, with its error: the
    // end date, a year step and a day step (the last point lies after the end)
    const std::string year2250 = "year 2250 out of bound. It must be in [1901,2199]";
    EXPECT_EQ(errorOf([] { TimeDateGrid_Equal(Date(1, January, 2100), 150, 1); }), year2250);
    EXPECT_EQ(errorOf([] { TimeDateGrid_Custom(Date(1, January, 2100), 150, "monthly"); }),
              year2250);
    EXPECT_EQ(errorOf([] { TimeDateGrid_Custom(Date(1, June, 2195), 4, "annual"); }),
              "year 2200 out of bound. It must be in [1901,2199]");
    // The expected serial number is built from the library's own value for 31 December 2199, so it
    // does not depend on how serials are counted.
    EXPECT_EQ(errorOf([] { TimeDateGrid_Custom(Date(31, December, 2195), 4, "weekly"); }),
              "Date's serial number (" + std::to_string(Date(31, December, 2199).serialNumber() + 2) +
                  ") outside allowed range [367-109574], i.e. [January 1st, 1901-December "
                  "31st, 2199]");
}

TEST(TimeDateGrid, FromTimes) {
    const Date ref(15, January, 2024);
    std::vector<Time> ten(10);
    for (Size i = 0; i < 10; ++i)
        ten[i] = 0.25 * (i + 1);
    // Ten times are too few, and eleven are accepted.
    EXPECT_EQ(errorOf([&] { TimeDateGrid_Times(ref, ten); }), "too small times size : 10");
    std::vector<Time> t = ten;
    t.push_back(2.75);
    TimeDateGrid_Times g(ref, t);
    // 0 is put in front of the eleven times, which gives twelve points. Dates follow from the
    // times, while the times are kept exactly as given.
    ASSERT_EQ(g.size(), 12u);
    EXPECT_EQ(g.date_at(0), ref);
    EXPECT_EQ(g.date_at(1), Date(15, April, 2024));
    EXPECT_EQ(g.date_at(6), Date(16, July, 2025)); // time 1.5
    EXPECT_EQ(g[6], 1.5);

    std::vector<Time> withZero = t;
    withZero.insert(withZero.begin(), 0.0);
    // A leading 0 that is already present is not added again.
    EXPECT_EQ(TimeDateGrid_Times(ref, withZero).size(), 12u);

    std::vector<Time> unsorted = t;
    std::swap(unsorted[3], unsorted[4]);
    EXPECT_NE(errorOf([&] { TimeDateGrid_Times(ref, unsorted); })
                  .find("times must be strictly increasing"),
              std::string::npos);

    // times beyond the date range fail cleanly, also when they cannot be
    // counted in years at all
    std::vector<Time> far = t;
    far.back() = 300.0;
    // A time of 300 years still converts to a date, so the date library reports the year. 1e10 and
    // NaN are refused by the grid with its own message.
    EXPECT_EQ(errorOf([&] { TimeDateGrid_Times(ref, far); }),
              "year 2324 out of bound. It must be in [1901,2199]");
    far.back() = 1e10;
    EXPECT_EQ(errorOf([&] { TimeDateGrid_Times(ref, far); }),
              "time 1e+10 lies outside the date range");
    far.back() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(errorOf([&] { TimeDateGrid_Times(ref, far); }),
              "time nan lies outside the date range");
}

TEST(TimeDateGrid, FromDates) {
    const Date ref(15, January, 2024);
    const Date y1(15, January, 2025), y2(15, January, 2026);
    TimeDateGrid_Dates g(ref, dl({y1, y2}));
    EXPECT_EQ(g.dates(), dl({ref, y1, y2}));
    EXPECT_EQ(g.size(), 3u);
    EXPECT_DOUBLE_EQ(g[1], ActualActual(ActualActual::ISDA).yearFraction(ref, y1));
    // A first date equal to the reference date is not put in front a second time.
    EXPECT_EQ(TimeDateGrid_Dates(ref, dl({ref, y1, y2})).dates(), dl({ref, y1, y2}));
    EXPECT_EQ(errorOf([&] { TimeDateGrid_Dates(ref, {}); }), "dates must not be empty");
    // A date before the reference date gives a negative time.
    EXPECT_EQ(errorOf([&] { TimeDateGrid_Dates(ref, dl({Date(1, January, 2024), y1})); }),
              "negative times not allowed");
    EXPECT_NE(errorOf([&] { TimeDateGrid_Dates(ref, dl({y2, y1})); })
                  .find("times must be strictly increasing"),
              std::string::npos);
}

TEST(TimeDateGrid, ServesQuantLibAsTimeGrid) {
    TimeDateGrid_Equal g(Date(15, January, 2024), 2, 4);
    // The bridge has one entry per step, which is one fewer than the number of points.
    BrownianBridge bridge(g); // takes const TimeGrid&
    EXPECT_EQ(bridge.size(), g.size() - 1);
    // Slicing to a plain TimeGrid keeps all 2 * 4 + 1 points.
    TimeGrid plain = g;
    EXPECT_EQ(plain.size(), 9u);
    EXPECT_EQ(plain.index(2.0), 8u);
    // rfind with position 0 tests that QuantLib's error text begins with this prefix.
    EXPECT_EQ(errorOf([&] { plain.index(3.0); }).rfind("using inadequate time grid: ", 0), 0u);
}

TEST(TimeDateGrid, CopiesAndRebuiltGridsKeepDates) {
    TimeDateGrid_Equal g(Date(15, January, 2024), 1, 4);
    TimeDateGrid copy = g;
    EXPECT_EQ(copy.dates(), g.dates());
    EXPECT_EQ(copy.refDate(), g.refDate());
    // a grid read back from its stored times and dates
    std::vector<Time> t = g.times();
    // The grid is rebuilt from its first date and a TimeGridExt over its own times and dates.
    TimeDateGrid rebuilt(g.dates().front(), TimeGridExt(t.begin(), t.end(), g.dates()));
    EXPECT_EQ(rebuilt.dates(), g.dates());
    EXPECT_EQ(rebuilt.times(), g.times());
    // 1 August is 16 days after 16 July (point 2) and 75 days before 15 October, so point 2 is
    // nearest.
    EXPECT_EQ(rebuilt.closestIndex_Date(Date(1, August, 2024)), 2u);
}
