// Matrix helpers of scenario generation: correlating one scenario's random draws.
#ifndef esg_math_matrixutilities_matrixfunction_hpp
#define esg_math_matrixutilities_matrixfunction_hpp

#include <ql/math/matrix.hpp>
#include <vector>

namespace QuantLib {

    //! Static matrix helpers of scenario generation.
    class MatrixFunction {
      public:
        //! one inner list per row, in row order
        static std::vector<std::vector<Real>> to_vector(const Matrix& m);

        /*! Correlates one scenario's draws laid out factor by factor (R blocks
            of S = n/R numbers) through the lower triangle of L:
            out[i*S + j] = sum_{k<=i} in[k*S + j] * L[i][k]; the first block is
            copied unchanged.  With one row, `out` becomes a copy of `in`.
            `out` must hold at least in.size() elements and L at least R columns. */
        static void convertToRndSequence2(const Matrix& L, const std::vector<Real>& in,
                                          std::vector<Real>& out);

        /*! Step-major variant: out[b*R + j] = sum_k in[b*R + k] * M[j][k]
            (the full matrix).  With one row, `out` becomes a copy of `in`. */
        static void convertToRndSequence(const Matrix& M, const std::vector<Real>& in,
                                         std::vector<Real>& out);
    };

}

#endif
