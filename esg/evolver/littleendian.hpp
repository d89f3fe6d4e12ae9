// Little-endian fields of the archive's byte formats: appending a value or a
// text to a byte buffer, and reading a 16- or 32-bit value back.
#ifndef esg_evolver_littleendian_hpp
#define esg_evolver_littleendian_hpp

#include <cstdint>
#include <string>
#include <vector>

namespace cnpy {

    //! appends the little-endian bytes of a value, or the characters of a text
    std::vector<char>& operator+=(std::vector<char>& lhs, unsigned short rhs);
    std::vector<char>& operator+=(std::vector<char>& lhs, unsigned int rhs);
    std::vector<char>& operator+=(std::vector<char>& lhs, const std::string& rhs);
    std::vector<char>& operator+=(std::vector<char>& lhs, const char* rhs);

    //! the little-endian value at p
    inline std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
    inline std::uint32_t le32(const unsigned char* p) {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
}

#endif
