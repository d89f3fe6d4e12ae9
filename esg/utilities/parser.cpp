/*
 * Turns configuration text into QuantLib conventions and the library's random-sequence kinds, and
 * turns some of them back into text. Every keyword parser upper-cases its input once and tests
 * fixed spellings in order, so the first match wins and an unknown text ends in QL_FAIL listing
 * the accepted names. The day counter, currency and calendar parsers construct QuantLib objects
 * while testing. A load-time initializer at the end runs them on texts chosen to reach every
 * candidate, so each of those objects is first built while the library loads.
 */
#include <esg/utilities/parser.hpp>
#include <ql/currencies/america.hpp>
#include <ql/currencies/asia.hpp>
#include <ql/currencies/europe.hpp>
#include <ql/errors.hpp>
#include <ql/time/calendars/china.hpp>
#include <ql/time/calendars/japan.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <ql/time/calendars/unitedkingdom.hpp>
#include <ql/time/calendars/unitedstates.hpp>
#include <ql/time/calendars/weekendsonly.hpp>
#include <ql/time/daycounters/actual360.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <ql/time/daycounters/simpledaycounter.hpp>
#include <ql/time/daycounters/thirty360.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <boost/lexical_cast.hpp>

namespace QuantLib {

    namespace {
        // Uses boost's locale-based upper-casing, unlike nameutils::lower, which touches only
        // ASCII letters.
        std::string upper(const std::string& s) { return boost::algorithm::to_upper_copy(s); }
    }

    namespace io {

        // boost::lexical_cast needs the whole text to be the number, so '12 ' or '3M' throws
        // bad_lexical_cast instead of yielding a prefix.
        int to_integer(const std::string& s) {
            // read as a C string: an embedded NUL ends the number
            return boost::lexical_cast<int>(s.c_str());
        }

        // Same whole-text rule, and the same C-string cut at an embedded NUL.
        double to_double(const std::string& s) { return boost::lexical_cast<double>(s.c_str()); }

        // Exactly four spellings in any case are accepted: 'yes', '1' or ' true' with a leading
        // space all fail.
        bool to_boolean(const std::string& s) {
            const std::string u = upper(s);
            if (u == "TRUE" || u == "T")
                return true;
            if (u == "FALSE" || u == "F")
                return false;
            QL_FAIL("unknown boolean name\navailable - true, t, false, f");
        }

        // std::to_string prints in %f form, so [1.5, 2] gives '1.500000|2.000000|', a value below
        // 0.0000005 prints as 0.000000, and an empty array gives an empty string.
        std::string array_print(const Array& a) {
            std::string out;
            for (Real x : a) {
                out += std::to_string(x);
                out += "|";
            }
            return out;
        }
    }

    // Only the four whole names are read, in any case; abbreviations such as 'cont' fail.
    Compounding CompoundingParser::parse(const std::string& s) {
        const std::string u = upper(s);
        if (u == "SIMPLE")
            return Simple;
        if (u == "COMPOUNDED")
            return Compounded;
        if (u == "CONTINUOUS")
            return Continuous;
        if (u == "SIMPLETHENCOMPOUNDED")
            return SimpleThenCompounded;
        QL_FAIL("unknown compounding name\n"
                "available - simple, compounded, continuous, simplethencompounded");
    }

    // Two spellings reach EveryFourthMonth and every other frequency has one, so variants such as
    // 'semi-annual' fail.
    Frequency FrequencyParser::parse(const std::string& s) {
        const std::string u = upper(s);
        if (u == "ANNUAL")
            return Annual;
        if (u == "BIMONTHLY")
            return Bimonthly;
        if (u == "BIWEEKLY")
            return Biweekly;
        if (u == "DAILY")
            return Daily;
        if (u == "EVERYFOURTHMONTH" || u == "FOURTHMONTH")
            return EveryFourthMonth;
        if (u == "EVERYFOURTHWEEK")
            return EveryFourthWeek;
        if (u == "MONTHLY")
            return Monthly;
        if (u == "NOFREQUENCY")
            return NoFrequency;
        if (u == "ONCE")
            return Once;
        if (u == "OTHERFREQUENCY")
            return OtherFrequency;
        if (u == "QUARTERLY")
            return Quarterly;
        if (u == "SEMIANNUAL")
            return Semiannual;
        if (u == "WEEKLY")
            return Weekly;
        QL_FAIL("unknown frequency name\n"
                "available - daily, weekly, biweekly, everyfourthweek, monthly, "
                "bimonthly, quarterly, everyfourthmonth, semiannual, annual, once, "
                "nofrequency, otherfrequency");
    }

