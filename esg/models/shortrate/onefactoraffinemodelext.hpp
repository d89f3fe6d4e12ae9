#ifndef esg_models_shortrate_onefactoraffinemodelext_hpp
#define esg_models_shortrate_onefactoraffinemodelext_hpp

#include <ql/models/model.hpp>
#include <ql/models/shortrate/onefactormodel.hpp>
#include <cmath>

namespace QuantLib {

    //! Affine one-factor short-rate model base: P(t, T) = A(t, T) exp(-B(t, T) r).
    /*! Unlike QuantLib's OneFactorAffineModel, A and B are public, and
        discount(t) fails "not support" unless the model has a curve of its own. */
    class OneFactorAffineModelExt : public OneFactorModel, public AffineModel {
      public:
        explicit OneFactorAffineModelExt(Size nArguments) : OneFactorModel(nArguments) {}

        Real discountBond(Time now, Time maturity, Array factors) const override {
            return A(now, maturity) * std::exp(-B(now, maturity) * factors[0]);
        }
        DiscountFactor discount(Time) const override { QL_FAIL("not support"); }

        virtual Real A(Time t, Time T) const = 0;
        virtual Real B(Time t, Time T) const = 0;

      protected:
        void generateArguments() override {}
    };

}

#endif
