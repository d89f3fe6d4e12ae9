// The base of coupons whose amounts are computed on scenario paths, and the
// record that places a payment date on the scenario grid.
#ifndef esg_structured_coupon_hpp
#define esg_structured_coupon_hpp

#include <esg/structured/pathcalculatable.hpp>
#include <esg/structured/scenarioblock.hpp>
#include <ql/cashflow.hpp>
#include <ql/time/daycounter.hpp>
#include <atomic>

namespace QuantLib {

    //! A date on the scenario grid: its time from the evaluation date and the grid point used for it.
    struct DateMCHelper {
        DateMCHelper() = default;
        DateMCHelper(const Date& date, Time time, Size gridIndex, Time gridTime)
        : date(date), time(time), gridIndex(gridIndex), gridTime(gridTime) {}
        Date date;
        Time time = 0.0;
        Size gridIndex = 0;
        Time gridTime = 0.0;
    };

    /*! A QuantLib cash flow whose amount is computed on each scenario path.

        The engines drive it through one pricing: clear_results, setLocation,
        then per path calculate_path and accumulate_results(amount, discount),
        then calculate_results, which turns the records into means (NaN with
        no record). amount() is the mean amount, pv() the mean discounted
        amount, both of the last pricing that finished: calculate_results
        publishes them whole, once (reset_results the zeros of a fresh
        coupon), and they keep their values in between, while a pricing runs.
        QuantLib reads a coupon's amount without waiting for a pricing
        (CashFlows::npv, from any thread): it sees a finished pricing's
        numbers, never a scenario's; and a reader that holds the lock a
        Publication is published under sees every coupon of a leg from one
        pricing (see Publication). The means come from running sums; the per-path records
        (accumulate_amounts, accumulate_discounts) are kept unless
        keep_path_records(false) says otherwise, so that an engine streaming
        many scenarios needs no memory per scenario.

        Named results: "calculated_value" (the last path amount), "amount",
        "pv" and "npv", "discount" (pv / amount, 0 when the amount is 0); any
        other name gives Null<Real>().

        fraction_from_evaluationDate is fixed at construction (Actual/Actual
        ISDA from the evaluation date to the payment date); on a grid the
        payment date takes the last grid point strictly before that time. */
    class CouponMC : public CashFlow, public IPricingResults {
      public:
        CouponMC(const Date& paymentDate, Real nominal, const Date& accrualStartDate,
                 const Date& accrualEndDate, const DayCounter& dayCounter);

        //! \name CashFlow interface
        //@{
        Date date() const override { return paymentDate_; }
        Real amount() const override { return amount_.load(std::memory_order_relaxed); }
        //@}

        //! \name Results
        //@{
        using IPricingResults::get_result_value;
        using IPricingResults::get_result_arr;
        Real get_result_value(const ResultRequest& request) const override;
        std::vector<Real> get_result_arr(const ResultRequest& request) const override;
        std::vector<std::string> resultNames() const override;
        //@}

        //! \name Coupon interface
        //@{
        virtual Real accruedRate() const = 0;
        virtual Real accruedAmount() const { return notional_ * accruedRate(); }
        //! the date the coupon observes; the accrual end date unless a kind says otherwise
        virtual Date fixingDate() const { return accrualEndDate_; }
        virtual std::vector<ext::shared_ptr<CouponMC>> child_coupons() const { return {}; }
        /*! what the amount is computed from, as a refusal names it: "payoff
            <name>" (by default the names of index_names(), comma-separated) */
        virtual std::string amountSource() const;
        //! the amount on the path (not discounted)
        virtual Real calculate_path(const ScenarioPath& path) const = 0;
        //! places the coupon (and its parts) on a scenario layout; sets the DateMCHelper first
        virtual void setLocation(const LocationHelper& location) const = 0;
        virtual std::vector<std::string> index_names() const = 0;
        virtual std::vector<std::string> model_names() const = 0;
        /*! takes under `hold` what its accrued amount reads of its payoffs
            and conditions at past dates that a placing rewrites
            (PathCalculatableMC::holdPastReads), for a read outside a
            pricing (readPast); by default nothing */
        virtual void holdPastReads(EvaluationHold& hold) const;
        //@}

        /*! \name Pricing many scenarios a pass
            The kinds whose amount is a plain payoff at one observation read
            it straight from a block of scenario values, with no path and
            nothing interpolated but the one item. */
        //@{
        /*! whether calculate_block prices the coupon on the layout it was
            last placed on (asked after setLocation) */
        virtual bool readsBlocks() const { return false; }
        /*! the amount on every scenario of the block into `out`: the numbers
            calculate_path gives on them, `value` left at the last one; only
            where readsBlocks() says so */
        virtual void calculate_block(const ScenarioBlock& block, double* out) const;
        //@}

