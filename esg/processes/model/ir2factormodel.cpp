/*
 * Implements the shared machinery of the two-factor short-rate models: the x and y factor paths,
 * their sums over scenarios and averages, the second factor's draws, and stepping the model's
 * two-dimensional process. set_array sizes the per-grid arrays, and a subclass sizes the factor
 * paths through size_factor_paths. evolve_all or test_generate then run the process and turn each
 * state into a rate with the subclass's value. accumulate_current_path_arr followed by
 * calculate_factor_aver_path_arr builds the averages. The accessors map factor 1 to x, 2 to y and
 * every other index, 0 included, to the rate path kept by ProcessModel.
 */
#include <esg/processes/model/ir2factormodel.hpp>
#include <ql/errors.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <algorithm>

namespace QuantLib {

    namespace {
        // Adds only over the shorter of the two lengths, so a short path leaves the accumulator's
        // tail unchanged and a long one has its extra points ignored.
        void accumulate(Array& sum, const Array& path) {
            const Size n = std::min(sum.size(), path.size());
            for (Size j = 0; j < n; ++j)
                sum[j] += path[j];
        }

        void average(Array& aver, const Array& sum, Real f) {
            // The average always takes the accumulator's length; f is the reciprocal of the
            // scenario count, e.g. 4 scenarios give f = 0.25.
            if (aver.size() != sum.size())
                aver = Array(sum.size(), 0.0);
            for (Size j = 0; j < sum.size(); ++j)
                aver[j] = sum[j] * f;
        }
    }

    IR_2FactorModel::IR_2FactorModel(const std::string& name, const std::string& modelType)
    : IR_ProcessModel(name, modelType) {
        location_ = 0;
    }

    void IR_2FactorModel::set_array(const TimeGridExt& grid) {
        // The factor paths themselves are not sized here; size_factor_paths does that.
        ProcessModel::set_array(grid);
        const Size n = grid.size();
        x_accumulated_path_arr_ = Array(n, 0.0);
        y_accumulated_path_arr_ = Array(n, 0.0);
        x_aver_path_arr_ = Array(n, 0.0);
        y_aver_path_arr_ = Array(n, 0.0);
        second_used_random_arr_ = Array(n, 0.0);
    }

    void IR_2FactorModel::set_model_internal_random(const TimeGridExt&, Size) {}

    void IR_2FactorModel::size_factor_paths(Size n) const {
        x_path_arr_ = Array(n, 0.0);
        y_path_arr_ = Array(n, 0.0);
    }

    void IR_2FactorModel::check_factor_paths(Size n) const {
        QL_REQUIRE(x_path_arr_.size() >= n && y_path_arr_.size() >= n,
                   "set_timeGrid not called: the factor paths hold " << x_path_arr_.size()
                   << " values, the grid " << n << " - " << name_);
    }

    void IR_2FactorModel::accumulate_current_path_arr() const {
        // The base sums the rate path first, then x and y, so all three accumulators advance
        // together for each scenario.
        ProcessModel::accumulate_current_path_arr();
        accumulate(x_accumulated_path_arr_, x_path_arr_);
        accumulate(y_accumulated_path_arr_, y_path_arr_);
    }

    void IR_2FactorModel::calculate_factor_aver_path_arr() const {
        ProcessModel::calculate_factor_aver_path_arr();
        // With no scenario accumulated, the factor averages keep their previous contents instead
        // of dividing by zero.
        if (accumulated_count_ == 0)
            return;
        const Real f = 1.0 / static_cast<Real>(accumulated_count_);
        average(x_aver_path_arr_, x_accumulated_path_arr_, f);
        average(y_aver_path_arr_, y_accumulated_path_arr_, f);
    }

    const Array& IR_2FactorModel::accumulated_path_arr(Size factor) const {
        switch (factor) {
          case 1:
            return x_accumulated_path_arr_;
          case 2:
            return y_accumulated_path_arr_;
          default:
            return accumulated_path_arr_;
        }
    }

    const Array& IR_2FactorModel::aver_path_arr(Size factor) const {
        switch (factor) {
          case 1:
            return x_aver_path_arr_;
          case 2:
            return y_aver_path_arr_;
          default:
            return aver_path_arr_;
        }
    }

