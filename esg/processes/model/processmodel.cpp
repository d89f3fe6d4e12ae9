/*
 * Implements the shared behaviour of the process models. Each model keeps per-path statistics
 * (current, accumulated, average and analytic paths, plus the draws used) in mutable arrays that
 * the scenario generator updates through const calls. The expected order is: set_array to size
 * everything, accumulate_current_path_arr once per path, calculate_factor_aver_path_arr, and then
 * match_state, which shifts each parked path by analytic minus average. Grid preparation rebuilds
 * step coefficients only when the remembered GridStamp no longer fits. The rate helpers at the end
 * work only for models that are also OneFactorAffineModelExt, checked with dynamic_cast.
 */
#include <esg/processes/model/processmodel.hpp>
#include <esg/processes/model/onefactoraffinemodelext.hpp>
#include <ql/errors.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <algorithm>
#include <cmath>

namespace QuantLib {

    // Both locations stay 0 until a subclass's process_list stores the model's path index and
    // random offset.
    ProcessModel::ProcessModel(const std::string& name, const std::string& modelType)
    : ProcessValue(name), accumulated_count_(0), model_type_(modelType), location_(0),
      random_location_(0) {}

    Array ProcessModel::analytic_path(const TimeGridExt& grid) const {
        Array result(grid.size(), 0.0);
        analytic_value(result, grid, 0);
        return result;
    }

    std::string ProcessModel::model_type() const { return model_type_; }
    std::string ProcessModel::source_name() const { return std::string(); }
    std::string ProcessModel::type() const { return std::string(); }
    Size ProcessModel::source_num() const { return 0; }
    std::string ProcessModel::value_kind() const { return "model"; }

    // Every array is zeroed before analytic_value runs, so a model that keeps the failing default
    // throws with fresh zero arrays and a count of 0 already in place.
    void ProcessModel::set_array(const TimeGridExt& grid) {
        const Size n = grid.size();
        current_path_arr_ = Array(n, 0.0);
        accumulated_path_arr_ = Array(n, 0.0);
        aver_path_arr_ = Array(n, 0.0);
        analytic_arr_ = Array(n, 0.0);
        used_random_arr_ = Array(n, 0.0);
        accumulated_count_ = 0;
        analytic_value(analytic_arr_, grid, 0);
    }

    void ProcessModel::set_timeGrid(const TimeGridExt& grid) const {
        // a build that fails leaves no grid behind: the next use tries again
        stamp_.clear();
        build_timeGrid(grid);
        stamp_.record(grid);
    }

    // An empty grid returns without building or stamping, so the stamp keeps whatever grid it held
    // before.
    void ProcessModel::prepare_timeGrid(const TimeGridExt& grid) const {
        if (grid.size() == 0 || stamp_.fits(grid))
            return;
        set_timeGrid(grid);
    }

    Size ProcessModel::state_rows() const { return 1; }

    void ProcessModel::write_state(Array& state) const {
        park_row(current_path_arr_, state, 0, 1);
    }

    void ProcessModel::match_state(Array& state) const { momentmatching(state); }

    Size ProcessModel::draw_rows() const { return 1; }

    // The `count` equal rows are n = rows.size() / count wide. For example, with 10 values and
    // count 2, n = 5; a 3-value `from` at k = 1 fills rows[5..7] and zeroes rows[8..9]. A longer
    // `from` is cut to n.
    void ProcessModel::park_row(const Array& from, Array& rows, Size k, Size count) {
        const Size n = rows.size() / count;
        const Size m = std::min(n, from.size());
        std::copy(from.begin(), from.begin() + m, rows.begin() + k * n);
        std::fill(rows.begin() + k * n + m, rows.begin() + (k + 1) * n, 0.0);
    }

    // `to` is reallocated only when its size differs from the row width, so repeated restores of
    // the same layout reuse its storage.
    void ProcessModel::restore_row(const Array& rows, Array& to, Size k, Size count) {
        const Size n = rows.size() / count;
        if (to.size() != n)
            to = Array(n);
        std::copy(rows.begin() + k * n, rows.begin() + (k + 1) * n, to.begin());
    }

    // Only row 0 is written here, but the row width comes from draw_rows(), so an override
    // returning more rows narrows that row.
    void ProcessModel::write_draws(Array& draws) const {
        park_row(used_random_arr_, draws, 0, draw_rows());
    }

    void ProcessModel::restore_draws(const Array& draws) const {
        restore_row(draws, used_random_arr_, 0, draw_rows());
    }

    void ProcessModel::set_result_array_ptr(const ext::shared_ptr<Array>&,
                                            std::vector<std::pair<std::string, Size>>) const {}

