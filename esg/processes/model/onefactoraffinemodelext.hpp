// Base of the affine one-factor short-rate models, usable with QuantLib's engines.
#ifndef esg_processes_model_onefactoraffinemodelext_hpp
#define esg_processes_model_onefactoraffinemodelext_hpp

#include <esg/processes/model/calibratedindomain.hpp>
#include <ql/models/shortrate/onefactormodel.hpp>

namespace QuantLib {

    //! Affine one-factor short-rate model base: P(t, T) = A(t, T) exp(-B(t, T) r).
    /*! A QuantLib OneFactorAffineModel, so that QuantLib's engines written for
        one (Jamshidian's swaption engine, the analytic cap engine) price with
        the models of this library; its parameters stay in the model's domain
        (CalibratedInDomain).  A and B are public here, and discount(t) fails
        "not support" unless the model has a curve of its own. */
    class OneFactorAffineModelExt : public CalibratedInDomain<OneFactorAffineModel> {
      public:
        explicit OneFactorAffineModelExt(Size nArguments)
        : CalibratedInDomain<OneFactorAffineModel>(nArguments) {}

        DiscountFactor discount(Time) const override { QL_FAIL("not support"); }

        Real A(Time t, Time T) const override = 0;
        Real B(Time t, Time T) const override = 0;

      protected:
        void generateArguments() override {}
    };

}

#endif
