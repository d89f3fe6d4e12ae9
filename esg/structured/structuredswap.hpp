// The structured swap (two legs of scenario coupons) and its Monte Carlo
// engine over a stored scenario archive.
#ifndef esg_structured_structuredswap_hpp
#define esg_structured_structuredswap_hpp

#include <esg/structured/legs.hpp>
#include <esg/structured/pricingscenarios.hpp>
#include <esg/structured/structuredpricing.hpp>
#include <ql/instrument.hpp>
#include <ql/pricingengine.hpp>

namespace QuantLib {

    class IEvolverBase;

    //! Base of the structured swap and bond.
    class StructuredInstrument : public Instrument {
      public:
        class arguments;
        class results;
        class engine;
        void setupArguments(PricingEngine::arguments* args) const override;
        void fetchResults(const PricingEngine::results* r) const override;
        Real scenario_calculate(Size) const { return 0.0; }
    };

    class StructuredInstrument::arguments : public PricingEngine::arguments {
      public:
        void validate() const override {}
    };

    class StructuredInstrument::results : public Instrument::results {};

    class StructuredInstrument::engine
    : public GenericEngine<StructuredInstrument::arguments, StructuredInstrument::results> {};

    /*! Receives one leg and pays the other; its value is receive minus pay,
        each the Monte Carlo mean of the leg's discounted coupon amounts.

        _setPricingParams_Scen installs the engine over a stored archive and
        records the evaluation date of that moment: the pricing uses that
        one date throughout (the past/future split of the coupons, the
        expiry test, the accrual and the discounting), even if the global
        evaluation date moves later. */
    class StructuredSwap : public StructuredInstrument {
      public:
        class arguments;
        class results;
        class engine;
        StructuredSwap(const ext::shared_ptr<LegInfo>& payLegInfo,
                       const ext::shared_ptr<LegInfo>& recLegInfo);

        bool isExpired() const override;
        void setupArguments(PricingEngine::arguments* args) const override;
        void fetchResults(const PricingEngine::results* r) const override;

        void _setPricingParams_Scen(
            std::string filename, std::string pay_discount_name, std::string rec_discount_name,
            const MathExpressionGlobalDictionary& globalVariableDictionary =
                MathExpressionGlobalDictionary(),
            const SettingVariableDictionary& settingVariableDictionary =
                SettingVariableDictionary());

        const ext::shared_ptr<LegInfo>& payLegInfo() const { return payLegInfo_; }
        const ext::shared_ptr<LegInfo>& recLegInfo() const { return recLegInfo_; }
        /*! the evaluation date a pricing sets for its run (the set-up date
            of the engine in use: the one kept, or the installed one); a null
            date without an engine that has one */
        Date pricingClock() const;
        /*! whether calculate() (NPV(), errorEstimate(), a result) would run
            the engine now: no results yet, and not frozen */
        bool calculationDue() const { return !calculated_ && !frozen_; }
        /*! recalculate() but for its closing notification of the swap's
            observers: the results computed afresh, frozen or not. For a
            caller that must make the notification under a lock of its own
            (the Python bindings: observers may be Python callables, called
            with the GIL held, while the pricing runs without it); it then
            calls notifyObservers(), on failure too, as recalculate() does. */
        void recalculateUnnotified();
        /*! _setPricingParams_Scen() but for its notification of the swap's
            observers, for the same callers as recalculateUnnotified():
            whether they are to be notified (as QuantLib's update() decides:
            results were there, and the swap is not frozen), which the
            caller then does with notifyObservers(). Refused before anything
            changes when the engine cannot be made. */
        bool setPricingParamsUnnotified(
            std::string filename, std::string pay_discount_name, std::string rec_discount_name,
            const MathExpressionGlobalDictionary& globalVariableDictionary =
                MathExpressionGlobalDictionary(),
            const SettingVariableDictionary& settingVariableDictionary =
                SettingVariableDictionary());
        /*! Instrument::setPricingEngine() but for its notification, for
            the same callers and as setPricingParamsUnnotified() */
        bool setPricingEngineUnnotified(const ext::shared_ptr<PricingEngine>& engine);
        /*! LazyObject::unfreeze() but for its notification, for the same
            callers: whether the observers are to be notified (it was
            frozen) */
        bool unfreezeUnnotified();

