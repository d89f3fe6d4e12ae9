// The ZIP format as the archive's writer and reader both see it: the sizes of
// its records, its 32-bit limit and its CRC-32.
#ifndef esg_evolver_zipformat_hpp
#define esg_evolver_zipformat_hpp

#include <cstddef>
#include <cstdint>
#include <string>

namespace cnpy {

    //! CRC-32 of the ZIP format, continued from `crc`
    std::uint32_t crc32_update(std::uint32_t crc, const void* data, size_t n);
}

namespace QuantLib {

    namespace scenario_archive {
        //! length of the file name of a member ("<name>.npy")
        inline size_t file_name_length(const std::string& member) { return member.size() + 4; }
        //! bytes a member adds to the archive: local header, name, central record, name
        inline std::uint64_t member_overhead(const std::string& member) {
            return 30 + 46 + 2 * std::uint64_t(file_name_length(member));
        }
        const std::uint64_t end_record_size = 22;
        //! the archive's 32-bit limit: every size and offset stays below it
        const std::uint64_t size_limit = std::uint64_t(1) << 32;
    }

}

#endif
