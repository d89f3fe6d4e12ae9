// Structured products, part two: coupons (QuantLib cash flows priced on
// scenarios), legs with their exercise options, and the structured swap
// priced over a stored scenario archive.

%{
#include <esg/structured/couponkinds.hpp>
#include <esg/structured/mathexpressioncoupon.hpp>
#include <esg/structured/structuredbond.hpp>
%}

// A call of another thread using the swap, the leg or the coupon (a pricing, a
// read of its values, a set-up) is waited for, the GIL given up, so that calls
// of several threads on one swap, and reads of the values its pricing writes,
// come one after the other; Ctrl-C ends the wait, and one in the thread of a
// call still running on it (a signal handler, an observer) is refused
// (evaluationhold.hpp).
%{
#include <esg/structured/structuredpricing.hpp>

namespace murtaven {
    //! the swap, leg or coupon `object` held for a call of this thread while in scope
    class UsedAlone {
      public:
        UsedAlone(const void* object, const std::function<std::string()>& label) {
            hold_.setUp([&] { hold_.takeCall(object, label); },
                        [](const std::function<void()>& wait) { withoutGil(wait); });
        }

      private:
        QuantLib::EvaluationHold hold_;
    };

    inline std::string swapLabel(const QuantLib::StructuredSwap& swap) {
        return "swap StructuredSwap(pay " + QuantLib::legLabel(*swap.payLegInfo()) +
               ", receive " + QuantLib::legLabel(*swap.recLegInfo()) + ")";
    }

    //! what `use` returns, `object` held for it as UsedAlone holds it (Ctrl-C ends a wait)
    template <class F>
    auto heldFor(const void* object, const std::function<std::string()>& label, F use)
        -> decltype(use()) {
        return watched([&] {
            const UsedAlone used(object, label);
            return use();
        });
    }

    //! what `read` returns, the leg held for it
    template <class F>
    auto legRead(const QuantLib::LegInfo& leg, F read) -> decltype(read()) {
        return heldFor(&leg, [&leg] { return QuantLib::legLabel(leg); }, read);
    }

    //! what `read` returns, the coupon held for it
    template <class F>
    auto couponRead(const QuantLib::CouponMC& coupon, F read) -> decltype(read()) {
        return heldFor(&coupon, [&coupon] { return QuantLib::couponLabel(coupon); }, read);
    }

    /*! the coupon's accrued amount, read as an evaluation outside a pricing
        (pricingdates.hpp, evaluatedOnProgramDate()): on the date the
        program set, the coupon held for the call, and what the amount reads
        at past dates (its payoffs' holdPastReads, QuantLib's stored
        fixings) held as a pricing holds them */
    inline QuantLib::Real accruedAmountAlone(const QuantLib::CouponMC& coupon) {
        return evaluatedOnProgramDate([&coupon] {
            QuantLib::EvaluationHold hold;
            hold.setUpPricing([&] {
                hold.takeCall(&coupon, [&coupon] { return QuantLib::couponLabel(coupon); });
                coupon.holdPastReads(hold);
            });
            return coupon.accruedAmount();
        });
    }
}
%}

// Coupons read the evaluation date when they are built (the payment's time
// from it, and an accrual coupon its past part) and when they tell their
// fixing's time: on the date the program set, as evaluations outside a
// pricing.
MURTAVEN_ON_PROGRAM_DATE(CouponMC::fixingDate_t)
MURTAVEN_ON_PROGRAM_DATE(FloatingRateCouponMC::FloatingRateCouponMC)
MURTAVEN_ON_PROGRAM_DATE(ReturnCouponMC::ReturnCouponMC)
MURTAVEN_ON_PROGRAM_DATE(SimpleCouponMC::SimpleCouponMC)
MURTAVEN_ON_PROGRAM_DATE(RateCouponMC::RateCouponMC)
MURTAVEN_ON_PROGRAM_DATE(MathExpressionCouponMC::MathExpressionCouponMC)
MURTAVEN_ON_PROGRAM_DATE(AutoCallableCouponMC::AutoCallableCouponMC)

