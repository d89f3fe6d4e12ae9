// Paths rearranged or combined on the same grid: shift by grid steps, weighted
// sum of several paths (a fund), and a path with a run of values written over it.
#ifndef esg_calculations_additionalcalc_wrappers_rearrangecalc_hpp
#define esg_calculations_additionalcalc_wrappers_rearrangecalc_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <ql/utilities/null.hpp>
#include <vector>

namespace QuantLib {

    //! The input moved by k grid steps: later for k > 0 (a lag), earlier for k < 0 (a lead).
    /*! Points left open get the fill value; without one (Null<Real>()) a lag
        fills with the first value x[0] and a lead with the last value x[n-1],
        so the path never turns back after its end. |k| must be smaller than
        the number of points, checked by set_array and again on every
        evaluation (test_calc_arr included):
        "shift(<k>) is greater than timegrid size(<n>)". Kind "shift". */
    class ShiftWrapperCalc : public UnaryWrapperCalc {
      public:
        ShiftWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv, int shift,
                         Real fillValue = Null<Real>());

        std::string type() const override;
        void set_array(const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

      private:
        void checkShift(Size points) const;
        int shift_;
        Real fill_;
    };

    //! Sum of weight_i * x_i over the inputs (a product, then a sum; no fused multiply-add).
    /*! Construction fails "weights is empty", then "processvalues and weights
        must be same size"; weights must be finite ("weights[<i>] must be
        finite: <w>"). Evaluation over another number of arrays fails
        "array size(<m>) must be same to weights size(<w>)". Kind "fund". */
    class FundWrapperCalc : public MultaryWrapperCalc {
      public:
        FundWrapperCalc(std::string name, std::vector<Real> weights,
                        const std::vector<ext::shared_ptr<ProcessValue>>& pvs);

        std::string type() const override;
        void calculate_path(const std::vector<const Array*>& xs, const TimeGridExt& grid,
                            Array& out) const override;

        const std::vector<Real>& weights() const { return weights_; }

      private:
        std::vector<Real> weights_;
    };

    //! The input with values v_0 .. v_(m-1) written from grid index s on.
    /*! Values beyond the grid's end are not written (and are kept for a
        longer grid). set_array fails, in order: "start_pos must be positive"
        (s < 0), "vaules is empty", and "start_pos(<s>) is beyond the time
        grid (<n> points)" (s >= n); every evaluation checks the same against
        its output's size (test_calc_arr included).
        Kind "overwrite". */
    class OverwriteWrapperCalc : public UnaryWrapperCalc {
      public:
        OverwriteWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                             int startPos, std::vector<Real> values);

        std::string type() const override;
        void set_array(const TimeGridExt& grid) override;
        void calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const override;

        const std::vector<Real>& values() const { return values_; }

      private:
        void checkPositions(Size points) const;
        int start_;
        std::vector<Real> values_;
    };

}

#endif
