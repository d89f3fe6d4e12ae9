/*
 * Gives the Monte Carlo engines of structured instruments what they share around a pricing.
 * EvaluationDateScope moves QuantLib's evaluation date to the engine's date and puts it back;
 * EvaluationDateHeld keeps a per-thread record of a caller holding that date, which the scope and
 * requireOnClock both read. The checks here refuse coupons built under another date, and any
 * amount, factor, value or error estimate that is not finite, with messages naming the coupon and
 * leg. HeldCoupons takes the legs and coupons under an EvaluationHold, and FreshOnFailure empties
 * their results unless dismissed. recordPricing writes the results from a ScenarioStatistics once
 * they are checked.
 */
#include <esg/structured/structuredpricing.hpp>
#include <ql/cashflows/cashflows.hpp>
#include <ql/settings.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>
#include <cmath>
#include <sstream>

namespace QuantLib {

    namespace {
        /* The current thread's holding of the evaluation date; one thread-local,
           so that a holding made and ended looks it up once each (every call
           of the bindings makes one) */
        struct Holding {
            //! the date the current thread's caller holds the evaluation date at (null: none)
            Date held;
            //! the date a signal handler run in that holding moved it to (null: none)
            Date movedByHandler;
        };
        // Each thread has its own holding; both dates start null, meaning no holding and no
        // handler move.
        thread_local Holding holding;

        //! a number as a refusal shows it: NaN as "nan" whatever its sign bit ("-nan" reads as a sign)
        std::string shown(Real v) {
            // NaN is tested before streaming so that any NaN, whatever its sign bit, prints as
            // plain "nan".
            if (std::isnan(v))
                return "nan";
            std::ostringstream s;
            s << v;
            return s.str();
        }
    }

    EvaluationDateScope::EvaluationDateScope(const Date& d) {
        // When the caller already holds the date at d, the scope does nothing: changed_ stays
        // false, so the destructor leaves the date alone.
        if (holding.held == d)
            return;
        // value() keeps an unset date as null, so putting it back leaves it unset. The comparison
        // below goes through the Date conversion, which gives today's date when unset, so an unset
        // date matching d is left as it is.
        saved_ = Settings::instance().evaluationDate().value();
        changed_ = Date(Settings::instance().evaluationDate()) != d;
        if (!changed_)
            return;
        // QuantLib stores the new date before notifying observers, so a throwing observer leaves
        // it moved. The destructor of a half-built object never runs, so the old date is restored
        // here before the failure is rethrown.
        try {
            Settings::instance().evaluationDate() = d;
        } catch (...) {
            putBack();
            throw;
        }
    }

    EvaluationDateScope::~EvaluationDateScope() {
        if (changed_)
            putBack();
    }

    // Swallowing keeps the destructor from throwing; the date has already been stored when an
    // observer fails.
    void EvaluationDateScope::putBack() const noexcept {
        try {
            Settings::instance().evaluationDate() = saved_;
        } catch (...) {
            // an observer failed: the date is back all the same
        }
    }

    EvaluationDateHeld::EvaluationDateHeld(const Date& d) {
        Holding& h = holding;
        // The previous holding is saved so that nested holdings restore it on exit. The new
        // holding starts with no handler move recorded.
        previous_ = h.held;
        previousMove_ = h.movedByHandler;
        h.held = d;
        h.movedByHandler = Date();
    }

    EvaluationDateHeld::~EvaluationDateHeld() {
        Holding& h = holding;
        h.held = previous_;
        h.movedByHandler = previousMove_;
    }

    void EvaluationDateHeld::movedBySignalHandler() {
        Holding& h = holding;
        // A handler move is only recorded inside a holding. It stores the date as it stands right
        // after the handler ran.
        if (h.held != Date())
            h.movedByHandler = Settings::instance().evaluationDate();
    }

