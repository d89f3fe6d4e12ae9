/*
 * Converts between date texts and QuantLib Dates. parse pairs the pieces split from the text with
 * the format's dd, mm and yyyy keys, parseISO and parseDB cut digits at fixed positions, and the
 * dateDB pair write a Date without or with zero padding. Each number is read with io::to_integer
 * and passed to the Date constructor as read.
 */
#include <esg/utilities/dateparser.hpp>
#include <esg/utilities/parser.hpp>
#include <ql/errors.hpp>
#include <boost/algorithm/string/case_conv.hpp>

namespace QuantLib {

    std::vector<std::string> DateParserExt::split(const std::string& str, char delim) {
        std::vector<std::string> pieces;
        std::string::size_type from = 0;
        for (;;) {
            // Empty and trailing pieces are kept: "1/2/" splits into "1", "2" and "".
            std::string::size_type at = str.find(delim, from);
            if (at == std::string::npos) {
                pieces.push_back(str.substr(from));
                return pieces;
            }
            pieces.push_back(str.substr(from, at - from));
            from = at + 1;
        }
    }

    Date DateParserExt::parse(const std::string& str, const std::string& fmt) {
        const std::vector<std::string> values = split(str, '/');
        const std::vector<std::string> keys = split(fmt, '/');
        if (values.size() != keys.size())
            return Date();
        Integer day = 0, month = 0, year = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            // Keys are matched in lower case, so "DD/MM/YYYY" works; a piece under any other key
            // is skipped, leaving its field 0.
            const std::string key = boost::algorithm::to_lower_copy(keys[i]);
            if (key == "dd") {
                day = io::to_integer(values[i]);
            } else if (key == "mm") {
                month = io::to_integer(values[i]);
            } else if (key == "yyyy") {
                year = io::to_integer(values[i]);
                // A year below 100 gets 2000 added: "24" gives 2024, while "124" stays 124.
                if (year < 100)
                    year += 2000;
            }
        }
        return Date(Day(day), Month(month), Year(year));
    }

    Date DateParserExt::parseFormatted(const std::string&, const std::string&) {
        QL_FAIL("do not use this");
    }

    Date DateParserExt::parseISO(const std::string& str) {
        // Only the length and the two dashes are checked: "2024-01-15" gives year 2024, month 1,
        // day 15.
        QL_REQUIRE(str.size() == 10 && str[4] == '-' && str[7] == '-', "invalid format");
        const Integer year = io::to_integer(str.substr(0, 4));
        const Integer month = io::to_integer(str.substr(5, 2));
        const Integer day = io::to_integer(str.substr(8, 2));
        return Date(Day(day), Month(month), Year(year));
    }

    Date DateParserExt::parseDB(const std::string& str) {
        QL_REQUIRE(str.size() == 8, "invalid format");
        const Integer year = io::to_integer(str.substr(0, 4));
        const Integer month = io::to_integer(str.substr(4, 2));
        const Integer day = io::to_integer(str.substr(6, 2));
        return Date(Day(day), Month(month), Year(year));
    }

    std::string DateParserExt::dateDB(const Date& d) {
        return std::to_string(d.year()) + "-" + std::to_string(int(d.month())) + "-" +
               std::to_string(d.dayOfMonth());
    }

    std::string DateParserExt::dateDB_yyyyMMdd(const Date& d) {
        // Month and day below 10 get one leading zero: 7 March 2024 gives "20240307".
        const int m = d.month(), day = d.dayOfMonth();
        return std::to_string(d.year()) + (m <= 9 ? "0" : "") + std::to_string(m) +
               (day <= 9 ? "0" : "") + std::to_string(day);
    }

}
