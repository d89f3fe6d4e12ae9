/*
 * Fits the Black-Karasinski shift phi to the curve's discount factors on a trinomial tree of the
 * OU factor, then simulates that factor exactly and exponentiates it. build_timeGrid runs the fit
 * and stepCoefficients for a grid and stores phi_, E_, S_ and V_; analytic_value and evolve_all
 * call prepare_timeGrid before reading them. generateArguments hands calibrated parameters to the
 * process and forgets the grid. test_generate fits and simulates on its own grid, leaving the
 * stored vectors untouched.
 */
#include <esg/models/shortrate/bk1factormodel.hpp>
#include <esg/models/shortrate/parameterdomain.hpp>
#include <esg/models/shortrate/parametervalues.hpp>
#include <esg/models/shortrate/shortratemath.hpp>
#include <esg/processes/ornsteinuhlenbeckprocess2.hpp>
#include <esg/processes/model/ratecalcsupport.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <ql/math/solvers1d/brent.hpp>
#include <algorithm>
#include <cmath>

namespace QuantLib {

    namespace {
        // Brent's accuracy, the half-width of its bracket for v, and its evaluation limit for each
        // tree step's fit.
        const Real kFitAccuracy = 1e-7;
        const Real kFitBound = 50.0;
        const Size kFitEvaluations = 1000;

        // instantaneous forward of the given curve
        Real positiveInitialForward(const YieldTermStructure& curve) {
            // forwardRate(0, 0) gives the instantaneous forward; it must be positive and finite
            // because phi starts at its logarithm.
            const Real r0 = curve.forwardRate(0.0, 0.0, Continuous, NoFrequency).rate();
            QL_REQUIRE(r0 > 0.0 && std::isfinite(r0),
                       "Black-Karasinski needs a positive initial forward rate: " << r0);
            return r0;
        }

        // the tree step's residual: the curve's bond price less the tree's
        // price when the node x_j = (jMin + j) dx of the step has the short
        // rate exp(v + x_j)
        class FitResidual {
          public:
            // Holds a reference to the state prices, so it must not be used after they are
            // replaced. jMin and dx are copied, so node() keeps this step's layout while the
            // caller moves on to the next step.
            FitResidual(const std::vector<Real>& statePrices, Integer jMin, Real dx, Time dt,
                        DiscountFactor bond)
            : statePrices_(statePrices), jMin_(jMin), dx_(dx), dt_(dt), bond_(bond) {}
            // Rises with v, since higher rates lower the tree's price, so there is one root. At
            // the first step (one node, price 1, x = 0), a bond of 0.97 over dt = 1 gives v =
            // ln(-ln 0.97) = -3.491.
            Real operator()(Real v) const {
                Real value = bond_;
                for (Size j = 0; j < statePrices_.size(); ++j)
                    value -= statePrices_[j] *
                             std::exp(-std::exp(v + node(j)) * dt_);
                return value;
            }
            Real node(Size j) const { return (jMin_ + static_cast<Integer>(j)) * dx_; }

          private:
            const std::vector<Real>& statePrices_;
            Integer jMin_;
            Real dx_;
            Time dt_;
            DiscountFactor bond_;
        };
    }

    // ---------------------------------------------------------------- dynamics

    BK1F_Model::Dynamics::Dynamics(const Parameter& fitting, Parameter& alpha, Parameter& sigma)
    : ShortRateDynamics(ext::make_shared<OrnsteinUhlenbeckProcess2>(alpha, sigma, 0.0, 0.0)),
      fitting_(fitting) {}

    // Inverse of shortRate; r must be positive for the logarithm.
    Real BK1F_Model::Dynamics::variable(Time t, Rate r) const {
        return std::log(r) - fitting_(t);
    }

    Rate BK1F_Model::Dynamics::shortRate(Time t, Real x) const {
        return std::exp(x + fitting_(t));
    }

    // ---------------------------------------------------------------- model

