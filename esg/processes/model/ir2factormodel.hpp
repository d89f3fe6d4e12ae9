// Base of the short-rate models driven by two factors.
#ifndef esg_processes_model_ir2factormodel_hpp
#define esg_processes_model_ir2factormodel_hpp

#include <esg/processes/model/irprocessmodel.hpp>

namespace QuantLib {

    //! Interest-rate model whose short rate is a function of two factors x and y.
    /*! Keeps, beside the rate path of ProcessModel, the two factor paths of
        the current scenario, their accumulators and averages for moment
        matching, and the second factor's draws (used_random_arr holds the
        first factor's).  Factor index of the path accessors: 1 selects x, 2
        selects y, anything else the rate path.

        The generic evolve_all steps the model's two-dimensional process with
        the draws z1 = randoms[R (n-1) + i] and z2 = randoms[(R+1) (n-1) + i]
        (R the random offset) and maps each state to the rate with `value`. */
    class IR_2FactorModel : public IR_ProcessModel {
      public:
        IR_2FactorModel(const std::string& name, const std::string& modelType);

        using ProcessModel::evolve_all;

        //! \name ProcessModel interface
        //@{
        //! ProcessModel's, then zero factor accumulators, averages and second draws
        void set_array(const TimeGridExt& grid) override;
        Size factors() const override { return 2; }
        //! nothing: the model draws no numbers of its own
        void set_model_internal_random(const TimeGridExt& grid, Size seed) override;
        void accumulate_current_path_arr() const override;
        void calculate_factor_aver_path_arr() const override;
        const Array& accumulated_path_arr(Size factor) const override;
        const Array& aver_path_arr(Size factor) const override;
        void set_aver_path_arr(Size factor, const Array& arr) const override;
        //! three: the rate path, then the x and y paths the rate calculations read
        Size state_rows() const override { return 3; }
        //! the rate path, x path and y path one after the other
        void write_state(Array& state) const override;
        //! two: the draws of the first and of the second factor
        Size draw_rows() const override { return 2; }
        void write_draws(Array& draws) const override;
        void restore_draws(const Array& draws) const override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        /*! nPaths short-rate paths of horizon * stepsPerYear + 1 values, the
            model's process stepped on its own equally spaced grid and mapped
            with `value`; the model's paths and coefficients are left alone */
        std::vector<std::vector<Real>> test_generate(Size nPaths, Size horizon,
                                                     Size stepsPerYear, Size seed) const override;
        //@}

        //! the short rate of the state x at grid index i and time t; default fails
        virtual Real value(const Array& x, Size i, Time t) const;

        //! \name Inspectors
        //@{
        const Array& x_path_arr() const { return x_path_arr_; }
        const Array& y_path_arr() const { return y_path_arr_; }
        const Array& second_used_random_arr() const { return second_used_random_arr_; }
        //@}

      protected:
        //! zero factor paths of the grid's size (the subclass's build_timeGrid calls it)
        void size_factor_paths(Size n) const;
        /*! checks that the factor paths and the draws of an evolved scenario
            cover a grid of n points ("set_timeGrid not called" otherwise) */
        void check_factor_paths(Size n) const;

        mutable Array x_path_arr_, y_path_arr_;
        mutable Array x_accumulated_path_arr_, y_accumulated_path_arr_;
        mutable Array x_aver_path_arr_, y_aver_path_arr_;
        mutable Array second_used_random_arr_;
    };

}

#endif
