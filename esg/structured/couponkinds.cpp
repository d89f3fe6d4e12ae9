/*
 * Implements the concrete Monte Carlo coupon kinds on top of CouponMC. Floating-rate, return,
 * simple and rate coupons read one observation per path; accrual coupons average a payoff over the
 * grid points of their period; the auto-callable kind wraps another coupon. Each setLocation
 * places the payment date on the grid, resolves its observation against the grid and passes the
 * layout on to its payoff, index or condition, so it must run before calculate_path or
 * calculate_block. Observations that fall before the grid's start are read from stored values
 * rather than from the path. accruedRate reads past fixings directly and recovers future ones from
 * the last finished pricing's mean amount by inverting the coupon's amount formula.
 */
#include <esg/structured/couponkinds.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/time/daycounters/actual365fixed.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>

namespace QuantLib {

    namespace {

        // Zero is accepted; NaN and infinities fail requireFinite before the sign is tested.
        void checkNominal(Real nominal) {
            requireFinite(nominal, "nominal");
            QL_REQUIRE(nominal >= 0.0, "negative notional is not allowed - " << nominal);
        }

        // Equal dates pass, so a zero-length period paid on its end date is valid.
        void checkDates(const Date& start, const Date& end, const Date& payment) {
            QL_REQUIRE(start <= end, "startDate(" << start
                                                  << ") must be earlier or equal to than endDate("
                                                  << end << ")");
            QL_REQUIRE(end <= payment, "paymentDate("
                                           << payment
                                           << ") must be later or equal to than endDate(" << end
                                           << ")");
        }

        const ext::shared_ptr<PayoffMC>& checkedPayoff(const ext::shared_ptr<PayoffMC>& p) {
            QL_REQUIRE(p, "payoffMC is null");
            return p;
        }

        // Example: a period that starts today is not yet accruing, while one paid today still is;
        // after the payment date nothing accrues.
        bool accruing(const Date& start, const Date& payment) {
            const Date today = evaluationDate();
            return start < today && today <= payment;
        }

        //! the elapsed part of the accrual period, as a year fraction
        Time elapsed(const DayCounter& dc, const Date& start, const Date& end) {
            // Past the end of the period the elapsed part is the whole period; every caller in
            // this file first checks that the start lies before today.
            return dc.yearFraction(start, std::min(end, evaluationDate()));
        }

        //! whether the fixing is stored by today: one dated today or later is not
        bool fixedBefore(const Date& fixingDate) { return fixingDate < evaluationDate(); }
    }

    // ---- floating rate ----

    FloatingRateCouponMC::FloatingRateCouponMC(const Date& paymentDate, Real nominal,
                                               Natural fixingDays,
                                               const ext::shared_ptr<IndexPayoffMC>& indexPayoffMC,
                                               const Date& startDate, const Date& endDate,
                                               Calendar calendar, const DayCounter& dayCounter,
                                               Real gearing, Real spread, bool isInArrears)
    : CouponMC(paymentDate, nominal, startDate, endDate, dayCounter), fixingDays_(fixingDays),
      indexMC_(indexPayoffMC->indexMC()), calendar_(std::move(calendar)), gearing_(gearing),
      spread_(spread), isInArrears_(isInArrears) {
        // The gearing must be nonzero because accruedRate divides by it to recover the fixing from
        // an amount.
        QL_REQUIRE(indexMC_, "indexMC is null");
        QL_REQUIRE(gearing_ != 0.0, "Null gearing not allowed - " << gearing_);
        requireFinite(gearing_, "gearing");
        requireFinite(spread_, "spread");
        checkNominal(nominal);
        checkDates(startDate, endDate, paymentDate);
        // Both values are computed once here and reused on every path and block.
        accrualPeriod_ = dayCounter.yearFraction(startDate, endDate);
        nominalAccrual_ = nominal * accrualPeriod_;
    }

    Date FloatingRateCouponMC::fixingDate() const {
        const Date& ref = isInArrears_ ? accrualEndDate_ : accrualStartDate_;
        // fixingDays counts business days of calendar_ back from the start date, or from the end
        // date when in arrears; example: 2 days back from a Monday on a weekend calendar give the
        // Thursday before.
        return calendar_.advance(ref, -Integer(fixingDays_), Days, Preceding);
    }

