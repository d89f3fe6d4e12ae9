// The scenario archive: byte layout, writer and its refusals.
#include "archive_fixture.hpp"
#include <esg/evolver/archiveschema.hpp>
#include <esg/evolver/zipwriter.hpp>
#include <esg/evolver/scenarioresultwriter.hpp>
#include <esg/evolver/scenariotempfile.hpp>
#include <esg/evolver/scratchfiles.hpp>
#include <esg/evolver/scratchinprogress.hpp>
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <ql/errors.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <sys/resource.h>
#include <cerrno>
#include <csignal>
#include <zlib.h>
#include <cstring>
#include <algorithm>
#include <functional>

using namespace QuantLib;
using namespace archive_test;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

    // Reads a little-endian 32-bit value at byte `at` one byte at a time through unsigned char, so
    // a negative char never spreads into the high bits; the caller keeps at + 4 within b.
    std::uint32_t u32(const std::vector<char>& b, size_t at) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    }
    // The 16-bit counterpart of u32: p[1] is promoted to int before the shift, so nothing is lost
    // before the narrowing cast.
    std::uint16_t u16(const std::vector<char>& b, size_t at) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
        return std::uint16_t(p[0] | (p[1] << 8));
    }

    // One stored member as walk() found it: where its local header and its payload begin, and the
    // CRC and size that header records.
    struct Member {
        std::string name;
        size_t localOffset, dataOffset;
        std::uint32_t crc, size;
    };

    //! walks the local headers and checks them against the central directory
    std::vector<Member> walk(const std::vector<char>& b) {
        std::vector<Member> members;
        size_t pos = 0;
        // Each pass reads one ZIP local file header ("PK\3\4"); the loop stops at the first
        // position holding another signature, which in the writer's archives is the central
        // directory.
        while (b[pos] == 'P' && b[pos + 1] == 'K' && b[pos + 2] == 3 && b[pos + 3] == 4) {
            Member m;
            m.localOffset = pos;
            // Local header offsets: version needed 20, no flags, method 0 (stored, uncompressed),
            // zeroed time and date, then CRC, compressed and uncompressed size. The two sizes must
            // be equal because nothing is compressed.
            EXPECT_EQ(u16(b, pos + 4), 20);
            EXPECT_EQ(u16(b, pos + 6), 0);
            EXPECT_EQ(u16(b, pos + 8), 0);
            EXPECT_EQ(u32(b, pos + 10), 0u);  // time and date
            m.crc = u32(b, pos + 14);
            EXPECT_EQ(u32(b, pos + 18), u32(b, pos + 22));
            m.size = u32(b, pos + 22);
            std::uint16_t n = u16(b, pos + 26);
            EXPECT_EQ(u16(b, pos + 28), 0);
            std::string fn(b.data() + pos + 30, n);
            // The stored name carries four trailing bytes that are dropped here, so members are
            // compared by bare names such as "gen_info".
            m.name = fn.substr(0, n - 4);
            m.dataOffset = pos + 30 + n;
            // Recomputes the payload's CRC-32 with zlib, so a CRC patched in after streaming is
            // checked against the bytes actually on disk.
            std::uint32_t crc = std::uint32_t(
                ::crc32(0, reinterpret_cast<const Bytef*>(b.data() + m.dataOffset), m.size));
            EXPECT_EQ(crc, m.crc) << m.name;
            members.push_back(m);
            // Stored members lie back to back: the next header starts right after this payload.
            pos = m.dataOffset + m.size;
        }
        // central directory and end record
        const size_t cdOffset = pos;
        // Each central directory record is 46 fixed bytes plus the name; this stride assumes no
        // extra field and no comment.
        size_t cd = pos;
        for (const Member& m : members) {
            EXPECT_EQ(std::string(b.data() + cd, 4), std::string("PK\x01\x02", 4));
            EXPECT_EQ(u16(b, cd + 4), 20);
            // Bytes 6 to 31 of a central record mirror bytes 4 to 29 of its local header (version
            // needed through extra-field length). One memcmp therefore checks that both agree on
            // flags, method, CRC, sizes and name length.
            EXPECT_EQ(0, std::memcmp(b.data() + cd + 6, b.data() + m.localOffset + 4, 26))
                << m.name;
            EXPECT_EQ(u32(b, cd + 42), m.localOffset);
            std::uint16_t n = u16(b, cd + 28);
            cd += 46 + n;
        }
        // The 22-byte end record must close the file exactly, with no archive comment after it.
        EXPECT_EQ(cd + 22, b.size());
        const size_t end = b.size() - 22;
        EXPECT_EQ(std::string(b.data() + end, 4), std::string("PK\x05\x06", 4));
        // End record fields: entries on this disk, entries in total, the directory's byte size and
        // its offset. The offset is where the last local payload ended.
        EXPECT_EQ(u16(b, end + 8), members.size());
        EXPECT_EQ(u16(b, end + 10), members.size());
        EXPECT_EQ(u32(b, end + 12), cd - cdOffset);
        EXPECT_EQ(u32(b, end + 16), cdOffset);
        return members;
    }

    // Skips the 10-byte NPY preamble (6-byte magic, 2-byte version, 2-byte header length) and
    // keeps the dictionary text with its padding.
    std::string dict_of(const std::vector<char>& header) {
        return std::string(header.begin() + 10, header.end());
    }
}

TEST(ArchiveFormat, ByteHelpers) {
    using cnpy::operator+=;
    // The operator+= overloads append integers little-endian and strings without a terminator.
    // 0x0102 gives bytes 02 01, 0x03040506 gives 06 05 04 03, then "ab" and "cd", 10 bytes in all.
    std::vector<char> v;
    v += (unsigned short)0x0102;
    v += (unsigned int)0x03040506;
    v += std::string("ab");
    v += "cd";
    EXPECT_EQ(std::string(v.begin(), v.end()), std::string("\x02\x01\x06\x05\x04\x03" "abcd", 10));
    // '<' is NPY's little-endian marker. map_type maps C++ types onto NPY kind letters, and gives
    // '?' for a type it does not know.
    EXPECT_EQ(cnpy::BigEndianTest(), '<');
    EXPECT_EQ(cnpy::BigEndianTestStr(), "<");
    EXPECT_EQ(cnpy::map_type(typeid(double)), 'f');
    EXPECT_EQ(cnpy::map_type(typeid(int)), 'i');
    EXPECT_EQ(cnpy::map_type(typeid(unsigned long)), 'u');
    EXPECT_EQ(cnpy::map_type(typeid(bool)), 'b');
    EXPECT_EQ(cnpy::map_type(typeid(std::string)), '?');
}

