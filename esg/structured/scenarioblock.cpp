/*
 * Reads scenario values out of a block stored scenario after scenario, each scenario's rows one
 * after another, so value (s, row, point) sits at s*rows*points + row*points + point. itemAt
 * gathers one item across every scenario of the block, copyTo rebuilds one scenario as a path, and
 * blockOf turns a path into a one-scenario block over a caller's buffer.
 */
#include <esg/structured/scenarioblock.hpp>
#include <ql/errors.hpp>
#include <algorithm>

namespace QuantLib {

    void ScenarioBlock::itemAt(Size row, const LinearInterpolationHelper& at, double* out) const {
        QL_REQUIRE(row < rows, "scenario item row " << row << " is beyond the " << rows
                                                    << " rows of the scenarios");
        QL_REQUIRE(at.lowerIndex < points && at.upperIndex < points,
                   "grid points " << at.lowerIndex << " and " << at.upperIndex
                                  << " are not both on the scenarios' " << points << " points");
        // Successive scenarios are rows*points apart: with 3 rows of 10 points, row 1 at point 4
        // is offset 14 in scenario 0 and 74 in scenario 2.
        const Size stride = rows * points;
        const double* lower = values + row * points + at.lowerIndex;
        const double* upper = values + row * points + at.upperIndex;
        const Real lowerWeight = at.lowerWeight, upperWeight = at.upperWeight;
        for (Size s = 0; s < scenarios; ++s)
            out[s] = weightedReading(lowerWeight, lower[s * stride], upperWeight, upper[s * stride]);
    }

    void ScenarioBlock::copyTo(Size s, ScenarioPath& path) const {
        QL_REQUIRE(s < scenarios && path.paths.size() == rows,
                   "scenario " << s << " of a block of " << scenarios << " into a path of "
                               << path.paths.size() << " rows, the block having " << rows);
        const double* from = scenario(s);
        for (Size a = 0; a < rows; ++a)
            std::copy(from + a * points, from + (a + 1) * points, path.paths[a].get());
        // The path is numbered within the source, not within the block.
        path.scenarioIndex = first + s;
    }

    ScenarioBlock blockOf(const ScenarioPath& path, std::vector<double>& values) {
        const Size rows = path.paths.size(), points = path.timeGrid->size();
        values.resize(rows * points);
        for (Size a = 0; a < rows; ++a)
            std::copy(path.paths[a].get(), path.paths[a].get() + points,
                      values.data() + a * points);
        // The block points into the caller's vector, so it holds only while that vector is neither
        // resized nor destroyed.
        return {values.data(), 1, path.scenarioIndex, rows, points};
    }

}
