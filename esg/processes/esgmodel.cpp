/*
 * Holds the process models of one generation together with their correlation, and turns that
 * correlation into the lower Cholesky factor used on the random factors. The constructors copy the
 * models and validate them, and initialize then builds the Cholesky factor. In the per-factor case
 * the caller's matrix is used as it is. In the per-model case it is first widened to factors by
 * make_extended_by_factor_correlation. Model m's factors start at the offset given by the sum of
 * factors() of the models before it, and set_location_and_random hands each model that offset.
 */
#include <esg/processes/esgmodel.hpp>
#include <ql/errors.hpp>
#include <ql/math/matrixutilities/choleskydecomposition.hpp>
#include <cmath>

namespace QuantLib {

    namespace {
        void checkSquare(const Matrix& c) {
            // A non-square matrix is refused before any size comparison, since both branches of
            // initialize compare rows() only.
            QL_REQUIRE(c.rows() == c.columns(),
                       "square matrix is required - " << c.rows() << ", " << c.columns());
        }

        // A correlation is symmetric with a unit diagonal; QuantLib's Cholesky
        // reads one triangle only and would silently accept anything else.
        void checkCorrelation(const Matrix& c) {
            // Each diagonal entry must be within 1e-12 of one, and each pair across the diagonal
            // must agree to within the same tolerance.
            const Real tol = 1e-12;
            for (Size i = 0; i < c.rows(); ++i) {
                QL_REQUIRE(std::fabs(c[i][i] - 1.0) <= tol,
                           "correlation matrix must have a unit diagonal - element (" << i
                           << ", " << i << ") is " << c[i][i]);
                // Only j < i is visited, so each off-diagonal pair is compared once.
                for (Size j = 0; j < i; ++j)
                    QL_REQUIRE(std::fabs(c[i][j] - c[j][i]) <= tol,
                               "correlation matrix must be symmetric - elements (" << i << ", "
                               << j << ") and (" << j << ", " << i << ") are " << c[i][j]
                               << " and " << c[j][i]);
            }
        }
    }

    EsgModel::EsgModel(const std::vector<ext::shared_ptr<ProcessModel>>& models,
                       const Matrix& correlation, bool perFactor)
    : models_(models), correlation_(correlation), size_(models.size()) {
        checkSquare(correlation_);
        QL_REQUIRE(!models_.empty(), "model is empty");
        // Runs only after models_ is filled, because the size checks in initialize need factors()
        // of every model.
        initialize(perFactor);
    }

    EsgModel::EsgModel(const std::vector<ext::shared_ptr<ProcessValue>>& values,
                       const Matrix& correlation, bool perFactor)
    : correlation_(correlation), size_(values.size()) {
        checkSquare(correlation_);
        // Each value is cast to ProcessModel in order, so models_ keeps the caller's order and
        // index.
        models_.reserve(values.size());
        for (const auto& v : values) {
            auto m = ext::dynamic_pointer_cast<ProcessModel>(v);
            QL_REQUIRE(m, "processModel type is required");
            models_.push_back(m);
        }
        initialize(perFactor);
    }

    // Null models are refused first, since factor_size and make_extended_by_factor_correlation
    // call into every model.
    void EsgModel::initialize(bool perFactor) {
        for (Size i = 0; i < models_.size(); ++i)
            QL_REQUIRE(models_[i], "model " << i << " is empty");
        if (perFactor) {
            const Size total = factor_size();
            QL_REQUIRE(correlation_.rows() == total,
                       "correlation matrix_size(" << correlation_.rows()
                       << ") must be same to total_factor_size(" << total << ") in models");
            checkCorrelation(correlation_);
            // Zero total factors leaves cholesky_ as a default matrix; the non-flexible Cholesky
            // throws on a matrix that is not positive definite.
            if (total > 0)
                cholesky_ = CholeskyDecomposition(correlation_, false);
        } else {
            QL_REQUIRE(correlation_.rows() == size_,
                       "correlation matrix_size(" << correlation_.rows()
                       << ") must be same to model_size(" << size_ << ")");
            checkCorrelation(correlation_);
            // For two models with 2 and 1 factors the Cholesky works on a 3 x 3 matrix, not on the
            // 2 x 2 matrix the caller gave.
            if (size_ > 0)
                cholesky_ = CholeskyDecomposition(make_extended_by_factor_correlation(), false);
        }
    }

    Size EsgModel::factor_size() const {
        Size total = 0;
        for (const auto& m : models_)
            total += m->factors();
        return total;
    }

    Size EsgModel::size() const { return size_; }

    const ext::shared_ptr<ProcessModel>& EsgModel::processModel(Size i) const {
        QL_REQUIRE(i < models_.size(),
                   "model index " << i << " out of range - " << models_.size() << " models");
        return models_[i];
    }

    Matrix EsgModel::correlation() const { return correlation_; }

    const Matrix& EsgModel::cholesky_correlation() const { return cholesky_; }

    // Places correlation_[i][j] at the first factor of models i and j and sets every other
    // diagonal entry to 1, with zeros elsewhere. For factors {2, 1}, offsets are {0, 2}, so
    // e[0][2] = e[2][0] = correlation_[0][1] and factor 1 is independent.
    Matrix EsgModel::make_extended_by_factor_correlation() const {
        const Size F = factor_size();
        Matrix e(F, F, 0.0);
        std::vector<Size> offset(models_.size(), 0);
        for (Size m = 1; m < models_.size(); ++m)
            offset[m] = offset[m - 1] + models_[m - 1]->factors();
        for (Size f = 0; f < F; ++f)
            e[f][f] = 1.0;
        // The diagonal entries written here come from correlation_[i][i], which checkCorrelation
        // has held to 1.
        for (Size i = 0; i < models_.size(); ++i)
            for (Size j = 0; j < models_.size(); ++j)
                e[offset[i]][offset[j]] = correlation_[i][j];
        return e;
    }

    void EsgModel::set_timeGrid(const TimeGridExt& grid) const {
        for (const auto& m : models_)
            m->set_timeGrid(grid);
    }

    // Models are visited in order and the offset grows by each model's factors(). With factors {2,
    // 1, 3} the models get offsets 0, 2 and 3 and path indices 0, 1 and 2.
    void EsgModel::set_location_and_random(const TimeGridExt& grid, Size seed) const {
        std::vector<ext::shared_ptr<StochasticProcess>> processes;
        Size offset = 0;
        for (Size m = 0; m < models_.size(); ++m) {
            models_[m]->process_list(processes, m, offset);
            models_[m]->set_model_internal_random(grid, seed);
            offset += models_[m]->factors();
        }
    }

}
