#include <esg/evolver/zipreader.hpp>
#include <esg/evolver/littleendian.hpp>
#include <esg/evolver/zipformat.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace QuantLib {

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
            return ::stat(fileName.c_str(), &st) == 0 && identity_of(st) == id;
        }

        /*! whether the file of identity `id` was modified within `seconds`
            of the clock, either way: the file system's clock may lag the
            system's by a tick, and a file on another machine's disk follows
            that machine's clock */
        bool modified_within(const FileIdentity& id, std::int64_t seconds) {
            struct timespec clock;
            if (::clock_gettime(CLOCK_REALTIME, &clock) != 0)
                return true;  // no clock to tell: the file may be being written
            const std::int64_t billion = 1000000000;
            const std::int64_t age =
                (std::int64_t(clock.tv_sec) - id.mtimeSeconds) * billion +
                (std::int64_t(clock.tv_nsec) - id.mtimeNanoseconds);
            return age <= seconds * billion && age >= -seconds * billion;
        }
    }

    NpzFileReader::NpzFileReader(const std::string& fileName, const FileIdentity& expected)
    : fd_(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), identity_(expected) {
        if (fd_ < 0)
            unable_to_open(fileName, std::strerror(errno));
    }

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

    FileIdentity NpzFileReader::identity_now(const std::string& fileName) const {
        struct stat st;
        if (::fstat(fd_, &st) != 0)
            unable_to_open(fileName, std::strerror(errno));
        return identity_of(st);
    }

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
            expected = now;
        }
    }

    void NpzFileReader::refuse_failed(const std::string& fileName, const FileIdentity& now,
                                      const std::vector<NpzMember>& members,
                                      const std::exception_ptr& failure) const {
        try {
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
            // may; an old one, that the damage stays. But for an empty file:
            // a truncation shows the size 0 a moment before it moves the
            // times, so an empty file may be being written whatever its times.
            if (now.size == 0 || modified_within(now, kRecentWriteSeconds))
                scenario_archive::being_written(damage, fileName);
            scenario_archive::corrupted_file(damage, fileName);
        }
    }

    NpzFileReader::NpzFileReader(NpzFileReader&& other) noexcept
    : fd_(other.fd_), identity_(other.identity_) {
        other.fd_ = -1;
    }

    NpzFileReader::~NpzFileReader() {
        if (fd_ >= 0)
            ::close(fd_);
    }

    size_t NpzFileReader::read_some(std::uint64_t offset, void* buffer, size_t n) const {
        int error;
        return read_into(offset, buffer, n, error);
    }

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

    void NpzFileReader::read_exact(std::uint64_t offset, void* buffer, size_t n) const {
        int error;
        if (read_into(offset, buffer, n, error) != n)
            read_failed(error);
    }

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
        const std::uint16_t flags = le16(lh + 6), method = le16(lh + 8);
        const std::uint32_t compressed = le32(lh + 18), length = le32(lh + 22);
        const std::uint16_t nameLen = le16(lh + 26), extraLen = le16(lh + 28);
        std::string name(nameLen, '\0');
        if (offset + 30 + nameLen > size())
            cut_short("the zip header at byte " + std::to_string(offset));
        read_exact(offset + 30, &name[0], nameLen);
        if (nameLen <= 4 || name.compare(nameLen - 4, 4, ".npy") != 0)
            corrupted("member name " + quoted(name) + " is not an npy file");
        member.name = name.substr(0, nameLen - 4);
        if (method != 0 || (flags & 0x0009) != 0 || compressed != length)
            corrupted("member " + quoted(member.name) + " is compressed or encrypted");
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

    void NpzFileReader::cut_short(const std::string& where) const {
        if (size() == 0)
            corrupted("the file is empty");
        corrupted("cut short: the file ends at byte " + std::to_string(size()) + ", inside " +
                  where);
    }

    void NpzFileReader::check_end(std::uint64_t offset,
                                  const std::vector<NpzMember>& members) const {
        using cnpy::le16;
        using cnpy::le32;
        // the end record closes the file, but for its comment (up to 65535
        // bytes): the last record signature whose comment ends the file
        const std::uint64_t recordSize = scenario_archive::end_record_size;
        if (size() < offset + recordSize)
            cut_short("the zip central directory");
        std::vector<unsigned char> tail(
            size_t(std::min<std::uint64_t>(size() - offset, recordSize + kMaxComment)));
        const std::uint64_t tailStart = size() - tail.size();
        read_exact(tailStart, tail.data(), tail.size());
        const unsigned char* end = nullptr;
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
            if (directory.size() < at + 46 ||
                !(r[0] == 'P' && r[1] == 'K' && r[2] == 1 && r[3] == 2) ||
                std::memcmp(r + 6, local + 4, 24) != 0 || le32(r + 42) != m.offset)
                corrupted("the zip central directory does not match member " + quoted(m.name));
            const size_t length = 46 + nameLen + le16(r + 30) + le16(r + 32);
            if (directory.size() < at + length ||
                std::memcmp(r + 46, local + 30, nameLen) != 0)
                corrupted("the zip central directory does not match member " + quoted(m.name));
            at += length;
        }
        if (at != directory.size())
            corrupted("the zip central directory has more records than members");
    }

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

    void NpzFileReader::refuse_records(const char* wrongLength) const { corrupted(wrongLength); }

}