    void requireOnClock(const Date& clock) {
        const Date today = Settings::instance().evaluationDate();
        if (today == clock)
            return;
        // the handler's date, unless an observer or another thread moved it on since
        const bool handler = holding.held == clock && holding.movedByHandler == today;
        QL_FAIL("the evaluation date is "
                << today << " during a pricing on " << clock << ": "
                << (handler ? "a signal handler run in the pricing's own thread moved it while "
                              "the pricing ran"
                            : "an observer of the date or another thread moved it")
                << ", and a pricing runs on its own date only");
    }

    void requireBuiltOnClock(const CouponMC& coupon, Size k, const std::string& side,
                             const Date& clock) {
        // The time is recomputed from the pricing's date and compared exactly with the coupon's
        // stored fraction. Any other evaluation date at build time gives a different value and is
        // refused.
        const Time t = ActualActual(ActualActual::ISDA).yearFraction(clock, coupon.date());
        QL_REQUIRE(coupon.fraction_from_evaluationDate() == t,
                   "coupon " << k << " of the " << side
                             << " leg was built under another evaluation date than the pricing's ("
                             << clock << "): build the coupons after setting the evaluation date");
    }

    Real legAccruedAmount(const LegInfo& leg, const std::string& side) {
        // a flow paid on the evaluation date is past, as it is for the value
        auto next = CashFlows::nextCashFlow(leg.coupons(), false, Date());
        if (next == leg.coupons().end())
            return 0.0;  // nothing left to accrue
        auto c = ext::dynamic_pointer_cast<CouponMC>(*next);
        // Only the next flow has to be a CouponMC here.
        QL_REQUIRE(c, "CouponMC class is required for mc simulation");
        const Real accrued = c->accruedAmount();
        QL_REQUIRE(std::isfinite(accrued), notFinite("accrued amount", *c, side, accrued)
                                               << " (" << c->amountSource() << ")");
        return accrued;
    }

    namespace {
        // Each coupon and, recursively, every child coupon is taken alone, each labelled by its
        // payment date.
        void holdCoupon(const CouponMC& coupon, EvaluationHold& hold) {
            hold.takeAlone(&coupon, [&coupon] { return couponLabel(coupon); });
            for (const auto& child : coupon.child_coupons())
                holdCoupon(*child, hold);
        }
    }

    std::string legLabel(const LegInfo& leg) {
        std::ostringstream label;
        const Leg& flows = leg.coupons();
        label << "leg of " << flows.size() << (flows.size() == 1 ? " cash flow" : " cash flows");
        if (!flows.empty())
            label << " paid " << io::iso_date(flows.front()->date()) << " to "
                  << io::iso_date(flows.back()->date());
        return label.str();
    }

    std::string couponLabel(const CouponMC& coupon) {
        std::ostringstream label;
        label << "coupon paid " << io::iso_date(coupon.date());
        return label.str();
    }

    HeldCoupons::HeldCoupons(const std::vector<const LegInfo*>& legs) {
        hold_.setUp([&] {
            for (const LegInfo* leg : legs) {
                if (leg == nullptr)
                    continue;
                // the leg's results are written at the pricing's end
                hold_.takeCall(leg, [leg] { return legLabel(*leg); });
                // Cash flows that are not CouponMC are skipped, as are null legs above.
                for (const auto& cf : leg->coupons())
                    if (const auto* coupon = dynamic_cast<const CouponMC*>(cf.get()))
                        holdCoupon(*coupon, hold_);
            }
        });
    }

    std::string notFinite(const std::string& what, const CouponMC& coupon,
                          const std::string& side, Real value) {
        std::ostringstream message;
        message << "the " << what << " of the coupon paid " << io::iso_date(coupon.date())
                << " of the " << side << " leg is " << shown(value);
        return message.str();
    }

