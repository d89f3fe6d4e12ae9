#ifndef esg_processes_hullwhite1factorprocess_hpp
#define esg_processes_hullwhite1factorprocess_hpp

#include <ql/handle.hpp>
#include <ql/models/parameter.hpp>
#include <ql/stochasticprocess.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <vector>

namespace QuantLib {

    //! Process object of the Black-Karasinski model: drift 0, diffusion sigma(t) x.
    /*! The model evolves its paths itself; this process has no discretization,
        so QuantLib's default stepping on it fails. */
    class BK1FactorProcess : public StochasticProcess1D {
      public:
        BK1FactorProcess(const Handle<YieldTermStructure>& termStructure, Parameter& a,
                         Parameter& sigma);
        Real x0() const override { return x0_; }
        Real drift(Time, Real) const override { return 0.0; }
        Real diffusion(Time t, Real x) const override { return sigma_(t) * x; }

        Real a(Time t) const { return a_(t); }
        Real sigma(Time t) const { return sigma_(t); }
        //! the parameters' current values are copied in (a calibration reaches the process)
        void setParameters(const Parameter& a, const Parameter& sigma);

        //! fitted drift values of the model, one per grid point plus one; not read here
        std::vector<Real> theta_;

      private:
        Real x0_;
        Handle<YieldTermStructure> termStructure_;
        Parameter a_, sigma_;
    };

    //! Hull-White short rate with time-dependent a(t), sigma(t) and an exact Gaussian step.
    /*! alpha(t) = f(t) + g(t)^2 / 2 with g = sigma/a (1 - e^{-a t}) (g = sigma t for
        a <= 2^-52) is the curve-fitting mean of the rate.  The step's speed and
        volatility are taken at its start, alpha at both ends. */
    class HullWhite1FactorProcess : public StochasticProcess1D {
      public:
        HullWhite1FactorProcess(const Handle<YieldTermStructure>& termStructure, Parameter& a,
                                Parameter& sigma);

        Real x0() const override { return x0_; }
        Real drift(Time t, Real r) const override;
        Real diffusion(Time t, Real r) const override;
        Real expectation(Time t0, Real r0, Time dt) const override;
        Real stdDeviation(Time t0, Real r0, Time dt) const override;
        Real variance(Time t0, Real r0, Time dt) const override;
        Real evolve(Time t0, Real r0, Time dt, Real dw) const override;

        Real a(Time t) const { return a_(t); }
        Real sigma(Time t) const { return sigma_(t); }
        Real alpha(Time t) const;
        //! the parameters' current values are copied in (a calibration reaches the process)
        void setParameters(const Parameter& a, const Parameter& sigma);
        const Handle<YieldTermStructure>& termStructure() const { return termStructure_; }

      protected:
        Real x0_;
        Handle<YieldTermStructure> termStructure_;
        Parameter a_, sigma_;
    };

    //! Hull-White process whose step never yields a non-positive rate.
    /*! A result <= 0 (or not a number) becomes 0.0 when resetToZero is non-zero,
        the rate before the step otherwise. */
    class HullWhite1FactorPositiveProcess : public HullWhite1FactorProcess {
      public:
        HullWhite1FactorPositiveProcess(const Handle<YieldTermStructure>& termStructure,
                                        Parameter& a, Parameter& sigma, int resetToZero);
        Real evolve(Time t0, Real r0, Time dt, Real dw) const override;

      private:
        int resetToZero_;
    };

}

#endif
