// Paths that read no model: a constant, a given array laid on the grid, and a
// yield curve's spot rate, forward rate or discount factor at every grid time.
#ifndef esg_calculations_additionalcalc_valuecalc_hpp
#define esg_calculations_additionalcalc_valuecalc_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <ql/compounding.hpp>
#include <ql/termstructures/yieldtermstructure.hpp>
#include <vector>

namespace QuantLib {

    /*! The three paths are deterministic: set_array computes them once per
        generation and every scenario carries the same values. They have no
        inputs (source_num() 0, no models). */

    //! The value at every grid point; model type and kind "constantvalue".
    class ConstantValueCalc : public AdditionalCalc {
      public:
        ConstantValueCalc(std::string name, Real value);

        Array analytic_path(const TimeGridExt& grid) const override;
        std::string model_type() const override;
        std::string source_name() const override;  //!< the value, six decimals
        std::string type() const override;
        Size source_num() const override;
        void set_array(const TimeGridExt& grid) override;
        //! as many copies as the first given array has values (grid size without one)
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;

      private:
        Real value_;
    };

    //! values[i] at grid point i, 0 beyond the values; values beyond the grid dropped.
    /*! Kind and model type "constantarray"; no values fails "values is empty". */
    class ConstantArrayCalc : public AdditionalCalc {
      public:
        ConstantArrayCalc(std::string name, std::vector<Real> values);

        Array analytic_path(const TimeGridExt& grid) const override;
        std::string model_type() const override;
        //! the first value (six decimals) followed by ", ..."
        std::string source_name() const override;
        std::string type() const override;
        Size source_num() const override;
        void set_array(const TimeGridExt& grid) override;
        /*! a copy of the first given array; the stored values when none (or
            an empty one) is given */
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;

      private:
        std::vector<Real> values_;
    };

    //! A curve value at every grid time t (curve time, extrapolation allowed).
    /*! The kind, read at each set_array (case-insensitive):
        - "spot": zeroRate(t, compounding, Annual);
        - any text containing "forward", the tenor after its first '_'
          ("forward_3m"): forwardRate(t, t + tenor, compounding, Annual);
        - "discount": discount(t).
        A forward kind without a tenor there, or with one the period parser
        refuses, fails at set_array with "yield curve value kind '<kind as
        given>' needs a tenor after 'forward_' (as in forward_3m)".
        Another kind fails at set_array with "unknown return type : <kind as
        given>\navailable - spot, forward_(1Y, 3M, ... , ex - forward_3m),
        discount". An empty curve fails at construction with "yield curve is
        null". type() is the kind as given; model type and source name
        "yieldcurve". */
    class YieldCurveValueCalc : public WrapperCalc {
      public:
        YieldCurveValueCalc(std::string name, const ext::shared_ptr<YieldTermStructure>& curve,
                            std::string valueType, Compounding compounding);

        //! the curve values at the grid times into out (of grid size)
        void pre_calculation(const TimeGridExt& grid, Array& out) const;

        Array analytic_path(const TimeGridExt& grid) const override;
        std::string model_type() const override;
        std::string source_name() const override;
        std::string type() const override;
        Size source_num() const override;
        void set_array(const TimeGridExt& grid) override;
        /*! one array of at least 2 values ("1 array is required", "too small
            array size, 2 more required<size>"); sets the calculation on the
            grid and returns its first min(grid, array) values */
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) override;

      private:
        ext::shared_ptr<YieldTermStructure> curve_;
        std::string valueType_;
        Compounding compounding_;
    };

}

#endif