    void ProcessModel::analytic_value(Array&, const TimeGridExt&, int) const {
        QL_FAIL("not implemented - " << name_);
    }

    std::vector<std::vector<Real>> ProcessModel::test_generate(Size, Size, Size, Size) const {
        return {};
    }

    void ProcessModel::set_model_internal_random(const TimeGridExt&, Size) {}

    // Example: x = 0.03, average 0.025, analytic 0.02 gives 0.025. The path's mean is replaced by
    // the analytic expectation. set_array (or set_aver_path_arr) must have sized the statistics
    // first, or the size check fails.
    void ProcessModel::momentmatching(Array& x) const {
        // a path longer than the statistics would read past their end
        QL_REQUIRE(x.size() <= aver_path_arr_.size() && x.size() <= analytic_arr_.size(),
                   "momentmatching: path size (" << x.size()
                   << ") exceeds the size of the average path (" << aver_path_arr_.size()
                   << ") - " << name_);
        for (Size i = 0; i < x.size(); ++i)
            x[i] = x[i] - aver_path_arr_[i];
        for (Size i = 0; i < x.size(); ++i)
            x[i] = x[i] + analytic_arr_[i];
        // runs once per path: reuse the current path's storage when it fits
        if (current_path_arr_.size() != x.size())
            current_path_arr_ = Array(x.size());
        std::copy(x.begin(), x.end(), current_path_arr_.begin());
    }

    // Only the common prefix of the two arrays is added, yet the count grows by one on every call,
    // even when the current path is empty.
    void ProcessModel::accumulate_current_path_arr() const {
        const Size n = std::min(accumulated_path_arr_.size(), current_path_arr_.size());
        for (Size i = 0; i < n; ++i)
            accumulated_path_arr_[i] += current_path_arr_[i];
        ++accumulated_count_;
    }

    // Example: after 4 paths an accumulated value of 0.1 gives an average of 0.025. When nothing
    // has been accumulated, the previous average stays as it was.
    void ProcessModel::calculate_factor_aver_path_arr() const {
        if (accumulated_path_arr_.empty())
            return;
        // nothing accumulated yet: leave the average at zero rather than 0 * inf
        if (accumulated_count_ == 0)
            return;
        if (aver_path_arr_.size() != accumulated_path_arr_.size())
            aver_path_arr_ = Array(accumulated_path_arr_.size(), 0.0);
        const double f = 1.0 / static_cast<double>(accumulated_count_);
        for (Size i = 0; i < accumulated_path_arr_.size(); ++i)
            aver_path_arr_[i] = f * accumulated_path_arr_[i];
    }

    // The factor index is ignored: a one-factor model has a single accumulated path.
    const Array& ProcessModel::accumulated_path_arr(Size) const { return accumulated_path_arr_; }

    const Array& ProcessModel::aver_path_arr(Size) const { return aver_path_arr_; }

    void ProcessModel::set_aver_path_arr(Size, const Array& arr) const { aver_path_arr_ = arr; }

    // The buffer is state_rows() rows, each as long as the current path, so an override writing
    // more rows gets room for them.
    Array ProcessModel::current_factor_arr() const {
        Array state(state_rows() * current_path_arr_.size(), 0.0);
        write_state(state);
        return state;
    }

    void ProcessModel::evolve_all(const TimeGridExt&, const std::vector<Real>&, Size,
                                  MultiPathExt&) const {
        QL_FAIL("not implemented");
    }

    void ProcessModel::evolve_all(const TimeGridExt&, const std::vector<Real>&,
                                  const std::vector<Real>&, const std::vector<Real>&, Size,
                                  MultiPathExt&) const {
        QL_FAIL("not implemented");
    }

    void ProcessModel::evolve_all(const TimeGridExt&, std::vector<std::vector<Real>>&, Size,
                                  MultiPathExt&) const {
        QL_FAIL("not implemented");
    }

    // The draws are laid out factor by factor in blocks of N = n - 1. The model's last block ends
    // at (random_location_ + factors()) * N. Example: n = 13, offset 2 and one factor need at
    // least 3 * 12 = 36 numbers. The current path and used draws are resized here so that
    // step_path can write through raw pointers.
    Array& ProcessModel::evolution_row(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                       MultiPathExt& multiPath) const {
        const Size n = grid.size();
        QL_REQUIRE(location_ < multiPath.paths.size(),
                   "path index " << location_ << " out of range: " << multiPath.paths.size()
                                 << " paths - " << name_);
        Array& path = multiPath.paths[location_];
        QL_REQUIRE(path.size() >= n, "path row " << location_ << " has " << path.size()
                   << " values, the grid " << n << " - " << name_);
        const Size N = n - 1, end = random_location_ + factors();
        QL_REQUIRE(randoms.size() >= end * N,
                   "random sequence too short: " << randoms.size() << " numbers, "
                   << end * N << " needed - " << name_);
        if (current_path_arr_.size() != n)
            current_path_arr_ = Array(n, 0.0);
        if (used_random_arr_.size() != n)
            used_random_arr_ = Array(n, 0.0);
        return path;
    }

