/*
 * Evolves the equity bases' paths on a time grid. Each evolution takes its row of the multipath
 * from evolution_row and reads the model's own block of normal draws at offset N *
 * random_location_, where N is the number of grid steps. It records each draw at the index of the
 * step that draw ends, and writes each value both into the row and into current_path_arr_. The
 * one-factor model steps a StochasticProcess1D or applies a log-normal closed form. The two-factor
 * model steps a two-dimensional process with two consecutive blocks of draws and reports
 * value(state).
 */
#include <esg/processes/model/equitymodel.hpp>
#include <ql/errors.hpp>
#include <cmath>

namespace QuantLib {

    // ---- one factor ----

    Equity_1FactorModel::Equity_1FactorModel(const std::string& name, const std::string& modelType)
    : ProcessModel(name, modelType) {
        location_ = 0;
    }

    std::vector<std::vector<Real>> Equity_1FactorModel::test_generate(Size nPaths, Size horizon,
                                                                      Size stepsPerYear,
                                                                      Size seed) const {
        return simulate_process1d(nPaths, horizon, stepsPerYear, seed);
    }

    void Equity_1FactorModel::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                         Size, MultiPathExt& multiPath) const {
        const Size n = grid.size();
        if (n == 0)
            return;
        Array& path = evolution_row(grid, randoms, multiPath);
        const auto p = ext::dynamic_pointer_cast<StochasticProcess1D>(process_);
        // The cast yields null when process_ is absent or is not one-dimensional, and the
        // evolution then fails here.
        QL_REQUIRE(p, "Boost assertion failed: px != 0");
        const Size N = n - 1;
        // The draw for step i is z[i]. Index 0 of the draw record is never written, because no
        // step ends at the first grid point.
        const Real* z = randoms.data() + N * random_location_;
        Real x = p->x0();
        path[0] = current_path_arr_[0] = x;
        for (Size i = 0; i < N; ++i) {
            used_random_arr_[i + 1] = z[i];
            x = p->evolve(grid[i], x, grid.dt(i), z[i]);
            path[i + 1] = current_path_arr_[i + 1] = x;
        }
    }

    void Equity_1FactorModel::evolve_lognormal(const TimeGridExt& grid,
                                               const std::vector<Real>& randoms,
                                               MultiPathExt& multiPath, Real x0,
                                               const std::vector<Real>& mean,
                                               const std::vector<Real>& sd) const {
        const Size n = grid.size();
        if (n == 0)
            return;
        Array& path = evolution_row(grid, randoms, multiPath);
        const Size N = n - 1;
        // Coefficients beyond the first N are ignored; fewer than N stops the call before any
        // value is written.
        QL_REQUIRE(mean.size() >= N && sd.size() >= N,
                   "step coefficients for " << mean.size() << " steps, " << N
                   << " needed - " << name_);
        const Real* z = randoms.data() + N * random_location_;
        const Real *m = mean.data(), *s = sd.data();
        Real* used = used_random_arr_.begin();
        Real* out = path.begin();
        Real x = x0;
        out[0] = x;
        for (Size i = 0; i < N; ++i) {
            used[i + 1] = z[i];
            // Example: x = 100, mean 0.01, sd 0.2 and z = 0.5 give 100 exp(0.11), about 111.63.
            x = x * std::exp(m[i] + s[i] * z[i]);
            out[i + 1] = x;
        }
        // The current path is filled in one copy after the loop, so it holds exactly the row's
        // values.
        std::copy(out, out + n, current_path_arr_.begin());
    }

    // ---- two factors ----

    Equity_2FactorModel::Equity_2FactorModel(const std::string& name, const std::string& modelType)
    : ProcessModel(name, modelType) {
        location_ = 0;
    }

    void Equity_2FactorModel::set_array(const TimeGridExt& grid) {
        ProcessModel::set_array(grid);
        // Zero-filled with one entry per grid point, so the second factor's draws line up index by
        // index with used_random_arr_.
        used_random_arr2_ = Array(grid.size(), 0.0);
    }

    std::vector<std::vector<Real>> Equity_2FactorModel::test_generate(Size, Size, Size,
                                                                      Size) const {
        return {};
    }

    Real Equity_2FactorModel::value(const Array& state, Size, Time) const { return state[0]; }

    Array& Equity_2FactorModel::evolution_row2(const TimeGridExt& grid,
                                               const std::vector<Real>& randoms,
                                               MultiPathExt& multiPath) const {
        Array& path = evolution_row(grid, randoms, multiPath);
        // Reallocated only when the grid size has changed since set_array. A record of the same
        // size keeps its old draws until the loop overwrites indices 1 to N.
        if (used_random_arr2_.size() != grid.size())
            used_random_arr2_ = Array(grid.size(), 0.0);
        return path;
    }

    void Equity_2FactorModel::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                         Size, MultiPathExt& multiPath) const {
        const Size n = grid.size();
        if (n == 0)
            return;
        Array& path = evolution_row2(grid, randoms, multiPath);
        QL_REQUIRE(process_, "Boost assertion failed: px != 0");
        const Size N = n - 1;
        const Real* z1 = randoms.data() + N * random_location_;
        // The second factor's block follows the first directly, so this model consumes 2N draws
        // starting at N * random_location_.
        const Real* z2 = z1 + N;
        Array x = process_->initialValues();
        path[0] = current_path_arr_[0] = value(x, 0, grid[0]);
        Array dw(2);
        for (Size i = 0; i < N; ++i) {
            dw[0] = used_random_arr_[i + 1] = z1[i];
            dw[1] = used_random_arr2_[i + 1] = z2[i];
            x = process_->evolve(grid[i], x, grid.dt(i), dw);
            // The state is stepped with both draws at once, and the reported value is taken at the
            // time the step ends.
            path[i + 1] = current_path_arr_[i + 1] = value(x, i + 1, grid[i] + grid.dt(i));
        }
    }

}
