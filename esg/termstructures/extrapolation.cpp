#include <esg/termstructures/extrapolation.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/qldefines.hpp>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>
#include <sstream>
#include <vector>

namespace QuantLib {

    namespace {
        // a convergence speed and an annual rate no market calls for, well
        // inside what the fit can compute over the whole date range
        const Real kMaxSmithWilsonAlpha = 100.0;
        const Rate kMaxUltimateForwardRate = 1.0;
        // how far beyond its last time an accepted fit may be from the exact
        // one (relative to the discount factor where that exceeds 1)
        const Real kSmithWilsonTolerance = 1.0e-8;

        /* Two equal times, or a time of 0 where every Wilson function
           vanishes, make the Wilson matrix singular; rounding may still leave
           its factorization a tiny positive pivot and a fit of huge,
           meaningless weights, so they are refused before it is tried. A time
           before 0 has no discount factor to fit, and one that is not finite
           or lies beyond any date (1e300) makes (1 + ufr)^t overflow, which
           the factorization would report as times too close together. A
           discount factor that is not positive and finite has no place in
           the fit either: f = P (1 + ufr)^t would carry its NaN, or its 0
           (a factor that underflowed), into every weight. */
        void requireFittable(const Array& times, const Array& dfs) {
            for (Size i = 0; i < times.size(); ++i) {
                QL_REQUIRE(times[i] != 0.0,
                           "singular matrix given: time " << i << " of the fit is 0");
                // (NaN is refused as not finite below)
                QL_REQUIRE(!(times[i] < 0.0),
                           "time " << i << " of the fit is not positive: " << times[i]);
                // the shared checks' texts, their names built only for a
                // value they refuse (NaN fails both filters)
                if (!(times[i] <= maxTimeSpan()))
                    requirePositiveTime(times[i], "time " + std::to_string(i) + " of the fit");
                if (!(dfs[i] > 0.0 && dfs[i] <= QL_MAX_REAL))
                    requirePositive(dfs[i], "discount factor " + std::to_string(i) + " of the fit");
                for (Size j = i + 1; j < times.size(); ++j)
                    QL_REQUIRE(times[i] != times[j],
                               "singular matrix given: times " << i << " and " << j
                                                              << " of the fit are both "
                                                              << times[i]);
            }
        }

        /* alpha t up to which the kernel below comes from factors of each
           time, e^{alpha t} and e^{-alpha t} within the range of doubles;
           beyond it from each pair's own exponentials */
        const Real kFactorReach = 700.0;
        /* A rise the bound puts within this many units in the last place of
           the fit's size beyond its last time needs no refinement: the bound
           is some ten times the error, and what a refinement would change
           lies at the rounding of the reads themselves (the fits that skip
           it were measured within 2e-15 of 113-bit ones). Small fits skip
           it, whose steps would take as long as the rest of their fit. */
        const Real kRefineAbove = 256.0;

        /* sum_k a_k b_k in four running sums: one would wait for each
           product to be added before the next, and the n^3 / 6 products of
           a Cholesky factorization are most of a large fit's time */
        Real dot(const Real* a, const Real* b, Size n) {
            Real s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            Size k = 0;
            for (; k + 4 <= n; k += 4) {
                s0 += a[k] * b[k];
                s1 += a[k + 1] * b[k + 1];
                s2 += a[k + 2] * b[k + 2];
                s3 += a[k + 3] * b[k + 3];
            }
            for (; k < n; ++k)
                s0 += a[k] * b[k];
            return (s0 + s1) + (s2 + s3);
        }

