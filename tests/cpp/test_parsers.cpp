/*
 * Checks the text parsers and writers against exact values and exact error texts. It covers the
 * keyword parsers for random kinds, transforms, engines, compounding, frequencies, day counters,
 * currencies, calendars and business-day conventions, then number, boolean, tenor and date
 * conversions. A failing parse is checked through the full message caught by errorOf, so the
 * wording and the listed "available" names are pinned as well. Round trips, such as to_string then
 * parse or parsePeriodToStr then parse, check that writing and reading agree. The tests share no
 * state and need no call order.
 */
#include <esg/utilities/dataparsersext.hpp>
#include <gtest/gtest.h>
#include "support.hpp"
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/calendars/weekendsonly.hpp>
#include <boost/lexical_cast.hpp>

using namespace QuantLib;

namespace {
    //! f fails with boost::bad_lexical_cast (any other failure escapes)
    template <class F>
    bool throwsBadCast(F f) {
        // Only the presence of a caught exception is checked here, not its message text, because
        // errorOf yields "<no error>" exactly when f returns normally.
        return errorOf<boost::bad_lexical_cast>(f) != "<no error>";
    }
}

TEST(KeywordParsers, RandomKinds) {
    // random_parse ignores letter case, so all three spellings map to kind 0.
    for (const char* s : {"sobol", "Sobol", "SOBOL"})
        EXPECT_EQ(RandomTraitParser::random_parse(s), 0) << s;
    // Two different names, "crude" and "pseudo", both map to kind 1.
    EXPECT_EQ(RandomTraitParser::random_parse("crude"), 1);
    EXPECT_EQ(RandomTraitParser::random_parse("pseudo"), 1);
    EXPECT_EQ(RandomTraitParser::random_parse("Halton"), 2);
    EXPECT_EQ(RandomTraitParser::random_parse("faure"), 3);
    EXPECT_EQ(RandomTraitParser::random_to_string(RandomType(1)), "Pseudo");
    // Kind 4 is written back as "Pseudo" as well, while 7 has no name and gives "unknown".
    EXPECT_EQ(RandomTraitParser::random_to_string(RandomType(4)), "Pseudo");
    EXPECT_EQ(RandomTraitParser::random_to_string(RandomType(7)), "unknown");
    // The error repeats the rejected text and lists the accepted names in lower case. A short form
    // like "mc" is not accepted.
    EXPECT_EQ(errorOf([] { RandomTraitParser::random_parse("mc"); }),
              "unknown randomtype : mc\navailable - pseudo, sobol, halton, faure");

    // Each name sits at the index of its enum value, so the loop checks both directions of the
    // mapping. "Possion" is the spelling the parser accepts.
    const char* transforms[] = {"Uniform",   "BoxMullerNormal", "CentralLimitNormal",
                                "InvNormal", "Possion",         "StudentT"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(RandomTraitParser::transform_to_string(RandomTransformType(i)), transforms[i]);
        EXPECT_EQ(RandomTraitParser::transform_parse(transforms[i]), i);
    }
    // Value 6 lies past the named transforms and is written as "unknown".
    EXPECT_EQ(RandomTraitParser::transform_to_string(RandomTransformType(6)), "unknown");
    // The usual spelling "poisson" is rejected because only the parser's own spelling is listed.
    EXPECT_EQ(errorOf([] { RandomTraitParser::transform_parse("poisson"); }),
              "unknown random transform type : poisson\navailable - uniform, boxmullernormal, "
              "centrallimitnormal, invnormal, possion, studentt");

    // The engine names map to enum values 0 to 4 in this order.
    const char* crudes[] = {"MersenneTwister", "Knuth", "Ranlux3", "Ranlux4", "Lecuyer"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(RandomTraitParser::crude_to_string(CrudeRandomType(i)), crudes[i]);
        EXPECT_EQ(RandomTraitParser::crude_parse(crudes[i]), i);
    }
    // crude_parse ignores case, so "ranlux3" parses like "Ranlux3" to 2.
    EXPECT_EQ(RandomTraitParser::crude_parse("ranlux3"), 2);
    EXPECT_EQ(RandomTraitParser::crude_to_string(CrudeRandomType(5)), "unknown");
    // The message text is matched exactly as the parser writes it.
    EXPECT_EQ(errorOf([] { RandomTraitParser::crude_parse("mt"); }),
              "unknown psuedo randomtype : mt\n"
              "available - mersennetwister, knuth, ranlux3, ranlux4, lecuyer");
}

