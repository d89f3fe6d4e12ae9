#include <esg/structured/structuredswap.hpp>
#include <esg/structured/couponkinds.hpp>
#include <esg/structured/structuredpricing.hpp>
#include <esg/utilities/interruption.hpp>
#include <ql/cashflows/cashflows.hpp>
#include <ql/settings.hpp>
#include <ql/time/calendars/southkorea.hpp>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <tuple>

namespace QuantLib {

    namespace {

        /*! the scenarios priced in one pass over the coupons: enough to
            spread each coupon's set-up over many, few enough for the pass's
            amounts and factors to stay in cache */
        const Size scenariosPerPass = 256;

        /*! a coupon of one leg, and where its discount factors on the pass's
            scenarios are: column `column` of `factors`, a column being as
            long as the pass */
        struct CouponSlot {
            ext::shared_ptr<CouponMC> coupon;
            const std::vector<Real>* factors = nullptr;
            Size column = 0;
        };

        /*! the payment dates one discount helper discounts, each once, and
            their factors on the pass's scenarios, date after date */
        struct DiscountedDates {
            const DiscountHelper* helper;
            std::vector<const DateMCHelper*> dates;
            std::vector<Real> factors;
        };

        //! the factors of a coupon paid by the evaluation date: it is not discounted
        const std::vector<Real> notDiscounted(scenariosPerPass, 1.0);

        /*! Empties the coupons' per-path records when a pricing stops
            part-way, so that nothing of it reaches the next pricing, and
            lets the coupons keep per-path records again afterwards. */
        class RecordsGuard {
          public:
            explicit RecordsGuard(const std::vector<CouponSlot>* legs) : legs_(legs) {}
            ~RecordsGuard() {
                for (Size l = 0; l < 2; ++l)
                    for (const auto& s : legs_[l]) {
                        if (!done)
                            s.coupon->clear_results();
                        s.coupon->keep_path_records(true);
                    }
            }
            bool done = false;

          private:
            const std::vector<CouponSlot>* legs_;
        };

        const char* const sideName[2] = {"pay", "receive"};
    }

    // ---- instruments ----

    void StructuredInstrument::setupArguments(PricingEngine::arguments* args) const {
        QL_REQUIRE(dynamic_cast<StructuredInstrument::arguments*>(args) != nullptr,
                   "wrong argument type");
    }

    void StructuredInstrument::fetchResults(const PricingEngine::results* r) const {
        Instrument::fetchResults(r);
    }

    StructuredSwap::StructuredSwap(const ext::shared_ptr<LegInfo>& payLegInfo,
                                   const ext::shared_ptr<LegInfo>& recLegInfo)
    : payLegInfo_(payLegInfo), recLegInfo_(recLegInfo) {}

    bool StructuredSwap::isExpired() const {
        // the installed scenario engine's date, whichever way it was installed
        const auto* engine = dynamic_cast<const MCStructuredSwapEngine*>(engineInUse().get());
        const Date d = engine ? engine->evaluationDate()
                              : Date(Settings::instance().evaluationDate());
        // through the shared pointers: an empty leg fails instead of being read
        for (const auto* leg : {&payLegInfo_, &recLegInfo_})
            for (const auto& cf : (*leg)->coupons())
                if (!cf->hasOccurred(d))
                    return false;
        return true;
    }

    void StructuredSwap::performCalculations() const {
        // the kept engine, when there is one, whatever replaced the installed one
        const ext::shared_ptr<PricingEngine>& engine = engineInUse();
        QL_REQUIRE(engine, "null pricing engine");
        engine->reset();
        setupArguments(engine->getArguments());
        engine->getArguments()->validate();
        engine->calculate();
        fetchResults(engine->getResults());
    }

    Date StructuredSwap::pricingClock() const {
        const auto* e = dynamic_cast<const StructuredSwap::engine*>(engineInUse().get());
        return e ? e->clock() : Date();
    }

    void StructuredSwap::recalculateUnnotified() {
        const bool wasFrozen = frozen_;
        calculated_ = frozen_ = false;
        try {
            calculate();
        } catch (...) {
            frozen_ = wasFrozen;
            throw;
        }
        frozen_ = wasFrozen;
    }