    // Candidates are tested in order and each test constructs the day counter it compares against,
    // so a text matching a later one has built the earlier ones too.
    DayCounter DayCounterParser::parse(const std::string& s) {
        const std::string u = upper(s);
        // the QuantLib names are compared with the caller's text as given
        if (u == "ACT360" || u == "ACT/360" || s == Actual360().name())
            return Actual360();
        if (u == "ACT365FIXED" || u == "ACT365F" || u == "ACT365FIX" || u == "ACT/365FIXED" ||
            u == "ACT/365FIX" || u == "ACT/365F" || s == Actual365Fixed().name())
            return Actual365Fixed();
        // Every spelling that reaches ActualActual gives the ISDA convention.
        if (u == "ACTACT" || u == "ACT/ACT" || s == ActualActual(ActualActual::ISDA).name())
            return ActualActual(ActualActual::ISDA);
        if (u == "SIMPLE")
            return SimpleDayCounter();
        // Only the exact text '30/360' reaches Thirty360, built as the ISDA variant with an empty
        // termination date.
        if (u == "30/360")
            return Thirty360(Thirty360::ISDA, Date());
        QL_FAIL("unknown daycounter name\n"
                "available - act360, act365f, actact, simple, 30/360");
    }

    // The code is compared with the upper-cased text, so 'usd' works, while a currency's name must
    // match exactly as QuantLib spells it.
    Currency CurrencyParser::parse(const std::string& s) {
        const std::string u = upper(s);
        const Currency candidates[] = {KRWCurrency(), USDCurrency(), JPYCurrency(),
                                       EURCurrency(), HKDCurrency()};
        // The first match in the array's order wins.
        for (const Currency& c : candidates)
            if (u == c.code() || s == c.name() || s == c.code())
                return c;
        QL_FAIL("unknown currency name\n"
                "available - krw, usd, eur, jpy, hkd");
    }

    Calendar CalendarParser::parse(const std::string& s) {
        const std::string u = upper(s);
        // Both sides are upper-cased, so a calendar's QuantLib name is accepted in any case,
        // unlike the day counter and currency names.
        auto named = [&u](const Calendar& c) { return u == upper(c.name()); };

        // Each calendar is built only after the tests before it have failed, so the checks run
        // Korea, null, weekends, Japan, China, UK, US.
        const Calendar korea = SouthKorea(SouthKorea::KRX);
        if (u == "KR" || u == "SOUTHKOREA" || named(korea))
            return korea;
        const Calendar null = NullCalendar();
        if (u == "NULL" || u == "NULLCALENDAR" || named(null))
            return null;
        const Calendar weekends = WeekendsOnly();
        // A substring test: any text containing WEEKEND, such as 'weekendsonly', gives
        // WeekendsOnly once the Korea and null tests have failed.
        if (u.find("WEEKEND") != std::string::npos || named(weekends))
            return weekends;
        const Calendar japan = Japan();
        if (u == "JP" || u == "JAPAN" || named(japan))
            return japan;
        const Calendar china = China(China::SSE);
        if (u == "CH" || u == "CHINA" || named(china))
            return china;
        const Calendar uk = UnitedKingdom(UnitedKingdom::Settlement);
        if (u == "UK" || u == "UNITEDKINGDOM" || named(uk))
            return uk;
        const Calendar us = UnitedStates(UnitedStates::NYSE);
        if (u == "US" || u == "USA" || u == "UNITEDSTATES" || named(us))
            return us;
        QL_FAIL("unknown calendar name\n"
                "available - null, weekend, southkorea(kr), china(ch), japan(jp), "
                "unitedstates(us), unitedkingdom(uk)");
    }

    BusinessDayConvention BusinessDayConvParser::parse(const std::string& s) {
        const std::string u = upper(s);
        // 'F' means Following here, while io::to_boolean reads the same letter as false, so the
        // parser a field goes through decides its meaning.
        if (u == "MODIFIEDFOLLOWING" || u == "MF" || u == "MODIFIED FOLLOWING")
            return ModifiedFollowing;
        if (u == "FOLLOWING" || u == "F")
            return Following;
        // Half-month modified following has no unspaced spelling: only the hyphenated, spaced form
        // or 'HMF' is read.
        if (u == "HALF-MONTH MODIFIED FOLLOWING" || u == "HMF")
            return HalfMonthModifiedFollowing;
        if (u == "MODIFIEDPRECEDING" || u == "MP" || u == "MODIFIED PRECEDING")
            return ModifiedPreceding;
        if (u == "PRECEDING" || u == "P")
            return Preceding;
        if (u == "UNADJUSTED" || u == "U")
            return Unadjusted;
        QL_FAIL("unknown businessDayConvension : "
                << s << "\n"
                << "available - modifiedfollowing, following, modifiedpreceding, preceding, "
                   "unadjusted");
    }

    // Each text returned for the six named conventions upper-cases to a spelling parse accepts, so
    // those round-trip; any other convention gives 'Unknown', which parse refuses.
    std::string BusinessDayConvParser::to_string(BusinessDayConvention bdc) {
        switch (bdc) {
          case Following:
            return "Following";
          case ModifiedFollowing:
            return "Modified Following";
          case Preceding:
            return "Preceding";
          case ModifiedPreceding:
            return "Modified Preceding";
          case Unadjusted:
            return "Unadjusted";
          case HalfMonthModifiedFollowing:
            return "Half-Month Modified Following";
          default:
            return "Unknown";
        }
    }