        /* sinh(x) - x for |x| < 1 by its Taylor series, which keeps the
           digits the difference of the two would cancel: to x^19 / 19! in
           double, to x^23 / 23! in long double, where the first term left
           out falls below the last place of the first */
        template <class T>
        T sinhMinusX(T x) {
            // 1 / (2k + 3)! for k = 0 to 10
            static const T inverseFactorials[] = {
                1.0L / 6.0L, 1.0L / 120.0L, 1.0L / 5040.0L, 1.0L / 362880.0L,
                1.0L / 39916800.0L, 1.0L / 6227020800.0L, 1.0L / 1307674368000.0L,
                1.0L / 355687428096000.0L, 1.0L / 121645100408832000.0L,
                1.0L / 51090942171709440000.0L, 1.0L / 25852016738884976640000.0L};
            const int last = std::numeric_limits<T>::digits > 53 ? 10 : 8;
            const T x2 = x * x;
            T s = inverseFactorials[last];
            for (int k = last - 1; k >= 0; --k)
                s = s * x2 + inverseFactorials[k];
            return s * x * x2;
        }

        // (phi(v) - phi(u)) / (v - u), phi(x) = sinh(x) - x, for 0 <= u, v
        // < 1: phi's series with each power's difference divided by v - u,
        // v^n - u^n = (v - u) s_n, s_{n+1} = v s_n + u^n; no term cancels
        Real sinhMinusXSlope(Real u, Real v) {
            Real s = 1.0, un = u, factorial = 1.0, sum = 0.0;
            for (int n = 1; n < 23; ++n) {
                s = v * s + un;
                un *= u;
                factorial *= n + 1;
                if (n % 2 == 0)
                    sum += s / factorial;
            }
            return sum;
        }

        /* The Wilson function without its factor exp(-omega (t + u)):
           alpha m - exp(-alpha M) sinh(alpha m), m and M the smaller and the
           larger time. For small alpha M its two terms agree to about
           alpha M of their size (to all digits at alpha 1e-20), and the fit
           would solve for another function; written as
           sinh(alpha m) (1 - exp(-alpha M)) - (sinh(alpha m) - alpha m) it
           cancels nothing there. From alpha M = 1 on the terms differ by a
           factor of two or more; the second is written without the growing
           exponential, which overflows for large alpha m, and without the
           difference of two exponentials, which cancels for small ones. */
        Real wilsonKernel(Real alpha, Real m, Real M) {
            const Real y = alpha * M;
            if (y < 1.0) {
                const Real x = alpha * m;
                return std::sinh(x) * -std::expm1(-y) - sinhMinusX(x);
            }
            return alpha * m + 0.5 * std::exp(-alpha * (M - m)) * std::expm1(-2.0 * alpha * m);
        }

        /* K(t, u) - K(tk, u), K the kernel above, for tk <= t and u outside
           (tk, t): 0 at t = tk, and computed without subtracting the two
           values, so that its rounding shrinks with t - tk instead of
           staying that of K. */
        Real wilsonStep(Real alpha, Time tk, Time t, Time u) {
            const Real d = alpha * (t - tk);
            if (u <= tk)
                // (e^{-alpha tk} - e^{-alpha t}) sinh(alpha u)
                return 0.5 * std::exp(-alpha * (tk - u)) * std::expm1(-2.0 * alpha * u) *
                       std::expm1(-d);
            // d - e^{-alpha u} (sinh(alpha t) - sinh(alpha tk))
            const Real y = alpha * u;
            if (y >= 1.0)
                /* the difference of the sines times e^{-alpha u}, each
                   exponential of it taken with that one, (e^{-alpha (u - t)} +
                   e^{-alpha (u + tk)}) (1 - e^{-d}) / 2: none exceeds 1 for
                   u >= t, where sinh(alpha t) alone overflows from alpha t =
                   710 on and the difference's half-angle form sinh(d / 2)
                   from d = 1420 (alpha 100 between nodes 14 years apart),
                   leaving inf times a factor that underflowed to 0 */
                return d + 0.5 * std::expm1(-d) *
                               (std::exp(-alpha * (u - t)) + std::exp(-alpha * (u + tk)));
            // (1 - e^{-y}) (sinh(alpha t) - sinh(alpha tk)) less phi's step,
            // the difference of the sines 2 cosh(c) sinh(d / 2), all below 1
            const Real c = 0.5 * alpha * (t + tk);
            return -std::expm1(-y) * 2.0 * std::cosh(c) * std::sinh(0.5 * d) -
                   d * sinhMinusXSlope(alpha * tk, alpha * t);
        }

