/*
 * Prices and simulates a Cox-Ingersoll-Ross short rate with four constant parameters. They are
 * bound by reference to the base class's argument slots, so a calibration that writes those slots
 * is seen by every method. The constructor checks and installs r0, alpha, longterm and sigma, then
 * builds a SquareRootProcessQE from them. generateArguments rebuilds that process and drops the
 * cached step coefficients once new values arrive. The closed forms A and B price zero-coupon
 * bonds, and discountBondOption prices options on them with non-central chi-squared distributions.
 * For simulation, build_timeGrid precomputes per-step coefficients, which evolve_all obtains
 * through prepare_timeGrid before it steps each path with the quadratic-exponential scheme.
 */
#include <esg/models/shortrate/cir1factormodel.hpp>
#include <esg/models/shortrate/parameterdomain.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/math/distributions/chisquaredistribution.hpp>
#include <algorithm>
#include <cmath>
#include <sstream>

namespace QuantLib {

    namespace {
        // sigma > 0 and sigma^2 < 2 alpha longterm, strictly
        bool feller(Real sigma, Real alpha, Real longterm) {
            // Both sides are strict, so sigma = 0 fails. With alpha = 0.5 and longterm = 0.04 the
            // bound 2 alpha longterm is 0.04, so sigma must lie below 0.2. A NaN in any argument
            // makes a comparison false and also fails.
            return sigma > 0.0 && sigma * sigma < 2.0 * alpha * longterm;
        }
    }

    class CIR1F_Model::VolatilityConstraint::Impl : public Constraint::Impl {
      public:
        Impl(Real alpha, Real longterm) : alpha_(alpha), longterm_(longterm) {}
        // Only params[0], the single value of sigma's ConstantParameter, is tested, against the
        // alpha and longterm copied at construction.
        bool test(const Array& params) const override {
            return feller(params[0], alpha_, longterm_);
        }

      private:
        Real alpha_, longterm_;
    };

    CIR1F_Model::VolatilityConstraint::VolatilityConstraint(Real alpha, Real longterm)
    : Constraint(ext::make_shared<Impl>(alpha, longterm)) {}

    // reads the model's current alpha and longterm, so that a calibration
    // moving them tests sigma against the new values
    class CIR1F_Model::LiveVolatilityConstraint : public Constraint {
        class Impl : public Constraint::Impl {
          public:
            Impl(const Parameter& alpha, const Parameter& longterm)
            : alpha_(alpha), longterm_(longterm) {}
            bool test(const Array& params) const override {
                // Both parameters are evaluated at time 0 on each test, so a trial sigma is
                // checked against whatever alpha and longterm the model holds at that moment. The
                // references require the model to outlive the constraint.
                return feller(params[0], alpha_(0.0), longterm_(0.0));
            }

          private:
            const Parameter& alpha_;
            const Parameter& longterm_;
        };

      public:
        LiveVolatilityConstraint(const Parameter& alpha, const Parameter& longterm)
        : Constraint(ext::make_shared<Impl>(alpha, longterm)) {}
    };

    // The references are bound to arguments_ before the body runs, and each assignment replaces
    // the parameter in its slot. requireFinite checks r0, alpha, sigma and longterm in that order,
    // so the first non-finite one is the one reported.
    CIR1F_Model::CIR1F_Model(const std::string& name, Real r0, Real alpha, Real longterm,
                             Real sigma)
    : AffineShortRateModel(name, "CIR1F", 4), r0_(arguments_[0]),
      alpha_(arguments_[1]), longterm_(arguments_[2]), sigma_(arguments_[3]) {
        r0_ = ConstantParameter(requireFinite(r0, "r0"), PositiveConstraint());
        alpha_ = ConstantParameter(requireFinite(alpha, "alpha"), PositiveConstraint());
        sigma_ = ConstantParameter(requireFinite(sigma, "sigma"),
                                   VolatilityConstraint(alpha, longterm));
        longterm_ = ConstantParameter(requireFinite(longterm, "longterm"), PositiveConstraint());
        // The live constraint refers to alpha_ and longterm_, so it is installed only after both
        // are assigned.
        sigma_ = ConstantParameter(sigma, LiveVolatilityConstraint(alpha_, longterm_));
        // The process reads all four parameters, so it is built last.
        buildProcess();
    }

