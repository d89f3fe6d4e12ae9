// European swaptions priced under a two-factor affine short-rate model.
#ifndef esg_models_shortrate_twofactorswaptionengine_hpp
#define esg_models_shortrate_twofactorswaptionengine_hpp

#include <esg/models/shortrate/twofactoraffinemodel.hpp>
#include <ql/instruments/swaption.hpp>
#include <ql/pricingengines/genericmodelengine.hpp>

namespace QuantLib {

    //! Prices by the model's swaption integral, with the strike corrected for the floating spread.
    /*! Physical settlement only: a cash-settled swaption fails "cash-settled
        swaptions not priced with G2 engine".  The spread correction values
        the underlying swap on `termStructure`. */
    class TwoFactorSwaptionEngine
    : public GenericModelEngine<TwoFactorAffineModel, Swaption::arguments, Instrument::results> {
      public:
        TwoFactorSwaptionEngine(const ext::shared_ptr<TwoFactorAffineModel>& model,
                                Handle<YieldTermStructure> termStructure, Real range,
                                Size intervals);
        void calculate() const override;

      private:
        Real range_;
        Size intervals_;
        Handle<YieldTermStructure> termStructure_;
    };

}

#endif