    void StructuredSwap::setupArguments(PricingEngine::arguments* args) const {
        auto* a = dynamic_cast<StructuredSwap::arguments*>(args);
        QL_REQUIRE(a != nullptr, "wrong argument type");
        a->payLegInfo = payLegInfo_;
        a->recLegInfo = recLegInfo_;
        auto hasOption = [](const ext::shared_ptr<LegInfo>& leg) {
            auto s = ext::dynamic_pointer_cast<StructuredLegInfo>(leg);
            return s && s->option();
        };
        a->exerciseSide = hasOption(payLegInfo_) ? -1 : (hasOption(recLegInfo_) ? 1 : 0);
    }

    void StructuredSwap::fetchResults(const PricingEngine::results* r) const {
        StructuredInstrument::fetchResults(r);
    }

    void StructuredSwap::_setPricingParams_Scen(
        std::string filename, std::string pay_discount_name, std::string rec_discount_name,
        const MathExpressionGlobalDictionary& globalVariableDictionary,
        const SettingVariableDictionary& settingVariableDictionary) {
        if (setPricingParamsUnnotified(std::move(filename), std::move(pay_discount_name),
                                       std::move(rec_discount_name), globalVariableDictionary,
                                       settingVariableDictionary))
            notifyObservers();
    }

    bool StructuredSwap::setPricingParamsUnnotified(
        std::string filename, std::string pay_discount_name, std::string rec_discount_name,
        const MathExpressionGlobalDictionary& globalVariableDictionary,
        const SettingVariableDictionary& settingVariableDictionary) {
        return setPricingEngineUnnotified(ext::make_shared<MCStructuredSwapScenFileEngine>(
            std::move(filename), std::move(pay_discount_name), std::move(rec_discount_name),
            globalVariableDictionary, settingVariableDictionary));
    }

    bool StructuredSwap::setPricingEngineUnnotified(const ext::shared_ptr<PricingEngine>& engine) {
        // Instrument::setPricingEngine, its update() but for the notification
        if (engine_ != nullptr)
            unregisterWith(engine_);
        engine_ = engine;
        if (engine_ != nullptr)
            registerWith(engine_);
        const bool notify = (calculated_ || alwaysForward_) && !frozen_;
        calculated_ = false;
        return notify;
    }

    bool StructuredSwap::unfreezeUnnotified() {
        const bool wasFrozen = frozen_;
        frozen_ = false;
        return wasFrozen;
    }

    // ---- engines ----

    MCStructuredSwapEngine::MCStructuredSwapEngine(std::string payDiscountName,
                                                   std::string recDiscountName,
                                                   const MathExpressionGlobalDictionary& globalDictionary,
                                                   const SettingVariableDictionary& settingDictionary)
    : evaluationDate_(Settings::instance().evaluationDate()),
      payDiscountName_(std::move(payDiscountName)), recDiscountName_(std::move(recDiscountName)),
      globalDictionary_(globalDictionary), settingDictionary_(settingDictionary) {}

