/*
 * Implements a two-factor Gaussian short rate r = x + y + phi fitted to a yield curve. The
 * constructor binds four calibrated parameters to the argument slots and checks them and the
 * correlation. The same Parameter objects are shared with the shift phi and the G2ExtProcess, so
 * calibrated values reach both. Bond prices come from the curve and the variance V of the
 * integrated factors; bond options use Black's formula, and swaptions integrate
 * SwaptionPricingFunction over the first factor, solving at each point for the critical second
 * factor. For simulation, build_timeGrid caches per-step decays, standard deviations and phi,
 * which evolve_all reads to step both factors exactly and match_state reads to rebuild rates from
 * moment-matched factors.
 */
#include <esg/models/shortrate/g2extmodel.hpp>
#include <esg/models/shortrate/parameterdomain.hpp>
#include <esg/models/shortrate/shortratemath.hpp>
#include <esg/processes/model/ratecalcsupport.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <ql/math/integrals/gaussianquadratures.hpp>
#include <ql/math/integrals/segmentintegral.hpp>
#include <ql/math/solvers1d/brent.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <cmath>

namespace QuantLib {

    using namespace ratecalc;

    namespace {
        // dereferences the curve pointer: an empty one raises boost's "px != 0"
        const ext::shared_ptr<YieldTermStructure>&
        nonNullCurve(const ext::shared_ptr<YieldTermStructure>& curve) {
            (void)curve.operator->();
            return curve;
        }

        Real checkedCorrelation(Real rho) {
            // Both endpoints are allowed, and a NaN fails both comparisons, so it is rejected.
            QL_REQUIRE(rho >= -1.0 && rho <= 1.0,
                       "correlation must lie within [-1, 1]: " << rho);
            return rho;
        }

        // This is sqrt(2 pi), the divisor of the standard normal density applied at the end of
        // SwaptionPricingFunction::operator().
        const Real kSqrtTwoPi = 2.5066282746310002;

        // below this product of a speed and a time the closed forms below lose
        // digits to cancellation, and the integrals are summed numerically
        const Real kSlowSpeed = 1e-2;

        /* (1 - e^{-x t}) / x.  A calibration's trial point may put a mean
           reversion below zero (a finite difference across the boundary of
           the domain): there the closed forms go on with the same formula,
           as QuantLib's G2 does, so that the difference sees the function
           they continue. */
        Real speedB(Real x, Time t) {
            // For x at or above -kTinySpeed the shortrate::ouB form is used. More negative speeds
            // use the direct expression, where x is bounded away from zero.
            if (x > -shortrate::kTinySpeed)
                return shortrate::ouB(x, t);
            return -std::expm1(-x * t) / x;
        }

        //! made while the library loads and never destroyed (see forkguard.hpp)
        const GaussLegendreIntegration& gl = *new GaussLegendreIntegration(16);
        const CumulativeNormalDistribution& standardNormal = *new CumulativeNormalDistribution;

        // the integral of f over [0, tau] by 16-point Gauss-Legendre on segments no
        // longer than 1 / fastest (so that every exponential is smooth on each)
        template <class F>
        Real integrate(F f, Time tau, Real fastest) {
            // segments = ceil(fastest tau), clamped to [1, 1000]. For example, fastest = 2 over
            // tau = 10 gives 20 segments of 0.5, and a zero product still gives one segment.
            const Size segments =
                std::max<Size>(1, std::min<Size>(1000, Size(std::ceil(fastest * tau))));
            const Real h = tau / segments;
            Real sum = 0.0;
            for (Size k = 0; k < segments; ++k) {
                const Real left = k * h;
                // The rule's nodes on [-1, 1] are mapped onto [left, left + h], hence the h/2
                // weight and the shift to the segment's midpoint.
                sum += 0.5 * h * gl([&](Real u) { return f(left + 0.5 * h * (u + 1.0)); });
            }
            return sum;
        }

