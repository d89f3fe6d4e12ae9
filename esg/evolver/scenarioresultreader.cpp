/*
 * Reads a scenario archive, an npz file of named members: its layout is checked once on opening,
 * and its scenario values are then read on demand. The constructor walks every member in order in
 * readArchive. It keeps the header counts, the dated time grid, the asset records and the tables
 * of averages in memory, but of the large data member only the byte offset, whose values run
 * scenario by scenario, asset by asset, grid point by grid point. Each path query reopens the file
 * against the identity last recorded and reads only the bytes at offsets from position(), through
 * readChecked or readOrRefuse. The fstream overloads read through the caller's stream without
 * these identity steps, and the recorded identity is shared state guarded by one process-wide
 * mutex.
 */
#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/utilities/forkguard.hpp>
#include <esg/utilities/nameutils.hpp>
#include <ql/errors.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace QuantLib {

    namespace {
        using scenario_archive::corrupted;
        using scenario_archive::quoted;

        // Reads exactly n bytes at byte offset pos of the archive into buffer; the block readers
        // below take either source through this one signature.
        typedef std::function<void(std::uint64_t, void*, size_t)> ReadAt;

        // The reader is captured by reference, so the returned function must not be called after f
        // is gone.
        ReadAt from_file(const NpzFileReader& f) {
            return [&f](std::uint64_t pos, void* buffer, size_t n) { f.read_exact(pos, buffer, n); };
        }

        // The stream is captured by reference too and must outlive the returned function.
        ReadAt from_stream(std::fstream& stream) {
            return [&stream](std::uint64_t pos, void* buffer, size_t n) {
                // Clearing first lets a stream left failed or at end of file by an earlier read
                // seek and read again; a stream still in a failed state would skip both.
                stream.clear();
                stream.seekg(std::streamoff(pos));
                stream.read(static_cast<char*>(buffer), std::streamsize(n));
                // A short read, such as an offset past the end of a shorter file, throws rather
                // than leaving the rest of the buffer as it was.
                if (!stream || size_t(stream.gcount()) != n)
                    throw std::runtime_error(scenario_archive::failed_read);
            };
        }

        /*! refuses the file a pass or a check opened as `file` when it was
            found as `found` since: the status-change time counts too */
        void requireAsOpened(const FileIdentity& found, const NpzFileReader& file,
                             const std::string& fileName) {
            // Any difference from the identity the reader was opened with is handed to
            // scenario_archive::changed with the file name.
            if (found != file.identity())
                scenario_archive::changed(fileName);
        }

        //! the value at time t on the segment from (ti, v0) to (ti + dti, v1)
        inline double interpolate(double v0, double v1, double t, double ti, double dti) {
            // Example: v0 = 100, v1 = 110, ti = 0, dti = 0.5 and t = 0.25 give 100 + 10 * 0.25 /
            // 0.5 = 105.
            return v0 + ((v1 - v0) * (t - ti)) / dti;
        }
    }

    // dataStart_ holds the largest Size until readArchive finds the data member and sets it to
    // that member's first value.
    ScenarioResultReader::ScenarioResultReader(const std::string& fileName)
    : referenceDate_(), fileName_(fileName), dataStart_(std::numeric_limits<Size>::max()),
      averageRead_(false) {
        // The fixed-width text fields and counts of info_ read as zeros until gen_info is read.
        std::memset(&info_, 0, sizeof(info_));
        // The whole layout is read at construction, so every query below works from what
        // readArchive recorded.
        open();
    }

    void ScenarioResultReader::open() {
        // The identity that read_checked returns becomes identity_, the one later reopens are made
        // against.
        NpzFileReader f(fileName_);
        // nothing is known of the file yet: what the reads find is what it
        // holds, as long as it did not change under them
        identity_ = f.read_checked(fileName_, f.identity(), {}, [&] { readArchive(f); });
    }

    // Members are walked from byte 0, each one's end being where the next is looked for, under a
    // stage that only moves forward: gen_info, timegrid, models and data must come first in that
    // order; the average tables follow data, and correlation, correlation_chol and input_json may
    // come anywhere after data, once each.
    void ScenarioResultReader::readArchive(const NpzFileReader& f) {
        // a read again starts afresh: only what a complete archive always sets is left as it is
        averageRead_ = false;
        averageData_.clear();
        mmAverageData_.clear();
        analyticData_.clear();
        // analytic_data moves the stage to Analytic only when it comes straight after data, which
        // closes the averages; after average_data it leaves the stage at Average.
        enum Stage { Start, Info, Grid, Models, Data, Average, Analytic };
        Stage stage = Start;
        // a member that needs stage `needed` arrived: name the first member
        // missing before it, or say it is out of place
        auto refuseOrder = [&stage](const std::string& member, Stage needed) {
            // Indexed by stage: a models member arriving at stage Info gets "timegrid missing"; a
            // member needing Data when data has not arrived names the first missing table, and
            // once data is reached nothing is named missing, only out of place.
            static const char* const reached[] = {"gen_info", "timegrid", "models", "data"};
            if (stage < needed && stage < Data)
                corrupted(std::string(reached[stage]) + " missing");
            corrupted(quoted(member) + " out of place");
        };
        // Each of these members may appear once: a second copy is refused as out of place.
        bool seenMm = false, seenAnalytic = false, seenCorrelation = false,
             seenCholesky = false, seenInput = false;
        std::uint64_t pos = 0;
        std::vector<NpzMember> members;
        // S scenarios, A assets, T grid points and M process models, as sizes; every later shape
        // check uses them.
        Size S = 0, A = 0, T = 0, M = 0;
        NpzMember m;
        while (f.member_at(pos, m)) {
            const std::string& member = m.name;
            if (stage == Start && member != "gen_info")
                corrupted("the first member is " + quoted(member) + ", gen_info expected");
            if (member == "gen_info") {
                if (stage != Start)
                    corrupted("gen_info repeated");
                info_ = f.records<gen_info>(m, scenario_archive::gen_info_columns(), 1,
                                            "gen_info is not valid. check version")[0];
                // The sum is formed in 64 bits so large model and calculation counts cannot wrap,
                // and at least one grid point is needed because the grid must start at time 0.
                if (info_.asset_num < 0 || info_.model_num < 0 || info_.calc_num < 0 ||
                    info_.timegrid_num < 1 || info_.simul_num < 0 ||
                    std::int64_t(info_.asset_num) !=
                        std::int64_t(info_.model_num) + info_.calc_num)
                    corrupted("gen_info counts are inconsistent");
                S = Size(info_.simul_num);
                A = Size(info_.asset_num);
                T = Size(info_.timegrid_num);
                M = Size(info_.model_num);
                stage = Info;
            } else if (member == "timegrid") {
                if (stage != Info)
                    refuseOrder(member, Info);
                const std::vector<timegrid_item> items =
                    f.records<timegrid_item>(m, scenario_archive::timegrid_columns(), T);
                std::vector<Time> times(T);
                std::vector<Date> dates(T);
                for (Size i = 0; i < T; ++i) {
                    times[i] = items[i].time;
                    // strictly increasing (NaN refused): the grid keeps the
                    // stored order, so every date stays with its time
                    if (i > 0 && !(times[i] > times[i - 1]))
                        corrupted("the grid times are not increasing at point " +
                                  std::to_string(i));
                    const std::int64_t serial = items[i].date;
                    // The serial is checked against QuantLib's date range before any Date is built
                    // from it.
                    if (serial < std::int64_t(Date::minDate().serialNumber()) ||
                        serial > std::int64_t(Date::maxDate().serialNumber()))
                        corrupted("the grid date " + std::to_string(serial) + " at point " +
                                  std::to_string(i) + " is out of range");
                    dates[i] = Date(Date::serial_type(serial));
                    // Equal dates on neighbouring points pass; only a decrease is refused.
                    if (i > 0 && dates[i] < dates[i - 1])
                        corrupted("the grid dates decrease at point " + std::to_string(i));
                }
                if (times[0] != 0.0)
                    corrupted("the grid does not start at time 0");
                grid_ = TimeGridExt(times.begin(), times.end(), dates);
                // the grid merges times within its tolerance of each other
                if (grid_.size() != T)
                    corrupted("the grid times are too close to each other");
                // The date of the point at time 0 becomes the reference that date_to_time measures
                // from.
                referenceDate_ = dates.front();
                stage = Grid;
            } else if (member == "models") {
                if (stage != Grid)
                    refuseOrder(member, Grid);
                // One record per asset, process models and calculations together, in the order the
                // data member stores them.
                items_ = f.records<model_item>(m, scenario_archive::model_columns(), A);
                stage = Models;
            } else if (member == "data") {
                if (stage != Models)
                    refuseOrder(member, Models);
                // Only the header is read: the S×A×T doubles stay on disk, and dataStart_ marks
                // the byte of the first one.
                const NpyHeader h = f.expect(m, scenario_archive::double_descr, {S, A, T}, 8);
                dataStart_ = Size(m.start + h.bytes);
                stage = Data;
            } else if (member == "average_data") {
                if (stage != Data)
                    refuseOrder(member, Data);
                // With model moment matching the stored average table has one row per process
                // model, otherwise one per asset.
                averageData_ = f.doubles(m, info_.model_moment_match ? M : A, T);
                averageRead_ = true;
                stage = Average;
            } else if (member == "mm_average_data") {
                if (stage != Average || seenMm)
                    refuseOrder(member, Average);
                mmAverageData_ = f.doubles(m, A, T);
                seenMm = true;
            } else if (member == "analytic_data") {
                // after the averages (an archive without them is refused at the end)
                if ((stage != Average && stage != Data) || seenAnalytic)
                    refuseOrder(member, Data);
                // Arriving straight from data, the Analytic stage refuses average_data and
                // mm_average_data after it; arriving after average_data, mm_average_data may still
                // follow.
                if (stage == Data)
                    stage = Analytic;
                analyticData_ = f.doubles(m, M, T);
                seenAnalytic = true;
            } else if (member == "correlation" || member == "correlation_chol") {
                // not read, but shaped as the models they correlate, after the tables, once
                bool& seen = member == "correlation" ? seenCorrelation : seenCholesky;
                if (stage < Data || seen)
                    refuseOrder(member, Data);
                // Only the dtype and the M×M shape are checked; the values are never kept.
                f.expect(m, scenario_archive::double_descr, {M, M}, sizeof(double));
                seen = true;
            } else if (member == "input_json") {
                if (stage < Data || seenInput)
                    refuseOrder(member, Data);
                const NpyHeader h = f.npy_header(m);
                std::uint64_t textBytes = 0;
                // The text dtype yields the byte length that the one-element shape check then
                // takes as the item size.
                if (!scenario_archive::parse_text_descr(h.descr, textBytes))
                    corrupted("member " + member + " has dtype " + quoted(h.descr));
                NpzFileReader::check(h, m, h.descr, {1}, textBytes);
                seenInput = true;
            } else {
                // anything unknown: skipped whole
                if (stage < Models)
                    corrupted("member " + quoted(member) + " out of place");
            }
            // The next member is looked for where this one ends.
            pos = m.start + m.length;
            members.push_back(m);
        }
        // check_end gets the offset where the walk stopped together with every member found.
        f.check_end(pos, members);
        // the structure holds together; now every byte of every member must be the one written
        for (const NpzMember& member : members)
            f.verify_crc(member);
        // every member the writer writes must be there: one left out is
        // damage, not an archive with less in it
        if (stage < Data)
            refuseOrder("", Data);
        // Each table the writer produces is required here, so an archive cut short after data is
        // refused rather than read with less.
        if (!averageRead_)
            corrupted("average_data missing");
        if (info_.model_moment_match && !seenMm)
            corrupted("mm_average_data missing");
        if (!seenAnalytic)
            corrupted("analytic_data missing");
        if (!seenCorrelation)
            corrupted("correlation missing");
        if (!seenCholesky)
            corrupted("correlation_chol missing");
        if (!seenInput)
            corrupted("input_json missing");
        // members_ is set only after every check has passed; later passes verify CRCs and report
        // failures against this list.
        members_ = std::move(members);
    }

    // ---- header values ----

    std::string ScenarioResultReader::randomType() const {
        // The header's text fields are fixed width, and read_text is given the whole field.
        return scenario_archive::read_text(info_.random_type, sizeof(info_.random_type));
    }
    std::string ScenarioResultReader::randomSubtype() const {
        return scenario_archive::read_text(info_.random_subtype, sizeof(info_.random_subtype));
    }
    std::string ScenarioResultReader::hashCode() const {
        return scenario_archive::read_text(info_.hashcode, sizeof(info_.hashcode));
    }
    // Both need the dated grid that only a read timegrid member provides.
    Date ScenarioResultReader::refDate() const {
        QL_REQUIRE(!grid_.dates().empty(), "scenario file has no time grid");
        return referenceDate_;
    }
    Date ScenarioResultReader::maxDate() const {
        QL_REQUIRE(!grid_.dates().empty(), "scenario file has no time grid");
        return grid_.dates().back();
    }
    void ScenarioResultReader::requireNotAfterMaxDate(const Date& date) const {
        QL_REQUIRE(date <= maxDate(),
                   "date must be smaller than or equal to scenario maxDate(" << maxDate() << ")");
    }
    double ScenarioResultReader::maxTime() const {
        QL_REQUIRE(!grid_.empty(), "scenario file has no time grid");
        return grid_.back();
    }

    namespace {
        // TimeDateGrid builds from a dated grid only through its protected constructor
        class StoredTimeDateGrid : public TimeDateGrid {
          public:
            StoredTimeDateGrid(const Date& ref, const TimeGridExt& g) : TimeDateGrid(ref, g) {}
        };
    }

    TimeDateGrid ScenarioResultReader::timeGrid() const {
        QL_REQUIRE(!grid_.empty(), "scenario file has no time grid");
        // The object is returned as the base type; the subclass adds no state, only access to the
        // protected constructor.
        return StoredTimeDateGrid(referenceDate_, grid_);
    }

    // ---- names ----

    std::vector<std::string> ScenarioResultReader::assetNames() const {
        std::vector<std::string> names;
        names.reserve(items_.size());
        for (const auto& it : items_)
            names.push_back(scenario_archive::read_text(it.name, sizeof(it.name)));
        return names;
    }

    // Keys are lower-cased names; two names equal after lower-casing map to the later asset's
    // index, each assignment overwriting the one before.
    std::map<std::string, Size> ScenarioResultReader::location_map() const {
        std::map<std::string, Size> m;
        for (Size i = 0; i < items_.size(); ++i)
            m[nameutils::lower(scenario_archive::read_text(items_[i].name, sizeof(items_[i].name)))] = i;
        return m;
    }

    // Matching ignores case: the first asset whose lower-cased name matches is returned, and -1
    // means none.
    int ScenarioResultReader::getAssetCount(std::string name) const {
        name = nameutils::lower(name);
        for (Size i = 0; i < items_.size(); ++i)
            if (nameutils::lower(scenario_archive::read_text(items_[i].name, sizeof(items_[i].name))) == name)
                return int(i);
        return -1;
    }

    std::string ScenarioResultReader::getSourceName(std::string name) const {
        int i = getAssetCount(name);
        // An unknown name gives an empty string rather than an error.
        return i < 0 ? std::string()
                     : scenario_archive::read_text(items_[i].source, sizeof(items_[i].source));
    }

    // ---- checks ----

    void ScenarioResultReader::check_scenario(Size scenCount) const {
        QL_REQUIRE(scenCount < Size(simulNum()),
                   "scenario is not exist - scenCount must be smaller than simul_num");
    }
    void ScenarioResultReader::check_asset(Size assetCount) const {
        QL_REQUIRE(assetCount < Size(assetNum()),
                   "asset is not exist - assetCount must be smaller than asset_num");
    }
    void ScenarioResultReader::check_t_pos(Size t_pos) const {
        QL_REQUIRE(t_pos < Size(timegridNum()),
                   "t_pos is not exist - t_pos must be smaller than timegrid_num");
    }
    void ScenarioResultReader::check_averages() const {
        QL_REQUIRE(averageRead_, "result file error. check library version");
    }
    void ScenarioResultReader::check_time(double t) const {
        QL_REQUIRE(t >= 0.0, "t must be positive");  // also refuses NaN
        QL_REQUIRE(t <= maxTime(),
                   "t must be smaller than or equal to scenario maxTime(" << maxTime() << ")");
    }

    namespace {
        /*! guards every reader's identity: held for a copy only, and free in
            a child forked while another thread held it */
        std::mutex& identityLock() {
            // The mutex is allocated and never deleted, so it outlives static destruction for
            // readers destroyed late; guardAcrossFork registers it for the fork handling.
            static std::mutex& lock = [] () -> std::mutex& {
                std::mutex& made = *new std::mutex;
                guardAcrossFork(made);
                return made;
            }();
            return lock;
        }

        //! made while the library loads, never inside a call (see forkguard.hpp)
        const bool madeAtLoad = (identityLock(), true);
    }

    // The copy is taken under the lock, so a concurrent keepIdentity cannot be seen half written.
    FileIdentity ScenarioResultReader::knownIdentity() const {
        std::lock_guard<std::mutex> lock(identityLock());
        return identity_;
    }

    void ScenarioResultReader::keepIdentity(const FileIdentity& found,
                                            const FileIdentity& expected) const {
        // The lock is taken only when the identity differs, so a file found as expected costs no
        // locking.
        if (found != expected) {
            std::lock_guard<std::mutex> lock(identityLock());
            identity_ = found;
        }
    }

    NpzFileReader ScenarioResultReader::reopen() const {
        // A reader whose average_data was never read is refused before the file is opened again.
        check_averages();
        // checked after the reads alone (readChecked()): one look at the
        // file's status per query, as many as a query that checks before
        return NpzFileReader(fileName_, knownIdentity());
    }

    void ScenarioResultReader::readOrRefuse(const NpzFileReader& file,
                                            const std::function<void()>& read) const {
        try {
            // The failure is held so it can be passed on once the file's current identity has been
            // compared.
            read();
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            const FileIdentity now = file.identity_now(fileName_);
            // A file that changed since it was opened is reported as changed before the read
            // failure itself is dealt with.
            requireAsOpened(now, file, fileName_);
            file.refuse_failed(fileName_, now, members_, failure);
        }
    }

    void ScenarioResultReader::readChecked(const NpzFileReader& file,
                                           const std::function<void()>& read) const {
        // read_checked is given the opened identity and returns the one the file was found with; a
        // different one becomes the known identity.
        keepIdentity(file.read_checked(fileName_, file.identity(), members_, read),
                     file.identity());
    }

    Time ScenarioResultReader::date_to_time(const Date& date) const {
        // Dates before the reference date or after the last grid date are refused before any year
        // fraction is computed.
        QL_REQUIRE(date >= refDate(), "date must be greater than or equal to refDate");
        requireNotAfterMaxDate(date);
        check_averages();
        return ActualActual(ActualActual::ISDA).yearFraction(refDate(), date);
    }

    Size ScenarioResultReader::bracket(double t, bool& exact) const {
        // closestIndex may pick the point above t, so one step down gives the lower bracket; with
        // grid 0, 0.5, 1.0 and t = 0.4 the closest is 1 and i becomes 0, inexact, while t = 0.5
        // gives 1, exact. A t below the first point would step below 0, which check_time keeps
        // callers from passing.
        Size i = grid_.closestIndex(t);
        if (grid_[i] > t)
            --i;
        exact = grid_[i] == t;
        return i;
    }

    std::uint64_t ScenarioResultReader::position(Size s, Size a, Size t) const {
        const std::uint64_t A = Size(assetNum()), T = Size(timegridNum());
        // Example: A = 3, T = 4, s = 2, a = 1, t = 3 give ((2 * 3 + 1) * 4 + 3) * 8 = 248 bytes
        // past dataStart_; 64-bit arithmetic keeps large files from wrapping a narrower Size.
        return std::uint64_t(dataStart_) + ((std::uint64_t(s) * A + a) * T + t) * 8;
    }

    void ScenarioResultReader::read_cross_section(const NpzFileReader& f, Size s, Size t_pos,
                                                  Size k, double* out,
                                                  std::vector<double>& buffer) const {
        // out receives k consecutive grid points per asset, asset by asset, at out[a * k + j];
        // t_pos + k must not exceed T.
        const Size A = Size(assetNum()), T = Size(timegridNum());
        // a small scenario block is cheaper to read whole than value by value
        if (A * T <= kWholeBlockValues) {
            buffer.resize(A * T);
            // buffer is the caller's, so repeated calls over many scenarios reuse one allocation.
            f.read_exact(position(s, 0, 0), buffer.data(), A * T * 8);
            for (Size a = 0; a < A; ++a)
                for (Size j = 0; j < k; ++j)
                    out[a * k + j] = buffer[a * T + t_pos + j];
        } else {
            // Each asset's k values are contiguous on disk, so a large block takes one read per
            // asset.
            for (Size a = 0; a < A; ++a)
                f.read_exact(position(s, a, t_pos), out + a * k, k * 8);
        }
    }

    void ScenarioResultReader::interpolated_cross_section(const NpzFileReader& f, Size s, Size i,
                                                          double t, double* out,
                                                          std::vector<double>& pairs,
                                                          std::vector<double>& buffer) const {
        const Size A = Size(assetNum());
        pairs.resize(2 * A);
        // With k = 2 each asset gets its values at points i and i + 1; an inexact bracket is never
        // the last point, so i + 1 exists.
        read_cross_section(f, s, i, 2, pairs.data(), buffer);
        const double ti = grid_[i], dti = grid_.dt(i);
        for (Size a = 0; a < A; ++a)
            out[a] = interpolate(pairs[2 * a], pairs[2 * a + 1], t, ti, dti);
    }

    std::vector<double> ScenarioResultReader::scenario_block(Size scenCount,
                                                             const ReadAt& read) const {
        check_scenario(scenCount);
        check_averages();
        std::vector<double> block(Size(assetNum()) * Size(timegridNum()));
        // A scenario's A×T values are contiguous, so one read fills the block.
        read(position(scenCount, 0, 0), block.data(), block.size() * 8);
        return block;
    }

    // ---- path queries ----

    std::vector<double> ScenarioResultReader::path(Size assetCount, Size scenCount) const {
        check_asset(assetCount);
        check_scenario(scenCount);
        const NpzFileReader f = reopen();
        std::vector<double> out(Size(timegridNum()), 0.0);
        readChecked(f, [&] {
            // One asset's T values in one scenario are contiguous from its time-0 offset.
            f.read_exact(position(scenCount, assetCount, 0), out.data(), out.size() * 8);
        });
        return out;
    }

    std::vector<std::vector<double>> ScenarioResultReader::assetPath(Size assetCount) const {
        check_asset(assetCount);
        const NpzFileReader f = reopen();
        const Size T = Size(timegridNum());
        // S reads, one per scenario, each a whole row of T values.
        std::vector<std::vector<double>> out(Size(simulNum()), std::vector<double>(T, 0.0));
        readChecked(f, [&] {
            for (Size s = 0; s < out.size(); ++s)
                f.read_exact(position(s, assetCount, 0), out[s].data(), T * 8);
        });
        return out;
    }

    std::vector<std::vector<double>>
    ScenarioResultReader::asset_rows(Size scenCount, const ReadAt& read) const {
        const std::vector<double> block = scenario_block(scenCount, read);
        const Size A = Size(assetNum()), T = Size(timegridNum());
        std::vector<std::vector<double>> out(A);
        // Row a takes the block's values from a·T up to (a+1)·T.
        for (Size a = 0; a < A; ++a)
            out[a].assign(block.begin() + a * T, block.begin() + (a + 1) * T);
        return out;
    }

    std::vector<boost::shared_array<double>>
    ScenarioResultReader::asset_arrays(Size scenCount, const ReadAt& read) const {
        const std::vector<double> block = scenario_block(scenCount, read);
        const Size A = Size(assetNum()), T = Size(timegridNum());
        std::vector<boost::shared_array<double>> out(A);
        for (Size a = 0; a < A; ++a) {
            // Each asset gets an array of its own, which callers may share or release separately.
            out[a] = boost::shared_array<double>(new double[T]);
            std::copy(block.begin() + a * T, block.begin() + (a + 1) * T, out[a].get());
        }
        return out;
    }

    std::vector<std::vector<double>> ScenarioResultReader::multiPath(Size scenCount) const {
        check_scenario(scenCount);
        const NpzFileReader f = reopen();
        std::vector<std::vector<double>> out;
        readChecked(f, [&] { out = asset_rows(scenCount, from_file(f)); });
        return out;
    }

    std::vector<std::vector<double>> ScenarioResultReader::multiPath(Size scenCount,
                                                                     std::fstream& stream) const {
        // The stream overloads skip reopen and the identity steps; scenario_block still checks the
        // index and the averages.
        return asset_rows(scenCount, from_stream(stream));
    }

    std::vector<boost::shared_array<double>>
    ScenarioResultReader::multiPath_ptr(Size scenCount) const {
        check_scenario(scenCount);
        const NpzFileReader f = reopen();
        std::vector<boost::shared_array<double>> out;
        readChecked(f, [&] { out = asset_arrays(scenCount, from_file(f)); });
        return out;
    }

    std::vector<boost::shared_array<double>>
    ScenarioResultReader::multiPath_ptr(Size scenCount, std::fstream& stream) const {
        return asset_arrays(scenCount, from_stream(stream));
    }

    void ScenarioResultReader::readScenario(Size scenCount, std::fstream& stream,
                                            double* out) const {
        check_scenario(scenCount);
        check_averages();
        // out must hold A·T doubles; they arrive in the file's order, asset by asset.
        from_stream(stream)(position(scenCount, 0, 0), out,
                            Size(assetNum()) * Size(timegridNum()) * 8);
    }

    std::vector<std::vector<double>>
    ScenarioResultReader::multiPath_transpose(Size scenCount, std::fstream& stream) const {
        const std::vector<double> block = scenario_block(scenCount, from_stream(stream));
        const Size A = Size(assetNum()), T = Size(timegridNum());
        std::vector<std::vector<double>> out(T, std::vector<double>(A));
        // out[t][a] takes block[a * T + t]: with T = 4, asset 1 at point 2 comes from block[6].
        for (Size a = 0; a < A; ++a)
            for (Size t = 0; t < T; ++t)
                out[t][a] = block[a * T + t];
        return out;
    }

    std::vector<double> ScenarioResultReader::multiPathTPos(Size scenCount, Size t_pos) const {
        check_scenario(scenCount);
        check_t_pos(t_pos);
        const NpzFileReader f = reopen();
        std::vector<double> out(Size(assetNum()), 0.0), buffer;
        readChecked(f, [&] { read_cross_section(f, scenCount, t_pos, 1, out.data(), buffer); });
        return out;
    }

    std::vector<double> ScenarioResultReader::multiPathTPosInterpolateTime(Size scenCount,
                                                                           double t) const {
        // The time is checked before bracket, which needs t within the grid.
        check_time(t);
        check_averages();
        check_scenario(scenCount);
        bool exact;
        Size i = bracket(t, exact);
        // A time on a grid point reads that point as stored, with no arithmetic.
        if (exact)
            return multiPathTPos(scenCount, i);
        const NpzFileReader f = reopen();
        std::vector<double> pairs, buffer, out(Size(assetNum()), 0.0);
        readChecked(f, [&] {
            interpolated_cross_section(f, scenCount, i, t, out.data(), pairs, buffer);
        });
        return out;
    }

    std::vector<double> ScenarioResultReader::multiPathTPosInterpolateDate(Size scenCount,
                                                                           Date date) const {
        // date_to_time refuses dates outside the grid before the time is bracketed.
        return multiPathTPosInterpolateTime(scenCount, date_to_time(date));
    }

    std::vector<std::vector<double>> ScenarioResultReader::multiPathAllTPos(Size t_pos) const {
        check_t_pos(t_pos);
        const Size A = Size(assetNum()), S = Size(simulNum());
        const NpzFileReader f = reopen();
        // Indexed asset first, scenario second: each scenario's cross-section fills one column.
        std::vector<std::vector<double>> out(A, std::vector<double>(S, 0.0));
        std::vector<double> values(A), buffer;
        readChecked(f, [&] {
            // values and buffer are reused from one scenario to the next.
            for (Size s = 0; s < S; ++s) {
                read_cross_section(f, s, t_pos, 1, values.data(), buffer);
                for (Size a = 0; a < A; ++a)
                    out[a][s] = values[a];
            }
        });
        return out;
    }

    std::vector<std::vector<double>>
    ScenarioResultReader::multiPathAllTPosInterpolateTime(double t) const {
        check_time(t);
        bool exact;
        Size i = bracket(t, exact);
        if (exact)
            return multiPathAllTPos(i);
        const Size A = Size(assetNum()), S = Size(simulNum());
        const NpzFileReader f = reopen();
        std::vector<std::vector<double>> out(A, std::vector<double>(S, 0.0));
        std::vector<double> values(A), pairs, buffer;
        readChecked(f, [&] {
            for (Size s = 0; s < S; ++s) {
                interpolated_cross_section(f, s, i, t, values.data(), pairs, buffer);
                for (Size a = 0; a < A; ++a)
                    out[a][s] = values[a];
            }
        });
        return out;
    }

    std::vector<std::vector<double>>
    ScenarioResultReader::multiPathAllTPosInterpolateDate(Date date) const {
        return multiPathAllTPosInterpolateTime(date_to_time(date));
    }

    // ---- tables ----

    Matrix ScenarioResultReader::mean() const {
        const bool mm = modelMomentMatch() != 0;
        // With moment matching the mm table is used, which has one row per asset, where the stored
        // average_data of that case has one per process model.
        const std::vector<std::vector<double>>& table = mm ? mmAverageData_ : averageData_;
        const std::string name = mm ? "moment match average data" : "average data";
        const Size A = Size(assetNum()), T = Size(timegridNum());
        // A table readArchive never filled is empty and fails here.
        QL_REQUIRE(table.size() == A, name << " fail");
        QL_REQUIRE(!table.empty(), name << " fail");
        check_averages();
        Matrix m(A, T);
        for (Size a = 0; a < A; ++a) {
            QL_REQUIRE(table[a].size() == T, name << " fail");
            std::copy(table[a].begin(), table[a].end(), m.row_begin(a));
        }
        return m;
    }

    std::vector<std::string> ScenarioResultReader::genInfo() const {
        check_averages();
        std::vector<std::string> lines;
        lines.reserve(items_.size());
        for (const auto& it : items_) {
            using scenario_archive::read_text;
            // Each line joins the record's number, name, model type, output type and source with
            // commas.
            lines.push_back(std::to_string(it.no) + "," + read_text(it.name, sizeof(it.name)) +
                            "," + read_text(it.model_type, sizeof(it.model_type)) + "," +
                            read_text(it.output_type, sizeof(it.output_type)) + "," +
                            read_text(it.source, sizeof(it.source)));
        }
        return lines;
    }

    // ---- checked passes ----

    std::unique_ptr<NpzFileReader> ScenarioResultReader::openChecked() const {
        const FileIdentity known = knownIdentity();
        // The reader is opened against the known identity and the member list recorded at opening.
        auto f = std::make_unique<NpzFileReader>(fileName_, known, members_);
        keepIdentity(f->identity(), known);
        // a file whose status changed had its content checked just now
        if (f->identity() == known)
            readOrRefuse(*f, [&] {
                for (const NpzMember& member : members_)
                    f->verify_crc(member);
            });
        return f;
    }

    // The file's identity now comes from a freshly opened reader.
    void ScenarioResultReader::checkStillAt(const NpzFileReader& file) const {
        // A pass hands its values out as it reads them, so it cannot read
        // them again: a status change alone, which may be bytes written and
        // put back under it, is refused too.
        requireAsOpened(NpzFileReader(fileName_).identity(), file, fileName_);
    }

    void ScenarioResultReader::checkUnchanged() const {
        const std::unique_ptr<NpzFileReader> f = openChecked();
        // what was checked is the file as it was opened: it must not have changed since
        requireAsOpened(f->identity_now(fileName_), *f, fileName_);
    }

    void ScenarioResultReader::readScenarios(const NpzFileReader& file, Size first, Size count,
                                             double* out) const {
        // Written as count <= S - first so first + count cannot overflow: with S = 10, first = 8
        // and count = 3, 3 exceeds 2 and is refused.
        QL_REQUIRE(first <= Size(simulNum()) && count <= Size(simulNum()) - first,
                   "scenario is not exist - scenCount must be smaller than simul_num");
        check_averages();
        readOrRefuse(file, [&] {
            // Scenario blocks follow one another in the file, so count scenarios are one
            // contiguous read into out, which must hold count·A·T doubles.
            file.read_exact(position(first, 0, 0), out,
                            count * Size(assetNum()) * Size(timegridNum()) * 8);
        });
    }

}
