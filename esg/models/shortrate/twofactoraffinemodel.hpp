// Base of the affine two-factor short-rate models.
#ifndef esg_models_shortrate_twofactoraffinemodel_hpp
#define esg_models_shortrate_twofactoraffinemodel_hpp

#include <esg/processes/model/calibratedindomain.hpp>
#include <ql/instruments/swaption.hpp>
#include <ql/models/shortrate/twofactormodel.hpp>

namespace QuantLib {

    //! Two-factor short-rate model with closed-form bonds P(t, T; x, y) and swaptions.
    /*! Its parameters stay in the model's domain (CalibratedInDomain). */
    class TwoFactorAffineModel : public CalibratedInDomain<TwoFactorModel>, public AffineModel {
      public:
        explicit TwoFactorAffineModel(Size nArguments)
        : CalibratedInDomain<TwoFactorModel>(nArguments) {}

        //! bond price at `now` for the factor values x and y
        virtual Real discountBond(Time now, Time maturity, Real x, Real y) const = 0;
        //! the first two factors; fewer fail
        Real discountBond(Time now, Time maturity, Array factors) const override {
            QL_REQUIRE(factors.size() > 1,
                       "two factors model needs two inputs to compute discount bond");
            return discountBond(now, maturity, factors[0], factors[1]);
        }
        DiscountFactor discount(Time t) const override = 0;
        /*! European swaption on the arguments' swap at the fixed rate, integrated
            over mean +- range standard deviations of the first factor with
            `intervals` segments */
        virtual Real swaption(const Swaption::arguments& arguments, Rate fixedRate, Real range,
                              Size intervals) const = 0;
        virtual Real A(Time t, Time T) const = 0;
        //! (1 - e^{-x t}) / x
        virtual Real B(Real x, Time t) const = 0;
        //! fails "not support"
        ext::shared_ptr<ShortRateDynamics> dynamics() const override {
            QL_FAIL("not support");
        }
    };

}

#endif
