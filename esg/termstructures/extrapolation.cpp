#include <esg/termstructures/extrapolation.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <ql/math/matrix.hpp>
#include <cmath>
#include <sstream>

namespace QuantLib {

    namespace {
        // a convergence speed and an annual rate no market calls for, well
        // inside what the fit can compute over the whole date range
        const Real kMaxSmithWilsonAlpha = 100.0;
        const Rate kMaxUltimateForwardRate = 1.0;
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
        // Work on locals: a failed inverse leaves the previous fit in place.
        const Matrix w = wilson(times, times);
        const Matrix wInv = inverse(w);
        Array b(n);
        for (Size i = 0; i < n; ++i)
            b[i] = dfs[i] - std::exp(-omega_ * times[i]);
        Array zeta = wInv * b;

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