    // Example: horizon 2 with 12 steps per year gives S = 24 and dt = 1/12. Each path takes one
    // 24-number Gaussian sequence and holds 25 values starting at x0. Step i evolves the process
    // from time dt * i. Paths for different k come from consecutive sequences of the same
    // generator, so a seed reproduces the whole set.
    std::vector<std::vector<Real>> ProcessModel::simulate_process1d(Size nPaths, Size horizon,
                                                                    Size stepsPerYear,
                                                                    Size seed) const {
        QL_REQUIRE(horizon >= 1, "horizon must be at least 1 year");
        QL_REQUIRE(stepsPerYear >= 1, "steps per year must be at least 1");
        const auto p = ext::dynamic_pointer_cast<StochasticProcess1D>(process_);
        // A process that is missing or not one-dimensional fails here, before any random numbers
        // are drawn.
        QL_REQUIRE(p, "Boost assertion failed: px != 0");
        const Real x0 = p->x0();
        const Size S = horizon * stepsPerYear;
        const Real dt = 1.0 / static_cast<Real>(stepsPerYear);
        // The simulation steps the process directly; the model's own step
        // coefficients belong to the scenario grid and are left untouched.
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(S, seed);
        std::vector<std::vector<Real>> result;
        result.reserve(nPaths);
        for (Size k = 0; k < nPaths; ++k) {
            const std::vector<Real>& z = rsg.nextSequence().value;
            std::vector<Real> path(S + 1);
            path[0] = x0;
            for (Size i = 0; i < S; ++i)
                path[i + 1] = p->evolve(dt * i, path[i], dt, z[i]);
            result.push_back(std::move(path));
        }
        return result;
    }

    namespace {
        // Any model that is not a OneFactorAffineModelExt fails with "not support function", so
        // the four rate helpers below throw for it.
        const OneFactorAffineModelExt* as_affine(const ProcessModel* m) {
            const auto* affine = dynamic_cast<const OneFactorAffineModelExt*>(m);
            QL_REQUIRE(affine != nullptr, "not support function");
            return affine;
        }
        // Affine zero-coupon price A(t, T) exp(-B(t, T) r) at short rate r.
        Real bond(const OneFactorAffineModelExt* m, Time t, Time T, Real r) {
            return m->A(t, T) * std::exp(-m->B(t, T) * r);
        }
    }

    // now == maturity is accepted and prices the bond at A(t, t) exp(-B(t, t) r).
    Real ProcessModel::model_discountBond(Time now, Time maturity, Real rate) const {
        const OneFactorAffineModelExt* m = as_affine(this);
        QL_REQUIRE(now <= maturity,
                   "time interval(maturity - now) must be positive - " << maturity - now);
        return bond(m, now, maturity, rate);
    }

    Real ProcessModel::model_discount(Time t) const {
        return as_affine(this)->discount(t);
    }

    // Continuously compounded yield -ln P(now, now + tau) / tau; the length must be strictly
    // positive, so a zero tenor fails instead of dividing by zero.
    Real ProcessModel::model_spot(Time now, Time spot_maturity_t, Real rate) const {
        const OneFactorAffineModelExt* m = as_affine(this);
        // the second argument is a length from `now`; it divides, so it must be positive
        QL_REQUIRE(spot_maturity_t > 0.0,
                   "time interval(spot_maturity_t) must be positive - " << spot_maturity_t);
        return -std::log(bond(m, now, now + spot_maturity_t, rate)) / spot_maturity_t;
    }

    // Both bonds are priced from `now` at the same short rate, giving ln(P(now, T1) / P(now, T2))
    // / period. A start_t of 0 reduces this to model_spot over the same period.
    Real ProcessModel::model_forward(Time now, Time start_t, Time forward_period_t,
                                     Real rate) const {
        const OneFactorAffineModelExt* m = as_affine(this);
        QL_REQUIRE(start_t >= 0.0, "time interval(start_t) must not be negative - " << start_t);
        QL_REQUIRE(forward_period_t > 0.0,
                   "time interval(forward_period_t) must be positive - " << forward_period_t);
        const Time T1 = now + start_t, T2 = T1 + forward_period_t;
        return std::log(bond(m, now, T1, rate) / bond(m, now, T2, rate)) / forward_period_t;
    }

}
