/*
 * Values a fixed-rate bond whose time to maturity stays the same, at each point of a model path,
 * by shifting a yield curve's zero rates in parallel by the path's move since its first point. The
 * constructor turns the two tenors into a coupon period τ and a maturity T and lays out the flow
 * times once. updateRates reads each flow's discount factor from the curve into a mutable cache.
 * set_array, analytic_path and test_calc_arr refresh that cache before handing on to the base, and
 * calculate_path refuses to run until the cache matches the flow times.
 */
#include <esg/calculations/additionalcalc/positioncalc.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <esg/utilities/periodparser.hpp>
#include <boost/algorithm/string/case_conv.hpp>
#include <ql/errors.hpp>
#include <cmath>
#include <utility>

namespace QuantLib {

    PositionCalc::PositionCalc(std::string name,
                               const std::vector<ext::shared_ptr<ProcessValue>>& pvs)
    : MultaryWrapperCalc(std::move(name), pvs) {}

    namespace {

        const ext::shared_ptr<YieldTermStructure>&
        requireCurve(const ext::shared_ptr<YieldTermStructure>& curve) {
            // A null curve is refused here so that curve_ can be dereferenced in updateRates
            // without a further check.
            QL_REQUIRE(curve, "yield curve is null");
            return curve;
        }

        // the same tolerance as the swap schedules: a ratio that is whole in
        // exact arithmetic may come out just below the whole number
        Size wholePeriods(Time maturity, Time period) {
            return static_cast<Size>(std::floor(maturity / period + 1.0e-9));
        }

    }

    FixedRateCMBondPositionCalc::FixedRateCMBondPositionCalc(
        std::string name, const ext::shared_ptr<ProcessValue>& pv, Real notional,
        Real couponRate, const Period& couponTenor, const Period& maturity,
        const ext::shared_ptr<YieldTermStructure>& curve)
    : PositionCalc(std::move(name), {require_input(pv)}),
      notional_(requireFinite(notional, "notional")), coupon_(requireFinite(couponRate, "coupon")),
      couponTenor_(requireDatePeriod(couponTenor, "couponTenor")),
      maturity_(requireDatePeriod(maturity, "maturity")), curve_(requireCurve(curve)), model_(pv) {
        tau_ = PeriodParserExt::parse_yearfrac(couponTenor_);
        maturity_t_ = PeriodParserExt::parse_yearfrac(maturity_);
        QL_REQUIRE(tau_ > 0.0, "compoundFactor is not positive : " << tau_);
        QL_REQUIRE(maturity_t_ > 0.0, "maturity_t is not positive : " << maturity_t_);
        // Example: τ = 0.25 and T = 1.1 give a ratio of 4.4, so n = 4 and the flows fall at 0.25,
        // 0.5, 0.75 and 1.1. The last flow sits at T, not at nτ.
        n_ = wholePeriods(maturity_t_, tau_);
        // T must reach about one period: T = 0.25 with τ = 0.5 floors to 0 and is refused. n ≥ 1
        // also keeps times_ non-empty, so the last index taken in calculate_path cannot wrap below
        // zero.
        QL_REQUIRE(n_ > 0, "no cashflow exist : " << n_);
        times_.reserve(n_);
        for (Size k = 1; k < n_; ++k)
            times_.push_back(static_cast<Real>(k) * tau_);
        times_.push_back(maturity_t_);
    }

    std::string FixedRateCMBondPositionCalc::model_type() const { return model_->model_type(); }

    std::string FixedRateCMBondPositionCalc::source_name() const { return model_->name(); }

    std::string FixedRateCMBondPositionCalc::type() const { return "fixedratecmbond"; }

    void FixedRateCMBondPositionCalc::updateRates() const {
        // Resized on each call so the cache holds one discount per flow time; calculate_path
        // checks this size to know the cache was filled. With extrapolation off, a flow time past
        // the curve's range makes zeroRate fail.
        discounts_.resize(times_.size());
        for (Size k = 0; k < times_.size(); ++k)
            discounts_[k] = std::exp(
                -times_[k] * curve_->zeroRate(times_[k], Continuous, Annual, false).rate());
    }

    void FixedRateCMBondPositionCalc::set_array(const TimeGridExt& grid) {
        PositionCalc::set_array(grid);
        // The base runs first and the discounts are refreshed after it, so both are in place
        // before any later calculate_path.
        updateRates();
    }

    Array FixedRateCMBondPositionCalc::analytic_path(const TimeGridExt& grid) const {
        // Refreshed on every call so the result follows the curve as it stands now, not as it
        // stood at the last set_array.
        updateRates();
        return PositionCalc::analytic_path(grid);
    }

    Array FixedRateCMBondPositionCalc::test_calc_arr(const std::vector<Array>& arrs,
                                                     const TimeGridExt& grid) {
        updateRates();
        return PositionCalc::test_calc_arr(arrs, grid);
    }

    void FixedRateCMBondPositionCalc::calculate_path(const std::vector<const Array*>& xs,
                                                     const TimeGridExt&, Array& y) const {
        QL_REQUIRE(discounts_.size() == times_.size(),
                   "position " << name_ << " is not set up (set_array first)");
        // x is read at its first m points, so it must hold at least as many values as y.
        const Array& x = *xs[0];
        const Size m = y.size();
        if (m == 0)
            return;
        // Coupon amount per period: N = 100, rate 0.04 and τ = 0.25 give C = 1. The last flow adds
        // N to it.
        const Real c = notional_ * coupon_ * tau_;
        const Size last = times_.size() - 1;
        const Real x0 = x[0];
        // e^{-kτ(z_k + Δ)} = e^{-kτ z_k} (e^{-τΔ})^k: one exponential per point for the coupons
        for (Size i = 0; i < m; ++i) {
            // Δ is 0 at the first point, so y[0] prices the bond on the unshifted curve.
            const Real delta = x[i] - x0;
            const Real step = std::exp(-tau_ * delta);
            Real shift = 1.0, value = 0.0;
            for (Size k = 0; k < last; ++k) {
                // After k+1 multiplications shift equals e^{-(k+1)τΔ}, which matches times_[k] =
                // (k+1)τ.
                shift *= step;
                value += c * discounts_[k] * shift;
            }
            // The last flow gets its own exponential because T need not equal nτ. With n = 1 the
            // coupon loop is empty and only this term remains.
            value += (notional_ + c) * discounts_[last] * std::exp(-times_[last] * delta);
            y[i] = value;
        }
    }

    int FixedRateCMBondPositionCalc::get_output_map(const std::string& outputName) const {
        // Upper-casing makes the match case-insensitive: "Duration" and "DURATION" both give 1.
        const std::string key = boost::algorithm::to_upper_copy(outputName);
        if (key == "DURATION")
            return 1;
        if (key == "CONVEXITY")
            return 2;
        QL_FAIL("unknown output : " << outputName << "\navailable - duration, convexity");
    }

    void FixedRateCMBondPositionCalc::output_calc(int, const Array&, const TimeGridExt&,
                                                  Array&) const {}

    void FixedRateCMBondPositionCalc::calc_duration(const Array&, const TimeGridExt&,
                                                    Array&) const {}

    void FixedRateCMBondPositionCalc::calc_convexity(const Array&, const TimeGridExt&,
                                                     Array&) const {}

}
