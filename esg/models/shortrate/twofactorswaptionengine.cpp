/*
 * Prices physically settled European swaptions through the two-factor model's swaption integral.
 * The floating leg's spread is first folded into the fixed rate, using leg BPS from a copy of the
 * swap valued on the engine's curve.
 */
#include <esg/models/shortrate/twofactorswaptionengine.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/pricingengines/swap/discountingswapengine.hpp>
#include <cmath>

namespace QuantLib {

    TwoFactorSwaptionEngine::TwoFactorSwaptionEngine(
        const ext::shared_ptr<TwoFactorAffineModel>& model,
        Handle<YieldTermStructure> termStructure, Real range, Size intervals)
    : GenericModelEngine<TwoFactorAffineModel, Swaption::arguments, Instrument::results>(model),
      range_(requirePositive(range, "range")), intervals_(intervals),
      termStructure_(std::move(termStructure)) {
        // Changes to the curve notify the engine, because the strike correction depends on it.
        registerWith(termStructure_);
    }

    void TwoFactorSwaptionEngine::calculate() const {
        QL_REQUIRE(arguments_.settlementType == Settlement::Physical,
                   "cash-settled swaptions not priced with G2 engine");
        // the floating leg's spread moves into the strike
        VanillaSwap swap = *arguments_.swap;
        swap.setPricingEngine(ext::make_shared<DiscountingSwapEngine>(termStructure_, false));
        // Example: spread 0.001, floating BPS -10, fixed BPS 9.5 give a correction of about
        // 0.00105, so a fixed rate of 0.03 becomes about 0.02895.
        const Spread correction =
            swap.spread() * std::fabs(swap.floatingLegBPS() / swap.fixedLegBPS());
        const Rate fixedRate = swap.fixedRate() - correction;
        results_.value = model_->swaption(arguments_, fixedRate, range_, intervals_);
    }

}