TEST(ArchiveFormat, HeaderLengthsAndPadding) {
    // the header lengths of the format's reference table
    EXPECT_EQ(cnpy::create_npy_header<double>({1000, 5, 121}).size(), 80u);
    EXPECT_EQ(cnpy::create_npy_header<double>({5, 121}).size(), 80u);
    EXPECT_EQ(cnpy::create_npy_header<double>({2, 3, 3}).size(), 80u);
    // rec builds the header of a one-dimensional record array of n rows from a column list, in the
    // same way the writer builds gen_info, timegrid and models.
    auto rec = [](const std::vector<col_type>& cols, size_t n) {
        return ScenarioResultWriter::create_complex_npy_header(
            ScenarioResultWriter::build_complex_descr(cols), {n});
    };
    EXPECT_EQ(rec(scenario_archive::gen_info_columns(), 1).size(), 384u);
    EXPECT_EQ(rec(scenario_archive::timegrid_columns(), 121).size(), 144u);
    EXPECT_EQ(rec(scenario_archive::model_columns(), 5).size(), 176u);
    // substr stops at the dictionary's closing "}", leaving out the padding spaces and line feed.
    // A one-dimensional shape keeps Python's trailing comma, "(121,)".
    EXPECT_EQ(dict_of(cnpy::create_npy_header<double>({5, 121})).substr(0, 61),
              "{'descr': '<f8', 'fortran_order': False, 'shape': (5, 121), }");
    EXPECT_EQ(dict_of(cnpy::create_npy_header<double>({121})).substr(0, 59),
              "{'descr': '<f8', 'fortran_order': False, 'shape': (121,), }");
    // Each column becomes ('name', '<kind size'), and the list ends in a comma that the dictionary
    // text continues from.
    EXPECT_EQ(ScenarioResultWriter::build_complex_descr({{"a", "i", 4}, {"b", "S", 8}}),
              "[('a', '<i4'),('b', '<S8')],");

    // the padding rule on every dictionary length: 1 to 16 bytes, the last a
    // line feed, the whole header a multiple of 16
    bool sawFullPad = false;
    // Dictionaries run from 8 to 46 bytes (7 + n), crossing several 16-byte boundaries, so every
    // pad length turns up. For n = 31 the dictionary is 38 bytes and with the preamble 48, already
    // a multiple of 16. The pad must then be a full 16, never 0, and sawFullPad demands that this
    // case occurs.
    for (size_t n = 1; n < 40; ++n) {
        std::string dict = "{'x': " + std::string(n, 'y') + "}";
        std::vector<char> h = cnpy::npy_header_from_dict(dict);
        ASSERT_EQ(h.size() % 16, 0u);
        size_t pad = h.size() - 10 - dict.size();
        EXPECT_GE(pad, 1u);
        EXPECT_LE(pad, 16u);
        EXPECT_EQ(h.back(), '\n');
        EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 1);
        // The header-length field counts everything after the preamble: dictionary, padding and
        // the final line feed.
        EXPECT_EQ(u16(h, 8), h.size() - 10);
        if (pad == 16)
            sawFullPad = true;
    }
    EXPECT_TRUE(sawFullPad);
}

TEST(ArchiveWriter, LayoutOfASmallArchive) {
    ScratchDir dir;
    const std::string file = dir.file("scen.npz");
    // 2 scenarios, 2 models and 1 calculation on 3 grid points
    ScenarioArchiveDescription d = small_description(2, 2, 1, dated_grid({0.0, 0.5, 1.0}));
    write_archive(file, d);
    std::vector<char> b = slurp(file);
    std::vector<Member> m = walk(b);
    std::vector<std::string> names;
    for (auto& x : m)
        names.push_back(x.name);
    // Members come in a fixed order; walk() has already checked every CRC and the central
    // directory against these bytes.
    EXPECT_EQ(names, (std::vector<std::string>{"gen_info", "timegrid", "models", "data",
                                               "average_data", "analytic_data", "correlation",
                                               "correlation_chol", "input_json"}));
    EXPECT_EQ(m[0].localOffset, 0u);
    // data holds 2 scenarios x 3 assets x 3 points = 18 doubles = 144 bytes after its 80-byte
    // header.
    EXPECT_EQ(m[3].size, 80u + 144u);  // npy header of (2, 3, 3) plus 18 doubles
    // the streamed payload in C order
    std::vector<double> data(18);
    std::memcpy(data.data(), b.data() + m[3].dataOffset + 80, 18 * sizeof(double));
    // C order over (scenario, asset, time): index (s*3 + a)*3 + t. For example s = 1, a = 2, t = 0
    // is element 15.
    for (Size s = 0; s < 2; ++s)
        for (Size a = 0; a < 3; ++a)
            for (Size t = 0; t < 3; ++t)
                EXPECT_EQ(data[(s * 3 + a) * 3 + t], value_at(s, a, t));
    // gen_info record
    gen_info g;
    // gen_info is a one-row record array whose 384-byte header was measured above, so its record
    // starts right after that header. The memcpy relies on gen_info matching the record's byte
    // layout.
    std::memcpy(&g, b.data() + m[0].dataOffset + 384, sizeof(g));
    EXPECT_EQ(g.asset_num, 3);
    EXPECT_EQ(g.model_num, 2);
    EXPECT_EQ(g.calc_num, 1);
    EXPECT_EQ(g.timegrid_num, 3);
    EXPECT_EQ(g.simul_num, 2);
    // ref_date is eight characters with no terminator, hence the explicit length.
    EXPECT_EQ(std::string(g.ref_date, 8), "20240315");
    EXPECT_EQ(scenario_archive::read_text(g.random_type, 30), "pseudo");
    EXPECT_EQ(scenario_archive::read_text(g.random_subtype, 30), "invnormal");
    EXPECT_EQ(scenario_archive::read_text(g.version, 20), "1.1.0");
    EXPECT_EQ(scenario_archive::read_text(g.hashcode, 256), "hash-123");
    EXPECT_EQ(g.seed, 42);
    EXPECT_EQ(g.skip, 3);
    // timegrid records
    timegrid_item items[3];
    // The timegrid records are the last bytes of their member, so they are taken from its end
    // rather than from past the header.
    std::memcpy(items, b.data() + m[1].dataOffset + m[1].size - sizeof(items), sizeof(items));
    EXPECT_EQ(items[0].dt, 0.0);
    EXPECT_EQ(items[2].dt, 0.5);
    EXPECT_EQ(items[2].time, 1.0);
    EXPECT_EQ(items[0].date, Date(15, March, 2024).serialNumber());
    EXPECT_EQ(std::string(items[1].date_str, 8), "20240914");
    // input_json: column S<len> and exactly the text's bytes
    std::string json(b.data() + m[8].dataOffset, m[8].size);
    EXPECT_THAT(json, HasSubstr("{'descr': [('contents', '<S7')],  'fortran_order'"));
    EXPECT_EQ(json.substr(json.size() - 7), "{\"a\":1}");
}

