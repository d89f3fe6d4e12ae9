// Two correlated zero-mean Ornstein-Uhlenbeck factors of the extended G2 model.
#ifndef esg_processes_g2extprocess_hpp
#define esg_processes_g2extprocess_hpp

#include <esg/processes/ornsteinuhlenbeckprocess2.hpp>
#include <ql/handle.hpp>
#include <ql/stochasticprocess.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>

namespace QuantLib {

    namespace g2 {
        /*! correlation of the two factors' Gaussian increments over [t0, t0 + dt]
            for speeds a, b and Brownian correlation rho:
            rho g(a + b) / sqrt(g(2a) g(2b)) with g(k) = (1 - e^{-k dt}) / k
            (dt in the limit k -> 0) */
        Real stepCorrelation(Real a, Real b, Real rho, Time dt);
    }

    //! dx = -a(t) x dt + sigma(t) dW1, dy = -b(t) y dt + eta(t) dW2, dW1 dW2 = rho dt.
    /*! State (x, y), starting at (0, 0).  Over a step from t0 the parameters
        are taken at t0; stdDeviation is the lower Cholesky factor of the exact
        conditional covariance of the step, so evolve is exact for constant
        parameters.  The parameters are copied in; setParameters hands a
        calibration's values to the process.  The curve is kept, not read. */
    class G2ExtProcess : public StochasticProcess {
      public:
        G2ExtProcess(const Handle<YieldTermStructure>& h, Parameter& a, Parameter& sigma,
                     Parameter& b, Parameter& eta, Real rho);

        //! \name StochasticProcess interface
        //@{
        Size size() const override { return 2; }
        Array initialValues() const override;
        Array drift(Time t, const Array& x) const override;
        Matrix diffusion(Time t, const Array& x) const override;
        Array expectation(Time t0, const Array& x0, Time dt) const override;
        Matrix stdDeviation(Time t0, const Array& x0, Time dt) const override;
        Matrix covariance(Time t0, const Array& x0, Time dt) const override;
        //@}

        Real x0() const { return x0_; }
        Real y0() const { return y0_; }
        Real a(Time t) const { return a_(t); }
        Real sigma(Time t) const { return sigma_(t); }
        Real b(Time t) const { return b_(t); }
        Real eta(Time t) const { return eta_(t); }
        Real rho() const { return rho_; }
        void setParameters(const Parameter& a, const Parameter& sigma, const Parameter& b,
                           const Parameter& eta);

      private:
        Real x0_ = 0.0, y0_ = 0.0, rho_;
        Parameter a_, sigma_, b_, eta_;
        ext::shared_ptr<OrnsteinUhlenbeckProcess2> xProcess_, yProcess_;
        Handle<YieldTermStructure> termStructure_;
    };

}

#endif