    //! One pricing's set-up: the legs' coupons checked and placed, merged by payment date.
    struct MCStructuredSwapEngine::Pricing {
        Pricing(const MCStructuredSwapEngine& engine, const StructuredSwap::arguments& args,
                EvaluationHold& hold)
        : location(heldLocation(engine.scenarios_->location(engine.globalDictionary_), hold)),
          from(engine.evaluationDate_, 0.0, 0, 0.0), guard(slots),
          grid(&engine.scenarios_->timeGrid()) {
            const LegInfo* legs[2] = {&*args.payLegInfo, &*args.recLegInfo};
            discounts[0] = engine.payDiscountHelper_.get();
            discounts[1] = engine.recDiscountHelper_.get();
            discountNames[0] = &engine.payDiscountName_;
            discountNames[1] = &engine.recDiscountName_;
            QL_REQUIRE(args.exerciseSide == 0,
                       "the structured swap engine does not apply leg exercise options: the "
                           << sideName[args.exerciseSide < 0 ? 0 : 1] << " leg carries one");

            // leg set-up: every cash flow a coupon of its own, none auto-callable
            std::set<const CouponMC*> seen;
            for (Size l = 0; l < 2; ++l) {
                const Leg& coupons = legs[l]->coupons();
                for (Size i = 0; i < coupons.size(); ++i) {
                    auto c = ext::dynamic_pointer_cast<CouponMC>(coupons[i]);
                    QL_REQUIRE(c, "CouponMC class is required for mc simulation");
                    QL_REQUIRE(!ext::dynamic_pointer_cast<AutoCallableCouponMC>(c),
                               "the structured swap engine does not apply auto-calls: coupon "
                                   << i << " of the " << sideName[l] << " leg is auto-callable");
                    QL_REQUIRE(seen.insert(c.get()).second,
                               "coupon " << i << " of the " << sideName[l]
                                         << " leg appears more than once in the swap's legs");
                    requireBuiltOnClock(*c, i, sideName[l], engine.evaluationDate_);
                    slots[l].push_back({c, &notDiscounted, 0});
                }
            }
            for (Size l = 0; l < 2; ++l)
                for (const auto& s : slots[l]) {
                    // the means come from running sums: no memory per scenario
                    s.coupon->clear_results();
                    s.coupon->keep_path_records(false);
                    s.coupon->setLocation(location);
                }
            for (Size l = 0; l < 2; ++l)
                legStart[l] = firstPaidAfter(
                    slots[l].size(), [&](Size i) { return slots[l][i].coupon->date(); },
                    engine.evaluationDate_);
            placeDiscounts();

            // the two legs merged by payment date, the pay coupon first on equal dates
            Size r = 0;
            for (Size p = 0; p < slots[0].size(); ++p) {
                while (r < slots[1].size() &&
                       slots[1][r].coupon->date() < slots[0][p].coupon->date())
                    merged.emplace_back(1, r++);
                merged.emplace_back(0, p);
            }
            while (r < slots[1].size())
                merged.emplace_back(1, r++);
            mergedStart = firstPaidAfter(
                merged.size(),
                [&](Size i) { return slots[merged[i].first][merged[i].second].coupon->date(); },
                engine.evaluationDate_);

            // the coupons that read the scenario values straight, and the others, path by path
            for (Size k = mergedStart; k < merged.size(); ++k)
                if (!slot(k).coupon->readsBlocks())
                    pathPriced.push_back(k);
            if (mergedStart < merged.size()) {
                const Size priced = merged.size() - mergedStart;
                amounts.resize(priced * scenariosPerPass);
                passCoupons.resize(priced);
                passAmounts.resize(priced);
                passDiscounts.resize(priced);
            }
            for (auto& values : legValues)
                values.resize(scenariosPerPass);
        }

        static LocationHelper heldLocation(LocationHelper location, EvaluationHold& hold) {
            location.hold = &hold;
            return location;
        }

        //! the set-up placed under `hold`, which holds what the coupons evaluate till it ends
        static std::unique_ptr<Pricing> placed(const MCStructuredSwapEngine& engine,
                                               const StructuredSwap::arguments& args,
                                               EvaluationHold& hold) {
            std::unique_ptr<Pricing> pricing;
            hold.setUpPricing([&] { pricing.reset(new Pricing(engine, args, hold)); });
            return pricing;
        }

        const CouponSlot& slot(Size k) const {
            return slots[merged[k].first][merged[k].second];
        }

        /*! Every coupon from its leg's start is discounted on every path; a
            payment date is discounted once per helper, so the two legs share
            their dates when they share their helper. */
        void placeDiscounts() {
            typedef std::tuple<Date::serial_type, Time, Size, Time> Key;
            std::map<Key, Size> known[2];
            Size group[2];
            std::vector<Size> positions[2];
            for (Size l = 0; l < 2; ++l) {
                if (l == 0 || discounts[1] != discounts[0])
                    dated.push_back({discounts[l], {}, {}});
                group[l] = dated.size() - 1;
                for (Size i = legStart[l]; i < slots[l].size(); ++i) {
                    const DateMCHelper& h = slots[l][i].coupon->dateMCHelper();
                    const Key key(h.date.serialNumber(), h.time, h.gridIndex, h.gridTime);
                    auto at = known[group[l]].emplace(key, dated[group[l]].dates.size());
                    if (at.second)
                        dated[group[l]].dates.push_back(&h);
                    positions[l].push_back(at.first->second);
                }
            }
            for (auto& d : dated)
                d.factors.resize(d.dates.size() * scenariosPerPass);
            for (Size l = 0; l < 2; ++l)
                for (Size i = legStart[l]; i < slots[l].size(); ++i) {
                    slots[l][i].factors = &dated[group[l]].factors;
                    slots[l][i].column = positions[l][i - legStart[l]];
                }
        }