TEST(ArchiveWriter, MomentMatchedMemberOrderAndOnePointGrid) {
    ScratchDir dir;
    const std::string file = dir.file("mm.npz");
    // With the final argument true, the archive also holds mm_average_data, placed right after
    // average_data, making ten members.
    write_archive(file, small_description(3, 2, 1, dated_grid({0.0, 1.0}), true));
    std::vector<Member> m = walk(slurp(file));
    ASSERT_EQ(m.size(), 10u);
    EXPECT_EQ(m[4].name, "average_data");
    EXPECT_EQ(m[5].name, "mm_average_data");
    EXPECT_EQ(m[6].name, "analytic_data");

    // one grid point, no calculations
    const std::string one = dir.file("one.npz");
    write_archive(one, small_description(2, 1, 0, dated_grid({0.0})));
    std::vector<Member> m1 = walk(slurp(one));
    // A one-point grid still gives a three-dimensional data member, (2, 1, 1): two doubles after
    // its header.
    EXPECT_EQ(m1[3].size, cnpy::create_npy_header<double>({2, 1, 1}).size() + 2 * 8);
}

TEST(ArchiveWriter, TextFieldsNeverOverflowKeysAreRefusedDescriptionsCut) {
    ScratchDir dir;
    TimeGridExt grid = dated_grid({0.0, 1.0});
    // 200 bytes fill the field without a terminator; model_type follows directly
    ScenarioArchiveDescription d = small_description(1, 1, 0, grid);
    d.assets[0].name = std::string(200, 'n');
    write_archive(dir.file("a.npz"), d);
    std::vector<char> b = slurp(dir.file("a.npz"));
    std::vector<Member> m = walk(b);
    // The one models record is the last sizeof(model_item) bytes of the member, with the name at
    // offset 4.
    const char* rec = b.data() + m[2].dataOffset + m[2].size - sizeof(model_item);
    EXPECT_EQ(std::string(rec + 4, 200), std::string(200, 'n'));
    EXPECT_EQ(std::string(rec + 204, 11), "HullWhite1F");

    // Each case oversteps its identifying field by exactly one byte: name 201 of 200, hash code
    // 257 of 256, random type 31 of 30. Such fields are refused, never cut.
    struct Case {
        const char* field;
        std::function<void(ScenarioArchiveDescription&)> spoil;
    } cases[] = {
        {"name", [](ScenarioArchiveDescription& x) { x.assets[0].name = std::string(201, 'x'); }},
        {"hashcode", [](ScenarioArchiveDescription& x) { x.hashCode = std::string(257, 'h'); }},
        {"random_type", [](ScenarioArchiveDescription& x) { x.randomType = std::string(31, 'r'); }},
    };
    for (auto& c : cases) {
        ScenarioArchiveDescription bad = small_description(1, 1, 0, grid);
        c.spoil(bad);
        const std::string file = dir.file(std::string(c.field) + ".npz");
        try {
            // The constructor refuses, so no file appears. file_exist is 0 for a present file and
            // nonzero for an absent one.
            ScenarioResultWriter w(file, bad);
            FAIL() << c.field << " accepted";
        } catch (const Error& e) {
            EXPECT_THAT(e.what(), HasSubstr(std::string("the ") + c.field + " field"));
        }
        EXPECT_NE(sg_io::file_exist(file), 0) << c.field;
    }
    // descriptive texts (kind, model type, sources) are cut to their field, marked by "..."
    ScenarioArchiveDescription longText = small_description(1, 1, 0, grid);
    longText.assets[0].modelType = std::string(31, 't');
    longText.assets[0].outputType = std::string(40, 'o');
    longText.assets[0].source = std::string(201, 's');
    write_archive(dir.file("cut.npz"), longText);
    std::vector<char> cb = slurp(dir.file("cut.npz"));
    std::vector<Member> cm = walk(cb);
    const char* cut = cb.data() + cm[2].dataOffset + cm[2].size - sizeof(model_item);
    // A 31-byte model type in a 30-byte field keeps 27 bytes and three dots, filling it exactly;
    // the 201-byte source is likewise cut to 197 plus "...".
    EXPECT_EQ(std::string(cut + 204, 30), std::string(27, 't') + "...");
    EXPECT_EQ(std::string(cut + 234, 30), std::string(27, 'o') + "...");
    EXPECT_EQ(std::string(cut + 264, 200), std::string(197, 's') + "...");
    // a character of several bytes is dropped whole, never split
    ScenarioArchiveDescription wide = small_description(1, 1, 0, grid);
    wide.assets[0].outputType = std::string(25, 'o') + "\xe2\x82\xac" + "xxxxx";  // a 3-byte euro sign at 25
    write_archive(dir.file("wide.npz"), wide);
    std::vector<char> wb = slurp(dir.file("wide.npz"));
    std::vector<Member> wm = walk(wb);
    const char* w = wb.data() + wm[2].dataOffset + wm[2].size - sizeof(model_item);
    // Keeping 27 bytes would split the three-byte character at bytes 25 to 27, so the cut falls
    // back to 25 bytes. With "..." that is 28, and the field's last two bytes stay NUL.
    EXPECT_EQ(std::string(w + 234, 30), std::string(25, 'o') + "..." + std::string(2, '\0'));
    // the 256-byte hash code fits exactly
    ScenarioArchiveDescription h = small_description(1, 1, 0, grid);
    h.hashCode = std::string(256, 'h');
    // The limit is inclusive: 256 of 256 bytes is accepted.
    EXPECT_NO_THROW(write_archive(dir.file("h.npz"), h));
}