TEST(KeywordParsers, Conventions) {
    // Compounding names ignore case, but an abbreviation such as "cont" fails.
    EXPECT_EQ(CompoundingParser::parse("continuous"), Continuous);
    EXPECT_EQ(CompoundingParser::parse("SimpleThenCompounded"), SimpleThenCompounded);
    EXPECT_EQ(errorOf([] { CompoundingParser::parse("cont"); }),
              "unknown compounding name\n"
              "available - simple, compounded, continuous, simplethencompounded");

    // Frequencies are accepted with or without the "Every" prefix.
    EXPECT_EQ(FrequencyParser::parse("fourthmonth"), EveryFourthMonth);
    EXPECT_EQ(FrequencyParser::parse("EveryFourthMonth"), EveryFourthMonth);
    // These are QuantLib's numeric values for NoFrequency and OtherFrequency.
    EXPECT_EQ(FrequencyParser::parse("nofrequency"), -1);
    EXPECT_EQ(FrequencyParser::parse("otherfrequency"), 999);
    EXPECT_EQ(FrequencyParser::parse("Semiannual"), Semiannual);
    EXPECT_EQ(errorOf([] { FrequencyParser::parse("hourly"); }),
              "unknown frequency name\navailable - daily, weekly, biweekly, everyfourthweek, "
              "monthly, bimonthly, quarterly, everyfourthmonth, semiannual, annual, once, "
              "nofrequency, otherfrequency");

    // The short aliases ignore case. A full name is accepted only as QuantLib's name() writes it,
    // so "actual/360" in lower case fails.
    EXPECT_EQ(DayCounterParser::parse("Actual/360").name(), "Actual/360");
    EXPECT_EQ(DayCounterParser::parse("act/365f").name(), "Actual/365 (Fixed)");
    EXPECT_EQ(DayCounterParser::parse("Actual/365 (Fixed)").name(), "Actual/365 (Fixed)");
    EXPECT_EQ(DayCounterParser::parse("actact").name(), "Actual/Actual (ISDA)");
    EXPECT_EQ(DayCounterParser::parse("simple").name(), "Simple");
    // The "30/360" alias yields the European ISDA variant of the 30/360 count.
    EXPECT_EQ(DayCounterParser::parse("30/360").name(), "30E/360 (ISDA)");
    EXPECT_EQ(errorOf([] { DayCounterParser::parse("actual/360"); }),
              "unknown daycounter name\navailable - act360, act365f, actact, simple, 30/360");

    // Codes ignore case, but a full currency name must match its QuantLib spelling exactly.
    EXPECT_EQ(CurrencyParser::parse("U.S. dollar").code(), "USD");
    EXPECT_EQ(CurrencyParser::parse("usd").code(), "USD");
    EXPECT_EQ(CurrencyParser::parse("krw").code(), "KRW");
    EXPECT_EQ(CurrencyParser::parse("Hong Kong dollar").code(), "HKD");
    EXPECT_EQ(errorOf([] { CurrencyParser::parse("u.s. dollar"); }),
              "unknown currency name\navailable - krw, usd, eur, jpy, hkd");

    // Any text containing "weekend", in any case and with other characters around it, selects
    // WeekendsOnly.
    EXPECT_EQ(CalendarParser::parse("Weekend"), WeekendsOnly());
    EXPECT_EQ(CalendarParser::parse("5weekends"), WeekendsOnly());
    EXPECT_EQ(CalendarParser::parse("xWeekEndx"), WeekendsOnly());
    // The long exchange name and the "us" alias both give the NYSE calendar.
    EXPECT_EQ(CalendarParser::parse("new york stock exchange"),
              UnitedStates(UnitedStates::NYSE));
    EXPECT_EQ(CalendarParser::parse("us"), UnitedStates(UnitedStates::NYSE));
    EXPECT_EQ(CalendarParser::parse("kr"), SouthKorea(SouthKorea::KRX));
    EXPECT_EQ(CalendarParser::parse("null"), NullCalendar());
    // These two calendars are compared only by their names.
    EXPECT_EQ(CalendarParser::parse("uk").name(), "UK settlement");
    EXPECT_EQ(CalendarParser::parse("ch").name(), "Shanghai stock exchange");
    EXPECT_EQ(errorOf([] { CalendarParser::parse("mars"); }),
              "unknown calendar name\navailable - null, weekend, southkorea(kr), china(ch), "
              "japan(jp), unitedstates(us), unitedkingdom(uk)");

    // Case and inner spaces are tolerated, but the trailing space in "mf " below makes the text
    // fail.
    for (const char* s : {"Modified Following", "mf", "MODIFIEDFOLLOWING"})
        EXPECT_EQ(BusinessDayConvParser::parse(s), ModifiedFollowing) << s;
    EXPECT_EQ(BusinessDayConvParser::parse("hmf"), HalfMonthModifiedFollowing);
    EXPECT_EQ(BusinessDayConvParser::parse("u"), Unadjusted);
    EXPECT_EQ(errorOf([] { BusinessDayConvParser::parse("mf "); }),
              "unknown businessDayConvension : mf \navailable - modifiedfollowing, following, "
              "modifiedpreceding, preceding, unadjusted");
    // Each of the six supported conventions must survive to_string followed by parse unchanged.
    for (BusinessDayConvention c : {Following, ModifiedFollowing, Preceding, ModifiedPreceding,
                                    Unadjusted, HalfMonthModifiedFollowing}) {
        std::string text = BusinessDayConvParser::to_string(c);
        EXPECT_EQ(BusinessDayConvParser::parse(text), c) << text;
    }
    // Nearest has no text form and is written as "Unknown".
    EXPECT_EQ(BusinessDayConvParser::to_string(Nearest), "Unknown");
}

