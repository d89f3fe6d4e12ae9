/*
 * Turns the simulated path of an interest-rate model into derived paths: spot and forward rates,
 * zero-coupon bond prices, bond step returns and the bank-account discount factor. Tenors are
 * checked at construction. Calculations that need model coefficients compute them in set_array for
 * a grid and check them against the grid on every calculate_path, so set_array must come before
 * evaluation on that grid. convertRates treats the model's output as continuously compounded and
 * re-expresses it through convert_rate. The test_calc_arr variants turn the given array into a
 * grid-sized model path, call the model overloads that take no stored coefficients, and return the
 * first n values.
 */
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <esg/utilities/periodparser.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <cmath>
#include <utility>

namespace QuantLib {

    namespace {

        // year fraction of a tenor: length x 1, 1/12, 1/52 or 1/365
        Real yearFraction(const Period& p, const char* what) {
            // The period first goes through requireDatePeriod, labelled by what, and only then is
            // its year fraction taken.
            return PeriodParserExt::parse_yearfrac(requireDatePeriod(p, what));
        }

        // a maturity or tenor: positive, and short enough to stay within the date range
        Real positiveLength(Real t, const char* what) {
            // Zero is rejected here because every rate conversion divides by this length;
            // requirePositiveTime then applies its own range check.
            QL_REQUIRE(t > 0.0, what << " must be positive: " << t);
            return requirePositiveTime(t, what);
        }

    }

    // ---- compounding ----

    void check_compounding(Compounding compounding) {
        // Only the four listed conventions pass; an out-of-range value cast from an integer
        // reaches the default and fails.
        switch (compounding) {
          case Simple:
          case Compounded:
          case Continuous:
          case SimpleThenCompounded:
            return;
          default:
            QL_FAIL("unknown compounding convention (" << Integer(compounding) << ")");
        }
    }

    Real convert_rate(Real compound, Compounding compounding, Time t) {
        // Worked example for compound 1.05 over t = 0.5: Simple gives 0.1, Compounded gives 1.05^2
        // - 1 = 0.1025, and Continuous gives ln(1.05)/0.5 ≈ 0.0976.
        switch (compounding) {
          case Simple:
            return (compound - 1.0) / t;
          case Compounded:
            return std::pow(compound, 1.0 / t) - 1.0;
          case Continuous:
            return std::log(compound) / t;
          case SimpleThenCompounded:
            // Exactly one year still takes the simple branch; at t = 1 both formulas give compound
            // - 1 anyway.
            if (t <= 1.0)
                return (compound - 1.0) / t;
            return std::pow(compound, 1.0 / t) - 1.0;
          default:
            QL_FAIL("unknown compounding convention (" << Integer(compounding) << ")");
        }
    }

    namespace {
        // the model's continuously compounded rates over tau years, first n
        // values, in the requested compounding
        void convertRates(Array& out, Size n, Compounding compounding, Time tau) {
            // Continuous output is already in the wanted form. Otherwise each rate r becomes the
            // factor exp(tau r) and is re-expressed. For example, r = 0.05 and tau = 2 under
            // Compounded give exp(0.1)^0.5 - 1 ≈ 0.0513.
            if (compounding == Continuous)
                return;
            // Only the first n entries are converted, which is all that test_calc_arr returns.
            for (Size i = 0; i < n; ++i)
                out[i] = convert_rate(std::exp(tau * out[i]), compounding, tau);
        }
    }

    // ---- RateCalc ----

