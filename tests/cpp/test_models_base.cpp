// Process values, the process-model base, coefficient records, the matrix
// helpers, the combined model and the step-wise parameter.
#include <esg/math/matrixutilities/matrixfunction.hpp>
#include <esg/processes/esgmodel.hpp>
#include <esg/processes/model/irprocessmodel.hpp>
#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <esg/processvalue/processvalue.hpp>
#include <ql/math/matrixutilities/choleskydecomposition.hpp>
#include <ql/models/parameter.hpp>
#include <gtest/gtest.h>
#include "support.hpp"
#include <cmath>
#include <stdexcept>
#include <string>

using namespace QuantLib;

namespace {

    // A minimal model: `nFactors` factors, analytic value 0.5 * t at every point.
    class StubModel : public ProcessModel {
      public:
        // The analytic flag decides whether analytic_value fills the path itself or defers to the
        // base version, which fails with "not implemented - " plus the model name; the model type
        // is fixed to "STUB".
        StubModel(const std::string& name, Size nFactors, bool analytic = true)
        : ProcessModel(name, "STUB"), nFactors_(nFactors), analytic_(analytic) {}
        Size factors() const override { return nFactors_; }
        // Counts grid builds so a test can check that EsgModel::set_timeGrid reaches each model
        // once; the counter is mutable because this override is const.
        void build_timeGrid(const TimeGridExt&) const override { ++gridCalls; }
        // Stores the offsets that EsgModel hands out into the base fields behind location() and
        // random_location(); the process list itself is left untouched.
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>&, Size location,
                          Size randomLocation) override {
            location_ = location;
            random_location_ = randomLocation;
        }
        // When analytic_ is false the base call throws, so the loop is never reached. Otherwise,
        // on the grid 0, .5, 1, 1.5, 2 it writes 0, .25, .5, .75, 1.
        void analytic_value(Array& out, const TimeGridExt& grid, int flag) const override {
            if (!analytic_)
                ProcessModel::analytic_value(out, grid, flag);
            for (Size i = 0; i < grid.size(); ++i)
                out[i] = 0.5 * grid[i];
        }
        // Writes the base class's current path directly, so a test can feed chosen paths into
        // accumulate_current_path_arr without simulating them.
        void setCurrent(const Array& a) { current_path_arr_ = a; }
        mutable int gridCalls = 0;

      private:
        Size nFactors_;
        bool analytic_;
    };

    // Supplies only the members IR_ProcessModel leaves abstract, so every IR-specific default can
    // be called; its type "IRSTUB" ends each default error message.
    class StubIR : public IR_ProcessModel {
      public:
        StubIR() : IR_ProcessModel("ir", "IRSTUB") {}
        Size factors() const override { return 1; }
        void build_timeGrid(const TimeGridExt&) const override {}
        void process_list(std::vector<ext::shared_ptr<StochasticProcess>>&, Size,
                          Size) override {}
    };

    // A path calculation stand-in that sums its input paths.
    class SumValue : public ProcessValue {
      public:
        // Only test_calc_arr does real work here; the remaining overrides return fixed empty or
        // zero values.
        SumValue() : ProcessValue("sum") {}
        Array analytic_path(const TimeGridExt& g) const override { return Array(g.size(), 0.0); }
        std::string model_type() const override { return ""; }
        std::string source_name() const override { return ""; }
        std::string type() const override { return "SUM"; }
        Size source_num() const override { return 0; }
        // Sums element-wise, taking the length from the first array, so an empty list gives an
        // empty result. Every later array must be at least that long.
        Array test_calc_arr(const std::vector<Array>& arrs, const TimeGridExt&) override {
            lastCount = arrs.size();
            lastSize = arrs.empty() ? 0 : arrs[0].size();
            Array r(lastSize, 0.0);
            for (const auto& a : arrs)
                for (Size i = 0; i < lastSize; ++i)
                    r[i] += a[i];
            return r;
        }
        // The 99 sentinels show whether test_calc_arr ran at all, because a real call sets both
        // fields to values no test expects.
        Size lastCount = 99, lastSize = 99;
    };

    using Models = std::vector<ext::shared_ptr<ProcessModel>>;

    // Fills the matrix row by row, so mat(2, 2, {1, 0, rho, c}) puts rho at [1][0].
    Matrix mat(Size r, Size c, std::initializer_list<Real> v) {
        Matrix m(r, c);
        std::copy(v.begin(), v.end(), m.begin());
        return m;
    }

    // A failed ASSERT on the shape returns from this helper before the element loop can index out
    // of range; tests pass a tolerance of 0.0 when the result must be exact.
    void expectMatrixNear(const Matrix& a, const Matrix& b, Real tol = 1e-15) {
        ASSERT_EQ(a.rows(), b.rows());
        ASSERT_EQ(a.columns(), b.columns());
        for (Size i = 0; i < a.rows(); ++i)
            for (Size j = 0; j < a.columns(); ++j)
                EXPECT_NEAR(a[i][j], b[i][j], tol) << "(" << i << "," << j << ")";
    }
}

