#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/evolver/scenarioresultwriter.hpp>
#include <ql/errors.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace QuantLib {

    namespace {

        const char* const kFailedRead = "npz_load: failed fread";

        std::string lower(std::string s) {
            std::transform(s.begin(), s.end(), s.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            return s;
        }

        std::uint32_t le32(const unsigned char* p) {
            return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                   (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
        }
        std::uint16_t le16(const unsigned char* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

        [[noreturn]] void corrupted(const std::string& what) {
            QL_FAIL("scenario file is corrupted - " << what);
        }

        //! a*b, refusing anything that would not fit a file of the format
        std::uint64_t mul(std::uint64_t a, std::uint64_t b, const std::string& what) {
            if (a != 0 && b > (std::uint64_t(1) << 62) / a)
                corrupted(what + " too large");
            return a * b;
        }

        //! an open file descriptor, closed on every path
        class InFile {
          public:
            // non-blocking open: a FIFO given as an archive is refused below
            // instead of waiting for a writer (no effect on regular files)
            InFile(const std::string& name)
            : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
                if (fd_ < 0)
                    throw std::runtime_error("npz_load: Unable to open file " + name);
                struct stat st;
                if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
                    ::close(fd_);
                    throw std::runtime_error("npz_load: Unable to open file " + name);
                }
                size_ = std::uint64_t(st.st_size);
            }
            ~InFile() { ::close(fd_); }
            InFile(const InFile&) = delete;
            InFile& operator=(const InFile&) = delete;
            int fd() const { return fd_; }
            std::uint64_t size() const { return size_; }
            //! number of bytes read (short at the end of the file)
            size_t read_some(std::uint64_t offset, void* buf, size_t n) const {
                return read_at(fd_, offset, buf, n);
            }
            static size_t read_at(int fd, std::uint64_t offset, void* buf, size_t n) {
                size_t done = 0;
                char* p = static_cast<char*>(buf);
                while (done < n) {
                    ssize_t r = ::pread(fd, p + done, n - done, off_t(offset + done));
                    if (r < 0) {
                        if (errno == EINTR)
                            continue;
                        break;
                    }
                    if (r == 0)
                        break;
                    done += size_t(r);
                }
                return done;
            }
            static void read_exact(int fd, std::uint64_t offset, void* buf, size_t n) {
                if (read_at(fd, offset, buf, n) != n)
                    throw std::runtime_error(kFailedRead);
            }

          private:
            int fd_;
            std::uint64_t size_ = 0;
        };

        struct NpyHeader {
            std::string descr;  // the text between "{'descr': " and "'fortran_order'"
            std::vector<std::uint64_t> shape;
            std::uint64_t bytes = 0;  // 10 + HEADER_LEN
        };

        NpyHeader read_npy_header(const InFile& f, std::uint64_t start, std::uint64_t length,
                                  const std::string& member) {
            unsigned char pre[10];
            if (length < 10 || f.read_some(start, pre, 10) != 10)
                throw std::runtime_error("parse_npy_header: failed fread");
            if (pre[0] != 0x93 || std::memcmp(pre + 1, "NUMPY", 5) != 0)
                corrupted("member " + member + " is not an npy array");
            if (pre[6] != 1 || pre[7] != 0)
                corrupted("member " + member + " has npy version " + std::to_string(pre[6]) +
                          "." + std::to_string(pre[7]) + ", 1.0 expected");
            const std::uint64_t hl = le16(pre + 8);
            if (10 + hl > length)
                throw std::runtime_error("parse_npy_header: failed fread");
            std::string dict(size_t(hl), '\0');
            if (f.read_some(start + 10, &dict[0], dict.size()) != dict.size())
                throw std::runtime_error("parse_npy_header: failed fread");
            if (dict.empty() || dict.back() != '\n' || dict.find('\n') != dict.size() - 1)
                corrupted("npy header of " + member + " does not end in a line feed");
            const std::string head = "{'descr': ";
            const std::string mid = "'fortran_order': False, 'shape': (";
            size_t m = dict.find(mid);
            if (dict.compare(0, head.size(), head) != 0 || m == std::string::npos)
                corrupted("npy header of " + member + " is not understood");
            NpyHeader h;
            h.descr = dict.substr(head.size(), m - head.size());
            size_t p = m + mid.size();
            size_t close = dict.find(')', p);
            if (close == std::string::npos || dict.compare(close, 4, "), }") != 0)
                corrupted("npy header of " + member + " has no shape");
            std::string shape = dict.substr(p, close - p);
            std::stringstream ss(shape);
            std::string part;
            while (std::getline(ss, part, ',')) {
                part.erase(0, part.find_first_not_of(' '));
                part.erase(part.find_last_not_of(' ') + 1);
                if (part.empty())
                    continue;
                if (part.size() > 12 ||
                    part.find_first_not_of("0123456789") != std::string::npos)
                    corrupted("npy header of " + member + " has a bad shape (" + shape + ")");
                h.shape.push_back(std::stoull(part));
            }
            for (size_t i = close + 4; i + 1 < dict.size(); ++i)
                if (dict[i] != ' ')
                    corrupted("npy header of " + member + " is not understood");
            h.bytes = 10 + hl;
            return h;
        }

        void expect(const NpyHeader& h, const std::string& member, const std::string& descr,
                    const std::vector<std::uint64_t>& shape, std::uint64_t itemSize,
                    std::uint64_t length) {
            if (h.descr != descr)
                corrupted("member " + member + " has dtype " + h.descr);
            if (h.shape != shape) {
                std::ostringstream os;
                os << "member " << member << " has shape (" << cnpy::shape_text(std::vector<size_t>(
                                                                  h.shape.begin(), h.shape.end()))
                   << "), (" << cnpy::shape_text(std::vector<size_t>(shape.begin(), shape.end()))
                   << ") expected";
                corrupted(os.str());
            }
            std::uint64_t n = itemSize;
            for (std::uint64_t s : shape)
                n = mul(n, s, "member " + member);
            if (h.bytes + n != length)
                corrupted("member " + member + " is " + std::to_string(length) +
                          " bytes long, its shape needs " + std::to_string(h.bytes + n));
        }

        const std::string kDoubleDescr = "'<f8', ";

        /*! the n records of a record member, after its header, dtype and
            length were checked; `wrongLength`, when given, is the message for
            a member whose length does not fit n records */
        template <class Record>
        std::vector<Record> read_records(const InFile& f, std::uint64_t start,
                                         std::uint64_t length, const std::string& member,
                                         const std::vector<col_type>& columns, Size n,
                                         const char* wrongLength = nullptr) {
            NpyHeader h = read_npy_header(f, start, length, member);
            QL_REQUIRE(!wrongLength || h.bytes + n * sizeof(Record) == length, wrongLength);
            expect(h, member, ScenarioResultWriter::build_complex_descr(columns) + " ", {n},
                   sizeof(Record), length);
            std::vector<Record> records(n);
            if (n > 0 && f.read_some(start + h.bytes, records.data(), n * sizeof(Record)) !=
                             n * sizeof(Record))
                throw std::runtime_error(kFailedRead);
            return records;
        }
    }

    ScenarioResultReader::ScenarioResultReader(const std::string& fileName)
    : referenceDate_(), fileName_(fileName), dataStart_(std::numeric_limits<Size>::max()),
      averageRead_(false) {
        std::memset(&info_, 0, sizeof(info_));
        open();
    }

    void ScenarioResultReader::open() {
        averageRead_ = false;
        InFile f(fileName_);
        enum Stage { Start, Info, Grid, Models, Data, Average, Analytic };
        Stage stage = Start;
        bool seenMm = false, seenAnalytic = false;
        std::uint64_t pos = 0, members = 0;
        Size S = 0, A = 0, T = 0, M = 0;
        for (;;) {
            unsigned char lh[30];
            if (f.read_some(pos, lh, 30) != 30)
                throw std::runtime_error(kFailedRead);
            if (lh[0] == 'P' && lh[1] == 'K' && lh[2] == 1 && lh[3] == 2)
                break;  // the central directory
            if (!(lh[0] == 'P' && lh[1] == 'K' && lh[2] == 3 && lh[3] == 4)) {
                if (pos == 0)
                    corrupted("not a zip archive");
                corrupted("no zip member at offset " + std::to_string(pos));
            }
            const std::uint16_t flags = le16(lh + 6), method = le16(lh + 8);
            const std::uint32_t compressed = le32(lh + 18), length = le32(lh + 22);
            const std::uint16_t nameLen = le16(lh + 26), extraLen = le16(lh + 28);
            std::string name(nameLen, '\0');
            if (f.read_some(pos + 30, &name[0], nameLen) != nameLen)
                throw std::runtime_error(kFailedRead);
            if (nameLen <= 4 || name.compare(nameLen - 4, 4, ".npy") != 0)
                corrupted("member name " + name + " is not an npy file");
            const std::string member = name.substr(0, nameLen - 4);
            if (method != 0 || (flags & 0x0009) != 0 || compressed != length)
                corrupted("member " + member + " is compressed or encrypted");
            const std::uint64_t start = pos + 30 + nameLen + extraLen;
            if (start + length > f.size())
                throw std::runtime_error(kFailedRead);  // cut short

            if (stage == Start && member != "gen_info")
                corrupted("the first member is " + member + ", gen_info expected");
            if (member == "gen_info") {
                if (stage != Start)
                    corrupted("gen_info repeated");
                info_ = read_records<gen_info>(f, start, length, member,
                                               scenario_archive::gen_info_columns(), 1,
                                               "gen_info is not valid. check version")[0];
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
                    corrupted("timegrid out of place");
                const std::vector<timegrid_item> items = read_records<timegrid_item>(
                    f, start, length, member, scenario_archive::timegrid_columns(), T);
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
                    if (serial < std::int64_t(Date::minDate().serialNumber()) ||
                        serial > std::int64_t(Date::maxDate().serialNumber()))
                        corrupted("the grid date " + std::to_string(serial) + " at point " +
                                  std::to_string(i) + " is out of range");
                    dates[i] = Date(Date::serial_type(serial));
                }
                if (times[0] != 0.0)
                    corrupted("the grid does not start at time 0");
                grid_ = TimeGridExt(times.begin(), times.end(), dates);
                // the grid merges times within its tolerance of each other
                if (grid_.size() != T)
                    corrupted("the grid times are too close to each other");
                referenceDate_ = dates.front();
                stage = Grid;
            } else if (member == "models") {
                if (stage != Grid)
                    corrupted("models out of place");
                items_ = read_records<model_item>(f, start, length, member,
                                                  scenario_archive::model_columns(), A);
                stage = Models;
            } else if (member == "data") {
                if (stage != Models)
                    corrupted("data out of place");
                NpyHeader h = read_npy_header(f, start, length, member);
                expect(h, member, kDoubleDescr, {S, A, T}, 8, length);
                dataStart_ = Size(start + h.bytes);
                stage = Data;
            } else if (member == "average_data" || member == "mm_average_data" ||
                       member == "analytic_data") {
                std::vector<std::vector<double>>* table;
                Size rows;
                if (member == "average_data") {
                    if (stage != Data)
                        corrupted("average_data out of place");
                    table = &averageData_;
                    rows = info_.model_moment_match ? M : A;
                    stage = Average;
                } else if (member == "mm_average_data") {
                    if (stage != Average || seenMm)
                        corrupted("mm_average_data out of place");
                    table = &mmAverageData_;
                    rows = A;
                    seenMm = true;
                } else {
                    // after the averages, or right after data in an archive without them
                    if ((stage != Average && stage != Data) || seenAnalytic)
                        corrupted("analytic_data out of place");
                    if (stage == Data)
                        stage = Analytic;
                    table = &analyticData_;
                    rows = M;
                    seenAnalytic = true;
                }
                NpyHeader h = read_npy_header(f, start, length, member);
                expect(h, member, kDoubleDescr, {rows, T}, 8, length);
                table->assign(rows, std::vector<double>(T));
                for (Size r = 0; r < rows; ++r)
                    if (f.read_some(start + h.bytes + std::uint64_t(r) * T * 8,
                                    (*table)[r].data(), T * 8) != T * 8)
                        throw std::runtime_error(kFailedRead);
                if (member == "average_data")
                    averageRead_ = true;
            } else {
                // correlations, input_json and anything unknown: skipped whole
                if (stage < Models)
                    corrupted("member " + member + " out of place");
            }
            pos = start + length;
            ++members;
        }
        // the central directory and end record close the file exactly
        unsigned char end[22];
        if (f.size() < pos + 22 || f.read_some(f.size() - 22, end, 22) != 22)
            throw std::runtime_error(kFailedRead);
        if (!(end[0] == 'P' && end[1] == 'K' && end[2] == 5 && end[3] == 6) ||
            le16(end + 10) != members || le32(end + 16) != pos ||
            std::uint64_t(le32(end + 12)) + pos + 22 != f.size())
            throw std::runtime_error(kFailedRead);
        if (stage < Models)
            corrupted("gen_info, timegrid or models missing");
        if (averageRead_ && info_.model_moment_match && !seenMm)
            corrupted("mm_average_data missing");
    }

    // ---- header values ----

    std::string ScenarioResultReader::randomType() const {
        return scenario_archive::read_text(info_.random_type, sizeof(info_.random_type));
    }
    std::string ScenarioResultReader::randomSubtype() const {
        return scenario_archive::read_text(info_.random_subtype, sizeof(info_.random_subtype));
    }
    std::string ScenarioResultReader::hashCode() const {
        return scenario_archive::read_text(info_.hashcode, sizeof(info_.hashcode));
    }
    Date ScenarioResultReader::refDate() const {
        QL_REQUIRE(!grid_.dates().empty(), "scenario file has no time grid");
        return referenceDate_;
    }
    Date ScenarioResultReader::maxDate() const {
        QL_REQUIRE(!grid_.dates().empty(), "scenario file has no time grid");
        return grid_.dates().back();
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

    std::map<std::string, Size> ScenarioResultReader::location_map() const {
        std::map<std::string, Size> m;
        for (Size i = 0; i < items_.size(); ++i)
            m[lower(scenario_archive::read_text(items_[i].name, sizeof(items_[i].name)))] = i;
        return m;
    }

    int ScenarioResultReader::getAssetCount(std::string name) const {
        name = lower(name);
        for (Size i = 0; i < items_.size(); ++i)
            if (lower(scenario_archive::read_text(items_[i].name, sizeof(items_[i].name))) == name)
                return int(i);
        return -1;
    }

    std::string ScenarioResultReader::getSourceName(std::string name) const {
        int i = getAssetCount(name);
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
        QL_REQUIRE(averageRead_, "result file error. check libarary version");
    }
    void ScenarioResultReader::check_time(double t) const {
        QL_REQUIRE(t >= 0.0, "t must be positive");  // also refuses NaN
        QL_REQUIRE(t <= maxTime(),
                   "t must be smaller than or equal to scenario maxTime(" << maxTime() << ")");
    }

    Time ScenarioResultReader::date_to_time(const Date& date) const {
        QL_REQUIRE(date >= refDate(), "date must be greater than or equal to refDate");
        QL_REQUIRE(date <= maxDate(),
                   "date must be smaller than or equal to scenario maxDate(" << maxDate() << ")");
        check_averages();
        return ActualActual(ActualActual::ISDA).yearFraction(refDate(), date);
    }

    Size ScenarioResultReader::bracket(double t, bool& exact) const {
        Size i = grid_.closestIndex(t);
        if (grid_[i] > t)
            --i;
        exact = grid_[i] == t;
        return i;
    }

    std::uint64_t ScenarioResultReader::position(Size s, Size a, Size t) const {
        const std::uint64_t A = Size(assetNum()), T = Size(timegridNum());
        return std::uint64_t(dataStart_) + ((std::uint64_t(s) * A + a) * T + t) * 8;
    }

    void ScenarioResultReader::read_cross_section(int fd, Size s, Size t_pos, Size k,
                                                  double* out,
                                                  std::vector<double>& buffer) const {
        const Size A = Size(assetNum()), T = Size(timegridNum());
        // a small scenario block is cheaper to read whole than value by value
        if (A * T <= 32768) {
            buffer.resize(A * T);
            InFile::read_exact(fd, position(s, 0, 0), buffer.data(), A * T * 8);
            for (Size a = 0; a < A; ++a)
                for (Size j = 0; j < k; ++j)
                    out[a * k + j] = buffer[a * T + t_pos + j];
        } else {
            for (Size a = 0; a < A; ++a)
                InFile::read_exact(fd, position(s, a, t_pos), out + a * k, k * 8);
        }
    }

    // ---- path queries ----

    std::vector<double> ScenarioResultReader::path(Size assetCount, Size scenCount) const {
        check_asset(assetCount);
        check_scenario(scenCount);
        check_averages();
        InFile f(fileName_);
        std::vector<double> out(Size(timegridNum()), 0.0);
        InFile::read_exact(f.fd(), position(scenCount, assetCount, 0), out.data(),
                           out.size() * 8);
        return out;
    }

    std::vector<std::vector<double>> ScenarioResultReader::assetPath(Size assetCount) const {
        check_asset(assetCount);
        check_averages();
        InFile f(fileName_);
        const Size T = Size(timegridNum());
        std::vector<std::vector<double>> out(Size(simulNum()), std::vector<double>(T, 0.0));
        for (Size s = 0; s < out.size(); ++s)
            InFile::read_exact(f.fd(), position(s, assetCount, 0), out[s].data(), T * 8);
        return out;
    }

    std::vector<std::vector<double>> ScenarioResultReader::multiPath(Size scenCount) const {
        check_scenario(scenCount);
        check_averages();
        InFile f(fileName_);
        const Size A = Size(assetNum()), T = Size(timegridNum());
        std::vector<double> block(A * T);
        InFile::read_exact(f.fd(), position(scenCount, 0, 0), block.data(), block.size() * 8);
        std::vector<std::vector<double>> out(A);
        for (Size a = 0; a < A; ++a)
            out[a].assign(block.begin() + a * T, block.begin() + (a + 1) * T);
        return out;
    }

    namespace {
        void stream_read(std::fstream& stream, std::uint64_t pos, void* buf, size_t n) {
            stream.clear();
            stream.seekg(std::streamoff(pos));
            stream.read(static_cast<char*>(buf), std::streamsize(n));
            if (!stream || size_t(stream.gcount()) != n)
                throw std::runtime_error(kFailedRead);
        }
    }

    std::vector<std::vector<double>> ScenarioResultReader::multiPath(Size scenCount,
                                                                     std::fstream& stream) const {
        check_scenario(scenCount);
        check_averages();
        const Size A = Size(assetNum()), T = Size(timegridNum());
        std::vector<double> block(A * T);
        stream_read(stream, position(scenCount, 0, 0), block.data(), block.size() * 8);
        std::vector<std::vector<double>> out(A);
        for (Size a = 0; a < A; ++a)
            out[a].assign(block.begin() + a * T, block.begin() + (a + 1) * T);
        return out;
    }

    std::vector<boost::shared_array<double>>
    ScenarioResultReader::multiPath_ptr(Size scenCount) const {
        check_scenario(scenCount);
        check_averages();
        InFile f(fileName_);
        const Size A = Size(assetNum()), T = Size(timegridNum());
        std::vector<boost::shared_array<double>> out(A);
        for (Size a = 0; a < A; ++a) {
            out[a] = boost::shared_array<double>(new double[T]);
            InFile::read_exact(f.fd(), position(scenCount, a, 0), out[a].get(), T * 8);
        }
        return out;
    }

    std::vector<boost::shared_array<double>>
    ScenarioResultReader::multiPath_ptr(Size scenCount, std::fstream& stream) const {
        check_scenario(scenCount);
        check_averages();
        const Size A = Size(assetNum()), T = Size(timegridNum());
        std::vector<boost::shared_array<double>> out(A);
        for (Size a = 0; a < A; ++a) {
            out[a] = boost::shared_array<double>(new double[T]);
            stream_read(stream, position(scenCount, a, 0), out[a].get(), T * 8);
        }
        return out;
    }

    std::vector<std::vector<double>>
    ScenarioResultReader::multiPath_transpose(Size scenCount, std::fstream& stream) const {
        check_scenario(scenCount);
        check_averages();
        const Size A = Size(assetNum()), T = Size(timegridNum());
        std::vector<double> block(A * T);
        stream_read(stream, position(scenCount, 0, 0), block.data(), block.size() * 8);
        std::vector<std::vector<double>> out(T, std::vector<double>(A));
        for (Size a = 0; a < A; ++a)
            for (Size t = 0; t < T; ++t)
                out[t][a] = block[a * T + t];
        return out;
    }

    std::vector<double> ScenarioResultReader::multiPathTPos(Size scenCount, Size t_pos) const {
        check_scenario(scenCount);
        check_t_pos(t_pos);
        check_averages();
        InFile f(fileName_);
        std::vector<double> out(Size(assetNum()), 0.0), buffer;
        read_cross_section(f.fd(), scenCount, t_pos, 1, out.data(), buffer);
        return out;
    }

    std::vector<double> ScenarioResultReader::multiPathTPosInterpolateTime(Size scenCount,
                                                                           double t) const {
        check_time(t);
        check_averages();
        check_scenario(scenCount);
        bool exact;
        Size i = bracket(t, exact);
        if (exact)
            return multiPathTPos(scenCount, i);
        const Size A = Size(assetNum());
        InFile f(fileName_);
        std::vector<double> pairs(2 * A), buffer, out(A, 0.0);
        read_cross_section(f.fd(), scenCount, i, 2, pairs.data(), buffer);
        const double ti = grid_[i], dti = grid_.dt(i);
        for (Size a = 0; a < A; ++a) {
            const double v0 = pairs[2 * a], v1 = pairs[2 * a + 1];
            out[a] = v0 + ((v1 - v0) * (t - ti)) / dti;
        }
        return out;
    }

    std::vector<double> ScenarioResultReader::multiPathTPosInterpolateDate(Size scenCount,
                                                                           Date date) const {
        return multiPathTPosInterpolateTime(scenCount, date_to_time(date));
    }

    std::vector<std::vector<double>> ScenarioResultReader::multiPathAllTPos(Size t_pos) const {
        check_t_pos(t_pos);
        check_averages();
        const Size A = Size(assetNum()), S = Size(simulNum());
        InFile f(fileName_);
        std::vector<std::vector<double>> out(A, std::vector<double>(S, 0.0));
        std::vector<double> values(A), buffer;
        for (Size s = 0; s < S; ++s) {
            read_cross_section(f.fd(), s, t_pos, 1, values.data(), buffer);
            for (Size a = 0; a < A; ++a)
                out[a][s] = values[a];
        }
        return out;
    }

    std::vector<std::vector<double>>
    ScenarioResultReader::multiPathAllTPosInterpolateTime(double t) const {
        check_time(t);
        check_averages();
        bool exact;
        Size i = bracket(t, exact);
        if (exact)
            return multiPathAllTPos(i);
        const Size A = Size(assetNum()), S = Size(simulNum());
        InFile f(fileName_);
        std::vector<std::vector<double>> out(A, std::vector<double>(S, 0.0));
        std::vector<double> pairs(2 * A), buffer;
        const double ti = grid_[i], dti = grid_.dt(i);
        for (Size s = 0; s < S; ++s) {
            read_cross_section(f.fd(), s, i, 2, pairs.data(), buffer);
            for (Size a = 0; a < A; ++a) {
                const double v0 = pairs[2 * a], v1 = pairs[2 * a + 1];
                out[a][s] = v0 + ((v1 - v0) * (t - ti)) / dti;
            }
        }
        return out;
    }

    std::vector<std::vector<double>>
    ScenarioResultReader::multiPathAllTPosInterpolateDate(Date date) const {
        return multiPathAllTPosInterpolateTime(date_to_time(date));
    }

    // ---- tables ----

    Matrix ScenarioResultReader::mean() const {
        const bool mm = modelMomentMatch() != 0;
        const std::vector<std::vector<double>>& table = mm ? mmAverageData_ : averageData_;
        const std::string name = mm ? "moment match average data" : "average data";
        const Size A = Size(assetNum()), T = Size(timegridNum());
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
            lines.push_back(std::to_string(it.no) + "," + read_text(it.name, sizeof(it.name)) +
                            "," + read_text(it.model_type, sizeof(it.model_type)) + "," +
                            read_text(it.output_type, sizeof(it.output_type)) + "," +
                            read_text(it.source, sizeof(it.source)));
        }
        return lines;
    }

}