        /* int_0^tau B(a, s) B(b, s) ds
           = (tau - B(a, tau) - B(b, tau) + B(a + b, tau)) / (a b) */
        Real crossIntegral(Real a, Real b, Time tau) {
            // The closed form divides by a b and cancels the B terms against tau, so it is used
            // only when the slower speed times tau reaches kSlowSpeed. For example, a = 0.1, b =
            // 0.05 and tau = 1 give 0.05 and use the closed form, while a negative speed always
            // goes to quadrature.
            if (std::min(a, b) * tau >= kSlowSpeed)
                return (tau - speedB(a, tau) - speedB(b, tau) +
                        speedB(a + b, tau)) /
                       (a * b);
            return integrate(
                [a, b](Time s) { return speedB(a, s) * speedB(b, s); }, tau,
                std::max(std::fabs(a), std::fabs(b)));
        }

        /* int_0^T e^{-a s} B(b, s) ds = (B(a, T) - B(a + b, T)) / b */
        Real decayedIntegral(Real a, Real b, Time T) {
            // Only b divides here, so only b T decides the branch. The quadrature still resolves
            // the faster of the two speeds.
            if (b * T >= kSlowSpeed)
                return (speedB(a, T) - speedB(a + b, T)) / b;
            return integrate(
                [a, b](Time s) { return std::exp(-a * s) * speedB(b, s); }, T,
                std::max(std::fabs(a), std::fabs(b)));
        }
    }

    // ---------------------------------------------------------------- phi

    class G2Ext_Model::FittingParameter::Impl : public Parameter::Impl {
      public:
        Impl(Handle<YieldTermStructure> termStructure, const Parameter& a,
             const Parameter& sigma, const Parameter& b, const Parameter& eta, Real rho)
        : termStructure_(std::move(termStructure)), a_(a), sigma_(sigma), b_(b), eta_(eta),
          rho_(rho) {}
        Real value(const Array&, Time t) const override {
            // forwardRate(t, t, ...) is the instantaneous forward at t. At t = 0 both B terms
            // vanish, and phi equals it.
            const Rate f = termStructure_->forwardRate(t, t, Continuous, NoFrequency).rate();
            // The parameters are read at t through references, so phi follows a calibration. rho_
            // is a value taken at construction.
            const Real g = sigma_(t) * speedB(a_(t), t);
            const Real h = eta_(t) * speedB(b_(t), t);
            return f + (0.5 * g * g + 0.5 * h * h + rho_ * g * h);
        }

      private:
        Handle<YieldTermStructure> termStructure_;
        const Parameter& a_;
        const Parameter& sigma_;
        const Parameter& b_;
        const Parameter& eta_;
        Real rho_;
    };

    // phi has no arguments of its own and no constraint, so calibration moves it only through the
    // referenced parameters.
    G2Ext_Model::FittingParameter::FittingParameter(
        const Handle<YieldTermStructure>& termStructure, const Parameter& a,
        const Parameter& sigma, const Parameter& b, const Parameter& eta, Real rho)
    : Parameter(0, ext::make_shared<Impl>(termStructure, a, sigma, b, eta, rho),
                NoConstraint()) {}

    // ---------------------------------------------------------------- construction

    G2Ext_Model::G2Ext_Model(const std::string& name,
                             const ext::shared_ptr<YieldTermStructure>& fittingCurve,
                             Real alpha1, Real sigma1, Real alpha2, Real sigma2,
                             Real correlation, const std::vector<Date>& dates)
    : IR_2FactorModel(name, "G2EXT"), TwoFactorAffineModel(4),
      TermStructureConsistentModel(Handle<YieldTermStructure>(nonNullCurve(fittingCurve))),
      a_(arguments_[0]), sigma_(arguments_[1]), b_(arguments_[2]), eta_(arguments_[3]),
      rho_(0.0), dates_(dates) {
        // Checks run alpha1, sigma1, alpha2, sigma2, then the correlation, and the first failure
        // stops construction.
        a_ = ConstantParameter(requireFinite(alpha1, "alpha1"), PositiveConstraint());
        sigma_ = ConstantParameter(requireFinite(sigma1, "sigma1"), PositiveConstraint());
        b_ = ConstantParameter(requireFinite(alpha2, "alpha2"), PositiveConstraint());
        eta_ = ConstantParameter(requireFinite(sigma2, "sigma2"), PositiveConstraint());
        rho_ = checkedCorrelation(correlation);
        // phi and the process are built only after every parameter is set, from the same Parameter
        // objects. process_ then shares the G2ExtProcess.
        phi_ = FittingParameter(termStructure(), a_, sigma_, b_, eta_, rho_);
        g2Process_ = ext::make_shared<G2ExtProcess>(termStructure(), a_, sigma_, b_, eta_, rho_);
        process_ = g2Process_;
    }