    void requireFiniteDiscounted(const CouponMC& coupon, const std::string& side, Real amount,
                                 Real discount, Size scenario, const std::string& discountName) {
        // the product is finite only when both are
        if (std::isfinite(amount * discount))
            return;
        const bool amountBad = !std::isfinite(amount), discountBad = !std::isfinite(discount);
        // The amount is named before the discount factor. When both are finite, their product
        // overflowed: for example 1e200 times 1e200 gives inf, reported as the "discounted
        // amount".
        const std::string what = amountBad     ? "amount"
                                 : discountBad ? "discount factor"
                                               : "discounted amount";
        const Real value = amountBad ? amount : discountBad ? discount : amount * discount;
        QL_FAIL(notFinite(what, coupon, side, value)
                << " on scenario " << scenario << " ("
                << (!amountBad && discountBad ? "discount " + discountName : coupon.amountSource())
                << ")");
    }

    void requireFiniteLegValue(const std::string& side, Real value, Size scenario) {
        QL_REQUIRE(std::isfinite(value), "the " << side << " leg's value is " << shown(value)
                                                << " on scenario " << scenario
                                                << ": the sum of its discounted amounts overflows");
    }

    FreshOnFailure::~FreshOnFailure() {
        // Nothing is cleared after a dismiss, or when the set-up stopped where it would have
        // waited, since the pricing's work never began.
        if (dismissed_ || setUp_->stoppedWaiting())
            return;
        try {
            for (const LegInfo* leg : legs_) {
                if (leg == nullptr)
                    continue;
                leg->results.clear();
                for (const auto& cf : leg->coupons())
                    if (auto c = ext::dynamic_pointer_cast<CouponMC>(cf))
                        c->reset_results();
            }
        } catch (...) {
            // a destructor runs while the failure propagates: it must not throw
        }
    }

    bool EngineNameLookup::in_array(const std::string& name,
                                    const std::vector<std::string>& names) const {
        // Size(-1), the largest Size, marks "not found".
        return get_index(name, names) != Size(-1);
    }

    Size EngineNameLookup::get_index(const std::string& name,
                                     const std::vector<std::string>& names) const {
        const auto i = std::find(names.begin(), names.end(), name);
        return i == names.end() ? Size(-1) : Size(i - names.begin());
    }

    Real ScenarioStatistics::standardError() const {
        QL_REQUIRE(n_ > 1, "a standard error needs two scenarios at least");
        const Real m = Real(n_), average = deviations_ / m;
        // The variance is computed from deviations from the first value. For values 100, 102 and
        // 104: d = 0, 2, 4, so deviations_ = 6, squares_ = 20, the average is 2, v = (20 − 12)/2 =
        // 4, and the standard error is sqrt(4/3) ≈ 1.155.
        const Real v = (squares_ - m * average * average) / (m - 1.0);
        // rounding may leave a tiny negative variance; a NaN one stays NaN
        const Real variance = v < 0.0 ? 0.0 : v;
        return std::sqrt(variance / m);
    }

    void recordPricing(Instrument::results& results, Real npv, const ScenarioStatistics& values,
                       Real accrual, const Date& valuationDate) {
        // With a single scenario, no error is computed and errorEstimate is left as it was.
        const bool hasError = values.count() > 1;
        const Real error = hasError ? values.standardError() : 0.0;
        // each scenario's value is finite: only the sums over them can overflow
        QL_REQUIRE(std::isfinite(npv), "the value over " << values.count()
                                                         << " scenarios is not finite: "
                                                         << shown(npv)
                                                         << "; the sum of their values overflows");
        QL_REQUIRE(std::isfinite(error),
                   "the error estimate over " << values.count() << " scenarios is not finite: "
                                              << shown(error) << " (the value is " << npv
                                              << "); the sum of the squares of their values "
                                                 "overflows");
        // Nothing is written until both checks pass, so a refusal leaves the earlier results
        // untouched.
        results.value = npv;
        results.valuationDate = valuationDate;
        if (hasError)
            results.errorEstimate = error;
        results.additionalResults["npv"] = npv;
        results.additionalResults["accrual"] = accrual;
        results.additionalResults["npv_clean"] = npv - accrual;
    }

}
