// Ornstein-Uhlenbeck process whose speed and volatility are time-dependent parameters.
#ifndef esg_processes_ornsteinuhlenbeckprocess2_hpp
#define esg_processes_ornsteinuhlenbeckprocess2_hpp

#include <ql/models/parameter.hpp>
#include <ql/stochasticprocess.hpp>

namespace QuantLib {

    //! dx = speed(t) (level - x) dt + volatility(t) dW.
    /*! Over a step from t0 the parameters are taken at t0 for the whole step,
        so with constant parameters the process equals QuantLib's
        OrnsteinUhlenbeckProcess.  The parameters are copied in.

        Construction fails with "negative speed given" ("negative volatility
        given") when the parameter is negative or not a number both at time 0
        and at time 200. */
    class OrnsteinUhlenbeckProcess2 : public StochasticProcess1D {
      public:
        OrnsteinUhlenbeckProcess2(Parameter& speed, Parameter& volatility, Real x0 = 0.0,
                                  Real level = 0.0);

        //! \name StochasticProcess1D interface
        //@{
        Real x0() const override { return x0_; }
        Real drift(Time t, Real x) const override { return speed_(t) * (level_ - x); }
        Real diffusion(Time t, Real) const override { return volatility_(t); }
        Real expectation(Time t0, Real x0, Time dt) const override;
        Real stdDeviation(Time t0, Real x0, Time dt) const override;
        Real variance(Time t0, Real x0, Time dt) const override;
        //@}

        Real level() const { return level_; }
        Real speed(Time t) const { return speed_(t); }
        Real volatility(Time t) const { return volatility_(t); }
        //! the parameters' current values are copied in (a calibration reaches the process)
        void setParameters(const Parameter& speed, const Parameter& volatility);

      private:
        Real x0_, level_;
        Parameter speed_, volatility_;
    };

}

#endif