TEST(ArchiveWriter, RefusalsBeforeAnyFileExists) {
    ScratchDir dir;
    TimeGridExt grid = dated_grid({0.0, 0.5, 1.0});
    // missing directory
    try {
        // The folder check runs before anything is created, and names the missing folder together
        // with strerror's text.
        ScenarioResultWriter w(dir.file("out/scen.npz"), small_description(1, 1, 0, grid));
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), "no directory exist - " + dir.file("out") + " (" +
                                              std::strerror(ENOENT) + ")");
    }
    // an archive reaching 4 GiB (11000 x 20 x 2521 doubles)
    ScenarioArchiveDescription big = small_description(11000, 20, 0, grid);
    // 2521 points at steps of 1/252 year. 11000 x 20 x 2521 x 8 bytes is 4 436 960 000, above 2^32
    // = 4 294 967 296, so the size alone is refused before any write.
    std::vector<Time> daily;
    for (int i = 0; i <= 2520; ++i)
        daily.push_back(i / 252.0);
    big.grid = dated_grid(daily);
    try {
        ScenarioResultWriter w(dir.file("big.npz"), big);
        FAIL();
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr("exceeds the 4 GiB limit"));
        EXPECT_THAT(e.what(), HasSubstr("11000 scenarios x 20 assets x 2521 grid points"));
    }
    // counts, seeds and skips the 32-bit fields cannot hold; sizes that would
    // wrap 64 bits are as much too large as any other
    struct Case {
        Size scenarios;
        std::int64_t seed, skip;
        const char* message;
    };
    // INT64_MAX and 2^31 scenarios overflow the 32-bit simul_num field. 2^31 - 1 fits it, but
    // times 3 points times 8 bytes is about 51.5e9 bytes, over 4 GiB. A seed of 2^32 or -1 and a
    // skip of 2^40 are each refused with their value in the message.
    const Case cases[] = {
        {Size(std::numeric_limits<std::int64_t>::max()), 42, 3,
         "the archive's simul_num field holds at most 2147483647, not 9223372036854775807"},
        {Size(1) << 31, 42, 3, "the archive's simul_num field holds at most 2147483647, not 2147483648"},
        {(Size(1) << 31) - 1, 42, 3, "exceeds the 4 GiB limit"},
        {1, std::int64_t(1) << 32, 3, "seed 4294967296 does not fit the archive's 32-bit seed field"},
        {1, -1, 3, "seed -1 does not fit the archive's 32-bit seed field"},
        {1, 42, std::int64_t(1) << 40, "skip 1099511627776 does not fit the archive's 32-bit skip field"},
    };
    for (const Case& c : cases) {
        ScenarioArchiveDescription d = small_description(1, 1, 0, grid);
        d.simulNum = c.scenarios;
        d.seed = c.seed;
        d.skip = c.skip;
        EXPECT_THAT(errorOf([&] { ScenarioResultWriter w(dir.file("f.npz"), d); }),
                    HasSubstr(c.message));
    }
    ScenarioArchiveDescription wide = small_description(1, 1, 0, grid);
    wide.simulNum = Size(1) << 62;
    // 2^62 scenarios x 1 asset x 3 points x 8 bytes would wrap 64 bits. archive_size saturates at
    // the largest uint64 rather than wrapping to a small size that would pass the limit.
    EXPECT_EQ(ScenarioResultWriter::archive_size(wide), std::numeric_limits<std::uint64_t>::max());
    // a grid without dates
    ScenarioArchiveDescription undated = small_description(1, 1, 0, grid);
    // TimeGridExt(1.0, 2) has times but no dates, and the writer's date lookup throws
    // out_of_range. The empty directory confirms that none of the refusals above left a file.
    undated.grid = TimeGridExt(1.0, 2);
    EXPECT_THROW(ScenarioResultWriter(dir.file("u.npz"), undated), std::out_of_range);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(ScratchFiles, OnlyScratchFilesNoProcessHoldsAreRemoved) {
    ScratchDir dir;
    std::string held;
    // create_locked makes a uniquely suffixed scratch file from the base name and holds a lock on
    // it, returning the full path through `held`.
    const int fd = scratchfiles::create_locked(dir.file("a.npz") + scratchfiles::partialMarker,
                                               "", O_WRONLY, 0600, held);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(scratchfiles::is_scratch_name(held.substr(dir.path.size() + 1))) << held;
    // Stale names are a .partial- suffix of 16 hex digits, or the temp-file prefix with 16
    // characters and .dat. Each name in `others` misses that pattern by one detail (length,
    // extension, a non-hex character) and must survive.
    const std::vector<std::string> stale = {"b.npz.partial-0123456789abcdef",
                                            "murtaven_scenario_temp_ABCDEFGHIJ012345.dat"};
    const std::vector<std::string> others = {
        "c.npz", "c.npz.partial-short", "c.npz.partial-0123456789abcdef.bak",
        "c.npz.partial-0123456789abcde_", "murtaven_scenario_temp_ABCDEFGHIJ012345.txt",
        "murtaven_scenario_temp_ABCDEFGHIJ01234.dat"};
    for (const auto& name : stale)
        spit(dir.file(name), {'x'});
    for (const auto& name : others)
        spit(dir.file(name), {'x'});
    // a directory and a link with a scratch name are not files of ours
    ASSERT_EQ(::mkdir(dir.file("d.npz.partial-0123456789abcdef").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.file("c.npz").c_str(),
                        dir.file("e.npz.partial-0123456789abcdef").c_str()), 0);

    // Only regular files with a scratch name that no process holds are deleted. The held file, the
    // directory and the symlink remain.
    scratchfiles::remove_stale(dir.path);
    std::vector<std::string> expected = others;
    expected.push_back(held.substr(dir.path.size() + 1));  // held by this process
    expected.push_back("d.npz.partial-0123456789abcdef");
    expected.push_back("e.npz.partial-0123456789abcdef");
    std::vector<std::string> left = dir.entries();
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    // once its holder lets go, it is stale too
    ::close(fd);
    scratchfiles::remove_stale(dir.path);
    EXPECT_EQ(sg_io::file_exist(held), -1);
}

namespace {
    //! writes the one row of a one-scenario, one-model archive's `data`; nothing is committed
    void fillData(ScenarioResultWriter& w) {
        // Lays down the fixed members, then opens data, writes one row of two values and closes
        // it. No commit, so the partial file stays in place.
        w.write_template();
        npy_info info = w.write_data_start();
        w.write_data(Array(2, 1.0), info.file);
        w.end_write_data(info);
    }

    // The sorted directory names joined by single spaces, or "" for an empty directory.
    std::string sortedEntries(const ScratchDir& dir) {
        std::vector<std::string> names = dir.entries();
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& n : names)
            joined += (joined.empty() ? "" : " ") + n;
        return joined;
    }
}

