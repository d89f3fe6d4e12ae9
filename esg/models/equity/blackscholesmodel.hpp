// The Black-Scholes equity models: over curves and a volatility surface
// ("GBM") and with constant rates and volatility ("GBMCONST").
#ifndef esg_models_equity_blackscholesmodel_hpp
#define esg_models_equity_blackscholesmodel_hpp

#include <esg/processes/generalizedblackscholesprocess3.hpp>
#include <esg/processes/model/equitymodel.hpp>
#include <ql/compounding.hpp>

namespace QuantLib {

    //! Black-Scholes price over a risk-free curve, a dividend curve and a Black volatility surface.
    /*! The price drifts at r - q, r from the risk-free curve and q from the
        dividend curve, and diffuses with the surface's volatility at the
        current time and price (GeneralizedBlackScholesProcess3, Euler step
        on the logarithm).  The forwards of every grid step are read once per
        grid in set_timeGrid; with a surface that does not depend on the
        strike (BlackConstantVol, BlackVarianceCurve) the volatility is too,
        and the simulated step gives exactly the process's numbers.

        The analytic path compounds the instantaneous continuous forwards at
        the end of each step: x0 prod exp((r(t_{i+1}) - q(t_{i+1})) dt_i).

        The curves and the surface are shared with the caller; empty pointers
        are refused ("Boost assertion failed: px != 0"), so is a non-finite x0
        ("x0 must be finite: <x0>"). */
    class GeneralizedBlackScholes_Model : public Equity_1FactorModel {
      public:
        GeneralizedBlackScholes_Model(const std::string& name, Real x0,
                                      const ext::shared_ptr<YieldTermStructure>& riskFreeCurve,
                                      const ext::shared_ptr<YieldTermStructure>& dividendCurve,
                                      const ext::shared_ptr<BlackVolTermStructure>& volatility);

        using Equity_1FactorModel::evolve_all;

        //! \name ProcessModel interface
        //@{
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override;
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                          Size location, Size randomLocation) override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        //@}

        Real x0() const { return x0_; }
        const ext::shared_ptr<YieldTermStructure>& riskFreeTS() const { return riskFreeTS_; }
        const ext::shared_ptr<YieldTermStructure>& dividendTS() const { return dividendTS_; }
        const ext::shared_ptr<BlackVolTermStructure>& blackVolTS() const { return blackVolTS_; }

      protected:
        //! precomputes the step coefficients of the grid
        void build_timeGrid(const TimeGridExt& grid) const override;

      private:
        Real x0_;
        ext::shared_ptr<YieldTermStructure> riskFreeTS_, dividendTS_;
        ext::shared_ptr<BlackVolTermStructure> blackVolTS_;
        ext::shared_ptr<GeneralizedBlackScholesProcess3> bsProcess_;
        bool strikeFreeVol_, constantVol_;
        // per step i: r - q at t_i, dt_i, sqrt(dt_i); with a strike-free
        // surface also the log step's mean and volatility, the latter from
        // the surface's forward variance over the step
        mutable std::vector<Real> rq_, dt_, sqrtDt_, mean_, vol_;
    };

    //! Black-Scholes price with constant rate, dividend yield and volatility.
    /*! rf and div are quoted Continuous or Compounded (annually); the
        growth is g = rf - div, or ln(1 + rf) - ln(1 + div).  The step is the
        exact log-normal one, x_{i+1} = x_i exp((g - vol^2/2) dt_i + vol sqrt(dt_i) z_i),
        and the analytic path is its mean x0 e^{g t}.  The QuantLib process
        over flat curves (ActualActual ISDA, from the evaluation date) only
        describes the model.

        Errors: "Continuous or Compounded is required" (any other
        compounding), "positive volatility is required" (vol < 0), then
        "<argument> must be finite: <value>" for x0, rf, div and vol, and
        with Compounded quoting "<argument> must be finite and greater than
        -1: <value>" for rf and div. */
    class GBMConst_Model : public Equity_1FactorModel {
      public:
        GBMConst_Model(const std::string& name, Real x0, Real rf, Real div, Real vol,
                       Compounding compounding = Continuous);

        using Equity_1FactorModel::evolve_all;

        //! \name ProcessModel interface
        //@{
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override;
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                          Size location, Size randomLocation) override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        //@}

        Real x0() const { return x0_; }
        Real rf() const { return rf_; }
        Real div() const { return div_; }
        Real vol() const { return vol_; }
        Compounding compounding() const { return compounding_; }
        //! the continuously compounded growth rate of the mean
        Real growth() const;

      protected:
        //! checks the process kind ("process casting error") and builds the step coefficients
        void build_timeGrid(const TimeGridExt& grid) const override;

      private:
        Real x0_, rf_, div_, vol_;
        Compounding compounding_;
        // per step i: (g - vol^2/2) dt_i and vol sqrt(dt_i)
        mutable std::vector<Real> mean_, sd_;
    };

    /*! A GeneralizedBlackScholes_Model over flat curves (rf and div
        annually compounded, ActualActual ISDA, from the evaluation date) and
        a constant volatility; rf and div must be finite and greater than -1. */
    ext::shared_ptr<ProcessModel> MakeGBMConstModel(std::string name, Real x0, Real rf, Real div,
                                                    Real vol);

}

#endif
