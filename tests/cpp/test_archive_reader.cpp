// Reading a scenario archive back: metadata, names, queries, and damaged files.
#include "archive_fixture.hpp"
#include "read_seam.hpp"
#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ql/errors.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace QuantLib;
using namespace archive_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

    struct Small : ::testing::Test {
        ScratchDir dir;
        std::string file;
        TimeGridExt grid = dated_grid({0.0, 0.5, 1.0, 2.0});
        void SetUp() override {
            file = dir.file("scen.npz");
            write_archive(file, small_description(3, 2, 1, grid));
        }
    };
}

TEST_F(Small, HeaderNamesAndTables) {
    ScenarioResultReader r(file);
    EXPECT_EQ(r.assetNum(), 3);
    EXPECT_EQ(r.calcNum(), 1);
    EXPECT_EQ(r.simulNum(), 3);
    EXPECT_EQ(r.timegridNum(), 4);
    EXPECT_EQ(r.randomType(), "pseudo");
    EXPECT_EQ(r.randomSubtype(), "invnormal");
    EXPECT_EQ(r.seed(), 42);
    EXPECT_EQ(r.skip(), 3);
    EXPECT_EQ(r.modelMomentMatch(), 0);
    EXPECT_EQ(r.hashCode(), "hash-123");
    EXPECT_EQ(r.filename(), file);
    EXPECT_EQ(r.refDate(), Date(15, March, 2024));
    EXPECT_EQ(r.maxDate(), grid.dates().back());
    EXPECT_EQ(r.maxTime(), 2.0);
    TimeDateGrid g = r.timeGrid();
    EXPECT_EQ(g.times(), std::vector<Time>({0.0, 0.5, 1.0, 2.0}));
    EXPECT_EQ(g.dates(), grid.dates());
    EXPECT_EQ(g.refDate(), Date(15, March, 2024));

    EXPECT_EQ(r.assetNames(), (std::vector<std::string>{"Model0", "Model1", "Calc0"}));
    std::map<std::string, Size> loc = r.location_map();
    EXPECT_EQ(loc["model1"], 1u);
    EXPECT_EQ(loc["calc0"], 2u);
    EXPECT_EQ(r.getAssetCount("CALC0"), 2);
    EXPECT_EQ(r.getAssetCount("nothing"), -1);
    EXPECT_EQ(r.getSourceName("calc0"), "Model0");
    EXPECT_EQ(r.getSourceName("nothing"), "");
    EXPECT_EQ(r.genInfo(), (std::vector<std::string>{"0,Model0,HullWhite1F,model,Model0",
                                                     "1,Model1,HullWhite1F,model,Model1",
                                                     "2,Calc0,HullWhite1F,spot,Model0"}));
    // averages of value_at over 3 scenarios: 100 + 10a + t + 0.25
    ASSERT_EQ(r.average_multiPath().size(), 3u);
    EXPECT_DOUBLE_EQ(r.average_multiPath()[2][1], 100.0 + 20.0 + 1.0 + 0.25);
    EXPECT_EQ(r.analytic_multiPath().size(), 2u);
    EXPECT_TRUE(r.mm_average_multiPath().empty());
    Matrix m = r.mean();
    EXPECT_EQ(m.rows(), 3u);
    EXPECT_DOUBLE_EQ(m[1][3], 100.0 + 10.0 + 3.0 + 0.25);
}

TEST_F(Small, PathQueries) {
    ScenarioResultReader r(file);
    EXPECT_EQ(r.path(1, 2), std::vector<double>({value_at(2, 1, 0), value_at(2, 1, 1),
                                                 value_at(2, 1, 2), value_at(2, 1, 3)}));
    auto mp = r.multiPath(2);
    ASSERT_EQ(mp.size(), 3u);
    EXPECT_EQ(mp[2][3], value_at(2, 2, 3));
    auto ap = r.assetPath(1);
    ASSERT_EQ(ap.size(), 3u);
    EXPECT_EQ(ap[1][2], value_at(1, 1, 2));
    auto ptr = r.multiPath_ptr(1);
    EXPECT_EQ(ptr[2][3], value_at(1, 2, 3));
    std::fstream stream(file, std::ios::in | std::ios::binary);
    auto sp = r.multiPath_ptr(2, stream);
    EXPECT_EQ(sp[0][1], value_at(2, 0, 1));
    EXPECT_EQ(r.multiPath(0, stream)[1][1], value_at(0, 1, 1));
    auto tr = r.multiPath_transpose(1, stream);
    ASSERT_EQ(tr.size(), 4u);
    EXPECT_EQ(tr[3][2], value_at(1, 2, 3));

    EXPECT_EQ(r.multiPathTPos(2, 3), std::vector<double>({value_at(2, 0, 3), value_at(2, 1, 3),
                                                          value_at(2, 2, 3)}));
    auto all = r.multiPathAllTPos(1);
    ASSERT_EQ(all.size(), 3u);
    ASSERT_EQ(all[0].size(), 3u);
    EXPECT_EQ(all[2][1], value_at(1, 2, 1));

    // interpolation: exact at grid times, linear in between
    EXPECT_EQ(r.multiPathTPosInterpolateTime(1, 0.0), r.multiPathTPos(1, 0));
    EXPECT_EQ(r.multiPathTPosInterpolateTime(1, 2.0), r.multiPathTPos(1, 3));
    EXPECT_EQ(r.multiPathTPosInterpolateTime(1, 1.0), r.multiPathTPos(1, 2));
    auto mid = r.multiPathTPosInterpolateTime(1, 1.5);
    EXPECT_DOUBLE_EQ(mid[0], value_at(1, 0, 2) + 0.5);
    auto nearEnd = r.multiPathAllTPosInterpolateTime(1.75);
    EXPECT_DOUBLE_EQ(nearEnd[1][2], value_at(2, 1, 2) + 0.75);
    EXPECT_EQ(r.multiPathAllTPosInterpolateTime(0.5), r.multiPathAllTPos(1));
    // by date: ActualActual from the first date
    Date d = grid.dates()[2];
    Time t = ActualActual(ActualActual::ISDA).yearFraction(r.refDate(), d);
    EXPECT_EQ(r.multiPathTPosInterpolateDate(0, d), r.multiPathTPosInterpolateTime(0, t));
    EXPECT_EQ(r.multiPathAllTPosInterpolateDate(r.refDate()), r.multiPathAllTPos(0));
}

