/*
 * Implements the Monte Carlo coupon base. A pricing clears the running sums and then adds one
 * amount and one discount per path, either singly, a block at a time, or for several coupons at
 * once. calculate_results turns the sums into means and hands them to finish. finish numbers the
 * pricing and either stores amount and pv in the atomics at once or, when the thread has a
 * Publication open, queues them until Publication::publish. publish drops any pricing numbered at
 * or below the one already published, so a late publication never overwrites a newer result.
 * Per-path records are kept beside the sums only while keepRecords_ is set.
 */
#include <esg/structured/coupon.hpp>
#include <esg/time/timegridext.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <ql/utilities/null.hpp>
#include <numeric>

namespace QuantLib {

    // The time to payment always uses Actual/Actual ISDA, whatever the coupon's own day counter,
    // and is taken once here, so a later change of evaluation date does not move it.
    CouponMC::CouponMC(const Date& paymentDate, Real nominal, const Date& accrualStartDate,
                       const Date& accrualEndDate, const DayCounter& dayCounter)
    : paymentDate_(paymentDate), notional_(nominal), accrualStartDate_(accrualStartDate),
      accrualEndDate_(accrualEndDate), dayCounter_(dayCounter),
      fractionFromEvaluationDate_(
          ActualActual(ActualActual::ISDA).yearFraction(evaluationDate(), paymentDate)) {}

    Real CouponMC::get_result_value(const ResultRequest& request) const {
        const std::string& n = request.name;
        // "calculated_value" is the per-path member `value`, which calculate_path and
        // calculate_block leave at the last path priced; it is not a mean.
        if (n == "calculated_value")
            return value;
        if (n == "amount")
            return amount();
        if (n == "pv" || n == "npv")
            return pv();
        if (n == "discount")
            return discount();
        // An unknown name returns the Null<Real>() sentinel instead of throwing, so callers must
        // test for it.
        return Null<Real>();
    }

    std::vector<Real> CouponMC::get_result_arr(const ResultRequest&) const { return {}; }

    std::vector<std::string> CouponMC::resultNames() const {
        return {"calculated_value", "amount", "npv", "discount"};
    }

    void CouponMC::holdPastReads(EvaluationHold&) const {}

    // Example: index names {"A", "B"} give "payoff A, B"; the separator goes only before the
    // second and later names.
    std::string CouponMC::amountSource() const {
        std::string names;
        for (const std::string& n : index_names())
            names += (names.empty() ? "" : ", ") + n;
        return "payoff " + names;
    }

    Time CouponMC::accrualPeriod() const {
        return dayCounter_.yearFraction(accrualStartDate_, accrualEndDate_);
    }

    BigInteger CouponMC::accrualDays() const {
        return dayCounter_.dayCount(accrualStartDate_, accrualEndDate_);
    }

    Time CouponMC::fixingDate_t() const {
        return dayCounter_.yearFraction(evaluationDate(), fixingDate());
    }

    // Example: a mean amount of 100 and a pv of 95 give 0.95; a zero amount returns 0 instead of
    // dividing.
    Real CouponMC::discount() const {
        const Real amount = this->amount();
        return amount == 0.0 ? 0.0 : pv() / amount;
    }

    // The published amount_ and pv_ are untouched here, so readers keep seeing the previous
    // pricing while a new one accumulates.
    void CouponMC::clear_results() const {
        pathAmounts_.clear();
        pathDiscounts_.clear();
        sumAmounts_ = sumDiscounted_ = 0.0;
        records_ = 0;
    }

    void CouponMC::reset_results() const {
        clear_results();
        // finish(0, 0) counts as a pricing of its own, so these zeros follow the same numbering
        // and Publication path as a real result, and a later finished pricing still supersedes
        // them.
        finish(0.0, 0.0);
        value = 0.0;
        for (const auto& child : child_coupons())
            child->reset_results();
    }

    void CouponMC::reserve_results(Size n) const {
        pathAmounts_.reserve(n);
        pathDiscounts_.reserve(n);
    }

    // The sums grow even when records are off, which is what lets calculate_results work without
    // per-path memory.
    void CouponMC::accumulate_results(Real amount, Real discount) const {
        sumAmounts_ += amount;
        sumDiscounted_ += amount * discount;
        ++records_;
        if (keepRecords_) {
            pathAmounts_.push_back(amount);
            pathDiscounts_.push_back(discount);
        }
    }

    void CouponMC::accumulate_results(const double* amounts, const double* discounts,
                                      Size n) const {
        if (n == 0)
            return;
        // Summing into locals and storing once keeps the loop off the mutable members; the
        // additions happen in the same order as repeated single calls.
        Real sumAmounts = sumAmounts_, sumDiscounted = sumDiscounted_;
        for (Size s = 0; s < n; ++s) {
            sumAmounts += amounts[s];
            sumDiscounted += amounts[s] * discounts[s];
        }
        sumAmounts_ = sumAmounts;
        sumDiscounted_ = sumDiscounted;
        recordBlock(amounts, discounts, n);
    }

