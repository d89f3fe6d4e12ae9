// Text forms of the library's vocabulary: keyword parsers for QuantLib
// conventions, the random-kind enumerations and their texts, and the
// text-to-number conversions every tenor and date reader goes through.
#ifndef esg_utilities_parser_hpp
#define esg_utilities_parser_hpp

#include <ql/compounding.hpp>
#include <ql/currency.hpp>
#include <ql/math/array.hpp>
#include <ql/time/businessdayconvention.hpp>
#include <ql/time/calendar.hpp>
#include <ql/time/daycounter.hpp>
#include <ql/time/frequency.hpp>
#include <string>

namespace QuantLib {

    //! kind of random sequence (values are stored in files: do not renumber)
    enum RandomType : int {
        SOBOL = 0,  //!< Sobol low-discrepancy sequence
        CRUDE = 1,  //!< pseudo-random sequence ("crude" or "pseudo")
        HALTON = 2, //!< Halton low-discrepancy sequence
        FAURE = 3,  //!< Faure low-discrepancy sequence
        PSEUDO = 4  //!< pseudo-random sequence, like CRUDE; no text reads it
    };

    //! transform applied to uniform numbers (values are stored in files)
    enum RandomTransformType : int {
        UNIFORM = 0,
        BOXMULLERNORMAL = 1,
        CENTRALLIMITNORMAL = 2,
        INVNORMAL = 3,
        POSSION = 4,
        STUDENTT = 5,
        EXTERNALTRANSFORM = 6 //!< externally supplied numbers; no text form
    };

    //! engine of a pseudo-random sequence
    enum CrudeRandomType : int {
        MERSENNETWISTER = 0,
        KNUTH = 1,
        RANLUX3 = 2,
        RANLUX4 = 3,
        LECUYER = 4
    };

    namespace io {
        //! whole text as a signed 32-bit integer; boost::bad_lexical_cast otherwise
        int to_integer(const std::string& s);
        //! text as a double; boost::bad_lexical_cast otherwise
        double to_double(const std::string& s);
        //! TRUE/T or FALSE/F, any case
        bool to_boolean(const std::string& s);
        //! each element in fixed notation (six decimals) followed by '|'
        std::string array_print(const Array& a);
    }

    // Keyword parsers: the text is upper-cased (no trimming) and compared
    // whole; an unknown text fails with a two-line message whose second line
    // lists the accepted names.

    struct CompoundingParser {
        static Compounding parse(const std::string& s);
    };

    struct FrequencyParser {
        static Frequency parse(const std::string& s);
    };

    struct DayCounterParser {
        static DayCounter parse(const std::string& s);
    };

    struct CurrencyParser {
        static Currency parse(const std::string& s);
    };

    struct CalendarParser {
        static Calendar parse(const std::string& s);
    };

    struct BusinessDayConvParser {
        static BusinessDayConvention parse(const std::string& s);
        static std::string to_string(BusinessDayConvention bdc);
    };

    struct RandomTraitParser {
        static RandomType random_parse(const std::string& s);
        static std::string random_to_string(RandomType t);
        static RandomTransformType transform_parse(const std::string& s);
        static std::string transform_to_string(RandomTransformType t);
        static CrudeRandomType crude_parse(const std::string& s);
        static std::string crude_to_string(CrudeRandomType t);
    };

}

#endif
