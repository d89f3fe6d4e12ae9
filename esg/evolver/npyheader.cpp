/*
 * Builds npy headers for the writing side and takes them apart again for the reading side. A
 * header is ten preamble bytes (magic, version 1.0, little-endian dictionary length) followed by a
 * Python-dictionary text, blank-padded to a 16-byte boundary and ended by a line feed. Reading
 * runs dictionary_length on the preamble, then parse_dictionary on the dictionary text it
 * measures, then check against the dtype, shape and member length the format expects; each refusal
 * goes through corrupted with the member's name.
 */
#include <esg/evolver/archiveerrors.hpp>
#include <esg/evolver/npyheader.hpp>
#include <complex>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace cnpy {

    char BigEndianTest() { return '<'; }

    std::string BigEndianTestStr() { return std::string(1, BigEndianTest()); }

    // Chooses the letter by type category only; the width comes from sizeof at the caller, so
    // double gives '<f8' in create_npy_header. Plain char counts as signed here, and any type not
    // listed gives '?'.
    char map_type(const std::type_info& t) {
        if (t == typeid(float) || t == typeid(double) || t == typeid(long double))
            return 'f';
        if (t == typeid(char) || t == typeid(short) || t == typeid(int) || t == typeid(long) ||
            t == typeid(long long))
            return 'i';
        if (t == typeid(unsigned char) || t == typeid(unsigned short) ||
            t == typeid(unsigned int) || t == typeid(unsigned long) ||
            t == typeid(unsigned long long))
            return 'u';
        if (t == typeid(bool))
            return 'b';
        if (t == typeid(std::complex<float>) || t == typeid(std::complex<double>) ||
            t == typeid(std::complex<long double>))
            return 'c';
        return '?';
    }

    // A one-element Python tuple needs its trailing comma: {3} gives "3,", {2, 5} gives "2, 5" and
    // an empty shape gives an empty text.
    std::string shape_text(const std::vector<size_t>& shape) {
        std::string s;
        if (shape.size() == 1)
            return std::to_string(shape[0]) + ",";
        for (size_t i = 0; i < shape.size(); ++i) {
            if (i > 0)
                s += ", ";
            s += std::to_string(shape[i]);
        }
        return s;
    }

    std::vector<char> npy_header_from_dict(const std::string& dictText) {
        std::string dict = dictText;
        // pad so that the whole header is a multiple of 16 bytes; always at
        // least one byte, since the dictionary must end in a line feed
        size_t pad = 16 - (10 + dict.size()) % 16;
        // Example: a 60-byte dictionary gives (10 + 60) % 16 = 6, so 10 blanks are added and the
        // header is 80 bytes; a dictionary already on the boundary gets a full 16.
        dict.append(pad, ' ');
        dict.back() = '\n';
        // HEADER_LEN is a 16-bit field in version 1.0, so a longer dictionary cannot be described.
        if (dict.size() > 0xffff)
            throw std::runtime_error("npy header too long: " + std::to_string(dict.size()) +
                                     " bytes");
        std::vector<char> header;
        header.reserve(10 + dict.size());
        // These ten bytes are the preamble that the padding above counts.
        header.push_back(char(0x93));
        header += "NUMPY";
        header.push_back(char(0x01));
        header.push_back(char(0x00));
        header += static_cast<unsigned short>(dict.size());
        header += dict;
        return header;
    }

    std::string complex_descr(const std::vector<QuantLib::col_type>& columns) {
        std::string descr = "[";
        for (size_t i = 0; i < columns.size(); ++i) {
            if (i > 0)
                descr += ",";
            // Every column, text ones included, gets the byte-order character: {"no", "i", 4}
            // gives ('no', '<i4'). The comma after the closing bracket lets
            // create_complex_npy_header append 'fortran_order' directly.
            descr += "('" + columns[i].name + "', '" + BigEndianTestStr() + columns[i].type +
                     std::to_string(columns[i].size) + "')";
        }
        descr += "],";
        return descr;
    }

    std::vector<char> create_complex_npy_header(const std::string& descr,
                                                const std::vector<size_t>& shape) {
        std::string dict = "{'descr': " + descr + " 'fortran_order': False, 'shape': (" +
                           shape_text(shape) + "), }";
        return npy_header_from_dict(dict);
    }
}

namespace QuantLib {

    namespace npy {

