/*
 * Writes and reads uncompressed zip archives whose members are npy files. NpzFileWriter appends
 * each member's local header and bytes to an attached FILE and keeps the central-directory records
 * in memory until finish() writes them and the end record. A member may instead be streamed in
 * pieces, with end_stream() patching its CRC into both headers. NpzFileReader reads by pread at
 * explicit offsets: member_at parses one local header, check_end checks the directory and end
 * record against the members, and crc_of checks the bytes. read_checked compares the file's
 * identity before and after reading, to tell damage from a concurrent rewrite.
 */
#include <esg/evolver/zipcontainer.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

namespace cnpy {

    // Takes the end record from exactly the last 22 bytes, so a file with an archive comment is
    // refused. It requires disk numbers of 0, equal per-disk and total counts, a comment length of
    // 0, and a directory that ends exactly where the record starts.
    void parse_zip_footer(FILE* fp, unsigned short& nrecs, size_t& global_header_size,
                          size_t& global_header_offset) {
        unsigned char footer[22];
        if (std::fseek(fp, -22, SEEK_END) != 0)
            throw std::runtime_error("parse_zip_footer: failed fread");
        // endPos is the record's own offset, and the directory's offset plus its size must equal
        // it.
        long endPos = std::ftell(fp);
        if (std::fread(footer, 1, 22, fp) != 22)
            throw std::runtime_error("parse_zip_footer: failed fread");
        if (!(footer[0] == 'P' && footer[1] == 'K' && footer[2] == 5 && footer[3] == 6))
            throw std::runtime_error("parse_zip_footer: no zip end record");
        // Standard end-record fields: the total entry count at byte 10, the directory size at 12
        // and the directory offset at 16.
        nrecs = le16(footer + 10);
        global_header_size = le32(footer + 12);
        global_header_offset = le32(footer + 16);
        if (le16(footer + 8) != nrecs || le16(footer + 4) != 0 || le16(footer + 6) != 0 ||
            le16(footer + 20) != 0 ||
            std::uint64_t(global_header_offset) + global_header_size != std::uint64_t(endPos))
            throw std::runtime_error("parse_zip_footer: inconsistent zip end record");
    }

    // Bytes 4 to 29 of the local header (version needed through extra length) become bytes 6 to 31
    // of the record. Comment length, disk start, internal and external attributes follow as zeros,
    // then the local offset at byte 42 and the name at 46. localHeader must hold at least 30
    // bytes.
    std::vector<char> central_record(const std::vector<char>& localHeader,
                                     std::uint64_t localOffset) {
        std::vector<char> r;
        // The 46 fixed bytes, plus the name, which is all the local header holds beyond its own
        // 30.
        r.reserve(46 + localHeader.size() - 30);
        r += "PK";
        r.push_back(1);
        r.push_back(2);
        r += (unsigned short)20;
        r.insert(r.end(), localHeader.begin() + 4, localHeader.begin() + 30);
        r += (unsigned short)0;
        r += (unsigned short)0;
        r += (unsigned short)0;
        r += (unsigned int)0;
        r += (unsigned int)localOffset;
        r.insert(r.end(), localHeader.begin() + 30, localHeader.end());
        return r;
    }

    // Feeds zlib at most 2^30 bytes per call because its length is a uInt. A start of 0 yields the
    // CRC-32 of the data, and passing a result back continues it, so the CRC of A then B equals
    // the CRC of AB.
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

    // Closes the file without writing a directory, so an archive not finished is left without an
    // end record.
    NpzFileWriter::~NpzFileWriter() { abandon(); }

    // abandon() runs first, so any earlier stream has stopped using buffer_ before it is resized.
    // buffer_ is a member because stdio keeps using it until fp is closed, and setvbuf runs before
    // any I/O on fp.
    void NpzFileWriter::attach(FILE* fp, const std::string& label, size_t bufferSize) {
        abandon();
        if (bufferSize > 0) {
            buffer_.resize(bufferSize);
            std::setvbuf(fp, buffer_.data(), _IOFBF, buffer_.size());
        }
        fp_ = fp;
        label_ = label;
        central_.clear();
        // Offsets written into headers count from here, so fp is expected at position 0 of an
        // empty file. end_stream compares ftell against offset_.
        offset_ = 0;
        count_ = 0;
        streaming_ = false;
    }

    void NpzFileWriter::abandon() {
        if (fp_) {
            std::fclose(fp_);
            fp_ = nullptr;
        }
        streaming_ = false;
    }