    void G2Ext_Model::generateArguments() {
        // The process receives the new values, and forgetting the grid makes build_timeGrid
        // recompute phi and the step coefficients.
        g2Process_->setParameters(a_, sigma_, b_, eta_);
        forget_timeGrid();
    }

    std::string G2Ext_Model::domain_violation(const Array& params) const {
        // The correlation is not a calibration argument, so it is not tested here.
        return shortrate::firstNotPositive(
            params, {{0, "alpha1"}, {1, "sigma1"}, {2, "alpha2"}, {3, "sigma2"}});
    }

    std::vector<Real> G2Ext_Model::params() const {
        return {a_(0.0), sigma_(0.0), b_(0.0), eta_(0.0)};
    }

    Real G2Ext_Model::rate(Real, Real) const { QL_FAIL("not implemeted"); }
    Real G2Ext_Model::modelCapPrice(Real) const { QL_FAIL("not implemeted"); }
    Real G2Ext_Model::modelSwaptionPrice(Real) const { QL_FAIL("not implemeted"); }

    ext::shared_ptr<TwoFactorModel::ShortRateDynamics> G2Ext_Model::dynamics() const {
        QL_FAIL("not implemented");
    }

    ext::shared_ptr<YieldTermStructure> G2Ext_Model::model_yieldcurve() const {
        // The fitting curve itself is returned, because phi makes the model reprice it.
        return termStructure().currentLink();
    }

    DiscountFactor G2Ext_Model::discount(Time t) const {
        return termStructure()->discount(t, true);
    }

    // ---------------------------------------------------------------- closed forms

    Real G2Ext_Model::B(Real x, Time t) const { return speedB(x, t); }

    Real G2Ext_Model::V(Time t, Time T) const {
        // the variance of int_t^T (x + y) ds: int_t^T (sigma B(a, .) + eta B(b, .))^2
        // with the correlation, in forms that stay exact for slow mean reversions
        const Real a = a_(t), b = b_(t), sigma = sigma_(t), eta = eta_(t);
        const Time tau = T - t;
        // At tau = 0 every integral comes out as 0 (one segment of zero length), so V(t, t) = 0.
        return sigma * sigma * crossIntegral(a, a, tau) + eta * eta * crossIntegral(b, b, tau) +
               2.0 * rho_ * sigma * eta * crossIntegral(a, b, tau);
    }

    Real G2Ext_Model::A(Time t, Time T) const {
        const Handle<YieldTermStructure>& ts = termStructure();
        // At t = 0 the exponent is V(0, T) - V(0, T) + V(0, 0) = 0, so A(0, T) is the curve's P(0,
        // T).
        return ts->discount(T) / ts->discount(t) *
               std::exp(0.5 * (V(t, T) - V(0.0, T) + V(0.0, t)));
    }

    Real G2Ext_Model::discountBond(Time now, Time maturity, Real x, Real y) const {
        const Time tau = maturity - now;
        // With x = y = 0 and now = 0 this returns the curve's discount factor.
        return A(now, maturity) * std::exp(-B(a_(now), tau) * x - B(b_(now), tau) * y);
    }

    Real G2Ext_Model::sigmaP(Time t, Time s) const {
        // sigma B(a, s - t) x(t) + eta B(b, s - t) y(t): variances B(2a, t) sigma^2 ...
        const Real a = a_(t), b = b_(t), sigma = sigma_(t), eta = eta_(t);
        const Real ba = B(a, s - t), bb = B(b, s - t);
        const Real value = sigma * sigma * ba * ba * B(2.0 * a, t) +
                           eta * eta * bb * bb * B(2.0 * b, t) +
                           2.0 * rho_ * sigma * eta * ba * bb * B(a + b, t);
        // This is the total standard deviation of the bond's log price up to expiry t, not a
        // per-year volatility, which is what blackFormula takes.
        return std::sqrt(value);
    }