    BK1F_Model::BK1F_Model(const std::string& name,
                           const ext::shared_ptr<YieldTermStructure>& fittingCurve,
                           const Parameter& alphaPara, const Parameter& sigmaPara,
                           bool forwardMeasure, const std::vector<Date>& dates)
    : AffineShortRateModel(name, "BK1F", 2),
      TermStructureConsistentModel(Handle<YieldTermStructure>(fittingCurve)),
      alpha_(arguments_[0]), sigma_(arguments_[1]), dates_(dates),
      forwardMeasure_(forwardMeasure) {
        // an empty pointer raises boost's "px != 0"
        positiveInitialForward(*fittingCurve);
        // alpha_ and sigma_ refer to arguments_, so these assignments set the calibration
        // arguments themselves.
        alpha_ = requireFinite(alphaPara, "alpha");
        sigma_ = requireFinite(sigmaPara, "sigma");
        // The process shares the curve handle and the parameters; build_timeGrid fills its theta_
        // from the fit.
        bkProcess_ = ext::make_shared<BK1FactorProcess>(termStructure(), alpha_, sigma_);
        process_ = bkProcess_;
    }

    void BK1F_Model::generateArguments() {
        bkProcess_->setParameters(alpha_, sigma_);
        // Drops the grid's coefficients, so the fit and coefficients are rebuilt with the new
        // parameters on next use.
        forget_timeGrid();
    }

    std::string BK1F_Model::domain_violation(const Array& params) const {
        return shortrate::gaussianViolation(params, alpha_, sigma_, QL_MAX_REAL);
    }

    std::vector<Real> BK1F_Model::para_alpha() const { return parameterValues(alpha_); }

    std::vector<Real> BK1F_Model::para_sigma() const { return parameterValues(sigma_); }

    // Read from the curve on each call, so a change to the curve shows here without a refit.
    Real BK1F_Model::r0() const { return positiveInitialForward(**termStructure()); }

    Real BK1F_Model::A(Time, Time) const { QL_FAIL("not implemeted"); }

    Real BK1F_Model::B(Time t, Time T) const { return shortrate::ouB(alpha_(t), T - t); }

    DiscountFactor BK1F_Model::discount(Time t) const {
        return termStructure()->discount(t, true);
    }

    Real BK1F_Model::discountBondOption(Option::Type, Real, Time, Time) const {
        QL_FAIL("not implemeted");
    }

    // Returns the fitting curve itself, since the model's bond prices have no closed form here.
    ext::shared_ptr<YieldTermStructure> BK1F_Model::model_yieldcurve() const {
        return termStructure().currentLink();
    }

    // ---------------------------------------------------------------- fit

    void BK1F_Model::calc_fitting_theta_forward(const TimeGridExt&) const {
        QL_FAIL("not implemented - forward measure");
    }

