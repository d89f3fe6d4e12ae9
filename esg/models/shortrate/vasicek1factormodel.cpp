#include <esg/models/shortrate/vasicek1factormodel.hpp>
#include <esg/models/shortrate/parameterdomain.hpp>
#include <esg/models/shortrate/shortratemath.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <ql/processes/ornsteinuhlenbeckprocess.hpp>
#include <cmath>

namespace QuantLib {

    Vasicek1F_Model::Vasicek1F_Model(const std::string& name, Real r0, Real alpha,
                                     Real longterm, Real sigma)
    : AffineShortRateModel(name, "Vasicek1F", 4), r0_(arguments_[0]),
      alpha_(arguments_[1]), theta_(arguments_[2]), sigma_(arguments_[3]) {
        r0_ = ConstantParameter(requireFinite(r0, "r0"), PositiveConstraint());
        alpha_ = ConstantParameter(requireFinite(alpha, "alpha"), PositiveConstraint());
        sigma_ = ConstantParameter(requireFinite(sigma, "sigma"), PositiveConstraint());
        theta_ = ConstantParameter(requireFinite(longterm, "longterm"), PositiveConstraint());
        buildProcess();
    }

    void Vasicek1F_Model::buildProcess() {
        // a calibration's trial point may put the volatility just below zero
        // (a finite difference across it), where QuantLib's process refuses
        // it; the process is rebuilt from the result, which is inside the
        // domain, and the law of the rate is the same for either sign
        process_ = ext::make_shared<OrnsteinUhlenbeckProcess>(
            alpha_(0.0), std::fabs(sigma_(0.0)), r0_(0.0), theta_(0.0));
    }

    void Vasicek1F_Model::generateArguments() {
        buildProcess();
        E_.clear();
        S_.clear();
        forget_timeGrid();
    }

    std::string Vasicek1F_Model::domain_violation(const Array& params) const {
        // in the constructor's order
        return shortrate::firstNotPositive(
            params, {{0, "r0"}, {1, "alpha"}, {3, "sigma"}, {2, "longterm"}});
    }

    std::vector<Real> Vasicek1F_Model::params() const {
        return {r0_(0.0), alpha_(0.0), theta_(0.0), sigma_(0.0)};
    }

    // ---------------------------------------------------------------- closed forms

    Real Vasicek1F_Model::B(Time t, Time T) const {
        return shortrate::ouB(alpha_(0.0), T - t);
    }

    Real Vasicek1F_Model::A(Time t, Time T) const {
        const Real a = alpha_(0.0), s = sigma_(0.0);
        const Time tau = T - t;
        // ln A = theta (B - tau) - s^2/(2a^2) (B - tau) - s^2 B^2 / (4a), its last two
        // terms summed without cancellation
        return std::exp(theta_(0.0) * (B(t, T) - tau) + shortrate::ouBondConvexity(a, s, tau));
    }

    Real Vasicek1F_Model::discountBondOption(Option::Type type, Real strike, Time maturity,
                                             Time bondMaturity) const {
        return discountBondOption(type, strike, maturity, maturity, bondMaturity);
    }

    Real Vasicek1F_Model::discountBondOption(Option::Type type, Real strike, Time maturity,
                                             Time bondStart, Time bondMaturity) const {
        const Real a = alpha_(0.0);
        // the deviation of ln(P(T, end) / P(T, start)) at T: B(start, end) times the
        // rate's deviation carried from T to the start; the price depends on the
        // volatility through its square, so a calibration's trial point with a
        // negative one (a finite difference across zero) prices as its opposite
        const Real v = std::fabs(maturity) < QL_EPSILON
                           ? 0.0
                           : std::fabs(sigma_(0.0) * B(bondStart, bondMaturity) *
                                       std::exp(-a * (bondStart - maturity)) *
                                       shortrate::ouStdDevFactor(a, maturity));
        const Real r0 = r0_(0.0);
        const Real f = discountBond(0.0, bondMaturity, r0);
        const Real k = discountBond(0.0, bondStart, r0) * strike;
        return blackFormula(type, k, f, v);
    }

    // ---------------------------------------------------------------- simulation

    void Vasicek1F_Model::build_timeGrid(const TimeGridExt& grid) const {
        IR_1FactorModel::build_timeGrid(grid);
        QL_REQUIRE(ext::dynamic_pointer_cast<OrnsteinUhlenbeckProcess>(process_),
                   "OrnsteinUhlenbeckProcess is required");
        const Size n = grid.size();
        const Real a = alpha_(0.0), s = sigma_(0.0);
        E_.assign(n, 0.0);
        S_.assign(n, 0.0);
        for (Size i = 0; i + 1 < n; ++i) {
            const Time dt = grid.dt(i);
            E_[i] = std::exp(-a * dt);
            S_[i] = s * shortrate::ouStdDevFactor(a, dt);
        }
    }

    void Vasicek1F_Model::analytic_value(Array& out, const TimeGridExt& grid, int) const {
        meanRevertingPath(out, grid, r0_(0.0), alpha_(0.0), theta_(0.0));
    }

    void Vasicek1F_Model::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                     Size, MultiPathExt& multiPath) const {
        prepare_timeGrid(grid);
        const Real theta = theta_(0.0);
        const Real *E = E_.data(), *S = S_.data();
        step_path(grid, randoms, multiPath, r0_(0.0), [=](Size i, Real r, Real z) {
            return (theta + (r - theta) * E[i]) + z * S[i];
        });
    }

}
