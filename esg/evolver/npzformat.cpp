/*
 * Writes a zip archive of stored, uncompressed npy members and reads back its end record.
 * NpzFileWriter is used in order: attach takes the file; add_member writes a member whose bytes
 * are all at hand, or begin_stream, stream and end_stream write one whose size is known ahead and
 * patch its CRC afterwards; finish appends the central directory kept in memory plus the end
 * record and closes the file. abandon closes it without them. The scenario_archive helpers give
 * the record-array column layouts and the fixed-width text fields of their records.
 */
#include <esg/evolver/npzformat.hpp>
#include <ql/errors.hpp>
#include <complex>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace cnpy {

    std::vector<char>& operator+=(std::vector<char>& lhs, unsigned short rhs) {
        lhs.push_back(char(rhs & 0xff));
        lhs.push_back(char((rhs >> 8) & 0xff));
        return lhs;
    }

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

    char BigEndianTest() { return '<'; }

    std::string BigEndianTestStr() { return std::string(1, BigEndianTest()); }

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

    // Each member's npy header is built here, so its payload starts at a multiple of 16 bytes from
    // the start of the npy content.
    std::vector<char> npy_header_from_dict(const std::string& dictText) {
        std::string dict = dictText;
        // pad so that the whole header is a multiple of 16 bytes; always at
        // least one byte, since the dictionary must end in a line feed
        size_t pad = 16 - (10 + dict.size()) % 16;
        dict.append(pad, ' ');
        dict.back() = '\n';
        if (dict.size() > 0xffff)
            throw std::runtime_error("npy header too long: " + std::to_string(dict.size()) +
                                     " bytes");
        std::vector<char> header;
        header.reserve(10 + dict.size());
        header.push_back(char(0x93));
        header += "NUMPY";
        header.push_back(char(0x01));
        header.push_back(char(0x00));
        header += static_cast<unsigned short>(dict.size());
        header += dict;
        return header;
    }

    static std::uint32_t le32(const unsigned char* p) {
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    static std::uint16_t le16(const unsigned char* p) {
        return std::uint16_t(p[0] | (p[1] << 8));
    }

    // Reads only the last 22 bytes, so an archive with a zip comment is refused, because the
    // comment length at byte 20 must be 0. The record must describe a single disk (both disk
    // numbers 0, and the entries on this disk equal to the total) and a central directory that
    // ends exactly where the record starts.
    void parse_zip_footer(FILE* fp, unsigned short& nrecs, size_t& global_header_size,
                          size_t& global_header_offset) {
        unsigned char footer[22];
        if (std::fseek(fp, -22, SEEK_END) != 0)
            throw std::runtime_error("parse_zip_footer: failed fread");
        long endPos = std::ftell(fp);
        if (std::fread(footer, 1, 22, fp) != 22)
            throw std::runtime_error("parse_zip_footer: failed fread");
        if (!(footer[0] == 'P' && footer[1] == 'K' && footer[2] == 5 && footer[3] == 6))
            throw std::runtime_error("parse_zip_footer: no zip end record");
        // The entry count is at byte 10, the directory size at byte 12 and its offset at byte 16.
        nrecs = le16(footer + 10);
        global_header_size = le32(footer + 12);
        global_header_offset = le32(footer + 16);
        if (le16(footer + 8) != nrecs || le16(footer + 4) != 0 || le16(footer + 6) != 0 ||
            le16(footer + 20) != 0 ||
            std::uint64_t(global_header_offset) + global_header_size != std::uint64_t(endPos))
            throw std::runtime_error("parse_zip_footer: inconsistent zip end record");
    }

    // zlib's length is a 32-bit uInt, so larger buffers go in pieces of at most 2^30 bytes;
    // chaining calls gives the checksum of the whole concatenation. Start from 0 for a new
    // checksum.
    std::uint32_t crc32_update(std::uint32_t crc, const void* data, size_t n) {
        const Bytef* p = static_cast<const Bytef*>(data);
        // zlib takes 32-bit lengths
        while (n > 0) {
            uInt chunk = n > (1u << 30) ? (1u << 30) : uInt(n);
            crc = std::uint32_t(::crc32(crc, p, chunk));
            p += chunk;
            n -= chunk;
        }
        return crc;
    }
}

namespace QuantLib {

    namespace scenario_archive {

