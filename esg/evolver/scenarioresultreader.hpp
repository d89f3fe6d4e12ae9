// Read-only view of a scenario archive: metadata, grid, asset records and the
// tables are read once; stored paths are read from the file at every query.
#ifndef esg_evolver_scenarioresultreader_hpp
#define esg_evolver_scenarioresultreader_hpp

#include <esg/evolver/archiveschema.hpp>
#include <esg/evolver/zipreader.hpp>
#include <esg/time/timedategrid.hpp>
#include <esg/time/timegridext.hpp>
#include <ql/math/matrix.hpp>
#include <ql/time/date.hpp>
#include <boost/shared_array.hpp>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace QuantLib {

    /*! The archive is validated when it is opened: ZIP and npy signatures,
        npy version and dtype descriptions, non-negative and consistent counts,
        member lengths equal to their shapes, every member inside the file and
        in the writer's order (every member the writer writes must be there,
        mm_average_data with model moment matching: one missing is named,
        "<member> missing"), the tables, the correlation members and
        input_json shaped as the writer makes them, every member's CRC-32
        (the data member is read once whole for it) and a central directory
        that repeats the local headers. Every refusal names the file, last
        (the texts of archiveerrors.hpp). A damaged, truncated or foreign
        file raises "scenario file is corrupted - <what> - <path>", <what>
        saying what is wrong: "cut short: the file ends at byte <n>, inside
        <where>", "<n> bytes follow the zip end record", ...; an empty file
        is never called corrupted (below). The opening's reads are checked
        as a query's are (below): a file that changes under them is refused
        with "scenario file changed since it was opened - <path>", whatever
        its reads met, and one whose status alone changed is read again.
        But a write moves the times once, as it starts, and the size and
        bytes then move under them: a file being written can agree with
        itself at both looks and still be cut short, empty or inconsistent.
        So damage is looked at again (NpzFileReader::refuse_failed()): the
        path naming another file now is a change; a file modified within
        NpzFileReader::kRecentWriteSeconds of that look raises "scenario
        file may be being written - <what> - <path>", and so does an empty
        file whatever its times ("scenario file may be being written - the
        file is empty - <path>"), since a truncation shows the size 0 a
        moment before it moves them; only an older one, not empty, is
        "corrupted". A damaged file just written by a writer that is done
        cannot be told from one being written, nor can a damaged file whose
        modification time was set recent from either.

        Path queries open the file again each time, and return only what it
        held when open() read it: the file they read is checked once their
        last read is done, and one that is no longer the one opened (another
        device, inode, size or modification time: it was replaced,
        regenerated, or rewritten before or while they read, as cp or
        np.savez onto the path do) raises "scenario file changed since it
        was opened - <path>", as does a read cut short by it; a file gone
        raises "npz_load: Unable to open file <path> (<the system's
        reason>)", a read the system failed "npz_load: failed fread <path>
        (<the system's reason>)". A write moves the file's times before its
        bytes, so the times seen after the reads tell whether any of them
        may have seen a byte written by a write that began after the
        opening's last look; not one that began before it and goes on (one
        long write() moves the times once), nor a write through a shared
        memory map, which moves them only at the first write to each page:
        writers that replace an archive another process reads write a new
        file and rename it over the old one. A file whose status-change time
        alone moved (a chmod, a hard link made or removed, or bytes
        rewritten with the modification time put back) may have been
        written over and put back while the query read it: when its
        members, their headers and its central directory are still those
        open() read (the whole file is read once for it), the query reads
        again, checked against the new identity, which is kept once a
        check agrees with it; a file whose status keeps moving
        (NpzFileReader::kMaxRereads reads again) or whose content differs
        is refused with the same text. So a query never returns values of
        two archives, but for those writes the times do not show.
        What open() read (the header values, the grid, the names, the
        tables, genInfo) is answered from memory, whatever the file holds
        later. The stream queries read the caller's stream as it is.

        The times are those of the file system's clock: where it is coarse
        (kernels before 6.13), a file written, opened and written over again
        within one tick of it, at the same size, is not told apart.
    */
    class ScenarioResultReader {
      public:
        explicit ScenarioResultReader(const std::string& fileName);

        //! \name Header values
        //@{
        int assetNum() const { return info_.asset_num; }
        int calcNum() const { return info_.calc_num; }
        int simulNum() const { return info_.simul_num; }
        int timegridNum() const { return info_.timegrid_num; }
        std::string randomType() const;
        std::string randomSubtype() const;
        int randomMomentMatch() const { return info_.random_moment_match; }
        int modelMomentMatch() const { return info_.model_moment_match; }
        //! the seed the generation used: the field keeps its 32 bits, read unsigned
        long seed() const { return long(std::uint32_t(info_.seed)); }
        //! the skip the generation used, read like the seed
        long skip() const { return long(std::uint32_t(info_.skip)); }
        std::string hashCode() const;
        std::string filename() const { return fileName_; }
        Date refDate() const;
        Date maxDate() const;
        /*! fails "date must be smaller than or equal to scenario
            maxDate(<d>)" for a date past the grid's last date: the archive
            holds no value for it */
        void requireNotAfterMaxDate(const Date& date) const;
        double maxTime() const;
        TimeDateGrid timeGrid() const;
        //! the stored grid, with its dates; lives as long as the reader
        const TimeGridExt& grid() const { return grid_; }
        //@}

        //! \name Names
        //@{
        std::vector<std::string> assetNames() const;
        std::map<std::string, Size> location_map() const;
        //! row of the first asset whose lower-cased name matches; -1 if none
        int getAssetCount(std::string name) const;
        //! source of the first asset whose lower-cased name matches; "" if none
        std::string getSourceName(std::string name) const;
        //@}

        //! \name Path queries
        //@{
        std::vector<double> path(Size assetCount, Size scenCount) const;
        std::vector<std::vector<double>> assetPath(Size assetCount) const;
        std::vector<std::vector<double>> multiPath(Size scenCount) const;
        std::vector<std::vector<double>> multiPath(Size scenCount, std::fstream& stream) const;
        std::vector<boost::shared_array<double>> multiPath_ptr(Size scenCount) const;
        std::vector<boost::shared_array<double>> multiPath_ptr(Size scenCount,
                                                                std::fstream& stream) const;
        std::vector<std::vector<double>> multiPath_transpose(Size scenCount,
                                                             std::fstream& stream) const;
        /*! the values of a scenario, asset-major (assetNum x timegridNum), into
            the caller's buffer of that size: a scenario read that allocates nothing */
        void readScenario(Size scenCount, std::fstream& stream, double* out) const;
        std::vector<double> multiPathTPos(Size scenCount, Size t_pos) const;
        std::vector<double> multiPathTPosInterpolateTime(Size scenCount, double t) const;
        std::vector<double> multiPathTPosInterpolateDate(Size scenCount, Date date) const;
        std::vector<std::vector<double>> multiPathAllTPos(Size t_pos) const;
        std::vector<std::vector<double>> multiPathAllTPosInterpolateTime(double t) const;
        std::vector<std::vector<double>> multiPathAllTPosInterpolateDate(Date date) const;
        //@}

        //! \name Tables
        //@{
        std::vector<std::vector<double>> analytic_multiPath() const { return analyticData_; }
        std::vector<std::vector<double>> average_multiPath() const { return averageData_; }
        std::vector<std::vector<double>> mm_average_multiPath() const { return mmAverageData_; }
        //! the moment-matched averages when the generation used them, else the averages
        Matrix mean() const;
        //! "no,name,model_type,output_type,source" per asset
        std::vector<std::string> genInfo() const;
        //@}

        //! file position of the first stored value
        Size dataStart() const { return dataStart_; }

        //! \name Checked passes
        //@{
        /*! Refuses a file that is no longer the one open() checked, with the
            texts of open() and of the queries: another file at the path
            ("scenario file changed since it was opened - <path>"), none
            ("npz_load: Unable to open file <path> (<reason>)"); a member
            whose bytes fail the CRC-32 open() found them to have were
            changed in place, under times that did not move (the same tick
            of the clock, a shared memory map): refused as changed too.
            Reads the whole file. */
        void checkUnchanged() const;
        /*! the file opened for a pass that reads it, after the checks of
            checkUnchanged() ran on that open file: a file put at the path
            later is not read by the pass. A check failed by a file that
            changed under it is told as "scenario file changed since it was
            opened - <path>". */
        std::unique_ptr<NpzFileReader> openChecked() const;
        /*! refuses, with the texts of the queries, a path that no longer
            holds `file` (opened by openChecked()) as it was opened: run after
            a pass's last read. Its status-change time must not have moved
            either: the pass handed out its values as it read them, and a
            status change may be bytes written and put back under them. */
        void checkStillAt(const NpzFileReader& file) const;
        /*! `count` scenarios from `first`, each asset-major (assetNum x
            timegridNum), one after another into `out`, in one read of `file`;
            a read cut short by a file changed under it is refused with the
            texts of the queries */
        void readScenarios(const NpzFileReader& file, Size first, Size count, double* out) const;
        //@}

      private:
        /*! opens the file and reads it through readArchive(), refusing a
            file that changed under the reads (NpzFileReader::read_checked()):
            a failure of the reads is then told as "scenario file changed
            since it was opened - <path>", and a status change alone has them
            read it all again */
        void open();
        //! reads and checks the whole archive: members, header values, grid, names, tables
        void readArchive(const NpzFileReader& file);
        void check_scenario(Size scenCount) const;
        void check_asset(Size assetCount) const;
        void check_t_pos(Size t_pos) const;
        void check_averages() const;
        void check_time(double t) const;
        /*! the archive again, for a query that reads paths, to be read
            through readChecked(): an incomplete archive is refused, a file
            changed since open() once the reads are done */
        NpzFileReader reopen() const;
        //! records `found` as the file's identity when it is not `expected`
        void keepIdentity(const FileIdentity& found, const FileIdentity& expected) const;
        /*! runs `read`, reads of a pass's `file`; when it fails on a file
            that is no longer the one `file` was opened as (cut short or
            rewritten under the read, its status changed), "scenario file
            changed since it was opened - <path>" is told instead of the
            read's own failure, and on one that is, the failure is named
            (NpzFileReader::refuse_failed()) */
        void readOrRefuse(const NpzFileReader& file, const std::function<void()>& read) const;
        /*! runs `read`, the reads of a query, through
            NpzFileReader::read_checked() from the identity `file` (opened by
            reopen()) was opened as, holding it to the members open() read:
            what a query returns was read between two looks at the file that
            agree, from the content open() read, or the query is refused. A
            new identity agreed on is kept. */
        void readChecked(const NpzFileReader& file, const std::function<void()>& read) const;
        FileIdentity knownIdentity() const;
        Time date_to_time(const Date& date) const;
        //! index i with t_i <= t < t_(i+1), or the exact point (exact = true)
        Size bracket(double t, bool& exact) const;
        std::uint64_t position(Size s, Size a, Size t) const;
        /*! values of every asset of scenario s at points t_pos .. t_pos+k-1
            (k is 1 or 2), asset-major into out[a*k + j] */
        void read_cross_section(const NpzFileReader& f, Size s, Size t_pos, Size k, double* out,
                                std::vector<double>& buffer) const;
        //! values of every asset of scenario s at time t, between grid points i and i+1
        void interpolated_cross_section(const NpzFileReader& f, Size s, Size i, double t,
                                        double* out, std::vector<double>& pairs,
                                        std::vector<double>& buffer) const;
        //! reads n bytes at a position of the archive: from the file or a caller's stream
        typedef std::function<void(std::uint64_t, void*, size_t)> ReadAt;
        //! the values of scenario s, asset-major (asset_num x timegrid_num)
        std::vector<double> scenario_block(Size scenCount, const ReadAt& read) const;
        std::vector<std::vector<double>> asset_rows(Size scenCount, const ReadAt& read) const;
        std::vector<boost::shared_array<double>> asset_arrays(Size scenCount,
                                                              const ReadAt& read) const;
        //! up to this many values per scenario, a cross-section reads the scenario whole
        static const Size kWholeBlockValues = 32768;

        gen_info info_;
        std::vector<model_item> items_;
        TimeGridExt grid_;
        Date referenceDate_;
        std::string fileName_;
        Size dataStart_;
        std::vector<std::vector<double>> averageData_;
        std::vector<std::vector<double>> mmAverageData_;
        std::vector<std::vector<double>> analyticData_;
        bool averageRead_;
        /*! the file open() read: queries refuse any other (replaced, grown,
            cut, rewritten). Queries run from several threads; one that found
            the content unchanged under a new status-change time records the
            new identity, so that the next ones do not read the file whole again */
        mutable FileIdentity identity_;
        //! the members open() checked, with the CRC-32 each must still have
        std::vector<NpzMember> members_;
    };

}

#endif
