// The npy header of an archive member: written for an array of numbers or a
// record array, and parsed and checked when a member is read.
#ifndef esg_evolver_npyheader_hpp
#define esg_evolver_npyheader_hpp

#include <esg/evolver/littleendian.hpp>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

namespace QuantLib {
    //! a column of a record array: name, type letter ("i", "f", "S") and width in bytes
    struct col_type {
        std::string name;
        std::string type;
        int size;
    };
}

namespace cnpy {

    //! the byte-order character of the archive (always little-endian)
    char BigEndianTest();
    std::string BigEndianTestStr();

    //! numpy's type letter of a C++ type
    char map_type(const std::type_info& t);

    //! the shape text of an npy dictionary: "N," for one dimension, "A, B, C" otherwise
    std::string shape_text(const std::vector<size_t>& shape);

    //! magic, version 1.0, HEADER_LEN and the blank-filled dictionary text
    std::vector<char> npy_header_from_dict(const std::string& dict);

    //! the dtype text of a record array: "[('a', '<i4'),('b', '<S8')],"
    std::string complex_descr(const std::vector<QuantLib::col_type>& columns);
    //! whole npy header of a one-dimensional record array (descr as complex_descr gives)
    std::vector<char> create_complex_npy_header(const std::string& descr,
                                                const std::vector<size_t>& shape);

    //! whole npy header of a C-ordered array of T with the given shape
    template <class T>
    std::vector<char> create_npy_header(const std::vector<size_t>& shape) {
        std::string dict = "{'descr': '";
        dict += BigEndianTest();
        dict += map_type(typeid(T));
        dict += std::to_string(sizeof(T));
        dict += "', 'fortran_order': False, 'shape': (";
        dict += shape_text(shape);
        dict += "), }";
        return npy_header_from_dict(dict);
    }
}

namespace QuantLib {

    namespace scenario_archive {
        //! the dtype text of a member of doubles, as its npy header holds it
        const char* const double_descr = "'<f8', ";
    }

    //! the npy header of a member, as far as the reader needs it
    struct NpyHeader {
        std::string descr;  //!< the text between "{'descr': " and "'fortran_order'"
        std::vector<std::uint64_t> shape;
        std::uint64_t bytes = 0;  //!< 10 + HEADER_LEN: where the payload starts
    };

    /*! The reading side. Every refusal is scenario_archive::Damage naming
        the member (`member`, the member's name without ".npy" as a message
        quotes it: scenario_archive::quoted); the reader names the file. */
    namespace npy {
        //! bytes before the dictionary: magic, version, HEADER_LEN
        const std::size_t preambleSize = 10;
        /*! checks the magic and the version 1.0 of the first preambleSize
            bytes and returns HEADER_LEN, the dictionary's length */
        std::uint64_t dictionary_length(const unsigned char* preamble, const std::string& member);
        //! the dtype and shape of a dictionary text (HEADER_LEN bytes, ending in a line feed)
        NpyHeader parse_dictionary(const std::string& dict, const std::string& member);
        /*! checks a header against the dtype and shape the format expects, and
            the member's `length` against the header and that shape */
        void check(const NpyHeader& header, const std::string& member, std::uint64_t length,
                   const std::string& descr, const std::vector<std::uint64_t>& shape,
                   std::uint64_t itemSize);
    }

}

#endif