        // The widths add up to 380 bytes per record; the "S" columns are fixed-width texts filled
        // by copy_text.
        std::vector<col_type> gen_info_columns() {
            return {{"asset_num", "i", 4},      {"model_num", "i", 4},
                    {"calc_num", "i", 4},       {"timegrid_num", "i", 4},
                    {"simul_num", "i", 4},      {"ref_date", "S", 8},
                    {"random_type", "S", 30},   {"random_subtype", "S", 30},
                    {"random_moment_match", "i", 4}, {"model_moment_match", "i", 4},
                    {"seed", "i", 4},           {"skip", "i", 4},
                    {"version", "S", 20},       {"hashcode", "S", 256}};
        }

        std::vector<col_type> timegrid_columns() {
            return {{"date", "i", 8}, {"date_str", "S", 8}, {"dt", "f", 8}, {"time", "f", 8}};
        }

        std::vector<col_type> model_columns() {
            return {{"no", "i", 4},
                    {"name", "S", 200},
                    {"model_type", "S", 30},
                    {"output_type", "S", 30},
                    {"source", "S", 200}};
        }

        void copy_text(char* field, size_t width, const std::string& text,
                       const std::string& fieldName) {
            // A text that is too long is refused rather than cut. A text that fills the width
            // exactly has no terminating zero, and read_text accepts that.
            QL_REQUIRE(text.size() <= width, "text too long for the " << fieldName
                                                 << " field of " << width << " bytes ("
                                                 << text.size() << " bytes): " << text);
            // Zero-filling first keeps the bytes after a shorter text at zero, which read_text
            // takes as the text's end.
            std::memset(field, 0, width);
            std::memcpy(field, text.data(), text.size());
        }

        std::string read_text(const char* field, size_t width) {
            const void* zero = std::memchr(field, 0, width);
            size_t n = zero ? size_t(static_cast<const char*>(zero) - field) : width;
            return std::string(field, n);
        }
    }

    // An archive that was neither finished nor abandoned is closed without its directory.
    NpzFileWriter::~NpzFileWriter() { abandon(); }

    void NpzFileWriter::attach(FILE* fp, const std::string& label, size_t bufferSize) {
        // The previous file is closed before buffer_ is resized, since that file may still be
        // using buffer_ as its stdio buffer.
        abandon();
        if (bufferSize > 0) {
            buffer_.resize(bufferSize);
            // setvbuf only takes effect before any other operation on the stream; buffer_ stays
            // alive as a member until abandon or finish closes fp.
            std::setvbuf(fp, buffer_.data(), _IOFBF, buffer_.size());
        }
        fp_ = fp;
        label_ = label;
        central_.clear();
        // offset_ counts from zero, so the local offsets recorded later are right only if fp is at
        // the start of an empty file.
        offset_ = 0;
        count_ = 0;
        streaming_ = false;
    }

    void NpzFileWriter::abandon() {
        // Without finish there is no central directory or end record, so the file left behind is
        // not a readable zip.
        if (fp_) {
            std::fclose(fp_);
            fp_ = nullptr;
        }
        streaming_ = false;
    }

    // Every byte of the archive goes through here, which keeps offset_ equal to the file's length.
    void NpzFileWriter::write(const void* data, size_t n) {
        if (n == 0)
            return;
        if (std::fwrite(data, 1, n, fp_) != n)
            throw std::runtime_error("npz_save: failed fwrite to " + label_);
        offset_ += n;
    }

