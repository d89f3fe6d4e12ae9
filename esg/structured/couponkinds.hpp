// The coupon kinds of structured legs: floating-rate, return, simple, rate,
// accrual and auto-callable coupons.
#ifndef esg_structured_couponkinds_hpp
#define esg_structured_couponkinds_hpp

#include <esg/structured/coupon.hpp>
#include <esg/structured/indexpayoff.hpp>
#include <ql/time/calendar.hpp>

namespace QuantLib {

    /*! A fixing date before the grid's first date is a past fixing: the
        kinds then read stored fixings (the date forms of their index, payoff
        or condition) instead of the path. Accruing means accrual start <
        today <= payment date; outside it the accrued rate is 0. A fixing
        dated today or later is not known yet: an accruing floating-rate or
        rate coupon fixed then (in arrears, say) takes the mean of its
        fixing over the scenarios of its last pricing, worked back from its
        mean amount (0 before any pricing), in place of the stored fixing.

        Constructor failures (part of the interface), in this order:
        "indexMC is null", "Null gearing not allowed - <g>", "payoffMC is
        null", "negative notional is not allowed - <n>", "startDate(<s>) must
        be earlier or equal to than endDate(<e>)", "paymentDate(<p>) must be
        later or equal to than endDate(<e>)" (each kind runs the checks that
        apply to it); a nominal, gearing or spread that is not finite fails
        "<name> must be finite: <value>". */

    //! nominal x accrual period x (gearing x index + spread), the index fixed fixingDays before the start (or end, in arrears)
    class FloatingRateCouponMC : public CouponMC {
      public:
        FloatingRateCouponMC(const Date& paymentDate, Real nominal, Natural fixingDays,
                             const ext::shared_ptr<IndexPayoffMC>& indexPayoffMC,
                             const Date& startDate, const Date& endDate, Calendar calendar,
                             const DayCounter& dayCounter, Real gearing = 1.0, Real spread = 0.0,
                             bool isInArrears = false);
        Real accruedRate() const override;
        Date fixingDate() const override;
        Real calculate_path(const ScenarioPath& path) const override;
        void setLocation(const LocationHelper& location) const override;
        std::vector<std::string> index_names() const override;
        std::vector<std::string> model_names() const override { return {}; }
        //! the index is read straight from the block, or the past fixing used
        bool readsBlocks() const override;
        void calculate_block(const ScenarioBlock& block, double* out) const override;

        Real gearing() const { return gearing_; }
        Real spread() const { return spread_; }
        const ext::shared_ptr<IndexMC>& indexMC() const { return indexMC_; }

      private:
        Natural fixingDays_;
        ext::shared_ptr<IndexMC> indexMC_;
        Calendar calendar_;
        Real gearing_, spread_;
        bool isInArrears_;
        Real nominalAccrual_;
        Time accrualPeriod_;
        mutable LinearInterpolationHelper fixingHelper_;
        mutable Real pastFixing_ = 0.0;
    };

