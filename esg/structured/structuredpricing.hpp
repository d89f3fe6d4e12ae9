// Pieces the Monte Carlo engines of structured instruments share: the pricing
// clock, the checks of the coupons they price, accrual, the error estimate and
// the results they write.
#ifndef esg_structured_structuredpricing_hpp
#define esg_structured_structuredpricing_hpp

#include <esg/structured/coupon.hpp>
#include <esg/structured/legs.hpp>
#include <ql/instrument.hpp>

namespace QuantLib {

    /*! Sets QuantLib's evaluation date to an engine's date for the duration
        of a pricing (the coupons read "today" from it) and puts the previous
        one back (unset stays unset). Changes nothing when they agree, or
        when the caller holds the date at the engine's for the thread (see
        EvaluationDateHeld). The previous date comes back on every way out,
        a failed notification of the date's observers included: QuantLib
        sets the date before it notifies, so a move that fails is undone and
        its failure passed on, and a failure while putting the date back
        (in the destructor) is dropped. It is no lock: a caller pricing in
        several threads keeps pricings on different dates apart itself (as
        the Python bindings do). */
    class EvaluationDateScope {
      public:
        explicit EvaluationDateScope(const Date& d);
        ~EvaluationDateScope();
        EvaluationDateScope(const EvaluationDateScope&) = delete;
        EvaluationDateScope& operator=(const EvaluationDateScope&) = delete;

      private:
        void putBack() const noexcept;
        Date saved_;
        bool changed_ = false;
    };

    /*! Tells the EvaluationDateScopes of the current thread, for its own
        lifetime, that the caller keeps QuantLib's evaluation date at `d`:
        a scope for `d` then leaves the date alone. For a caller that moves
        the date itself under a lock of its own and prices without it (the
        Python bindings: observers of the date may be Python callables, to
        be called with the GIL held, and pricings on one date run at once
        without it). Nests: the previous holding comes back at the end. */
    class EvaluationDateHeld {
      public:
        explicit EvaluationDateHeld(const Date& d);
        ~EvaluationDateHeld();
        EvaluationDateHeld(const EvaluationDateHeld&) = delete;
        EvaluationDateHeld& operator=(const EvaluationDateHeld&) = delete;

        /*! Tells the pricing the current thread holds the date for, if
            any, that a signal handler the caller ran inside it, in this
            thread, has just moved the date (the Python bindings run the
            handlers from the interrupt check and compare the date around
            them): its refusal (requireOnClock) names that handler instead
            of an observer or another thread. */
        static void movedBySignalHandler();

      private:
        Date previous_;
        //! the date a handler had moved the previous holding's to (null: none)
        Date previousMove_;
    };

    /*! Refuses a pricing on `clock` that finds QuantLib's evaluation date
        elsewhere, moved by an observer of the date (which may move it
        again when the pricing sets it) or by another thread: the coupons
        read "today" from it, so the price would be another date's. "the
        evaluation date is <date> during a pricing on <clock>: an observer
        of the date or another thread moved it, and a pricing runs on its
        own date only"; where a signal handler of the pricing's thread
        moved it to that date (EvaluationDateHeld::movedBySignalHandler),
        "… during a pricing on <clock>: a signal handler run in the
        pricing's own thread moved it while the pricing ran, and a pricing
        runs on its own date only". The engines check it once the date is
        set and again before they record their results. */
    void requireOnClock(const Date& clock);

    /*! A coupon's payment time is fixed when it is built (from the evaluation
        date then); a coupon built under another date than the engine's would
        be discounted over the wrong time, so it is refused: "coupon <k> of the
        <side> leg was built under another evaluation date than the pricing's
        (<date>): build the coupons after setting the evaluation date". */
    void requireBuiltOnClock(const CouponMC& coupon, Size k, const std::string& side,
                             const Date& clock);

    /*! how a refusal names a leg: "leg of <n> cash flows paid <yyyy-mm-dd>
        to <yyyy-mm-dd>" */
    std::string legLabel(const LegInfo& leg);

    //! how a refusal names a coupon: "coupon paid <yyyy-mm-dd>"
    std::string couponLabel(const CouponMC& coupon);

    /*! Holds the legs (their results) and their coupons and child coupons
        alone for a pricing (a coupon keeps its pricing's records and
        placing): taken when built, before anything of them changes,
        waiting as EvaluationHold::setUp does, and kept while the pricing's
        set-up waits (a hold of their own); a leg is named as
        legLabel() names it in a refusal, a coupon as couponLabel() does.
        Cash flows that are not coupons, and missing legs,
        are passed over (the engines refuse them). */
    class HeldCoupons {
      public:
        explicit HeldCoupons(const std::vector<const LegInfo*>& legs);

      private:
        EvaluationHold hold_;
    };