    Real FloatingRateCouponMC::accruedRate() const {
        // Only a period that has started and is not yet paid has an accrued rate.
        if (!accruing(accrualStartDate_, paymentDate_))
            return 0.0;
        // a fixing ahead: its mean over the last pricing's scenarios, from the mean amount
        const Real fixing =
            fixedBefore(fixingDate()) ? indexMC_->fixing(fixingDate(), false)
            : nominalAccrual_ == 0.0  ? 0.0
                                      : (finishedAmount() / nominalAccrual_ - spread_) / gearing_;
        // A future fixing inverts calculate_path's formula. Example: nominal 100 and a period of
        // 0.5 give nominalAccrual_ 50; with gearing 2, spread 0.01 and a mean amount of 6, the
        // fixing is (6 / 50 - 0.01) / 2 = 0.055. Since the amount is linear in the fixing, this is
        // the scenarios' mean fixing; it is then scaled by the elapsed year fraction.
        return fixing * elapsed(dayCounter_, accrualStartDate_, accrualEndDate_);
    }

    void FloatingRateCouponMC::setLocation(const LocationHelper& location) const {
        setDateMCHelper(location.grid());
        // observation throws when the fixing date lies past the grid's last date.
        fixingHelper_ = observation(fixingDate(), location.grid(), "fixing date");
        indexMC_->setLocation(location);
        // A fixing before the grid is read once per placing from the index's stored fixings, so
        // neither calculate_path nor calculate_block needs a path for it; once the payment date is
        // today or earlier it is not read.
        if (fixingHelper_.time < 0.0 && evaluationDate() < paymentDate_)
            pastFixing_ = indexMC_->fixing(fixingDate(), false);
    }

    Real FloatingRateCouponMC::calculate_path(const ScenarioPath& path) const {
        Real x;
        // A negative helper time marks a fixing that lies before the grid's first date.
        if (fixingHelper_.time < 0.0) {
            x = pastFixing_;
        } else {
            path.set_current_underlyings_interp(fixingHelper_);
            x = indexMC_->calc_payoff(path);
        }
        // Example: 50 * (2 * 0.055 + 0.01) = 6, the amount that accruedRate inverts.
        value = nominalAccrual_ * (gearing_ * x + spread_);
        return value;
    }

    bool FloatingRateCouponMC::readsBlocks() const {
        // A past fixing makes every scenario's value the same, and an index that reads one item
        // needs only that item of the block.
        return fixingHelper_.time < 0.0 ||
               indexMC_->pathReading().kind == PayoffMC::PathReading::item;
    }

    void FloatingRateCouponMC::calculate_block(const ScenarioBlock& block, double* out) const {
        const Size n = block.scenarios;
        // The early return matters because value takes out[n - 1], which an empty block does not
        // have.
        if (n == 0)
            return;
        if (fixingHelper_.time < 0.0)
            std::fill(out, out + n, pastFixing_);
        else
            block.itemAt(indexMC_->pathReading().row, fixingHelper_, out);
        // This is the same formula as calculate_path, so block and per-path pricing give the same
        // amounts.
        for (Size s = 0; s < n; ++s)
            out[s] = nominalAccrual_ * (gearing_ * out[s] + spread_);
        value = out[n - 1];
    }

    std::vector<std::string> FloatingRateCouponMC::index_names() const {
        return {indexMC_->name()};
    }

    // ---- return, simple, rate ----