TEST(ScratchFiles, TheProgramsExitRemovesTheFilesInProgressAndMovesNoneIntoPlace) {
    ScratchDir dir;
    const TimeGridExt grid = dated_grid({0.0, 1.0});
    const std::string target = dir.file("a.npz");
    // A finished archive at the target, to show that an interrupted rewrite never replaces it.
    write_archive(target, small_description(1, 1, 0, grid));
    const std::vector<char> before = slurp(target);

    // the exit refuses new files for good: it runs in a child of its own
    const test_support::ChildOutcome child = test_support::inForkedChild([&] {
        try {
            // the pass file is made in the working directory, which the
            // program leaves before it exits
            if (::chdir(dir.path.c_str()) != 0)
                return std::string("no chdir");
            // The pass file is created in the working directory, which is the scratch directory
            // after the chdir above.
            ScenarioTempFile pass;
            ScenarioResultWriter w(target, small_description(1, 1, 0, grid));
            fillData(w);
            // Counted before the chdir to "/", so the cleanup below is shown to work from a
            // different working directory than the one the files were made in.
            std::string out = std::to_string(dir.entries().size()) + "\n";
            if (::chdir("/") != 0)
                return std::string("no chdir");
            // Runs what the program runs at exit. Every in-progress file this process made is
            // removed, and from then on new archives and pass files are refused.
            scratchfiles::remove_in_progress_at_exit();
            out += sortedEntries(dir) + "\n" + w.temporary_path() + "\n";
            // commit after the exit cleanup reports the removed partial archive instead of moving
            // anything into place.
            out += errorOf([&] { w.commit(); }) + "\n";
            out += errorOf([&] {
                ScenarioResultWriter again(dir.file("b.npz"), small_description(1, 1, 0, grid));
                again.write_template();
            }) + "\n";
            out += errorOf([] { ScenarioTempFile again; });
            return out;
        } catch (const std::exception& e) {
            return std::string("failed: ") + e.what();
        }
    });
    // Status 0 means the child's text reached the pipe. An exception inside the child comes back
    // as text, so it shows in the line checks below.
    ASSERT_EQ(child.status, 0);
    std::vector<std::string> lines;
    // Splits on '\n' and also keeps the part after the last one. Five line feeds in the child's
    // text give six lines, the last being the pass-file error.
    for (size_t from = 0, to; from <= child.text.size(); from = to + 1) {
        to = std::min(child.text.find('\n', from), child.text.size());
        lines.push_back(child.text.substr(from, to - from));
    }
    ASSERT_EQ(lines.size(), 6u) << child.text;
    // the earlier archive, the partial one and the pass file; then the first alone
    EXPECT_EQ(lines[0], "3");
    EXPECT_EQ(lines[1], "a.npz");
    EXPECT_THAT(lines[2], StartsWith(target + scratchfiles::partialMarker));
    EXPECT_EQ(lines[3], "npz_save: the program is exiting and removed the unfinished archive " +
                            lines[2]);
    EXPECT_EQ(lines[4], "npz_save: Unable to open file " + dir.file("b.npz") +
                            " (Operation canceled)");
    EXPECT_EQ(lines[5], "cannot create the temporary scenario file murtaven_scenario_temp_...dat: "
                        "Operation canceled");
    // the earlier archive stays, and this process goes on writing archives
    EXPECT_EQ(slurp(target), before);
    // The refusal lived only in the child; this process still writes, and replaces, the archive.
    write_archive(target, small_description(2, 1, 0, grid));
    EXPECT_EQ(sortedEntries(dir), "a.npz");
    EXPECT_NE(slurp(target), before);
}

TEST(ScratchFiles, AForkedChildsExitLeavesTheFilesItsParentIsWriting) {
    ScratchDir dir;
    const TimeGridExt grid = dated_grid({0.0, 1.0});
    // The parent holds a writer with its partial file open across the fork.
    ScenarioResultWriter w(dir.file("a.npz"), small_description(1, 1, 0, grid));
    fillData(w);
    const std::string partial = w.temporary_path();
    const test_support::ChildOutcome child = test_support::inForkedChild([&] {
        // The child runs the exit cleanup, yet its listing still shows the parent's partial file:
        // the cleanup touches only files its own process created.
        scratchfiles::remove_in_progress_at_exit();
        return sortedEntries(dir);
    });
    ASSERT_EQ(child.status, 0);
    // The listing holds the partial file alone; a.npz does not exist until the parent commits.
    EXPECT_EQ(child.text, partial.substr(dir.path.size() + 1));
    w.commit();
    EXPECT_EQ(sortedEntries(dir), "a.npz");
}

namespace {
    //! what a forked child does with the writers its parent goes on with
    typedef std::function<void(ScenarioResultWriter&, npy_info&, ScenarioTempFile&)> Midway;

    /*! The data member of `d` (one model) as write_archive() writes it without
        tables, and its rows in a pass file in `passDirectory` too, `midway`
        run between the two halves, all of them still in the buffers; the
        values the pass file gives back */
    std::vector<double> writeWithAPause(const std::string& path,
                                        const std::string& passDirectory,
                                        const ScenarioArchiveDescription& d,
                                        const Midway& midway) {
        // The archive and the pass file receive the same rows in the same order, so what comes
        // back can be compared with value_at.
        ScenarioTempFile pass(passDirectory);
        ScenarioResultWriter w(path, d);
        w.write_template();
        npy_info info = w.write_data_start();
        const Size T = d.grid.size();
        Array row(T);
        auto rows = [&](Size from, Size to) {
            for (Size s = from; s < to; ++s) {
                for (Size t = 0; t < T; ++t)
                    row[t] = value_at(s, 0, t);
                w.write_data(row, info.file);
                pass.write(row.begin(), T);
            }
        };
        // The first half of the scenarios (32 of 64 in the test below), then midway while both
        // writers still hold unflushed bytes, then the rest.
        rows(0, d.simulNum / 2);
        midway(w, info, pass);
        rows(d.simulNum / 2, d.simulNum);
        w.end_write_data(info);
        w.commit();
        // rewind then read gives back simulNum x T values, every one written.
        pass.rewind();
        std::vector<double> back(d.simulNum * T);
        pass.read(back.data(), back.size());
        return back;
    }
}

