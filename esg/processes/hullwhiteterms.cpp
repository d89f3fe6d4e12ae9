/*
 * Computes the exact Gaussian integrals of a Hull-White model whose mean reversion and volatility
 * are constant or step-wise in time. The constructor finds each parameter's step times by probing
 * the parameter with the index values 0..n-1 and bisecting where the index changes. It then merges
 * those times into a sorted list of steps, each carrying the cumulative a integral, variance V and
 * convexity C at its start. stepAt finds the step that holds a time, and cumA, K, B, V, C and
 * stepVariance extend the stored start values to any time, walking across steps where an interval
 * spans several.
 */
#include <esg/processes/hullwhiteterms.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <cmath>
#include <limits>

namespace QuantLib {

    namespace {

        // steps beyond this time (in years) are not looked for
        const Time kProbeHorizon = 1000.0;
        // spot checks of a parameter that has no parameter values to probe with
        const Time kSampleTimes[] = {0.0, 0.25, 1.0, 2.5, 5.0, 10.0, 30.0, 100.0};

        // (1 - e^{-a L}) / a with its limit L
        Real beta(Real a, Time L) { return a == 0.0 ? L : -std::expm1(-a * L) / a; }

        // equal, with a not-a-number equal to itself (a refusal of such a value is not ours)
        bool same(Real x, Real y) { return x == y || (std::isnan(x) && std::isnan(y)); }

        void failNotStepwise(const char* name) {
            QL_FAIL(name << " must be constant or step-wise in time");
        }

        // index of the parameter value the parameter takes at t, probed with
        // the values 0, 1, ..., n-1
        class IndexProbe {
          public:
            // idx_ holds 0, 1, ..., n-1, so evaluating the implementation with it at t yields the
            // index of the value in force at t.
            IndexProbe(const Parameter& p, const char* name) : p_(p), name_(name), idx_(p.size()) {
                for (Size i = 0; i < idx_.size(); ++i)
                    idx_[i] = Real(i);
            }
            Size operator()(Time t) const {
                const Real v = p_.implementation()->value(idx_, t);
                const Real n = static_cast<Real>(idx_.size());
                // A result that is not an integer in [0, n) means the parameter is not a plain
                // step function of its values.
                if (!(v >= 0.0 && v < n && v == std::floor(v)))
                    failNotStepwise(name_);
                return static_cast<Size>(v);
            }

          private:
            const Parameter& p_;
            const char* name_;
            Array idx_;
        };

        // the first doubles at which the (non-decreasing) index changes in (lo, hi]
        void findJumps(const IndexProbe& f, Time lo, Size flo, Time hi, Size fhi,
                       std::vector<Time>& jumps) {
            // Equal indices at both ends end the search in that interval, which relies on the
            // index being non-decreasing.
            if (flo == fhi)
                return;
            const Time mid = lo + 0.5 * (hi - lo);
            // Once no double lies strictly between lo and hi, hi is the first time with the new
            // index.
            if (mid <= lo || mid >= hi) {
                jumps.push_back(hi);
                return;
            }
            const Size fmid = f(mid);
            findJumps(f, lo, flo, mid, fmid, jumps);
            findJumps(f, mid, fmid, hi, fhi, jumps);
        }

        // times in (0, horizon] where the parameter steps
        std::vector<Time> stepTimes(const Parameter& p, const char* name) {
            std::vector<Time> jumps;
            if (!p.implementation())
                failNotStepwise(name);
            // A parameter with no values is accepted only if its value at each sample time equals
            // its value at 0.
            if (p.size() == 0) {
                // nothing to probe with: accept a parameter that never changes
                const Real v0 = p(0.0);
                for (Time t : kSampleTimes)
                    if (!same(p(t), v0))
                        failNotStepwise(name);
                return jumps;
            }
            const IndexProbe f(p, name);
            const Size f0 = f(0.0), fh = f(kProbeHorizon);
            findJumps(f, 0.0, f0, kProbeHorizon, fh, jumps);
            // the value at every time must be the probed parameter value
            const Array& values = p.params();
            std::vector<Time> checks(1, 0.0);
            for (Time t : jumps)
                checks.push_back(t);
            for (Time t : kSampleTimes)
                checks.push_back(t);
            for (Time t : checks)
                if (!same(p(t), values[f(t)]))
                    failNotStepwise(name);
            return jumps;
        }
    }

