// A coupon whose amount is a formula over the payoff at its fixing date, its
// notional, its accrual period, scenario items and global variables.
#ifndef esg_structured_mathexpressioncoupon_hpp
#define esg_structured_mathexpressioncoupon_hpp

#include <esg/structured/coupon.hpp>
#include <esg/structured/mathexpressionbinding.hpp>
#include <ql/time/calendar.hpp>
#include <memory>

namespace QuantLib {

    class MathExpression;

    /*! On a path the amount is the formula at the fixing date, with the
        built-ins "notional_", "accrual_period_" (the day counter's year
        fraction between the accrual dates given) and "payoff_" (the payoff
        there); a scenario item of the same name hides a built-in. Scenario
        items and global variables bind in any case the formula writes them.
        A fixing date before the grid pays notional x the payoff on stored
        fixings, whatever the formula. Loops and assignments are refused.
        A placing that binds the names as the last one did keeps the
        compiled formula.

        Both accrual dates of the cash flow are the payment date. Failures:
        "payoffMC is null", "negative notional is not allowed - <n>"
        (construction); "Coupon(<payment date>) : <formula> -> <diagnostic>"
        (placing; the formula quoted as MathExpression::quoted gives it);
        on a path, the failure of MathExpression::value() for an array read
        at an index that is not one of its elements. The compiled formula
        owns every value it reads. */
    class MathExpressionCouponMC : public CouponMC {
      public:
        MathExpressionCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                               const ext::shared_ptr<PayoffMC>& payoffMC,
                               const Date& accrualStartDate, const Date& accrualEndDate,
                               std::string expression, Calendar calendar,
                               const DayCounter& dayCounter);
        ~MathExpressionCouponMC() override;
        MathExpressionCouponMC(const MathExpressionCouponMC&) = delete;
        MathExpressionCouponMC& operator=(const MathExpressionCouponMC&) = delete;

        Real accruedRate() const override { return 0.0; }
        Date fixingDate() const override { return fixingDate_; }
        Real calculate_path(const ScenarioPath& path) const override;
        void setLocation(const LocationHelper& location) const override;
        std::vector<std::string> index_names() const override { return {}; }
        //! "formula <the formula, quoted as MathExpression::quoted gives it>"
        std::string amountSource() const override;
        std::vector<std::string> model_names() const override { return {}; }

      private:
        Date fixingDate_;
        ext::shared_ptr<PayoffMC> payoffMC_;
        Calendar calendar_;
        std::string expression_;
        Time formulaAccrualPeriod_;
        mutable LinearInterpolationHelper fixingHelper_;
        void place(const LocationHelper& location) const;
        void forget() const;

        mutable std::unique_ptr<const MathExpressionNames> names_;
        mutable MathExpressionBinding binding_;
        mutable std::unique_ptr<MathExpression> compiled_;
        mutable std::vector<Size> itemLocations_;
        mutable std::vector<Real*> itemValues_;
        mutable Real* payoffValue_ = nullptr;
    };

}

#endif