TEST_F(Small, QueryChecksAndTheirMessages) {
    ScenarioResultReader r(file);
    const std::string scen = "scenario is not exist - scenCount must be smaller than simul_num";
    const std::string asset = "asset is not exist - assetCount must be smaller than asset_num";
    const std::string tpos = "t_pos is not exist - t_pos must be smaller than timegrid_num";
    EXPECT_EQ(errorOf([&] { r.multiPath(3); }), scen);
    EXPECT_EQ(errorOf([&] { r.multiPath_ptr(3); }), scen);
    EXPECT_EQ(errorOf([&] { r.multiPathTPos(3, 0); }), scen);
    EXPECT_EQ(errorOf([&] { r.multiPathTPosInterpolateTime(3, 0.7); }), scen);
    EXPECT_EQ(errorOf([&] { r.multiPathTPosInterpolateTime(3, 1.0); }), scen);
    EXPECT_EQ(errorOf([&] { r.multiPathTPosInterpolateDate(3, r.refDate()); }), scen);
    EXPECT_EQ(errorOf([&] { r.path(0, 3); }), scen);
    EXPECT_EQ(errorOf([&] { r.assetPath(3); }), asset);
    EXPECT_EQ(errorOf([&] { r.path(3, 0); }), asset);
    EXPECT_EQ(errorOf([&] { r.multiPathTPos(0, 4); }), tpos);
    EXPECT_EQ(errorOf([&] { r.multiPathAllTPos(4); }), tpos);
    EXPECT_NO_THROW(r.multiPathTPos(2, 3));
    EXPECT_EQ(errorOf([&] { r.multiPathTPosInterpolateTime(0, -0.001); }), "t must be positive");
    EXPECT_EQ(errorOf([&] { r.multiPathAllTPosInterpolateTime(std::nan("")); }),
              "t must be positive");
    EXPECT_EQ(errorOf([&] { r.multiPathAllTPosInterpolateTime(2.0001); }),
              "t must be smaller than or equal to scenario maxTime(2)");
    EXPECT_EQ(errorOf([&] { r.multiPathAllTPosInterpolateDate(r.refDate() - 1); }),
              "date must be greater than or equal to refDate");
    std::ostringstream maxDate;
    maxDate << r.maxDate();
    EXPECT_EQ(errorOf([&] { r.multiPathTPosInterpolateDate(0, r.maxDate() + 1); }),
              "date must be smaller than or equal to scenario maxDate(" + maxDate.str() + ")");
    EXPECT_THAT(maxDate.str(), HasSubstr(", 2026"));
}

TEST(ArchiveReader, DateInsideTheGridBeyondMaxTime) {
    // the last time is below the ActualActual fraction of the last date
    ScratchDir dir;
    std::vector<Time> times = {0.0, 0.5, 0.9};
    std::vector<Date> dates = {Date(1, January, 2025), Date(1, July, 2025),
                               Date(1, January, 2026)};
    write_archive(dir.file("a.npz"),
                  small_description(1, 1, 0, TimeGridExt(times.begin(), times.end(), dates)));
    ScenarioResultReader r(dir.file("a.npz"));
    EXPECT_EQ(errorOf([&] { r.multiPathTPosInterpolateDate(0, Date(1, December, 2025)); }),
              "t must be smaller than or equal to scenario maxTime(0.9)");
}

TEST(ArchiveReader, OnePointGridAndMomentMatchedArchive) {
    ScratchDir dir;
    write_archive(dir.file("one.npz"), small_description(2, 1, 0, dated_grid({0.0})));
    ScenarioResultReader one(dir.file("one.npz"));
    EXPECT_EQ(one.multiPathTPosInterpolateTime(1, 0.0), std::vector<double>({value_at(1, 0, 0)}));
    EXPECT_EQ(one.multiPathAllTPosInterpolateDate(one.refDate())[0].size(), 2u);
    EXPECT_EQ(errorOf([&] { one.multiPathTPosInterpolateTime(0, 0.01); }),
              "t must be smaller than or equal to scenario maxTime(0)");
    EXPECT_THAT(errorOf([&] { one.multiPathTPosInterpolateDate(0, one.refDate() + 1); }),
                StartsWith("date must be smaller than or equal to scenario maxDate("));

    write_archive(dir.file("mm.npz"), small_description(3, 2, 1, dated_grid({0.0, 1.0}), true));
    ScenarioResultReader mm(dir.file("mm.npz"));
    EXPECT_EQ(mm.average_multiPath().size(), 2u);
    EXPECT_EQ(mm.mm_average_multiPath().size(), 3u);
    EXPECT_EQ(mm.analytic_multiPath().size(), 2u);
    EXPECT_EQ(mm.modelMomentMatch(), 1);
    Matrix m = mm.mean();  // the moment-matched table
    EXPECT_EQ(m.rows(), 3u);
    EXPECT_DOUBLE_EQ(m[2][1], mm.mm_average_multiPath()[2][1]);
}

