#include <esg/termstructures/extrapolation.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/math/matrixutilities/choleskydecomposition.hpp>
#include <algorithm>
#include <cmath>
#include <sstream>

namespace QuantLib {

    namespace {
        // a convergence speed and an annual rate no market calls for, well
        // inside what the fit can compute over the whole date range
        const Real kMaxSmithWilsonAlpha = 100.0;
        const Rate kMaxUltimateForwardRate = 1.0;

        /* Two equal times, or a time of 0 where every Wilson function
           vanishes, make the Wilson matrix singular; rounding may still leave
           its factorization a tiny positive pivot and a fit of huge,
           meaningless weights, so they are refused before it is tried. */
        void requireNonsingular(const Array& times) {
            for (Size i = 0; i < times.size(); ++i) {
                QL_REQUIRE(times[i] != 0.0,
                           "singular matrix given: time " << i << " of the fit is 0");
                for (Size j = i + 1; j < times.size(); ++j)
                    QL_REQUIRE(times[i] != times[j],
                               "singular matrix given: times " << i << " and " << j
                                                              << " of the fit are both "
                                                              << times[i]);
            }
        }

        // x of L L^T x = b, L the lower factor: a forward substitution through
        // L, then a backward one through L^T
        Array solveFactored(const Matrix& lower, const Array& b) {
            const Size n = b.size();
            Array x(n);
            for (Size i = 0; i < n; ++i) {
                Real s = b[i];
                for (Size k = 0; k < i; ++k)
                    s -= lower[i][k] * x[k];
                x[i] = s / lower[i][i];
            }
            for (Size i = n; i-- > 0;) {
                Real s = x[i];
                for (Size k = i + 1; k < n; ++k)
                    s -= lower[k][i] * x[k];
                x[i] = s / lower[i][i];
            }
            return x;
        }
    }

    Rate Extrapolation::zeroYield(Time t) const {
        return -std::log(discount(t)) / t;
    }

    // ---- flat spot ----

    DiscountFactor FlatSpotExtrapolation::discount(Time t) const {
        return std::exp(-r_ * t);
    }

    ext::shared_ptr<Extrapolation> FlatSpotExtrapolation::clone() const {
        return ext::make_shared<FlatSpotExtrapolation>();
    }

    std::string FlatSpotExtrapolation::description() const {
        return "the flat-spot extrapolation";
    }

    // ---- flat forward ----

    DiscountFactor FlatForwardExtrapolation::discount(Time t) const {
        return df0_ * std::exp(-f_ * (t - t0_));
    }

    ext::shared_ptr<Extrapolation> FlatForwardExtrapolation::clone() const {
        return ext::make_shared<FlatForwardExtrapolation>();
    }

    std::string FlatForwardExtrapolation::description() const {
        return "the flat-forward extrapolation";
    }

    // ---- Smith-Wilson ----

    SmithWilsonExtrapolation::SmithWilsonExtrapolation(Real alpha, Real ufr)
    : Extrapolation(Extrapolator1D::SmithWilson), alpha_(alpha), ufr_(ufr),
      omega_(std::log(1.0 + ufr)) {
        // written so that a NaN alpha (or ufr) fails as well
        QL_REQUIRE(alpha > 0.0, "alpha must be positive");
        requireAtMost(alpha, kMaxSmithWilsonAlpha, "alpha");
        // ln(1 + ufr) must exist, or every discount factor is NaN
        QL_REQUIRE(ufr > -1.0, "ufr must be greater than -1");
        requireAtMost(ufr, kMaxUltimateForwardRate, "ufr");
    }

    Real SmithWilsonExtrapolation::wilson_value(Real t, Real u) const {
        const Real m = std::min(t, u);
        const Real M = std::max(t, u);
        // e^{-alpha M} (e^{alpha m} - e^{-alpha m}) written without the
        // growing exponential, which overflows for large alpha * m
        return std::exp(-omega_ * (t + u)) *
               (alpha_ * m - 0.5 * (std::exp(-alpha_ * (M - m)) - std::exp(-alpha_ * (M + m))));
    }

    Matrix SmithWilsonExtrapolation::wilson(const Array& t, const Array& u) const {
        Matrix w(t.size(), u.size());
        for (Size i = 0; i < t.size(); ++i)
            for (Size j = 0; j < u.size(); ++j)
                w[i][j] = wilson_value(t[i], u[j]);
        return w;
    }

    void SmithWilsonExtrapolation::initialize(const Array& times, const Array& dfs) {
        QL_REQUIRE(times.size() == dfs.size(), "times size and dfs size must be same");
        const Size n = times.size();
        requireNonsingular(times);
        // The Wilson matrix is symmetric positive definite for distinct
        // positive times, but with many nodes so badly conditioned (a
        // condition of 1e10 for a quarterly curve to 60 years with alpha
        // 0.05, 1e12 to 120 years with alpha 0.14) that an explicit inverse
        // loses digits a backward-stable solve keeps; Cholesky is one.
        // Work on locals: a failed fit leaves the previous one in place.
        Matrix lower;
        try {
            lower = CholeskyDecomposition(wilson(times, times));
        } catch (const Error&) {
            // QuantLib's refusal names no matrix and no cause
            QL_FAIL("the Wilson matrix of the fit's " << n << " times is not positive definite "
                    "in double precision (times too close together, or one before 0)");
        }
        Array b(n);
        for (Size i = 0; i < n; ++i)
            b[i] = dfs[i] - std::exp(-omega_ * times[i]);
        Array zeta = solveFactored(lower, b);

        times_ = times;
        zeta_ = zeta;
        n_ = n;
    }

    DiscountFactor SmithWilsonExtrapolation::discount(Time t) const {
        Real d = std::exp(-omega_ * t);
        for (Size j = 0; j < n_; ++j)
            d += zeta_[j] * wilson_value(t, times_[j]);
        return d;
    }

    ext::shared_ptr<Extrapolation> SmithWilsonExtrapolation::clone() const {
        return ext::make_shared<SmithWilsonExtrapolation>(alpha_, ufr_);
    }

    std::string SmithWilsonExtrapolation::description() const {
        std::ostringstream out;
        out << "the Smith-Wilson extrapolation (alpha " << alpha_ << ", ufr " << ufr_ << ")";
        return out.str();
    }

}