    void IR_2FactorModel::set_aver_path_arr(Size factor, const Array& arr) const {
        switch (factor) {
          case 1:
            x_aver_path_arr_ = arr;
            break;
          case 2:
            y_aver_path_arr_ = arr;
            break;
          default:
            aver_path_arr_ = arr;
        }
    }

    void IR_2FactorModel::write_state(Array& state) const {
        // The state holds three rows of equal length, so its size over 3 is the grid length the
        // factor paths must cover; e.g. a state of 15 values needs paths of at least 5.
        const Size n = state.size() / 3;
        QL_REQUIRE(x_path_arr_.size() >= n && y_path_arr_.size() >= n,
                   "factor paths of " << name_ << " do not cover the grid");
        park_row(current_path_arr_, state, 0, 3);
        park_row(x_path_arr_, state, 1, 3);
        park_row(y_path_arr_, state, 2, 3);
    }

    void IR_2FactorModel::write_draws(Array& draws) const {
        park_row(used_random_arr_, draws, 0, 2);
        park_row(second_used_random_arr_, draws, 1, 2);
    }

    void IR_2FactorModel::restore_draws(const Array& draws) const {
        restore_row(draws, used_random_arr_, 0, 2);
        restore_row(draws, second_used_random_arr_, 1, 2);
    }

    Real IR_2FactorModel::value(const Array&, Size, Time) const {
        fail_not_supported("value");
    }

    void IR_2FactorModel::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                     Size, MultiPathExt& multiPath) const {
        QL_REQUIRE(process_, "Boost assertion failed: px != 0");
        const Size n = grid.size();
        if (n == 0)
            return;
        Array& path = evolution_row(grid, randoms, multiPath);
        if (second_used_random_arr_.size() != n)
            second_used_random_arr_ = Array(n, 0.0);
        // N steps join n grid points; the draws lie in blocks of N per factor, with the first
        // factor at block R and the second at block R + 1. With n = 5 and R = 2, step i reads
        // randoms[8 + i] and randoms[12 + i].
        const Size N = n - 1, R = random_location_;
        Array s = process_->initialValues();
        // Index 0 of both draw arrays is not written; point 0 is the rate of the process's initial
        // state at the grid's first time.
        path[0] = current_path_arr_[0] = value(s, 0, grid[0]);
        Array dw(2, 0.0);
        for (Size i = 0; i < N; ++i) {
            dw[0] = used_random_arr_[i + 1] = randoms[R * N + i];
            dw[1] = second_used_random_arr_[i + 1] = randoms[(R + 1) * N + i];
            const Time t = grid[i], dt = grid.dt(i);
            s = process_->evolve(t, s, dt, dw);
            path[i + 1] = current_path_arr_[i + 1] = value(s, i + 1, t + dt);
        }
    }

    std::vector<std::vector<Real>> IR_2FactorModel::test_generate(Size nPaths, Size horizon,
                                                                  Size stepsPerYear,
                                                                  Size seed) const {
        QL_REQUIRE(horizon >= 1, "horizon must be at least 1 year");
        QL_REQUIRE(stepsPerYear >= 1, "steps per year must be at least 1");
        QL_REQUIRE(process_, "Boost assertion failed: px != 0");
        // With horizon 2 and stepsPerYear 4, S = 8 steps of dt = 0.25 give paths of 9 values.
        const Size S = horizon * stepsPerYear;
        const Real dt = 1.0 / static_cast<Real>(stepsPerYear);
        // the two factors' draws of a step are z[i] and z[S + i]
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(2 * S, seed);
        std::vector<std::vector<Real>> result;
        result.reserve(nPaths);
        Array dw(2);
        for (Size k = 0; k < nPaths; ++k) {
            // One fresh sequence of 2S draws per path, taken in order from the seeded generator.
            const std::vector<Real>& z = rsg.nextSequence().value;
            std::vector<Real> path(S + 1);
            // Every path restarts from the initial values at time 0; value receives indices of
            // this test grid, not of the model's grid.
            Array s = process_->initialValues();
            path[0] = value(s, 0, 0.0);
            for (Size i = 0; i < S; ++i) {
                dw[0] = z[i];
                dw[1] = z[S + i];
                s = process_->evolve(dt * i, s, dt, dw);
                path[i + 1] = value(s, i + 1, dt * (i + 1));
            }
            result.push_back(std::move(path));
        }
        return result;
    }

}