    std::vector<Real> BK1F_Model::fit(const TimeGridExt& grid) const {
        const Size n = grid.size();
        // The tree's root is one node at time 0 with state price 1, so the grid must start there.
        QL_REQUIRE(n > 0, "Black-Karasinski fit on an empty grid");
        QL_REQUIRE(grid.front() == 0.0,
                   "Black-Karasinski fit needs a grid starting at 0: " << grid.front());
        // Every point starts at ln r0, which a one-point grid returns as it is.
        std::vector<Real> phi(n, std::log(r0()));
        if (n == 1)
            return phi;
        // QuantLib's trinomial tree of y (x0 = 0) built one step at a time:
        // only the current step's state prices and branching are kept, so
        // memory is the tree's width, not its size (fine grids over decades
        // have millions of nodes)
        Parameter alpha = alpha_, sigma = sigma_;
        const OrnsteinUhlenbeckProcess2 process(alpha, sigma, 0.0, 0.0);
        const Real sqrt3 = std::sqrt(3.0);
        // prices are the Arrow-Debreu prices of the current step's nodes; with jMin = 0 and dx =
        // 0, the single root sits at x = 0.
        std::vector<Real> prices(1, 1.0), next, drift;
        std::vector<Integer> target;
        Integer jMin = 0;
        Real dx = 0.0;
        Brent solver;
        solver.setMaxEvaluations(kFitEvaluations);
        // Each search starts from the previous step's root, and the first starts at 1.
        Real v = 1.0;
        for (Size i = 0; i + 1 < n; ++i) {
            const Time t = grid[i], dt = grid.dt(i);
            // Step i's residual prices the bond maturing at t_{i+1}, so phi[i] is the shift
            // applied over [t_i, t_{i+1}].
            const FitResidual residual(prices, jMin, dx, dt,
                                       termStructure()->discount(grid[i + 1]));
            v = solver.solve(residual, kFitAccuracy, v, -kFitBound, kFitBound);
            phi[i] = v;
            // The last step needs no branching, since no further bond is fitted.
            if (i + 2 == n)
                break;
            // branching to the next step: node j goes to k - 1, k, k + 1
            const Real v2 = process.variance(t, 0.0, dt), sd = std::sqrt(v2);
            // a step without variance has no tree spacing to branch on
            QL_REQUIRE(v2 > 0.0, "Black-Karasinski fit needs a positive volatility on each "
                                 "step: none at t = " << t);
            // The spacing follows the trinomial rule dx = sqrt(3 Var); a zero variance would leave
            // no spacing, which is why the check above is needed.
            const Real dxNext = sd * sqrt3;
            const Size width = prices.size();
            target.resize(width);
            drift.resize(width);
            Integer kMin = QL_MAX_INTEGER, kMax = QL_MIN_INTEGER;
            for (Size j = 0; j < width; ++j) {
                const Real m = process.expectation(t, residual.node(j), dt);
                // Each node's expected next value is rounded to the nearest node k; e.g. m /
                // dxNext = 1.4 gives k = 1 and e = 0.4 dxNext.
                const Integer k = Integer(std::floor(m / dxNext + 0.5));
                target[j] = k;
                drift[j] = m - k * dxNext;
                kMin = std::min(kMin, k);
                kMax = std::max(kMax, k);
            }
            // Each k spreads to k - 1, k and k + 1, so the next step spans kMin - 1 to kMax + 1,
            // two slots wider than the targets.
            next.assign(static_cast<Size>(kMax - kMin + 3), 0.0);
            for (Size j = 0; j < width; ++j) {
                const Real e = drift[j], e2 = e * e, e3 = e * sqrt3;
                // The node's state price, discounted over the step at its own rate exp(v + x_j).
                const Real q =
                    prices[j] * std::exp(-std::exp(v + residual.node(j)) * dt);
                Real* to = &next[static_cast<Size>(target[j] - kMin)];
                // The three probabilities sum to 1 and match the mean offset e and the variance
                // v2; for e = 0 they are 1/6, 2/3 and 1/6.
                to[0] += q * ((1.0 + e2 / v2 - e3 / sd) / 6.0);
                to[1] += q * ((2.0 - e2 / v2) / 3.0);
                to[2] += q * ((1.0 + e2 / v2 + e3 / sd) / 6.0);
            }
            prices.swap(next);
            // next[0] is node kMin - 1, which sets the new offset.
            jMin = kMin - 1;
            dx = dxNext;
        }
        // No bond is fitted after the last point, so its phi repeats the one before.
        phi[n - 1] = phi[n - 2];
        return phi;
    }

    void BK1F_Model::calc_fitting_theta(const TimeGridExt& grid) const { phi_ = fit(grid); }

    // ---------------------------------------------------------------- simulation

    void BK1F_Model::build_timeGrid(const TimeGridExt& grid) const {
        // The base grid setup runs first; the forward-measure flag then fails before any fitting.
        IR_1FactorModel::build_timeGrid(grid);
        if (forwardMeasure_)
            calc_fitting_theta_forward(grid);
        // The process gets the current parameters and then the fitted shift, so it matches the
        // simulation.
        bkProcess_->setParameters(alpha_, sigma_);
        phi_ = fit(grid);
        bkProcess_->theta_ = phi_;
        stepCoefficients(grid, E_, S_, V_);
    }