        namespace {
            using scenario_archive::corrupted;
            using scenario_archive::quoted;

            //! a*b, refusing anything that would not fit a file of the format
            std::uint64_t checked_product(std::uint64_t a, std::uint64_t b,
                                          const std::string& what) {
                // Dividing instead of multiplying keeps the test itself from overflowing; passing
                // it means a*b is at most 2^62. A zero factor passes with any b.
                if (a != 0 && b > (std::uint64_t(1) << 62) / a)
                    corrupted(what + " too large");
                return a * b;
            }
        }

        std::uint64_t dictionary_length(const unsigned char* pre, const std::string& name) {
            // The caller must pass at least preambleSize readable bytes.
            if (pre[0] != 0x93 || std::memcmp(pre + 1, "NUMPY", 5) != 0)
                corrupted("member " + name + " is not an npy array");
            if (pre[6] != 1 || pre[7] != 0)
                corrupted("member " + name + " has npy version " + std::to_string(pre[6]) + "." +
                          std::to_string(pre[7]) + ", 1.0 expected");
            return cnpy::le16(pre + 8);
        }

        NpyHeader parse_dictionary(const std::string& dict, const std::string& name) {
            // The line feed must be both the dictionary's only one and its last byte.
            if (dict.empty() || dict.back() != '\n' || dict.find('\n') != dict.size() - 1)
                corrupted("npy header of " + name + " does not end in a line feed");
            const std::string head = "{'descr': ";
            const std::string mid = "'fortran_order': False, 'shape': (";
            size_t m = dict.find(mid);
            if (dict.compare(0, head.size(), head) != 0 || m == std::string::npos)
                corrupted("npy header of " + name + " is not understood");
            NpyHeader h;
            // The dtype keeps its trailing comma and blank, so a member of doubles reads as
            // "'<f8', " and a record array as complex_descr's text.
            h.descr = dict.substr(head.size(), m - head.size());
            size_t p = m + mid.size();
            size_t close = dict.find(')', p);
            if (close == std::string::npos || dict.compare(close, 4, "), }") != 0)
                corrupted("npy header of " + name + " has no shape");
            std::string shape = dict.substr(p, close - p);
            std::stringstream ss(shape);
            std::string part;
            // Empty parts are skipped, so "3," yields {3} and an empty shape text yields no
            // dimensions. Allowing at most 12 digits keeps stoull far from overflow.
            while (std::getline(ss, part, ',')) {
                part.erase(0, part.find_first_not_of(' '));
                part.erase(part.find_last_not_of(' ') + 1);
                if (part.empty())
                    continue;
                if (part.size() > 12 || part.find_first_not_of("0123456789") != std::string::npos)
                    corrupted("npy header of " + name + " has a bad shape (" + quoted(shape) +
                              ")");
                h.shape.push_back(std::stoull(part));
            }
            // Between "), }" and the final line feed only padding blanks may appear.
            for (size_t i = close + 4; i + 1 < dict.size(); ++i)
                if (dict[i] != ' ')
                    corrupted("npy header of " + name + " is not understood");
            // Where the payload starts: the preamble plus the dictionary's own length.
            h.bytes = preambleSize + dict.size();
            return h;
        }

        void check(const NpyHeader& h, const std::string& name, std::uint64_t length,
                   const std::string& descr, const std::vector<std::uint64_t>& shape,
                   std::uint64_t itemSize) {
            if (h.descr != descr)
                corrupted("member " + name + " has dtype " + quoted(h.descr));
            if (h.shape != shape) {
                std::ostringstream os;
                os << "member " << name << " has shape ("
                   << cnpy::shape_text(std::vector<size_t>(h.shape.begin(), h.shape.end()))
                   << "), ("
                   << cnpy::shape_text(std::vector<size_t>(shape.begin(), shape.end()))
                   << ") expected";
                corrupted(os.str());
            }
            // An empty shape leaves one item. Example: doubles of shape {3, 4} need 8 * 3 * 4 = 96
            // bytes, so a 128-byte header requires a member length of exactly 224.
            std::uint64_t n = itemSize;
            for (std::uint64_t s : shape)
                n = checked_product(n, s, "member " + name);
            if (h.bytes + n != length)
                corrupted("member " + name + " is " + std::to_string(length) +
                          " bytes long, its shape needs " + std::to_string(h.bytes + n));
        }

    }

}
