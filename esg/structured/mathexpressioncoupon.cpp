#include <esg/structured/mathexpressioncoupon.hpp>
#include <esg/math/expression/mathexpression.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <esg/utilities/nameutils.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>

namespace QuantLib {

    MathExpressionCouponMC::MathExpressionCouponMC(
        const Date& paymentDate, Real nominal, const Date& fixingDate,
        const ext::shared_ptr<PayoffMC>& payoffMC, const Date& accrualStartDate,
        const Date& accrualEndDate, std::string expression, Calendar calendar,
        const DayCounter& dayCounter)
    : CouponMC(paymentDate, nominal, paymentDate, paymentDate, dayCounter),
      fixingDate_(fixingDate), payoffMC_(payoffMC), calendar_(std::move(calendar)),
      expression_(std::move(expression)) {
        QL_REQUIRE(payoffMC_, "payoffMC is null");
        requireFinite(nominal, "nominal");
        QL_REQUIRE(nominal >= 0.0, "negative notional is not allowed - " << nominal);
        formulaAccrualPeriod_ = dayCounter.yearFraction(accrualStartDate, accrualEndDate);
    }

    MathExpressionCouponMC::~MathExpressionCouponMC() = default;

    void MathExpressionCouponMC::setLocation(const LocationHelper& location) const {
        compiled_.reset();
        itemLocations_.clear();
        itemValues_.clear();
        payoffValue_ = nullptr;
        setDateMCHelper(location.grid());
        fixingHelper_ = observation(fixingDate_, location.grid(), "fixing date");
        payoffMC_->setLocation(location);

        const std::vector<std::string> names = MathExpression::undefinedNames(expression_);
        std::vector<std::string> lowered;
        for (const auto& n : names)
            lowered.push_back(nameutils::lower(n));
        auto named = [&](const std::string& key) {
            return std::find(lowered.begin(), lowered.end(), key) != lowered.end();
        };

        auto e = std::make_unique<MathExpression>();
        // scenario items bind in any case the formula writes them, and hide the built-ins
        for (const auto& item : location.location_map) {
            if (!named(item.first) || !e->isAvailable(item.first))
                continue;
            itemLocations_.push_back(item.second);
            itemValues_.push_back(e->variable(e->addVariable(item.first)));
        }
        if (e->isAvailable("notional_"))
            e->addConstant("notional_", notional_);
        if (e->isAvailable("accrual_period_"))
            e->addConstant("accrual_period_", formulaAccrualPeriod_);
        if (e->isAvailable("payoff_"))
            payoffValue_ = e->variable(e->addVariable("payoff_"));
        // global variables bind by their exact (lower-case) key
        location.globalDictionary.bindNamed(*e, names);
        const std::string failure = e->tryCompile(expression_);
        if (!failure.empty()) {
            itemLocations_.clear();
            itemValues_.clear();
            payoffValue_ = nullptr;
            QL_FAIL("Coupon(" << paymentDate_ << ") : " << expression_ << " -> " << failure);
        }
        compiled_ = std::move(e);
    }

    Real MathExpressionCouponMC::calculate_path(const ScenarioPath& path) const {
        if (fixingHelper_.time < 0.0) {
            value = notional_ * payoffMC_->calc_payoff(fixingDate_);
            return value;
        }
        QL_REQUIRE(compiled_, "Coupon(" << paymentDate_ << ") : " << expression_
                                        << " is not placed on scenario data");
        path.set_current_underlyings_interp(fixingHelper_);
        const Real p = payoffMC_->calc_payoff(path);
        if (payoffValue_)
            *payoffValue_ = p;
        const double* current = path.current_underlyings.get();
        for (Size i = 0; i < itemLocations_.size(); ++i)
            *itemValues_[i] = current[itemLocations_[i]];
        value = compiled_->value();
        return value;
    }

}