    // Both 'crude' and 'pseudo' give CRUDE, so PSEUDO is never returned here.
    RandomType RandomTraitParser::random_parse(const std::string& s) {
        const std::string u = upper(s);
        if (u == "SOBOL")
            return SOBOL;
        if (u == "CRUDE" || u == "PSEUDO")
            return CRUDE;
        if (u == "HALTON")
            return HALTON;
        if (u == "FAURE")
            return FAURE;
        QL_FAIL("unknown randomtype : " << s << "\n"
                                        << "available - pseudo, sobol, halton, faure");
    }

    // CRUDE and PSEUDO share the text 'Pseudo', which random_parse reads back as CRUDE; any other
    // value gives 'unknown', which no parse accepts.
    std::string RandomTraitParser::random_to_string(RandomType t) {
        switch (t) {
          case SOBOL:
            return "Sobol";
          case CRUDE:
          case PSEUDO:
            return "Pseudo";
          case HALTON:
            return "Halton";
          case FAURE:
            return "Faure";
          default:
            return "unknown";
        }
    }

    // Keywords follow the enumerators' spelling, POSSION included; EXTERNALTRANSFORM has none.
    RandomTransformType RandomTraitParser::transform_parse(const std::string& s) {
        const std::string u = upper(s);
        if (u == "UNIFORM")
            return UNIFORM;
        if (u == "BOXMULLERNORMAL")
            return BOXMULLERNORMAL;
        if (u == "CENTRALLIMITNORMAL")
            return CENTRALLIMITNORMAL;
        if (u == "INVNORMAL")
            return INVNORMAL;
        if (u == "POSSION")
            return POSSION;
        if (u == "STUDENTT")
            return STUDENTT;
        QL_FAIL("unknown random transform type : "
                << s << "\n"
                << "available - uniform, boxmullernormal, centrallimitnormal, invnormal, "
                   "possion, studentt");
    }

    // Each returned text upper-cases to its own keyword, so the six named transforms round-trip;
    // EXTERNALTRANSFORM falls to 'unknown'.
    std::string RandomTraitParser::transform_to_string(RandomTransformType t) {
        switch (t) {
          case UNIFORM:
            return "Uniform";
          case BOXMULLERNORMAL:
            return "BoxMullerNormal";
          case CENTRALLIMITNORMAL:
            return "CentralLimitNormal";
          case INVNORMAL:
            return "InvNormal";
          case POSSION:
            return "Possion";
          case STUDENTT:
            return "StudentT";
          default:
            return "unknown";
        }
    }

    // RANLUX3 and RANLUX4 are separate keywords; no other digit is read.
    CrudeRandomType RandomTraitParser::crude_parse(const std::string& s) {
        const std::string u = upper(s);
        if (u == "MERSENNETWISTER")
            return MERSENNETWISTER;
        if (u == "KNUTH")
            return KNUTH;
        if (u == "RANLUX3")
            return RANLUX3;
        if (u == "RANLUX4")
            return RANLUX4;
        if (u == "LECUYER")
            return LECUYER;
        QL_FAIL("unknown psuedo randomtype : "
                << s << "\n"
                << "available - mersennetwister, knuth, ranlux3, ranlux4, lecuyer");
    }

    // These texts round-trip through crude_parse, which compares upper-cased.
    std::string RandomTraitParser::crude_to_string(CrudeRandomType t) {
        switch (t) {
          case MERSENNETWISTER:
            return "MersenneTwister";
          case KNUTH:
            return "Knuth";
          case RANLUX3:
            return "Ranlux3";
          case RANLUX4:
            return "Ranlux4";
          case LECUYER:
            return "Lecuyer";
          default:
            return "unknown";
        }
    }

    namespace {
        /* QuantLib makes a calendar's, a currency's and a day counter's
           shared data at its first construction: made while the library
           loads, by parses reaching every one the parsers construct, never
           inside a call (see forkguard.hpp) */
        const bool madeAtLoad = [] {
            // Each text is chosen for how far it gets. The first matches nothing, so it constructs
            // every named day counter before failing. 'simple' reaches SimpleDayCounter after the
            // three named ones, and '30/360' reaches Thirty360.
            for (const char* name : {"", "simple", "30/360"}) {
                try {
                    (void)DayCounterParser::parse(name);
                } catch (...) {
                }
            }
            // The currency parse fails after constructing all five candidates, and its expected
            // failure is swallowed.
            try {
                (void)CurrencyParser::parse("");
            } catch (...) {
            }
            // The calendar parse likewise constructs all seven calendars before failing.
            try {
                (void)CalendarParser::parse("");
            } catch (...) {
            }
            // The value only gives the initializer something to initialize; what counts is the
            // construction during static initialization.
            return true;
        }();
    }
}