    //! nominal x the payoff at the fixing date
    class ReturnCouponMC : public CouponMC {
      public:
        //! accrual dates given: checks payoff, nominal and dates
        ReturnCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                       const ext::shared_ptr<PayoffMC>& payoffMC, const Date& accrualStartDate,
                       const Date& accrualEndDate, Calendar calendar,
                       const DayCounter& dayCounter);
        //! both accrual dates are the payment date: checks payoff and nominal only
        ReturnCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                       const ext::shared_ptr<PayoffMC>& payoffMC, Calendar calendar,
                       const DayCounter& dayCounter);
        Real accruedRate() const override { return 0.0; }
        Date fixingDate() const override { return fixingDate_; }
        Real calculate_path(const ScenarioPath& path) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override { return {payoffMC_->name()}; }
        std::vector<std::string> model_names() const override { return {}; }
        /*! a constant payoff, or a scenario item's when the fixing date is on
            the grid (a past fixing of an item comes from stored fixings,
            path by path) */
        bool readsBlocks() const override;
        void calculate_block(const ScenarioBlock& block, double* out) const override;

      protected:
        //! nominal x the payoff at the fixing date, on the path or from stored fixings
        Real returnAmount(const ScenarioPath& path) const;
        //! returnAmount on every scenario of the block, where readsBlocks() says so
        void returnAmounts(const ScenarioBlock& block, double* out) const;
        Date fixingDate_;
        ext::shared_ptr<PayoffMC> payoffMC_;
        Calendar calendar_;
        mutable LinearInterpolationHelper fixingHelper_;
    };

    //! the payoff at the fixing date (nominal 1, Actual/365 Fixed, accrual dates the fixing date)
    class SimpleCouponMC : public ReturnCouponMC {
      public:
        SimpleCouponMC(const Date& paymentDate, const Date& fixingDate,
                       const ext::shared_ptr<PayoffMC>& payoffMC, Calendar calendar);
    };

    //! the return amount x the accrual period
    class RateCouponMC : public ReturnCouponMC {
      public:
        RateCouponMC(const Date& paymentDate, Real nominal, const Date& fixingDate,
                     const ext::shared_ptr<PayoffMC>& payoffMC, const Date& accrualStartDate,
                     const Date& accrualEndDate, Calendar calendar, const DayCounter& dayCounter);
        Real accruedRate() const override;
        Real calculate_path(const ScenarioPath& path) const override;
        void calculate_block(const ScenarioBlock& block, double* out) const override;

      private:
        Time accrualPeriod_;
    };

    /*! nominal x the mean of the payoff over the grid points of the accrual
        period (nearest grid points to its two dates, both included); while
        accruing, the mean is scaled to the remaining part of the period (none
        once the period has ended) and the accrued rate, the part of the rate
        already accrued, is added. Without a given accrued rate (Null<Real>())
        it is worked out at construction from the payoff's past values, one
        on each business day of the calendar from the accrual start to the
        day before today (or before the accrual end): their mean times the
        elapsed share of the period (0 when no business day has passed). A
        period of no length (a zero year fraction) never accrues. */
    class ReturnAccrualCouponMC : public CouponMC {
      public:
        ReturnAccrualCouponMC(const Date& paymentDate, Real nominal,
                              const ext::shared_ptr<PayoffMC>& payoffMC,
                              const Date& accrualStartDate, const Date& accrualEndDate,
                              Calendar calendar, const DayCounter& dayCounter,
                              Real accruedRate = Null<Real>());
        Real accruedRate() const override;
        Real calculate_path(const ScenarioPath& path) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override { return payoffMC_->index_names(); }
        std::vector<std::string> model_names() const override { return payoffMC_->model_names(); }
        std::string amountSource() const override { return "payoff " + payoffMC_->name(); }

      protected:
        //! accruing, over a period of non-zero length
        static bool accrues(const Date& start, const Date& end, const Date& payment,
                            const DayCounter& dc);
        Real pastAccrued() const;
        ext::shared_ptr<PayoffMC> payoffMC_;
        Calendar calendar_;
        Real accruedRate_;
        bool isAccruing_;
        bool hasAccruedRate_;
        mutable Time placedAccrualPeriod_ = 0.0;
        mutable Size startIndex_ = 0, endIndex_ = 0;
    };

    //! the return-accrual amount x the accrual period
    class RateAccrualCouponMC : public ReturnAccrualCouponMC {
      public:
        using ReturnAccrualCouponMC::ReturnAccrualCouponMC;
        //! the return-accrual rate times the accrual period, as the amount is
        Real accruedRate() const override;
        Real calculate_path(const ScenarioPath& path) const override;
    };

    /*! The inner coupon with an auto-call condition observed at its own
        fixing date; the amount is the inner coupon's (an engine that applies
        auto-calls stops the later coupons where isAutoCalled holds). */
    class AutoCallableCouponMC : public CouponMC {
      public:
        AutoCallableCouponMC(const Date& fixingDate, const ext::shared_ptr<ConditionMC>& conditionMC,
                             const ext::shared_ptr<CouponMC>& couponMC);
        Real accruedRate() const override { return 0.0; }
        Date fixingDate() const override { return fixingDate_; }
        std::vector<ext::shared_ptr<CouponMC>> child_coupons() const override { return {couponMC_}; }
        Real calculate_path(const ScenarioPath& path) const override;
        void setLocation(const LocationHelper& location) const override;
        void holdPastReads(EvaluationHold& hold) const override;
        std::vector<std::string> index_names() const override { return couponMC_->index_names(); }
        std::vector<std::string> model_names() const override { return couponMC_->model_names(); }
        std::string amountSource() const override { return couponMC_->amountSource(); }

        //! whether the condition holds at the fixing date (leaves the path there)
        bool isAutoCalled(const ScenarioPath& path) const;
        const ext::shared_ptr<CouponMC>& coupon() const { return couponMC_; }

      private:
        Date fixingDate_;
        ext::shared_ptr<ConditionMC> conditionMC_;
        ext::shared_ptr<CouponMC> couponMC_;
        mutable LinearInterpolationHelper fixingHelper_;
    };

}

#endif
