// The bases of the equity models: one factor over a one-dimensional process,
// two factors over a two-dimensional one.
#ifndef esg_processes_model_equitymodel_hpp
#define esg_processes_model_equitymodel_hpp

#include <esg/processes/model/processmodel.hpp>

namespace QuantLib {

    //! Equity model driven by one factor through a QuantLib StochasticProcess1D.
    /*! The generic evolution steps the process from its x0 with the model's
        block of draws: x_{i+1} = process.evolve(t_i, x_i, dt_i, z_i).  Models
        with a closed-form step override evolve_all. */
    class Equity_1FactorModel : public ProcessModel {
      public:
        Equity_1FactorModel(const std::string& name, const std::string& modelType);

        using ProcessModel::evolve_all;

        //! \name ProcessModel interface
        //@{
        Size factors() const override { return 1; }
        /*! nPaths paths of horizon * stepsPerYear + 1 values of the process on
            its own equally spaced grid; horizon and stepsPerYear must be at
            least 1.  The model's step coefficients are left alone. */
        std::vector<std::vector<Real>> test_generate(Size nPaths, Size horizon,
                                                     Size stepsPerYear, Size seed) const override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        //@}

      protected:
        /*! the log-normal path x_{i+1} = x_i exp(mean_i + sd_i z_i) from x0,
            with the model's draws z, into its row and its current path */
        void evolve_lognormal(const TimeGridExt& grid, const std::vector<Real>& randoms,
                              MultiPathExt& multiPath, Real x0, const std::vector<Real>& mean,
                              const std::vector<Real>& sd) const;
    };

    //! Equity model driven by two factors through a two-dimensional QuantLib process.
    /*! The generic evolution steps the process's state with (first block,
        second block) of the model's draws and reports value(state) as the
        path.  The second factor's draws are recorded beside the first's. */
    class Equity_2FactorModel : public ProcessModel {
      public:
        Equity_2FactorModel(const std::string& name, const std::string& modelType);

        using ProcessModel::evolve_all;

        //! \name ProcessModel interface
        //@{
        //! also sizes the record of the second factor's draws
        void set_array(const TimeGridExt& grid) override;
        Size factors() const override { return 2; }
        //! an empty list: the model has no one-dimensional process to simulate alone
        std::vector<std::vector<Real>> test_generate(Size nPaths, Size horizon,
                                                     Size stepsPerYear, Size seed) const override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        //@}

        //! the reported value of a process state at grid point `step` (default: its first element)
        virtual Real value(const Array& state, Size step, Time t) const;

        //! the second factor's draws of the last evolution
        const Array& used_random_arr2() const { return used_random_arr2_; }

      protected:
        //! evolution_row, and the second factor's draw record sized for the grid
        Array& evolution_row2(const TimeGridExt& grid, const std::vector<Real>& randoms,
                              MultiPathExt& multiPath) const;
        mutable Array used_random_arr2_;
    };

}

#endif
