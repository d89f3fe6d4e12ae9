/*
 * Builds a ZIP of stored members into one FILE, front to back, and reads the end record of an
 * existing one. Each member's local header is written with the member. Its central record, made
 * from that header by central_record(), waits in central_ until finish() writes the whole
 * directory and the end record. offset_ counts every byte that write() put out and is the offset
 * of the next local header. It therefore gives each member's offset, the directory's offset, and
 * the length checked after a streamed member's CRC is patched.
 */
#include <esg/evolver/zipwriter.hpp>
#include <esg/evolver/littleendian.hpp>
#include <ql/errors.hpp>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <stdio_ext.h>

namespace cnpy {

    void parse_zip_footer(FILE* fp, unsigned short& nrecs, size_t& global_header_size,
                          size_t& global_header_offset) {
        // An end record with no comment is the last 22 bytes; a file shorter than that fails the
        // seek.
        unsigned char footer[22];
        if (std::fseek(fp, -22, SEEK_END) != 0)
            throw std::runtime_error("parse_zip_footer: failed fread");
        // endPos is where the end record starts, and the central directory must end exactly there.
        long endPos = std::ftell(fp);
        if (std::fread(footer, 1, 22, fp) != 22)
            throw std::runtime_error("parse_zip_footer: failed fread");
        if (!(footer[0] == 'P' && footer[1] == 'K' && footer[2] == 5 && footer[3] == 6))
            throw std::runtime_error("parse_zip_footer: no zip end record");
        // Little-endian fields: the total record count at 10, the directory's size at 12 and its
        // offset at 16.
        nrecs = le16(footer + 10);
        global_header_size = le32(footer + 12);
        global_header_offset = le32(footer + 16);
        // Refused unless the records on this disk equal the total, both disk numbers are 0, there
        // is no comment, and the directory ends at the end record: a directory at 1000 of 92 bytes
        // needs the end record at 1092.
        if (le16(footer + 8) != nrecs || le16(footer + 4) != 0 || le16(footer + 6) != 0 ||
            le16(footer + 20) != 0 ||
            std::uint64_t(global_header_offset) + global_header_size != std::uint64_t(endPos))
            throw std::runtime_error("parse_zip_footer: inconsistent zip end record");
    }

    std::vector<char> central_record(const std::vector<char>& localHeader,
                                     std::uint64_t localOffset) {
        std::vector<char> r;
        // Example: a local header for "a.npy" is 30 + 5 = 35 bytes, so its central record is 46 +
        // 5 = 51.
        r.reserve(46 + localHeader.size() - 30);
        r += "PK";
        r.push_back(1);
        r.push_back(2);
        // Version made by, then the local header's 26 bytes from version needed to extra length,
        // which the central record holds in the same order.
        r += (unsigned short)20;
        r.insert(r.end(), localHeader.begin() + 4, localHeader.begin() + 30);
        // Comment length, disk number and internal attributes, then the 4-byte external
        // attributes, all zero, then the local header's offset in 32 bits; add_member() and
        // begin_stream() refuse offsets past the size limit before any record is made.
        r += (unsigned short)0;
        r += (unsigned short)0;
        r += (unsigned short)0;
        r += (unsigned int)0;
        r += (unsigned int)localOffset;
        r.insert(r.end(), localHeader.begin() + 30, localHeader.end());
        return r;
    }
}

namespace QuantLib {

    // An unfinished writer drops what is still buffered and closes; bytes already written stay in
    // the file.
    NpzFileWriter::~NpzFileWriter() { abandon(); }

    void NpzFileWriter::attach(FILE* fp, const std::string& label, size_t bufferSize) {
        // The previous file is closed first, because its stream may still use buffer_, which is
        // resized just below.
        abandon();
        if (bufferSize > 0) {
            buffer_.resize(bufferSize);
            // A bufferSize of 0 keeps the stream's own buffer.
            std::setvbuf(fp, buffer_.data(), _IOFBF, buffer_.size());
        }
        fp_ = fp;
        own_.hold(::fileno(fp), fp);
        label_ = label;
        // Every count starts over for the new file, and offset_ 0 relies on fp being at offset 0.
        central_.clear();
        offset_ = 0;
        count_ = 0;
        streaming_ = false;
    }

    void NpzFileWriter::abandon() {
        if (fp_) {
            // emptied before it leaves the list: a child forked before the
            // close finds nothing to flush into the file
            ::__fpurge(fp_);
            own_.release();
            std::fclose(fp_);
            fp_ = nullptr;
        }
        streaming_ = false;
    }