TEST(ArchiveReader, LongNamesAreReadWhole) {
    ScratchDir dir;
    ScenarioArchiveDescription d = small_description(1, 2, 0, dated_grid({0.0, 1.0}));
    d.assets[0].name = std::string(200, 'N');
    d.assets[1].name = "Spot";
    write_archive(dir.file("a.npz"), d);
    ScenarioResultReader r(dir.file("a.npz"));
    EXPECT_EQ(r.assetNames()[0], std::string(200, 'N'));
    EXPECT_EQ(r.getAssetCount(std::string(200, 'n')), 0);
    EXPECT_EQ(r.getAssetCount("SPOT"), 1);
}

TEST(ArchiveReader, ArchiveWithoutItsTablesIsRefusedAtOpen) {
    // the generator always writes the averages and the analytic paths: an
    // archive without them is damaged, not one with less in it
    ScratchDir dir;
    write_archive(dir.file("a.npz"), small_description(2, 1, 1, dated_grid({0.0, 1.0})), false);
    left_alone(dir.file("a.npz"));
    EXPECT_EQ(errorOf([&] { ScenarioResultReader r(dir.file("a.npz")); }),
              "scenario file is corrupted - average_data missing - " + dir.file("a.npz"));
}

TEST(ArchiveReader, DamagedTruncatedAndForeignFiles) {
    ScratchDir dir;
    const std::string good = dir.file("good.npz");
    write_archive(good, small_description(4, 2, 1, dated_grid({0.0, 0.5, 1.0})));
    const std::vector<char> bytes = slurp(good);
    // files nobody writes: their damage is told as damage
    auto variant = [&](const std::string& name, std::vector<char> b) {
        std::string f = dir.file(name);
        spit(f, b);
        left_alone(f);
        return errorOf([&] { ScenarioResultReader r(f); });
    };
    //! the refusal of the damaged file `name`
    auto corrupted = [&](const std::string& name, const std::string& what) {
        return "scenario file is corrupted - " + what + " - " + dir.file(name);
    };

    EXPECT_EQ(errorOf([&] { ScenarioResultReader r(dir.file("missing.npz")); }),
              "npz_load: Unable to open file " + dir.file("missing.npz") +
                  " (No such file or directory)");
    EXPECT_EQ(errorOf([&] { ScenarioResultReader r(dir.path); }),
              "npz_load: Unable to open file " + dir.path + " (Is a directory)");
    // but an empty one, which a truncating write shows under its old times
    EXPECT_EQ(variant("empty.npz", {}),
              "scenario file may be being written - the file is empty - " + dir.file("empty.npz"));
    // a pipe is refused at once, not waited on
    ASSERT_EQ(::mkfifo(dir.file("pipe.npz").c_str(), 0600), 0);
    EXPECT_EQ(errorOf([&] { ScenarioResultReader r(dir.file("pipe.npz")); }),
              "npz_load: Unable to open file " + dir.file("pipe.npz") + " (not a regular file)");
    EXPECT_EQ(variant("text.npz", std::vector<char>(100, 'x')),
              corrupted("text.npz", "not a zip archive"));

    // cut short inside a header, the data member and the central directory;
    // bytes appended after the end record, within and beyond the reach of a comment
    const std::string dataName = "data.npy";
    const size_t inData =   // past the member's npy header, inside its values
        size_t(std::search(bytes.begin(), bytes.end(), dataName.begin(), dataName.end()) -
               bytes.begin()) + 200;
    const auto cut = [&](size_t n) { return std::vector<char>(bytes.begin(), bytes.begin() + n); };
    const std::string cutShort = "cut short: the file ends at byte ";
    EXPECT_EQ(variant("cut0.npz", cut(20)),
              corrupted("cut0.npz", cutShort + "20, inside the zip header at byte 0"));
    EXPECT_EQ(variant("cut1.npz", cut(inData)),
              corrupted("cut1.npz", cutShort + std::to_string(inData) + ", inside member data"));
    EXPECT_EQ(variant("cut2.npz", cut(bytes.size() - 40)),
              corrupted("cut2.npz", cutShort + std::to_string(bytes.size() - 40) +
                                        ", inside the zip central directory"));
    std::vector<char> longer = bytes;
    longer.insert(longer.end(), 7, '\0');
    EXPECT_EQ(variant("appended.npz", longer),
              corrupted("appended.npz", "7 bytes follow the zip end record"));
    longer.insert(longer.end(), 70000, 'x');
    EXPECT_EQ(variant("appended2.npz", longer),
              corrupted("appended2.npz", "no zip end record closes the file"));

    // gen_info one byte longer than its header plus 380
    {
        std::vector<char> b = bytes;
        b[22] += 1;
        b[18] += 1;
        EXPECT_EQ(variant("geninfo.npz", b),
                  corrupted("geninfo.npz", "gen_info is not valid. check version"));
    }
    // counts that do not add up, and a huge timegrid_num
    {
        std::vector<char> b = bytes;
        const size_t rec = 30 + 12 + 384;
        b[rec + 0] = 9;  // asset_num
        EXPECT_THAT(variant("counts.npz", b), HasSubstr("gen_info counts are inconsistent"));
        b = bytes;
        std::int32_t huge = 0x7fffffff;
        std::memcpy(b.data() + rec + 12, &huge, 4);
        EXPECT_THAT(variant("huge.npz", b), StartsWith("scenario file is corrupted - member timegrid"));
        b = bytes;
        std::int32_t neg = -5;
        std::memcpy(b.data() + rec + 16, &neg, 4);
        EXPECT_THAT(variant("neg.npz", b), HasSubstr("gen_info counts are inconsistent"));
    }
    // a damaged npy header length and member name length: named as damage,
    // the file's bytes quoted printable and cut short
    {
        const std::string dataName = "data.npy";
        const size_t data = size_t(std::search(bytes.begin(), bytes.end(), dataName.begin(),
                                               dataName.end()) - bytes.begin()) - 30;
        std::uint32_t dataLength;
        std::memcpy(&dataLength, bytes.data() + data + 22, 4);
        std::vector<char> b = bytes;
        b[data + 30 + 8 + 8] = b[data + 30 + 8 + 9] = char(0xff);  // HEADER_LEN 65535
        EXPECT_EQ(variant("headerlength.npz", b),
                  corrupted("headerlength.npz", "npy header of data is 65545 bytes long, longer "
                                                "than its member of " +
                                                    std::to_string(dataLength) + " bytes"));
        b = bytes;
        b[26] = char(200);  // gen_info's name runs 188 bytes into its npy header
        const std::string message = variant("namelength.npz", b);
        EXPECT_THAT(message, StartsWith("scenario file is corrupted - member name "
                                        "gen_info.npy\\x93NUMPY\\x01\\x00"));
        EXPECT_THAT(message, ::testing::EndsWith("... is not an npy file - " +
                                                 dir.file("namelength.npz")));
        EXPECT_LT(message.size(), 200u + dir.file("namelength.npz").size());
        EXPECT_TRUE(std::all_of(message.begin(), message.end(),
                                [](char c) { return c >= 0x20 && c < 0x7f; }));
    }
    // a damaged npy magic and a compressed member
    {
        std::vector<char> b = bytes;
        b[30 + 12] = 'X';
        EXPECT_THAT(variant("magic.npz", b), HasSubstr("is not an npy array"));
        b = bytes;
        b[8] = 8;
        EXPECT_THAT(variant("deflate.npz", b), HasSubstr("compressed"));
    }
    // grid records out of order or with impossible dates: the grid would be
    // re-sorted (dates no longer with their times) or the date unbuildable
    {
        const std::string tag = "timegrid.npy";
        auto at = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
        ASSERT_NE(at, bytes.end());
        const size_t payload = size_t(std::find(at, bytes.end(), '\n') - bytes.begin()) + 1;
        std::vector<char> b = bytes;
        const double late = 0.75;  // points 1 and 2 both at 0.75
        std::memcpy(b.data() + payload + 32 * 1 + 24, &late, 8);
        std::memcpy(b.data() + payload + 32 * 2 + 24, &late, 8);
        EXPECT_THAT(variant("order.npz", b), HasSubstr("grid times are not increasing at point 2"));
        b = bytes;
        const std::int64_t serial = (std::int64_t(1) << 32) + 45000;
        std::memcpy(b.data() + payload + 32 * 1, &serial, 8);
        EXPECT_THAT(variant("serial.npz", b), HasSubstr("is out of range"));
        b = bytes;
        std::int64_t first;
        std::memcpy(&first, b.data() + payload, 8);
        const std::int64_t earlier = first - 1;
        std::memcpy(b.data() + payload + 32 * 1, &earlier, 8);
        EXPECT_EQ(variant("dates.npz", b),
                  corrupted("dates.npz", "the grid dates decrease at point 1"));
    }
    // a file whose first member is something else (numpy's own savez)
    {
        std::vector<char> b = bytes;
        std::memcpy(b.data() + 30, "gen_infx", 8);
        EXPECT_THAT(variant("first.npz", b), HasSubstr("the first member is gen_infx"));
    }
}

