/*
 * Builds the Heston model's QuantLib process, precomputes per-step coefficients for a grid, and
 * evolves price and variance with the quadratic-exponential scheme. build_timeGrid fills steps_
 * from the grid and the two curves. evolve_all reads them after prepare_timeGrid, takes two blocks
 * of normals per path (one for the price, one for the variance) and records the variance in
 * variance_. analytic_value uses the same per-step forwards with no randomness.
 */
#include <esg/models/equity/hestonmodel.hpp>
#include <esg/models/equity/equitymath.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <ql/quotes/simplequote.hpp>
#include <cmath>

namespace QuantLib {

    namespace {
        // Raises the text of boost's null-pointer assertion, so an empty curve is refused before
        // the Handle is built.
        Handle<YieldTermStructure> requiredCurve(const ext::shared_ptr<YieldTermStructure>& c) {
            QL_REQUIRE(c, "Boost assertion failed: px != 0");
            return Handle<YieldTermStructure>(c);
        }

        Real requireCorrelation(Real rho) {
            QL_REQUIRE(rho >= -1.0 && rho <= 1.0, "rho must be within [-1, 1]: " << rho);
            return rho;
        }
    }

    Heston_Model::Heston_Model(const std::string& name, Real x0,
                               const ext::shared_ptr<YieldTermStructure>& riskFreeCurve,
                               const ext::shared_ptr<YieldTermStructure>& dividendCurve, Real v0,
                               Real kappa, Real theta, Real sigma, Real rho)
    : Equity_2FactorModel(name, "Heston"),
      x0_(ext::make_shared<SimpleQuote>(requireFinite(x0, "x0"))),
      riskFreeTS_(requiredCurve(riskFreeCurve)), dividendTS_(requiredCurve(dividendCurve)),
      v0_(requireNonNegative(v0, "v0")), kappa_(requirePositive(kappa, "volRevertingSpeed")),
      theta_(requirePositive(theta, "longTermVol")), sigma_(requirePositive(sigma, "volOfVol")),
      rho_(requireCorrelation(rho)) {
        process_ = ext::make_shared<HestonProcess>(riskFreeTS_, dividendTS_, x0_, v0_, kappa_,
                                                   theta_, sigma_, rho_,
                                                   HestonProcess::QuadraticExponentialMartingale);
    }

    // Continuous forward of each curve over [t, t + dt], extrapolating past the curve's end; e.g.
    // r 3% and q 1% give 0.02, and over dt = 0.5 a muDt of 0.01.
    Rate Heston_Model::stepDrift(Time t, Time dt) const {
        return riskFreeTS_->forwardRate(t, t + dt, Continuous, NoFrequency, true).rate() -
               dividendTS_->forwardRate(t, t + dt, Continuous, NoFrequency, true).rate();
    }

    void Heston_Model::set_array(const TimeGridExt& grid) {
        Equity_2FactorModel::set_array(grid);
        // Reset to zeros whenever the grid is set, so variance_path never keeps a path of another
        // grid's length.
        variance_ = Array(grid.size(), 0.0);
    }

    void Heston_Model::build_timeGrid(const TimeGridExt& grid) const {
        // A grid of n points has n - 1 steps; an empty grid leaves steps_ empty.
        const Size N = grid.size() > 0 ? grid.size() - 1 : 0;
        steps_.resize(N);
        const Real kappa = kappa_, theta = theta_, sigma = sigma_, rho = rho_;
        for (Size i = 0; i < N; ++i) {
            const Time dt = grid.dt(i);
            Step& s = steps_[i];
            s.muDt = stepDrift(grid[i], dt) * dt;
            // ex is the decay of the variance's mean over the step: E[v'] = theta + (v - theta)
            // ex.
            s.ex = std::exp(-kappa * dt);
            // the conditional variance of v is v sv + s0
            s.sv = sigma * sigma * s.ex / kappa * (1 - s.ex);
            s.s0 = theta * sigma * sigma / (2 * kappa) * (1 - s.ex) * (1 - s.ex);
            // the log-price step: k0 + k1 v + k2 v' + sqrt(k3 v + k4 v') z (central weights)
            s.k1 = 0.5 * dt * (kappa * rho / sigma - 0.5) - rho / sigma;
            // k1 weights the variance at the step's start and k2 the next one; the rho / sigma
            // terms carry the part of the price noise tied to the variance's move.
            s.k2 = 0.5 * dt * (kappa * rho / sigma - 0.5) + rho / sigma;
            s.k3 = 0.5 * dt * (1 - rho * rho);
            s.k4 = 0.5 * dt * (1 - rho * rho);
            // A = k2 + k4 / 2 is the coefficient of v' in the log-price exponent; both branches'
            // martingale correction uses it.
            s.A = s.k2 + 0.5 * s.k4;
        }
    }