// ---------------------------------------------------------------------------
// Coupons: Python base QuantLib's CashFlow (date() comes from it)
// ---------------------------------------------------------------------------

%shared_ptr(CouponMC)
%rename(_get_result_value) CouponMC::get_result_value;
%nodefaultctor CouponMC;
class CouponMC : public CashFlow {
  public:
    // declared as the module shows them: argument errors name 'CouponMC *' or 'CouponMC const *'
    Date fixingDate();
    Real fixingDate_t();
    Real notional();
    Date accrualStartDate();
    Date accrualEndDate();
    Time accrualPeriod();
    BigInteger accrualDays();
    DayCounter dayCounter();
    // the values a pricing writes, read once no call on a swap holding the coupon runs
    %extend {
        Real amount() const {
            return murtaven::couponRead(*self, [self] { return self->amount(); });
        }
        Real accruedAmount() { return murtaven::accruedAmountAlone(*self); }
        Real pv() const {
            return murtaven::couponRead(*self, [self] { return self->pv(); });
        }
        Real discount() {
            return murtaven::couponRead(*self, [self] { return self->discount(); });
        }
        std::vector<double> accumulate_amounts() const {
            return murtaven::couponRead(*self, [self] { return self->accumulate_amounts(); });
        }
        std::vector<double> accumulate_discounts() const {
            return murtaven::couponRead(*self, [self] { return self->accumulate_discounts(); });
        }
        // "calculated_value", "amount", "pv"/"npv", "discount"; other names give Null<Real>()
        Real get_result_value(const std::string& name) const {
            return murtaven::couponRead(*self, [&] { return self->get_result_value(name); });
        }
        std::vector<Real> get_result_arr(const std::string& name) const {
            return murtaven::couponRead(*self, [&] { return self->get_result_arr(name); });
        }
    }
};

%{
namespace murtaven {
    // the floating coupon takes its index from an index payoff only
    inline ext::shared_ptr<QuantLib::IndexPayoffMC>
    indexPayoff(const ext::shared_ptr<QuantLib::PayoffMC>& p) {
        auto index = ext::dynamic_pointer_cast<QuantLib::IndexPayoffMC>(p);
        QL_REQUIRE(index, "IndexPayoffMC type is required");
        return index;
    }
}
%}

MURTAVEN_SHARED(core_FloatingRateCouponMC, FloatingRateCouponMC)
class FloatingRateCouponMC : public CouponMC {
  public:
    %extend {
        FloatingRateCouponMC(const Date& paymentDate, Real nominal, Natural fixingDays,
                             const ext::shared_ptr<PayoffMC>& indexPayoffMC,
                             const Date& startDate, const Date& endDate, Calendar calendar,
                             const DayCounter& dayCounter, Real gearing = 1.0,
                             Spread spread = 0.0, bool isInArrears = false) {
            return new FloatingRateCouponMC(paymentDate, nominal, fixingDays,
                                            murtaven::indexPayoff(indexPayoffMC), startDate,
                                            endDate, calendar, dayCounter, gearing, spread,
                                            isInArrears);
        }
    }
};

MURTAVEN_SHARED(core_ReturnCouponMC, ReturnCouponMC)
class ReturnCouponMC : public CouponMC {
  public:
    ReturnCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                   const ext::shared_ptr<PayoffMC>& payoffMC, Calendar calendar,
                   const DayCounter& dayCounter);
};

MURTAVEN_SHARED(core_SimpleCouponMC, SimpleCouponMC)
class SimpleCouponMC : public CouponMC {
  public:
    SimpleCouponMC(const Date& paymentDate, const Date& fixingDate,
                   const ext::shared_ptr<PayoffMC>& payoffMC, Calendar calendar);
};