    void CIR1F_Model::buildProcess() {
        // Every call makes a new process from the time-0 values, so it never keeps values from
        // before the last calibration.
        process_ = ext::make_shared<SquareRootProcessQE>(longterm_(0.0), alpha_(0.0),
                                                         sigma(0.0), r0_(0.0));
    }

    void CIR1F_Model::generateArguments() {
        buildProcess();
        // Clearing the coefficients and forgetting the grid makes the next simulation rebuild them
        // in build_timeGrid from the new alpha, longterm and sigma.
        steps_.clear();
        forget_timeGrid();
    }

    std::string CIR1F_Model::domain_violation(const Array& params) const {
        // in the constructor's order: sigma is tested against alpha and
        // longterm before longterm's own sign
        const std::string outside =
            shortrate::firstNotPositive(params, {{0, "r0"}, {1, "alpha"}, {3, "sigma"}});
        // An empty string means r0, alpha and sigma are all strictly positive.
        if (!outside.empty())
            return outside;
        const Real alpha = params[1], longterm = params[2], sigma = params[3];
        // Example: alpha = 0.5, longterm = 0.04 and sigma = 0.25 give 0.0625, which is not below
        // 0.04, so the message reports 0.04.
        if (!feller(sigma, alpha, longterm)) {
            std::ostringstream text;
            text << "sigma = " << sigma << ", its square not below 2 alpha longterm = "
                 << 2.0 * alpha * longterm;
            return text.str();
        }
        return shortrate::firstNotPositive(params, {{2, "longterm"}});
    }

    std::vector<Real> CIR1F_Model::params() const {
        return {r0_(0.0), alpha_(0.0), longterm_(0.0), sigma(0.0)};
    }

    // ---------------------------------------------------------------- closed forms

    Real CIR1F_Model::B(Time t, Time T) const {
        // Example: k = 0.5 and s = 0.1 give h = sqrt(0.27) ≈ 0.520. At tau = 0, decay is 0 and B =
        // 0. As tau grows, decay tends to 1 and B tends to 2 / (k + h) ≈ 1.961.
        const Real k = alpha_(0.0), s = sigma(0.0);
        const Real h = std::sqrt(k * k + 2.0 * s * s);
        // 2 (e^{h tau} - 1) / (2h + (k+h)(e^{h tau} - 1)) scaled by e^{-h tau},
        // finite however long tau is
        const Real decay = -std::expm1(-h * (T - t));
        return 2.0 * decay / (2.0 * h * (1.0 - decay) + (k + h) * decay);
    }

    Real CIR1F_Model::A(Time t, Time T) const {
        // At tau = 0, decay is 0, log1p gives 0 and A = 1, as a bond maturing now requires.
        const Real k = alpha_(0.0), theta = longterm_(0.0), s = sigma(0.0);
        const Real s2 = s * s;
        const Real h = std::sqrt(k * k + 2.0 * s2);
        const Time tau = T - t;
        // ln(2h e^{(k+h)tau/2} / (2h + (k+h)(e^{h tau} - 1))) rewritten with
        // k - h = -2 s^2 / (k + h): as s -> 0 the ratio tends to 1 and the
        // direct form loses every digit to the division by s^2
        const Real kh = k + h;
        const Real decay = -std::expm1(-h * tau);
        const Real correction = std::log1p(-s2 * decay / (h * kh));
        return std::exp(-2.0 * k * theta * tau / kh - 2.0 * k * theta / s2 * correction);
    }

    Real CIR1F_Model::discountBondOption(Option::Type type, Real strike, Time maturity,
                                         Time bondMaturity) const {
        // With bondStart = maturity the strike bond matures at expiry, where A = 1 and B = 0. This
        // gives a plain option on the bond maturing at bondMaturity with strike K.
        return discountBondOption(type, strike, maturity, maturity, bondMaturity);
    }