        /*! While in scope, the swap's pricings run on the engine installed
            when it was made, whatever replaces it meanwhile: kept alive
            till the pricing ends. For a caller whose pricing runs while
            other code may still reach the swap (from Python, QuantLib's
            Instrument.setPricingEngine called on the swap from another
            thread bypasses the swap's waits). Made and ended by the
            pricing's own thread. */
        class EngineKept {
          public:
            explicit EngineKept(const StructuredSwap& swap) : swap_(swap) {
                swap_.kept_ = swap_.engine_;
            }
            ~EngineKept() { swap_.kept_.reset(); }
            EngineKept(const EngineKept&) = delete;
            EngineKept& operator=(const EngineKept&) = delete;

          private:
            const StructuredSwap& swap_;
        };

      protected:
        //! Instrument's, on the engine in use (the one kept, or the installed one)
        void performCalculations() const override;

      private:
        //! the engine a pricing uses: the one kept (EngineKept), or the installed one
        const ext::shared_ptr<PricingEngine>& engineInUse() const {
            return kept_ ? kept_ : engine_;
        }
        ext::shared_ptr<LegInfo> payLegInfo_, recLegInfo_;
        mutable ext::shared_ptr<PricingEngine> kept_;
    };

    class StructuredSwap::arguments : public PricingEngine::arguments {
      public:
        ext::shared_ptr<LegInfo> payLegInfo, recLegInfo;
        //! -1 pay leg carries an exercise option, +1 the receive leg does, 0 neither
        int exerciseSide = 0;
        void validate() const override {}
    };

    class StructuredSwap::results : public Instrument::results {};

    class StructuredSwap::engine
    : public GenericEngine<StructuredSwap::arguments, StructuredSwap::results> {
      public:
        //! the evaluation date the engine prices at; a null date by default
        virtual Date clock() const { return Date(); }
    };

    /*! Prices every future coupon of both legs on every scenario, streaming
        the scenarios one by one, discounting each amount with its leg's
        discount helper. Results: the value (receive mean - pay mean), its
        error estimate (the standard error of the per-scenario values), the
        valuation date, the additional results "calculate_start_timestamp",
        "npv", "accrual", "npv_clean", and in each leg "leg_npv",
        "leg_accrual", "leg_clean"; each coupon keeps its mean amount and
        discounted amount.

        Refused, with a message, rather than priced wrongly: a cash flow that
        is not a CouponMC ("CouponMC class is required for mc simulation"),
        an auto-callable coupon or a leg exercise option (the swap does not
        apply them), a coupon that appears twice in the legs, an archive
        that changed since the engine opened it ("scenario file changed since
        it was opened - <path>", "npz_load: Unable to open file <path>
        (<reason>)": each pricing checks the archive before it reads it), and
        a scenario whose value is not finite: the first such scenario, and on
        it the first coupon in payment order whose number is not, "the
        amount of the coupon paid <yyyy-mm-dd> of the <side> leg is <value>
        on scenario <s> (<the coupon's amountSource()>)" ("discount factor"
        and "(discount <item>)", or "discounted amount", when that is the
        number), or "the <side> leg's value is <value> on scenario <s>: the
        sum of its discounted amounts overflows"; and the finish's refusals
        of legAccruedAmount and recordPricing; a pricing whose evaluation date
        is moved meanwhile (requireOnClock). The caller's interrupt check is
        polled as the coupons are priced (InterruptPoller): when it asks to
        stop, the pricing ends with Interrupted. A pricing refused or stopped
        anywhere leaves the legs and coupons as FreshOnFailure says. */
    class MCStructuredSwapEngine : public StructuredSwap::engine, public EngineNameLookup {
      public:
        void calculate() const override;
        /*! the receive minus pay discounted amount of one scenario of the
            source (the archive sources only), with the arguments of the last
            set-up. Nothing is written to the results or the legs; the coupons
            keep no record of it (their amount and pv describe that scenario,
            as after any recorded path). Refused as calculate() refuses a
            scenario whose value is not finite. */
        Real scenario_calculate(Size scenCount) const;
        /*! the exercise dates after the evaluation date of the leg that
            carries an exercise option in the last set-up's arguments (empty
            when none does) */
        std::vector<Date> exerciseDates() const;