MURTAVEN_SHARED(core_RateCouponMC, RateCouponMC)
class RateCouponMC : public CouponMC {
  public:
    RateCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                 const ext::shared_ptr<PayoffMC>& payoffMC, const Date& accrualStartDate,
                 const Date& accrualEndDate, Calendar calendar, const DayCounter& dayCounter);
};

// without the accrued rate, the coupon works it out from past fixings
%define MURTAVEN_ACCRUAL_COUPON(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
MURTAVEN_ON_PROGRAM_DATE(CLS::CLS)
class CLS : public CouponMC {
  public:
    CLS(const Date& paymentDate, Real nominal, const ext::shared_ptr<PayoffMC>& payoffMC,
        const Date& accrualStartDate, const Date& accrualEndDate, Calendar calendar,
        const DayCounter& dayCounter, Real accruedRate = Null<Real>());
};
%enddef
MURTAVEN_ACCRUAL_COUPON(ReturnAccrualCouponMC)
MURTAVEN_ACCRUAL_COUPON(RateAccrualCouponMC)

MURTAVEN_SHARED(core_MathExpressionCouponMC, MathExpressionCouponMC)
class MathExpressionCouponMC : public CouponMC {
  public:
    MathExpressionCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                           const ext::shared_ptr<PayoffMC>& payoffMC,
                           const Date& accrualStartDate, const Date& accrualEndDate,
                           std::string expression, Calendar calendar,
                           const DayCounter& dayCounter);
};

MURTAVEN_SHARED(core_AutoCallableCouponMC, AutoCallableCouponMC)
class AutoCallableCouponMC : public CouponMC {
  public:
    AutoCallableCouponMC(const Date& fixingDate, const ext::shared_ptr<ConditionMC>& conditionMC,
                         const ext::shared_ptr<CouponMC>& couponMC);
};

%inline %{
// The cash flow as a CouponMC, or None when it is not one (a leg hands its
// coupons back as QuantLib cash flows).
ext::shared_ptr<CouponMC> as_couponMC(const ext::shared_ptr<CashFlow>& cashflow) {
    return ext::dynamic_pointer_cast<CouponMC>(cashflow);
}
%}

// ---------------------------------------------------------------------------
// Legs and exercise options
// ---------------------------------------------------------------------------

%shared_ptr(LegExerciseOption)
%nodefaultctor LegExerciseOption;
class LegExerciseOption {
  public:
    std::vector<Date> dates() const;
};

MURTAVEN_SHARED(core_StructuredLegExerciseOption, StructuredLegExerciseOption)
class StructuredLegExerciseOption : public LegExerciseOption {
  public:
    StructuredLegExerciseOption(const std::vector<Date>& dates,
                                const std::vector<Date>& settlementDates,
                                const std::vector<Real>& amounts = std::vector<Real>());
    std::vector<Date> settlementDates() const;
    std::vector<Real> amounts() const;
};

%shared_ptr(LegInfo)
%nodefaultctor LegInfo;
class LegInfo {
  public:
    Leg coupons() const;
    Currency currency() const;
    %extend {
        std::vector<std::string> resultNames() const {
            return murtaven::legRead(*self, [self] { return self->resultNames(); });
        }
        // "leg_npv", "leg_accrual", "leg_clean" after a pricing; other names fail
        Real _get_result_value(const std::string& name) const {
            return murtaven::legRead(*self, [&] { return self->get_result_value(name); });
        }
    }
};

MURTAVEN_SHARED(core_VanillaLegInfo, VanillaLegInfo)
class VanillaLegInfo : public LegInfo {
  public:
    VanillaLegInfo(const Leg& coupons, const Currency& currency);
};

MURTAVEN_SHARED(core_StructuredLegInfo, StructuredLegInfo)
class StructuredLegInfo : public LegInfo {
  public:
    StructuredLegInfo(const Leg& coupons, const Currency& currency,
                      const ext::shared_ptr<LegExerciseOption>& option =
                          ext::shared_ptr<LegExerciseOption>());
};

