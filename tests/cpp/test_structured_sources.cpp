// The scenario path sources (archive and generator) and the discount helpers.
#include "structured_support.hpp"
#include <esg/structured/discounthelper.hpp>
#include <esg/structured/scenariopathsource.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>

using namespace QuantLib;
using namespace structured_test;

namespace {
    // Every test opens the same archive file that the shared fixture's reader already loaded, so
    // the rows can be compared with Archive::instance().row.
    std::string archiveFile() { return Archive::instance().reader().filename(); }
}

// A sequential pass hands out scenarios 0, 1, … in order, each row equal to the archive's. A call
// past the end throws but still advances pathCount, so it reads scenarios + 1 afterwards.
TEST_F(Fixture, FileSourceHandsOutEveryScenarioOnce) {
    ScenarioPathFileHelper source(archiveFile());
    EXPECT_EQ(source.simulNum, scenarios);
    EXPECT_EQ(source.assetNum, 2u);
    EXPECT_EQ(source.asset_location_map(), Archive::instance().reader().location_map());
    for (Size s = 0; s < scenarios; ++s) {
        const ScenarioPath p = source.nextScenarioPath();
        EXPECT_EQ(p.scenarioIndex, s);
        EXPECT_EQ(std::vector<double>(p.paths[1].get(), p.paths[1].get() + steps + 1),
                  Archive::instance().row(s, 1));
    }
    EXPECT_EQ(errorOf([&] { source.nextScenarioPath(); }), "require more simulNum - 12");
    EXPECT_EQ(source.pathCount, scenarios + 1);
    source.reset();
    // Random access leaves the sequential counter alone: after reset pathCount stays 0, and the
    // next sequential call still starts at scenario 0.
    const ScenarioPath five = source.getScenarioPath(5);
    EXPECT_EQ(five.scenarioIndex, 5u);
    EXPECT_EQ(source.pathCount, 0u);
    // the reusing form gives the same numbers in the same arrays
    ScenarioPath reused = source.nextScenarioPath();
    // The first call allocates the arrays; the two reusing calls then give scenarios 1 and 2. The
    // unchanged address shows they wrote into those same arrays.
    const double* storage = reused.paths[0].get();
    source.nextScenarioPath(reused);
    source.nextScenarioPath(reused);
    EXPECT_EQ(reused.scenarioIndex, 2u);
    EXPECT_EQ(reused.paths[0].get(), storage);
    EXPECT_EQ(std::vector<double>(reused.paths[0].get(), reused.paths[0].get() + steps + 1),
              Archive::instance().row(2, 0));
    // An out-of-range index is refused with the same message as running past the end of a pass.
    EXPECT_EQ(errorOf([&] { source.getScenarioPath(12); }), "require more simulNum - 12");
    // A missing file fails in the constructor with the npz loader's std::runtime_error, so errorOf
    // is told to catch that type.
    EXPECT_EQ(errorOf<std::runtime_error>([] { ScenarioPathFileHelper("/nonexistent/x.npz"); }),
              "npz_load: Unable to open file /nonexistent/x.npz (No such file or directory)");
}