    // For each step, E = e^{-a dt} and S is the step's standard deviation of y. V[i + 1] = V[i]
    // E^2 + S^2, starting from V[0] = 0 because y(0) = 0. The last point's E and S stay 0. E.g. a
    // = 0.1 and dt = 1 give E = 0.905.
    void BK1F_Model::stepCoefficients(const TimeGridExt& grid, std::vector<Real>& E,
                                      std::vector<Real>& S, std::vector<Real>& V) const {
        const Size n = grid.size();
        E.assign(n, 0.0);
        S.assign(n, 0.0);
        V.assign(n, 0.0);
        for (Size i = 0; i + 1 < n; ++i) {
            const Time t = grid[i], dt = grid.dt(i);
            // alpha and sigma are read at the step's start and held over the whole step.
            const Real a = alpha_(t);
            E[i] = std::exp(-a * dt);
            S[i] = sigma_(t) * shortrate::ouStdDevFactor(a, dt);
            V[i + 1] = V[i] * E[i] * E[i] + S[i] * S[i];
        }
    }

    std::vector<std::vector<Real>> BK1F_Model::test_generate(Size nPaths, Size horizon,
                                                             Size stepsPerYear,
                                                             Size seed) const {
        QL_REQUIRE(horizon >= 1, "horizon must be at least 1 year");
        QL_REQUIRE(stepsPerYear >= 1, "steps per year must be at least 1");
        // An equally spaced grid of steps intervals over horizon years, fitted separately from the
        // scenario grid.
        const Size steps = horizon * stepsPerYear;
        const TimeGridExt grid(Real(horizon), steps);
        const std::vector<Real> phi = fit(grid);
        std::vector<Real> E, S, V;
        stepCoefficients(grid, E, S, V);
        // One normal per step for each path.
        PseudoRandom::rsg_type rsg = PseudoRandom::make_sequence_generator(steps, seed);
        std::vector<std::vector<Real>> result;
        result.reserve(nPaths);
        for (Size k = 0; k < nPaths; ++k) {
            const std::vector<Real>& z = rsg.nextSequence().value;
            std::vector<Real> path(steps + 1);
            Real y = 0.0;
            // y starts at 0, so the first rate is exp(phi[0]).
            path[0] = std::exp(phi[0]);
            for (Size i = 0; i < steps; ++i) {
                // Exact OU transition; the rate at the step's end then uses that point's shift.
                y = y * E[i] + z[i] * S[i];
                path[i + 1] = std::exp(phi[i + 1] + y);
            }
            result.push_back(std::move(path));
        }
        return result;
    }

    void BK1F_Model::analytic_value(Array& out, const TimeGridExt& grid, int) const {
        const Size n = grid.size();
        ratecalc::checkOutput(out, n);
        if (n == 0)
            return;
        // Fills phi_ and V_ for this grid before they are read.
        prepare_timeGrid(grid);
        // Mean of a lognormal: phi = -3.5 with V = 0.04 gives exp(-3.48) = 0.0308.
        for (Size i = 0; i < n; ++i)
            out[i] = std::exp(phi_[i] + 0.5 * V_[i]);
    }

    void BK1F_Model::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                Size, MultiPathExt& multiPath) const {
        prepare_timeGrid(grid);
        // The lambdas capture raw pointers into E_, S_ and phi_, so these vectors must not be
        // rebuilt while step_path runs; y starts at 0.
        const Real *E = E_.data(), *S = S_.data(), *phi = phi_.data();
        step_path(
            grid, randoms, multiPath, 0.0,
            [=](Size i, Real y, Real z) { return y * E[i] + z * S[i]; },
            [=](Size i, Real y) { return std::exp(phi[i] + y); });
    }

}
