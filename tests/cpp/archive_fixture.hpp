// Helpers shared by the archive and scenario tests: a scratch directory and a
// small archive written through the writer's description interface.
#ifndef esg_tests_cpp_archive_fixture_hpp
#define esg_tests_cpp_archive_fixture_hpp

#include "support.hpp"
#include <esg/evolver/scenarioresultwriter.hpp>
#include <esg/utilities/esgutil.hpp>
#include <ql/time/date.hpp>
#include <ql/errors.hpp>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <time.h>

namespace archive_test {

    using namespace QuantLib;

    using test_support::ScratchDir;

    inline std::vector<char> slurp(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in),
                                 std::istreambuf_iterator<char>());
    }

    inline void spit(const std::string& file, const std::vector<char>& bytes) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }

    //! `bytes` written over the file from its start in place: not cut, as spit() cuts it
    inline void write_in_place(const std::string& file, const std::vector<char>& bytes) {
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        QL_REQUIRE(out.flush(), "cannot write over " << file);
    }

    /*! the file's access and modification times set to those of `before`
        (its status-change time moves: no call sets that one back) */
    inline void put_times_back(const std::string& file, const struct stat& before) {
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        QL_REQUIRE(::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0,
                   "cannot set the times of " << file);
    }

    /*! the file's access and modification times set an hour back: a file
        nobody has written lately, whose damage the reader does not take for
        a write under way */
    inline void left_alone(const std::string& file) {
        const struct timespec hourAgo = {::time(nullptr) - 3600, 0};
        const struct timespec times[2] = {hourAgo, hourAgo};
        QL_REQUIRE(::utimensat(AT_FDCWD, file.c_str(), times, 0) == 0,
                   "cannot set the times of " << file);
    }

    //! the file's status
    inline struct stat status_of(const std::string& file) {
        struct stat st;
        QL_REQUIRE(::stat(file.c_str(), &st) == 0, "cannot stat " << file);
        return st;
    }

    //! a dated grid: times t_i with dates ref + round(365 * t_i) days
    inline TimeGridExt dated_grid(const std::vector<Time>& times,
                                  const Date& ref = Date(15, March, 2024)) {
        std::vector<Date> dates;
        for (Time t : times)
            dates.push_back(ref + Integer(t * 365.0 + 0.5));
        return TimeGridExt(times.begin(), times.end(), dates);
    }

    //! value stored at (scenario s, asset a, point t) by write_small_archive
    inline double value_at(Size s, Size a, Size t) { return 100.0 * s + 10.0 * a + t + 0.25; }

    /*! An archive of `scenarios` scenarios over `models` models and `calcs`
        calculations on the given grid (write_archive() stores value_at(s, a,
        t) at every point). */
    inline ScenarioArchiveDescription small_description(Size scenarios, Size models, Size calcs,
                                                        const TimeGridExt& grid,
                                                        bool modelMomentMatch = false) {
        ScenarioArchiveDescription d;
        d.grid = grid;
        d.modelNum = models;
        d.simulNum = scenarios;
        for (Size m = 0; m < models; ++m)
            d.assets.push_back({"Model" + std::to_string(m), "HullWhite1F", "model",
                                "Model" + std::to_string(m)});
        for (Size c = 0; c < calcs; ++c)
            d.assets.push_back({"Calc" + std::to_string(c), "HullWhite1F", "spot", "Model0"});
        d.randomType = "Pseudo";
        d.randomSubtype = "InvNormal";
        d.seed = 42;
        d.skip = 3;
        d.modelMomentMatch = modelMomentMatch;
        d.hashCode = "hash-123";
        d.inputJsonSize = 7;
        return d;
    }

    //! the value stored at (scenario, asset, point)
    typedef std::function<double(Size, Size, Size)> StoredValue;

    /*! the archive of `d`, its values those of `value` (value_at unless
        given); with `withTables` false it stops after `data` */
    inline void write_archive(const std::string& path, const ScenarioArchiveDescription& d,
                              bool withTables = true, const StoredValue& value = value_at) {
        ScenarioResultWriter w(path, d);
        w.write_template();
        npy_info info = w.write_data_start();
        const Size A = d.assets.size(), T = d.grid.size();
        Array row(T);
        std::vector<std::vector<double>> sums(A, std::vector<double>(T, 0.0));
        for (Size s = 0; s < d.simulNum; ++s)
            for (Size a = 0; a < A; ++a) {
                for (Size t = 0; t < T; ++t) {
                    row[t] = value(s, a, t);
                    sums[a][t] += row[t];
                }
                w.write_data(row, info.file);
            }
        w.end_write_data(info);
        if (withTables) {
            for (auto& r : sums)
                for (double& v : r)
                    v /= double(d.simulNum);
            std::vector<std::vector<double>> models(sums.begin(), sums.begin() + d.modelNum);
            if (d.modelMomentMatch) {
                w.write_singlepath_custom_data("average_data", models);
                w.write_singlepath_custom_data("mm_average_data", sums);
            } else {
                w.write_singlepath_custom_data("average_data", sums);
            }
            std::vector<std::vector<double>> analytic(d.modelNum, std::vector<double>(T, 1.5));
            w.write_singlepath_custom_data("analytic_data", analytic);
            std::vector<std::vector<double>> corr(d.modelNum,
                                                  std::vector<double>(d.modelNum, 0.0));
            for (Size i = 0; i < d.modelNum; ++i)
                corr[i][i] = 1.0;
            w.write_array2d_data("correlation", corr, {d.modelNum, d.modelNum});
            w.write_array2d_data("correlation_chol", corr, {d.modelNum, d.modelNum});
            w.write_input_json_data("input_json", "{\"a\":1}");
        }
        w.commit();
    }
}

#endif