        /* The kernel above for sorted times, from factors of each time, in
           T: sinh(alpha m) (1 - e^{-alpha M}) - (sinh(alpha m) - alpha m)
           below alpha M = 1, alpha m - e^{-alpha M} sinh(alpha m) above.
           The factors cost one exponential a time, the n^2 entries none.
           Computed in long double and rounded to double, the factors leave
           each entry a few units in its last place off, as the kernel above
           does; in long double the entries keep 11 bits more for the fit's
           refinement. */
        template <class T>
        class FactorKernel {
          public:
            //! the number of T a kernel of n times keeps its factors in
            static Size storage(Size n) { return 5 * n; }
            //! the factors of the first n times t, kept in `storage`
            FactorKernel(Real alpha, const Real* t, Size n, T* storage)
            : n_(n), x_(storage), sinh_(x_ + n), rest_(sinh_ + n), rise_(rest_ + n),
              decay_(rise_ + n) {
                for (Size i = 0; i < n; ++i) {
                    const T x = x_[i] = static_cast<T>(alpha) * t[i];
                    if (x < 1) {
                        // e^x - 1 keeps the digits of the small ones
                        const T grown = std::expm1(x);
                        decay_[i] = 1 / (1 + grown);
                        rise_[i] = grown * decay_[i];
                        sinh_[i] = (grown + rise_[i]) / 2;
                        rest_[i] = sinhMinusX(x);
                    } else {
                        const T grown = std::exp(x);
                        decay_[i] = 1 / grown;
                        rise_[i] = 1 - decay_[i];
                        sinh_[i] = (grown - decay_[i]) / 2;
                        rest_[i] = sinh_[i] - x;
                    }
                }
            }
            //! the factors of another kernel rounded to T, kept in `storage`
            template <class U>
            FactorKernel(const FactorKernel<U>& other, T* storage)
            : n_(other.size()), x_(storage), sinh_(x_ + n_), rest_(sinh_ + n_),
              rise_(rest_ + n_), decay_(rise_ + n_) {
                const U* const from = other.factors();
                std::transform(from, from + 5 * n_, x_,
                               [](U factor) { return static_cast<T>(factor); });
            }
            Size size() const { return n_; }
            const T* factors() const { return x_; }
            //! the kernel of times lo <= hi
            T operator()(Size hi, Size lo) const {
                return x_[hi] < 1 ? sinh_[lo] * rise_[hi] - rest_[lo]
                                  : x_[lo] - decay_[hi] * sinh_[lo];
            }
            //! e^{-alpha t_k} sinh(alpha t_j)
            T decayedSinh(Size k, Size j) const { return decay_[k] * sinh_[j]; }
            /*! K xi, in O(n): each entry is a product of a factor of one time
                and one of the other, less one more factor, so that the sums
                over the times below and above each one run along them. Their
                rounding is that of the sum of the entries: no term is larger
                than the entry it comes from. */
            void multiply(const T* xi, T* product) const {
                // below and at i: i is the larger time
                T sinhXi = 0, restXi = 0, xXi = 0;
                for (Size i = 0; i < n_; ++i) {
                    sinhXi += sinh_[i] * xi[i];
                    restXi += rest_[i] * xi[i];
                    xXi += x_[i] * xi[i];
                    product[i] =
                        x_[i] < 1 ? rise_[i] * sinhXi - restXi : xXi - decay_[i] * sinhXi;
                }
                // above i: the other one is
                T riseXi = 0, smallXi = 0, largeXi = 0, decayXi = 0;
                for (Size i = n_; i-- > 0;) {
                    product[i] +=
                        sinh_[i] * (riseXi - decayXi) - rest_[i] * smallXi + x_[i] * largeXi;
                    if (x_[i] < 1) {
                        riseXi += rise_[i] * xi[i];
                        smallXi += xi[i];
                    } else {
                        largeXi += xi[i];
                        decayXi += decay_[i] * xi[i];
                    }
                }
            }