TEST(ArchiveReader, RefusesAMemberWhoseBytesFailTheirChecksum) {
    // one changed value leaves every structure whole: only the member's CRC-32
    // tells, in the members read and in those skipped alike
    ScratchDir dir;
    const std::string good = dir.file("good.npz");
    write_archive(good, small_description(4, 2, 1, dated_grid({0.0, 0.5, 1.0})));
    const std::vector<char> bytes = slurp(good);
    auto le = [&](size_t at, size_t n) {
        std::uint32_t v = 0;
        for (size_t i = n; i-- > 0;)
            v = (v << 8) | std::uint8_t(bytes[at + i]);
        return v;
    };
    // the offset one past the member's payload, found through its local header
    auto payloadEnd = [&](const std::string& member) {
        const std::string name = member + ".npy";
        for (size_t h = 0; h + 30 + name.size() <= bytes.size(); ++h)
            if (le(h, 4) == 0x04034b50 && le(h + 26, 2) == name.size() &&
                std::equal(name.begin(), name.end(), bytes.begin() + h + 30))
                return h + 30 + name.size() + le(h + 28, 2) + le(h + 22, 4);
        return size_t(0);
    };
    for (const std::string member :
         {"data", "average_data", "analytic_data", "correlation", "input_json"}) {
        const size_t end = payloadEnd(member);
        ASSERT_GT(end, 0u) << member;
        std::vector<char> b = bytes;
        b[end - 1] ^= 0x01;  // the last byte: a value's sign or a text's last character
        const std::string f = dir.file(member + ".npz");
        spit(f, b);
        left_alone(f);
        EXPECT_EQ(errorOf([&] { ScenarioResultReader r(f); }),
                  "scenario file is corrupted - member " + member + " fails its CRC-32 check - " +
                      f);
    }
}