TEST(ScratchFiles, NothingAForkedChildDoesReachesTheFilesItsParentIsWriting) {
    struct Case {
        const char* child;
        Midway does;
    };
    const Case cases[] = {
        // the C library's exit flushes every stream, the child's copy of the
        // archive's buffer among them
        {"exits", [](ScenarioResultWriter&, npy_info&, ScenarioTempFile&) { std::exit(0); }},
        // the thread that forked goes on in the child with what it was
        // writing, then ends without flushing anything more
        {"goes on with the archive",
         [](ScenarioResultWriter& w, npy_info& info, ScenarioTempFile&) {
             try {
                 // The child writes -1 where the parent writes value_at, so any child byte
                 // reaching the shared file would show in the archive comparison.
                 const Array row(w.description().grid.size(), -1.0);
                 for (Size s = w.description().simulNum / 2; s < w.description().simulNum; ++s)
                     w.write_data(row, info.file);
                 // flushes, patches the member's CRC and checks the file's length
                 w.end_write_data(info);
             } catch (const std::exception&) {
             }
             ::_exit(0);
         }},
        {"goes on with the pass file",
         [](ScenarioResultWriter&, npy_info&, ScenarioTempFile& pass) {
             // more than its buffer holds: written through to the file
             const std::vector<double> values(ScenarioTempFile::kBufferBytes / sizeof(double) + 1,
                                              -1.0);
             pass.write(values.data(), values.size());
             ::_exit(0);
         }},
    };
    ScratchDir dir;
    // 64 scenarios, one model and two points. The reference archive is written without
    // interruption and without tables, as writeWithAPause writes.
    const ScenarioArchiveDescription d = small_description(64, 1, 0, dated_grid({0.0, 1.0}));
    write_archive(dir.file("alone.npz"), d, false);
    const std::vector<char> alone = slurp(dir.file("alone.npz"));
    std::vector<double> written;
    // The values the pass file must give back, scenario by scenario.
    for (Size s = 0; s < d.simulNum; ++s)
        for (Size t = 0; t < d.grid.size(); ++t)
            written.push_back(value_at(s, 0, t));

    for (const Case& c : cases) {
        test_support::ChildOutcome child;
        std::vector<double> back;
        // errorOf catches anything the parent's writing throws. The child's actions must show
        // neither as an error nor in the archive's bytes.
        const std::string error = errorOf([&] {
            back = writeWithAPause(
                dir.file("forked.npz"), dir.path, d,
                [&](ScenarioResultWriter& w, npy_info& info, ScenarioTempFile& pass) {
                    child = test_support::inForkedChild([&] {
                        c.does(w, info, pass);
                        return std::string();
                    });
                });
        });
        EXPECT_EQ(child.status, 0) << c.child;
        EXPECT_EQ(error, "<no error>") << c.child;
        EXPECT_EQ(slurp(dir.file("forked.npz")), alone) << c.child;
        EXPECT_EQ(back, written) << c.child;
        // Neither process leaves a partial or pass file behind.
        EXPECT_EQ(sortedEntries(dir), "alone.npz forked.npz") << c.child;
    }
}

TEST(ArchiveWriter, ARelativePathNamesItsFilesInTheDirectoryCurrentAtTheStart) {
    ScratchDir start, elsewhere, later;
    const ScenarioArchiveDescription d = small_description(4, 1, 0, dated_grid({0.0, 1.0}));
    // The reference archive, written the way the writer below writes: data only, no tables.
    write_archive(start.file("alone.npz"), d, false);
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(::chdir(start.path.c_str()), 0);
    std::string during;
    const std::string error = errorOf([&] {
        // The relative name is resolved against the working directory at construction, here
        // `start`.
        ScenarioResultWriter w("scen.npz", d);
        if (::chdir(elsewhere.path.c_str()) != 0)
            throw std::runtime_error("no chdir");
        w.write_template();
        npy_info info = w.write_data_start();
        // start_directory() is the directory that was current when the writer was made, so the
        // pass file lands in `start` although the process has moved on.
        ScenarioTempFile pass(w.start_directory());
        for (Size s = 0; s < d.simulNum; ++s) {
            Array row(d.grid.size());
            for (Size t = 0; t < row.size(); ++t)
                row[t] = value_at(s, 0, t);
            w.write_data(row, info.file);
        }
        w.end_write_data(info);
        during = std::to_string(start.entries().size()) + " " +
                 std::to_string(elsewhere.entries().size());
        if (::chdir(later.path.c_str()) != 0)
            throw std::runtime_error("no chdir");
        // commit from yet another directory still moves the partial file onto start/scen.npz.
        w.commit();
    });
    // The working directory is restored before any assertion, since a failing ASSERT returns and
    // would leave the test process elsewhere.
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(error, "<no error>");
    // the earlier archive, the partial one and the pass file
    EXPECT_EQ(during, "3 0");
    EXPECT_EQ(sortedEntries(start), "alone.npz scen.npz");
    EXPECT_EQ(sortedEntries(elsewhere), "");
    EXPECT_EQ(sortedEntries(later), "");
    // The archive written while the process moved between directories is byte-identical to the
    // reference.
    EXPECT_EQ(slurp(start.file("scen.npz")), slurp(start.file("alone.npz")));
}

TEST(ArchiveWriter, FailedWritesLeaveNoPartialArchive) {
    ScratchDir dir;
    TimeGridExt grid = dated_grid({0.0, 0.5, 1.0});
    const std::string file = dir.file("scen.npz");
    write_archive(file, small_description(2, 1, 0, grid));
    const std::vector<char> before = slurp(file);
    {
        ScenarioResultWriter w(file, small_description(2, 1, 0, grid));
        w.write_template();
        npy_info info = w.write_data_start();
        Array shortRow(2, 1.0), longRow(5, 2.0);
        // A row shorter than the grid is refused; a longer one is truncated to the grid's three
        // points.
        EXPECT_THROW(w.write_data(shortRow, info.file), Error);
        w.write_data(longRow, info.file);  // cut to the grid
        // one row instead of two: the declared shape is not met
        EXPECT_THROW(w.end_write_data(info), std::runtime_error);
        // While the writer lives, its partial file is still there.
        EXPECT_EQ(sg_io::file_exist(w.temporary_path()), 0);
    }
    // the writer went away without commit: the earlier archive is untouched
    // and no temporary file remains
    EXPECT_EQ(slurp(file), before);
    EXPECT_EQ(dir.entries().size(), 1u);

    // appending before the archive exists
    ScenarioResultWriter w2(dir.file("new.npz"), small_description(1, 1, 0, grid));
    try {
        // write_data_start opens the archive for appending, which fails before write_template has
        // created it; the message names the target path.
        w2.write_data_start();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "npz_load: Unable to open file " + dir.file("new.npz"));
    }
}

