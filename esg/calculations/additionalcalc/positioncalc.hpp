// Position values along a path: a constant-maturity fixed-rate bond priced on
// a curve moved in parallel by a model's path.
#ifndef esg_calculations_additionalcalc_positioncalc_hpp
#define esg_calculations_additionalcalc_positioncalc_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <ql/time/period.hpp>
#include <vector>

namespace QuantLib {

    //! A position value with named secondary outputs.
    class PositionCalc : public MultaryWrapperCalc {
      public:
        PositionCalc(std::string name, const std::vector<ext::shared_ptr<ProcessValue>>& pvs);
        //! the number of a secondary output
        virtual int get_output_map(const std::string& outputName) const = 0;
        //! computes a secondary output into out
        virtual void output_calc(int output, const Array& x, const TimeGridExt& grid,
                                 Array& out) const = 0;
    };

    //! A fixed-rate bond that always has the same time to maturity.
    /*! At grid point i, with Δ = x[i] - x[0] (the model's move since the
        first point), coupon C = N c τ, n = the number of whole coupon periods
        in T (counted with a small tolerance, so 7M in 1M steps is 7):
            y[i] = Σ_{k=1}^{n-1} C e^{-kτ (z(kτ) + Δ)} + (N + C) e^{-T (z(T) + Δ)}
        where z(t) is the curve's continuously compounded zero rate at t (no
        extrapolation; computed once per grid). The grid times are not used:
        every point values the same bond relative to itself.

        Construction fails, in order: "processvalue is null", "yield curve is
        null", the tenor parser's errors, "compoundFactor is not positive :
        <τ>", "maturity_t is not positive : <T>", "no cashflow exist : <n>";
        notional and coupon must be finite. Outputs: "duration" 1,
        "convexity" 2 (any case), otherwise "unknown output : <name>\n
        available - duration, convexity"; output_calc leaves its output
        unchanged. Kind "fixedratecmbond". */
    class FixedRateCMBondPositionCalc : public PositionCalc {
      public:
        FixedRateCMBondPositionCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                    Real notional, Real couponRate, const Period& couponTenor,
                                    const Period& maturity,
                                    const ext::shared_ptr<YieldTermStructure>& curve);

        std::string model_type() const override;
        std::string source_name() const override;
        std::string type() const override;
        void set_array(const TimeGridExt& grid) override;
        Array analytic_path(const TimeGridExt& grid) const override;
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;
        void calculate_path(const std::vector<const Array*>& xs, const TimeGridExt& grid,
                            Array& out) const override;
        int get_output_map(const std::string& outputName) const override;
        void output_calc(int output, const Array& x, const TimeGridExt& grid,
                         Array& out) const override;
        //! no secondary calculation: out is left unchanged
        void calc_duration(const Array& x, const TimeGridExt& grid, Array& out) const;
        void calc_convexity(const Array& x, const TimeGridExt& grid, Array& out) const;

        Size cashflowCount() const { return n_; }
        Time couponPeriod() const { return tau_; }
        Time maturityTime() const { return maturity_t_; }

      private:
        //! reads the discount factors of the flow times from the curve's zero rates
        void updateRates() const;

        Real notional_, coupon_;
        Time tau_;
        Period couponTenor_, maturity_;
        Time maturity_t_;
        Size n_;
        ext::shared_ptr<YieldTermStructure> curve_;
        ext::shared_ptr<ProcessValue> model_;
        // flow times and e^{-t z(t)}: coupons at kτ, k < n, then the last flow at T
        std::vector<Time> times_;
        mutable std::vector<Real> discounts_;
    };

}

#endif