namespace {
    //! one byte of the file rewritten in place with `value`
    void rewriteByte(const std::string& file, std::uint64_t at, char value) {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(at));
        f.put(value);
    }
}

TEST(ArchiveReader, AStatusChangeAloneIsReadOnWhileChangedBytesAreRefused) {
    struct Case {
        const char* change;
        //! changes the file at `file`; `at` is a byte of scenario 1's first value
        std::function<void(const std::string& file, std::uint64_t at)> apply;
        bool refused;
    };
    auto putBack = [](const std::string& file, const struct stat& st) {
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    auto rewritten = [&](std::uint64_t offset, bool flipped) {
        return [=](const std::string& file, std::uint64_t at) {
            struct stat st;
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            const std::uint64_t where = offset == 0 ? at : offset;
            const char byte = slurp(file).at(where);
            rewriteByte(file, where, flipped ? char(byte ^ 0x01) : byte);
            putBack(file, st);
        };
    };
    const Case cases[] = {
        {"permissions changed",
         [](const std::string& file, std::uint64_t) { ASSERT_EQ(::chmod(file.c_str(), 0400), 0); },
         false},
        {"a hard link made and removed",
         [](const std::string& file, std::uint64_t) {
             ASSERT_EQ(::link(file.c_str(), (file + ".link").c_str()), 0);
             ASSERT_EQ(::unlink((file + ".link").c_str()), 0);
         },
         false},
        {"a value written over with itself, the time put back", rewritten(0, false), false},
        {"a value changed, the time put back", rewritten(0, true), true},
        {"the local header's CRC changed, the time put back", rewritten(14, true), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        ScratchDir dir;
        const std::string file = dir.file("scen.npz");
        write_archive(file, small_description(5, 2, 0, dated_grid({0.0, 0.5, 1.0})));
        ScenarioResultReader r(file);
        const std::vector<std::vector<double>> before = r.multiPath(1);
        struct stat st;
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // past the tick of the file system's clock: the change moves the status-change time
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c.apply(file, r.dataStart() + 8 * 6 + 7);
        struct stat after;
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        ASSERT_EQ(after.st_size, st.st_size);
        ASSERT_EQ(after.st_mtim.tv_sec, st.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
        ASSERT_TRUE(after.st_ctim.tv_sec != st.st_ctim.tv_sec ||
                    after.st_ctim.tv_nsec != st.st_ctim.tv_nsec);
        // each query twice: a file found unchanged stays so, a changed one stays refused
        for (int twice = 0; twice < 2; ++twice) {
            if (c.refused) {
                const std::string changed = "scenario file changed since it was opened - " + file;
                EXPECT_EQ(errorOf([&] { r.multiPath(1); }), changed);
                EXPECT_EQ(errorOf([&] { r.multiPathTPos(1, 0); }), changed);
                EXPECT_EQ(errorOf([&] { r.checkUnchanged(); }), changed);
            } else {
                EXPECT_EQ(r.multiPath(1), before);
                EXPECT_EQ(r.multiPathTPos(1, 0), (std::vector<double>{value_at(1, 0, 0),
                                                                       value_at(1, 1, 0)}));
                EXPECT_EQ(errorOf([&] { r.checkUnchanged(); }), "<no error>");
            }
        }
    }
}

TEST(ArchiveReader, FileChangedAfterConstruction) {
    ScratchDir dir;
    const std::string file = dir.file("scen.npz");
    write_archive(file, small_description(5, 2, 0, dated_grid({0.0, 0.5, 1.0})));
    ScenarioResultReader r(file);
    std::vector<char> b = slurp(file);
    spit(file, std::vector<char>(b.begin(), b.begin() + r.dataStart() + 8 * 12));
    // cut short in place: refused even where the bytes asked for remain
    const std::string changed = "scenario file changed since it was opened - " + file;
    EXPECT_EQ(errorOf([&] { r.multiPath(1); }), changed);
    EXPECT_EQ(errorOf([&] { r.multiPath(4); }), changed);
    EXPECT_EQ(errorOf([&] { r.multiPathAllTPos(1); }), changed);
    EXPECT_EQ(errorOf([&] { r.multiPath_ptr(3); }), changed);
    // the caller's own stream is read as it stands
    std::fstream stream(file, std::ios::in | std::ios::binary);
    EXPECT_EQ(errorOf([&] { r.multiPath_ptr(3, stream); }), "npz_load: failed fread");
    std::remove(file.c_str());
    EXPECT_EQ(errorOf([&] { r.multiPath(0); }),
              "npz_load: Unable to open file " + file + " (No such file or directory)");
}

namespace {
    /*! an archive at `file`, written afresh for each case, and another of
        the same size, its values negated, to write over it */
    struct TwoArchives {
        ScratchDir dir;
        const ScenarioArchiveDescription d;
        const std::string file = dir.file("scen.npz");
        //! the refusal of a file changed under a call
        const std::string changed = "scenario file changed since it was opened - " + file;
        std::vector<char> other, original;
        //! the times of the copy written last
        struct stat written;
        explicit TwoArchives(ScenarioArchiveDescription description) : d(std::move(description)) {
            write_archive(dir.file("other.npz"), d, true,
                          [](Size s, Size a, Size t) { return -value_at(s, a, t); });
            other = slurp(dir.file("other.npz"));
        }
        /*! the archive written afresh, then the tick of the file system's
            clock let pass: a change moves its times */
        void fresh() {
            write_archive(file, d);
            original = slurp(file);
            QL_REQUIRE(original.size() == other.size(), "the archives differ in size");
            written = status_of(file);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        void putTimesBack() const { put_times_back(file, written); }
        //! its own bytes and times back
        void putBack() const {
            write_in_place(file, original);
            putTimesBack();
        }
    };

    std::vector<double> flat(const std::vector<std::vector<double>>& rows) {
        std::vector<double> values;
        for (const auto& row : rows)
            values.insert(values.end(), row.begin(), row.end());
        return values;
    }
}

TEST(ArchiveReader, AFileWrittenOverWhileAQueryReadsIsRefused) {
    const Size S = 40, T = 4;
    const TimeGridExt grid = dated_grid({0.0, 0.5, 1.0, 2.0});
    TwoArchives two(small_description(S, 2, 1, grid));
    const std::string& file = two.file;
    const std::vector<char>& other = two.other;
    const Date ref = grid.dates().front();
    // what each query returns, flattened, and the values the archive holds for it
    typedef std::function<double(Size s, Size a, Size t)> Stored;
    auto cross = [&](const Stored& v) {
        std::vector<double> values;
        for (Size a = 0; a < 3; ++a)
            for (Size s = 0; s < S; ++s)
                values.push_back(v(s, a, 0));
        return values;
    };
    auto scenario = [&](Size s) {
        std::vector<double> values;
        for (Size a = 0; a < 3; ++a)
            for (Size t = 0; t < T; ++t)
                values.push_back(value_at(s, a, t));
        return values;
    };
    std::vector<double> asset1;
    for (Size s = 0; s < S; ++s)
        for (Size t = 0; t < T; ++t)
            asset1.push_back(value_at(s, 1, t));
    // the values at t = 0.75 lie halfway between points 1 and 2, one apart
    const double half = 0.5;
    struct Query {
        const char* name;
        std::function<std::vector<double>(const ScenarioResultReader&)> run;
        std::vector<double> stored;
    };
    const IndexPayoffMC payoff("Model1");
    const Query queries[] = {
        {"multiPathAllTPos", [](const ScenarioResultReader& r) { return flat(r.multiPathAllTPos(2)); },
         cross([](Size s, Size a, Size) { return value_at(s, a, 2); })},
        {"multiPathAllTPosInterpolateTime",
         [](const ScenarioResultReader& r) { return flat(r.multiPathAllTPosInterpolateTime(0.75)); },
         cross([&](Size s, Size a, Size) { return value_at(s, a, 1) + half; })},
        {"multiPathAllTPosInterpolateDate",
         [&](const ScenarioResultReader& r) { return flat(r.multiPathAllTPosInterpolateDate(ref)); },
         cross(value_at)},
        {"assetPath", [](const ScenarioResultReader& r) { return flat(r.assetPath(1)); }, asset1},
        {"multiPath", [](const ScenarioResultReader& r) { return flat(r.multiPath(7)); },
         scenario(7)},
        {"multiPath_ptr",
         [&](const ScenarioResultReader& r) {
             std::vector<double> values;
             for (const auto& row : r.multiPath_ptr(7))
                 values.insert(values.end(), row.get(), row.get() + T);
             return values;
         },
         scenario(7)},
        {"path", [](const ScenarioResultReader& r) { return r.path(2, 7); },
         {value_at(7, 2, 0), value_at(7, 2, 1), value_at(7, 2, 2), value_at(7, 2, 3)}},
        {"multiPathTPos", [](const ScenarioResultReader& r) { return r.multiPathTPos(7, 3); },
         {value_at(7, 0, 3), value_at(7, 1, 3), value_at(7, 2, 3)}},
        {"multiPathTPosInterpolateTime",
         [](const ScenarioResultReader& r) { return r.multiPathTPosInterpolateTime(7, 0.75); },
         {value_at(7, 0, 1) + half, value_at(7, 1, 1) + half, value_at(7, 2, 1) + half}},
        {"multiPathTPosInterpolateDate",
         [&](const ScenarioResultReader& r) { return r.multiPathTPosInterpolateDate(7, ref); },
         {value_at(7, 0, 0), value_at(7, 1, 0), value_at(7, 2, 0)}},
        {"calculate_path",
         [&](const ScenarioResultReader& r) {
             return std::vector<double>{payoff.calculate_path(7, Size(3), r)};
         },
         {value_at(7, 1, 3)}},
    };
    auto putTimesBack = [&] { two.putTimesBack(); };
    typedef std::vector<read_seam::Step> Steps;
    struct Change {
        const char* name;
        //! the seam's steps for a query of `reads` reads
        std::function<Steps(const ScenarioResultReader& r, Size reads)> steps;
        //! refused while it reads, else it returns the stored values
        bool refused;
        //! refused on, else it returns the stored values again
        bool refusedOn;
    };
    // written over once a third of the query's reads are done (after its
    // only read, for a query of one)
    auto aThirdIn = [](std::function<void(const ScenarioResultReader&)> apply) {
        return [apply](const ScenarioResultReader& r, Size reads) {
            return Steps{{std::max<Size>(1, reads / 3), [&r, apply] { apply(r); }}};
        };
    };
    const Change changes[] = {
        // the way cp and np.savez write onto a path: the same inode, cut and written again
        {"another archive copied over it",
         aThirdIn([&](const ScenarioResultReader&) { spit(file, other); }), true, true},
        {"cut short and half written over",
         aThirdIn([&](const ScenarioResultReader&) {
             spit(file, std::vector<char>(other.begin(), other.begin() + other.size() / 2));
         }),
         true, true},
        {"its values written over in place, the modification time put back",
         aThirdIn([&](const ScenarioResultReader& r) {
             std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(std::streamoff(r.dataStart()));
             f.write(other.data() + r.dataStart(), std::streamsize(S * 3 * T * 8));
             f.close();
             putTimesBack();
         }),
         true, true},
        // the reads between see the other archive, the check after them the first
        {"another archive written over it in place, then its own bytes and times put back",
         [&](const ScenarioResultReader&, Size reads) {
             return Steps{{std::max<Size>(1, reads / 3), [&] { write_in_place(file, other); }},
                          {std::max<Size>(1, reads - 1), [&] { two.putBack(); }}};
         },
         false, false},
        // the bytes never change, but no two looks at the file agree
        {"its times set again after every read",
         [&](const ScenarioResultReader&, Size) { return Steps{{1, putTimesBack, 1}}; }, true,
         false},
    };
    const std::string& changed = two.changed;
    for (const Change& c : changes)
        for (const Query& q : queries) {
            SCOPED_TRACE(std::string(c.name) + ", " + q.name);
            two.fresh();
            const ScenarioResultReader r(file);
            // the file unchanged: the stored values, every time
            const Size reads = read_seam::reads_of([&] { EXPECT_EQ(q.run(r), q.stored); });
            EXPECT_EQ(q.run(r), q.stored);
            ASSERT_GE(reads, Size(1));
            {
                read_seam::Seam seam(c.steps(r, reads));
                if (c.refused)
                    EXPECT_EQ(errorOf([&] { q.run(r); }), changed);
                else
                    EXPECT_EQ(q.run(r), q.stored);
                EXPECT_TRUE(seam.acted());
            }
            if (c.refusedOn) {
                // refused on, before it reads
                EXPECT_EQ(errorOf([&] { q.run(r); }), changed);
                EXPECT_EQ(errorOf([&] { r.multiPathTPos(0, 0); }), changed);
            } else {
                EXPECT_EQ(q.run(r), q.stored);
                EXPECT_EQ(r.multiPathTPos(0, 0), (std::vector<double>{
                                                     value_at(0, 0, 0), value_at(0, 1, 0),
                                                     value_at(0, 2, 0)}));
            }
        }
}

TEST(ArchiveReader, AFileWrittenOverWhileItIsOpenedOrCheckedIsRefused) {
    const Size S = 40, T = 4;
    TwoArchives two(small_description(S, 2, 1, dated_grid({0.0, 0.5, 1.0, 2.0})));
    const std::string& file = two.file;
    const std::vector<char>& other = two.other;
    // the averages the archive holds: the mean over the scenarios of value_at
    std::vector<std::vector<double>> averages(3, std::vector<double>(T, 0.0));
    for (Size a = 0; a < 3; ++a)
        for (Size t = 0; t < T; ++t) {
            for (Size s = 0; s < S; ++s)
                averages[a][t] += value_at(s, a, t);
            averages[a][t] /= double(S);
        }
    struct Opening {
        const char* name;
        //! the call, made ready (outside the reads counted) for a file just written
        std::function<std::function<std::vector<std::vector<double>>()>()> prepare;
        //! whether a status change alone has it read the file again
        bool readsAgain;
    };
    const Opening openings[] = {
        {"the reader's opening",
         [&] {
             return [&] { return ScenarioResultReader(file).average_multiPath(); };
         },
         true},
        // what a pricing pass runs first
        {"the check of an archive opened before",
         [&] {
             auto r = std::make_shared<const ScenarioResultReader>(file);
             return [r] {
                 r->checkUnchanged();
                 return r->average_multiPath();
             };
         },
         false},
    };
    typedef std::vector<read_seam::Step> Steps;
    struct Change {
        const char* name;
        //! the seam's steps for a call of `reads` reads
        std::function<Steps(Size reads)> steps;
        //! the original bytes and times are back before the call's last read
        bool putBack;
    };
    auto copyOther = [&] { spit(file, other); };
    const Change changes[] = {
        {"another archive copied over it after its first read",
         [&](Size) { return Steps{{1, copyOther}}; }, false},
        {"another archive copied over it a third of its reads in",
         [&](Size reads) { return Steps{{reads / 3, copyOther}}; }, false},
        {"another archive copied over it after its last read",
         [&](Size reads) { return Steps{{reads, copyOther}}; }, false},
        {"cut short a third of its reads in",
         [&](Size reads) {
             return Steps{{reads / 3, [&] {
                               spit(file, std::vector<char>(other.begin(),
                                                            other.begin() + other.size() / 2));
                           }}};
         },
         false},
        {"another archive written over it in place after its first read, its own bytes and "
         "times put back before its last",
         [&](Size reads) {
             return Steps{{1, [&] { write_in_place(file, other); }},
                          {reads - 1, [&] { two.putBack(); }}};
         },
         true},
    };
    for (const Opening& o : openings)
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(o.name) + ", " + c.name);
            two.fresh();
            const auto call = o.prepare();
            const Size reads = read_seam::reads_of([&] { EXPECT_EQ(call(), averages); });
            ASSERT_GE(reads, Size(6));
            read_seam::Seam seam(c.steps(reads));
            if (c.putBack && o.readsAgain) {
                // read again: the opened archive's tables, not the other's
                EXPECT_EQ(call(), averages);
                EXPECT_TRUE(seam.acted());
            } else {
                // (a check may be refused before the bytes are put back)
                EXPECT_EQ(errorOf([&] { call(); }), two.changed);
            }
        }
}

TEST(ArchiveReader, DamageAnOpeningMeetsNamesTheFileAndWhetherItMayBeBeingWritten) {
    // A write moves the file's times once, as it starts, and its size and
    // bytes then move under them: an opening can find a file being copied
    // cut short, empty or inconsistent with the same times at both its looks.
    TwoArchives two(small_description(40, 2, 1, dated_grid({0.0, 0.5, 1.0, 2.0})));
    const std::string& file = two.file;
    two.fresh();
    const std::vector<char>& original = two.original;
    const std::string dataName = "data.npy";
    const size_t inData =   // past the data member's npy header, inside its values
        size_t(std::search(original.begin(), original.end(), dataName.begin(), dataName.end()) -
               original.begin()) + 200;
    const std::vector<char> cut(original.begin(), original.begin() + inData);
    // the other archive's first half over this one: the data member's local
    // header is the other's, the central directory this one's
    std::vector<char> halfOver = original;
    std::copy(two.other.begin(), two.other.begin() + two.other.size() / 2, halfOver.begin());
    const std::string cutShort =
        "cut short: the file ends at byte " + std::to_string(inData) + ", inside member data";
    const std::string mismatch = "the zip central directory does not match member data";
    auto beingWritten = [&](const std::string& what) {
        return "scenario file may be being written - " + what + " - " + file;
    };
    auto corrupted = [&](const std::string& what) {
        return "scenario file is corrupted - " + what + " - " + file;
    };
    struct Case {
        const char* name;
        //! what the file holds when the opening starts
        std::vector<char> bytes;
        //! its times an hour back: nobody writes it
        bool leftAlone;
        //! what happens to the file after the opening's last read, if anything
        std::function<void()> afterReads;
        std::string refusal;
    };
    const Case cases[] = {
        {"cut short inside its data while it is copied", cut, false, {}, beingWritten(cutShort)},
        {"cut short inside its data and left so", cut, true, {}, corrupted(cutShort)},
        {"cut to empty as it is written", {}, false, {}, beingWritten("the file is empty")},
        // a truncation shows the size 0 a moment before it moves the times:
        // an empty file is never taken for a damaged one, whatever its times
        {"cut to empty under times an hour back", {}, true, {}, beingWritten("the file is empty")},
        {"half written over in place by another archive", halfOver, false, {},
         beingWritten(mismatch)},
        {"half written over in place and left so", halfOver, true, {}, corrupted(mismatch)},
        // the look after the reads finds another size
        {"cut short, then grown whole after the opening's reads", cut, false,
         [&] { write_in_place(file, original); }, two.changed},
        // the open file is as the reads found it, but the path names another
        {"cut short and left so, then another archive renamed onto its path after the "
         "opening's reads",
         cut, true,
         [&] {
             spit(two.dir.file("new.npz"), original);
             QL_REQUIRE(::rename(two.dir.file("new.npz").c_str(), file.c_str()) == 0,
                        "cannot rename onto " << file);
         },
         two.changed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prepare = [&] {
            spit(file, c.bytes);
            if (c.leftAlone)
                left_alone(file);
        };
        auto opening = [&] { return errorOf([&] { ScenarioResultReader r(file); }); };
        prepare();
        const Size reads = read_seam::reads_of([&] { opening(); });
        prepare();
        if (c.afterReads) {
            read_seam::Seam seam(reads, c.afterReads);
            EXPECT_EQ(opening(), c.refusal);
            EXPECT_TRUE(seam.acted());
        } else {
            EXPECT_EQ(opening(), c.refusal);
        }
    }
}

TEST_F(Small, AReadThatFindsTheFileEndedOrFailsIsNamed) {
    // the file keeps its identity: a read within its size that finds its end
    // met it shorter meanwhile, while one the system fails says why
    const ScenarioResultReader r(file);
    const std::string changed = "scenario file changed since it was opened - " + file;
    struct Case {
        const char* name;
        int error;
        std::string refusal;
    };
    const Case cases[] = {
        {"the end of the file", 0, changed},
        {"an input/output error", EIO,
         "npz_load: failed fread " + file + " (" + std::strerror(EIO) + ")"},
    };
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"the opening", [&] { ScenarioResultReader opened(file); }},
        {"a query", [&] { r.multiPath(1); }},
        {"a pass's check", [&] { r.checkUnchanged(); }},
    };
    for (const Case& c : cases)
        for (const auto& call : calls) {
            SCOPED_TRACE(std::string(c.name) + ", " + call.first);
            read_seam::Seam seam;
            seam.failReads(c.error);
            EXPECT_EQ(errorOf(call.second), c.refusal);
        }
    // the file itself was never touched
    EXPECT_EQ(r.multiPath(1)[0][3], value_at(1, 0, 3));
}