TEST_F(Fixture, FileSourceReadsItsPassesInOrderFromTheFileItChecked) {
    // three blocks of scenarios, the last one short
    const TimeGridExt grid = monthlyGrid();
    // One scenario holds two assets, each with one double per grid point. perBlock is how many
    // whole scenarios fit in one read block. n = 2·perBlock + 7 gives two full blocks and a short
    // third block of seven scenarios.
    const Size scenarioBytes = 2 * grid.size() * sizeof(double);
    const Size perBlock = ScenarioPathFileHelper::kBlockBytes / scenarioBytes;
    const Size n = 2 * perBlock + 7;
    archive_test::ScratchDir dir;
    const std::string file = dir.file("blocks.npz");
    archive_test::write_archive(file, archive_test::small_description(n, 1, 1, grid));
    ScenarioPathFileHelper source(file);
    ASSERT_EQ(source.simulNum, n);
    // Each pass resets, allocates on its first call and reuses the arrays afterwards. It checks
    // every sixth time point of both assets against value_at, the function the archive was written
    // from.
    auto readAll = [&] {
        source.reset();
        ScenarioPath path = source.nextScenarioPath();
        for (Size s = 0; s < n; ++s) {
            if (s > 0)
                source.nextScenarioPath(path);
            ASSERT_EQ(path.scenarioIndex, s);
            for (Size a = 0; a < 2; ++a)
                for (Size t = 0; t < grid.size(); t += 6)
                    ASSERT_EQ(path.paths[a][t], archive_test::value_at(s, a, t)) << s;
        }
    };
    // Reading twice shows that reset rewinds the pass across block boundaries.
    readAll();
    readAll();
    // perBlock is the first scenario of the second block, so this random read has to reach past
    // the first block.
    EXPECT_EQ(source.getScenarioPath(perBlock).paths[1][3], archive_test::value_at(perBlock, 1, 3));

    // a file put at the path during a pass: the pass keeps reading the file it
    // checked, but is refused after its last read
    const std::vector<char> bytes = archive_test::slurp(file);
    // The pass opens and checks the file here. Removing it and writing the same bytes to the path
    // creates a different file, while scenarios up to perBlock − 1 come from the block already
    // read.
    source.reset();
    ScenarioPath path = source.nextScenarioPath();
    std::filesystem::remove(file);
    archive_test::spit(file, bytes);
    for (Size s = 1; s < perBlock; ++s)
        source.nextScenarioPath(path);
    EXPECT_EQ(path.paths[0][0], archive_test::value_at(perBlock - 1, 0, 0));
    const std::string changed = "scenario file changed since it was opened - " + file;
    // The first read that needs the second block finds the file changed and throws.
    EXPECT_EQ(errorOf([&] {
                  for (Size s = perBlock; s < n; ++s)
                      source.nextScenarioPath(path);
              }),
              changed);
    // and every later pass is refused before it reads
    source.reset();
    EXPECT_EQ(errorOf([&] { source.nextScenarioPath(); }), changed);
    EXPECT_EQ(errorOf([&] { source.getScenarioPath(0); }), changed);
}