    ReturnCouponMC::ReturnCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                                   const ext::shared_ptr<PayoffMC>& payoffMC,
                                   const Date& accrualStartDate, const Date& accrualEndDate,
                                   Calendar calendar, const DayCounter& dayCounter)
    : CouponMC(paymentDate, nominal, accrualStartDate, accrualEndDate, dayCounter),
      fixingDate_(fixingDate), payoffMC_(checkedPayoff(payoffMC)),
      calendar_(std::move(calendar)) {
        checkNominal(nominal);
        // The fixing date is not tied to the accrual dates by this check; only start, end and
        // payment are ordered.
        checkDates(accrualStartDate, accrualEndDate, paymentDate);
    }

    ReturnCouponMC::ReturnCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                                   const ext::shared_ptr<PayoffMC>& payoffMC, Calendar calendar,
                                   const DayCounter& dayCounter)
    : CouponMC(paymentDate, nominal, paymentDate, paymentDate, dayCounter),
      fixingDate_(fixingDate), payoffMC_(checkedPayoff(payoffMC)),
      calendar_(std::move(calendar)) {
        // Here the accrual start and end are both the payment date, so the date order holds
        // trivially and the accrual period is zero.
        checkNominal(nominal);
    }

    void ReturnCouponMC::setLocation(const LocationHelper& location) const {
        setDateMCHelper(location.grid());
        // The coupon is placed before its payoff; a fixing date past the grid's end throws.
        fixingHelper_ = observation(fixingDate(), location.grid(), "fixing date");
        payoffMC_->setLocation(location);
    }

    void ReturnCouponMC::holdPastReads(EvaluationHold& hold) const {
        payoffMC_->holdPastReads(hold);
    }

    Real ReturnCouponMC::returnAmount(const ScenarioPath& path) const {
        // A fixing before the grid is read from the payoff at its date, not from the path.
        if (fixingHelper_.time < 0.0)
            return notional_ * payoffMC_->calc_payoff(fixingDate());
        path.set_current_underlyings_interp(fixingHelper_);
        return payoffMC_->calc_payoff(path) * notional_;
    }

    Real ReturnCouponMC::calculate_path(const ScenarioPath& path) const {
        value = returnAmount(path);
        return value;
    }

    bool ReturnCouponMC::readsBlocks() const {
        const PayoffMC::PathReading::Kind kind = payoffMC_->pathReading().kind;
        // A constant payoff can fill a block whatever the fixing date; a single-item payoff can do
        // so only when the fixing is on the grid, because otherwise returnAmount reads the date
        // directly.
        return kind == PayoffMC::PathReading::constant ||
               (kind == PayoffMC::PathReading::item && fixingHelper_.time >= 0.0);
    }

    void ReturnCouponMC::returnAmounts(const ScenarioBlock& block, double* out) const {
        const PayoffMC::PathReading reading = payoffMC_->pathReading();
        const Size n = block.scenarios;
        if (reading.kind == PayoffMC::PathReading::constant) {
            // Example: a constant 0.03 on notional 100 puts 3 in every slot.
            std::fill(out, out + n, reading.value * notional_);
            return;
        }
        // This throws for any reading a block cannot serve; readsBlocks answers the same question
        // beforehand.
        QL_REQUIRE(reading.kind == PayoffMC::PathReading::item && fixingHelper_.time >= 0.0,
                   "the coupon paid on " << paymentDate_ << " does not read scenario blocks");
        block.itemAt(reading.row, fixingHelper_, out);
        for (Size s = 0; s < n; ++s)
            out[s] = out[s] * notional_;
    }

    void ReturnCouponMC::calculate_block(const ScenarioBlock& block, double* out) const {
        returnAmounts(block, out);
        // An empty block leaves `value` as it was.
        if (block.scenarios > 0)
            value = out[block.scenarios - 1];
    }

    SimpleCouponMC::SimpleCouponMC(const Date& paymentDate, const Date& fixingDate,
                                   const ext::shared_ptr<PayoffMC>& payoffMC, Calendar calendar)
    : ReturnCouponMC(paymentDate, 1.0, fixingDate, payoffMC, fixingDate, fixingDate,
                     std::move(calendar), Actual365Fixed()) {}

    RateCouponMC::RateCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                               const ext::shared_ptr<PayoffMC>& payoffMC,
                               const Date& accrualStartDate, const Date& accrualEndDate,
                               Calendar calendar, const DayCounter& dayCounter)
    : ReturnCouponMC(paymentDate, nominal, fixingDate, payoffMC, accrualStartDate, accrualEndDate,
                     std::move(calendar), dayCounter),
      accrualPeriod_(dayCounter.yearFraction(accrualStartDate, accrualEndDate)) {}

    Real RateCouponMC::accruedRate() const {
        if (!accruing(accrualStartDate_, paymentDate_))
            return 0.0;
        // a fixing ahead: its mean over the last pricing's scenarios, from the mean amount
        const Real fixing = fixedBefore(fixingDate())
                                ? payoffMC_->calc_payoff(fixingDate())
                                : notional_ * accrualPeriod_ == 0.0
                                      ? 0.0
                                      : finishedAmount() / (notional_ * accrualPeriod_);
        // A future rate divides the mean amount by notional times period. Example: notional 100,
        // period 0.25 and a mean amount of 1 give 0.04, which is then scaled by the elapsed year
        // fraction.
        return fixing * elapsed(dayCounter_, accrualStartDate_, accrualEndDate_);
    }

    Real RateCouponMC::calculate_path(const ScenarioPath& path) const {
        // The rate amount is the return amount times the accrual period, the product that
        // accruedRate inverts.
        value = returnAmount(path) * accrualPeriod_;
        return value;
    }

    void RateCouponMC::calculate_block(const ScenarioBlock& block, double* out) const {
        const Size n = block.scenarios;
        returnAmounts(block, out);
        for (Size s = 0; s < n; ++s)
            out[s] = out[s] * accrualPeriod_;
        // An empty block leaves `value` as it was.
        if (n > 0)
            value = out[n - 1];
    }

    // ---- accrual ----

    ReturnAccrualCouponMC::ReturnAccrualCouponMC(const Date& paymentDate, Real nominal,
                                                 const ext::shared_ptr<PayoffMC>& payoffMC,
                                                 const Date& accrualStartDate,
                                                 const Date& accrualEndDate, Calendar calendar,
                                                 const DayCounter& dayCounter, Real accruedRate)
    : CouponMC(paymentDate, nominal, accrualStartDate, accrualEndDate, dayCounter),
      payoffMC_(checkedPayoff(payoffMC)), calendar_(std::move(calendar)),
      accruedRate_(requireFinite(accruedRate, "accruedRate")),
      isAccruing_(accrues(accrualStartDate, accrualEndDate, paymentDate, dayCounter)),
      hasAccruedRate_(accruedRate != Null<Real>()) {
        checkNominal(nominal);
        checkDates(accrualStartDate, accrualEndDate, paymentDate);
        // With no rate given (the Null<Real> sentinel) and a period that accrues, the past part is
        // computed now by pastAccrued, run through readPast with the payoff's past reads held;
        // otherwise it is 0.
        if (!hasAccruedRate_)
            accruedRate_ = isAccruing_ ? readPast([this](EvaluationHold& hold) {
                                             payoffMC_->holdPastReads(hold);
                                         }, [this] { return pastAccrued(); })
                                       : 0.0;
    }

    bool ReturnAccrualCouponMC::accrues(const Date& start, const Date& end, const Date& payment,
                                        const DayCounter& dc) {
        // a period of no length accrues nothing, wherever it lies
        return accruing(start, payment) && dc.yearFraction(start, end) != 0.0;
    }

    Real ReturnAccrualCouponMC::pastAccrued() const {
        // each business day before today (and before the period's end) once: a
        // fixing dated today or later is not known yet
        const Date until = std::min(accrualEndDate_, evaluationDate());
        Real sum = 0.0;
        Size n = 0;
        // Example: three business days with payoffs 0.02, 0.03 and 0.04 average 0.03; with 0.25
        // elapsed of a period of 1.0, the method returns 0.0075.
        for (Date d = accrualStartDate_; d < until; ++d)
            if (calendar_.isBusinessDay(d)) {
                sum += payoffMC_->calc_payoff(d);
                ++n;
            }
        if (n == 0)
            return 0.0;  // no business day has passed: nothing observed, nothing accrued
        // the past values make the elapsed share of the period's mean
        return sum / Real(n) * elapsed(dayCounter_, accrualStartDate_, accrualEndDate_) /
               dayCounter_.yearFraction(accrualStartDate_, accrualEndDate_);
    }

    Real ReturnAccrualCouponMC::accruedRate() const {
        if (!accrues(accrualStartDate_, accrualEndDate_, paymentDate_, dayCounter_))
            return 0.0;
        // accrues is tested again with the current evaluation date; a rate given at construction
        // is returned as it is, otherwise the past is recomputed on each call.
        return hasAccruedRate_ ? accruedRate_ : pastAccrued();
    }

    void ReturnAccrualCouponMC::setLocation(const LocationHelper& location) const {
        const TimeGridExt& grid = location.grid();
        setDateMCHelper(grid);
        // placedAccrualPeriod_ is what RateAccrualCouponMC::calculate_path scales by, so it is
        // refreshed on every placing.
        placedAccrualPeriod_ = dayCounter_.yearFraction(accrualStartDate_, accrualEndDate_);
        // The call only checks that the accrual end date lies on the grid; its helper is not kept.
        observation(accrualEndDate_, grid, "accrual end date");
        // The grid points closest to the start and end dates bound the points averaged on each
        // path.
        startIndex_ = grid.closestIndex_Date(accrualStartDate_);
        endIndex_ = grid.closestIndex_Date(accrualEndDate_);
        payoffMC_->setLocation(location);
    }

    void ReturnAccrualCouponMC::holdPastReads(EvaluationHold& hold) const {
        payoffMC_->holdPastReads(hold);
    }

    Real ReturnAccrualCouponMC::calculate_path(const ScenarioPath& path) const {
        Real sum = 0.0;
        Size n = 0;
        auto add = [&](Size i) {
            path.set_current_underlyings(i);
            sum += payoffMC_->calc_payoff(path);
            ++n;
        };
        // Start and end are added first, then the points strictly between them; when both map to
        // one index it is counted twice, which leaves the mean unchanged.
        add(startIndex_);
        add(endIndex_);
        for (Size i = startIndex_ + 1; i < endIndex_; ++i)
            add(i);
        Real m = sum / Real(n);
        // isAccruing_ and accruedRate_ were fixed at construction. Example: a path mean of 0.04
        // with 0.75 of a period of 1.0 remaining gives 0.03, plus an accrued 0.0075 makes 0.0375.
        if (isAccruing_) {
            const Date today = evaluationDate();
            // the remaining share of the period (none once the period has ended)
            const Time remaining = std::max(0.0, dayCounter_.yearFraction(today, accrualEndDate_));
            m = m * remaining / dayCounter_.yearFraction(accrualStartDate_, accrualEndDate_) +
                accruedRate_;
        }
        value = m * notional_;
        return value;
    }

    Real RateAccrualCouponMC::accruedRate() const {
        // The rate kind's accrued rate is the return kind's times the accrual period from the
        // coupon's day counter.
        return ReturnAccrualCouponMC::accruedRate() * accrualPeriod();
    }

    Real RateAccrualCouponMC::calculate_path(const ScenarioPath& path) const {
        // placedAccrualPeriod_ is set by setLocation, so the coupon must be placed before it is
        // priced.
        value = ReturnAccrualCouponMC::calculate_path(path) * placedAccrualPeriod_;
        return value;
    }

    // ---- auto-callable ----

    AutoCallableCouponMC::AutoCallableCouponMC(const Date& fixingDate,
                                               const ext::shared_ptr<ConditionMC>& conditionMC,
                                               const ext::shared_ptr<CouponMC>& couponMC)
    : CouponMC(couponMC->date(), couponMC->notional(), couponMC->accrualStartDate(),
               couponMC->accrualEndDate(), couponMC->dayCounter()),
      fixingDate_(fixingDate), conditionMC_(conditionMC), couponMC_(couponMC) {}

    // The condition and the wrapped coupon are placed after this coupon's own helper; an autocall
    // date past the grid's end throws.
    void AutoCallableCouponMC::setLocation(const LocationHelper& location) const {
        setDateMCHelper(location.grid());
        fixingHelper_ = observation(fixingDate_, location.grid(), "autocall date");
        conditionMC_->setLocation(location);
        couponMC_->setLocation(location);
    }

    void AutoCallableCouponMC::holdPastReads(EvaluationHold& hold) const {
        conditionMC_->holdPastReads(hold);
        couponMC_->holdPastReads(hold);
    }

    // The amount is the wrapped coupon's path amount whatever the condition says; whether it is
    // called is asked separately through isAutoCalled.
    Real AutoCallableCouponMC::calculate_path(const ScenarioPath& path) const {
        value = couponMC_->calculate_path(path);
        return value;
    }

    bool AutoCallableCouponMC::isAutoCalled(const ScenarioPath& path) const {
        // An autocall date before the grid is checked on its date through the condition, not on
        // the path.
        if (fixingHelper_.time < 0.0)
            return conditionMC_->check(fixingDate_);
        path.set_current_underlyings_interp(fixingHelper_);
        return conditionMC_->check(path);
    }

}