    void NpzFileWriter::write(const void* data, size_t n) {
        if (n == 0)
            return;
        if (std::fwrite(data, 1, n, fp_) != n)
            failed("failed fwrite to");
        // offset_ moves only by bytes fwrite accepted, so it stays the file offset of the next
        // byte.
        offset_ += n;
    }

    void NpzFileWriter::failed(const char* what) const {
        // errno still holds the system's reason (a full disk, a file size limit)
        const int error = errno;
        throw std::runtime_error(std::string("npz_save: ") + what + " " + label_ +
                                 (error != 0 ? std::string(" (") + std::strerror(error) + ")"
                                             : std::string()));
    }

    // A stored member: method 0, no time or date, and compressed and uncompressed sizes both
    // `length`. For "a.npy" that is 35 bytes, with the CRC at offset 14 and the sizes at 18 and
    // 22.
    std::vector<char> NpzFileWriter::local_header(const std::string& fileName, std::uint32_t crc,
                                                  std::uint32_t length) const {
        using cnpy::operator+=;
        std::vector<char> h;
        h.reserve(30 + fileName.size());
        h += "PK";
        h.push_back(3);
        h.push_back(4);
        h += (unsigned short)20;
        h += (unsigned short)0;
        h += (unsigned short)0;
        h += (unsigned short)0;
        h += (unsigned short)0;
        h += (unsigned int)crc;
        h += (unsigned int)length;
        h += (unsigned int)length;
        h += (unsigned short)fileName.size();
        h += (unsigned short)0;
        h += fileName;
        return h;
    }

    void NpzFileWriter::add_central_record(const std::vector<char>& localHeader,
                                           std::uint64_t localOffset) {
        const std::vector<char> record = cnpy::central_record(localHeader, localOffset);
        central_.insert(central_.end(), record.begin(), record.end());
    }

    void NpzFileWriter::add_member(const std::string& member, const std::vector<char>& npyHeader,
                                   const std::vector<std::pair<const void*, size_t>>& payload) {
        // No member may start while another is streamed, or its bytes would land inside that
        // member.
        QL_REQUIRE(fp_ && !streaming_, "npz_save: archive not open for a new member");
        const std::string fileName = member + ".npy";
        std::uint64_t length = npyHeader.size();
        // The CRC runs over the npy header, then each piece, in the order they are written, so it
        // matches the stored bytes.
        std::uint32_t crc = cnpy::crc32_update(0, npyHeader.data(), npyHeader.size());
        for (const auto& piece : payload) {
            length += piece.second;
            crc = cnpy::crc32_update(crc, piece.first, piece.second);
        }
        // The file offset after this member: at offset_ 0, "a.npy" with a 128-byte header and 800
        // payload bytes gives length 928 and end 0 + 30 + 5 + 928 = 963.
        const std::uint64_t end = offset_ + 30 + fileName.size() + length;
        // Refused before anything is written, so the file keeps what it had; 0xffff is the most
        // records the 16-bit count fields hold.
        if (length >= scenario_archive::size_limit || end >= scenario_archive::size_limit ||
            count_ == 0xffff)
            throw std::runtime_error("npz_save: member " + member +
                                     " does not fit the archive's 4 GiB limit");
        const std::uint64_t localOffset = offset_;
        std::vector<char> lh = local_header(fileName, crc, std::uint32_t(length));
        write(lh.data(), lh.size());
        write(npyHeader.data(), npyHeader.size());
        for (const auto& piece : payload)
            write(piece.first, piece.second);
        // The central record is made from the header exactly as written, so the two agree.
        add_central_record(lh, localOffset);
        ++count_;
    }

    void NpzFileWriter::begin_stream(const std::string& member,
                                     const std::vector<char>& npyHeader,
                                     std::uint64_t payloadBytes) {
        QL_REQUIRE(fp_ && !streaming_, "npz_save: archive not open for a new member");
        const std::string fileName = member + ".npy";
        const std::uint64_t length = npyHeader.size() + payloadBytes;
        const std::uint64_t end = offset_ + 30 + fileName.size() + length;
        if (length >= scenario_archive::size_limit || end >= scenario_archive::size_limit ||
            count_ == 0xffff)
            throw std::runtime_error("npz_save: member " + member + " of " +
                                     std::to_string(length) +
                                     " bytes does not fit the archive's 4 GiB limit");
        streamLocalOffset_ = offset_;
        // The local header goes out with the CRC of the npy header alone; end_stream() patches in
        // the CRC of the whole member.
        streamCrc_ = cnpy::crc32_update(0, npyHeader.data(), npyHeader.size());
        std::vector<char> lh = local_header(fileName, streamCrc_, std::uint32_t(length));
        // The CRC lies 16 bytes into the central record about to be appended at central_.size().
        streamCentralCrcPos_ = central_.size() + 16;
        write(lh.data(), lh.size());
        write(npyHeader.data(), npyHeader.size());
        add_central_record(lh, streamLocalOffset_);
        // Counted at once, because the member's central record is already in central_.
        ++count_;
        streamExpected_ = payloadBytes;
        streamWritten_ = 0;
        streaming_ = true;
    }