TEST(TextConversions, NumbersAndBooleans) {
    // Only true, t, false and f are booleans, in any case. "yes" is rejected.
    EXPECT_TRUE(io::to_boolean("t"));
    EXPECT_FALSE(io::to_boolean("False"));
    EXPECT_EQ(errorOf([] { io::to_boolean("yes"); }),
              "unknown boolean name\navailable - true, t, false, f");

    // Leading zeros and a "+" sign are accepted, and INT_MIN still fits.
    EXPECT_EQ(io::to_integer("007"), 7);
    EXPECT_EQ(io::to_integer("+3"), 3);
    EXPECT_EQ(io::to_integer("-2147483648"), std::numeric_limits<int>::min());
    // One past INT_MAX, a unit suffix, surrounding spaces, an empty string and a decimal all raise
    // bad_lexical_cast.
    for (const char* bad : {"2147483648", "3M", " 3", "3 ", "", "1.5"})
        EXPECT_TRUE(throwsBadCast([&] { io::to_integer(bad); })) << "'" << bad << "'";
    // The four-character string holds an embedded NUL. Reading stops there, so the trailing "x" is
    // ignored and 12 results.
    EXPECT_EQ(io::to_integer(std::string("12\0x", 4)), 12);
    EXPECT_DOUBLE_EQ(io::to_double("2.5e-1"), 0.25);
    EXPECT_TRUE(throwsBadCast([] { io::to_double("x"); }));

    // Each element is printed with six decimals followed by "|", so {1, 2.5} gives
    // "1.000000|2.500000|". An empty array gives an empty string.
    EXPECT_EQ(io::array_print(Array()), "");
    Array a(2);
    a[0] = 1.0;
    a[1] = 2.5;
    EXPECT_EQ(io::array_print(a), "1.000000|2.500000|");
}

