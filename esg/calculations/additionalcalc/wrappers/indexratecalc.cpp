/*
 * Computes market-convention rates by handing the formulas to the model in model_. set_array first
 * builds precomputed values for a grid. calculate_path then checks them against the grid it
 * receives and calls the model's libor_calc or swap_calc with them, so set_array must run on the
 * same grid first. test_calc_arr skips the precomputed values: it calls the model on modelPath of
 * the first array and returns the count of points that checkTestArrays gives. Ibor and overnight
 * rates share IborCalc, while swap and bond rates share ParRateCalc, whose fixed leg comes from a
 * FixedLegSchedule built in setUp.
 */
#include <esg/calculations/additionalcalc/wrappers/indexratecalc.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/errors.hpp>
#include <ql/settings.hpp>
#include <algorithm>
#include <cmath>
#include <utility>

namespace QuantLib {

    // ---- IborCalc ----

    IborCalc::IborCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                       const ext::shared_ptr<IborIndex>& iborIndex)
    : RateCalc(std::move(name), pv), index_(iborIndex), pre_(0, 1) {}

    // The tenor must be positive and the convention must pass requireBusinessDayConvention. tenor_
    // keeps the tenor exactly as given, for tenor() to return.
    IborCalc::IborCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                       const Period& tenor, Natural fixingDays, const Currency& currency,
                       const Calendar& calendar, BusinessDayConvention convention,
                       bool endOfMonth, const DayCounter& dayCounter)
    : RateCalc(std::move(name), pv),
      index_(ext::make_shared<IborIndex>(
          "nofamily", requirePositivePeriod(tenor, "tenor"), fixingDays, currency, calendar,
          requireBusinessDayConvention(convention, "convention"), endOfMonth, dayCounter)),
      pre_(0, 1), tenor_(tenor) {}

    std::string IborCalc::type() const { return "ibor"; }

    // An index passed in leaves tenor_ empty, so each call reads the shared index's current tenor.
    Period IborCalc::tenor() const { return tenor_ ? *tenor_ : index_->tenor(); }

    void IborCalc::set_array(const TimeGridExt& grid) {
        // The base set-up runs first. The precomputed values then use the tenor and the index's
        // conventions as they stand now, so a later change to the shared index is not reflected
        // until set_array runs again.
        UnaryWrapperCalc::set_array(grid);
        pre_ = model_->preCalculatedValues_libor_calc(grid, tenor(), index_->fixingCalendar(),
                                                      index_->dayCounter(),
                                                      index_->businessDayConvention(),
                                                      index_->endOfMonth());
    }

    void IborCalc::calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const {
        // pre_ was built for one grid, so it is checked against this grid before the model uses
        // it.
        checkRecord(pre_, grid);
        model_->libor_calc(grid, x, out, fixings_, tenor(), index_->fixingCalendar(),
                           index_->dayCounter(), index_->businessDayConvention(),
                           index_->endOfMonth(), pre_);
    }

    Array IborCalc::test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) {
        Size n = checkTestArrays(arrs, grid);
        // The model fills a full-grid array, and only the first n points are returned below.
        Array out(grid.size(), 0.0);
        model_->libor_calc(grid, modelPath(arrs[0], grid), out, fixings_, tenor(),
                           index_->fixingCalendar(), index_->dayCounter(),
                           index_->businessDayConvention(), index_->endOfMonth());
        return Array(out.begin(), out.begin() + n);
    }

    // ---- OvernightCalc ----

    OvernightCalc::OvernightCalc(const std::string& name, const ext::shared_ptr<ProcessValue>& pv,
                                 const ext::shared_ptr<OvernightIndex>& iborIndex)
    : IborCalc(name, pv, ext::shared_ptr<IborIndex>(iborIndex)) {}

    // This delegates to the explicit Ibor constructor, so tenor_ is one day and tenor() never
    // consults the index.
    OvernightCalc::OvernightCalc(const std::string& name, const ext::shared_ptr<ProcessValue>& pv,
                                 Natural fixingDays, const Currency& currency,
                                 const Calendar& calendar, const DayCounter& dayCounter)
    : IborCalc(name, pv, Period(1, Days), fixingDays, currency, calendar, Following, false,
               dayCounter) {}

    std::string OvernightCalc::type() const { return "overnightindex"; }

    // ---- FixedLegSchedule ----

    FixedLegSchedule::FixedLegSchedule(const Period& maturity, const Period& couponPeriod,
                                       const Calendar& calendar, const DayCounter& dayCounter,
                                       BusinessDayConvention convention, bool endOfMonth) {
        // The evaluation date is read once, so changing it later does not move this schedule.
        const Date reference = Settings::instance().evaluationDate();
        // Equal periods pass: a 1Y maturity with 1Y coupons gives one coupon.
        QL_REQUIRE(!(maturity < couponPeriod), "couponPeriod is longer than maturityPeriod");
        // a zero or negative coupon period gives no finite count of coupons
        QL_REQUIRE(couponPeriod.length() > 0,
                   "couponPeriod must be positive: " << couponPeriod);
        // A ratio that is whole in exact arithmetic may come out just below the
        // whole number (7M / 1M = 6.999999999999999): count it as whole.
        const Real ratio = PeriodParserExt::parse_yearfrac(maturity) /
                           PeriodParserExt::parse_yearfrac(couponPeriod);
        // floor keeps only whole coupon periods. If the ratio is 2.4, the leg has two coupons and
        // stops short of the maturity.
        const Real whole = std::floor(ratio + 1.0e-9);
        QL_REQUIRE(whole >= 1.0,
                   "no fixed-leg payment within the index tenor: maturity " << maturity
                   << ", coupon period " << couponPeriod);
        count = static_cast<Size>(whole);
        accrualFractions.reserve(count);
        couponTimes.reserve(count);
        Date previous = reference;
        for (Size j = 1; j <= count; ++j) {
            // Each date is advanced from the reference date by j periods rather than from the
            // previous date, so rolls do not accumulate. With 1M coupons, coupon 3 is the
            // reference date advanced 3M.
            Date d = calendar.advance(
                reference, Period(static_cast<Integer>(j) * couponPeriod.length(),
                                  couponPeriod.units()),
                convention, endOfMonth);
            couponTimes.push_back(IR_ProcessModel::modelYearFraction(reference, d));
            // Accrual runs between consecutive adjusted dates, and the first accrual starts at the
            // reference date.
            accrualFractions.push_back(dayCounter.yearFraction(previous, d));
            previous = d;
        }
        // count is at least one here, so couponTimes is not empty.
        lastCouponTime = couponTimes.back();
    }

    // ---- ParRateCalc ----

    ParRateCalc::ParRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv)
    : RateCalc(std::move(name), pv) {}

    void ParRateCalc::setUp(const Period& maturity, const Period& couponPeriod,
                            const Calendar& calendar, const DayCounter& dayCounter,
                            BusinessDayConvention convention, bool endOfMonth) {
        // The fields are assigned before the schedule is built. If FixedLegSchedule throws, they
        // already hold the new values while schedule_ keeps the old one.
        maturity_ = requirePeriod(maturity, "maturity");
        couponPeriod_ = requirePeriod(couponPeriod, "couponPeriod");
        calendar_ = calendar;
        dayCounter_ = dayCounter;
        convention_ = requireBusinessDayConvention(convention, "convention");
        endOfMonth_ = endOfMonth;
        schedule_ = FixedLegSchedule(maturity_, couponPeriod_, calendar_, dayCounter_,
                                     convention_, endOfMonth_);
    }

    void ParRateCalc::set_array(const TimeGridExt& grid) {
        UnaryWrapperCalc::set_array(grid);
        // The schedule's accrual fractions, coupon times and last coupon time feed both this
        // precomputation and swap_calc, so all three stay consistent with setUp.
        pre_ = model_->preCalculatedValues_swap_calc(grid, maturity_, couponPeriod_,
                                                     schedule_.accrualFractions,
                                                     schedule_.couponTimes,
                                                     schedule_.lastCouponTime, calendar_,
                                                     dayCounter_);
    }

    void ParRateCalc::calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const {
        // Here pre_ is a vector of records, checked as a whole against the grid.
        checkRecords(pre_, grid);
        model_->swap_calc(grid, x, out, fixings_, maturity_, couponPeriod_,
                          schedule_.accrualFractions, schedule_.couponTimes,
                          schedule_.lastCouponTime, calendar_, dayCounter_, pre_);
    }

    Array ParRateCalc::test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) {
        Size n = checkTestArrays(arrs, grid);
        Array out(grid.size(), 0.0);
        model_->swap_calc(grid, modelPath(arrs[0], grid), out, fixings_, maturity_, couponPeriod_,
                          schedule_.accrualFractions, schedule_.couponTimes,
                          schedule_.lastCouponTime, calendar_, dayCounter_);
        return Array(out.begin(), out.begin() + n);
    }

    // ---- SwapRateCalc ----

    SwapRateCalc::SwapRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                               const ext::shared_ptr<SwapIndex>& swapIndex)
    : ParRateCalc(std::move(name), pv) {
        // The end-of-month flag is always false on this path, whatever the swap index holds.
        setUp(swapIndex->tenor(), swapIndex->fixedLegTenor(), swapIndex->fixingCalendar(),
              swapIndex->dayCounter(), swapIndex->fixedLegConvention(), false);
    }

    // The fixing days and currency parameters are unnamed and never read.
    SwapRateCalc::SwapRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                               const Period& maturity, const Period& couponPeriod, Natural,
                               const Currency&, const Calendar& calendar,
                               BusinessDayConvention convention, bool endOfMonth,
                               const DayCounter& dayCounter)
    : ParRateCalc(std::move(name), pv) {
        setUp(maturity, couponPeriod, calendar, dayCounter, convention, endOfMonth);
    }

    std::string SwapRateCalc::type() const { return "swaprate"; }

    // ---- BondRateCalc ----

    BondRateCalc::BondRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                               const ext::shared_ptr<BondIndex>& bondIndex)
    : ParRateCalc(std::move(name), pv) {
        // The bond index supplies the maturity as bondTenor(), and the end-of-month flag is false.
        setUp(bondIndex->bondTenor(), bondIndex->fixedLegTenor(), bondIndex->fixingCalendar(),
              bondIndex->dayCounter(), bondIndex->fixedLegConvention(), false);
    }

    std::string BondRateCalc::type() const { return "bondrate"; }

}