namespace {
    /*! in a forked child: go on as nobody where the test runs as root, whom
        no folder's modes keep out (status 2 where the user cannot change) */
    void runAsNobodyUnderRoot() {
        // The group is dropped first, because once setuid leaves root the process could no longer
        // change its group.
        const uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(2);
    }

    //! what starting an archive at `path` raises, "" when it starts
    std::string startError(const std::string& path) {
        // Any std::exception becomes its text, QuantLib's Error included, since it derives from
        // std::exception.
        try {
            ScenarioResultWriter w(path, small_description(1, 1, 0, dated_grid({0.0, 1.0})));
            w.write_template();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
}

TEST(ArchiveWriter, AnArchiveThatCannotBeCreatedIsRefusedWithTheReason) {
    ScratchDir dir;
    // a name the partial file's suffix makes too long for the file system
    const std::string longName = dir.file(std::string(250, 'n') + ".npz");
    // 250 'n' plus ".npz" is 254 bytes before the partial suffix is added, so the open fails with
    // ENAMETOOLONG and nothing is created.
    EXPECT_EQ(startError(longName), "npz_save: Unable to open file " + longName +
                                        " (File name too long)");

    // a read-only directory, tried by an unprivileged child (root writes anywhere)
    const std::string readOnly = dir.file("ro");
    // mkdtemp makes the directory 0700. nobody must be able to search it, or every path below
    // would fail with the wrong error.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
    const std::string target = readOnly + "/scen.npz";
    const test_support::ChildOutcome child = test_support::inForkedChild([&] {
        runAsNobodyUnderRoot();
        return startError(target);
    });
    ASSERT_EQ(child.status, 0);
    EXPECT_EQ(child.text, "npz_save: Unable to open file " + target + " (Permission denied)");
    // Nothing was created, neither in ro nor beside it.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"ro"});
}

// Cost: one forked child, a few milliseconds.
TEST(ArchiveWriter, AFolderThatCannotHoldTheArchiveIsRefusedWithTheReason) {
    ScratchDir dir;
    // Opened for the same reason as in the previous test, so that only the intended component
    // blocks nobody.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    spit(dir.file("file"), std::vector<char>(3, 'x'));
    ASSERT_EQ(::mkdir(dir.file("shut").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(dir.file("shut/in").c_str(), 0755), 0);
    // Mode 0 on shut keeps nobody from reaching shut/in, although that folder itself is open,
    // giving EACCES.
    ASSERT_EQ(::chmod(dir.file("shut").c_str(), 0), 0);
    struct Case {
        std::string folder;
        int error;
    };
    // The errno is that of the first component that fails: ENOENT where a folder is missing,
    // ENOTDIR where a regular file stands in the path.
    const Case cases[] = {{dir.file("missing"), ENOENT},
                          {dir.file("missing/sub"), ENOENT},
                          {dir.file("file"), ENOTDIR},
                          {dir.file("file/sub"), ENOTDIR},
                          {dir.file("shut/in"), EACCES}};
    const test_support::ChildOutcome child = test_support::inForkedChild([&] {
        runAsNobodyUnderRoot();
        std::string refusals;
        for (const Case& c : cases)
            refusals += errorOf([&] {
                ScenarioResultWriter w(c.folder + "/scen.npz",
                                       small_description(1, 1, 0, dated_grid({0.0, 1.0})));
            }) + "\n";
        return refusals;
    });
    // Restored so that ScratchDir's remove_all can descend into shut.
    ASSERT_EQ(::chmod(dir.file("shut").c_str(), 0755), 0);
    ASSERT_EQ(child.status, 0);
    std::string expected;
    for (const Case& c : cases)
        expected += "no directory exist - " + c.folder + " (" + std::strerror(c.error) + ")\n";
    EXPECT_EQ(child.text, expected);
}

namespace {
    /*! a rename of the partial archive onto its target that fails, and
        what makes it fail, done between the writer's start and its commit */
    struct RenameFailure {
        const char* name;
        //! the error the rename gives
        int error;
        //! the archive under the name is another user's than the writer's (a root's)
        bool anotherUsersArchive;
        // Runs in the child between fillData and commit, given the partial file's path.
        void (*before)(const std::string& partial);
    };

    // ENOENT: the partial file is unlinked before commit. EPERM: in a sticky folder only the owner
    // may replace an existing name, so nobody cannot rename onto root's archive.
    const RenameFailure renameFailures[] = {
        {"ItsPartialFileRemovedUnderIt", ENOENT, false,
         [](const std::string& partial) { ::unlink(partial.c_str()); }},
        {"AnotherUsersArchiveInAStickyFolder", EPERM, true, [](const std::string&) {}},
    };

    //! a failure's name in the test's messages
    void PrintTo(const RenameFailure& failure, std::ostream* os) { *os << failure.name; }

    class ArchiveRenameFailure : public ::testing::TestWithParam<RenameFailure> {};
}

// Cost: one forked child, a few milliseconds.
TEST_P(ArchiveRenameFailure, NamesTheReasonAndLeavesTheTargetAsItWasAndNoPartialFile) {
    const RenameFailure& c = GetParam();
    // Without root, the existing archive belongs to the writer's own user, and the sticky rule
    // would not apply.
    if (c.anotherUsersArchive && ::geteuid() != 0)
        GTEST_SKIP() << "needs root: the archive under the name must be another user's than "
                        "the writer's";
    ScratchDir dir;
    // anyone may write in the folder, and only a file's owner replace it, as in /tmp
    ASSERT_EQ(::chmod(dir.path.c_str(), 01777), 0);
    const TimeGridExt grid = dated_grid({0.0, 1.0});
    const std::string target = dir.file("scen.npz");
    // Written by the test process itself, so under root the target is root's.
    write_archive(target, small_description(2, 1, 0, grid));
    const std::vector<char> before = slurp(target);
    struct stat owned;
    ASSERT_EQ(::stat(target.c_str(), &owned), 0);
    const test_support::ChildOutcome child = test_support::inForkedChild([&] {
        if (c.anotherUsersArchive)
            runAsNobodyUnderRoot();
        ScenarioResultWriter w(target, small_description(1, 1, 0, grid));
        fillData(w);
        c.before(w.temporary_path());
        const std::string error = errorOf([&] { w.commit(); });
        // the folder as the failed commit left it, the writer still alive
        return error + "\n" + sortedEntries(dir);
    });
    ASSERT_EQ(child.status, 0);
    // The listing holds scen.npz alone: the failed commit leaves no partial file, even while the
    // writer is still alive.
    EXPECT_EQ(child.text, "npz_save: cannot move the archive to " + target + " (" +
                              std::strerror(c.error) + ")\nscen.npz");
    EXPECT_EQ(slurp(target), before);
    struct stat now;
    ASSERT_EQ(::stat(target.c_str(), &now), 0);
    // The same inode and owner show that the target was neither replaced nor rewritten in place.
    EXPECT_EQ(now.st_ino, owned.st_ino);
    EXPECT_EQ(now.st_uid, owned.st_uid);
}

// The name generator appends each case's name to the test name, e.g.
// .../ItsPartialFileRemovedUnderIt.
INSTANTIATE_TEST_SUITE_P(ArchiveWriter, ArchiveRenameFailure, ::testing::ValuesIn(renameFailures),
                         [](const ::testing::TestParamInfo<RenameFailure>& info) {
                             return std::string(info.param.name);
                         });

TEST(ArchiveWriter, ReplacesAnExistingFile) {
    ScratchDir dir;
    const std::string file = dir.file("scen.npz");
    // A non-archive file already sits under the target's name.
    spit(file, std::vector<char>(5000, 'x'));
    write_archive(file, small_description(1, 1, 0, dated_grid({0.0, 1.0})));
    std::vector<char> b = slurp(file);
    // Nine members, as in the small archive above: the old bytes are fully replaced, not merged.
    EXPECT_EQ(walk(b).size(), 9u);
    // and two writes of the same content are byte-identical
    write_archive(dir.file("again.npz"), small_description(1, 1, 0, dated_grid({0.0, 1.0})));
    // Two writes of the same description give identical bytes; the zeroed time and date fields
    // leave nothing that varies between runs.
    EXPECT_EQ(slurp(dir.file("again.npz")), b);
}

TEST(ArchiveWriter, PathHelpers) {
    EXPECT_EQ(sg_io::get_dir_from_filepath("scen.npz"), "");
    EXPECT_EQ(sg_io::get_dir_from_filepath("out/scen.npz"), "out");
    // A backslash also counts as a separator, and the directory part comes back with '/'. A bare
    // drive such as "C:" keeps a trailing slash.
    EXPECT_EQ(sg_io::get_dir_from_filepath("a/b\\scen.npz"), "a/b");
    EXPECT_EQ(sg_io::get_dir_from_filepath("C:\\scen.npz"), "C:/");
    EXPECT_EQ(sg_io::get_filename_from_filepath("a/b/scen.npz"), "scen.npz");
    EXPECT_EQ(sg_io::get_filename_from_filepath("scen.npz"), "scen.npz");
    // dir_error gives 0 for "" (the working directory) and for an existing folder, and the errno
    // for a missing one.
    EXPECT_EQ(sg_io::dir_error(""), 0);
    EXPECT_EQ(sg_io::dir_error("/tmp"), 0);
    EXPECT_EQ(sg_io::dir_error("/nonexistent-dir-xyz"), ENOENT);
}

TEST(ArchiveWriter, FileNameWithoutDirectoryIsWrittenInTheWorkingDirectory) {
    ScratchDir dir;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    // After the chdir, the bare name resolves in the scratch directory; the existence check runs
    // before going back.
    ASSERT_EQ(::chdir(dir.path.c_str()), 0);
    write_archive("scen.npz", small_description(1, 1, 0, dated_grid({0.0, 1.0})));
    EXPECT_EQ(sg_io::file_exist("scen.npz"), 0);
    ASSERT_EQ(::chdir(cwd), 0);
}

TEST(ArchiveFormat, ZipFooterIsValidatedAndRandomMembersStream) {
    ScratchDir dir;
    ScenarioArchiveDescription d = small_description(2, 1, 0, dated_grid({0.0, 0.5, 1.0}));
    {
        ScenarioResultWriter w(dir.file("rnd.npz"), d);
        w.write_template();
        // write_rnd_data_start opens an extra member named by its argument; each write_rnd_data
        // call appends one row of two values.
        npy_info info = w.write_rnd_data_start("randoms");
        Array z(2, 0.5);
        w.write_rnd_data(z, info);
        w.write_rnd_data(z, info);
        w.end_write_rnd_data(info);
        w.commit();
    }
    std::vector<char> b = slurp(dir.file("rnd.npz"));
    std::vector<Member> m = walk(b);
    ASSERT_EQ(m.back().name, "randoms");
    // Two calls of two values give shape (2, 1, 2), four doubles after the header.
    EXPECT_EQ(m.back().size, cnpy::create_npy_header<double>({2, 1, 2}).size() + 4 * 8);

    FILE* fp = std::fopen(dir.file("rnd.npz").c_str(), "rb");
    unsigned short n = 0;
    size_t size = 0, offset = 0;
    // parse_zip_footer reads the end record: member count, central directory size and offset.
    // Offset + size + 22 must reach the file's end exactly.
    cnpy::parse_zip_footer(fp, n, size, offset);
    std::fclose(fp);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(offset + size + 22, b.size());
    spit(dir.file("foreign"), std::vector<char>(40, 'x'));
    fp = std::fopen(dir.file("foreign").c_str(), "rb");
    // 40 bytes of 'x' hold no end-record signature.
    EXPECT_THROW(cnpy::parse_zip_footer(fp, n, size, offset), std::runtime_error);
    std::fclose(fp);
    spit(dir.file("short"), std::vector<char>(10, 'x'));
    fp = std::fopen(dir.file("short").c_str(), "rb");
    try {
        // 10 bytes are fewer than the 22-byte record, so the read itself fails.
        cnpy::parse_zip_footer(fp, n, size, offset);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "parse_zip_footer: failed fread");
    }
    std::fclose(fp);
}

TEST(ArchiveWriter, AFullDiskIsReportedAndLeavesNothing) {
    // the file-size limit makes writes fail as on a full disk
    ScratchDir dir;
    const std::string file = dir.file("big.npz");
    ScenarioArchiveDescription d = small_description(200, 2, 1, dated_grid({0.0, 0.5, 1.0, 1.5, 2.0}));
    std::string failure;
    {
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default SIGXFSZ would kill the process when a write passes the limit. Ignored, the
        // write fails with EFBIG instead and the writer sees an error.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // 8192 bytes is far below this archive: data alone is 200 x 3 x 5 x 8 = 24 000 bytes.
        small.rlim_cur = 8192;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        try {
            write_archive(file, d);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
    }
    EXPECT_THAT(failure, HasSubstr("npz_save: failed"));
    EXPECT_NE(sg_io::file_exist(file), 0);
    // The failed archive's partial file is gone, and no target was created.
    EXPECT_TRUE(dir.entries().empty());
}
