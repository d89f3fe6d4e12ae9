// Date texts: '/'-separated with a format, ISO (yyyy-mm-dd), eight digits.
#ifndef esg_utilities_dateparser_hpp
#define esg_utilities_dateparser_hpp

#include <ql/time/date.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    class DateParserExt {
      public:
        //! pieces between delimiters, empty ones included
        static std::vector<std::string> split(const std::string& str, char delim);
        /*! a '/'-separated text under a '/'-separated format of dd, mm and
            yyyy (any case; a year below 100 means 20xx). Returns the null
            Date when the piece counts differ: callers must test for Date(). */
        static Date parse(const std::string& str, const std::string& fmt);
        //! not available: always fails
        static Date parseFormatted(const std::string& str, const std::string& fmt);
        //! yyyy-mm-dd
        static Date parseISO(const std::string& str);
        //! yyyymmdd
        static Date parseDB(const std::string& str);
        //! yyyy-m-d, without leading zeros
        static std::string dateDB(const Date& d);
        //! yyyymmdd, zero-padded
        static std::string dateDB_yyyyMMdd(const Date& d);
    };

}

#endif
