// Base of the process models, the per-scenario path record and the grid key of step coefficients.
#ifndef esg_processes_model_processmodel_hpp
#define esg_processes_model_processmodel_hpp

#include <esg/processes/model/gridstamp.hpp>
#include <esg/processvalue/processvalue.hpp>
#include <esg/time/timegridext.hpp>
#include <ql/math/array.hpp>
#include <ql/shared_ptr.hpp>
#include <ql/stochasticprocess.hpp>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace QuantLib {

    //! The per-scenario record into which the models write their paths.
    /*! `paths` holds one row per path index (the models in their order, then
        the path calculations when the scenario generator builds it), each row
        with one value per grid point.  A model writes only paths[location]. */
    struct MultiPathExt {
        MultiPathExt() = default;
        //! the grid and `nPaths` rows of grid.size() zeros
        MultiPathExt(const TimeGridExt& g, Size nPaths)
        : grid(g), paths(nPaths, Array(g.size(), 0.0)) {}
        TimeGridExt grid;
        std::vector<Array> paths;
    };

    //! Abstract base of every stochastic model of the library.
    /*! Random layout read by evolve_all: one vector per scenario of length
        (total factors) x (n - 1) for a grid of n points, factor by factor;
        factor f of a model uses the block starting at
        (random_location_ + f) * (n - 1), element i driving the step from
        grid point i to i + 1.

        The path statistics, the used draws, the current path and the two
        locations are mutable: the scenario generator updates them through
        const operations, holding the model meanwhile (ValueClaim), so that a
        second generation over it is refused while the first runs.
    */
    class ProcessModel : public ProcessValue {
      public:
        ProcessModel(const std::string& name, const std::string& modelType);

        //! \name ProcessValue interface
        //@{
        //! zeros of the grid's size filled by analytic_value(result, grid, 0)
        Array analytic_path(const TimeGridExt& grid) const override;
        std::string model_type() const override;
        std::string source_name() const override;   // ""
        std::string type() const override;          // ""
        Size source_num() const override;           // 0
        /*! zero arrays of the grid's size for the current, accumulated, average,
            analytic paths and the used draws; count 0; then analytic_value */
        void set_array(const TimeGridExt& grid) override;
        //! "model"
        std::string value_kind() const override;
        //@}

        //! number of random factors read per step (1 or 2)
        virtual Size factors() const = 0;

        //! \name Grid preparation
        /*! A model precomputes its step coefficients for one grid
            (build_timeGrid); the base remembers which grid they belong to, so
            that a model shared by two generators, or re-parametrised by a
            calibration, is rebuilt before it steps on another grid. */
        //@{
        //! builds the step coefficients for `grid` now and remembers the grid
        void set_timeGrid(const TimeGridExt& grid) const;
        /*! set_timeGrid(grid) unless the coefficients already belong to
            `grid`; an empty grid has no steps and needs nothing */
        void prepare_timeGrid(const TimeGridExt& grid) const;
        //@}

        //! \name Scenario state
        /*! What moment matching keeps of a scenario between its two passes:
            state_rows() rows of one value per grid point, the path first, then
            what the model's path calculations read besides (a two-factor
            short-rate model: its factor paths).  The generator records a
            scenario's averages (accumulate_current_path_arr), writes its state
            (write_state) and later hands the same state back to be matched
            (match_state). */
        //@{
        //! rows of the state; 1 (the path) by default
        virtual Size state_rows() const;
        /*! writes the current state into `state`, state_rows() rows of
            state.size() / state_rows() values; by default the current path */
        virtual void write_state(Array& state) const;
        /*! matches a state written by write_state to the averages: it becomes
            the model's current state, and its first row the matched path;
            by default momentmatching on the path */
        virtual void match_state(Array& state) const;
        /*! The draws that made the current path, which the return
            calculations read again (a bond return's shock): parked and
            restored with the state, never matched. draw_rows() rows of
            draws.size() / draw_rows() values, 1 by default. */
        virtual Size draw_rows() const;
        //! writes the current path's draws, zeros beyond them
        virtual void write_draws(Array& draws) const;
        //! makes draws written by write_draws the current path's draws again
        virtual void restore_draws(const Array& draws) const;
        //@}

        //! no effect
        virtual void set_result_array_ptr(const ext::shared_ptr<Array>& arr,
                                          std::vector<std::pair<std::string, Size>> names) const;
        //! expected value at every grid point; default fails "not implemented - <name>"
        virtual void analytic_value(Array& out, const TimeGridExt& grid, int flag) const;
        //! stand-alone test simulation; default returns an empty list
        virtual std::vector<std::vector<Real>> test_generate(Size nPaths, Size horizon,
                                                              Size stepsPerYear, Size seed) const;
        //! stores the path index and random offset; may append the model's process
        virtual void process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                                  Size location, Size randomLocation) = 0;
        //! no effect by default
        virtual void set_model_internal_random(const TimeGridExt& grid, Size seed);
        //! the path alone: x = x - average + analytic; the current path becomes a copy of x
        virtual void momentmatching(Array& x) const;
        //! accumulated += current path; count += 1
        virtual void accumulate_current_path_arr() const;
        //! average = accumulated * (1 / count)
        virtual void calculate_factor_aver_path_arr() const;
        //! the accumulated path (the index selects a factor only in two-factor models)
        virtual const Array& accumulated_path_arr(Size factor) const;
        //! the average path (the index selects a factor only in two-factor models)
        virtual const Array& aver_path_arr(Size factor) const;
        //! the average path becomes a copy of `arr`
        virtual void set_aver_path_arr(Size factor, const Array& arr) const;
        //! the current state (write_state) of the current path's length
        virtual Array current_factor_arr() const;
        //! writes the whole path of one scenario; default fails "not implemented"
        virtual void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                Size modelCount, MultiPathExt& multiPath) const;
        //! fails "not implemented"
        virtual void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms1,
                                const std::vector<Real>& randoms2,
                                const std::vector<Real>& randoms3, Size modelCount,
                                MultiPathExt& multiPath) const;
        //! fails "not implemented"
        virtual void evolve_all(const TimeGridExt& grid, std::vector<std::vector<Real>>& randoms,
                                Size modelCount, MultiPathExt& multiPath) const;

        //! \name Model rate functions (one-factor affine models only)
        //@{
        Real model_discountBond(Time now, Time maturity, Real rate) const;
        Real model_discount(Time t) const;
        //! continuously compounded spot rate from `now` over the length `spot_maturity_t`
        Real model_spot(Time now, Time spot_maturity_t, Real rate) const;
        //! forward rate from now+start_t over the length forward_period_t
        Real model_forward(Time now, Time start_t, Time forward_period_t, Real rate) const;
        //@}

        //! \name Inspectors
        //@{
        const ext::shared_ptr<StochasticProcess>& process() const { return process_; }
        Size location() const { return location_; }
        Size random_location() const { return random_location_; }
        const Array& analytic_arr() const { return analytic_arr_; }
        const Array& used_random_arr() const { return used_random_arr_; }
        Size accumulated_count() const { return accumulated_count_; }
        //@}

      protected:
        //! row k of the `count` rows of `rows`: a copy of `from`, zeros beyond it
        static void park_row(const Array& from, Array& rows, Size k, Size count);
        //! `to` becomes row k of the `count` rows of `rows`
        static void restore_row(const Array& rows, Array& to, Size k, Size count);
        //! precomputes what the steps need on this grid (called by set_timeGrid)
        virtual void build_timeGrid(const TimeGridExt& grid) const = 0;
        //! the step coefficients no longer hold (new parameters): the next use rebuilds them
        void forget_timeGrid() const { stamp_.clear(); }
        /*! checks the path row, the draws (factors() blocks from the random
            offset on) and sizes the current path and the used draws for one
            evolution on `grid`, and returns the model's row of `multiPath`;
            call only with a non-empty grid */
        Array& evolution_row(const TimeGridExt& grid, const std::vector<Real>& randoms,
                             MultiPathExt& multiPath) const;
        /*! One evolution of a one-factor path: the state follows
            x_{i+1} = step(i, x_i, z_i) from x0, with z_i the model's draw of
            step i, and grid point i receives output(i, x_i); writes the model's
            row, the current path and the used draws (entry 0 is 0). */
        template <class Step, class Output>
        void step_path(const TimeGridExt& grid, const std::vector<Real>& randoms,
                       MultiPathExt& multiPath, Real x0, Step step, Output output) const {
            const Size n = grid.size();
            if (n == 0)
                return;
            Array& path = evolution_row(grid, randoms, multiPath);
            const Size N = n - 1;
            const Real* z = randoms.data() + N * random_location_;
            Real* used = used_random_arr_.begin();
            Real* out = path.begin();
            Real x = x0;
            out[0] = output(0, x);
            used[0] = 0.0;
            for (Size i = 0; i < N; ++i) {
                used[i + 1] = z[i];
                x = step(i, x, z[i]);
                out[i + 1] = output(i + 1, x);
            }
            std::copy(out, out + n, current_path_arr_.begin());
        }
        //! step_path whose grid values are the states themselves
        template <class Step>
        void step_path(const TimeGridExt& grid, const std::vector<Real>& randoms,
                       MultiPathExt& multiPath, Real x0, Step step) const {
            step_path(grid, randoms, multiPath, x0, step, [](Size, Real x) { return x; });
        }
        /*! nPaths stand-alone paths of the model's one-dimensional process on
            an equally spaced grid of horizon * stepsPerYear steps, from
            QuantLib's pseudo-random Gaussian sequences of the given seed;
            horizon and stepsPerYear must be at least 1 */
        std::vector<std::vector<Real>> simulate_process1d(Size nPaths, Size horizon,
                                                          Size stepsPerYear, Size seed) const;

        mutable Array accumulated_path_arr_;
        mutable Array aver_path_arr_;
        mutable Array analytic_arr_;
        mutable Size accumulated_count_;
        mutable Array used_random_arr_;
        std::string model_type_;
        ext::shared_ptr<StochasticProcess> process_;
        mutable Size location_;
        mutable Size random_location_;

      private:
        mutable GridStamp stamp_;
    };

    typedef std::vector<ext::shared_ptr<ProcessModel>> ProcessModelVector;

}

#endif