TEST_F(Fixture, APassRefusesAFileCutShortUnderIt) {
    // written over in place as cp does (the same file, cut, then written again),
    // and caught halfway: the pass's next block lies past the file's end
    const TimeGridExt grid = monthlyGrid();
    // The bytes are cut to half their length in place, while the pass holds only its first block.
    // A later block then lies beyond the shortened file.
    const Size perBlock = ScenarioPathFileHelper::kBlockBytes / (2 * grid.size() * sizeof(double));
    const Size n = 3 * perBlock;
    archive_test::ScratchDir dir;
    const std::string file = dir.file("cut.npz");
    archive_test::write_archive(file, archive_test::small_description(n, 1, 1, grid));
    ScenarioPathFileHelper source(file);
    ScenarioPath path = source.nextScenarioPath();
    const std::vector<char> bytes = archive_test::slurp(file);
    archive_test::spit(file, std::vector<char>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    const std::string changed = "scenario file changed since it was opened - " + file;
    EXPECT_EQ(errorOf([&] {
                  for (Size s = 1; s < n; ++s)
                      source.nextScenarioPath(path);
              }),
              changed);
    // pathCount past perBlock shows the whole first block was handed out before the refusal.
    EXPECT_GT(source.pathCount, perBlock);
    source.reset();
    EXPECT_EQ(errorOf([&] { source.nextScenarioPath(); }), changed);
    EXPECT_EQ(errorOf([&] { source.getScenarioPath(0); }), changed);
}

TEST_F(Fixture, APassRefusesAFileWrittenOverAndPutBackUnderIt) {
    // its middle block read while another archive stood in the file, whose
    // own bytes and times were back before the last: only the status-change
    // time tells, and the pass handed out what it read
    const TimeGridExt grid = monthlyGrid();
    const Size perBlock = ScenarioPathFileHelper::kBlockBytes / (2 * grid.size() * sizeof(double));
    const Size n = 3 * perBlock;
    archive_test::ScratchDir dir;
    const std::string file = dir.file("scen.npz"), otherFile = dir.file("other.npz");
    const ScenarioArchiveDescription d = archive_test::small_description(n, 1, 1, grid);
    archive_test::write_archive(file, d);
    archive_test::write_archive(otherFile, d, true, [](Size s, Size a, Size t) {
        return -archive_test::value_at(s, a, t);
    });
    const std::vector<char> original = archive_test::slurp(file),
                            other = archive_test::slurp(otherFile);
    ASSERT_EQ(original.size(), other.size());
    // The file's original status is kept so that put_times_back can restore the times the writes
    // change.
    const struct stat written = archive_test::status_of(file);
    // past the tick of the file system's clock: the writes move the file's times
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ScenarioPathFileHelper source(file);
    ScenarioPath path = source.nextScenarioPath();
    archive_test::write_in_place(file, other);
    for (Size s = 1; s <= perBlock; ++s)
        source.nextScenarioPath(path);
    // Scenario perBlock opens the second block, which was read while the negated archive stood in
    // the file.
    ASSERT_EQ(path.paths[0][0], -archive_test::value_at(perBlock, 0, 0));
    archive_test::write_in_place(file, original);
    // Once the bytes and times are restored, the file looks unchanged except for its status-change
    // time, which user code cannot set back. That time is the check that still refuses the rest of
    // the pass.
    archive_test::put_times_back(file, written);
    EXPECT_EQ(errorOf([&] {
                  for (Size s = perBlock + 1; s < n; ++s)
                      source.nextScenarioPath(path);
              }),
              "scenario file changed since it was opened - " + file);
    // the file holds what was opened: the next pass reads it whole
    source.reset();
    // The reusing form also serves the first scenario of a pass, since path already owns arrays of
    // the right size. Taking time index s % grid.size() checks a different column for each
    // scenario.
    for (Size s = 0; s < n; ++s) {
        source.nextScenarioPath(path);
        ASSERT_EQ(path.paths[1][s % grid.size()], archive_test::value_at(s, 1, s % grid.size()))
            << s;
    }
}

TEST_F(Fixture, EvolverSourceMatchesItsArchive) {
    // These are the same model, calculation and grid as the stored archive, so the generator's
    // paths reproduce its rows to 1e-14.
    auto hw = test_support::hullWhite(test_support::flatCurve(0.03, today), 0.1, 0.01, "HW");
    auto df = ext::make_shared<DiscountFactorCalc>("DF", hw);
    auto rsg = RsgFactory::rsg(long(scenarios), long(steps), 11, 0, false, "pseudo",
                               "mersennetwister", "invnormal");
    archive_test::ScratchDir dir;
    auto gen = EvolverFactory::scenario_generator2({hw}, {df}, Matrix(1, 1, 1.0), monthlyGrid(),
                                                   rsg, dir.file("e.npz"), false);
    ScenarioPathEvolverHelper source(gen);
    EXPECT_EQ(source.asset_location_map(), Archive::instance().reader().location_map());
    EXPECT_EQ(source.simulNum, scenarios);
    // A generator only produces paths in sequence, so random access is refused before reset or any
    // pass.
    EXPECT_EQ(errorOf([&] { source.getScenarioPath(0); }),
              "not implemented - use scenario results file");
    source.reset();
    for (Size s = 0; s < 3; ++s) {
        const ScenarioPath p = source.nextScenarioPath();
        EXPECT_EQ(p.scenarioIndex, s);
        for (Size t = 0; t <= steps; ++t)
            EXPECT_NEAR(p.paths[1][t], Archive::instance().row(s, 1)[t], 1e-14);
    }
    EXPECT_EQ(source.pathCount, 3u);
    // Lookup by calculation name ignores case: "df" finds the calculation stored as "DF", and both
    // helpers resolve to the same rows.
    ScenarioDiscountHelper byGenerator("df", gen), byArchive("DF", archiveFile());
    EXPECT_EQ(byGenerator.discountRow(), byArchive.discountRow());
    EXPECT_EQ(byGenerator.sourceRow(), byArchive.sourceRow());
    EXPECT_EQ(errorOf([&] { ScenarioDiscountHelper("Nope", gen); }),
              "discount item in scenario class for leg is not found - Nope");
    // Through a generator, a model name is not a calculation name, so "HW" is refused as unknown.
    EXPECT_EQ(errorOf([&] { ScenarioDiscountHelper("HW", gen); }), "unknown calc name - HW");
}

TEST_F(Fixture, ScenarioDiscountCarriesTheGridFactorToTheDate) {
    ScenarioDiscountHelper helper("dF", archiveFile());
    // The discount factor is stored in row 1, and the short-rate model it comes from is in row 0.
    EXPECT_EQ(helper.discountRow(), 1u);
    EXPECT_EQ(helper.sourceRow(), 0u);
    const ScenarioResultReader& r = Archive::instance().reader();
    const TimeGridExt& grid = r.grid();
    const ScenarioPath path(3, 2, r.multiPath_ptr(3), grid);
    const DateMCHelper from(today, 0.0, 0, 0.0);
    // `to` is 0.02 years past grid point 5. The helper takes the factor at point 5, carries it
    // over those 0.02 years with the short rate at point 5, and divides by the factor at `from`
    // (point 0).
    const DateMCHelper to(grid.dates()[5] + 9, grid[5] + 0.02, 5, grid[5]);
    const std::vector<double> df = Archive::instance().row(3, 1), hw = Archive::instance().row(3, 0);
    EXPECT_DOUBLE_EQ(helper.discount(path, from, to), df[5] * std::exp(-hw[5] * 0.02) / df[0]);
    EXPECT_DOUBLE_EQ(helper.discount(path, to, to), 1.0);
    // many dates at once: the same numbers, from either helper
    const DateMCHelper later(grid.dates()[9] + 3, grid[9] + 0.01, 9, grid[9]);
    // The batch form takes several dates at once, including `from` itself. Each result must equal
    // the single-date call exactly, for both the scenario helper and the curve helper.
    const DateMCHelper* dates[] = {&to, &later, &from};
    auto curve = ext::make_shared<FlatForward>(today, 0.04, Actual365Fixed());
    const YieldTermstructureDiscountHelper byCurve(curve, grid);
    for (const DiscountHelper* h : {static_cast<const DiscountHelper*>(&helper),
                                    static_cast<const DiscountHelper*>(&byCurve)}) {
        double out[3];
        std::vector<double> values;
        h->discount(blockOf(path, values), from, dates, 3, out);
        for (Size k = 0; k < 3; ++k)
            EXPECT_EQ(out[k], h->discount(path, from, *dates[k]));
    }
    const std::string file = archiveFile();
    EXPECT_EQ(errorOf([&] { ScenarioDiscountHelper("Missing", file); }),
              "discount item in scenario results file(" + file + ") for leg is not found - Missing");
    // the short-rate model is stored too, but its row holds rates, not discount factors
    EXPECT_EQ(errorOf([&] { ScenarioDiscountHelper("hw", file); }),
              "discount item in scenario results file(" + file +
                  ") for leg is a model, not a calculation - hw");
}

TEST_F(Fixture, DiscountSourceMustBeStored) {
    archive_test::ScratchDir dir;
    auto d = archive_test::small_description(2, 1, 1, monthlyGrid());
    // Changing the discount calculation's source to a name the archive does not store makes the
    // helper refuse to build.
    d.assets[1].source = "Elsewhere";
    archive_test::write_archive(dir.file("a.npz"), d);
    EXPECT_EQ(errorOf([&] { ScenarioDiscountHelper("calc0", dir.file("a.npz")); }),
              "discount source irmodel in scenario results file(" + dir.file("a.npz") +
                  ") for discount is not found - Elsewhere");
}

TEST_F(Fixture, CurveDiscountIsTheForwardFactor) {
    // The curve starts 30 days before today, but a flat 4% forward over the 100 days from today
    // still gives exp(−0.04·100/365). The empty path is enough because this helper reads only the
    // curve.
    auto curve = ext::make_shared<FlatForward>(today - 30, 0.04, Actual365Fixed());
    YieldTermstructureDiscountHelper helper(curve, monthlyGrid());
    const DateMCHelper from(today, 0.0, 0, 0.0), to(today + 100, 0.3, 3, 0.25);
    const ScenarioPath path(0, 0, {}, Archive::instance().grid());
    EXPECT_NEAR(helper.discount(path, from, to), std::exp(-0.04 * 100.0 / 365.0), 1e-15);
    EXPECT_EQ(helper.discount(path, to, to), 1.0);
    EXPECT_EQ(helper.dayCounter(), Actual365Fixed());
}
