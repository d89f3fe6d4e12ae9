// The one-dimensional Black-Scholes process over a risk-free curve, a
// dividend curve and a Black volatility surface, held by shared pointer.
#ifndef esg_processes_generalizedblackscholesprocess3_hpp
#define esg_processes_generalizedblackscholesprocess3_hpp

#include <ql/stochasticprocess.hpp>
#include <ql/termstructures/volatility/equityfx/blackvoltermstructure.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>

namespace QuantLib {

    //! Log-normal price process: d ln x = (r - q - sigma^2 / 2) dt + sigma dW.
    /*! r and q are the continuously compounded forwards of the risk-free and
        the dividend curve over [t, t + 1e-4], sigma the Black volatility at
        (t, x); extrapolation is allowed everywhere.  The state is the price
        itself: apply(x, dx) = x e^{dx}, so a step of the discretization
        works on the logarithm.  Like QuantLib's GeneralizedBlackScholesProcess
        the dividend curve comes before the risk-free curve; the curves are
        not observed.  `time` follows the risk-free curve's day counter and
        `expectation` fails "not implemented".  Every curve and the surface
        must be given (the constructor refuses empty pointers). */
    class GeneralizedBlackScholesProcess3 : public StochasticProcess1D {
      public:
        GeneralizedBlackScholesProcess3(
            Real x0, ext::shared_ptr<YieldTermStructure> dividendTS,
            ext::shared_ptr<YieldTermStructure> riskFreeTS,
            ext::shared_ptr<BlackVolTermStructure> blackVolTS,
            const ext::shared_ptr<discretization>& disc =
                ext::shared_ptr<discretization>());

        //! \name StochasticProcess1D interface
        //@{
        Real x0() const override { return x0_; }
        Real drift(Time t, Real x) const override;
        Real diffusion(Time t, Real x) const override;
        Real expectation(Time t0, Real x0, Time dt) const override;
        Real evolve(Time t0, Real x0, Time dt, Real dw) const override;
        Real apply(Real x0, Real dx) const override;
        Time time(const Date& d) const override;
        //@}

        //! the two forwards read by the drift at t
        Rate riskFreeForward(Time t) const;
        Rate dividendForward(Time t) const;

        Real stateVariable() const { return x0_; }
        const ext::shared_ptr<YieldTermStructure>& riskFreeRate() const { return riskFreeTS_; }
        const ext::shared_ptr<YieldTermStructure>& dividendYield() const { return dividendTS_; }
        const ext::shared_ptr<BlackVolTermStructure>& blackVolatility() const {
            return blackVolTS_;
        }

        //! the interval of the drift's forwards
        static constexpr Time forwardStep = 0.0001;

      private:
        Real x0_;
        ext::shared_ptr<YieldTermStructure> riskFreeTS_, dividendTS_;
        ext::shared_ptr<BlackVolTermStructure> blackVolTS_;
    };

}

#endif