    void NpzFileWriter::stream(const void* data, size_t n) {
        QL_REQUIRE(streaming_, "npz_save: no member is being streamed");
        // Checked before writing, so the file never holds more than declared: with 800 declared
        // and 700 written, a piece of 200 is refused.
        if (streamWritten_ + n > streamExpected_)
            throw std::runtime_error("npz_save: more data than the member's declared shape");
        write(data, n);
        streamCrc_ = cnpy::crc32_update(streamCrc_, data, n);
        streamWritten_ += n;
    }

    void NpzFileWriter::end_stream() {
        QL_REQUIRE(streaming_, "npz_save: no member is being streamed");
        if (streamWritten_ != streamExpected_)
            throw std::runtime_error("npz_save: streamed " + std::to_string(streamWritten_) +
                                     " bytes for a member of " +
                                     std::to_string(streamExpected_) + " bytes");
        unsigned char crc[4];
        // The CRC's bytes, least significant first, as the headers hold their other numbers.
        for (int i = 0; i < 4; ++i)
            crc[i] = (unsigned char)((streamCrc_ >> (8 * i)) & 0xff);
        // the central record lives in memory until finish(); the local header
        // is patched in place
        std::memcpy(central_.data() + streamCentralCrcPos_, crc, 4);
        // Cleared so that failed() gives a reason only when one of these calls set errno.
        errno = 0;
        // The flush comes before the seek; the CRC goes 14 bytes into the local header, then the
        // stream returns to the end for the next member.
        if (std::fflush(fp_) != 0 ||
            std::fseek(fp_, long(streamLocalOffset_ + 14), SEEK_SET) != 0 ||
            std::fwrite(crc, 1, 4, fp_) != 4 || std::fseek(fp_, 0, SEEK_END) != 0)
            failed("failed to patch the CRC in");
        long pos = std::ftell(fp_);
        if (pos < 0)
            failed("failed ftell on");
        // The end must be offset_, the count of bytes write() put out; any other length means the
        // file does not hold what was counted.
        if (std::uint64_t(pos) != offset_)
            throw std::runtime_error("npz_save: unexpected file length of " + label_);
        streaming_ = false;
    }

    void NpzFileWriter::finish() {
        using cnpy::operator+=;
        QL_REQUIRE(fp_ && !streaming_, "npz_save: archive not open or a member unfinished");
        const std::uint64_t cdOffset = offset_;
        const std::uint64_t cdSize = central_.size();
        // The end record's 22 bytes must still fit below the limit after the directory.
        if (cdOffset + cdSize + scenario_archive::end_record_size >= scenario_archive::size_limit)
            throw std::runtime_error("npz_save: archive exceeds the 4 GiB limit");
        // 22 bytes: signature, both disk numbers 0, the record count twice (this disk and total),
        // the directory's size and offset, and no comment. These are the fields parse_zip_footer()
        // checks.
        std::vector<char> footer;
        footer += "PK";
        footer.push_back(5);
        footer.push_back(6);
        footer += (unsigned short)0;
        footer += (unsigned short)0;
        footer += (unsigned short)count_;
        footer += (unsigned short)count_;
        footer += (unsigned int)cdSize;
        footer += (unsigned int)cdOffset;
        footer += (unsigned short)0;
        write(central_.data(), central_.size());
        write(footer.data(), footer.size());
        FILE* fp = fp_;
        // fp_ is cleared before the flush, so the destructor's abandon() never closes this file a
        // second time, whatever happens below.
        fp_ = nullptr;
        errno = 0;
        bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
        // Saved, since fclose may set errno again.
        const int flushError = errno;
        // emptied before it leaves the list (see abandon())
        if (!ok)
            ::__fpurge(fp);
        own_.release();
        // fclose runs even after a failed flush, so the file is closed either way.
        ok = (std::fclose(fp) == 0) && ok;
        if (!ok) {
            // When both the flush and fclose failed, the flush's reason is the one reported.
            if (flushError != 0)
                errno = flushError;
            failed("failed to write");
        }
    }

}
