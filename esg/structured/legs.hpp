// Legs of structured products (coupons with a currency and pricing results)
// and the exercise options a leg may carry.
#ifndef esg_structured_legs_hpp
#define esg_structured_legs_hpp

#include <esg/structured/pricingresults.hpp>
#include <ql/cashflow.hpp>
#include <ql/currency.hpp>

namespace QuantLib {

    //! Exercise dates of a leg.
    class LegExerciseOption {
      public:
        virtual ~LegExerciseOption() = default;
        virtual const std::vector<Date>& dates() const = 0;
    };

    /*! Exercise dates with settlement dates and amounts (0 each when none
        are given). Checks, in order: "exerciseDates size must be same to
        settlementDates size", "exerciseDates is empty", "exerciseDates must
        be increasing" / "settlementDates must be increasing" (strictly, the
        first offending pair decides), "exerciseDates size must be same to
        amounts size". */
    class StructuredLegExerciseOption : public LegExerciseOption {
      public:
        StructuredLegExerciseOption(const std::vector<Date>& dates,
                                    const std::vector<Date>& settlementDates,
                                    const std::vector<Real>& amounts = std::vector<Real>());
        const std::vector<Date>& dates() const override { return dates_; }
        const std::vector<Date>& settlementDates() const { return settlementDates_; }
        const std::vector<Real>& amounts() const { return amounts_; }

      private:
        std::vector<Date> dates_, settlementDates_;
        std::vector<Real> amounts_;
    };

    /*! The coupons of one side of a structured product, in payment-date
        order ("coupons is empty", "coupons must be pre-ordered by
        paymentDate"; equal dates allowed), with the results the engines
        write ("leg_npv", "leg_accrual", "leg_clean"). A result not stored
        fails with its name followed by " not provided". */
    class LegInfo : public IPricingResults {
      public:
        LegInfo(const Leg& coupons, const Currency& currency);
        const Leg& coupons() const { return coupons_; }
        const Currency& currency() const { return currency_; }

        using IPricingResults::get_result_value;
        using IPricingResults::get_result_arr;
        Real get_result_value(const ResultRequest& request) const override;
        std::vector<Real> get_result_arr(const ResultRequest& request) const override;

        /*! per coupon: fixingDate_t, notional, pv, discount,
            fraction_from_evaluationDate; every cash flow must be a CouponMC */
        std::vector<std::vector<Real>> get_calculated_cashflows() const;

      private:
        Leg coupons_;
        Currency currency_;
    };

    class VanillaLegInfo : public LegInfo {
      public:
        using LegInfo::LegInfo;
    };

    //! a leg that may carry an exercise option (an empty pointer: none)
    class StructuredLegInfo : public LegInfo {
      public:
        StructuredLegInfo(const Leg& coupons, const Currency& currency,
                          const ext::shared_ptr<LegExerciseOption>& option =
                              ext::shared_ptr<LegExerciseOption>());
        const ext::shared_ptr<LegExerciseOption>& option() const { return option_; }

      private:
        ext::shared_ptr<LegExerciseOption> option_;
    };

}

#endif