    void CouponMC::accumulate_results(const CouponMC* const* coupons,
                                      const double* const* amounts,
                                      const double* const* discounts, Size count, Size n) {
        if (n == 0)
            return;
        const Size side = 4;  // sums side by side: enough to hide an addition's latency
        Size j = 0;
        // Coupons go four at a time, and each coupon's sum still adds its amounts in path order,
        // as the per-coupon form does. The up to three coupons left at the end take the per-coupon
        // form.
        for (; j + side <= count; j += side) {
            Real sumAmounts[side], sumDiscounted[side];
            for (Size i = 0; i < side; ++i) {
                sumAmounts[i] = coupons[j + i]->sumAmounts_;
                sumDiscounted[i] = coupons[j + i]->sumDiscounted_;
            }
            for (Size s = 0; s < n; ++s)
                for (Size i = 0; i < side; ++i) {
                    const Real a = amounts[j + i][s];
                    sumAmounts[i] += a;
                    sumDiscounted[i] += a * discounts[j + i][s];
                }
            for (Size i = 0; i < side; ++i) {
                coupons[j + i]->sumAmounts_ = sumAmounts[i];
                coupons[j + i]->sumDiscounted_ = sumDiscounted[i];
                coupons[j + i]->recordBlock(amounts[j + i], discounts[j + i], n);
            }
        }
        for (; j < count; ++j)
            coupons[j]->accumulate_results(amounts[j], discounts[j], n);
    }

    void CouponMC::recordBlock(const double* amounts, const double* discounts, Size n) const {
        records_ += n;
        if (keepRecords_) {
            pathAmounts_.insert(pathAmounts_.end(), amounts, amounts + n);
            pathDiscounts_.insert(pathDiscounts_.end(), discounts, discounts + n);
        }
    }

    void CouponMC::calculate_block(const ScenarioBlock&, double*) const {
        QL_FAIL("the coupon paid on " << paymentDate_ << " does not read scenario blocks");
    }

    void CouponMC::calculate_results() const {
        // no record: 0 / 0
        const Real n = Real(records_);
        // With zero records both divisions are 0 / 0, so the published means are NaN.
        finish(sumAmounts_ / n, sumDiscounted_ / n);
    }

    namespace {
        //! the innermost Publication open in the thread
        thread_local CouponMC::Publication* openPublication = nullptr;
    }

    void CouponMC::finish(Real amount, Real pv) const {
        // The pricing number is taken before anything is published, so a pricing queued in an open
        // Publication keeps its place even if a later one publishes first.
        const unsigned long pricing = ++finished_;
        finishedAmount_ = amount;
        if (openPublication != nullptr)
            openPublication->finished_.push_back({this, pricing, amount, pv});
        else
            publish(pricing, amount, pv);
    }

    void CouponMC::publish(unsigned long pricing, Real amount, Real pv) const {
        // Example: pricing 1 is queued in a Publication and pricing 2 is published directly; when
        // the Publication later publishes pricing 1, 1 <= 2 and it is dropped.
        if (pricing <= published_)
            return;
        published_ = pricing;
        amount_.store(amount, std::memory_order_relaxed);
        pv_.store(pv, std::memory_order_relaxed);
    }

    // Publications form a per-thread stack through previous_; finish queues into the most recently
    // opened one.
    CouponMC::Publication::Publication() : previous_(openPublication) {
        openPublication = this;
    }

    // The outer publication is restored without publishing anything; queued values are discarded
    // and the coupons keep what they had.
    CouponMC::Publication::~Publication() { openPublication = previous_; }

    void CouponMC::Publication::publish() noexcept {
        for (const Finished& f : finished_)
            f.coupon->publish(f.pricing, f.amount, f.pv);
        finished_.clear();
    }

    LinearInterpolationHelper CouponMC::observation(const Date& d, const TimeGridExt& grid,
                                                    const char* what) {
        const std::vector<Date>& dates = grid.dates();
        // An empty grid skips the check; dates.back() in the message is streamed only on failure,
        // which needs a non-empty grid.
        QL_REQUIRE(dates.empty() || d <= dates.back(),
                   what << " " << d << " is beyond the scenario grid's last date " << dates.back());
        return LinearInterpolationHelper(d, grid, ActualActual(ActualActual::ISDA));
    }

    void CouponMC::setDateMCHelper(const TimeGrid& grid) const {
        QL_REQUIRE(!grid.empty(), "the scenario grid has no points");
        const Time t = fractionFromEvaluationDate_;
        // the last grid point strictly before t (0 at or before the first point)
        Size i = std::lower_bound(grid.begin(), grid.end(), t) - grid.begin();
        i = (i == 0) ? 0 : i - 1;
        dateMCHelper_ = DateMCHelper(paymentDate_, t, i, grid[i]);
    }

}