    Real G2Ext_Model::discountBondOption(Option::Type type, Real strike, Time maturity,
                                         Time bondMaturity) const {
        const Real v = sigmaP(maturity, bondMaturity);
        const Real f = termStructure()->discount(bondMaturity);
        const Real k = termStructure()->discount(maturity) * strike;
        // Strike and forward are both scaled by P(0, T), so the undiscounted Black value is
        // already the price P(0, S) N(d1) - K P(0, T) N(d2).
        return blackFormula(type, k, f, v);
    }

    // ---------------------------------------------------------------- swaption

    G2Ext_Model::SwaptionPricingFunction::SwaptionPricingFunction(
        Real a, Real sigma, Real b, Real eta, Real rho, Real w, Time start,
        std::vector<Time> payTimes, Rate fixedRate, const G2Ext_Model& model)
    : a_(a), sigma_(sigma), b_(b), eta_(eta), rho_(rho), w_(w), T_(start),
      t_(std::move(payTimes)), rate_(fixedRate), size_(t_.size()), A_(size_), Ba_(size_),
      Bb_(size_) {
        QL_REQUIRE(std::isfinite(a) && std::isfinite(b),
                   "swaption pricing needs finite mean reversions: " << a << ", " << b);
        QL_REQUIRE(start > 0.0, "swaption pricing needs a start after the reference date: "
                                    << start);
        QL_REQUIRE(size_ > 0, "swaption pricing needs at least one fixed payment");
        // sigmax_ and sigmay_ are the standard deviations of x(T) and y(T), and rhoxy_ is their
        // correlation.
        sigmax_ = sigma * std::sqrt(speedB(2.0 * a, T_));
        sigmay_ = eta * std::sqrt(speedB(2.0 * b, T_));
        rhoxy_ = rho * eta * sigma * speedB(a + b, T_) / (sigmax_ * sigmay_);
        // the factors' means under the T-forward measure:
        // mu_x = -(sigma^2 B(a, T)^2 / 2 + rho sigma eta int_0^T e^{-a s} B(b, s) ds)
        const Real ba = speedB(a, T_), bb = speedB(b, T_);
        mux_ = -(0.5 * sigma * sigma * ba * ba + rho * sigma * eta * decayedIntegral(a, b, T_));
        muy_ = -(0.5 * eta * eta * bb * bb + rho * sigma * eta * decayedIntegral(b, a, T_));
        // A and both loadings are cached per payment, because operator() runs at every integration
        // point.
        for (Size i = 0; i < size_; ++i) {
            A_[i] = model.A(T_, t_[i]);
            Ba_[i] = model.B(a, t_[i] - T_);
            Bb_[i] = model.B(b, t_[i] - T_);
        }
    }

    Real G2Ext_Model::SwaptionPricingFunction::SolvingFunction::operator()(Real y) const {
        Real value = 1.0;
        for (Size i = 0; i < lambda_.size(); ++i)
            value -= lambda_[i] * std::exp(-Bb_[i] * y);
        return value;
    }

