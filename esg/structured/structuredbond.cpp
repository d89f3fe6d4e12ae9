/*
 * Prices a structured bond by Monte Carlo: the instrument hands its leg to an engine, which checks
 * each coupon, binds it to the scenario items, then sums per scenario the discounted amounts of
 * the coupons still to pay and records their mean and statistics. calculate runs in a fixed order:
 * evaluation date pinned, coupons held, a failure guard set, checks, the scenario loop, coupon
 * means, results, and the guard dismissed only at the end. The file and generator engines differ
 * only in how they build the scenarios and the discount helper.
 */
#include <esg/structured/couponkinds.hpp>
#include <esg/structured/structuredbond.hpp>
#include <esg/structured/structuredpricing.hpp>
#include <esg/utilities/interruption.hpp>
#include <ql/settings.hpp>
#include <ctime>
#include <set>

namespace QuantLib {

    StructuredBond::StructuredBond(const ext::shared_ptr<LegInfo>& legInfo) : legInfo_(legInfo) {}

    bool StructuredBond::isExpired() const {
        // Takes the date pinned by an installed Monte Carlo bond engine, so expiry agrees with the
        // date that engine prices on.
        const auto* engine = dynamic_cast<const MCStructuredBondEngine*>(engine_.get());
        const Date d = engine ? engine->evaluationDate()
                              : Date(Settings::instance().evaluationDate());
        for (const auto& cf : legInfo_->coupons())
            if (!cf->hasOccurred(d))
                return false;
        // An empty leg counts as expired.
        return true;
    }

    void StructuredBond::setupArguments(PricingEngine::arguments* args) const {
        auto* a = dynamic_cast<StructuredBond::arguments*>(args);
        QL_REQUIRE(a != nullptr, "wrong argument type");
        // The engine works on the instrument's own leg object.
        a->legInfo = legInfo_;
    }

    void StructuredBond::fetchResults(const PricingEngine::results* r) const {
        StructuredInstrument::fetchResults(r);
    }

    void StructuredBond::_setPricingParams_Scen(
        std::string filename, std::string discount_name,
        const MathExpressionGlobalDictionary& globalVariableDictionary,
        const SettingVariableDictionary& settingVariableDictionary) {
        // The engine takes QuantLib's evaluation date when it is built here, not when it prices.
        setPricingEngine(ext::make_shared<MCStructuredBondScenFileEngine>(
            std::move(filename), std::move(discount_name), globalVariableDictionary,
            settingVariableDictionary));
    }