        /*! the pay and receive discounted amounts on each scenario of the
            block (at most scenariosPerPass) into legValues; every amount is
            recorded. The sums run coupon after coupon in payment order on
            each scenario, and scenario after scenario for each coupon, as a
            pricing path by path adds them. */
        void price(const ScenarioBlock& block) {
            const Size n = block.scenarios;
            QL_REQUIRE(n <= scenariosPerPass, "a pass of " << n << " scenarios exceeds "
                                                           << scenariosPerPass);
            for (auto& d : dated)
                d.helper->discount(block, from, d.dates.data(), d.dates.size(), d.factors.data());
            if (!pathPriced.empty()) {
                if (!path || path->paths.size() != block.rows)
                    path.reset(new ScenarioPath(0, block.rows, newRows(block), *grid));
                for (Size s = 0; s < n; ++s) {
                    block.copyTo(s, *path);
                    for (Size k : pathPriced)
                        amountsOf(k)[s] = slot(k).coupon->calculate_path(*path);
                    poller.tick(pathPriced.size());
                }
            }
            Size next = 0;  // the next path-priced coupon
            for (Size k = mergedStart; k < merged.size(); ++k) {
                if (next < pathPriced.size() && pathPriced[next] == k) {
                    ++next;
                } else {
                    slot(k).coupon->calculate_block(block, amountsOf(k));
                    poller.tick(n);
                }
            }

            double* legs[2] = {legValues[0].data(), legValues[1].data()};
            std::fill(legs[0], legs[0] + n, 0.0);
            std::fill(legs[1], legs[1] + n, 0.0);
            for (Size k = mergedStart; k < merged.size(); ++k) {
                const CouponSlot& c = slot(k);
                const double* a = amountsOf(k);
                const double* discount = c.factors->data() + c.column * n;
                double* leg = legs[merged[k].first];
                for (Size s = 0; s < n; ++s)
                    leg[s] += discount[s] * a[s];
                const Size j = k - mergedStart;
                passCoupons[j] = c.coupon.get();
                passAmounts[j] = a;
                passDiscounts[j] = discount;
            }
            // a number that is not finite reaches its scenario's leg value: x * 0
            // is 0 for a finite x and NaN otherwise, so the probe stays 0 (it
            // cannot overflow) while every value of the pass is finite
            double probe = 0.0;
            for (Size s = 0; s < n; ++s)
                probe += legs[0][s] * 0.0 + legs[1][s] * 0.0;
            if (probe != 0.0)
                refuseNotFinite(block);
            CouponMC::accumulate_results(passCoupons.data(), passAmounts.data(),
                                         passDiscounts.data(), passCoupons.size(), n);
        }

        /*! the refusal of a pass holding a value that is not finite: the first
            such scenario, and on it the first coupon in payment order whose
            amount, discount factor or discounted amount is not finite */
        [[noreturn]] void refuseNotFinite(const ScenarioBlock& block) const {
            const Size n = block.scenarios;
            for (Size s = 0; s < n; ++s) {
                if (std::isfinite(legValues[0][s]) && std::isfinite(legValues[1][s]))
                    continue;
                const Size scenario = block.first + s;
                for (Size k = mergedStart; k < merged.size(); ++k) {
                    const CouponSlot& c = slot(k);
                    requireFiniteDiscounted(*c.coupon, sideName[merged[k].first], amountsOf(k)[s],
                                            c.factors->at(c.column * n + s), scenario,
                                            *discountNames[merged[k].first]);
                }
                for (Size l = 0; l < 2; ++l)
                    requireFiniteLegValue(sideName[l], legValues[l][s], scenario);
            }
            QL_FAIL("a value of scenarios " << block.first << " to "
                                            << block.first + n - 1 << " is not finite");
        }