TEST(PeriodParser, Tenors) {
    struct Case { std::string text; Period expected; };
    // Compound tenors are summed in the finer unit: 1Y6M is 12 + 6 = 18 months, and 2W3D is 14 + 3
    // = 17 days. Units ignore case and a sign is allowed.
    const std::vector<Case> ok = {
        {"3M", Period(3, Months)},  {"3m", Period(3, Months)},   {"-3M", Period(-3, Months)},
        {"+3M", Period(3, Months)}, {"0D", Period(0, Days)},     {"1Y6M", Period(18, Months)},
        {"1y6m", Period(18, Months)}, {"2W3D", Period(17, Days)}, {"10y", Period(10, Years)},
        {"1Y_6M", Period(18, Months)},
        // every '_' piece is read
        {"1Y_6M_3M", Period(21, Months)},
    };
    // Length and units are compared separately because Period equality treats 12 months and 1 year
    // as equal, which would hide a wrong unit.
    for (const auto& c : ok) {
        Period p = PeriodParserExt::parse(c.text);
        EXPECT_EQ(p.length(), c.expected.length()) << c.text;
        EXPECT_EQ(p.units(), c.expected.units()) << c.text;
    }
    struct Bad { std::string text, message; };
    // Years cannot be added to days. A trailing "_" leaves an empty piece. A piece with no unit
    // letter, or with two unit letters, fails with the message shown.
    const std::vector<Bad> bad = {
        {"1Y1D", "impossible addition between 1Y and 1D"},
        {"1Y_", "period string length must be at least 2"},
        {"M", "period string length must be at least 2"},
        {"", "period string length must be at least 2"},
        {"1Y6", "unknown '1Y6' unit"},
        {"66", "unknown '66' unit"},
        {"MM", "unknown 'MM' unit"},
        {"1MM", "single period require a string of at least 2 characters"},
        {"xM", "no numbers of Months provided"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(errorOf([&] { PeriodParserExt::parse(c.text); }), c.message) << c.text;
    // These messages end with the converter's own text after "Error:", so only the prefix is
    // checked. rfind(…, 0) == 0 is a starts-with test.
    for (const char* s : {"1.5Y", "x3M", " 3M"}) {
        std::string m = errorOf([&] { PeriodParserExt::parse(s); });
        std::string unit = std::string(s) == "1.5Y" ? "Years" : "Months";
        EXPECT_EQ(m.rfind("unable to parse the number of units of " + unit + " in '" + s +
                              "'. Error:",
                          0),
                  0u)
            << m;
    }
    // parsePair returns the first two "_" pieces separately and drops the third.
    auto pair = PeriodParserExt::parsePair("1Y_6M_3M");
    EXPECT_EQ(pair.first, Period(1, Years));
    EXPECT_EQ(pair.second, Period(6, Months));
}

TEST(PeriodParser, YearFractionsAndConversions) {
    // A month counts as 1/12, a week as 1/52 and a day as 1/365 of a year. For example, 18M gives
    // 18/12 = 1.5.
    EXPECT_EQ(PeriodParserExt::parse_yearfrac("6M"), 0.5);
    EXPECT_EQ(PeriodParserExt::parse_yearfrac("18M"), 1.5);
    EXPECT_EQ(PeriodParserExt::parse_yearfrac("1Y"), 1.0);
    EXPECT_EQ(PeriodParserExt::parse_yearfrac("2W"), 2 * (1.0 / 52.0));
    EXPECT_EQ(PeriodParserExt::parse_yearfrac("1d"), 1.0 / 365.0);
    EXPECT_EQ(PeriodParserExt::parse_yearfrac(Period(2, Weeks)),
              PeriodParserExt::parse_yearfrac("2W"));
    // parse_yearfrac reads a single length and unit only, so the tail of "1Y6M" fails.
    EXPECT_EQ(errorOf([] { PeriodParserExt::parse_yearfrac("1Y6M"); }), "unknown 'M' unit");
    EXPECT_EQ(errorOf([] { PeriodParserExt::parse_yearfrac("M"); }),
              "single period require a string of at least 2 characters");
    // In this message the unit appears as its year fraction, 1/12 ≈ 0.0833333, rather than as a
    // word.
    EXPECT_EQ(errorOf([] { PeriodParserExt::parse_yearfrac("xM"); })
                  .rfind("unable to parse the number of units of 0.0833333 in 'xM'. Error:", 0),
              0u);

    // The written form is the signed length followed by the unit letter, and it parses back to the
    // same period.
    EXPECT_EQ(PeriodParserExt::parsePeriodToStr(Period(-1, Years)), "-1Y");
    EXPECT_EQ(PeriodParserExt::parsePeriodToStr(Period(18, Months)), "18M");
    EXPECT_EQ(PeriodParserExt::parse(PeriodParserExt::parsePeriodToStr(Period(3, Weeks))),
              Period(3, Weeks));

    // Years are multiplied by 12. Weeks and days are truncated toward zero: 7 weeks gives 1 month,
    // not 2, -7 weeks gives -1, and 90 days gives 3.
    EXPECT_EQ(PeriodParserExt::conv_to_month(Period(2, Years)), Period(24, Months));
    EXPECT_EQ(PeriodParserExt::conv_to_month(Period(7, Weeks)), Period(1, Months));
    EXPECT_EQ(PeriodParserExt::conv_to_month(Period(-7, Weeks)), Period(-1, Months));
    EXPECT_EQ(PeriodParserExt::conv_to_month(Period(90, Days)), Period(3, Months));
    EXPECT_EQ(PeriodParserExt::conv_to_month(Period(0, Days)).length(), 0);
    // Units finer than days, such as hours, are refused.
    EXPECT_EQ(errorOf([] { PeriodParserExt::conv_to_month(Period(3, Hours)); }),
              "convert to month period is not supported");
}

TEST(DateParser, ReadAndWrite) {
    // A two-digit year is read as 2024 here. Fewer fields than the format asks for give the null
    // Date().
    EXPECT_EQ(DateParserExt::parse("5/1/24", "dd/mm/yyyy"), Date(5, January, 2024));
    EXPECT_EQ(DateParserExt::parse("5/1", "dd/mm/yyyy"), Date());
    // Format tokens ignore case, and the field order follows the format.
    EXPECT_EQ(DateParserExt::parse("2024/01/05", "YYYY/MM/DD"), Date(5, January, 2024));
    // A format with no month field fails, though only the fact that it fails is checked.
    EXPECT_NE(errorOf([] { DateParserExt::parse("5/2024", "dd/yyyy"); }), "<no error>");
    EXPECT_TRUE(throwsBadCast([] { DateParserExt::parse("x/1/2024", "dd/mm/yyyy"); }));
    // parseFormatted refuses this call with a fixed message.
    EXPECT_EQ(errorOf([] { DateParserExt::parseFormatted("2024", "yyyy"); }), "do not use this");

    // parseISO needs dashes and parseDB needs eight digits. The slash form and the seven-digit
    // string both give "invalid format".
    EXPECT_EQ(DateParserExt::parseISO("2024-01-05"), Date(5, January, 2024));
    EXPECT_EQ(DateParserExt::parseDB("20240105"), Date(5, January, 2024));
    EXPECT_EQ(errorOf([] { DateParserExt::parseISO("2024/01/05"); }), "invalid format");
    EXPECT_EQ(errorOf([] { DateParserExt::parseDB("2024015"); }), "invalid format");

    // dateDB writes month and day without zero padding, while dateDB_yyyyMMdd pads them to a fixed
    // eight digits.
    EXPECT_EQ(DateParserExt::dateDB(Date(5, January, 2024)), "2024-1-5");
    EXPECT_EQ(DateParserExt::dateDB_yyyyMMdd(Date(5, January, 2024)), "20240105");
    EXPECT_EQ(DateParserExt::dateDB_yyyyMMdd(Date(25, December, 2024)), "20241225");

    using V = std::vector<std::string>;
    // Empty fields between adjacent separators and after a trailing one are kept, and an empty
    // input yields a single empty field.
    EXPECT_EQ(DateParserExt::split("a/b//c/", '/'), (V{"a", "b", "", "c", ""}));
    EXPECT_EQ(DateParserExt::split("", '/'), (V{""}));
}