          private:
            Size n_;
            // alpha t, sinh(alpha t), sinh(alpha t) - alpha t,
            // 1 - e^{-alpha t}, e^{-alpha t}
            T *x_, *sinh_, *rest_, *rise_, *decay_;
        };

        /* The precision long double arithmetic keeps where the fit runs. The
           type may say 64 bits while the arithmetic keeps 53, as under
           valgrind, which computes x87's long double in double: the
           refinement then gains nothing, and a bound counting the type's
           rounding let fits 1.5e-7 off pass. */
        Real longDoubleEpsilon() {
            static const Real epsilon = [] {
                volatile long double one = 1.0L;
                volatile long double unit = std::numeric_limits<long double>::epsilon();
                const long double sum = one + unit;
                return sum - one == unit ? Real(unit) : QL_EPSILON;
            }();
            return epsilon;
        }

        //! measured while the library loads, never inside a call (see forkguard.hpp)
        const bool madeAtLoad = (longDoubleEpsilon(), true);

        // the largest of e^{-omega u} (1 - e^{-alpha u}) over u >= 0: how much
        // of an error in the fit's rise reaches a discount factor beyond the
        // last time (with omega >= 0)
        Real riseReach(Real omega, Real alpha) {
            if (omega == 0.0)
                return 1.0;
            return alpha / (omega + alpha) * std::exp(-(omega / alpha) * std::log1p(alpha / omega));
        }
    }

    DiscountFactor Extrapolation::discount(Time t) const {
        // the curve's own range check (QuantLib's) and its text: a caller
        // of the object meets what a caller of the curve meets
        QL_REQUIRE(t >= 0.0, "negative time (" << t << ") given");
        return discountImpl(t);
    }

    Rate Extrapolation::zeroYield(Time t) const {
        return -std::log(discount(t)) / t;
    }

    // ---- flat spot ----

    DiscountFactor FlatSpotExtrapolation::discountImpl(Time t) const {
        return std::exp(-r_ * t);
    }

    ext::shared_ptr<Extrapolation> FlatSpotExtrapolation::clone() const {
        return ext::make_shared<FlatSpotExtrapolation>();
    }

    std::string FlatSpotExtrapolation::description() const {
        return "the flat-spot extrapolation";
    }

    // ---- flat forward ----