// ------------------------------------------------------------------ ProcessValue

TEST(ProcessValue, DefaultsAndPathConveniences) {
    StubModel m("r1", 1);
    // The grid runs from 0 to 1 in 4 steps, which gives 5 points, so every path below has length
    // 5.
    TimeGridExt grid(1.0, 4);
    EXPECT_TRUE(m.current_path_arr().empty());
    EXPECT_EQ(m.model_type(), "STUB");
    EXPECT_EQ(m.type(), "");
    EXPECT_EQ(m.source_name(), "");
    EXPECT_EQ(m.source_num(), 0u);
    // A model is not a path calculation: calculatePath and test_calc_arr both fail with "not
    // support - " plus the model name.
    EXPECT_EQ(errorOf([&] { m.calculatePath(std::vector<Real>{1.0}, grid); }),
              "not support - r1");
    EXPECT_EQ(errorOf([&] { m.test_calc_arr(std::vector<Array>(), grid); }),
              "not support - r1");

    // calc_arr on a model changes neither the path nor the flag
    m.set_array(grid);
    m.set_calculated_flag(true);
    // set_array has zero-filled the path, and calc_arr leaves both the path and the calculated
    // flag as they were.
    m.calc_arr(grid);
    EXPECT_TRUE(m.calculated_flag());
    EXPECT_EQ(m.current_path_arr(), Array(5, 0.0));

    // set_array sizes to the grid: one point, then an empty grid
    const std::vector<Time> zero = {0.0};
    m.set_array(TimeGridExt(zero.begin(), zero.end()));
    EXPECT_EQ(m.current_path_arr(), Array(1, 0.0));
    m.set_array(TimeGridExt());
    EXPECT_TRUE(m.current_path_arr().empty());

    SumValue s;
    // A flat vector is wrapped as a single input array (lastCount 1), so the sum is the input
    // itself.
    Array one = s.calculatePath(std::vector<Real>{1.0, 2.0, 3.0}, grid);
    EXPECT_EQ(s.lastCount, 1u);
    const std::vector<Real> v123 = {1.0, 2.0, 3.0};
    EXPECT_EQ(one, Array(v123.begin(), v123.end()));
    // An empty vector is still passed as one array, but that array has length 0.
    s.calculatePath(std::vector<Real>{}, grid);
    EXPECT_EQ(s.lastCount, 1u);
    EXPECT_EQ(s.lastSize, 0u);
    // Each inner vector becomes its own array, so two[1] = 2 + 20 = 22.
    Array two = s.calculatePath(std::vector<std::vector<Real>>{{1.0, 2.0}, {10.0, 20.0}}, grid);
    EXPECT_EQ(s.lastCount, 2u);
    EXPECT_DOUBLE_EQ(two[1], 22.0);
}

// ------------------------------------------------------------------ ProcessModel