    Real G2Ext_Model::SwaptionPricingFunction::operator()(Real x) const {
        const Real u = (x - mux_) / sigmax_;
        const Real txy = std::sqrt(1.0 - rhoxy_ * rhoxy_);
        Array lambda(size_);
        for (Size i = 0; i < size_; ++i) {
            // The first accrual runs from the start T to the first payment, and later ones run
            // between payments. The last cash flow adds the notional: a fixed rate of 0.03 paid
            // annually gives c = 0.03, then 1.03 at the end.
            const Time tau = i == 0 ? t_[0] - T_ : t_[i] - t_[i - 1];
            const Real c = i == size_ - 1 ? 1.0 + rate_ * tau : rate_ * tau;
            lambda[i] = c * A_[i] * std::exp(-Ba_[i] * x);
        }
        const SolvingFunction function(lambda, Bb_);
        Brent solver;
        solver.setMaxEvaluations(1000);
        // The critical y, searched from 0 within [-100, 100] to 1e-6, is where the fixed-rate bond
        // at T is worth par for this x.
        const Real yb = solver.solve(function, 1e-6, 0.0, -100.0, 100.0);
        const Real h1 = (yb - muy_) / (sigmay_ * txy) - rhoxy_ * (x - mux_) / (sigmax_ * txy);
        // The sum builds the payoff conditional on x: N(-w h1) - sum lambda_i e^{kappa_i} N(-w
        // h2_i).
        Real value = standardNormal(-w_ * h1);
        for (Size i = 0; i < size_; ++i) {
            const Real h2 = h1 + Bb_[i] * sigmay_ * txy;
            const Real kappa = -Bb_[i] * (muy_ - 0.5 * txy * txy * sigmay_ * sigmay_ * Bb_[i] +
                                          rhoxy_ * sigmay_ * (x - mux_) / sigmax_);
            value -= lambda[i] * standardNormal(-w_ * h2) * std::exp(kappa);
        }
        // The conditional payoff is weighted by the normal density of x(T), whose mean is mux_ and
        // whose standard deviation is sigmax_.
        return std::exp(-0.5 * u * u) * value / (sigmax_ * kSqrtTwoPi);
    }

    Real G2Ext_Model::swaption(const Swaption::arguments& arguments, Rate fixedRate,
                               Real range, Size intervals) const {
        QL_REQUIRE(!arguments.floatingResetDates.empty(), "swaption without floating resets");
        const Date ref = termStructure()->referenceDate();
        const DayCounter dc = termStructure()->dayCounter();
        // The option start is the first floating reset, measured from the curve's reference date
        // with its day counter.
        const Time start = dc.yearFraction(ref, arguments.floatingResetDates[0]);
        const Real w = arguments.type == Swap::Payer ? 1.0 : -1.0;
        std::vector<Time> fixedPayTimes(arguments.fixedPayDates.size());
        for (Size i = 0; i < fixedPayTimes.size(); ++i)
            fixedPayTimes[i] = dc.yearFraction(ref, arguments.fixedPayDates[i]);
        const SwaptionPricingFunction function(a_(start), sigma_(start), b_(start),
                                               eta_(start), rho_, w, start,
                                               std::move(fixedPayTimes), fixedRate, *this);
        // The integral covers mean plus or minus range standard deviations of x, split into
        // `intervals` pieces.
        const Real lower = function.mean_x() - range * function.stddev_x();
        const Real upper = function.mean_x() + range * function.stddev_x();
        const Real integral = SegmentIntegral(intervals)(function, lower, upper);
        // The integral is scaled by the nominal, the payer/receiver sign w and P(0, T).
        return arguments.nominal * w * termStructure()->discount(start) * integral;
    }

    // ---------------------------------------------------------------- simulation