        //! the amounts of merged coupon k on the pass's scenarios
        double* amountsOf(Size k) { return amounts.data() + (k - mergedStart) * scenariosPerPass; }
        const double* amountsOf(Size k) const {
            return amounts.data() + (k - mergedStart) * scenariosPerPass;
        }

        static std::vector<boost::shared_array<double>> newRows(const ScenarioBlock& block) {
            std::vector<boost::shared_array<double>> rows(block.rows);
            for (auto& row : rows)
                row = boost::shared_array<double>(new double[block.points]);
            return rows;
        }

        const LocationHelper location;
        const DateMCHelper from;
        const DiscountHelper* discounts[2];
        //! the discount items (or curves) as the refusals name them
        const std::string* discountNames[2];
        std::vector<DiscountedDates> dated;
        std::vector<CouponSlot> slots[2];
        RecordsGuard guard;
        Size legStart[2];
        std::vector<std::pair<Size, Size>> merged;
        Size mergedStart = 0;
        //! the merged coupons priced on paths, in payment order
        std::vector<Size> pathPriced;
        //! the amounts of the merged coupons on the pass's scenarios, coupon after coupon
        std::vector<double> amounts;
        //! the pay and receive discounted amounts of each scenario of the pass
        std::vector<double> legValues[2];
        //! the merged coupons priced, with their amounts and factors on the pass
        std::vector<const CouponMC*> passCoupons;
        std::vector<const double*> passAmounts, passDiscounts;
        //! the scenario the path-priced coupons read, made at the first pass
        std::unique_ptr<ScenarioPath> path;
        //! the caller's interrupt check, polled as coupons are priced (one unit: a coupon's amount)
        InterruptPoller poller;
        const TimeGridExt* grid;
    };

    void MCStructuredSwapEngine::calculate() const {
        EvaluationDateScope clock(evaluationDate_);
        const std::vector<const LegInfo*> legInfos = {arguments_.payLegInfo.get(),
                                                      arguments_.recLegInfo.get()};
        // taken before anything of the coupons changes, released after
        const HeldCoupons coupons(legInfos);
        EvaluationHold hold;
        FreshOnFailure fresh(legInfos, hold);
        requireOnClock(evaluationDate_);
        results_.additionalResults["calculate_start_timestamp"] = Real(std::clock()) / 1000.0;
        const std::unique_ptr<Pricing> placed = Pricing::placed(*this, arguments_, hold);
        Pricing& pricing = *placed;

        Real legAmount[2] = {0.0, 0.0};
        ScenarioStatistics npvs;
        scenarios_->forEachBlock(scenariosPerPass, [&](const ScenarioBlock& block) {
            pricing.price(block);
            const double* pay = pricing.legValues[0].data();
            const double* receive = pricing.legValues[1].data();
            for (Size s = 0; s < block.scenarios; ++s) {
                legAmount[0] += pay[s];
                legAmount[1] += receive[s];
                npvs.add(receive[s] - pay[s]);
            }
        });
        for (const auto& m : pricing.merged) {
            const auto& c = pricing.slots[m.first][m.second].coupon;
            c->calculate_results();
            c->clear_results();
        }
        pricing.guard.done = true;
        // a date moved meanwhile has priced part of the scenarios on it
        requireOnClock(evaluationDate_);

        const LegInfo* legs[2] = {arguments_.payLegInfo.get(), arguments_.recLegInfo.get()};
        const Real scenarios = Real(scenarios_->size());
        const Real mean[2] = {legAmount[0] / scenarios, legAmount[1] / scenarios};
        const Real accrued[2] = {legAccruedAmount(*legs[0], sideName[0]),
                                 legAccruedAmount(*legs[1], sideName[1])};
        recordPricing(results_, mean[1] - mean[0], npvs, accrued[1] - accrued[0], evaluationDate_);
        for (Size l = 0; l < 2; ++l) {
            legs[l]->results["leg_npv"] = mean[l];
            legs[l]->results["leg_accrual"] = accrued[l];
            legs[l]->results["leg_clean"] = mean[l] - accrued[l];
        }
        fresh.dismiss();
    }

