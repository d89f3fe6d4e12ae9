/*
 * Prices a coupon from a formula. The constructor checks the payoff and the notional and fixes the
 * accrual-period built-in. setLocation places the coupon on a layout and compiles the formula,
 * unless the binding equals the last one. calculate_path writes the payoff and the path's current
 * item values into the compiled formula's variable slots, then evaluates it. The slot pointers
 * point into compiled_, so forget clears them together with it, and a failed placing leaves the
 * coupon unplaced.
 */
#include <esg/structured/mathexpressioncoupon.hpp>
#include <esg/math/expression/mathexpression.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/time/daycounters/actualactual.hpp>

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
        // Finiteness is checked first because infinity would pass the >= 0 test. A NaN would
        // otherwise be reported as a negative notional.
        requireFinite(nominal, "nominal");
        QL_REQUIRE(nominal >= 0.0, "negative notional is not allowed - " << nominal);
        // For example, Actual/365 Fixed over 182 days gives 182/365 ≈ 0.4986 for accrual_period_.
        formulaAccrualPeriod_ = dayCounter.yearFraction(accrualStartDate, accrualEndDate);
    }

    MathExpressionCouponMC::~MathExpressionCouponMC() = default;

    std::string MathExpressionCouponMC::amountSource() const {
        return "formula " + MathExpression::quoted(expression_);
    }

    void MathExpressionCouponMC::setLocation(const LocationHelper& location) const {
        // Without forget, a failed placing would leave the formula compiled for the previous
        // layout. calculate_path would then copy item rows of the old layout.
        try {
            place(location);
        } catch (...) {
            forget();
            throw;
        }
    }

    void MathExpressionCouponMC::forget() const {
        compiled_.reset();
        binding_ = MathExpressionBinding();
        itemLocations_.clear();
        itemValues_.clear();
        // payoffValue_ points into the formula just released, so it is cleared together with it.
        payoffValue_ = nullptr;
    }

    void MathExpressionCouponMC::place(const LocationHelper& location) const {
        // The grid helpers, the fixing observation and the payoff are placed on every call, even
        // when the compiled formula is kept. They depend on the layout's grid, not on the binding.
        setDateMCHelper(location.grid());
        fixingHelper_ = observation(fixingDate_, location.grid(), "fixing date");
        payoffMC_->setLocation(location);
        // The names depend only on the formula text, which never changes, so they are read once
        // and survive forget.
        if (!names_)
            names_ = std::make_unique<const MathExpressionNames>(expression_);

        MathExpressionBinding binding(location, *names_);
        // compiled_ is tested as well because, after forget, binding_ is empty. A formula that
        // binds no items or globals would otherwise match that empty binding and skip compiling.
        if (compiled_ && binding == binding_)
            return; // bound as before: the compiled formula stays
        forget();

        auto e = std::make_unique<MathExpression>();
        std::vector<Size> itemLocations;
        std::vector<Real*> itemValues;
        // scenario items bind in any case the formula writes them, and hide the built-ins
        for (const auto& item : binding.items) {
            if (!e->isAvailable(item.first))
                continue;
            itemLocations.push_back(item.second);
            itemValues.push_back(e->variable(e->addVariable(item.first)));
        }
        // The built-ins are constants fixed at placing, because the notional and the accrual
        // period do not change from path to path.
        if (e->isAvailable("notional_"))
            e->addConstant("notional_", notional_);
        if (e->isAvailable("accrual_period_"))
            e->addConstant("accrual_period_", formulaAccrualPeriod_);
        Real* payoffValue = nullptr;
        if (e->isAvailable("payoff_"))
            payoffValue = e->variable(e->addVariable("payoff_"));
        // global variables too bind in any case
        location.globalDictionary.bindNamed(*e, names_->keys);
        // tryCompile returns its diagnostic as text, empty on success. Nothing is moved into the
        // members until it is empty, and a failure passes through setLocation, which forgets.
        const std::string failure = e->tryCompile(expression_);
        QL_REQUIRE(failure.empty(), "Coupon(" << paymentDate_ << ") : "
                                              << MathExpression::quoted(expression_) << " -> "
                                              << failure);
        // Everything is committed together after a successful compile, so the slots, rows and
        // binding always describe the formula held in compiled_.
        compiled_ = std::move(e);
        binding_ = std::move(binding);
        itemLocations_ = std::move(itemLocations);
        itemValues_ = std::move(itemValues);
        payoffValue_ = payoffValue;
    }

    Real MathExpressionCouponMC::calculate_path(const ScenarioPath& path) const {
        // A negative fixing time means the fixing date lies before the grid. The amount then comes
        // from the payoff's date form, without the formula and without needing a placing.
        if (fixingHelper_.time < 0.0) {
            value = notional_ * payoffMC_->calc_payoff(fixingDate_);
            return value;
        }
        QL_REQUIRE(compiled_, "Coupon(" << paymentDate_ << ") : "
                                        << MathExpression::quoted(expression_)
                                        << " is not placed on scenario data");
        // The current underlyings are interpolated at the fixing time first. Both the payoff and
        // the item copy below read that state.
        path.set_current_underlyings_interp(fixingHelper_);
        const Real p = payoffMC_->calc_payoff(path);
        if (payoffValue_)
            *payoffValue_ = p;
        const double* current = path.current_underlyings.get();
        // itemLocations_[i] is the row of the i-th bound item. An item at row 4 copies current[4]
        // into its slot.
        for (Size i = 0; i < itemLocations_.size(); ++i)
            *itemValues_[i] = current[itemLocations_[i]];
        value = compiled_->value();
        return value;
    }

}