// ---------------------------------------------------------------------------
// The structured swap: Python base QuantLib's Instrument, every method of
// which (NPV(), errorEstimate(), valuationDate(), recalculate(),
// setPricingEngine(), freeze(), unfreeze(), isExpired()) is shadowed here
// ---------------------------------------------------------------------------

// Pricing over the archive runs with the GIL released: NPV(), errorEstimate(),
// valuationDate(), recalculate() and the additional results here shadow
// QuantLib's Instrument methods only to give the GIL up around the same
// calls, each of which prices when the results are not there (the first
// time, after a change, or always for recalculate()).
// The one notification a pricing makes is moving QuantLib's evaluation date to
// the engine's (and back) when they differ; observers of the date may be
// Python callables, so the date is moved here while the GIL is held, and the
// pricing then finds it in place and leaves it there. Pricings on another
// date than those running wait for them (pricingdates.hpp). recalculate()
// then notifies the swap's observers, with the GIL held again. The values the
// pricing leaves in the coupons are published together once the GIL is back
// (CouponMC::Publication), before the date is put back: QuantLib's reads of a
// leg (CashFlows.npv) hold the GIL throughout and see one pricing's coupons.
// Setting the pricing up keeps the GIL: installing the engine notifies the
// swap's observers (once the swap is free, as recalculate() does). Each of these
// calls, the set-up included, holds the swap for its thread (SwapCall):
// another thread's call on it waits without the GIL until this one has ended,
// so that it reads the results of the set-up it finds.
// setPricingEngine(), freeze(), unfreeze() and isExpired() hold the swap as
// well (an engine replaced under a pricing would be destroyed under it), and
// notify, where QuantLib's notify, once the swap is free.
// Ctrl-C stops a pricing, or the wait for one, in the main thread
// (watched(): the engine polls the interrupt check); KeyboardInterrupt is
// raised once the date is back and recalculate() has notified.
// Each of these notifications runs counted (notifications.hpp), and none
// starts anew once the program exits in another thread.
%{
#include "pricingdates.hpp"

namespace murtaven {
    /*! what `price` returns, run as a pricing of the swap (see above);
        `recalculating`: its work runs whatever results are there. The
        caller watches for signals. */
    template <class F>
    auto pricedWithoutGil(const QuantLib::StructuredSwap& swap, F price,
                          bool recalculating = false) -> decltype(price()) {
        // QuantLib's Instrument.setPricingEngine, called on the swap from another
        // thread, bypasses its waits: the engine a pricing's work runs on is kept
        // till it ends (a read of results there runs none), and the pricing's
        // clock is that engine's
        std::optional<QuantLib::StructuredSwap::EngineKept> kept;
        if (recalculating || swap.calculationDue())
            kept.emplace(swap);
        const QuantLib::Date clock = swap.pricingClock();
        if (clock == QuantLib::Date())
            return price();   // no archive pricing set up: QuantLib's own refusal
        PricingDate held(clock);
        // results taken away while the date was waited for (by those base-class
        // calls) make the work run: on an engine kept as well
        if (!kept && swap.calculationDue())
            kept.emplace(swap);
        auto run = [&] {
            // the coupons' values, published once the GIL is back (after a
            // failure too: the zeros of a refused pricing)
            QuantLib::CouponMC::Publication together;
            try {
                return followedBy(
                    [&] {
                        return withoutGil([&] {
                            QuantLib::EvaluationDateHeld inPlace(clock);
                            return price();
                        });
                    },
                    [&] { together.publish(); });
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                together.publish();
                held.releaseAfterFailure();
                throw;
            }
        };
        return followedBy(run, [&] { held.release(); });
    }

    //! the swap held for a call of this thread while in scope
    class SwapCall : public UsedAlone {
      public:
        explicit SwapCall(const QuantLib::StructuredSwap& swap)
        : UsedAlone(&swap, [&swap] { return swapLabel(swap); }) {}
    };

    //! what `use` returns, the swap held for it
    template <class F>
    auto swapUsed(const QuantLib::StructuredSwap& swap, F use) -> decltype(use()) {
        return heldFor(&swap, [&swap] { return swapLabel(swap); }, use);
    }

    //! pricedWithoutGil(), the swap held for it, that Ctrl-C stops
    template <class F>
    auto priced(const QuantLib::StructuredSwap& swap, F price) -> decltype(price()) {
        return swapUsed(swap, [&] { return pricedWithoutGil(swap, price); });
    }

    /*! `change`, the swap held for it, then the notification of the swap's
        observers, once it is free, when `change` says they are to be
        notified: they may read the swap */
    template <class F>
    void changedAndNotified(QuantLib::StructuredSwap& swap, F change) {
        if (swapUsed(swap, change))
            notifying([&swap] { swap.notifyObservers(); });
    }
}
%}