TEST(ProcessModel, SetArrayAnalyticAndStatistics) {
    StubModel m("m", 1);
    TimeGridExt grid(2.0, 4);   // 0, .5, 1, 1.5, 2
    // analyticPath runs analytic_value over the grid and also stores the result as analytic_arr;
    // a[4] = 0.5 * 2 = 1.
    Array a = m.analyticPath(grid);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_DOUBLE_EQ(a[4], 1.0);
    EXPECT_EQ(m.analytic_arr(), a);
    // Before any path is accumulated, the statistics arrays already match the grid length and hold
    // zeros, and the count is zero.
    EXPECT_EQ(m.accumulated_path_arr(0), Array(5, 0.0));
    EXPECT_EQ(m.aver_path_arr(3), Array(5, 0.0));
    EXPECT_EQ(m.used_random_arr(), Array(5, 0.0));
    EXPECT_EQ(m.accumulated_count(), 0u);

    // three paths average exactly to (1/3) * sum, also after an earlier generation
    for (int generation = 0; generation < 2; ++generation) {
        // set_array resets the sums and the count, so the second generation also ends with a count
        // of 3 and not 6.
        m.set_array(grid);
        const Real v[3] = {0.1, 0.7, 1.3};
        Array sum(5, 0.0);
        for (Real x : v) {
            Array p(5);
            // Each path is x * (i + 1) + generation. With x = 0.7 in generation 1, for example, it
            // runs 1.7, 2.4, 3.1, 3.8, 4.5.
            for (Size i = 0; i < 5; ++i)
                p[i] = x * (i + 1) + generation;
            m.setCurrent(p);
            m.accumulate_current_path_arr();
            sum += p;
        }
        // The comparison below is exact, so the average must equal (1/3) times the sum bit for
        // bit, not the sum divided by 3.
        m.calculate_factor_aver_path_arr();
        EXPECT_EQ(m.accumulated_count(), 3u);
        for (Size i = 0; i < 5; ++i)
            EXPECT_EQ(m.aver_path_arr(0)[i], (1.0 / 3.0) * sum[i]);
    }

    // moment matching: x - average + analytic, in place and as the current path
    Array x(5, 1.0);
    // Moment matching shifts a path so that its average over the generation equals the analytic
    // path.
    Array expected(5);
    for (Size i = 0; i < 5; ++i)
        expected[i] = 1.0 - m.aver_path_arr(0)[i] + m.analytic_arr()[i];
    // x is changed in place and also becomes the model's current path.
    m.momentmatching(x);
    for (Size i = 0; i < 5; ++i) {
        EXPECT_DOUBLE_EQ(x[i], expected[i]);
        EXPECT_DOUBLE_EQ(m.current_path_arr()[i], expected[i]);
    }
    Array tooLong(6, 0.0);
    // An array longer than the stored statistics is rejected with an Error.
    EXPECT_THROW(m.momentmatching(tooLong), Error);

    // set_aver_path_arr takes any length; current_factor_arr is an independent copy
    Array b(3, 7.0);
    // Reading index 0 returns b, so the index given here does not pick a separate slot for this
    // one-factor model; the stored average also takes the array's own length of 3.
    m.set_aver_path_arr(1, b);
    EXPECT_EQ(m.aver_path_arr(0), b);
    // The returned array is a copy, so writing to it leaves the current path alone.
    Array c = m.current_factor_arr();
    c[0] = -99.0;
    EXPECT_NE(m.current_path_arr()[0], -99.0);
}