    // offset_ advances only after a complete fwrite; a short one throws through failed().
    void NpzFileWriter::write(const void* data, size_t n) {
        if (n == 0)
            return;
        if (std::fwrite(data, 1, n, fp_) != n)
            failed("failed fwrite to");
        offset_ += n;
    }

    void NpzFileWriter::failed(const char* what) const {
        // errno still holds the system's reason (a full disk, a file size limit)
        const int error = errno;
        throw std::runtime_error(std::string("npz_save: ") + what + " " + label_ +
                                 (error != 0 ? std::string(" (") + std::strerror(error) + ")"
                                             : std::string()));
    }

    // 30 bytes, then the name: signature, version 20, flags 0, method 0 (stored), time and date 0,
    // CRC at byte 14, and compressed and uncompressed sizes both `length` since nothing is
    // compressed. The name length and an extra length of 0 close it.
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

    // The CRC and total length are computed over the npy header and every payload piece before
    // anything is written, because the local header that carries them comes first.
    void NpzFileWriter::add_member(const std::string& member, const std::vector<char>& npyHeader,
                                   const std::vector<std::pair<const void*, size_t>>& payload) {
        QL_REQUIRE(fp_ && !streaming_, "npz_save: archive not open for a new member");
        const std::string fileName = member + ".npy";
        std::uint64_t length = npyHeader.size();
        std::uint32_t crc = cnpy::crc32_update(0, npyHeader.data(), npyHeader.size());
        for (const auto& piece : payload) {
            length += piece.second;
            crc = cnpy::crc32_update(crc, piece.first, piece.second);
        }
        // Where the member would end, e.g. offset_ 1000 with "a.npy" (5 bytes) and length 200
        // gives 1235. Sizes and offsets must stay below the 32-bit limit, and the end record's
        // 16-bit counts allow at most 0xffff members.
        const std::uint64_t end = offset_ + 30 + fileName.size() + length;
        if (length >= scenario_archive::size_limit || end >= scenario_archive::size_limit ||
            count_ == 0xffff)
            throw std::runtime_error("npz_save: member " + member +
                                     " does not fit the archive's 4 GiB limit");
        // Recorded before the writes below move offset_.
        const std::uint64_t localOffset = offset_;
        std::vector<char> lh = local_header(fileName, crc, std::uint32_t(length));
        write(lh.data(), lh.size());
        write(npyHeader.data(), npyHeader.size());
        for (const auto& piece : payload)
            write(piece.first, piece.second);
        add_central_record(lh, localOffset);
        ++count_;
    }

