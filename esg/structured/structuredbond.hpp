// The structured bond (one leg of scenario coupons, auto-calls honoured) and its
// Monte Carlo engines over a stored archive or a scenario generator.
#ifndef esg_structured_structuredbond_hpp
#define esg_structured_structuredbond_hpp

#include <esg/structured/structuredswap.hpp>

namespace QuantLib {

    /*! One leg of coupons. Its value is the Monte Carlo mean of the
        discounted amounts of the coupons paid after the evaluation date;
        on a path where an auto-callable coupon is called, that coupon is
        paid and the later ones are not. The expiry test uses the installed
        scenario engine's date (QuantLib's evaluation date without one). */
    class StructuredBond : public StructuredInstrument {
      public:
        class arguments;
        class results;
        class engine;
        explicit StructuredBond(const ext::shared_ptr<LegInfo>& legInfo);

        bool isExpired() const override;
        void setupArguments(PricingEngine::arguments* args) const override;
        void fetchResults(const PricingEngine::results* r) const override;

        //! installs an MCStructuredBondScenFileEngine discounting with the named item
        void _setPricingParams_Scen(std::string filename, std::string discount_name,
                                    const MathExpressionGlobalDictionary& globalVariableDictionary =
                                        MathExpressionGlobalDictionary(),
                                    const SettingVariableDictionary& settingVariableDictionary =
                                        SettingVariableDictionary());

        const ext::shared_ptr<LegInfo>& legInfo() const { return legInfo_; }

      private:
        ext::shared_ptr<LegInfo> legInfo_;
    };

    class StructuredBond::arguments : public PricingEngine::arguments {
      public:
        ext::shared_ptr<LegInfo> legInfo;
        void validate() const override {}
    };

    class StructuredBond::results : public Instrument::results {};

    class StructuredBond::engine
    : public GenericEngine<StructuredBond::arguments, StructuredBond::results> {};

    /*! Prices the bond scenario by scenario (scenarios streamed one at a
        time). Results: the value, its error estimate (the standard error of
        the per-scenario values, with two scenarios or more), the valuation
        date, the additional results "calculate_start_timestamp", "npv",
        "accrual" (the next coupon's accrued amount, 0 when every coupon is
        paid) and "npv_clean". The coupons keep their per-path records (one per
        path on which they were paid, in path order) and their means.

        Refused rather than mispriced: a cash flow that is not a CouponMC
        ("CouponMC class is required for mc simulation"), a coupon placed
        twice ("coupon <k> of the bond leg appears more than once in the
        bond's leg"), a coupon built under another evaluation date, a leg
        exercise option ("the structured bond engine does not apply leg
        exercise options: the leg carries one"), an archive that changed
        since the engine opened it, and a path whose value is not finite
        (the texts of the swap engine's, the leg named "bond"), and a pricing
        whose evaluation date is moved meanwhile (requireOnClock); the
        caller's interrupt check stops it with Interrupted. A refused or
        stopped pricing leaves the leg and its coupons as FreshOnFailure
        says. */
    class MCStructuredBondEngine : public StructuredBond::engine, public EngineNameLookup {
      public:
        void calculate() const override;
        /*! the discounted amount on the path of the coupons from `start` paid
            in (from, toDate], each evaluated and recorded; it stops after an
            auto-callable coupon called on the path */
        Real legAmt(const std::vector<ext::shared_ptr<CouponMC>>& coupons, Size start,
                    const ScenarioPath& path, const DateMCHelper& from,
                    const Date& toDate) const;
        //! the bond has no exercise: empty
        std::vector<Date> exerciseDates() const { return {}; }

        const Date& evaluationDate() const { return evaluationDate_; }
        const TimeGridExt& timeGrid() const { return scenarios_->timeGrid(); }

      protected:
        MCStructuredBondEngine(std::string discountName,
                               const MathExpressionGlobalDictionary& globalDictionary,
                               const SettingVariableDictionary& settingDictionary);

        Date evaluationDate_;
        std::string discountName_;
        ext::shared_ptr<const PricingScenarios> scenarios_;
        ext::shared_ptr<DiscountHelper> discountHelper_;
        MathExpressionGlobalDictionary globalDictionary_;
        SettingVariableDictionary settingDictionary_;
    };

    //! over a stored archive (reference date = evaluation date): a discount item or a curve
    class MCStructuredBondScenFileEngine : public MCStructuredBondEngine {
      public:
        MCStructuredBondScenFileEngine(std::string filename, std::string discountName,
                                       const MathExpressionGlobalDictionary& globalDictionary =
                                           MathExpressionGlobalDictionary(),
                                       const SettingVariableDictionary& settingDictionary =
                                           SettingVariableDictionary());
        MCStructuredBondScenFileEngine(std::string filename,
                                       const ext::shared_ptr<YieldTermStructure>& curve,
                                       const MathExpressionGlobalDictionary& globalDictionary =
                                           MathExpressionGlobalDictionary(),
                                       const SettingVariableDictionary& settingDictionary =
                                           SettingVariableDictionary());
        const std::string& filename() const { return filename_; }

      private:
        std::string filename_;
    };

    //! over scenarios the generator produces in memory: a discount item or a curve
    class MCStructuredBondEvolverEngine : public MCStructuredBondEngine {
      public:
        MCStructuredBondEvolverEngine(const ext::shared_ptr<IEvolverBase>& evolver,
                                      std::string discountName,
                                      const MathExpressionGlobalDictionary& globalDictionary =
                                          MathExpressionGlobalDictionary(),
                                      const SettingVariableDictionary& settingDictionary =
                                          SettingVariableDictionary());
        MCStructuredBondEvolverEngine(const ext::shared_ptr<IEvolverBase>& evolver,
                                      const ext::shared_ptr<YieldTermStructure>& curve,
                                      const MathExpressionGlobalDictionary& globalDictionary =
                                          MathExpressionGlobalDictionary(),
                                      const SettingVariableDictionary& settingDictionary =
                                          SettingVariableDictionary());
    };

}

#endif
