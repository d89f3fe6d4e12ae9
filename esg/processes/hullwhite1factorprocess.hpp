// Short-rate process objects: Black-Karasinski, and Hull-White with an exact Gaussian step.
#ifndef esg_processes_hullwhite1factorprocess_hpp
#define esg_processes_hullwhite1factorprocess_hpp

#include <esg/processes/hullwhiteterms.hpp>
#include <ql/handle.hpp>
#include <ql/models/parameter.hpp>
#include <ql/stochasticprocess.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <vector>

namespace QuantLib {

    //! Process object of the Black-Karasinski model: drift 0, diffusion sigma(t) x.
    /*! The model evolves its paths itself; this process has no discretization,
        so QuantLib's default stepping on it fails. x0 is the curve's
        instantaneous forward at 0 as the curve is when asked. */
    class BK1FactorProcess : public StochasticProcess1D {
      public:
        BK1FactorProcess(const Handle<YieldTermStructure>& termStructure, Parameter& a,
                         Parameter& sigma);
        Real x0() const override;
        Real drift(Time, Real) const override { return 0.0; }
        Real diffusion(Time t, Real x) const override { return sigma_(t) * x; }

        Real a(Time t) const { return a_(t); }
        Real sigma(Time t) const { return sigma_(t); }
        //! the parameters' current values are copied in (a calibration reaches the process)
        void setParameters(const Parameter& a, const Parameter& sigma);

        //! fitted drift values of the model, one per grid point plus one; not read here
        std::vector<Real> theta_;

      private:
        Handle<YieldTermStructure> termStructure_;
        Parameter a_, sigma_;
    };

    //! Hull-White short rate with step-wise a(t), sigma(t) and an exact Gaussian step.
    /*! alpha(t) is the curve-fitting mean of the rate: f(t) + C(t) with the
        convexity C of HullWhiteGaussianTerms, which for constant parameters is
        g(t)^2 / 2 with g = sigma/a (1 - e^{-a t}) (g = sigma t for a <= 2^-52).
        The step from t0 to t0 + dt is the exact transition: mean
        alpha(t0 + dt) + (r0 - alpha(t0)) K(t0, t0 + dt) and the variance
        accumulated over the step, whatever steps the parameters take inside it.
        Constant parameters keep their closed forms unchanged.  Parameters that
        are not step-wise are refused (see HullWhiteGaussianTerms).  x0, the
        curve's instantaneous forward at 0, is read as the curve is when asked,
        as alpha is: a quote moved under the curve moves both. */
    class HullWhite1FactorProcess : public StochasticProcess1D {
      public:
        HullWhite1FactorProcess(const Handle<YieldTermStructure>& termStructure, Parameter& a,
                                Parameter& sigma);

        Real x0() const override;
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
        //! the exact integrals of the current parameters
        const HullWhiteGaussianTerms& terms() const { return terms_; }

      protected:
        Handle<YieldTermStructure> termStructure_;
        Parameter a_, sigma_;
        HullWhiteGaussianTerms terms_;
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