TEST(ProcessModel, EmptyStatisticsAndDefaults) {
    StubModel m("m", 1);
    // Without set_array there are no arrays to add to, yet the count still goes up by one.
    m.accumulate_current_path_arr();            // nothing to add, count still moves
    EXPECT_EQ(m.accumulated_count(), 1u);
    // The average of unsized statistics is an empty array.
    m.calculate_factor_aver_path_arr();
    EXPECT_TRUE(m.aver_path_arr(0).empty());

    // sized but nothing accumulated: the average stays zero instead of NaN
    m.set_array(TimeGridExt(1.0, 2));
    m.calculate_factor_aver_path_arr();
    EXPECT_EQ(m.aver_path_arr(0), Array(3, 0.0));

    // The base analytic_value is what fails here, and set_array fails with the same message,
    // because sizing the arrays also computes the analytic path.
    StubModel noAnalytic("plain", 1, false);
    TimeGridExt grid(1.0, 2);
    EXPECT_EQ(errorOf([&] { noAnalytic.analyticPath(grid); }), "not implemented - plain");
    EXPECT_EQ(errorOf([&] { noAnalytic.set_array(grid); }), "not implemented - plain");
    // All three evolve_all overloads fail with a plain "not implemented" that has no model name,
    // whatever draws and multipath they get.
    MultiPathExt mp(grid, 1);
    std::vector<Real> z(2, 0.0);
    std::vector<std::vector<Real>> zz;
    EXPECT_EQ(errorOf([&] { noAnalytic.evolve_all(grid, z, 1, mp); }), "not implemented");
    EXPECT_EQ(errorOf([&] { noAnalytic.evolve_all(grid, z, z, z, 1, mp); }),
              "not implemented");
    EXPECT_EQ(errorOf([&] { noAnalytic.evolve_all(grid, zz, 1, mp); }), "not implemented");
    // The base test_generate produces no paths and raises no error.
    EXPECT_TRUE(noAnalytic.test_generate(3, 2, 4, 1).empty());

    // rate functions need a one-factor affine model
    EXPECT_EQ(errorOf([&] { m.model_discountBond(0.0, 1.0, 0.01); }), "not support function");
    // The bond, discount, spot and forward helpers all fail with "not support function" on this
    // stub.
    EXPECT_EQ(errorOf([&] { m.model_discount(1.0); }), "not support function");
    EXPECT_EQ(errorOf([&] { m.model_spot(0.0, 1.0, 0.01); }), "not support function");
    EXPECT_EQ(errorOf([&] { m.model_forward(0.0, 1.0, 1.0, 0.01); }), "not support function");
}

// ------------------------------------------------------------------ IR_ProcessModel

TEST(IRProcessModel, DefaultsFailWithTheModelType) {
    StubIR m;
    TimeGridExt grid(1.0, 2);
    Array x(3, 0.0), out(3, 0.0);
    // The pre-computed buffers are three long with one factor; the calls below fail before any of
    // them is read.
    PreCalculatedValues_IRModel pre(3, 1);
    // Each default names the refused function and the model type, so the message shows which call
    // reached an unsupported model.
    EXPECT_EQ(errorOf([&] { m.spot_calc(grid, x, out, 1.0); }),
              "not support from this model( spot_calc ) : IRSTUB");
    EXPECT_EQ(errorOf([&] { m.spot_calc(grid, x, out, 1.0, pre); }),
              "not support from this model( spot_calc ) : IRSTUB");
    EXPECT_EQ(errorOf([&] { m.preCalculatedValues_spot_calc(grid, 1.0); }),
              "not support from this model( preCalculatedValues_spot_calc ) : IRSTUB");
    EXPECT_EQ(errorOf([&] { m.model_yieldcurve(); }),
              "not support from this model( model_yieldcurve ) : IRSTUB");
    EXPECT_EQ(errorOf([&] { m.swaption_engine(); }),
              "not support from this model( swaption_engine ) : IRSTUB");
    EXPECT_EQ(errorOf([&] {
                  // Default-constructed calendar, day counter and arrays are enough, because the
                  // default refuses the call before using any of them.
                  m.libor_calc(grid, x, out, Array(), Period(3, Months), Calendar(),
                               DayCounter(), Following, false);
              }),
              "not support from this model( libor_calc ) : IRSTUB");
    EXPECT_EQ(errorOf([&] {
                  m.swap_calc(grid, x, out, Array(), Period(), Period(), {}, {}, 1.0,
                              Calendar(), DayCounter());
              }),
              "not support from this model( swap_calc ) : IRSTUB");
}