    void G2Ext_Model::process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                                   Size location, Size randomLocation) {
        processes.push_back(process_);
        // random_location_ names the first of the two consecutive random rows that evolve_all
        // reads.
        location_ = location;
        random_location_ = randomLocation;
    }

    Real G2Ext_Model::value(const Array& x, Size, Time t) const {
        return phi_(t) + x[0] + x[1];
    }

    void G2Ext_Model::build_timeGrid(const TimeGridExt& grid) const {
        const Size n = grid.size();
        size_factor_paths(n);
        g2Process_->setParameters(a_, sigma_, b_, eta_);
        // All vectors have n entries. phi is filled at every point, but the step entries of the
        // last point stay 0 because no step leaves it.
        values_.phi.assign(n, 0.0);
        values_.expAdt.assign(n, 0.0);
        values_.expBdt.assign(n, 0.0);
        values_.stdXX.assign(n, 0.0);
        values_.stdYX.assign(n, 0.0);
        values_.stdYY.assign(n, 0.0);
        // The process's stdDeviation is taken at the zero state.
        const Array origin(2, 0.0);
        for (Size i = 0; i < n; ++i) {
            const Time t = grid[i];
            values_.phi[i] = phi_(t);
            if (i + 1 == n)
                break;
            const Time dt = grid.dt(i);
            values_.expAdt[i] = std::exp(-g2Process_->a(t) * dt);
            values_.expBdt[i] = std::exp(-g2Process_->b(t) * dt);
            // Only the lower triangle is read: x loads on z1 through S[0][0], while y loads on z1
            // through S[1][0] and on z2 through S[1][1], which carries the factors' correlation.
            const Matrix S = g2Process_->stdDeviation(t, origin, dt);
            values_.stdXX[i] = S[0][0];
            values_.stdYX[i] = S[1][0];
            values_.stdYY[i] = S[1][1];
        }
    }

    void G2Ext_Model::analytic_value(Array& out, const TimeGridExt& grid, int) const {
        const Size n = grid.size();
        checkOutput(out, n);
        for (Size i = 0; i < n; ++i)
            out[i] = phi_(grid[i]);
    }

    void G2Ext_Model::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                 Size, MultiPathExt& multiPath) const {
        const Size n = grid.size();
        // An empty grid leaves the path untouched.
        if (n == 0)
            return;
        prepare_timeGrid(grid);
        Array& path = evolution_row(grid, randoms, multiPath);
        // This buffer is reallocated only when the grid length changes.
        if (second_used_random_arr_.size() != n)
            second_used_random_arr_ = Array(n, 0.0);
        const Size N = n - 1, k = random_location_;
        // randoms holds rows of N draws. Row k drives x and row k + 1 drives y; for example, n = 5
        // and k = 2 read z1 from index 8 and z2 from index 12.
        const Real* z1 = randoms.data() + k * N;
        const Real* z2 = randoms.data() + (k + 1) * N;
        const Real *phi = values_.phi.data(), *ea = values_.expAdt.data(),
                   *eb = values_.expBdt.data(), *sxx = values_.stdXX.data(),
                   *syx = values_.stdYX.data(), *syy = values_.stdYY.data();
        Real *px = x_path_arr_.begin(), *py = y_path_arr_.begin(), *out = path.begin();
        Real *u1 = used_random_arr_.begin(), *u2 = second_used_random_arr_.begin();
        Real x = 0.0, y = 0.0;
        // At the first point both factors and the recorded draws are 0, and the rate is phi(0).
        px[0] = py[0] = u1[0] = u2[0] = 0.0;
        out[0] = phi[0];
        for (Size i = 0; i < N; ++i) {
            u1[i + 1] = z1[i];
            u2[i + 1] = z2[i];
            // Each factor decays by its step factor and adds its shock, the exact step for these
            // factors.
            x = x * ea[i] + z1[i] * sxx[i];
            y = y * eb[i] + z1[i] * syx[i] + z2[i] * syy[i];
            px[i + 1] = x;
            py[i + 1] = y;
            out[i + 1] = y + (x + phi[i + 1]);
        }
        // The rate path is also kept in current_path_arr_, which match_state later rewrites.
        std::copy(out, out + n, current_path_arr_.begin());
    }

    void G2Ext_Model::match_state(Array& state) const {
        const Size n = values_.phi.size();
        // state holds three rows of n values: the rate, then x, then y.
        QL_REQUIRE(state.size() == 3 * n, "momentmatching: a state of " << state.size()
                   << " values, not three rows of the grid's " << n << " - " << name_);
        QL_REQUIRE(x_aver_path_arr_.size() >= n && y_aver_path_arr_.size() >= n,
                   "momentmatching: no factor averages for " << n << " points - " << name_);
        if (current_path_arr_.size() != n)
            current_path_arr_ = Array(n);
        for (Size i = 0; i < n; ++i) {
            // Each factor is shifted by its average at that point, and the rate row is then
            // rebuilt as phi + x + y.
            x_path_arr_[i] = state[n + i] - x_aver_path_arr_[i];
            y_path_arr_[i] = state[2 * n + i] - y_aver_path_arr_[i];
            current_path_arr_[i] = values_.phi[i] + x_path_arr_[i] + y_path_arr_[i];
            state[i] = current_path_arr_[i];
        }
    }

}
