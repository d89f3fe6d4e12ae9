/*
 * Reads tenor texts such as '1Y6M' or '3M_1Y' into QuantLib Periods and year fractions, and writes
 * a Period back as text. parse splits first at '_' and then after each unit letter, reads each
 * single tenor with parseOnePeriod and sums them with Period's +=. A single tenor is a signed
 * integer followed by one of D, W, M, Y in either case, and parse_yearfrac scales that number by a
 * fixed fraction of a year.
 */
#include <esg/utilities/periodparser.hpp>
#include <esg/utilities/parser.hpp>
#include <ql/errors.hpp>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cctype>
#include <exception>
#include <vector>

namespace QuantLib {

    namespace {
        const char* const unitLetters = "DWMYdwmy";
        const char* const numberStart = "+-0123456789";

        // Called only after unitPosition has found one of the letters, so the default covers just
        // Y.
        TimeUnit unitOf(char letter) {
            switch (std::toupper(static_cast<unsigned char>(letter))) {
              case 'D':
                return Days;
              case 'W':
                return Weeks;
              case 'M':
                return Months;
              default:
                return Years;
            }
        }

        // Fixed fractions, not calendar-based: 6M gives 0.5, 2W gives 2/52, 10D gives 10/365.
        Real yearFractionOf(char letter) {
            switch (std::toupper(static_cast<unsigned char>(letter))) {
              case 'M':
                return 1.0 / 12.0;
              case 'Y':
                return 1.0;
              case 'W':
                return 1.0 / 52.0;
              default:
                return 1.0 / 365.0;
            }
        }

        // the unit letter must be the first letter and stand last
        std::string::size_type unitPosition(const std::string& str) {
            // '12M' has its first unit letter at the last position; '1Y2' fails because its first
            // unit letter is not last.
            QL_REQUIRE(str.size() >= 2, "single period require a string of at least 2 characters");
            std::string::size_type pos = str.find_first_of(unitLetters);
            QL_REQUIRE(pos == str.size() - 1, "unknown '" << str.back() << "' unit");
            return pos;
        }
    }

    Period PeriodParserExt::parse(const std::string& str) {
        // '1Y_6M' gives parse('1Y') + parse('6M'); an empty piece, as in '1Y_', fails the length
        // check.
        if (str.find('_') != std::string::npos) {
            // every '_'-separated tenor is read and added
            std::vector<std::string> pieces;
            boost::algorithm::split(pieces, str, boost::is_any_of("_"));
            Period result = parse(pieces[0]);
            for (std::size_t i = 1; i < pieces.size(); ++i)
                result += parse(pieces[i]);
            return result;
        }
        QL_REQUIRE(str.size() >= 2, "period string length must be at least 2");

        std::vector<std::string> pieces;
        std::string rest = str;
        std::size_t cuts = 0;
        // Each cut takes everything up to and including the next unit letter, so '1Y6M' becomes
        // '1Y' and '6M'. A rest with no unit letter adds an empty piece without shrinking, so
        // '1Y6' is stopped by the count check after three cuts.
        while (!rest.empty()) {
            std::string::size_type pos = rest.find_first_of(unitLetters);
            if (pos == std::string::npos) {
                pieces.emplace_back();
            } else {
                pieces.push_back(rest.substr(0, pos + 1));
                rest.erase(0, pos + 1);
            }
            ++cuts;
            // Well-formed pieces have at least two characters, so a good text never reaches as
            // many cuts as characters.
            QL_REQUIRE(cuts < str.size(), "unknown '" << str << "' unit");
        }

        Period result = parseOnePeriod(pieces[0]);
        for (std::size_t i = 1; i < pieces.size(); ++i)
            result += parseOnePeriod(pieces[i]);
        return result;
    }

    std::pair<Period, Period> PeriodParserExt::parsePair(const std::string& str) {
        std::vector<std::string> pieces;
        boost::algorithm::split(pieces, str, boost::is_any_of("_"));
        // At least one '_' is needed; only the first two pieces are read, so '1Y_6M_3M' gives (1Y,
        // 6M).
        QL_REQUIRE(pieces.size() >= 2, "'_' expected in '" << str << "'");
        return std::make_pair(parse(pieces[0]), parse(pieces[1]));
    }

    Period PeriodParserExt::parseOnePeriod(const std::string& str) {
        const std::string::size_type pos = unitPosition(str);
        const TimeUnit unit = unitOf(str[pos]);
        // For 'xM' no sign or digit is found, and the tenor fails naming its unit.
        const std::string::size_type start = str.find_first_of(numberStart);
        QL_REQUIRE(start != std::string::npos && start < pos,
                   "no numbers of " << unit << " provided");
        Integer n;
        try {
            // the number takes as many characters as precede the unit letter,
            // so anything before the number makes the conversion fail
            n = io::to_integer(str.substr(start, pos));
        } catch (const std::exception& e) {
            QL_FAIL("unable to parse the number of units of "
                    << unit << " in '" << str << "'. Error:" << e.what());
        }
        // Signs pass through: '-3M' gives Period(-3, Months).
        return Period(n, unit);
    }

    Real PeriodParserExt::parse_yearfrac(const std::string& str) {
        const std::string::size_type pos = unitPosition(str);
        const Real fraction = yearFractionOf(str[pos]);
        Integer n;
        try {
            // a missing number start makes the cut itself fail (out of range)
            n = io::to_integer(str.substr(str.find_first_of(numberStart), pos));
        } catch (const std::exception& e) {
            QL_FAIL("unable to parse the number of units of "
                    << fraction << " in '" << str << "'. Error:" << e.what());
        }
        // For example, '18M' gives 18 × 1/12 = 1.5.
        return n * fraction;
    }

    Real PeriodParserExt::parse_yearfrac(const Period& p) {
        // Goes through text, so the Period's units choose the fraction: Period(2, Weeks) becomes
        // '2W' and then 2/52.
        return parse_yearfrac(parsePeriodToStr(p));
    }

    std::string PeriodParserExt::parsePeriodToStr(const Period& p) {
        std::string letter;
        switch (p.units()) {
          case Days:
            letter = "D";
            break;
          case Weeks:
            letter = "W";
            break;
          case Months:
            letter = "M";
            break;
          default:
            letter = "Y";
            break;
        }
        return std::to_string(p.length()) + letter;
    }

    Period PeriodParserExt::conv_to_month(const Period& p) {
        switch (p.units()) {
          case Days:
            // whole months of 30 days, so that 90D is 3M and 0D stays 0M
            return Period(p.length() / 30, Months);
          case Weeks:
            // Four weeks count as a month, truncating: 10W gives 2M and 3W gives 0M.
            return Period(p.length() / 4, Months);
          case Months:
            return Period(p.length(), Months);
          case Years:
            return Period(p.length() * 12, Months);
          default:
            QL_FAIL("convert to month period is not supported");
        }
    }

}