TEST(PreCalculatedValues, SizesSharingAndMove) {
    PreCalculatedValues_IRModel empty(0, 1);
    EXPECT_TRUE(empty.arr0 && empty.arr1 && empty.arr2 && empty.arr4 && empty.arr5);
    EXPECT_FALSE(empty.arr3);
    PreCalculatedValues_IRModel two(5, 2);
    EXPECT_TRUE(two.arr3);
    EXPECT_EQ(two.size(), 5u);
    // The second-factor buffer starts at zero.
    for (Size i = 0; i < 5; ++i)
        EXPECT_EQ(two.arr3[i], 0.0);
    PreCalculatedValues_IRModel one(5, 1);
    EXPECT_FALSE(one.arr3);

    PreCalculatedValues_IRModel copy(0, 1);
    {
        PreCalculatedValues_IRModel producer(5, 1);
        // Copy assignment shares the buffers rather than duplicating them: the same pointer is
        // seen through both objects, and a write made after the copy shows in the copy.
        copy = producer;
        producer.arr1[2] = 4.25;          // written after the copy: shared buffer
        EXPECT_EQ(copy.arr1.get(), producer.arr1.get());
    }
    // The shared buffer outlives the object it came from.
    EXPECT_EQ(copy.arr1[2], 4.25);      // survives the producer

    PreCalculatedValues_IRModel target(0, 1);
    // Moving leaves all six buffers of the source null.
    target = std::move(copy);
    EXPECT_EQ(target.arr1[2], 4.25);
    EXPECT_FALSE(copy.arr0 || copy.arr1 || copy.arr2 || copy.arr3 || copy.arr4 || copy.arr5);
    // reading a moved-from array is boost's empty-pointer failure
    EXPECT_NE(errorOf([&] { (void)copy.arr1[0]; }).find("px != 0"), std::string::npos);
}

// ------------------------------------------------------------------ MatrixFunction