    DiscountFactor FlatForwardExtrapolation::discountImpl(Time t) const {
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
      omega_(std::log1p(ufr)) {
        // written so that a NaN alpha (or ufr) fails as well
        QL_REQUIRE(alpha > 0.0, "alpha must be positive");
        requireAtMost(alpha, kMaxSmithWilsonAlpha, "alpha");
        // ln(1 + ufr) must exist, or every discount factor is NaN
        QL_REQUIRE(ufr > -1.0, "ufr must be greater than -1");
        requireAtMost(ufr, kMaxUltimateForwardRate, "ufr");
    }

    Real SmithWilsonExtrapolation::wilson_value(Real t, Real u) const {
        return std::exp(-omega_ * (t + u)) * wilsonKernel(alpha_, std::min(t, u), std::max(t, u));
    }

    Matrix SmithWilsonExtrapolation::wilson(const Array& t, const Array& u) const {
        Matrix w(t.size(), u.size());
        for (Size i = 0; i < t.size(); ++i)
            for (Size j = 0; j < u.size(); ++j)
                w[i][j] = wilson_value(t[i], u[j]);
        return w;
    }

    std::string SmithWilsonExtrapolation::refusal() const {
        std::ostringstream out;
        out << "the Smith-Wilson fit with alpha " << alpha_ << " and ufr " << ufr_
            << " cannot be made in double precision: ";
        return out.str();
    }

    void SmithWilsonExtrapolation::initialize(const Array& times, const Array& dfs) {
        QL_REQUIRE(times.size() == dfs.size(), "times size and dfs size must be same");
        const Size n = times.size();
        requireFittable(times, dfs);

        /* The system solved is the Wilson one with exp(-omega t) taken out of
           both sides: K xi = f - 1, f = P(t) e^{omega t}, K the Wilson
           functions without their exponential factor, and P(s) =
           e^{-omega s} (1 + sum_j xi_j K(s, t_j)). The Wilson matrix itself
           spans e^{-2 omega t}, down to 1e-72 at a ufr of 100 % and 120
           years, where factorizations lose or zero its pivots; K keeps its
           entries between 0 and alpha t. K is symmetric positive definite
           for distinct positive times, and with many of them badly
           conditioned (1e10 for a quarterly curve to 60 years with alpha
           0.05): a Cholesky factorization is a backward-stable solve that
           keeps the digits an explicit inverse loses. QuantLib's own sets a
           column to zero when its pivot is below about 1e-28 and carries on;
           this one refuses, naming the times the Wilson functions cannot
           tell apart. Everything is computed in locals, in the order of the
           times: a refused fit keeps the previous one. */
        // the order of the times, none when they are in order already
        std::vector<Size> order;
        if (!std::is_sorted(times.begin(), times.end())) {
            order.resize(n);
            std::iota(order.begin(), order.end(), Size(0));
            std::sort(order.begin(), order.end(),
                      [&](Size i, Size j) { return times[i] < times[j]; });
        }
        auto index = [&](Size i) { return order.empty() ? i : order[i]; };
        // the fit's arrays in one block, each written before it is read: K
        // in the upper triangle of the first n x n, its Cholesky factor L in
        // the lower one (diagonal apart), both read along rows; then one
        // array after the other, and the kernel's factors
        const std::unique_ptr<Real[]> block(
            new Real[n * n + 9 * n + FactorKernel<Real>::storage(n)]);
        Real* const kl = block.get();
        Real* const t = kl + n * n;
        Real* const kDiag = t + n;
        Real* const lInverse = kDiag + n;
        Real* const f = lInverse + n;
        Real* const r = f + n;
        Real* const h = r + n;
        Real* const xi = h + n;
        Real* const g = xi + n;
        Real* const work = g + n;
        for (Size i = 0; i < n; ++i)
            t[i] = times[index(i)];
        const Time tLast = n > 0 ? t[n - 1] : 0.0;
        const bool factored = alpha_ * tLast <= kFactorReach;
        // the factors in long double, then the refinement's xi and K xi;
        // the double ones are theirs rounded
        const Size factors = FactorKernel<long double>::storage(factored ? n : 0);
        const std::unique_ptr<long double[]> longBlock(new long double[factors + 2 * n]);
        const FactorKernel<long double> longKernel(alpha_, t, factored ? n : 0, longBlock.get());
        const FactorKernel<Real> kernel(longKernel, work + n);

        for (Size i = 0; i < n; ++i) {
            Real* const ki = kl + i * n;
            for (Size j = 0; j <= i; ++j)
                ki[j] = kl[j * n + i] = factored ? kernel(i, j) : wilsonKernel(alpha_, t[j], t[i]);
            kDiag[i] = ki[i];
        }
        for (Size i = 0; i < n; ++i) {
            Real* const li = kl + i * n;
            for (Size j = 0; j < i; ++j)
                li[j] = (li[j] - dot(li, kl + j * n, j)) * lInverse[j];
            const Real s = kDiag[i] - dot(li, li, i);
            // written so that NaN fails as well
            if (!(s > 0.0))
                refuseFactor(times, t, i);
            // its inverse: the solves below multiply by it 4 n times
            lInverse[i] = 1.0 / std::sqrt(s);
        }
        // x of L L^T x = b in place, and y of L L^T y = c beside it unless
        // y is null
        auto solve = [&](Real* x, Real* y) {
            for (Size i = 0; i < n; ++i) {
                const Real* const li = kl + i * n;
                x[i] = (x[i] - dot(li, x, i)) * lInverse[i];
                if (y)
                    y[i] = (y[i] - dot(li, y, i)) * lInverse[i];
            }
            // L^T x = z subtracting each solved x_i times row i of L from
            // what is left, which reads L along its rows
            for (Size i = n; i-- > 0;) {
                const Real* const li = kl + i * n;
                const Real xi = x[i] *= lInverse[i];
                const Real yi = y ? y[i] *= lInverse[i] : 0.0;
                for (Size k = 0; k < i; ++k) {
                    x[k] -= li[k] * xi;
                    if (y)
                        y[k] -= li[k] * yi;
                }
            }
        };

        /* h_j = e^{-alpha tLast} sinh(alpha t_j); the solve g of K g = h
           carries errors of the system to the fit's rise below. */
        for (Size i = 0; i < n; ++i) {
            f[i] = dfs[index(i)] * std::exp(omega_ * t[i]);
            xi[i] = r[i] = f[i] - 1.0;
            g[i] = h[i] = factored ? kernel.decayedSinh(n - 1, i)
                                   : -0.5 * std::exp(-alpha_ * (tLast - t[i])) *
                                         std::expm1(-2.0 * alpha_ * t[i]);
        }
        solve(xi, g);
        Real rise = 0.0;
        for (Size i = 0; i < n; ++i)
            rise += h[i] * xi[i];
        const Real fLast = n > 0 ? f[n - 1] : 1.0;

        /* Beyond tLast the fit is e^{-omega s} (fLast + (1 - e^{-alpha (s -
           tLast)}) rise), rise = sum_j xi_j h_j: only the rise carries the
           fit's errors, and g carries those of the system to it. The
           rounding of f (and of omega, which moves f by omega t units in
           its last place), of f - 1, of K's entries and the solve's backward
           error are each of order eps (|f| + |K| |xi|) in an equation;
           summed with |g| they bound the rise's error to first order. The
           solve's rounding adds up over its n terms, though: measured up to
           2.5 times that sum on 720 times and growing as sqrt(n), it is
           counted sqrt(n) times. A ufr far below the curve's rates leaves f
           tiny beside 1, and its rounding grows with e^{-omega s} beyond
           tLast; a tiny alpha leaves K nearly of rank one; either shows
           here. */
        Real* const kXi = work;
        std::fill(kXi, kXi + n, 0.0);
        for (Size i = 0; i < n; ++i) {
            const Real* const ki = kl + i * n;
            kXi[i] += std::fabs(kDiag[i] * xi[i]);
            for (Size j = i + 1; j < n; ++j) {
                kXi[i] += std::fabs(ki[j] * xi[j]);
                kXi[j] += std::fabs(ki[j] * xi[i]);
            }
        }
        Real fRounding = 0.0, systemRounding = 0.0;
        for (Size i = 0; i < n; ++i) {
            fRounding += std::fabs(g[i] * f[i]) * (2.0 + std::fabs(omega_) * t[i]);
            systemRounding += std::fabs(g[i]) * (std::fabs(r[i]) + kXi[i]) + std::fabs(h[i] * xi[i]);
        }
        const Real spread = std::sqrt(Real(n));
        Real riseError = QL_EPSILON * spread * (fRounding + systemRounding);

        /* Unless the bound already puts the rise near enough, refinement:
           the residual of the system in long double (K's entries and f - 1
           too) solved with L. A step takes out what the rounding of K's
           entries and of the solve left in xi, in badly conditioned fits
           nearly all of its error (1e-7 of the rise down to 1e-11 for
           monthly times to 60 years with alpha 0.1 and ufr 15 %), and in
           the others the units in the last place by which the discount
           factors beyond tLast would stay further from the exact ones than
           their own rounding. A second step's change of the rise measures
           what is left, to which the bound above, with the rounding long
           double arithmetic keeps for the system, is added (where that is
           double's, the refinement gains nothing and the bound says so,
           refusing the fits at the edges sooner). xi is kept in long double
           meanwhile: its rounding to double would leave the rise
           eps sum_j |h_j xi_j| off, far more than eps |rise|. */
        const Real size = std::max(std::fabs(fLast), std::fabs(rise));
        if (factored && riseError > kRefineAbove * QL_EPSILON * size) {
            long double* const xiLong = longBlock.get() + factors;
            long double* const product = xiLong + n;
            Real* const step = work;
            std::copy(xi, xi + n, xiLong);
            Real lastStep = 0.0;
            for (int k = 0; k < 2; ++k) {
                longKernel.multiply(xiLong, product);
                for (Size i = 0; i < n; ++i)
                    step[i] = Real((static_cast<long double>(f[i]) - 1) - product[i]);
                solve(step, nullptr);
                long double refinedRise = 0;
                for (Size j = 0; j < n; ++j) {
                    xiLong[j] += step[j];
                    refinedRise += longKernel.decayedSinh(n - 1, j) * xiLong[j];
                }
                lastStep = std::fabs(Real(refinedRise) - rise);
                rise = Real(refinedRise);
                // a first step that moved the rise as little found it right
                // already, and a second would move it less
                if (lastStep <= kRefineAbove * QL_EPSILON * size)
                    break;
            }
            for (Size j = 0; j < n; ++j)
                xi[j] = Real(xiLong[j]);
            riseError = lastStep + QL_EPSILON * spread * fRounding +
                        longDoubleEpsilon() * spread * systemRounding;
        }
        // and the rise's own rounding to double
        riseError += QL_EPSILON * std::fabs(rise);
        checkBeyond(tLast, fLast, rise, riseError, dfs);

        Array fit(2 * n);
        std::copy(f, f + n, fit.begin());
        std::copy(xi, xi + n, fit.begin() + n);
        times_ = Array(t, t + n);
        fit_.swap(fit);
        n_ = n;
        tLast_ = tLast;
        lastDiscount_ = n > 0 ? dfs[index(n - 1)] : 1.0;
        // divided by the factor f was multiplied by, not scaled by P / f: a
        // last factor below the normal range of doubles (exp(-745)) keeps a
        // digit or none, and f with it
        lastRise_ = n > 0 ? rise / std::exp(omega_ * tLast) : 0.0;
    }

    void SmithWilsonExtrapolation::refuseFactor(const Array& times, const Real* sorted,
                                                Size i) const {
        // the times are distinct: each sorted one names its index
        auto indexOf = [&](Real t) {
            return Size(std::find(times.begin(), times.end(), t) - times.begin());
        };
        std::ostringstream why;
        why << refusal() << "its Wilson matrix is not positive definite: ";
        if (i == 0) {
            why << "time " << indexOf(sorted[0]) << " (" << sorted[0] << ") lies too close to 0";
        } else {
            // the time before it in order, the nearest of those it follows
            const Size a = indexOf(sorted[i - 1]), b = indexOf(sorted[i]);
            why << "times " << std::min(a, b) << " and " << std::max(a, b) << " ("
                << times[std::min(a, b)] << " and " << times[std::max(a, b)] << ", "
                << sorted[i] - sorted[i - 1] << " apart) lie too close together";
        }
        why << " for its alpha";
        QL_FAIL(why.str());
    }

    void SmithWilsonExtrapolation::checkBeyond(Time tLast, Real fLast, Real rise,
                                               Real riseError, const Array& dfs) const {
        // the largest error of a discount factor beyond tLast, relative to
        // the factor where that exceeds 1 (written so that NaN fails)
        Real error = QL_MAX_REAL;
        bool ufrTooLow = false;
        // the largest given factor, which the fit's rounding scales with
        const Size largest = Size(std::max_element(dfs.begin(), dfs.end()) - dfs.begin());
        bool factorsTooLarge = false;
        if (omega_ >= 0.0) {
            // both factors are at most 1: most fits pass without them
            if (riseError <= kSmithWilsonTolerance)
                return;
            // a bound on the discount factors' own error, not relative to
            // them: the rounding of P (1 + ufr)^t, and of the weights fitted
            // to it, grows with the given factors, and those far above 1 (a
            // zero rate of -60 % at 30 years) take it past the tolerance while
            // it stays within the tolerance of the largest; times too close
            // together for alpha take it past that as well
            error = std::exp(-omega_ * tLast) * riseReach(omega_, alpha_) * riseError;
            factorsTooLarge = error <= kSmithWilsonTolerance * dfs[largest];
        } else {
            // e^{-omega s} grows: relative to the factors while the fit's
            // limit fLast + rise stays positive, up to its turn through 0
            // when it does not
            const Real limit = fLast + rise;
            if (fLast > 0.0 && limit > 0.0) {
                error = riseError / std::min(fLast, limit);
            } else if (fLast > 0.0 && limit < 0.0) {
                const Time turn = tLast + std::log(rise / limit) / alpha_;
                error = std::exp(-omega_ * turn) * (fLast / -rise) * riseError;
            }
            ufrTooLow = riseError <= kSmithWilsonTolerance;
        }
        if (error <= kSmithWilsonTolerance)
            return;
        std::ostringstream why;
        // (not by how much: that bound moves with the last bits of the fit)
        why << refusal() << "its discount factors beyond the last time could be off by more than "
            << kSmithWilsonTolerance << " (";
        if (ufrTooLow)
            why << "its ufr lies too far below the curve's rates: P (1 + ufr)^t at the last time is "
                << fLast;
        else if (factorsTooLarge)
            why << "its discount factors lie too far above 1: discount factor " << largest
                << " of the fit is " << dfs[largest];
        else
            why << "its times lie too close together for its alpha";
        why << ")";
        QL_FAIL(why.str());
    }

    DiscountFactor SmithWilsonExtrapolation::discountImpl(Time t) const {
        if (n_ == 0)
            return std::exp(-omega_ * t);
        // From the last time on, the sum below in closed form: the kernel's
        // step from tLast is (1 - e^{-alpha (t - tLast)}) h_j for every j.
        // exp(-omega (t - tLast)) carries the rounding of t - tLast only,
        // where exp(-omega t) would carry omega t units in its last place;
        // two products, so that a factor that underflows is +0 as before.
        if (t >= tLast_) {
            const Time u = t - tLast_;
            const Real decay = std::exp(-omega_ * u);
            return decay * lastDiscount_ - decay * std::expm1(-alpha_ * u) * lastRise_;
        }
        /* Before it, the fit from the last time at or before t, whose value
           1 + sum_j xi_j K(t_k, t_j) the fit makes f_k (0 with f = 1 before
           the first): the sum of the kernel's steps shrinks to nothing at
           t_k, where the sum of the kernels themselves cancels to the
           rounding of its largest terms. */
        const Size k = std::upper_bound(times_.begin(), times_.end(), t) - times_.begin();
        const Time tk = k > 0 ? times_[k - 1] : 0.0;
        const Real* const xi = fit_.begin() + n_;
        Real s = k > 0 ? fit_[k - 1] : 1.0;
        for (Size j = 0; j < n_; ++j)
            s += xi[j] * wilsonStep(alpha_, tk, t, times_[j]);
        return std::exp(-omega_ * t) * s;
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