    RateCalc::RateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv)
    : UnaryWrapperCalc(std::move(name), pv),
      model_(ext::dynamic_pointer_cast<IR_ProcessModel>(pv)) {
        // dynamic_pointer_cast gives null for any process that is not an IR_ProcessModel, and for
        // a null pv, so either case fails here.
        QL_REQUIRE(model_, "interest rate model is required");
    }

    void RateCalc::checkRecord(const PreCalculatedValues_IRModel& pre,
                               const TimeGridExt& grid) const {
        checkSetUp(pre.size(), grid);
    }

    void RateCalc::checkRecords(const std::vector<PreCalculatedValues_IRModel>& pre,
                                const TimeGridExt& grid) const {
        // An empty vector is still passed to checkSetUp as size 0 instead of skipping the check;
        // otherwise each record is checked against the same grid.
        if (pre.empty())
            checkSetUp(0, grid);
        for (const auto& p : pre)
            checkSetUp(p.size(), grid);
    }

    Array RateCalc::modelPath(const Array& given, const TimeGridExt& grid) {
        // Example: 3 given values on a 5-point grid become v0 v1 v2 0 0, and 7 given values are
        // cut to their first 5.
        Array path(grid.size(), 0.0);
        std::copy(given.begin(), given.begin() + std::min(given.size(), path.size()),
                  path.begin());
        return path;
    }

    // ---- SpotRateCalc ----

    SpotRateCalc::SpotRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                               const Period& maturityTenor, Compounding compounding)
    : SpotRateCalc(std::move(name), pv, yearFraction(maturityTenor, "maturityTenor"),
                   compounding) {}

    SpotRateCalc::SpotRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                               Real maturity_t, Compounding compounding)
    : RateCalc(std::move(name), pv), maturity_(positiveLength(maturity_t, "spot maturity")),
      compounding_(compounding), pre_(0, 1) {
        check_compounding(compounding_);
    }

    std::string SpotRateCalc::type() const { return "spotrate"; }

    void SpotRateCalc::set_array(const TimeGridExt& grid) {
        UnaryWrapperCalc::set_array(grid);
        // The coefficients depend on both the grid and maturity_, so they are recomputed each time
        // a grid is set.
        pre_ = model_->preCalculatedValues_spot_calc(grid, maturity_);
    }

    void SpotRateCalc::calculate_path(const Array& x, const TimeGridExt& grid, Array& out) const {
        checkRecord(pre_, grid);
        // The model writes the spot rates, which are then converted in place over the whole
        // output.
        model_->spot_calc(grid, x, out, maturity_, pre_);
        convertRates(out, out.size(), compounding_, maturity_);
    }

    Array SpotRateCalc::test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) {
        Size n = checkTestArrays(arrs, grid);
        Array out(grid.size(), 0.0);
        // The overload without pre_ is used, so the test grid need not be the one given to
        // set_array.
        model_->spot_calc(grid, modelPath(arrs[0], grid), out, maturity_);
        convertRates(out, n, compounding_, maturity_);
        // Only the first n values are returned, n being the count that checkTestArrays gave.
        return Array(out.begin(), out.begin() + n);
    }

    // ---- ForwardRateCalc ----

    ForwardRateCalc::ForwardRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                     const Period& startTenor, const Period& maturityTenor,
                                     Compounding compounding)
    // a zero-length tenor asks for the (nearly) instantaneous forward at the start
    : ForwardRateCalc(std::move(name), pv, yearFraction(startTenor, "startTenor"),
                      maturityTenor.length() == 0 ? 0.0001
                                                  : yearFraction(maturityTenor, "maturityTenor"),
                      compounding) {}

    // The start is only range-checked and may be zero, while the tenor must be positive. start +
    // tenor must also pass as a positive time.
    ForwardRateCalc::ForwardRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                     Real start_t, Real maturity_t, Compounding compounding)
    : RateCalc(std::move(name), pv), start_(requireTimeInRange(start_t, "forward start")),
      tenor_(positiveLength(maturity_t, "forward tenor")), compounding_(compounding) {
        check_compounding(compounding_);
        requirePositiveTime(start_ + tenor_, "forward start + tenor");
    }

    std::string ForwardRateCalc::type() const { return "forwardrate"; }

    void ForwardRateCalc::set_array(const TimeGridExt& grid) {
        UnaryWrapperCalc::set_array(grid);
        // Forward coefficients come back as a vector of records, each checked against the grid in
        // calculate_path.
        pre_ = model_->preCalculatedValues_forward_calc(grid, start_, tenor_);
    }

    void ForwardRateCalc::calculate_path(const Array& x, const TimeGridExt& grid,
                                         Array& out) const {
        checkRecords(pre_, grid);
        model_->forward_calc(grid, x, out, start_, tenor_, pre_);
        // The accrual length for the conversion is the tenor alone, not start + tenor.
        convertRates(out, out.size(), compounding_, tenor_);
    }

    Array ForwardRateCalc::test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) {
        Size n = checkTestArrays(arrs, grid);
        Array out(grid.size(), 0.0);
        model_->forward_calc(grid, modelPath(arrs[0], grid), out, start_, tenor_);
        convertRates(out, n, compounding_, tenor_);
        return Array(out.begin(), out.begin() + n);
    }

    // ---- DiscountBondCalc ----

    DiscountBondCalc::DiscountBondCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                       const Period& maturityTenor)
    : DiscountBondCalc(std::move(name), pv, yearFraction(maturityTenor, "maturityTenor")) {}

    DiscountBondCalc::DiscountBondCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                       Real maturity_t)
    : RateCalc(std::move(name), pv), pre_(0, 1),
      maturity_(positiveLength(maturity_t, "discount bond maturity")) {}

    std::string DiscountBondCalc::type() const { return "discountbond"; }

    void DiscountBondCalc::set_array(const TimeGridExt& grid) {
        UnaryWrapperCalc::set_array(grid);
        pre_ = model_->preCalculatedValues_discountBond_calc(grid, maturity_);
    }

    void DiscountBondCalc::calculate_path(const Array& x, const TimeGridExt& grid,
                                          Array& out) const {
        checkRecord(pre_, grid);
        // Prices are written as the model gives them, with no rate conversion.
        model_->discountBond_calc(grid, x, out, maturity_, pre_);
    }

    Array DiscountBondCalc::test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt& grid) {
        Size n = checkTestArrays(arrs, grid);
        Array out(grid.size(), 0.0);
        model_->discountBond_calc(grid, modelPath(arrs[0], grid), out, maturity_);
        return Array(out.begin(), out.begin() + n);
    }

    // ---- DiscountBondReturnCalc ----

    namespace {
        // the return of a step reads the normal that drove the model over it
        void checkNormals(const IR_ProcessModel& model, const TimeGridExt& grid,
                          const std::string& name) {
            // Only the count of held normals is compared with the grid size; it must be at least
            // one per grid point.
            QL_REQUIRE(model.used_random_arr().size() >= grid.size(),
                       "discount bond return " << name << " reads the normals of the path "
                       "that model " << model.name() << " generated on this grid ("
                       << model.used_random_arr().size() << " normals held, " << grid.size()
                       << " grid points): evaluate it within a scenario generation");
        }
    }

    DiscountBondReturnCalc::DiscountBondReturnCalc(std::string name,
                                                   const ext::shared_ptr<ProcessValue>& pv,
                                                   const Period& maturityTenor,
                                                   bool isConstantMaturity)
    : DiscountBondReturnCalc(std::move(name), pv, yearFraction(maturityTenor, "maturityTenor"),
                             isConstantMaturity) {}

    DiscountBondReturnCalc::DiscountBondReturnCalc(std::string name,
                                                   const ext::shared_ptr<ProcessValue>& pv,
                                                   Real maturity_t, bool isConstantMaturity)
    : RateCalc(std::move(name), pv), pre_(0, 1),
      maturity_(positiveLength(maturity_t, "discount bond maturity")),
      isConstantMaturity_(isConstantMaturity) {}

    std::string DiscountBondReturnCalc::type() const { return "discountbondreturn"; }

    void DiscountBondReturnCalc::set_array(const TimeGridExt& grid) {
        UnaryWrapperCalc::set_array(grid);
        // The flag picks the coefficient set here and the matching model method in calculate_path
        // and test_calc_arr; both choices must stay paired.
        if (isConstantMaturity_)
            pre_ = model_->preCalculatedValues_discountBondReturnConstMaturity_calc(grid, maturity_);
        else
            pre_ = model_->preCalculatedValues_discountBondReturn_calc(grid, maturity_);
    }

    void DiscountBondReturnCalc::calculate_path(const Array& x, const TimeGridExt& grid,
                                                Array& out) const {
        checkRecord(pre_, grid);
        // The coefficients are checked first, then the normals, before the model reads either.
        checkNormals(*model_, grid, name_);
        if (isConstantMaturity_)
            model_->discountBondReturnConstMaturity_calc(grid, x, out, maturity_, pre_);
        else
            model_->discountBondReturn_calc(grid, x, out, maturity_, pre_);
    }

    Array DiscountBondReturnCalc::test_calc_arr(const std::vector<Array>& arrs,
                                                const TimeGridExt& grid) {
        Size n = checkTestArrays(arrs, grid);
        // The test path also checks the normals, since the return reads the model's normals here
        // too.
        checkNormals(*model_, grid, name_);
        Array out(grid.size(), 0.0);
        Array path = modelPath(arrs[0], grid);
        if (isConstantMaturity_)
            model_->discountBondReturnConstMaturity_calc(grid, path, out, maturity_);
        else
            model_->discountBondReturn_calc(grid, path, out, maturity_);
        return Array(out.begin(), out.begin() + n);
    }

    // ---- DiscountFactorCalc ----

    DiscountFactorCalc::DiscountFactorCalc(std::string name,
                                           const ext::shared_ptr<ProcessValue>& pv)
    : RateCalc(std::move(name), pv) {}

    std::string DiscountFactorCalc::type() const { return "discountfactor"; }

    void DiscountFactorCalc::calculate_path(const Array& x, const TimeGridExt& grid,
                                            Array& out) const {
        // Works over the shorter of the output and the grid; an empty one returns without writing
        // anything.
        const Size n = std::min(out.size(), grid.size());
        if (n == 0)
            return;
        // Left-point rule: the rate at point i-1 applies over the step to point i, so the last
        // rate is never used. Example: rates 0.02 and 0.03 with steps 0.5 and 0.5 give 1,
        // exp(-0.01) ≈ 0.9900 and exp(-0.025) ≈ 0.9753.
        out[0] = 1.0;
        Real sum = 0.0;
        for (Size i = 1; i < n; ++i) {
            sum += grid.dt(i - 1) * x[i - 1];
            out[i] = std::exp(-sum);
        }
    }

    Array DiscountFactorCalc::test_calc_arr(const std::vector<Array>& arrs,
                                            const TimeGridExt& grid) {
        Size n = checkTestArrays(arrs, grid);
        // The output is sized n, so calculate_path covers only the first n points; no set_array is
        // needed.
        Array out(n, 0.0);
        calculate_path(arrs[0], grid, out);
        return out;
    }

}
