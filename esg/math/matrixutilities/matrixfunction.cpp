/*
 * Correlates one scenario's random draws with a matrix in either of two layouts, and converts a
 * Matrix into nested vectors. Both converters first run checkSequence, which either copies the
 * input straight through for a one-row matrix or validates the sizes. They then fill out in place;
 * out is only written through indices and is never resized.
 */
#include <esg/math/matrixutilities/matrixfunction.hpp>
#include <ql/errors.hpp>

namespace QuantLib {

    std::vector<std::vector<Real>> MatrixFunction::to_vector(const Matrix& m) {
        std::vector<std::vector<Real>> result;
        result.reserve(m.rows());
        for (Size i = 0; i < m.rows(); ++i)
            result.emplace_back(m.row_begin(i), m.row_end(i));
        return result;
    }

    namespace {
        // checks shared by both layouts; returns false when there is nothing to correlate
        bool checkSequence(const Matrix& m, const std::vector<Real>& in,
                           std::vector<Real>& out) {
            const Size R = m.rows();
            // This branch returns before the emptiness and column checks, so a one-row matrix with
            // an empty sequence is accepted and copies nothing.
            if (R == 1) {
                // a single factor is its own correlated sequence
                QL_REQUIRE(out.size() >= in.size(),
                           "output sequence too short: " << out.size() << " < " << in.size());
                std::copy(in.begin(), in.end(), out.begin());
                return false;
            }
            QL_REQUIRE(!in.empty(), "sequence is empty");
            // R != 0 is tested before the modulo, so an empty matrix fails here instead of
            // dividing by zero.
            QL_REQUIRE(R != 0 && in.size() % R == 0,
                       "matrix dim does not match to randSequence size");
            QL_REQUIRE(m.columns() >= R,
                       "matrix needs at least " << R << " columns, has " << m.columns());
            QL_REQUIRE(out.size() >= in.size(),
                       "output sequence too short: " << out.size() << " < " << in.size());
            return true;
        }
    }

    void MatrixFunction::convertToRndSequence2(const Matrix& L, const std::vector<Real>& in,
                                               std::vector<Real>& out) {
        if (!checkSequence(L, in, out))
            return;
        const Size R = L.rows(), S = in.size() / R;
        const Real* x = in.data();
        Real* y = out.data();
        for (Size j = 0; j < S; ++j)
            y[j] = x[j];
        for (Size i = 1; i < R; ++i) {
            const Real* Li = L.row_begin(i);
            Real* yi = y + i * S;
            for (Size j = 0; j < S; ++j) {
                Real sum = 0.0;
                for (Size k = 0; k <= i; ++k)
                    sum += x[k * S + j] * Li[k];
                yi[j] = sum;
            }
        }
    }

    void MatrixFunction::convertToRndSequence(const Matrix& M, const std::vector<Real>& in,
                                              std::vector<Real>& out) {
        if (!checkSequence(M, in, out))
            return;
        const Size R = M.rows(), blocks = in.size() / R;
        for (Size b = 0; b < blocks; ++b) {
            for (Size j = 0; j < R; ++j) {
                Real sum = 0.0;
                for (Size k = 0; k < R; ++k)
                    sum += in[b * R + k] * M[j][k];
                out[b * R + j] = sum;
            }
        }
    }

}
