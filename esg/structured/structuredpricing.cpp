#include <esg/structured/structuredpricing.hpp>
#include <ql/cashflows/cashflows.hpp>
#include <ql/settings.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>
#include <cmath>

namespace QuantLib {

    namespace {
        //! the date the current thread's caller holds the evaluation date at (null: none)
        thread_local Date heldEvaluationDate;
    }

    EvaluationDateScope::EvaluationDateScope(const Date& d) {
        if (heldEvaluationDate == d)
            return;
        saved_ = Settings::instance().evaluationDate().value();
        changed_ = Date(Settings::instance().evaluationDate()) != d;
        if (!changed_)
            return;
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

    void EvaluationDateScope::putBack() const noexcept {
        try {
            Settings::instance().evaluationDate() = saved_;
        } catch (...) {
            // an observer failed: the date is back all the same
        }
    }

    EvaluationDateHeld::EvaluationDateHeld(const Date& d) : previous_(heldEvaluationDate) {
        heldEvaluationDate = d;
    }

    EvaluationDateHeld::~EvaluationDateHeld() { heldEvaluationDate = previous_; }

    void requireBuiltOnClock(const CouponMC& coupon, Size k, const std::string& side,
                             const Date& clock) {
        const Time t = ActualActual(ActualActual::ISDA).yearFraction(clock, coupon.date());
        QL_REQUIRE(coupon.fraction_from_evaluationDate() == t,
                   "coupon " << k << " of the " << side
                             << " leg was built under another evaluation date than the pricing's ("
                             << clock << "): build the coupons after setting the evaluation date");
    }

    Real legAccruedAmount(const LegInfo& leg) {
        // a flow paid on the evaluation date is past, as it is for the value
        auto next = CashFlows::nextCashFlow(leg.coupons(), false, Date());
        if (next == leg.coupons().end())
            return 0.0;  // nothing left to accrue
        auto c = ext::dynamic_pointer_cast<CouponMC>(*next);
        QL_REQUIRE(c, "CouponMC class is required for mc simulation");
        return c->accruedAmount();
    }

    bool EngineNameLookup::in_array(const std::string& name,
                                    const std::vector<std::string>& names) const {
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
        const Real variance = std::max(0.0, (squares_ - m * average * average) / (m - 1.0));
        return std::sqrt(variance / m);
    }

    void recordPricing(Instrument::results& results, Real npv, const ScenarioStatistics& values,
                       Real accrual, const Date& valuationDate) {
        results.value = npv;
        results.valuationDate = valuationDate;
        if (values.count() > 1)
            results.errorEstimate = values.standardError();
        results.additionalResults["npv"] = npv;
        results.additionalResults["accrual"] = accrual;
        results.additionalResults["npv_clean"] = npv - accrual;
    }

}