    MCStructuredBondEngine::MCStructuredBondEngine(
        std::string discountName, const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : evaluationDate_(Settings::instance().evaluationDate()),
      discountName_(std::move(discountName)), globalDictionary_(globalDictionary),
      settingDictionary_(settingDictionary) {}

    Real MCStructuredBondEngine::legAmt(const std::vector<ext::shared_ptr<CouponMC>>& coupons,
                                        Size start, const ScenarioPath& path,
                                        const DateMCHelper& from, const Date& toDate) const {
        Real sum = 0.0;
        for (Size i = start; i < coupons.size(); ++i) {
            const CouponMC& c = *coupons[i];
            const Date paid = c.date();
            // Only coupons paid after the evaluation date and no later than toDate count: one paid
            // on the evaluation date itself is left out.
            if (!(from.date < paid && paid <= toDate))
                continue;
            const Real a = c.calculate_path(path);
            const Real d = discountHelper_->discount(path, from, c.dateMCHelper());
            requireFiniteDiscounted(c, "bond", a, d, path.scenarioIndex, discountName_);
            // Recorded before the auto-call test, so a called coupon is paid and recorded on this
            // path while the later ones are neither.
            c.accumulate_results(a, d);
            sum += a * d;
            const auto* callable = dynamic_cast<const AutoCallableCouponMC*>(&c);
            if (callable && callable->isAutoCalled(path))
                return sum;
        }
        return sum;
    }

    void MCStructuredBondEngine::calculate() const {
        EvaluationDateScope clock(evaluationDate_);
        // taken before anything of the coupons changes, released after
        const HeldCoupons held({arguments_.legInfo.get()});
        // what the coupons evaluate is held until the pricing ends
        EvaluationHold hold;
        // Acts unless dismissed at the end, so any throw below, a refusal or Interrupted from the
        // poller, leaves the leg and coupons as it prescribes.
        FreshOnFailure fresh({arguments_.legInfo.get()}, hold);
        requireOnClock(evaluationDate_);
        results_.additionalResults["calculate_start_timestamp"] = Real(std::clock()) / 1000.0;
        const LegInfo& leg = *arguments_.legInfo;
        QL_REQUIRE(!(ext::dynamic_pointer_cast<StructuredLegInfo>(arguments_.legInfo) &&
                     ext::dynamic_pointer_cast<StructuredLegInfo>(arguments_.legInfo)->option()),
                   "the structured bond engine does not apply leg exercise options: the leg "
                   "carries one");

        std::vector<ext::shared_ptr<CouponMC>> coupons;
        // Identity by pointer: the same coupon object placed twice is refused, distinct coupons
        // with equal terms are not.
        std::set<const CouponMC*> seen;
        for (Size i = 0; i < leg.coupons().size(); ++i) {
            auto c = ext::dynamic_pointer_cast<CouponMC>(leg.coupons()[i]);
            QL_REQUIRE(c, "CouponMC class is required for mc simulation");
            QL_REQUIRE(seen.insert(c.get()).second,
                       "coupon " << i << " of the bond leg appears more than once in the bond's leg");
            requireBuiltOnClock(*c, i, "bond", evaluationDate_);
            coupons.push_back(c);
        }
        LocationHelper location = scenarios_->location(globalDictionary_);
        location.hold = &hold;
        // Every coupon starts the pricing with its results cleared, per-path records on, and
        // reading items through the shared location, which points at the hold.
        hold.setUpPricing([&] {
            for (const auto& c : coupons) {
                c->clear_results();
                c->keep_path_records(true);
                c->setLocation(location);
            }
        });
        const Size start = firstPaidAfter(
            coupons.size(), [&](Size i) { return coupons[i]->date(); }, evaluationDate_);

        // The window ends at the date of the leg's last coupon in leg order.
        const Date toDate = coupons.back()->date();
        const DateMCHelper from(evaluationDate_, 0.0, 0, 0.0);
        ScenarioStatistics values;
        InterruptPoller poller;  // one unit: a coupon's amount
        scenarios_->forEachScenario([&](const ScenarioPath& path) {
            const Real v = legAmt(coupons, start, path, from, toDate);
            requireFiniteLegValue("bond", v, path.scenarioIndex);
            values.add(v);
            // Progress is counted in coupons examined, coupons.size() - start per scenario.
            poller.tick(coupons.size() - start);
        });
        // a date moved meanwhile has priced part of the scenarios on it
        requireOnClock(evaluationDate_);

        // the means first: the accrued amount of a coupon fixed ahead is worked out from its own
        for (const auto& c : coupons)
            c->calculate_results();
        // The mean divides the sum by the source's scenario count; the collected per-scenario
        // values feed the statistics recordPricing reports.
        recordPricing(results_, values.sum() / Real(scenarios_->size()), values,
                      legAccruedAmount(leg, "bond"), evaluationDate_);
        // Reached only when nothing above threw.
        fresh.dismiss();
    }

    MCStructuredBondScenFileEngine::MCStructuredBondScenFileEngine(
        std::string filename, std::string discountName,
        const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : MCStructuredBondEngine(std::move(discountName), globalDictionary, settingDictionary),
      filename_(std::move(filename)) {
        scenarios_ = ext::make_shared<PricingScenarios>(filename_, evaluationDate_);
        // The named item discounts; discountName_ is also the name the non-finite checks report.
        discountHelper_ = scenarios_->discount(discountName_);
    }

    MCStructuredBondScenFileEngine::MCStructuredBondScenFileEngine(
        std::string filename, const ext::shared_ptr<YieldTermStructure>& curve,
        const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : MCStructuredBondEngine("yieldcurve", globalDictionary, settingDictionary),
      filename_(std::move(filename)) {
        scenarios_ = ext::make_shared<PricingScenarios>(filename_, evaluationDate_);
        // Discounting from the curve; the checks report "yieldcurve" as the discount name.
        discountHelper_ = scenarios_->discount(curve);
    }

    MCStructuredBondEvolverEngine::MCStructuredBondEvolverEngine(
        const ext::shared_ptr<IEvolverBase>& evolver, std::string discountName,
        const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : MCStructuredBondEngine(std::move(discountName), globalDictionary, settingDictionary) {
        // As the file engine, but the scenarios come from the generator.
        scenarios_ = ext::make_shared<PricingScenarios>(evolver, evaluationDate_);
        discountHelper_ = scenarios_->discount(discountName_);
    }

    MCStructuredBondEvolverEngine::MCStructuredBondEvolverEngine(
        const ext::shared_ptr<IEvolverBase>& evolver,
        const ext::shared_ptr<YieldTermStructure>& curve,
        const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : MCStructuredBondEngine("yieldcurve", globalDictionary, settingDictionary) {
        scenarios_ = ext::make_shared<PricingScenarios>(evolver, evaluationDate_);
        discountHelper_ = scenarios_->discount(curve);
    }

}
