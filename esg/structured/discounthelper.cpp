/*
 * Discount factors between two dated points of a scenario, taken either from the stored scenarios
 * or from a yield curve that ignores the path. The scenario helper finds two rows once, at
 * construction: the discount item's row and the row of its source model (the short rate). It finds
 * them through a results reader or through an evolver's asset layout, and every later call reads
 * the paths at those two rows. A point off the grid carries its grid point's discount factor
 * forward with the short rate, and the factor between two points is the ratio of their values. The
 * block forms write date-major output, one column of scenarios per target date, with the same
 * numbers as the single-path form.
 */
#include <esg/structured/discounthelper.hpp>
#include <esg/evolver/evolver.hpp>
#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/utilities/nameutils.hpp>
#include <algorithm>
#include <cmath>

namespace QuantLib {

    namespace {
        //! D[i] exp(-r[i] (t - T)) for a helper at time t on grid point i of time T
        inline double scenarioValue(const double* d, const double* r, const DateMCHelper& h) {
            // Worked example: D[i] = 0.95, r[i] = 0.02, time 1.5 on a grid point of time 1.0 gives
            // 0.95 * exp(-0.01) ≈ 0.9405; a helper sitting on its grid time returns D[i]
            // unchanged.
            return d[h.gridIndex] * std::exp(-r[h.gridIndex] * (h.time - h.gridTime));
        }
    }

    ScenarioDiscountHelper::ScenarioDiscountHelper(std::string name, std::string fileName)
    : ScenarioDiscountHelper(std::move(name), ScenarioResultReader(fileName)) {}

    ScenarioDiscountHelper::ScenarioDiscountHelper(std::string name,
                                                   const ScenarioResultReader& reader)
    : name_(std::move(name)) {
        // A negative row means the reader has no item of this name.
        const int row = reader.getAssetCount(name_);
        QL_REQUIRE(row >= 0, "discount item in scenario results file(" << reader.filename()
                                                                       << ") for leg is not found - "
                                                                       << name_);
        // models come first: their rows are rates or prices, not discount factors
        QL_REQUIRE(row >= reader.assetNum() - reader.calcNum(),
                   "discount item in scenario results file(" << reader.filename()
                                                             << ") for leg is a model, not a calculation - "
                                                             << name_);
        // The source's row supplies the rate r that carries values between grid points, so it must
        // exist as well.
        const std::string source = reader.getSourceName(name_);
        const int sourceRow = reader.getAssetCount(source);
        QL_REQUIRE(sourceRow >= 0, "discount source irmodel in scenario results file("
                                       << reader.filename() << ") for discount is not found - "
                                       << source);
        discountRow_ = Size(row);
        sourceRow_ = Size(sourceRow);
    }

    ScenarioDiscountHelper::ScenarioDiscountHelper(std::string name,
                                                   const ext::shared_ptr<IEvolverBase>& evolver)
    : name_(std::move(name)) {
        const std::map<std::string, Size> rows = evolver->asset_location_map();
        // The name is lowercased before the lookup; the same is done for the source below.
        auto it = rows.find(nameutils::lower(name_));
        QL_REQUIRE(it != rows.end(),
                   "discount item in scenario class for leg is not found - " << name_);
        discountRow_ = it->second;
        const std::string source = evolver->get_addi_calc(name_)->source_name();
        auto src = rows.find(nameutils::lower(source));
        QL_REQUIRE(src != rows.end(),
                   "discount source irmodel in scenario class for discount is not found - "
                       << source);
        sourceRow_ = src->second;
    }

    double ScenarioDiscountHelper::discount(const ScenarioPath& path, const DateMCHelper& from,
                                            const DateMCHelper& to) const {
        const double* d = path.paths[discountRow_].get();
        const double* r = path.paths[sourceRow_].get();
        // The ratio of the two values gives the factor, so equal helpers give exactly 1.
        return scenarioValue(d, r, to) / scenarioValue(d, r, from);
    }

    void ScenarioDiscountHelper::discount(const ScenarioBlock& block, const DateMCHelper& from,
                                          const DateMCHelper* const* to, Size n,
                                          double* out) const {
        // Rows and grid points are checked once per block, before any read, so the loops below
        // index the values without further checks.
        QL_REQUIRE(discountRow_ < block.rows && sourceRow_ < block.rows,
                   "discount rows " << discountRow_ << " and " << sourceRow_
                                    << " are not both among the " << block.rows
                                    << " rows of the scenarios");
        QL_REQUIRE(from.gridIndex < block.points, "discount grid point "
                                                      << from.gridIndex << " is beyond the "
                                                      << block.points << " points of the scenarios");
        for (Size k = 0; k < n; ++k)
            QL_REQUIRE(to[k]->gridIndex < block.points,
                       "discount grid point " << to[k]->gridIndex << " is beyond the "
                                              << block.points << " points of the scenarios");
        // Scenario s, row j, grid point i sits at values[s * stride + j * points + i], as the
        // pointer arithmetic below assumes.
        const Size count = block.scenarios, stride = block.rows * block.points;
        // a chunk of scenarios at a time, their values at `from` at hand, date
        // after date
        const Size chunk = 64;
        // This buffer holds at most 64 values, because m never exceeds chunk.
        double atFrom[chunk];
        for (Size first = 0; first < count; first += chunk) {
            // The last chunk may be partial, e.g. 150 scenarios give chunks of 64, 64 and 22.
            const Size m = std::min(chunk, count - first);
            const double* d = block.values + first * stride + discountRow_ * block.points;
            const double* r = block.values + first * stride + sourceRow_ * block.points;
            for (Size s = 0; s < m; ++s)
                atFrom[s] = scenarioValue(d + s * stride, r + s * stride, from);
            for (Size k = 0; k < n; ++k) {
                const DateMCHelper& h = *to[k];
                const double* dk = d + h.gridIndex;
                const double* rk = r + h.gridIndex;
                const Time carried = h.time - h.gridTime;
                // Date k's factors start at out[k * count], and this chunk's scenarios begin at
                // offset first within that column.
                double* column = out + k * count + first;
                for (Size s = 0; s < m; ++s)
                    column[s] = dk[s * stride] * std::exp(-rk[s * stride] * carried) / atFrom[s];
            }
        }
    }

    YieldTermstructureDiscountHelper::YieldTermstructureDiscountHelper(
        const ext::shared_ptr<YieldTermStructure>& curve, const TimeGrid& grid)
    : curve_(curve), grid_(grid) {}

    double YieldTermstructureDiscountHelper::discount(const ScenarioPath&,
                                                      const DateMCHelper& from,
                                                      const DateMCHelper& to) const {
        // Extrapolation is allowed, so dates beyond the curve's last date still get a factor; the
        // path is not read.
        return curve_->discount(curve_->timeFromReference(to.date), true) /
               curve_->discount(curve_->timeFromReference(from.date), true);
    }

    void YieldTermstructureDiscountHelper::discount(const ScenarioBlock& block,
                                                    const DateMCHelper& from,
                                                    const DateMCHelper* const* to, Size n,
                                                    double* out) const {
        const Size count = block.scenarios;
        for (Size k = 0; k < n; ++k) {
            // no path is read: every scenario has the numbers of discount()
            const double factor = curve_->discount(curve_->timeFromReference(to[k]->date), true) /
                                  curve_->discount(curve_->timeFromReference(from.date), true);
            // Every scenario in date k's column gets the same factor.
            std::fill(out + k * count, out + (k + 1) * count, factor);
        }
    }

}