    Real MCStructuredSwapEngine::scenario_calculate(Size scenCount) const {
        EvaluationDateScope clock(evaluationDate_);
        const std::vector<const LegInfo*> legInfos = {arguments_.payLegInfo.get(),
                                                      arguments_.recLegInfo.get()};
        const HeldCoupons coupons(legInfos);
        EvaluationHold hold;
        FreshOnFailure fresh(legInfos, hold);
        requireOnClock(evaluationDate_);
        const std::unique_ptr<Pricing> placed = Pricing::placed(*this, arguments_, hold);
        Pricing& pricing = *placed;
        std::vector<double> values;
        pricing.price(blockOf(scenarios_->scenario(scenCount), values));
        requireOnClock(evaluationDate_);
        fresh.dismiss();
        // the records guard leaves no record behind
        return pricing.legValues[1][0] - pricing.legValues[0][0];
    }

    std::vector<Date> MCStructuredSwapEngine::exerciseDates() const {
        std::vector<Date> dates;
        if (arguments_.exerciseSide == 0)
            return dates;
        const auto leg = ext::dynamic_pointer_cast<StructuredLegInfo>(
            arguments_.exerciseSide < 0 ? arguments_.payLegInfo : arguments_.recLegInfo);
        QL_REQUIRE(leg && leg->option(), "the exercising leg carries no exercise option");
        for (const Date& d : leg->option()->dates())
            if (d > evaluationDate_)
                dates.push_back(d);
        return dates;
    }

    void MCStructuredSwapEngine::discountWithItems() {
        payDiscountHelper_ = scenarios_->discount(payDiscountName_);
        recDiscountHelper_ = recDiscountName_ == payDiscountName_
                                 ? payDiscountHelper_
                                 : scenarios_->discount(recDiscountName_);
    }

    void MCStructuredSwapEngine::discountWithCurves(
        const ext::shared_ptr<YieldTermStructure>& payCurve,
        const ext::shared_ptr<YieldTermStructure>& recCurve) {
        payDiscountHelper_ = scenarios_->discount(payCurve);
        recDiscountHelper_ =
            recCurve == payCurve ? payDiscountHelper_ : scenarios_->discount(recCurve);
    }

    MCStructuredSwapScenFileEngine::MCStructuredSwapScenFileEngine(
        std::string filename, std::string payDiscountName, std::string recDiscountName,
        const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : MCStructuredSwapEngine(std::move(payDiscountName), std::move(recDiscountName),
                             globalDictionary, settingDictionary),
      filename_(std::move(filename)) {
        scenarios_ = ext::make_shared<PricingScenarios>(filename_, evaluationDate_);
        discountWithItems();
    }

    MCStructuredSwapScenFileEngine::MCStructuredSwapScenFileEngine(
        std::string filename, const ext::shared_ptr<YieldTermStructure>& payCurve,
        const ext::shared_ptr<YieldTermStructure>& recCurve,
        const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : MCStructuredSwapEngine("pay_yieldcurve", "rec_yieldcurve", globalDictionary,
                             settingDictionary),
      filename_(std::move(filename)) {
        scenarios_ = ext::make_shared<PricingScenarios>(filename_, evaluationDate_);
        discountWithCurves(payCurve, recCurve);
    }

    MCStructuredSwapEvolverEngine::MCStructuredSwapEvolverEngine(
        const ext::shared_ptr<IEvolverBase>& evolver, std::string payDiscountName,
        std::string recDiscountName, const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : MCStructuredSwapEngine(std::move(payDiscountName), std::move(recDiscountName),
                             globalDictionary, settingDictionary) {
        scenarios_ = ext::make_shared<PricingScenarios>(evolver, evaluationDate_);
        discountWithItems();
    }

    MCStructuredSwapEvolverEngine::MCStructuredSwapEvolverEngine(
        const ext::shared_ptr<IEvolverBase>& evolver,
        const ext::shared_ptr<YieldTermStructure>& payCurve,
        const ext::shared_ptr<YieldTermStructure>& recCurve,
        const MathExpressionGlobalDictionary& globalDictionary,
        const SettingVariableDictionary& settingDictionary)
    : MCStructuredSwapEngine("pay_yieldcurve", "rec_yieldcurve", globalDictionary,
                             settingDictionary) {
        scenarios_ = ext::make_shared<PricingScenarios>(evolver, evaluationDate_);
        discountWithCurves(payCurve, recCurve);
    }

}
