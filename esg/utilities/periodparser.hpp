// Tenor texts (3M, 1Y6M, 2W3D, 1Y_6M) to QuantLib periods and back.
#ifndef esg_utilities_periodparser_hpp
#define esg_utilities_periodparser_hpp

#include <ql/time/period.hpp>
#include <string>
#include <utility>

namespace QuantLib {

    class PeriodParserExt {
      public:
        /*! a tenor text: pieces "<number><unit>" (unit D, W, M or Y in either
            case) in a row are added; tenors joined by '_' are added. */
        static Period parse(const std::string& str);
        //! the first two '_'-separated tenors of a text
        static std::pair<Period, Period> parsePair(const std::string& str);
        //! one "<number><unit>" piece
        static Period parseOnePeriod(const std::string& str);
        //! year fraction of a one-unit tenor: count times 1, 1/12, 1/52 or 1/365
        static Real parse_yearfrac(const std::string& str);
        static Real parse_yearfrac(const Period& p);
        //! length followed by D, W, M or Y
        static std::string parsePeriodToStr(const Period& p);
        /*! the period in whole months: years times 12, weeks / 4 and days / 30,
            truncated toward zero; intraday units fail */
        static Period conv_to_month(const Period& p);
    };

}

#endif