MURTAVEN_SHARED(core_StructuredSwap, StructuredSwap)
class StructuredSwap : public Instrument {
  public:
    StructuredSwap(const ext::shared_ptr<LegInfo>& payLegInfo,
                   const ext::shared_ptr<LegInfo>& recLegInfo);
    %extend {
        void _setPricingParams_Scen(std::string filename, std::string pay_discount_name,
                                    std::string rec_discount_name,
                                    const MathExpressionGlobalDictionary& globalVariableDictionary =
                                        MathExpressionGlobalDictionary(),
                                    const SettingVariableDictionary& settingVariableDictionary =
                                        SettingVariableDictionary()) {
            // the set-up fixes the pricing's date: the one the program set
            murtaven::changedAndNotified(*self, [&] {
                return murtaven::onProgramDate([&] {
                    return self->setPricingParamsUnnotified(
                        std::move(filename), std::move(pay_discount_name),
                        std::move(rec_discount_name), globalVariableDictionary,
                        settingVariableDictionary);
                });
            });
        }
        void setPricingEngine(const ext::shared_ptr<PricingEngine>& engine) {
            murtaven::changedAndNotified(
                *self, [&] { return self->setPricingEngineUnnotified(engine); });
        }
        void freeze() {
            murtaven::swapUsed(*self, [self] { self->freeze(); });
        }
        void unfreeze() {
            murtaven::changedAndNotified(*self, [self] { return self->unfreezeUnnotified(); });
        }
        bool isExpired() const {
            return murtaven::swapUsed(*self, [self] { return self->isExpired(); });
        }
        // the instrument's additional results by name ("npv", "accrual",
        // "npv_clean", "calculate_start_timestamp")
        Real _get_result_value(const std::string& name) const {
            return murtaven::priced(*self, [&] { return self->result<Real>(name); });
        }
        Real NPV() const {
            return murtaven::priced(*self, [self] { return self->NPV(); });
        }
        Real errorEstimate() const {
            return murtaven::priced(*self, [self] { return self->errorEstimate(); });
        }
        Date valuationDate() const {
            return murtaven::priced(*self, [self] { return self->valuationDate(); });
        }
        void recalculate() {
            // the observers are notified before a Ctrl-C's KeyboardInterrupt is
            // raised, and once the swap is free: they may read it
            murtaven::watched([self] {
                std::exception_ptr failure;
                {
                    const murtaven::SwapCall call(*self);
                    try {
                        murtaven::pricedWithoutGil(
                            *self, [self] { self->recalculateUnnotified(); }, true);
                    } catch (abi::__forced_unwind&) {
                        throw;
                    } catch (...) {
                        failure = std::current_exception();
                    }
                }
                murtaven::notifying([self] { self->notifyObservers(); });
                if (failure)
                    std::rethrow_exception(failure);
            });
        }
    }
};

// The structured bond: built from Python, priced by library code only (no
// pricing set-up is offered here, so NPV() raises "null pricing engine").
MURTAVEN_SHARED(core_StructuredBond, StructuredBond)
class StructuredBond : public Instrument {
  public:
    StructuredBond(const ext::shared_ptr<LegInfo>& legInfo);
};
