/*
 * Appends fixed-width unsigned values to a byte buffer least significant byte first, and texts as
 * their bare characters with no terminating zero; each operator returns the buffer, so appends
 * chain.
 */
#include <esg/evolver/littleendian.hpp>
#include <cstring>

namespace cnpy {

    std::vector<char>& operator+=(std::vector<char>& lhs, unsigned short rhs) {
        lhs.push_back(char(rhs & 0xff));
        lhs.push_back(char((rhs >> 8) & 0xff));
        return lhs;
    }

    // For example 0x01020304 appends the bytes 04 03 02 01.
    std::vector<char>& operator+=(std::vector<char>& lhs, unsigned int rhs) {
        for (int i = 0; i < 4; ++i)
            lhs.push_back(char((rhs >> (8 * i)) & 0xff));
        return lhs;
    }

    std::vector<char>& operator+=(std::vector<char>& lhs, const std::string& rhs) {
        lhs.insert(lhs.end(), rhs.begin(), rhs.end());
        return lhs;
    }

    std::vector<char>& operator+=(std::vector<char>& lhs, const char* rhs) {
        lhs.insert(lhs.end(), rhs, rhs + std::strlen(rhs));
        return lhs;
    }
}