        //! \name Inspectors
        //@{
        Real notional() const { return notional_; }
        const Date& accrualStartDate() const { return accrualStartDate_; }
        const Date& accrualEndDate() const { return accrualEndDate_; }
        DayCounter dayCounter() const { return dayCounter_; }
        Real pv() const { return pv_.load(std::memory_order_relaxed); }
        Time fraction_from_evaluationDate() const { return fractionFromEvaluationDate_; }
        const DateMCHelper& dateMCHelper() const { return dateMCHelper_; }
        const std::vector<double>& accumulate_amounts() const { return pathAmounts_; }
        const std::vector<double>& accumulate_discounts() const { return pathDiscounts_; }
        Time accrualPeriod() const;
        BigInteger accrualDays() const;
        //! year fraction (the coupon's day counter) from today to the fixing date
        Time fixingDate_t() const;
        //! pv / amount, 0 when the amount is exactly 0
        Real discount() const;
        //@}

        //! \name Pricing protocol
        //@{
        //! empties the records and sums; amount() and pv() keep the last pricing's means
        void clear_results() const;
        void reserve_results(Size n) const;
        //! adds one path to the records and sums (amount() and pv() do not change)
        void accumulate_results(Real amount, Real discount) const;
        //! accumulate_results of each of the `n` amounts with its discount, in order
        void accumulate_results(const double* amounts, const double* discounts, Size n) const;
        /*! the form above for `count` coupons at once, coupon j with
            amounts[j] and discounts[j]: a few coupons' sums run side by side,
            each in its own order, so that one sum's additions need not wait
            for the previous ones to finish */
        static void accumulate_results(const CouponMC* const* coupons,
                                       const double* const* amounts,
                                       const double* const* discounts, Size count, Size n);
        //! publishes the means of the records as amount() and pv() (see Publication)
        void calculate_results() const;
        /*! back to the results of a coupon never priced: records and sums
            empty, amount, pv and the calculated value 0 (the child coupons'
            too), for a pricing that stops part-way; amount and pv are
            published as calculate_results publishes them */
        void reset_results() const;

        /*! The coupon values a thread's pricings finish, published together.
            While one is open in a thread (the innermost, when nested),
            calculate_results and reset_results of that thread keep the
            amounts and pvs they would publish in it, and publish() sets
            them all at once; without one they are set at once. A caller
            whose readers take a leg's coupons under a lock of their own
            opens one around a pricing and publishes it under that lock:
            such a reader sees every coupon of one pricing, or the zeros of
            a refused one, never half of two. (The Python binding publishes
            with the GIL held, which QuantLib's reads of a leg, CashFlows'
            npv and the like, hold throughout.) Values published late never
            replace a later pricing's: a coupon keeps those of the pricing
            that finished last, whichever is published first. Dropped
            unpublished, the values leave the coupons as they were. */
        class Publication {
          public:
            Publication();
            //! drops what was not published; the publication opened before comes back
            ~Publication();
            Publication(const Publication&) = delete;
            Publication& operator=(const Publication&) = delete;
            //! sets the values kept so far, in the order they were finished
            void publish() noexcept;

          private:
            friend class CouponMC;
            struct Finished {
                const CouponMC* coupon;
                unsigned long pricing;
                Real amount, pv;
            };
            std::vector<Finished> finished_;
            Publication* previous_;
        };
        void setDateMCHelper(const TimeGrid& grid) const;
        //! whether accumulate_results keeps the per-path records (it does by default)
        void keep_path_records(bool keep) const { keepRecords_ = keep; }
        //@}

      private:
        //! the records after the `n` amounts and discounts their sums already hold
        void recordBlock(const double* amounts, const double* discounts, Size n) const;
        //! publishes a pricing's amount and pv, now or with the thread's Publication
        void finish(Real amount, Real pv) const;
        //! sets amount and pv of the `pricing`-th pricing finished, unless a later one's are set
        void publish(unsigned long pricing, Real amount, Real pv) const;

      protected:
        /*! the path reader at an observation date of the coupon (Actual/Actual
            ISDA from the grid's first date); the path has no value past the
            grid's last date: "<what> <d> is beyond the scenario grid's last
            date <last>" */
        static LinearInterpolationHelper observation(const Date& d, const TimeGridExt& grid,
                                                     const char* what);
        /*! the mean amount of the last pricing finished, published or not:
            what the coupon reads of itself under a hold (its pricing's
            accrued amount, before its Publication is published) */
        Real finishedAmount() const { return finishedAmount_; }

        Date paymentDate_;
        Real notional_;
        Date accrualStartDate_, accrualEndDate_;
        DayCounter dayCounter_;
        mutable std::vector<double> pathAmounts_, pathDiscounts_;
        mutable Real sumAmounts_ = 0.0, sumDiscounted_ = 0.0;
        mutable Size records_ = 0;
        mutable bool keepRecords_ = true;
        /*! the published means: written by calculate_results and
            reset_results (or their Publication) only, read by other threads
            without a hold (each number alone is what QuantLib reads, hence
            no ordering) */
        mutable std::atomic<Real> pv_{0.0}, amount_{0.0};
        /*! the pricings finished (counted under the pricing's hold of the
            coupon), and the one whose means are published (written where
            they are published) */
        mutable unsigned long finished_ = 0, published_ = 0;
        //! the last pricing's mean amount, written with finished_
        mutable Real finishedAmount_ = 0.0;
        mutable DateMCHelper dateMCHelper_;
        Time fractionFromEvaluationDate_;
    };

}

#endif
