/*
 * Writes a scenario archive (a ZIP of npy members) to a locked partial file in the target's
 * directory, then renames it over the target. The constructor checks everything it can before any
 * byte is written: the target directory exists, every count fits its 32-bit field, every key text
 * fits, the computed archive size stays under the limit, and the target is not a special file. The
 * caller then calls start_archive(), write_template(), the streamed data member
 * (write_data_start(), one write_data() per row, end_write_data()), the tables and input_json, and
 * finally commit(). Any path that does not reach commit() ends in discard(), which abandons the
 * archive, removes the partial file and releases its lock.
 */
#include <esg/evolver/scenarioresultwriter.hpp>
#include <esg/evolver/scratchfiles.hpp>
#include <esg/utilities/esgutil.hpp>
#include <esg/utilities/nameutils.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace QuantLib {

    namespace {

        // One MiB. start_archive() hands it to archive_.attach() as the size of the partial file's
        // write buffer.
        const size_t kWriteBuffer = 1 << 20;

        // Zero-pads the year to four digits and the month and day to two, giving eight characters.
        // buf has 16 bytes, so the text and its terminator always fit.
        std::string yyyymmdd(const Date& d) {
            char buf[16];
            std::snprintf(buf, sizeof(buf), "%04d%02d%02d", int(d.year()), int(d.month()),
                          int(d.dayOfMonth()));
            return buf;
        }

        const std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

        //! a*b and a+b, saturated: a size too large for 64 bits stays too large
        std::uint64_t capped_mul(std::uint64_t a, std::uint64_t b) {
            // Saturates instead of wrapping. For a = 8 and b = 2^61, b is greater than (2^64-1)/8,
            // so the result is kMax64 rather than the product 2^64 wrapped to 0.
            return (a != 0 && b > kMax64 / a) ? kMax64 : a * b;
        }
        std::uint64_t capped_add(std::uint64_t a, std::uint64_t b) {
            // Saturates instead of wrapping, so a sum that would exceed 64 bits stays at kMax64
            // and still fails the size-limit check in check_description().
            return a > kMax64 - b ? kMax64 : a + b;
        }

        //! the largest count and value a signed 32-bit field of gen_info holds
        const std::uint64_t kInt32Max = 0x7fffffff;
        //! the largest seed or skip: the fields keep the 32-bit pattern, read back unsigned
        const std::int64_t kUint32Max = 0xffffffffLL;

        // On-disk size of a double member: 8 bytes times every dimension, plus the member's ZIP
        // overhead and its npy header. For example, shape {3, 4} gives a 96-byte payload. The
        // payload is saturated, so an impossible shape reports kMax64.
        std::uint64_t npy_double_member(const std::string& name, std::vector<size_t> shape) {
            std::uint64_t n = sizeof(double);
            for (size_t s : shape)
                n = capped_mul(n, s);
            return capped_add(scenario_archive::member_overhead(name) +
                                  cnpy::create_npy_header<double>(shape).size(),
                              n);
        }
    }

    // target_ is resolved against the working directory as it is at construction. start_archive()
    // and commit() both use target_, never path_. The constructor only checks and writes nothing.
    // It fails on a missing directory, a bad description or a special file at the target.
    ScenarioResultWriter::ScenarioResultWriter(std::string path,
                                               ScenarioArchiveDescription description)
    : path_(std::move(path)), startDir_(sg_io::working_directory()),
      target_(sg_io::resolved(path_, startDir_)), d_(std::move(description)) {
        timegridNum_ = d_.grid.size();
        assetNum_ = d_.assets.size();
        std::string dir = sg_io::get_dir_from_filepath(path_);
        const int dirError = sg_io::dir_error(dir);
        QL_REQUIRE(dirError == 0,
                   "no directory exist - " << dir << " (" << std::strerror(dirError) << ")");
        check_description();
        check_target();
    }

    // A writer destroyed before commit() leaves no partial file and no lock behind.
    ScenarioResultWriter::~ScenarioResultWriter() { discard(); }

    // The archive is abandoned before its file is removed, and the lock is released last. Clearing
    // tempPath_ makes a second call skip the removal, so start_archive(), a failed commit() and
    // the destructor can all call this in turn.
    void ScenarioResultWriter::discard() {
        archive_.abandon();
        if (!tempPath_.empty()) {
            partial_.remove();
            tempPath_.clear();
        }
        release_lock();
    }

    // Runs once, from the constructor, so that every limit of the archive's fields is enforced
    // before start_archive() creates a file.
    void ScenarioResultWriter::check_description() const {
        const std::vector<Date>& dates = d_.grid.dates();
        if (dates.size() < timegridNum_ || timegridNum_ == 0)
            throw std::out_of_range("vector: the time grid has " + std::to_string(dates.size()) +
                                    " dates for " + std::to_string(timegridNum_) +
                                    " grid points");
        // Required because gen_info_record() computes calc_num as assetNum_ - modelNum. With
        // unsigned Size, more models than assets would wrap that subtraction.
        QL_REQUIRE(d_.modelNum <= assetNum_, "more models than stored assets");
        // counts the archive's 32-bit fields cannot hold are refused, never cut
        const std::pair<const char*, std::uint64_t> counts[] = {
            {"simul_num", d_.simulNum}, {"asset_num", assetNum_}, {"timegrid_num", timegridNum_}};
        for (const auto& c : counts)
            QL_REQUIRE(c.second <= kInt32Max, "the archive's " << c.first << " field holds at most "
                                                  << kInt32Max << ", not " << c.second);
        // The fields store the 32-bit pattern. A seed of 4294967295 is stored as the int32 value
        // -1, which the reader's seed() turns back into 4294967295. A negative seed or one above
        // 2^32-1 is refused.
        QL_REQUIRE(d_.seed >= 0 && d_.seed <= kUint32Max,
                   "seed " << d_.seed << " does not fit the archive's 32-bit seed field");
        QL_REQUIRE(d_.skip >= 0 && d_.skip <= kUint32Max,
                   "skip " << d_.skip << " does not fit the archive's 32-bit skip field");
        // every text is checked against its field before anything is written:
        // the records are built once here and thrown away
        gen_info_record();
        for (Size i = 0; i < assetNum_; ++i)
            model_record(i);
        // Because archive_size() saturates, a description whose size overflows 64 bits reports
        // kMax64 and is refused here too.
        std::uint64_t size = archive_size(d_);
        QL_REQUIRE(size < scenario_archive::size_limit,
                   "scenario archive of " << size << " bytes (" << d_.simulNum << " scenarios x "
                                          << assetNum_ << " assets x " << timegridNum_
                                          << " grid points) exceeds the 4 GiB limit of this "
                                             "writer (it writes no ZIP64)");
    }

    // Adds up every member the writer writes, in the same shapes, for the size check. Under model
    // moment matching, average_data has M rows and mm_average_data adds an A x T member; otherwise
    // average_data has A rows and mm_average_data adds 0. For example, 1000 scenarios, 5 assets
    // and 121 points give a data payload of 8*1000*5*121 = 4,840,000 bytes.
    std::uint64_t ScenarioResultWriter::archive_size(const ScenarioArchiveDescription& d) {
        const size_t T = d.grid.size(), A = d.assets.size(), M = d.modelNum;
        std::uint64_t total = scenario_archive::end_record_size;
        // Size of a one-dimensional structured member of n records: ZIP overhead plus its npy
        // header plus n*itemSize, saturated.
        auto records = [&](const std::string& name, const std::vector<col_type>& cols, size_t n,
                           size_t itemSize) {
            return capped_add(scenario_archive::member_overhead(name) +
                                  create_complex_npy_header(build_complex_descr(cols),
                                                            std::vector<size_t>(1, n))
                                      .size(),
                              capped_mul(n, itemSize));
        };
        const std::uint64_t parts[] = {
            records("gen_info", scenario_archive::gen_info_columns(), 1, sizeof(gen_info)),
            records("timegrid", scenario_archive::timegrid_columns(), T, sizeof(timegrid_item)),
            records("models", scenario_archive::model_columns(), A, sizeof(model_item)),
            npy_double_member("data", {d.simulNum, A, T}),
            npy_double_member("average_data", {d.modelMomentMatch ? M : A, T}),
            d.modelMomentMatch ? npy_double_member("mm_average_data", {A, T}) : 0,
            npy_double_member("analytic_data", {M, T}),
            npy_double_member("correlation", {M, M}),
            npy_double_member("correlation_chol", {M, M}),
            capped_add(scenario_archive::member_overhead("input_json") +
                           create_complex_npy_header(
                               scenario_archive::text_descr(d.inputJsonSize), {1})
                               .size(),
                       d.inputJsonSize)};
        for (std::uint64_t part : parts)
            total = capped_add(total, part);
        return total;
    }

    std::string ScenarioResultWriter::build_complex_descr(const std::vector<col_type>& columns) {
        return cnpy::complex_descr(columns);
    }

    std::vector<char>
    ScenarioResultWriter::create_complex_npy_header(const std::string& descr,
                                                    const std::vector<size_t>& shape) {
        return cnpy::create_complex_npy_header(descr, shape);
    }

    // Runs in the constructor and again in commit() right before the rename, because something
    // other than a regular file may have been put at the target in between. lstat() failing, as
    // when nothing is there, passes.
    void ScenarioResultWriter::check_target() const {
        // a device, FIFO, socket or directory at the target is never replaced;
        // a symbolic link is (the file it points to stays untouched)
        struct stat st;
        if (::lstat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            throw std::runtime_error("npz_save: " + path_ + " exists and is not a regular file");
    }

    // Calling this again drops any earlier unfinished archive through discard() and resets the
    // data member state, so each call starts a fresh archive.
    void ScenarioResultWriter::start_archive() {
        discard();
        dataStarted_ = dataDone_ = false;
        rowsWritten_ = 0;
        // partial archives of killed runs would otherwise stay for good
        scratchfiles::remove_stale(sg_io::get_dir_from_filepath(target_));
        // a fresh locked name in the target's directory, created exclusively so
        // that nothing already there (a file or a planted link) is followed or clobbered
        std::string name;
        // The file is created under a new name that name receives. The returned descriptor is
        // write-only, with mode 0666 before the umask.
        int fd = partial_.create(target_ + scratchfiles::partialMarker, "", O_WRONLY, 0666, name);
        // errno is saved at once so that it still reports the failed create when fd < 0, before
        // later calls overwrite it.
        int error = errno;
        if (fd >= 0) {
            // the lock lives on this duplicate until the archive is moved or removed
            lockFd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (lockFd_ >= 0)
                lockKept_.hold(lockFd_);
            FILE* fp = lockFd_ >= 0 ? ::fdopen(fd, "wb") : nullptr;
            if (fp) {
                tempPath_ = name;
                archive_.attach(fp, path_, kWriteBuffer);
                return;
            }
            // Reached when either the duplicate or fdopen() failed. fd is still owned here, so it
            // is closed, and the partial file and any lock are undone before the error is thrown.
            error = errno;
            partial_.remove();
            ::close(fd);
            release_lock();
        }
        throw std::runtime_error("npz_save: Unable to open file " + path_ + " (" +
                                 std::strerror(error) + ")");
    }

    // lockKept_ lets go of the descriptor before it is closed. Setting lockFd_ to -1 makes
    // repeated calls harmless.
    void ScenarioResultWriter::release_lock() {
        if (lockFd_ >= 0) {
            lockKept_.release();
            ::close(lockFd_);
            lockFd_ = -1;
        }
    }

    // Every member write goes through this. Calls made while archive_ has no open file fail with
    // the same text a reader gives for an unopenable file.
    void ScenarioResultWriter::require_open() const {
        if (!archive_.is_open())
            throw std::runtime_error("npz_load: Unable to open file " + path_);
    }

    // The record is zeroed first so that padding and unused text bytes are zero and the written
    // bytes do not depend on stack contents. simul_num passes through uint32 but fits int32, since
    // check_description() refused anything larger. ref_date is the first grid date, which
    // check_description() guarantees exists.
    gen_info ScenarioResultWriter::gen_info_record() const {
        gen_info g;
        std::memset(&g, 0, sizeof(g));
        g.asset_num = std::int32_t(assetNum_);
        g.model_num = std::int32_t(d_.modelNum);
        g.calc_num = std::int32_t(assetNum_ - d_.modelNum);
        g.timegrid_num = std::int32_t(timegridNum_);
        g.simul_num = std::int32_t(std::uint32_t(d_.simulNum));
        scenario_archive::copy_text(g.ref_date, sizeof(g.ref_date),
                                    yyyymmdd(d_.grid.dates().at(0)), "ref_date");
        scenario_archive::copy_text(g.random_type, sizeof(g.random_type), nameutils::lower(d_.randomType),
                                    "random_type");
        scenario_archive::copy_text(g.random_subtype, sizeof(g.random_subtype),
                                    nameutils::lower(d_.randomSubtype), "random_subtype");
        g.random_moment_match = d_.randomMomentMatch ? 1 : 0;
        g.model_moment_match = d_.modelMomentMatch ? 1 : 0;
        g.seed = std::int32_t(std::uint32_t(d_.seed));
        g.skip = std::int32_t(std::uint32_t(d_.skip));
        scenario_archive::copy_text(g.version, sizeof(g.version), scenario_archive::version,
                                    "version");
        scenario_archive::copy_text(g.hashcode, sizeof(g.hashcode), d_.hashCode, "hashcode");
        return g;
    }

    // no is the row index, so row i of models describes asset i of every scenario block.
    model_item ScenarioResultWriter::model_record(Size i) const {
        model_item m;
        std::memset(&m, 0, sizeof(m));
        const ScenarioArchiveAsset& a = d_.assets[i];
        m.no = std::int32_t(i);
        scenario_archive::copy_text(m.name, sizeof(m.name), a.name, "name");
        // the name is a key and must fit; the other texts describe the row
        scenario_archive::copy_descriptive_text(m.model_type, sizeof(m.model_type), a.modelType);
        scenario_archive::copy_descriptive_text(m.output_type, sizeof(m.output_type),
                                                a.outputType);
        scenario_archive::copy_descriptive_text(m.source, sizeof(m.source), a.source);
        return m;
    }

    // Writes the three structured members in the order gen_info, timegrid, models. gen_info is
    // saved with mode "w" and the rest with "a". For point i > 0, dt is grid.dt(i-1), the step
    // from the previous point, and point 0 gets 0. Grid times 0, 0.5 and 1.5 give dt values of 0,
    // 0.5 and 1.0.
    void ScenarioResultWriter::write_template() {
        npz_complex_save("gen_info", build_complex_descr(scenario_archive::gen_info_columns()),
                         std::vector<gen_info>(1, gen_info_record()), "w");

        const std::vector<Date>& dates = d_.grid.dates();
        std::vector<timegrid_item> items(timegridNum_);
        for (Size i = 0; i < timegridNum_; ++i) {
            timegrid_item& it = items[i];
            std::memset(&it, 0, sizeof(it));
            const Date& d = dates.at(i);
            it.date = std::int64_t(d.serialNumber());
            scenario_archive::copy_text(it.date_str, sizeof(it.date_str), yyyymmdd(d),
                                        "date_str");
            it.dt = i == 0 ? 0.0 : d_.grid.dt(i - 1);
            it.time = d_.grid[i];
        }
        npz_complex_save("timegrid", build_complex_descr(scenario_archive::timegrid_columns()),
                         items, "a");

        std::vector<model_item> rows;
        rows.reserve(assetNum_);
        for (Size i = 0; i < assetNum_; ++i)
            rows.push_back(model_record(i));
        npz_complex_save("models", build_complex_descr(scenario_archive::model_columns()), rows,
                         "a");
    }

    // The header and the total payload, 8*S*A*T bytes, are fixed up front because the member is
    // streamed row by row. The data member can be started only once per archive. The returned FILE
    // must be passed back to every write_data() and to end_write_data().
    npy_info ScenarioResultWriter::write_data_start() {
        require_open();
        QL_REQUIRE(!dataStarted_, "npz_save: the data member was already started");
        npy_info info;
        info.npy_header =
            cnpy::create_npy_header<double>({d_.simulNum, assetNum_, timegridNum_});
        info.payload_bytes = 8ull * d_.simulNum * assetNum_ * timegridNum_;
        archive_.begin_stream("data", info.npy_header, info.payload_bytes);
        info.file = archive_.file();
        dataStarted_ = true;
        rowsWritten_ = 0;
        return info;
    }

    // Each call streams one row of n doubles: one asset's values over the grid, in the order of
    // the shape {simulNum, assetNum, timegridNum}. The FILE check rejects a row aimed at a file
    // other than this archive's.
    void ScenarioResultWriter::write_values(const double* values, Size n, FILE* file) {
        QL_REQUIRE(dataStarted_ && !dataDone_ && archive_.streaming(),
                   "npz_save: write_data outside the data member");
        QL_REQUIRE(file == archive_.file(), "npz_save: write_data on a foreign file");
        archive_.stream(values, n * sizeof(double));
        ++rowsWritten_;
    }

    void ScenarioResultWriter::write_data(const Array& row, FILE* file) {
        write_data(row, timegridNum_, file);
    }

    void ScenarioResultWriter::write_data(const Array& row, Size n, FILE* file) {
        // exactly timegrid_num values go to the archive: a longer row (models
        // keeping factor paths behind their own) must not overflow the
        // member's declared shape
        QL_REQUIRE(n == timegridNum_ && row.size() >= n,
                   "npz_save: a row of " << row.size() << " values cannot fill "
                                         << timegridNum_ << " grid points");
        // Only the first n values of row reach the archive.
        write_values(row.begin(), n, file);
    }

    // The caller must provide n readable doubles at values, and n must equal timegridNum_.
    void ScenarioResultWriter::write_data(const double* values, Size n, FILE* file) {
        QL_REQUIRE(n == timegridNum_, "npz_save: a row must have " << timegridNum_ << " values");
        write_values(values, n, file);
    }

    void ScenarioResultWriter::end_write_data(const npy_info& info) {
        QL_REQUIRE(dataStarted_ && !dataDone_, "npz_save: no data member is being written");
        QL_REQUIRE(info.file == archive_.file(), "npz_save: end_write_data on a foreign file");
        // After this, dataDone_ makes write_values() refuse further rows.
        archive_.end_stream();
        dataDone_ = true;
    }

    npy_info ScenarioResultWriter::write_rnd_data_start(std::string name) {
        require_open();
        // There is one random number per step between grid points, so 121 grid points give 120
        // values per model per scenario.
        const Size steps = timegridNum_ > 0 ? timegridNum_ - 1 : 0;
        npy_info info;
        info.npy_header = cnpy::create_npy_header<double>({d_.simulNum, d_.modelNum, steps});
        info.payload_bytes = 8ull * d_.simulNum * d_.modelNum * steps;
        archive_.begin_stream(name, info.npy_header, info.payload_bytes);
        info.file = archive_.file();
        return info;
    }

    void ScenarioResultWriter::write_rnd_data(const Array& row, npy_info& info) {
        QL_REQUIRE(info.file == archive_.file() && archive_.streaming(),
                   "npz_save: write_rnd_data outside its member");
        const Size steps = timegridNum_ > 0 ? timegridNum_ - 1 : 0;
        QL_REQUIRE(row.size() >= steps, "npz_save: a row of " << row.size()
                                                              << " random numbers, " << steps
                                                              << " required");
        // Rows longer than steps are accepted, and only their first steps values are streamed.
        archive_.stream(row.begin(), steps * sizeof(double));
    }

    void ScenarioResultWriter::end_write_rnd_data(const npy_info& info) {
        QL_REQUIRE(info.file == archive_.file(), "npz_save: end_write_rnd_data on a foreign file");
        archive_.end_stream();
    }

    void ScenarioResultWriter::write_singlepath_custom_data(
        std::string name, const std::vector<std::vector<double>>& rows) {
        // Writes one row per entry of rows, each cut to timegridNum_ values.
        write_array2d_data(std::move(name), rows, {rows.size(), timegridNum_});
    }

    // The pieces point into the rows' own storage, so rows must stay unchanged until add_member()
    // returns. Rows beyond shape[0] and values beyond shape[1] are ignored. For example, shape {M,
    // M} for correlation takes the first M values of the first M rows.
    void ScenarioResultWriter::write_array2d_data(std::string name,
                                                  const std::vector<std::vector<double>>& rows,
                                                  std::vector<size_t> shape) {
        require_open();
        QL_REQUIRE(shape.size() == 2, "npz_save: a table needs a two-dimensional shape");
        QL_REQUIRE(rows.size() >= shape[0],
                   "npz_save: " << name << " has " << rows.size() << " rows, " << shape[0]
                                << " required");
        std::vector<std::pair<const void*, size_t>> pieces;
        pieces.reserve(shape[0]);
        for (size_t r = 0; r < shape[0]; ++r) {
            QL_REQUIRE(rows[r].size() >= shape[1], "npz_save: row " << r << " of " << name
                                                                    << " has " << rows[r].size()
                                                                    << " values, " << shape[1]
                                                                    << " required");
            pieces.emplace_back(rows[r].data(), shape[1] * sizeof(double));
        }
        archive_.add_member(name, cnpy::create_npy_header<double>(shape), pieces);
    }

    void ScenarioResultWriter::write_input_json_data(std::string name, const std::string& text) {
        require_open();
        // Writes a one-record structured member whose single text field is sized to the text
        // exactly, matching the inputJsonSize term of archive_size().
        archive_.add_member(name,
                            create_complex_npy_header(scenario_archive::text_descr(text.size()),
                                                      {1}),
                            {{text.data(), text.size()}});
    }

    // The data member must have been ended, since the archive cannot be finished mid-stream. The
    // rename happens within the target's directory, where the partial file lives, so the target
    // holds either its old file or the whole new archive. move_into_place() returns false when the
    // program is exiting and has removed the partial file.
    void ScenarioResultWriter::commit() {
        require_open();
        QL_REQUIRE(!archive_.streaming(), "npz_save: the data member is unfinished");
        try {
            archive_.finish();
            check_target();
            const bool moved = partial_.move_into_place([&] {
                if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
                    const int error = errno;
                    throw std::runtime_error("npz_save: cannot move the archive to " + path_ +
                                             " (" + std::strerror(error) + ")");
                }
            });
            if (!moved)
                throw std::runtime_error("npz_save: the program is exiting and removed the "
                                         "unfinished archive " + tempPath_);
        } catch (...) {
            // the archive is closed: a failed commit cannot be tried again,
            // and its partial file would otherwise wait for the writer's end
            discard();
            throw;
        }
        // tempPath_ is cleared before the lock is released so that a later discard() or the
        // destructor does not try to remove the file now at the target.
        tempPath_.clear();
        release_lock();
    }

}
