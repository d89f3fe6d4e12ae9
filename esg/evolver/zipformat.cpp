/*
 * Computes the ZIP CRC-32 with zlib, continuing from a prior value, in calls of at most 2^30 bytes
 * each.
 */
#include <esg/evolver/zipformat.hpp>
#include <zlib.h>

namespace cnpy {

    std::uint32_t crc32_update(std::uint32_t crc, const void* data, size_t n) {
        const Bytef* p = static_cast<const Bytef*>(data);
        // zlib takes 32-bit lengths
        while (n > 0) {
            // Five gigabytes take five calls, each chained on the last CRC.
            uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
            crc = std::uint32_t(::crc32(crc, p, chunk));
            p += chunk;
            n -= chunk;
        }
        return crc;
    }
}