    // Writes the local header with the declared total length and a CRC of the npy header alone;
    // stream() extends the CRC and end_stream() patches the final value in. No other member can
    // start until end_stream().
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
        // The CRC sits at byte 16 of a central record: signature 4, version made by 2, version
        // needed 2, flags 2, method 2, time 2 and date 2.
        streamCentralCrcPos_ = central_.size() + 16;
        write(lh.data(), lh.size());
        write(npyHeader.data(), npyHeader.size());
        add_central_record(lh, streamLocalOffset_);
        // Counted at once because its central record is already in central_.
        ++count_;
        streamExpected_ = payloadBytes;
        streamWritten_ = 0;
        streaming_ = true;
    }

    void NpzFileWriter::stream(const void* data, size_t n) {
        QL_REQUIRE(streaming_, "npz_save: no member is being streamed");
        // Checked before writing, e.g. 800 declared, 792 written and 16 more gives a throw with
        // nothing written.
        if (streamWritten_ + n > streamExpected_)
            throw std::runtime_error("npz_save: more data than the member's declared shape");
        write(data, n);
        streamCrc_ = cnpy::crc32_update(streamCrc_, data, n);
        streamWritten_ += n;
    }

    void NpzFileWriter::end_stream() {
        QL_REQUIRE(streaming_, "npz_save: no member is being streamed");
        // Anything but the exact declared count throws, so a member's length field never disagrees
        // with its bytes.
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
        // Cleared so that failed() adds a system reason only when one of these calls set errno.
        errno = 0;
        // The flush puts the buffered bytes on disk before the seek, so the patch at byte 14 of
        // the local header is not overwritten. The seek back to the end lets later writes append.
        if (std::fflush(fp_) != 0 ||
            std::fseek(fp_, long(streamLocalOffset_ + 14), SEEK_SET) != 0 ||
            std::fwrite(crc, 1, 4, fp_) != 4 || std::fseek(fp_, 0, SEEK_END) != 0)
            failed("failed to patch the CRC in");
        // The position must equal offset_, showing that no bytes were lost or added while
        // streaming.
        long pos = std::ftell(fp_);
        if (pos < 0 || std::uint64_t(pos) != offset_)
            throw std::runtime_error("npz_save: unexpected file length of " + label_);
        streaming_ = false;
    }

    // The directory goes at the current offset, followed by an end record with disk numbers 0,
    // both counts, the directory size and offset, and a comment length of 0.
    void NpzFileWriter::finish() {
        using cnpy::operator+=;
        QL_REQUIRE(fp_ && !streaming_, "npz_save: archive not open or a member unfinished");
        const std::uint64_t cdOffset = offset_;
        const std::uint64_t cdSize = central_.size();
        // The limit covers the end record too, since all its offsets are 32-bit.
        if (cdOffset + cdSize + scenario_archive::end_record_size >= scenario_archive::size_limit)
            throw std::runtime_error("npz_save: archive exceeds the 4 GiB limit");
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
        // fp_ is cleared before fclose, so neither the throw from failed() nor the destructor
        // closes the stream again.
        FILE* fp = fp_;
        fp_ = nullptr;
        errno = 0;
        // fflush and ferror catch errors left by earlier buffered writes. The flush's errno is
        // saved because fclose may overwrite it, and fclose runs even after a failed flush, so the
        // stream is released.
        bool ok = std::fflush(fp) == 0 && !std::ferror(fp);
        const int flushError = errno;
        ok = (std::fclose(fp) == 0) && ok;
        if (!ok) {
            if (flushError != 0)
                errno = flushError;
            failed("failed to write");
        }
    }

    // ---- reading ----

    using scenario_archive::changed;
    using scenario_archive::corrupted;
    using scenario_archive::quoted;
    using scenario_archive::read_failed;
    using scenario_archive::Damage;
    using scenario_archive::ShortRead;

    namespace {
        //! refuses to open an archive, saying why as the writer does
        [[noreturn]] void unable_to_open(const std::string& fileName, const char* reason) {
            throw std::runtime_error("npz_load: Unable to open file " + fileName + " (" + reason +
                                     ")");
        }

        // Packs device, inode, size and the modification and status-change times, with
        // nanoseconds, into the identity that the checks below compare.
        FileIdentity identity_of(const struct stat& st) {
            FileIdentity id;
            id.device = std::uint64_t(st.st_dev);
            id.inode = std::uint64_t(st.st_ino);
            id.size = std::uint64_t(st.st_size);
            id.mtimeSeconds = std::int64_t(st.st_mtim.tv_sec);
            id.mtimeNanoseconds = std::int64_t(st.st_mtim.tv_nsec);
            id.ctimeSeconds = std::int64_t(st.st_ctim.tv_sec);
            id.ctimeNanoseconds = std::int64_t(st.st_ctim.tv_nsec);
            return id;
        }

        //! whether the path still names the file of identity `id`
        bool still_named(const std::string& fileName, const FileIdentity& id) {
            struct stat st;
            // stat follows a symlink, so the name counts as still naming the file when it leads to
            // it.
            return ::stat(fileName.c_str(), &st) == 0 && identity_of(st) == id;
        }

        /*! whether the file of identity `id` was modified within `seconds`
            of the clock, either way: the file system's clock may lag the
            system's by a tick, and a file on another machine's disk follows
            that machine's clock */
        bool modified_within(const FileIdentity& id, std::int64_t seconds) {
            // Without a clock the file is treated as recently modified, which reports
            // being_written rather than lasting damage.
            struct timespec clock;
            if (::clock_gettime(CLOCK_REALTIME, &clock) != 0)
                return true;  // no clock to tell: the file may be being written
            const std::int64_t billion = 1000000000;
            // Age in nanoseconds, e.g. a clock at 100.2 s and an mtime of 99.9 s give 0.3e9. A
            // negative age, when the mtime runs ahead of the clock, is accepted within the same
            // window.
            const std::int64_t age =
                (std::int64_t(clock.tv_sec) - id.mtimeSeconds) * billion +
                (std::int64_t(clock.tv_nsec) - id.mtimeNanoseconds);
            return age <= seconds * billion && age >= -seconds * billion;
        }
    }

    // O_NONBLOCK keeps the open from waiting on a FIFO. `expected` is stored as given and is not
    // checked here.
    NpzFileReader::NpzFileReader(const std::string& fileName, const FileIdentity& expected)
    : fd_(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), identity_(expected) {
        if (fd_ < 0)
            unable_to_open(fileName, std::strerror(errno));
    }

    // fstat on the descriptor, so the identity is that of the file actually opened, whatever the
    // name points to later. Anything but a regular file is refused.
    NpzFileReader::NpzFileReader(const std::string& fileName)
    : NpzFileReader(fileName, FileIdentity()) {
        struct stat st;
        if (::fstat(fd_, &st) != 0) {
            const int error = errno;
            ::close(fd_);
            unable_to_open(fileName, std::strerror(error));
        }
        if (!S_ISREG(st.st_mode)) {
            ::close(fd_);
            unable_to_open(fileName,
                           S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
        }
        identity_ = identity_of(st);
    }

    // Opens a file whose members were read before, and throws through changed() unless still_is
    // accepts the identity it has now.
    NpzFileReader::NpzFileReader(const std::string& fileName, const FileIdentity& expected,
                                 const std::vector<NpzMember>& members)
    : NpzFileReader(fileName) {
        // the delegated constructor has run: the destructor closes the file
        if (!still_is(identity_, expected, members))
            changed(fileName);
    }

    bool NpzFileReader::still_is(const FileIdentity& now, const FileIdentity& expected,
                                 const std::vector<NpzMember>& members) const {
        // A moved status-change time alone does not say the bytes moved (a
        // chmod, a link) nor that they did not (a write with its time put
        // back): the content decides.
        return now == expected || (now.onlyStatusChangedFrom(expected) && still_holds(members));
    }

    // fstat on the open descriptor, so a rename or replacement of the name does not change what is
    // described.
    FileIdentity NpzFileReader::identity_now(const std::string& fileName) const {
        struct stat st;
        if (::fstat(fd_, &st) != 0)
            unable_to_open(fileName, std::strerror(errno));
        return identity_of(st);
    }

    // Runs `read`, then compares the identity with `expected`. Equal means the reads stand, and
    // any failure is judged by refuse_failed. When only the status-change time moved and the
    // members still hold, the reads run again against the new identity, at most kMaxRereads more
    // times. Returns the identity the last successful reads were checked against.
    FileIdentity NpzFileReader::read_checked(const std::string& fileName, FileIdentity expected,
                                             const std::vector<NpzMember>& members,
                                             const std::function<void()>& read) const {
        for (int rereads = 0;; ++rereads) {
            std::exception_ptr failure;
            try {
                read();
            } catch (...) {
                failure = std::current_exception();
            }
            const FileIdentity now = identity_now(fileName);
            // An unchanged identity means a failure came from the file as it is, so refuse_failed
            // decides between a read error, a change and damage.
            if (now == expected) {
                if (failure)
                    refuse_failed(fileName, now, members, failure);
                return now;
            }
            // Only the status-change time moved: bytes written and put back
            // meanwhile may be what the reads saw, and the content as it is
            // now cannot tell. The content seen from `now` on decides, and the
            // reads run again from there, to be checked against `now`.
            if (!now.onlyStatusChangedFrom(expected) || rereads == kMaxRereads ||
                !still_holds(members))
                changed(fileName);
            // The next pass is judged against this identity, so a second move of the times
            // triggers another content check.
            expected = now;
        }
    }

    void NpzFileReader::refuse_failed(const std::string& fileName, const FileIdentity& now,
                                      const std::vector<NpzMember>& members,
                                      const std::exception_ptr& failure) const {
        try {
            // Exceptions other than ShortRead and Damage leave here unchanged.
            std::rethrow_exception(failure);
        } catch (const ShortRead& e) {
            // the reads stayed within the size the file kept: it was shorter
            // meanwhile, cut and written again under times that did not move
            if (e.error() != 0)
                scenario_archive::read_error(e.error(), fileName);
            changed(fileName);
        } catch (const Damage& damage) {
            // content read whole before, gone under times that did not move
            if (!members.empty() || !still_named(fileName, now))
                changed(fileName);
            // A write moves the times once, as it starts; the size and the
            // bytes then move under them, so two looks that agree do not say
            // that nobody writes. A recent modification says that somebody
            // may; an old one, that the damage stays.
            if (modified_within(now, kRecentWriteSeconds))
                scenario_archive::being_written(damage, fileName);
            // Reached only when no member was known and the name still names the same file, with
            // no recent modification.
            scenario_archive::corrupted_file(damage, fileName);
        }
    }

    NpzFileReader::NpzFileReader(NpzFileReader&& other) noexcept
    : fd_(other.fd_), identity_(other.identity_) {
        // The source gives up its descriptor, so only one destructor closes it.
        other.fd_ = -1;
    }

    NpzFileReader::~NpzFileReader() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    // May return fewer than n bytes, at the end of the file or on an error, and the error is
    // dropped.
    size_t NpzFileReader::read_some(std::uint64_t offset, void* buffer, size_t n) const {
        int error;
        return read_into(offset, buffer, n, error);
    }

    // pread may return less than asked, so the loop continues from `done`. EINTR retries, a 0
    // return is the end of the file, and any other error stops with errno kept. A short result
    // with error 0 means the file ended early, e.g. 100 asked at offset 950 of a 1000-byte file
    // returns 50.
    size_t NpzFileReader::read_into(std::uint64_t offset, void* buffer, size_t n,
                                    int& error) const {
        error = 0;
        size_t done = 0;
        char* p = static_cast<char*>(buffer);
        while (done < n) {
            ssize_t r = ::pread(fd_, p + done, n - done, off_t(offset + done));
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            if (r == 0)
                break;
            done += size_t(r);
        }
        return done;
    }

    // Any short read throws through read_failed, with error 0 when the file simply ended.
    void NpzFileReader::read_exact(std::uint64_t offset, void* buffer, size_t n) const {
        int error;
        if (read_into(offset, buffer, n, error) != n)
            read_failed(error);
    }

    // Returns false on a central-directory signature and true after filling `member` from a local
    // header; anything else is refused as corrupted. Each size() check comes before its read, so a
    // truncated file is reported by cut_short rather than as a failed read.
    bool NpzFileReader::member_at(std::uint64_t offset, NpzMember& member) const {
        using cnpy::le16;
        using cnpy::le32;
        unsigned char lh[30];
        if (offset + 30 > size())
            cut_short("the zip header at byte " + std::to_string(offset));
        read_exact(offset, lh, 30);
        if (lh[0] == 'P' && lh[1] == 'K' && lh[2] == 1 && lh[3] == 2)
            return false;  // the central directory
        if (!(lh[0] == 'P' && lh[1] == 'K' && lh[2] == 3 && lh[3] == 4)) {
            if (offset == 0)
                corrupted("not a zip archive");
            corrupted("no zip member at offset " + std::to_string(offset));
        }
        // Flag bits 0x0001 (encrypted) and 0x0008 (sizes in a trailing data descriptor) are
        // refused below, as is any method other than 0, stored.
        const std::uint16_t flags = le16(lh + 6), method = le16(lh + 8);
        const std::uint32_t compressed = le32(lh + 18), length = le32(lh + 22);
        const std::uint16_t nameLen = le16(lh + 26), extraLen = le16(lh + 28);
        std::string name(nameLen, '\0');
        if (offset + 30 + nameLen > size())
            cut_short("the zip header at byte " + std::to_string(offset));
        read_exact(offset + 30, &name[0], nameLen);
        // A name needs at least one character before ".npy", so ".npy" alone is refused.
        if (nameLen <= 4 || name.compare(nameLen - 4, 4, ".npy") != 0)
            corrupted("member name " + quoted(name) + " is not an npy file");
        member.name = name.substr(0, nameLen - 4);
        if (method != 0 || (flags & 0x0009) != 0 || compressed != length)
            corrupted("member " + quoted(member.name) + " is compressed or encrypted");
        // The data starts past the extra field, but localHeader keeps only the 30 fixed bytes and
        // the name, which is all that check_end and still_holds compare.
        member.start = offset + 30 + nameLen + extraLen;
        member.length = length;
        member.crc = le32(lh + 14);
        member.offset = offset;
        member.localHeader.assign(reinterpret_cast<const char*>(lh),
                                  reinterpret_cast<const char*>(lh) + 30);
        member.localHeader.insert(member.localHeader.end(), name.begin(), name.end());
        if (member.start + length > size())
            cut_short("member " + quoted(member.name));
        return true;
    }

    // An empty file gets its own message rather than a byte position.
    void NpzFileReader::cut_short(const std::string& where) const {
        if (size() == 0)
            corrupted("the file is empty");
        corrupted("cut short: the file ends at byte " + std::to_string(size()) + ", inside " +
                  where);
    }

    // `offset` is where the directory must start, right after the last member's bytes. The end
    // record must close the file, allowing only its own comment after it.
    void NpzFileReader::check_end(std::uint64_t offset,
                                  const std::vector<NpzMember>& members) const {
        using cnpy::le16;
        using cnpy::le32;
        // the end record closes the file, but for its comment (up to 65535
        // bytes): the last record signature whose comment ends the file
        const std::uint64_t recordSize = scenario_archive::end_record_size;
        if (size() < offset + recordSize)
            cut_short("the zip central directory");
        // The tail covers at most one record plus the longest comment and never reaches back
        // before `offset`.
        std::vector<unsigned char> tail(
            size_t(std::min<std::uint64_t>(size() - offset, recordSize + kMaxComment)));
        const std::uint64_t tailStart = size() - tail.size();
        read_exact(tailStart, tail.data(), tail.size());
        const unsigned char* end = nullptr;
        // Scans backwards from the last position where a record fits and takes the first signature
        // whose comment length ends exactly at the file's end. With a 22-byte tail the only
        // candidate is position 0.
        for (size_t at = tail.size() - recordSize + 1; at-- > 0;) {
            const unsigned char* r = tail.data() + at;
            if (r[0] == 'P' && r[1] == 'K' && r[2] == 5 && r[3] == 6 &&
                at + recordSize + le16(r + 20) == tail.size()) {
                end = r;
                break;
            }
        }
        if (end == nullptr) {
            // an end record of these members that does not close the file:
            // bytes were appended to it
            for (size_t at = tail.size() - recordSize + 1; at-- > 0;) {
                const unsigned char* r = tail.data() + at;
                const std::uint64_t recordEnd = at + recordSize + le16(r + 20);
                if (r[0] == 'P' && r[1] == 'K' && r[2] == 5 && r[3] == 6 &&
                    le32(r + 16) == offset && recordEnd < tail.size())
                    corrupted(std::to_string(tail.size() - recordEnd) +
                              " bytes follow the zip end record");
            }
            // the shortest directory and end record these members can have
            std::uint64_t shortest = recordSize;
            for (const NpzMember& m : members)
                shortest += 46 + (m.localHeader.size() - 30);
            if (size() - offset < shortest)
                cut_short("the zip central directory");
            corrupted("no zip end record closes the file");
        }
        // The end record's offset in the file, which the directory's offset plus its size must
        // reach exactly.
        const std::uint64_t endOffset = tailStart + std::uint64_t(end - tail.data());
        const std::uint64_t directorySize = le32(end + 12);
        if (le16(end + 10) != members.size() || le32(end + 16) != offset ||
            directorySize + offset != endOffset)
            corrupted("the zip end record does not match the members before it");
        if (le16(end + 4) != 0 || le16(end + 6) != 0 || le16(end + 8) != members.size())
            corrupted("the zip end record is damaged");
        // each record repeats its member's local header (from "version
        // needed" to the name) and points at it; fields that only describe the
        // writing system (version made by, attributes, disk) may be anything
        std::vector<unsigned char> directory(size_t(directorySize), 0);
        read_exact(offset, directory.data(), directory.size());
        size_t at = 0;
        for (const NpzMember& m : members) {
            const unsigned char* r = directory.data() + at;
            const unsigned char* local = reinterpret_cast<const unsigned char*>(m.localHeader.data());
            const size_t nameLen = m.localHeader.size() - 30;
            // Record bytes 6 to 29 must equal local bytes 4 to 27 (version needed through name
            // length), and the offset at 42 must point at the member's local header.
            if (directory.size() < at + 46 ||
                !(r[0] == 'P' && r[1] == 'K' && r[2] == 1 && r[3] == 2) ||
                std::memcmp(r + 6, local + 4, 24) != 0 || le32(r + 42) != m.offset)
                corrupted("the zip central directory does not match member " + quoted(m.name));
            // A record spans 46 bytes plus its name, extra field and comment, whose lengths sit at
            // bytes 28, 30 and 32; e.g. "a.npy" with no extra or comment gives 51.
            const size_t length = 46 + nameLen + le16(r + 30) + le16(r + 32);
            if (directory.size() < at + length ||
                std::memcmp(r + 46, local + 30, nameLen) != 0)
                corrupted("the zip central directory does not match member " + quoted(m.name));
            at += length;
        }
        // Bytes left after the last member's record mean extra records.
        if (at != directory.size())
            corrupted("the zip central directory has more records than members");
    }

    // Reads in chunks of kCrcChunk, so memory stays bounded for large members, and a member
    // smaller than a chunk allocates only its own length. A zero-length member gives a CRC of 0.
    std::uint32_t NpzFileReader::crc_of(const NpzMember& member) const {
        const size_t chunk = kCrcChunk;
        std::vector<unsigned char> buffer(size_t(std::min<std::uint64_t>(chunk, member.length)));
        std::uint32_t crc = 0;
        for (std::uint64_t done = 0; done < member.length;) {
            const size_t n = size_t(std::min<std::uint64_t>(chunk, member.length - done));
            read_exact(member.start + done, buffer.data(), n);
            crc = cnpy::crc32_update(crc, buffer.data(), n);
            done += n;
        }
        return crc;
    }

    void NpzFileReader::verify_crc(const NpzMember& member) const {
        if (crc_of(member) != member.crc)
            corrupted("member " + quoted(member.name) + " fails its CRC-32 check");
    }

    // Each local header must match byte for byte, each member's CRC must match, and the directory
    // and end record must still check. Any exception counts as false, and an empty list is true
    // without reading anything.
    bool NpzFileReader::still_holds(const std::vector<NpzMember>& members) const {
        try {
            std::vector<char> header;
            for (const NpzMember& m : members) {
                header.resize(m.localHeader.size());
                read_exact(m.offset, header.data(), header.size());
                if (header != m.localHeader || crc_of(m) != m.crc)
                    return false;
            }
            if (!members.empty())
                check_end(members.back().start + members.back().length, members);
            return true;
        } catch (const std::exception&) {
            // a directory that no longer matches, a read that came back short
            return false;
        }
    }

    // Reads the fixed preamble, takes the dictionary length from it, then reads the dictionary.
    // Both lengths are checked against the member's length before reading, so the header never
    // runs past the member.
    NpyHeader NpzFileReader::npy_header(const NpzMember& member) const {
        const std::string name = quoted(member.name);
        unsigned char pre[npy::preambleSize];
        if (member.length < sizeof(pre))
            corrupted("member " + name + " is " + std::to_string(member.length) +
                      " bytes long, too short for an npy header");
        read_exact(member.start, pre, sizeof(pre));
        const std::uint64_t hl = npy::dictionary_length(pre, name);
        if (sizeof(pre) + hl > member.length)
            corrupted("npy header of " + name + " is " + std::to_string(sizeof(pre) + hl) +
                      " bytes long, longer than its member of " +
                      std::to_string(member.length) + " bytes");
        std::string dict(size_t(hl), '\0');
        read_exact(member.start + sizeof(pre), &dict[0], dict.size());
        return npy::parse_dictionary(dict, name);
    }

    void NpzFileReader::check(const NpyHeader& h, const NpzMember& member,
                              const std::string& descr, const std::vector<std::uint64_t>& shape,
                              std::uint64_t itemSize) {
        npy::check(h, quoted(member.name), member.length, descr, shape, itemSize);
    }

    NpyHeader NpzFileReader::expect(const NpzMember& member, const std::string& descr,
                                    const std::vector<std::uint64_t>& shape,
                                    std::uint64_t itemSize) const {
        NpyHeader h = npy_header(member);
        check(h, member, descr, shape, itemSize);
        return h;
    }

    // Each row is read straight into its vector, starting h.bytes past the member's start; e.g.
    // with 3 columns, row 2 begins 48 bytes after that point. expect() has checked the shape and
    // type first.
    std::vector<std::vector<double>> NpzFileReader::doubles(const NpzMember& member,
                                                            std::uint64_t rows,
                                                            std::uint64_t columns) const {
        const NpyHeader h = expect(member, scenario_archive::double_descr, {rows, columns}, sizeof(double));
        std::vector<std::vector<double>> table(rows, std::vector<double>(columns));
        for (std::uint64_t r = 0; r < rows; ++r)
            read_exact(h.bytes + member.start + r * columns * sizeof(double), table[r].data(),
                       columns * sizeof(double));
        return table;
    }

    // Turns a record-length message into the same corrupted-archive error the other checks raise.
    void NpzFileReader::refuse_records(const char* wrongLength) const { corrupted(wrongLength); }

}