    void Heston_Model::analytic_value(Array& out, const TimeGridExt& grid, int) const {
        // Compounds each step's r - q forward: x0 = 100 with 2% over dt = 1 gives 102.02 at the
        // next point.
        equity::compoundPath(out, grid, x0(),
                             [&](Size i) { return stepDrift(grid[i], grid.dt(i)); });
    }

    void Heston_Model::process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                                    Size location, Size randomLocation) {
        // The process is appended, so its index in the list is the location the caller passes;
        // both indices are kept for evolve_all.
        processes.push_back(process_);
        location_ = location;
        random_location_ = randomLocation;
    }

    void Heston_Model::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms, Size,
                                  MultiPathExt& multiPath) const {
        const Size n = grid.size();
        if (n == 0)
            return;
        Array& path = evolution_row2(grid, randoms, multiPath);
        // Must come before steps_ is read, because steps_ holds the coefficients of the grid last
        // built.
        prepare_timeGrid(grid);
        // set_array may not have sized variance_ for this grid, so it is resized here.
        if (variance_.size() != n)
            variance_ = Array(n, 0.0);
        const Size N = n - 1;
        // Each factor takes N normals: the price's block starts at N times random_location_, and
        // the variance's block follows it directly.
        const Real* z1 = randoms.data() + N * random_location_;
        const Real* z2 = z1 + N;
        const CumulativeNormalDistribution phi;
        Real* out = path.begin();
        Real *used1 = used_random_arr_.begin(), *used2 = used_random_arr2_.begin();
        Real* var = variance_.begin();
        Real x = x0(), v = v0_;
        out[0] = x;
        var[0] = v;
        for (Size i = 0; i < N; ++i) {
            const Step& s = steps_[i];
            // Slot i + 1 holds the normals of step i, leaving slot 0 for the grid's starting
            // point.
            used1[i + 1] = z1[i];
            used2[i + 1] = z2[i];
            const Real m = theta_ + (v - theta_) * s.ex;
            // psi is the squared coefficient of variation of the next variance; e.g. psi = 1 gives
            // b2 = 2 - 1 + sqrt(2) = 2.414.
            const Real psi = (v * s.sv + s.s0) / (m * m);
            const Real drift = -(s.k1 + 0.5 * s.k3) * v;
            Real k0, next;
            // Below 1.5 the variance is drawn as a scaled squared normal; otherwise it is zero
            // with probability p and exponential above that.
            if (psi < 1.5) {
                // moment-matched squared normal
                const Real b2 = 2 / psi - 1 + std::sqrt(2 / psi * (2 / psi - 1));
                const Real b = std::sqrt(b2);
                const Real a = m / (1 + b2);
                // The log term below needs 1 - 2 A a > 0; otherwise the step fails.
                QL_REQUIRE(s.A < 1 / (2 * a), "illegal value");
                // k0 offsets the mean of exp(A v') and the drift term, so the price's conditional
                // mean grows by exp(muDt).
                k0 = -s.A * b2 * a / (1 - 2 * s.A * a) + 0.5 * std::log(1 - 2 * s.A * a) + drift;
                next = a * (b + z2[i]) * (b + z2[i]);
            } else {
                // mass at zero plus an exponential tail
                const Real p = (psi - 1) / (psi + 1);
                // p is the mass at zero: psi = 3 gives p = 0.5, so any uniform up to 0.5 sets the
                // next variance to 0.
                const Real beta = (1 - p) / m;
                // The variance's normal is mapped to a uniform through the normal CDF, then
                // inverted through the mixed distribution.
                const Real u = phi(z2[i]);
                // The exponential's moment generating function exists only for A < beta.
                QL_REQUIRE(s.A < beta, "illegal value");
                k0 = -std::log(p + beta * (1 - p) / (beta - s.A)) + drift;
                next = u <= p ? 0.0 : std::log((1 - p) / (1 - u)) / beta;
            }
            // k3 v + k4 next is never negative, because both variances are non-negative and |rho|
            // <= 1.
            x = x * std::exp(s.muDt + k0 + s.k1 * v + s.k2 * next +
                             std::sqrt(s.k3 * v + s.k4 * next) * z1[i]);
            v = next;
            out[i + 1] = x;
            var[i + 1] = v;
        }
        // The finished path is also copied into current_path_arr_, which must hold at least n
        // values.
        std::copy(out, out + n, current_path_arr_.begin());
    }

}