    /*! the first of `size` entries, in payment order, paid strictly after
        `clock` (`dateOf(i)` is the i-th payment date), or the last entry when
        every one is paid by then */
    template <class DateOf>
    Size firstPaidAfter(Size size, DateOf dateOf, const Date& clock) {
        for (Size i = 0; i < size; ++i)
            if (dateOf(i) > clock)
                return i;
        return size - 1;
    }

    /*! the accrued amount of the leg's next cash flow at the evaluation date
        (flows paid that day count as paid, as they do for the value); 0 when
        every flow is paid. One that is not finite is refused: "the accrued
        amount of the coupon paid <yyyy-mm-dd> of the <side> leg is <value>
        (<the coupon's amountSource()>)". */
    Real legAccruedAmount(const LegInfo& leg, const std::string& side);

    /*! the start of the refusal of a coupon's number that is not finite:
        "the <what> of the coupon paid <yyyy-mm-dd> of the <side> leg is
        <value>"; the caller adds where and why */
    std::string notFinite(const std::string& what, const CouponMC& coupon,
                          const std::string& side, Real value);

    /*! refuses the coupon's `amount` on a scenario with its discount factor
        `discount` unless both and their product are finite, naming the
        first that is not: "the amount of the coupon paid <yyyy-mm-dd> of
        the <side> leg is <value> on scenario <s> (<the coupon's
        amountSource()>)"; "the discount factor … (discount
        <discountName>)"; "the discounted amount … (<amountSource()>)" */
    void requireFiniteDiscounted(const CouponMC& coupon, const std::string& side, Real amount,
                                 Real discount, Size scenario, const std::string& discountName);

    /*! refuses a leg's value on a scenario that is not finite, the sum of
        finite discounted amounts: "the <side> leg's value is <value> on
        scenario <s>: the sum of its discounted amounts overflows" */
    void requireFiniteLegValue(const std::string& side, Real value, Size scenario);

    /*! Unless dismissed once its pricing has written its results, leaves the
        legs' results and their coupons' as on objects never priced: the
        legs' results map empty (reads fail "<name> not provided"), each
        coupon's records empty and its amount, pv and calculated value 0. A
        pricing that stops in its work (a check of its set-up, a scenario,
        the finish) so shows neither its own numbers nor an earlier
        pricing's. One whose set-up under `setUp` stopped where it would have
        waited (EvaluationHold::stoppedWaiting: Ctrl-C in the wait, or a
        refusal in place of one) never began its work, and leaves them as
        they were, as a stop in the waits before it does. Empty legs and
        cash flows that are not coupons are passed over. */
    class FreshOnFailure {
      public:
        FreshOnFailure(std::vector<const LegInfo*> legs, const EvaluationHold& setUp)
        : legs_(std::move(legs)), setUp_(&setUp) {}
        ~FreshOnFailure();
        FreshOnFailure(const FreshOnFailure&) = delete;
        FreshOnFailure& operator=(const FreshOnFailure&) = delete;
        void dismiss() { dismissed_ = true; }

      private:
        std::vector<const LegInfo*> legs_;
        const EvaluationHold* setUp_;
        bool dismissed_ = false;
    };

    //! Name lookups the structured engines offer: exact and case-sensitive.
    class EngineNameLookup {
      public:
        //! whether `names` holds `name`
        bool in_array(const std::string& name, const std::vector<std::string>& names) const;
        //! the position of the first element equal to `name`, or Size(-1) when none is
        Size get_index(const std::string& name, const std::vector<std::string>& names) const;
    };

    /*! Sum and spread of per-scenario values. Deviations are taken from the
        first value, so the variance keeps its digits when the values are
        large and nearly equal (a plain sum of squares cancels them away).
    */
    class ScenarioStatistics {
      public:
        void add(Real v) {
            if (n_ == 0)
                shift_ = v;
            const Real d = v - shift_;
            sum_ += v;
            deviations_ += d;
            squares_ += d * d;
            ++n_;
        }
        Size count() const { return n_; }
        Real sum() const { return sum_; }
        //! the standard error of the mean (needs two values at least)
        Real standardError() const;

      private:
        Size n_ = 0;
        Real shift_ = 0.0, sum_ = 0.0, deviations_ = 0.0, squares_ = 0.0;
    };

    /*! writes a pricing's results: the value `npv`, its error estimate (the
        standard error of `values`, the per-scenario values, when there are
        two or more), the valuation date and the additional results "npv",
        "accrual" and "npv_clean" (npv - accrual). A value or error estimate
        that is not finite (finite per-scenario values whose sums overflow)
        is refused, nothing written: "the value over <n> scenarios is not
        finite: <npv>; the sum of their values overflows", or "the error
        estimate over <n> scenarios is not finite: <error> (the value is
        <npv>); the sum of the squares of their values overflows". */
    void recordPricing(Instrument::results& results, Real npv, const ScenarioStatistics& values,
                       Real accrual, const Date& valuationDate);

}

#endif
