// The Heston stochastic-volatility equity model.
#ifndef esg_models_equity_hestonmodel_hpp
#define esg_models_equity_hestonmodel_hpp

#include <esg/processes/model/equitymodel.hpp>
#include <ql/processes/hestonprocess.hpp>

namespace QuantLib {

    //! Heston price and variance over a risk-free and a dividend curve.
    /*! dS = (r - q) S dt + sqrt(v) S dW_1, dv = kappa (theta - v) dt + sigma sqrt(v) dW_2,
        d<W_1, W_2> = rho_v dt, discretised with Andersen's quadratic-exponential
        scheme and its martingale correction, as QuantLib's HestonProcess does
        (QuadraticExponentialMartingale).  The model's first factor drives the
        part of the price's noise that is independent of the variance, the
        second the variance; the variance never goes negative.  A correlation
        rho with another model (which reaches the first factor) is therefore
        a correlation rho sqrt(1 - rho_v^2) between that model and the price.

        The drift of each grid step, the continuous forwards of both curves
        over the step, and every coefficient that depends on the step only
        are computed once per grid (set_timeGrid); a simulated step gives
        QuantLib's HestonProcess::evolve up to rounding.  The analytic path
        compounds the same step forwards, x0 prod exp((r_i - q_i) dt_i) =
        x0 D_q(t) / D_r(t): the mean of the simulated price.

        Refused at construction: empty curves ("Boost assertion failed:
        px != 0"), non-finite values, v0 < 0, volRevertingSpeed, longTermVol
        or volOfVol not positive, and rho outside [-1, 1]; the texts name the
        argument as the Python constructor does.  In extreme cases the scheme
        itself fails with QuantLib's "illegal value". */
    class Heston_Model : public Equity_2FactorModel {
      public:
        Heston_Model(const std::string& name, Real x0,
                     const ext::shared_ptr<YieldTermStructure>& riskFreeCurve,
                     const ext::shared_ptr<YieldTermStructure>& dividendCurve, Real v0,
                     Real kappa, Real theta, Real sigma, Real rho);

        using Equity_2FactorModel::evolve_all;

        //! \name ProcessModel interface
        //@{
        void set_array(const TimeGridExt& grid) override;
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override;
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                          Size location, Size randomLocation) override;
        void evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                        Size modelCount, MultiPathExt& multiPath) const override;
        //@}

        Real x0() const { return x0_->value(); }
        ext::shared_ptr<YieldTermStructure> riskFreeTS() const { return riskFreeTS_.currentLink(); }
        ext::shared_ptr<YieldTermStructure> dividendTS() const { return dividendTS_.currentLink(); }
        Real v0() const { return v0_; }
        Real kappa() const { return kappa_; }
        Real theta() const { return theta_; }
        Real sigma() const { return sigma_; }
        Real rho() const { return rho_; }

        //! the variance along the last evolved path (it is not stored in the archive)
        const Array& variance_path() const { return variance_; }

      protected:
        //! precomputes the step coefficients of the grid
        void build_timeGrid(const TimeGridExt& grid) const override;

      private:
        //! continuously compounded r - q over [t, t + dt]
        Rate stepDrift(Time t, Time dt) const;

        Handle<Quote> x0_;
        Handle<YieldTermStructure> riskFreeTS_, dividendTS_;
        Real v0_, kappa_, theta_, sigma_, rho_;

        // per grid step: the coefficients of the scheme that depend on dt only
        struct Step {
            Real muDt, ex, sv, s0, k1, k2, k3, k4, A;
        };
        mutable std::vector<Step> steps_;
        mutable Array variance_;
    };

}

#endif
