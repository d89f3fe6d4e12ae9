// Test doubles for the path-calculation tests.
#ifndef esg_tests_cpp_calcs_support_hpp
#define esg_tests_cpp_calcs_support_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <esg/processes/model/ir1factormodel.hpp>
#include <esg/time/timegridext.hpp>
#include <ql/settings.hpp>
#include "support.hpp"
#include <cmath>
#include <vector>

namespace calcs_test {

    using namespace QuantLib;

    /* A one-factor model whose bond price is exp(-r (T - t)): along any path
       the continuously compounded rate for every period equals the path value.
       Its "path" is whatever the test puts there. */
    class FlatRateModel : public IR_1FactorModel {
      public:
        explicit FlatRateModel(const std::string& name, Real vol = 0.01)
        : IR_1FactorModel(name, "FlatRate"), vol_(vol) {}

        // With A fixed at 1 and B at T - t, a path value of 0.03 over two years gives a bond price
        // of exp(-0.06), about 0.9418.
        Real A(Time, Time) const override { return 1.0; }
        Real B(Time t, Time T) const override { return T - t; }
        // Ignores the time: it is always the vol given to the constructor, 0.01 unless another was
        // passed.
        Real sigma(Time) const override { return vol_; }
        // Only stores the two positions and adds nothing to the process list, so a caller that
        // collects processes gets none from this model.
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>&, Size location,
                          Size randomLocation) override {
            location_ = location;
            random_location_ = randomLocation;
        }
        // Writes the same analytic_ (0.03 until setAnalytic changes it) at every point, ignoring
        // the grid and the last argument; out must already have its size.
        void analytic_value(Array& out, const TimeGridExt& grid, int) const override {
            for (Size i = 0; i < out.size(); ++i)
                out[i] = analytic_;
        }

        //! the model's current path, as after an evolution
        void setPath(const Array& path) const { current_path_arr_ = path; }
        // Assigns in a const method, as setPath does, so the member it writes must be mutable.
        void setUsedRandoms(const Array& z) const { used_random_arr_ = z; }
        void setAnalytic(Real r) { analytic_ = r; }

      private:
        Real vol_;
        Real analytic_ = 0.03;
    };

    /* path = input + 1, counting its evaluations */
    class CountingCalc : public UnaryWrapperCalc {
      public:
        CountingCalc(const std::string& name, const ext::shared_ptr<ProcessValue>& pv)
        : UnaryWrapperCalc(name, pv) {}
        std::string type() const override { return "counting"; }
        // x must be at least as long as out; each evaluation raises calls by one, so a path
        // computed once shows calls == 1.
        void calculate_path(const Array& x, const TimeGridExt&, Array& out) const override {
            ++calls;
            for (Size i = 0; i < out.size(); ++i)
                out[i] = x[i] + 1.0;
        }
        // Mutable because calculate_path is const.
        mutable int calls = 0;
    };

    /* path = x1 + x2 */
    class SumCalc : public BinaryWrapperCalc {
      public:
        SumCalc(const std::string& name, const ext::shared_ptr<ProcessValue>& a,
                const ext::shared_ptr<ProcessValue>& b)
        : BinaryWrapperCalc(name, a, b) {}
        std::string type() const override { return "sum"; }
        void calculate_path(const Array& x1, const Array& x2, const TimeGridExt&,
                            Array& out) const override {
            // Same counting as CountingCalc: inputs 1.0 and 2.5 at a point give 3.5, and one call
            // adds one.
            ++calls;
            for (Size i = 0; i < out.size(); ++i)
                out[i] = x1[i] + x2[i];
        }
        mutable int calls = 0;
    };

    /* path = max over the inputs */
    class MaxCalc : public MultaryWrapperCalc {
      public:
        MaxCalc(const std::string& name, const std::vector<ext::shared_ptr<ProcessValue>>& pvs)
        : MultaryWrapperCalc(name, pvs) {}
        std::string type() const override { return "max"; }
        void calculate_path(const std::vector<const Array*>& xs, const TimeGridExt&,
                            Array& out) const override {
            // Seeds each point with the first input, so xs must hold at least one array; inputs 1,
            // 3 and 2 at a point give 3.
            for (Size i = 0; i < out.size(); ++i) {
                out[i] = (*xs[0])[i];
                for (const Array* x : xs)
                    out[i] = std::max(out[i], (*x)[i]);
            }
        }
    };

    /* counts the flag and set-up calls that reach it */
    class CountingLeaf : public AdditionalCalc {
      public:
        explicit CountingLeaf(const std::string& name) : AdditionalCalc(name) {}
        // Every point is 2.0, the same value calc_addi_arr writes, so analytic and simulated paths
        // agree.
        Array analytic_path(const TimeGridExt& grid) const override { return Array(grid.size(), 2.0); }
        std::string model_type() const override { return "leaf"; }
        std::string source_name() const override { return ""; }
        std::string type() const override { return "leaf"; }
        Size source_num() const override { return 0; }
        // Counts, then forwards to ProcessValue so the base behaviour still happens.
        void set_calculated_flag(bool flag) override { ++flagCalls; ProcessValue::set_calculated_flag(flag); }
        void set_array(const TimeGridExt& grid) override { ++arrayCalls; ProcessValue::set_array(grid); }
        // Overwrites the current path in place; its size comes from the earlier set_array, and an
        // empty path is left empty.
        void calc_addi_arr(const TimeGridExt&) override {
            for (Size i = 0; i < current_path_arr_.size(); ++i)
                current_path_arr_[i] = 2.0;
        }
        long flagCalls = 0, arrayCalls = 0;
    };

    //! a grid on the given times, undated
    inline TimeGridExt grid(const std::vector<Time>& times) {
        // The empty date list gives a grid with times only.
        return TimeGridExt(times.begin(), times.end(), std::vector<Date>());
    }

    using test_support::EvaluationDateGuard;

}

#endif
