// The reader of the archive's ZIP container: NpzFileReader walks and
// validates the stored members and reads a member's npy payload.
#ifndef esg_evolver_zipreader_hpp
#define esg_evolver_zipreader_hpp

#include <esg/evolver/archiveerrors.hpp>
#include <esg/evolver/npyheader.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace QuantLib {

    //! one stored member of an archive being read: its name without ".npy" and its bytes
    struct NpzMember {
        std::string name;
        std::uint64_t start = 0;   //!< file offset of the member's npy bytes
        std::uint64_t length = 0;  //!< their number
        std::uint32_t crc = 0;     //!< their CRC-32, as the local header records it
        std::uint64_t offset = 0;  //!< file offset of the local header
        std::vector<char> localHeader;  //!< its 30 bytes and the name
    };

    /*! what tells one file from another: device, inode, size, modification
        time and status-change time.  The modification time alone misses a
        rewrite in place whose time was put back (utime) or fell in the same
        tick of a coarse clock; the status-change time moves with every write
        and with utime itself, and no call sets it back. */
    struct FileIdentity {
        std::uint64_t device = 0, inode = 0, size = 0;
        std::int64_t mtimeSeconds = 0, mtimeNanoseconds = 0;
        std::int64_t ctimeSeconds = 0, ctimeNanoseconds = 0;
        bool operator==(const FileIdentity& o) const {
            return sameButForStatus(o) && sameStatusChange(o);
        }
        bool operator!=(const FileIdentity& o) const { return !(*this == o); }
        /*! the same file, same size and modification time, whose status
            changed: a chmod, a hard link made or removed, or a write whose
            modification time was put back. Only the content tells these apart. */
        bool onlyStatusChangedFrom(const FileIdentity& o) const {
            return sameButForStatus(o) && !sameStatusChange(o);
        }

      private:
        bool sameButForStatus(const FileIdentity& o) const {
            return device == o.device && inode == o.inode && size == o.size &&
                   mtimeSeconds == o.mtimeSeconds && mtimeNanoseconds == o.mtimeNanoseconds;
        }
        bool sameStatusChange(const FileIdentity& o) const {
            return ctimeSeconds == o.ctimeSeconds && ctimeNanoseconds == o.ctimeNanoseconds;
        }
    };

    /*! An archive opened for reading: a regular file, opened without
        blocking (a FIFO is refused instead of waiting for a writer), read
        with positioned reads and closed on every path.

        The member walk checks what it crosses: local header signature,
        stored (uncompressed, unencrypted) ".npy" members inside the file,
        and a central directory and end record that close the file exactly
        (but for an archive comment, which is skipped).
        Anything wrong throws scenario_archive::Damage with what is wrong:
        "the file is empty", "cut short: the file ends at byte <n>, inside
        <what>" (a zip header, a member, the central directory), "<n> bytes
        follow the zip end record", a member whose bytes fail their CRC-32,
        a central directory that does not repeat the local headers.  A read
        that comes back short once the file was walked (it shrank meanwhile,
        or the system failed it) throws scenario_archive::ShortRead.  Reads
        run through read_checked() have these named with the file and told
        apart from a file being written (refuse_failed()), with the texts of
        archiveerrors.hpp.

        A file that cannot be opened throws "npz_load: Unable to open file
        <path> (<the system's reason>)"; one that is not a regular file
        (a FIFO, a device), "... (not a regular file)".
    */
    class NpzFileReader {
      public:
        explicit NpzFileReader(const std::string& fileName);
        /*! the file again, refused with "scenario file changed since it was
            opened - <path>" unless it is still the one `expected` describes,
            or that file whose status alone changed (see
            FileIdentity::onlyStatusChangedFrom) and which still holds
            `members`, the members read when it was opened (still_holds()).
            identity() is then the file's new one, taken before that content
            was read: a later look at the file that still finds it covers
            still_holds()'s reads and every read after them. */
        NpzFileReader(const std::string& fileName, const FileIdentity& expected,
                      const std::vector<NpzMember>& members);
        /*! the file opened for reads that are checked once they are done
            (read_checked() from `expected`), not before: it may be any
            file, so nothing but read_some() and read_exact() is asked of it
            until then, and identity() is `expected`. A file that cannot be
            opened is refused as by the first constructor. */
        NpzFileReader(const std::string& fileName, const FileIdentity& expected);
        ~NpzFileReader();
        NpzFileReader(const NpzFileReader&) = delete;
        NpzFileReader& operator=(const NpzFileReader&) = delete;
        //! takes the other's open file
        NpzFileReader(NpzFileReader&& other) noexcept;
        NpzFileReader& operator=(NpzFileReader&&) = delete;

        std::uint64_t size() const { return identity_.size; }
        //! the file's identity when it was opened
        const FileIdentity& identity() const { return identity_; }
        /*! the open file's identity now; a failed fstat is told as the
            constructor tells it, `fileName` named in it */
        FileIdentity identity_now(const std::string& fileName) const;
        /*! runs `read`, reads of this file, and returns once they all lie
            between two looks at the file that agree: `expected`, its
            identity before them, and identity_now() after them (a write
            moves the times before the bytes, so a read that saw a byte
            written since falls between two that differ). Returns that
            identity.

            When the file is no longer `expected` (another file, size or
            modification time), "scenario file changed since it was opened
            - <fileName>" is thrown, whether `read` failed or not: a read
            cut short or a CRC-32 failed by a file changed under it is told
            as that. When only its status-change time moved (a chmod, a
            link, or bytes written and put back with their times), the
            reads may have seen bytes that are gone again: when the file
            still holds `members` (still_holds(); no members: the reads
            themselves say what it holds, as the opening's do) they run
            again under the new identity, up to kMaxRereads times, after
            which, or when it does not hold them, the file is refused with
            that text. A failure of `read` on a file that kept `expected`
            is told by refuse_failed(). */
        FileIdentity read_checked(const std::string& fileName, FileIdentity expected,
                                  const std::vector<NpzMember>& members,
                                  const std::function<void()>& read) const;
        /*! refuses, naming `fileName`, the failure of reads of this file
            during which it kept its identity (`now`, seen after them, is the
            one seen before them): a read that came back short found the file
            shorter than that size meanwhile, so it changed ("scenario file
            changed since it was opened - <path>"), unless the system failed
            it ("npz_load: failed fread <path> (<reason>)"). Damage in a file
            whose `members` were read whole before (a query's, a pass's) is a
            change as well. Damage met by a first reading (no `members`) has
            the file looked at again: a path that names another file now, or
            none, is a change; a file modified within kRecentWriteSeconds of
            the look "may be being written - <what> - <path>", since a write
            moves the times once, as it starts, and the size and bytes then
            move under them, and so is an empty file whatever its times (a
            truncation shows the size 0 a moment before it moves them); any
            other is "corrupted - <what> - <path>". Anything else is thrown
            as it is. */
        [[noreturn]] void refuse_failed(const std::string& fileName, const FileIdentity& now,
                                        const std::vector<NpzMember>& members,
                                        const std::exception_ptr& failure) const;
        //! number of bytes read (short at the end of the file)
        size_t read_some(std::uint64_t offset, void* buffer, size_t n) const;
        //! exactly n bytes, or scenario_archive::ShortRead
        void read_exact(std::uint64_t offset, void* buffer, size_t n) const;

        /*! the member whose local header is at `offset`; false when the
            central directory starts there */
        bool member_at(std::uint64_t offset, NpzMember& member) const;
        /*! checks that the members, ending at `offset`, are followed by
            their central directory and the end record, and nothing else
            but the archive comment the end record announces (ignored) */
        void check_end(std::uint64_t offset, const std::vector<NpzMember>& members) const;
        //! refuses a member whose bytes do not have the CRC-32 its header records
        void verify_crc(const NpzMember& member) const;
        /*! true when the file holds `members` as they were read: each local
            header, each member's CRC-32, and the central directory and end
            record after them; false when any of it differs or cannot be read.
            Reads the whole file. */
        bool still_holds(const std::vector<NpzMember>& members) const;

        NpyHeader npy_header(const NpzMember& member) const;
        //! checks a member's dtype, shape and length against what the format expects
        static void check(const NpyHeader& header, const NpzMember& member,
                          const std::string& descr, const std::vector<std::uint64_t>& shape,
                          std::uint64_t itemSize);
        //! the member's header, checked
        NpyHeader expect(const NpzMember& member, const std::string& descr,
                         const std::vector<std::uint64_t>& shape, std::uint64_t itemSize) const;
        /*! the n records of a record member; `wrongLength`, when given, is
            the message for a member whose length does not fit n records */
        template <class Record>
        std::vector<Record> records(const NpzMember& member,
                                    const std::vector<col_type>& columns, std::uint64_t n,
                                    const char* wrongLength = nullptr) const;
        //! a rows x columns member of doubles, row by row
        std::vector<std::vector<double>> doubles(const NpzMember& member, std::uint64_t rows,
                                                 std::uint64_t columns) const;

        //! bytes read at a time by verify_crc
        static const size_t kCrcChunk = size_t(1) << 20;
        /*! how many times read_checked() reads again when the file's status
            keeps moving under its reads: each time reads the whole file once
            more to compare its content */
        static const int kMaxRereads = 3;
        //! the longest archive comment the end record can announce
        static const size_t kMaxComment = 0xffff;
        /*! a damaged file modified within this many seconds of the look may
            be being written (an empty one always may): the longest a write
            may take from the moment it moved the times (refuse_failed()) */
        static const int kRecentWriteSeconds = 10;

      private:
        //! whether a file now of identity `now` still is the one `expected` describes
        bool still_is(const FileIdentity& now, const FileIdentity& expected,
                      const std::vector<NpzMember>& members) const;
        //! read_some(), with the system's error number of a read it failed (0: none)
        size_t read_into(std::uint64_t offset, void* buffer, size_t n, int& error) const;
        //! the CRC-32 of the member's bytes as they are in the file now
        std::uint32_t crc_of(const NpzMember& member) const;
        void refuse_records(const char* wrongLength) const;
        //! refuses a file that ends before `where` does
        [[noreturn]] void cut_short(const std::string& where) const;
        int fd_;
        FileIdentity identity_;
    };

    template <class Record>
    std::vector<Record> NpzFileReader::records(const NpzMember& member,
                                               const std::vector<col_type>& columns,
                                               std::uint64_t n, const char* wrongLength) const {
        const NpyHeader h = npy_header(member);
        if (wrongLength && h.bytes + n * sizeof(Record) != member.length)
            refuse_records(wrongLength);
        check(h, member, cnpy::complex_descr(columns) + " ", {n}, sizeof(Record));
        std::vector<Record> result(n);
        if (n > 0)
            read_exact(member.start + h.bytes, result.data(), n * sizeof(Record));
        return result;
    }

}

#endif