        const Date& evaluationDate() const { return evaluationDate_; }
        Date clock() const override { return evaluationDate_; }
        const TimeGridExt& timeGrid() const { return scenarios_->timeGrid(); }

      protected:
        MCStructuredSwapEngine(std::string payDiscountName, std::string recDiscountName,
                               const MathExpressionGlobalDictionary& globalDictionary,
                               const SettingVariableDictionary& settingDictionary);

        /*! the discount helpers of the two item names (one helper when the
            names are the same), on scenarios_ */
        void discountWithItems();
        //! the discount helpers of the two curves (one helper when the curve is the same)
        void discountWithCurves(const ext::shared_ptr<YieldTermStructure>& payCurve,
                                const ext::shared_ptr<YieldTermStructure>& recCurve);

        Date evaluationDate_;
        std::string payDiscountName_, recDiscountName_;
        ext::shared_ptr<const PricingScenarios> scenarios_;
        ext::shared_ptr<DiscountHelper> payDiscountHelper_, recDiscountHelper_;
        MathExpressionGlobalDictionary globalDictionary_;
        SettingVariableDictionary settingDictionary_;

      private:
        struct Pricing;
    };

    /*! The engine over a stored archive, discounting with a discount item per
        leg (or a curve per leg). The archive's reference date must be the
        evaluation date: "the scenario archive's reference date (<d1>)
        differs from the evaluation date (<d2>)". */
    class MCStructuredSwapScenFileEngine : public MCStructuredSwapEngine {
      public:
        MCStructuredSwapScenFileEngine(std::string filename, std::string payDiscountName,
                                       std::string recDiscountName,
                                       const MathExpressionGlobalDictionary& globalDictionary =
                                           MathExpressionGlobalDictionary(),
                                       const SettingVariableDictionary& settingDictionary =
                                           SettingVariableDictionary());
        MCStructuredSwapScenFileEngine(std::string filename,
                                       const ext::shared_ptr<YieldTermStructure>& payCurve,
                                       const ext::shared_ptr<YieldTermStructure>& recCurve,
                                       const MathExpressionGlobalDictionary& globalDictionary =
                                           MathExpressionGlobalDictionary(),
                                       const SettingVariableDictionary& settingDictionary =
                                           SettingVariableDictionary());
        const std::string& filename() const { return filename_; }

      private:
        std::string filename_;
    };

    /*! The engine over scenarios the generator produces in memory (its grid
        must start on the evaluation date), discounting with a discount item
        per leg (or a curve per leg). */
    class MCStructuredSwapEvolverEngine : public MCStructuredSwapEngine {
      public:
        MCStructuredSwapEvolverEngine(const ext::shared_ptr<IEvolverBase>& evolver,
                                      std::string payDiscountName, std::string recDiscountName,
                                      const MathExpressionGlobalDictionary& globalDictionary =
                                          MathExpressionGlobalDictionary(),
                                      const SettingVariableDictionary& settingDictionary =
                                          SettingVariableDictionary());
        MCStructuredSwapEvolverEngine(const ext::shared_ptr<IEvolverBase>& evolver,
                                      const ext::shared_ptr<YieldTermStructure>& payCurve,
                                      const ext::shared_ptr<YieldTermStructure>& recCurve,
                                      const MathExpressionGlobalDictionary& globalDictionary =
                                          MathExpressionGlobalDictionary(),
                                      const SettingVariableDictionary& settingDictionary =
                                          SettingVariableDictionary());
    };

}

#endif