TEST(MatrixFunction, CorrelatingDraws) {
    const std::vector<Real> in = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
    // one row: the single factor is copied
    std::vector<Real> out(6, -1.0);
    // A one-row matrix copies the draws unchanged; its single entry of 2.0 scales nothing.
    MatrixFunction::convertToRndSequence2(mat(1, 1, {2.0}), in, out);
    EXPECT_EQ(out, in);
    // identity
    std::fill(out.begin(), out.end(), -1.0);
    Matrix id(3, 3, 0.0);
    for (Size i = 0; i < 3; ++i)
        id[i][i] = 1.0;
    // Six draws over three factors make two steps per factor, and the identity returns them as
    // they are.
    MatrixFunction::convertToRndSequence2(id, in, out);
    EXPECT_EQ(out, in);

    // 2x2 with rho, two blocks of two steps
    const Real rho = 0.3, c = std::sqrt(1 - rho * rho);
    // Factor-major layout: zin[0..1] are factor 0's two steps and zin[2..3] are factor 1's, so
    // zout[2] = rho * 0.5 + c * 2.0.
    std::vector<Real> zin = {0.5, -1.0, 2.0, 0.25};
    std::vector<Real> zout(4, 0.0);
    Matrix L = mat(2, 2, {1.0, 0.0, rho, c});
    MatrixFunction::convertToRndSequence2(L, zin, zout);
    EXPECT_DOUBLE_EQ(zout[0], 0.5);
    EXPECT_DOUBLE_EQ(zout[1], -1.0);
    EXPECT_DOUBLE_EQ(zout[2], rho * 0.5 + c * 2.0);
    EXPECT_DOUBLE_EQ(zout[3], rho * -1.0 + c * 0.25);

    // L[0][0] and the upper triangle are not read by the factor-major form
    Matrix L2 = L;
    // Factor 0 is copied as is and only the lower triangle mixes later factors, so both changed
    // entries leave the result the same.
    L2[0][0] = 2.0;
    L2[0][1] = 7.0;
    std::vector<Real> zout2(4, 0.0);
    MatrixFunction::convertToRndSequence2(L2, zin, zout2);
    EXPECT_EQ(zout2, zout);
    // ... but the step-major form reads the full matrix
    std::vector<Real> s1(4), s2(4);
    // Step-major layout pairs each step's factors, (0.5, -1.0) then (2.0, 0.25), so s1[1] = rho *
    // 0.5 + c * -1.0.
    MatrixFunction::convertToRndSequence(L, zin, s1);
    MatrixFunction::convertToRndSequence(L2, zin, s2);
    EXPECT_NE(s1, s2);
    EXPECT_DOUBLE_EQ(s1[1], rho * 0.5 + c * -1.0);

    // errors
    std::vector<Real> five(5, 0.0), five_out(5, 0.0), none, none_out;
    // The draw count must be a multiple of the matrix size: 5 draws over 2 factors is refused.
    EXPECT_EQ(errorOf([&] { MatrixFunction::convertToRndSequence2(L, five, five_out); }),
              "matrix dim does not match to randSequence size");
    EXPECT_EQ(errorOf([&] { MatrixFunction::convertToRndSequence2(L, none, none_out); }),
              "sequence is empty");
    // The empty-sequence check does not apply to a one-row matrix, which copies an empty sequence
    // without error.
    EXPECT_NO_THROW(MatrixFunction::convertToRndSequence2(mat(1, 1, {1.0}), none, none_out));
    std::vector<Real> shortOut(2, 0.0);
    // An output shorter than the input, or a matrix that is not square, raises an Error.
    EXPECT_THROW(MatrixFunction::convertToRndSequence2(L, zin, shortOut), Error);
    EXPECT_THROW(MatrixFunction::convertToRndSequence2(Matrix(2, 1, 1.0), zin, zout), Error);

    // Each matrix row becomes one vector, and an empty matrix gives no vectors.
    auto v = MatrixFunction::to_vector(mat(2, 3, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1], (std::vector<Real>{4, 5, 6}));
    EXPECT_TRUE(MatrixFunction::to_vector(Matrix()).empty());
}

// ------------------------------------------------------------------ EsgModel

