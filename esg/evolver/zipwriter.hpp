// The writer of the archive's ZIP container: stored (uncompressed) members
// with their CRC-32, written front to back by NpzFileWriter.
#ifndef esg_evolver_zipwriter_hpp
#define esg_evolver_zipwriter_hpp

#include <esg/evolver/zipformat.hpp>
#include <esg/utilities/parentonlyfile.hpp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace cnpy {

    /*! reads the end record at the last 22 bytes of the file: the record
        count, the central directory's size and offset. Checks the signature
        and that the central directory ends where the end record starts, so
        that a foreign or damaged file is never appended to. */
    void parse_zip_footer(FILE* fp, unsigned short& nrecs, size_t& global_header_size,
                          size_t& global_header_offset);

    /*! the central directory record of a member: its local header (30
        bytes and the name) copied into the central layout, with the local
        header's offset */
    std::vector<char> central_record(const std::vector<char>& localHeader,
                                     std::uint64_t localOffset);
}

namespace QuantLib {

    /*! Writes a ZIP of stored members into one open file, front to back: the
        members one after the other, then (at finish) the central directory and
        the end record. A member is either added whole or streamed: its sizes
        come from its declared length, its CRC is continued over every piece
        and patched into the local header at the end of the stream.

        Every write, seek, flush and close is checked; a failure throws
        std::runtime_error. Sizes and offsets are computed in 64 bits and
        refused when they would not fit the format's 32-bit fields.

        The file is this process's alone (ParentOnlyFile) from attach() to
        finish() or abandon(): a forked child's exit never flushes its copy
        of the buffer into it.
    */
    class NpzFileWriter {
      public:
        NpzFileWriter() = default;
        ~NpzFileWriter();
        NpzFileWriter(const NpzFileWriter&) = delete;
        NpzFileWriter& operator=(const NpzFileWriter&) = delete;

        /*! takes an open file positioned at offset 0, before any I/O on it,
            and gives it a buffer of `bufferSize` bytes; `label` names it in
            messages */
        void attach(FILE* fp, const std::string& label, size_t bufferSize = 1 << 20);
        bool is_open() const { return fp_ != nullptr; }
        FILE* file() const { return fp_; }

        //! adds a whole member: npy header then payload pieces
        void add_member(const std::string& member, const std::vector<char>& npyHeader,
                        const std::vector<std::pair<const void*, size_t>>& payload);
        //! starts a streamed member whose payload will be exactly payloadBytes long
        void begin_stream(const std::string& member, const std::vector<char>& npyHeader,
                          std::uint64_t payloadBytes);
        void stream(const void* data, size_t n);
        //! checks the streamed length and patches the CRC into the local header
        void end_stream();
        bool streaming() const { return streaming_; }

        //! writes the central directory and the end record, flushes and closes
        void finish();
        //! closes without writing anything more (after a failure): what is buffered is dropped
        void abandon();

        std::uint64_t offset() const { return offset_; }
        std::uint16_t count() const { return count_; }

      private:
        void write(const void* data, size_t n);
        /*! throws "npz_save: <what> <label> (<the system's reason>)", the
            reason read from errno */
        [[noreturn]] void failed(const char* what) const;
        std::vector<char> local_header(const std::string& fileName, std::uint32_t crc,
                                       std::uint32_t length) const;
        void add_central_record(const std::vector<char>& localHeader, std::uint64_t localOffset);
        FILE* fp_ = nullptr;
        //! fp_ and its descriptor, kept from a forked child
        ParentOnlyFile own_;
        // the stream's buffer: glibc ignores the size asked of setvbuf unless
        // the buffer is given, so it lives here, and outlives every fclose
        std::vector<char> buffer_;
        std::string label_;
        std::vector<char> central_;
        std::uint64_t offset_ = 0;
        std::uint16_t count_ = 0;
        // state of the streamed member
        bool streaming_ = false;
        std::uint64_t streamLocalOffset_ = 0;
        std::uint64_t streamCentralCrcPos_ = 0;
        std::uint64_t streamExpected_ = 0;
        std::uint64_t streamWritten_ = 0;
        std::uint32_t streamCrc_ = 0;
    };

}

#endif