    Real CIR1F_Model::discountBondOption(Option::Type type, Real strike, Time maturity,
                                         Time bondStart, Time bondMaturity) const {
        // A positive strike keeps the logarithm in rStar defined.
        QL_REQUIRE(strike > 0.0, "strike must be positive: " << strike);
        const Real r0 = r0_(0.0);
        const DiscountFactor discountStart = discountBond(0.0, bondStart, r0);
        const DiscountFactor discountEnd = discountBond(0.0, bondMaturity, r0);
        const Real k = alpha_(0.0), theta = longterm_(0.0), s = sigma(0.0);
        const Real s2 = s * s;
        const Real h = std::sqrt(k * k + 2.0 * s2);
        const Real bEnd = B(maturity, bondMaturity), bStart = B(maturity, bondStart);
        // the payoff P(T, end) - K P(T, start) is positive for r_T below rStar
        const Real rStar = std::log(A(maturity, bondMaturity) /
                                    (strike * A(maturity, bondStart))) / (bEnd - bStart);
        Real call;
        // At expiry no randomness remains, so the call is its intrinsic value on today's discount
        // factors.
        if (maturity < QL_EPSILON) {
            call = std::max(discountEnd - strike * discountStart, 0.0);
        } else {
            // r_T under the measure of the bond maturing at s is a scaled non-central
            // chi-squared: P(r_T < r) = chi2(2 r (rho + psi + B(T, s)); dof, ncp(s))
            // rho = 2h / (s^2 (e^{hT} - 1)) and growth = 2 rho^2 r0 e^{hT}, written
            // with e^{-hT} so that they tend to 0 instead of overflowing
            const Real w = std::exp(-h * maturity), decay = -std::expm1(-h * maturity);
            const Real scale = 2.0 * h / (s2 * decay);
            const Real rho = scale * w;
            const Real psi = (k + h) / s2;
            // dof = 4 k theta / s^2 exceeds 2 exactly when the Feller condition holds.
            const Real dof = 4.0 * k * theta / s2;
            const Real growth = 2.0 * scale * scale * r0 * w;
            const NonCentralCumulativeChiSquareDistribution chiEnd(dof,
                                                                   growth / (rho + psi + bEnd));
            const NonCentralCumulativeChiSquareDistribution chiStart(
                dof, growth / (rho + psi + bStart));
            call = discountEnd * chiEnd(2.0 * rStar * (rho + psi + bEnd)) -
                   strike * discountStart * chiStart(2.0 * rStar * (rho + psi + bStart));
        }
        // The put follows from parity: call - put = P(0, end) - K P(0, start).
        return type == Option::Call ? call : call - discountEnd + strike * discountStart;
    }

    // ---------------------------------------------------------------- simulation

    void CIR1F_Model::build_timeGrid(const TimeGridExt& grid) const {
        // The base grid state is built first. Only the n - 1 steps between points get
        // coefficients, and the last entry keeps its initial value because no step leaves the last
        // point.
        IR_1FactorModel::build_timeGrid(grid);
        const Size n = grid.size();
        const Real k = alpha_(0.0), theta = longterm_(0.0), s = sigma(0.0);
        steps_.assign(n, cir::StepCoefficients{1.0, 0.0, 0.0});
        for (Size i = 0; i + 1 < n; ++i)
            steps_[i] = cir::stepCoefficients(k, theta, s, grid.dt(i));
    }

    void CIR1F_Model::analytic_value(Array& out, const TimeGridExt& grid, int) const {
        // sigma does not enter, because the CIR conditional mean depends only on r0, alpha and
        // longterm.
        meanRevertingPath(out, grid, r0_(0.0), alpha_(0.0), longterm_(0.0));
    }

    void CIR1F_Model::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                 Size, MultiPathExt& multiPath) const {
        prepare_timeGrid(grid);
        const Real theta = longterm_(0.0);
        // The pointer is taken after prepare_timeGrid, so it addresses the coefficients of this
        // grid. The lambda copies the pointer, not the vector.
        const cir::StepCoefficients* c = steps_.data();
        step_path(grid, randoms, multiPath, r0_(0.0),
                  [=](Size i, Real r, Real z) { return cir::qeStep(r, theta, c[i], z); });
    }

}