    // A 30-byte stored-entry header: version 20, no flags, method 0 (stored), zero time and date,
    // then the CRC at byte 14 and equal compressed and uncompressed sizes, since nothing is
    // compressed.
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
                                           const std::string& fileName,
                                           std::uint64_t localOffset) {
        using cnpy::operator+=;
        central_ += "PK";
        central_.push_back(1);
        central_.push_back(2);
        central_ += (unsigned short)20;
        // Bytes 4 to 30 of the local header (version needed through extra length) are the same
        // fields in the central record; this places the CRC at byte 16 of the record, which
        // begin_stream relies on.
        central_.insert(central_.end(), localHeader.begin() + 4, localHeader.begin() + 30);
        central_ += (unsigned short)0;
        central_ += (unsigned short)0;
        central_ += (unsigned short)0;
        central_ += (unsigned int)0;
        central_ += (unsigned int)localOffset;
        central_ += fileName;
    }

    void NpzFileWriter::add_member(const std::string& member, const std::vector<char>& npyHeader,
                                   const std::vector<std::pair<const void*, size_t>>& payload) {
        QL_REQUIRE(fp_ && !streaming_, "npz_save: archive not open for a new member");
        const std::string fileName = member + ".npy";
        std::uint64_t length = npyHeader.size();
        // The CRC covers the npy header and every payload piece and is computed before anything is
        // written, so the local header is already final when it is written.
        std::uint32_t crc = cnpy::crc32_update(0, npyHeader.data(), npyHeader.size());
        for (const auto& piece : payload) {
            length += piece.second;
            crc = cnpy::crc32_update(crc, piece.first, piece.second);
        }
        // The member's end, counting its 30-byte local header, file name and content, must stay
        // below size_limit because the offsets are 32-bit; count_ is capped because the end record
        // holds the entry count in 16 bits.
        const std::uint64_t end = offset_ + 30 + fileName.size() + length;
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
        add_central_record(lh, fileName, localOffset);
        ++count_;
    }

    // The size is declared up front from payloadBytes, so the headers are final except for the
    // CRC, which here covers only the npy header; end_stream patches it. The central record is
    // added now, so the member counts before its data arrive.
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
        streamCrc_ = cnpy::crc32_update(0, npyHeader.data(), npyHeader.size());
        std::vector<char> lh = local_header(fileName, streamCrc_, std::uint32_t(length));
        // This is the CRC field of the central record about to be appended: the record's start
        // plus 16.
        streamCentralCrcPos_ = central_.size() + 16;
        write(lh.data(), lh.size());
        write(npyHeader.data(), npyHeader.size());
        add_central_record(lh, fileName, streamLocalOffset_);
        ++count_;
        streamExpected_ = payloadBytes;
        streamWritten_ = 0;
        streaming_ = true;
    }

    void NpzFileWriter::stream(const void* data, size_t n) {
        QL_REQUIRE(streaming_, "npz_save: no member is being streamed");
        // More than the declared payload is refused before anything is written.
        if (streamWritten_ + n > streamExpected_)
            throw std::runtime_error("npz_save: more data than the member's declared shape");
        write(data, n);
        streamCrc_ = cnpy::crc32_update(streamCrc_, data, n);
        streamWritten_ += n;
    }

    void NpzFileWriter::end_stream() {
        QL_REQUIRE(streaming_, "npz_save: no member is being streamed");
        // Fewer bytes than declared would leave the sizes in both headers wrong, so that is
        // refused too.
        if (streamWritten_ != streamExpected_)
            throw std::runtime_error("npz_save: streamed " + std::to_string(streamWritten_) +
                                     " bytes for a member of " +
                                     std::to_string(streamExpected_) + " bytes");
        unsigned char crc[4];
        for (int i = 0; i < 4; ++i)
            crc[i] = (unsigned char)((streamCrc_ >> (8 * i)) & 0xff);
        // the central record lives in memory until finish(); the local header
        // is patched in place
        std::memcpy(central_.data() + streamCentralCrcPos_, crc, 4);
        // Flushes the buffered data, writes the 4 CRC bytes at the local header's byte 14 and
        // returns to the end, where the next member must start.
        if (std::fflush(fp_) != 0 ||
            std::fseek(fp_, long(streamLocalOffset_ + 14), SEEK_SET) != 0 ||
            std::fwrite(crc, 1, 4, fp_) != 4 || std::fseek(fp_, 0, SEEK_END) != 0)
            throw std::runtime_error("npz_save: failed to patch the CRC in " + label_);
        long pos = std::ftell(fp_);
        // The file must end exactly at offset_, or the recorded offsets would not match it.
        if (pos < 0 || std::uint64_t(pos) != offset_)
            throw std::runtime_error("npz_save: unexpected file length of " + label_);
        streaming_ = false;
    }

    void NpzFileWriter::finish() {
        using cnpy::operator+=;
        QL_REQUIRE(fp_ && !streaming_, "npz_save: archive not open or a member unfinished");
        const std::uint64_t cdOffset = offset_;
        const std::uint64_t cdSize = central_.size();
        // The whole archive, end record included, must stay below size_limit, since the end record
        // holds the directory's offset and size in 32 bits.
        if (cdOffset + cdSize + scenario_archive::end_record_size >= scenario_archive::size_limit)
            throw std::runtime_error("npz_save: archive exceeds the 4 GiB limit");
        std::vector<char> footer;
        // The 22-byte end record: disk numbers 0, the entry count twice, the directory size and
        // offset, and no comment. This is the layout parse_zip_footer checks.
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
        // fp_ is cleared before closing so that abandon, from the destructor or a later attach,
        // cannot close the file a second time after a failure here; fclose runs even when the
        // flush failed.
        FILE* fp = fp_;
        fp_ = nullptr;
        bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
        ok = (std::fclose(fp) == 0) && ok;
        if (!ok)
            throw std::runtime_error("npz_save: failed to write " + label_);
    }

}