TEST(EsgModel, WidenedCorrelationAndCholesky) {
    const Real rho = 0.4;
    Matrix C = mat(2, 2, {1.0, rho, rho, 1.0});
    auto m1 = ext::make_shared<StubModel>("a", 1);
    auto m2 = ext::make_shared<StubModel>("b", 1);
    auto f2 = ext::make_shared<StubModel>("g2", 2);

    // Two one-factor models keep the 2x2 matrix, whose lower factor is [1, 0; 0.4, sqrt(0.84)],
    // about 0.9165.
    EsgModel two(Models{m1, m2}, C);
    expectMatrixNear(two.cholesky_correlation(),
                     mat(2, 2, {1.0, 0.0, rho, std::sqrt(1 - rho * rho)}));
    expectMatrixNear(two.correlation(), C, 0.0);
    EXPECT_EQ(two.factor_size(), 2u);
    EXPECT_EQ(two.size(), 2u);

    // The widened matrix has one row per factor (1 + 2 = 3). The model-level correlation lands on
    // the first factor of the two-factor model, and its extra factor gets a unit diagonal with no
    // correlation to anything.
    EsgModel oneTwo(Models{m1, f2}, C);
    expectMatrixNear(oneTwo.make_extended_by_factor_correlation(),
                     mat(3, 3, {1, rho, 0, rho, 1, 0, 0, 0, 1}), 0.0);
    // the factor times its transpose gives back the widened matrix
    const Matrix& L = oneTwo.cholesky_correlation();
    expectMatrixNear(L * transpose(L), oneTwo.make_extended_by_factor_correlation(), 1e-15);
    // In the reverse order, rho links f2's first factor at index 0 with m1 at index 2, and index 1
    // stays independent.
    EsgModel twoOne(Models{f2, m1}, C);
    expectMatrixNear(twoOne.make_extended_by_factor_correlation(),
                     mat(3, 3, {1, 0, rho, 0, 1, 0, rho, 0, 1}), 0.0);

    // per factor: the matrix itself is decomposed
    Matrix C3 = mat(3, 3, {1, 0.2, 0.1, 0.2, 1, 0.3, 0.1, 0.3, 1});
    // With the per-factor flag the matrix must already be factor-sized, here 3, and is decomposed
    // without widening.
    EsgModel perFactor(Models{m1, f2}, C3, true);
    expectMatrixNear(perFactor.cholesky_correlation(), CholeskyDecomposition(C3), 0.0);
    EXPECT_EQ(errorOf([&] { EsgModel(Models{m1, f2}, C, true); }),
              "correlation matrix_size(2) must be same to total_factor_size(3) in models");

    // One two-factor model widens the 1x1 matrix to the 2x2 identity.
    EsgModel single(Models{f2}, mat(1, 1, {1.0}));
    expectMatrixNear(single.cholesky_correlation(), mat(2, 2, {1, 0, 0, 1}), 0.0);

    // placement: path indices 0, 1, 2 and random offsets 0, 1, 3
    auto m3 = ext::make_shared<StubModel>("c", 1);
    // The zero matrix plus the identity is just the identity. The factors total 1 + 2 + 1 = 4.
    EsgModel three(Models{m1, f2, m3}, Matrix(3, 3, 0.0) + mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(three.factor_size(), 4u);
    TimeGridExt grid(1.0, 2);
    three.set_timeGrid(grid);
    EXPECT_EQ(f2->gridCalls, 1);
    // Path locations follow model order. Random offsets are running factor totals: 0, then 0 + 1 =
    // 1, then 1 + 2 = 3.
    three.set_location_and_random(grid, 42);
    EXPECT_EQ(m1->location(), 0u);
    EXPECT_EQ(f2->location(), 1u);
    EXPECT_EQ(m3->location(), 2u);
    EXPECT_EQ(m1->random_location(), 0u);
    EXPECT_EQ(f2->random_location(), 1u);
    EXPECT_EQ(m3->random_location(), 3u);
    EXPECT_EQ(three.processModel(2), m3);
    // A model index at or past the number of models is an Error.
    EXPECT_THROW(three.processModel(3), Error);
}

TEST(EsgModel, RefusesBadInput) {
    auto m1 = ext::make_shared<StubModel>("a", 1);
    auto m2 = ext::make_shared<StubModel>("b", 1);
    std::vector<ext::shared_ptr<ProcessModel>> none;
    // The square check comes first: an empty model list with a 2x3 matrix gets the square message,
    // not "model is empty".
    EXPECT_EQ(errorOf([&] { EsgModel(none, Matrix(2, 3, 0.0)); }),
              "square matrix is required - 2, 3");
    EXPECT_EQ(errorOf([&] { EsgModel(none, Matrix()); }), "model is empty");
    EXPECT_EQ(errorOf([&] { EsgModel(Models{m1}, mat(2, 2, {1, 0, 0, 1})); }),
              "correlation matrix_size(2) must be same to model_size(1)");
    // The remaining checks refuse an asymmetric matrix, a diagonal entry other than one, and
    // off-diagonal values of 1.5 that cannot be positive definite.
    EXPECT_NE(errorOf([&] { EsgModel(Models{m1, m2}, mat(2, 2, {1, 0.5, 0.2, 1})); })
                  .find("symmetric"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { EsgModel(Models{m1, m2}, mat(2, 2, {1, 0, 0, 0.5})); })
                  .find("unit diagonal"),
              std::string::npos);
    EXPECT_EQ(errorOf([&] { EsgModel(Models{m1, m2}, mat(2, 2, {1, 1.5, 1.5, 1})); }),
              "input matrix is not positive definite");

    // from process values
    std::vector<ext::shared_ptr<ProcessValue>> values = {m1, ext::make_shared<SumValue>()};
    // When built from process values, every entry must be a ProcessModel, so SumValue is refused.
    EXPECT_EQ(errorOf([&] { EsgModel(values, mat(2, 2, {1, 0, 0, 1})); }),
              "processModel type is required");
    std::vector<ext::shared_ptr<ProcessValue>> noValues;
    EsgModel empty(noValues, Matrix());
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.factor_size(), 0u);
    std::vector<ext::shared_ptr<ProcessValue>> ok = {m1, m2};
    EsgModel fromValues(ok, mat(2, 2, {1, 0.1, 0.1, 1}));
    EXPECT_EQ(fromValues.processModel(1), m2);
}