    HullWhiteGaussianTerms::HullWhiteGaussianTerms(const Parameter& a, const Parameter& sigma) {
        std::vector<Time> starts = stepTimes(a, "the mean reversion");
        const std::vector<Time> s = stepTimes(sigma, "the volatility");
        starts.insert(starts.end(), s.begin(), s.end());
        // Time 0 is added so the first step always starts at 0, and sort with unique removes times
        // shared by both parameters.
        starts.push_back(0.0);
        std::sort(starts.begin(), starts.end());
        starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

        for (Time t : starts) {
            const Real at = a(t), st = sigma(t);
            // Equal values at a time where only a parameter's index changed add no step, so
            // consecutive steps always differ in a or sigma.
            if (!steps_.empty() && same(steps_.back().a, at) && same(steps_.back().sigma, st))
                continue;  // no change at this time: one step
            Step step{t, at, st, 0.0, 0.0, 0.0};
            if (!steps_.empty()) {
                const Step& p = steps_.back();
                const Time L = t - p.start;
                const Real e = std::exp(-p.a * L), b = beta(p.a, L);
                step.cumA = p.cumA + p.a * L;
                // Carries the variance across the previous step: V decays by e^{-2aL} and gains
                // sigma^2 beta(2a, L). With a = 0, sigma = 0.01 and L = 2 it gains 0.0002.
                step.V = p.V * e * e + p.sigma * p.sigma * beta(2.0 * p.a, L);
                // The convexity decays by e^{-aL}, gains the cross term b V and gains sigma^2 b^2
                // / 2. From start 0 with V = C = 0 this is the constant-parameter g^2 / 2.
                step.C = e * (p.C + b * p.V) + 0.5 * p.sigma * p.sigma * b * b;
            }
            steps_.push_back(step);
        }
    }

    Size HullWhiteGaussianTerms::stepAt(Time t) const {
        QL_REQUIRE(!steps_.empty(), "Hull-White terms without parameters");
        // The search starts after the first step, so any t before the second start, negative t
        // included, maps to step 0. With starts {0, 1, 3}, t = 2 gives step 1.
        auto it = std::upper_bound(steps_.begin() + 1, steps_.end(), t,
                                   [](Time x, const Step& s) { return x < s.start; });
        return Size(it - steps_.begin()) - 1;
    }

    Real HullWhiteGaussianTerms::cumA(Time t) const {
        const Step& s = steps_[stepAt(t)];
        return s.cumA + s.a * (t - s.start);
    }

    Real HullWhiteGaussianTerms::K(Time s, Time t) const { return std::exp(-(cumA(t) - cumA(s))); }

    Real HullWhiteGaussianTerms::B(Time t, Time T) const {
        // For T < t the integral is reversed with the decay rescaled, giving B(t, T) = -B(T, t) /
        // K(T, t).
        if (T < t)
            return -B(T, t) / K(T, t);
        Size k = stepAt(t);
        Real sum = 0.0, decay = 1.0;  // decay = K(t, u)
        Time u = t;
        while (u < T) {
            const Step& s = steps_[k];
            // Each pass integrates up to the next step start or T, whichever comes first, and
            // decay carries K(t, u) into the next step.
            const Time end = k + 1 < steps_.size() ? std::min(T, steps_[k + 1].start) : T;
            const Time L = end - u;
            sum += decay * beta(s.a, L);
            decay *= std::exp(-s.a * L);
            u = end;
            ++k;
        }
        return sum;
    }

    Real HullWhiteGaussianTerms::V(Time t) const {
        // Times at or before 0 have no accumulated variance or convexity.
        if (t <= 0.0)
            return 0.0;
        const Step& s = steps_[stepAt(t)];
        const Time L = t - s.start;
        const Real e = std::exp(-s.a * L);
        return s.V * e * e + s.sigma * s.sigma * beta(2.0 * s.a, L);
    }

    Real HullWhiteGaussianTerms::C(Time t) const {
        if (t <= 0.0)
            return 0.0;
        const Step& s = steps_[stepAt(t)];
        const Time L = t - s.start;
        const Real b = beta(s.a, L);
        return std::exp(-s.a * L) * (s.C + b * s.V) + 0.5 * s.sigma * s.sigma * b * b;
    }

    Real HullWhiteGaussianTerms::stepVariance(Time t0, Time t1) const {
        Size k = stepAt(t0);
        Real v = 0.0;
        Time u = t0;
        // Starts from zero at t0 and returns 0 when t1 <= t0; the variance from earlier steps
        // decays through each later step.
        while (u < t1) {
            const Step& s = steps_[k];
            const Time end = k + 1 < steps_.size() ? std::min(t1, steps_[k + 1].start) : t1;
            const Time L = end - u;
            const Real e = std::exp(-s.a * L);
            v = v * e * e + s.sigma * s.sigma * beta(2.0 * s.a, L);
            u = end;
            ++k;
        }
        return v;
    }

}