// ------------------------------------------------------------------ step-wise parameter

TEST(PiecewiseConstantParameter2, StepValues) {
    // Times 1, 2 and 5 hold one value each, and every value starts at zero.
    PiecewiseConstantParameter2 p({1.0, 2.0, 5.0});
    EXPECT_EQ(p.size(), 3u);
    for (Size i = 0; i < 3; ++i)
        EXPECT_EQ(p.params()[i], 0.0);   // values start at zero, not garbage
    p.setParam(0, 10.0);
    p.setParam(1, 20.0);
    p.setParam(2, 30.0);
    // Value i covers times up to and including times[i]: t = 1.0 gives 10, t = 1.5 gives 20. Past
    // the last time, and for NaN, the last value applies.
    const std::pair<Real, Real> cases[] = {{0.0, 10}, {1.0, 10}, {1.5, 20}, {2.0, 20},
                                           {4.9, 30}, {5.0, 30}, {7.0, 30}, {NAN, 30}};
    for (auto c : cases)
        EXPECT_EQ(p(c.first), c.second) << "t = " << c.first;

    PiecewiseConstantParameter2 single({3.0});
    single.setParam(0, 0.7);
    EXPECT_EQ(single(0.0), 0.7);
    EXPECT_EQ(single(100.0), 0.7);

    // The times are not sorted first. With {5, 1}, 0.5 finds the first value and 6.0 falls past
    // both times and gets the last value.
    PiecewiseConstantParameter2 unsorted({5.0, 1.0});
    unsorted.setParam(0, 1.0);
    unsorted.setParam(1, 2.0);
    EXPECT_EQ(unsorted(0.5), 1.0);
    EXPECT_EQ(unsorted(6.0), 2.0);

    PiecewiseConstantParameter2 positive({1.0}, PositiveConstraint());
    // The constraint given to the constructor is applied, so testParams refuses -1 under a
    // positive constraint.
    EXPECT_FALSE(positive.testParams(Array(1, -1.0)));
    EXPECT_EQ(errorOf([] { PiecewiseConstantParameter2(std::vector<Time>()); }),
              "times is empty");
}

TEST(PiecewiseConstantParameter2, RefusesAnIndexAtOrPastTheSizeAndKeepsItsValues) {
    PiecewiseConstantParameter2 p({1.0, 2.0});
    p.setParam(0, 0.05);
    p.setParam(1, 0.08);   // the last index is the size less one
    // Indices 2 and 3, a large index and the largest Size all throw std::out_of_range naming the
    // index and the size. No index wraps around.
    for (Size i : {Size(2), Size(3), Size(1000000), ~Size(0)}) {
        EXPECT_EQ(errorOf<std::out_of_range>([&] { p.setParam(i, 1.0e300); }),
                  "parameter index " + std::to_string(i) +
                      " out of range: the parameter holds 2 values");
        // A refused set leaves the size, both values and the step lookup exactly as they were.
        ASSERT_EQ(p.size(), 2u);
        EXPECT_EQ(p.params()[0], 0.05);
        EXPECT_EQ(p.params()[1], 0.08);
        EXPECT_EQ(p(10.0), 0.08);
    }
}
