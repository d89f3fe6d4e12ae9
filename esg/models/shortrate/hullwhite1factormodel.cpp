/*
 * A one-factor Hull-White short-rate model fitted to a yield curve, whose parameters alpha and
 * sigma are checked at construction and passed to a HullWhite1FactorProcess. The closed forms (B,
 * A, bond options) use the constant-parameter formulas when the process's Gaussian terms report
 * constant parameters, and those terms otherwise. For simulation, build_timeGrid stores per-step
 * coefficients E, M and S, and evolve_all steps the rate as r E + M + z S. generateArguments
 * clears those coefficients whenever the parameters change, so the next evolve_all rebuilds them
 * through prepare_timeGrid.
 */
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/models/shortrate/parameterdomain.hpp>
#include <esg/models/shortrate/parametervalues.hpp>
#include <esg/math/constants.hpp>
#include <esg/processes/model/ratecalcsupport.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/pricingengines/blackformula.hpp>
#include <cmath>

namespace QuantLib {

    namespace {

        // instantaneous forward of the given curve; an empty pointer raises
        // boost's "px != 0"
        Real initialForward(const YieldTermStructure& curve) {
            // Takes the continuously compounded forward over a zero-length interval at time 0 and
            // requires it to be finite.
            return requireFinite(curve.forwardRate(0.0, 0.0, Continuous, NoFrequency).rate(),
                                 "fittingCurve's instantaneous forward at 0");
        }
        Real initialForward(const ext::shared_ptr<YieldTermStructure>& curve) {
            return initialForward(*curve);
        }

        /* a volatility so large that the short rate's variance over the date
           range (sigma^2 t, t up to the span of the date range) overflows
           gives infinite paths */
        Real largestSigma() { return std::sqrt(QL_MAX_REAL) / maxTimeSpan(); }

        //! every value finite and not beyond largestSigma()
        const Parameter& checkedSigma(const Parameter& sigma) {
            // Only the size of a value is bounded, so negative sigma values pass; the bound is the
            // square root of the largest real divided by the span of the date range.
            requireFinite(sigma, "sigma");
            const Real largest = largestSigma();
            const Array& values = sigma.params();
            for (Size i = 0; i < values.size(); ++i)
                QL_REQUIRE(std::fabs(values[i]) <= largest,
                           "sigma value " << i << " is too large (the variance of the short "
                           "rate over the date range overflows beyond " << largest << "): "
                           << values[i]);
            return sigma;
        }
    }

    // arguments_ holds two parameters (alpha first, sigma second); both are checked and stored
    // before the process is built, so the process starts with the checked values. The starting
    // rate is the fitting curve's instantaneous forward at 0.
    HullWhite1Factor_Model::HullWhite1Factor_Model(
        const std::string& name, const ext::shared_ptr<YieldTermStructure>& fittingCurve,
        const Parameter& alphaPara, const Parameter& sigmaPara, const std::vector<Date>& dates)
    : IR_1FactorModel(name, "HullWhite1F"), OneFactorAffineModelExt(2),
      TermStructureConsistentModel(Handle<YieldTermStructure>(fittingCurve)),
      r0_(initialForward(fittingCurve)), alpha_(arguments_[0]), sigma_(arguments_[1]),
      dates_(dates) {
        alpha_ = requireFinite(alphaPara, "alpha");
        sigma_ = checkedSigma(sigmaPara);
        process_ = ext::make_shared<HullWhite1FactorProcess>(termStructure(), alpha_, sigma_);
    }

    ext::shared_ptr<HullWhite1FactorProcess> HullWhite1Factor_Model::hwProcess() const {
        // process_ is held through its base type; any other process type raises here.
        auto p = ext::dynamic_pointer_cast<HullWhite1FactorProcess>(process_);
        QL_REQUIRE(p, "HullWhite1FactorProcess is required");
        return p;
    }

    // Runs after the parameters change. It pushes them into the process if the process is a
    // HullWhite1FactorProcess, then drops the step coefficients and the remembered grid, so the
    // next evolve_all rebuilds both with the new parameters.
    void HullWhite1Factor_Model::generateArguments() {
        if (auto p = ext::dynamic_pointer_cast<HullWhite1FactorProcess>(process_))
            p->setParameters(alpha_, sigma_);
        // the step coefficients were computed with the old parameters
        E_.clear();
        M_.clear();
        S_.clear();
        forget_timeGrid();
    }

    std::string HullWhite1Factor_Model::domain_violation(const Array& params) const {
        // Checks trial parameters with the same sigma bound as the constructor.
        return shortrate::gaussianViolation(params, alpha_, sigma_, largestSigma());
    }

    std::vector<Real> HullWhite1Factor_Model::para_alpha() const { return parameterValues(alpha_); }

    std::vector<Real> HullWhite1Factor_Model::para_sigma() const { return parameterValues(sigma_); }

    // ---------------------------------------------------------------- closed forms

    const HullWhiteGaussianTerms& HullWhite1Factor_Model::terms() const {
        return hwProcess()->terms();
    }

    // Varying parameters defer to the process's terms. For constant ones, B = (1 - e^{-a (T-t)}) /
    // a, e.g. a = 0.1, T - t = 5 gives 3.935; below sqrt machine epsilon the limit T - t avoids
    // dividing by a near-zero a.
    Real HullWhite1Factor_Model::B(Time t, Time T) const {
        const HullWhiteGaussianTerms& terms = this->terms();
        if (!terms.isConstant())
            return terms.B(t, T);
        const Real a = alpha_(t);
        if (a < sqrtMachineEpsilon)
            return T - t;
        return (1.0 - std::exp(-a * (T - t))) / a;
    }

    // Prefactor of P(t, T) that fits the curve: the curve's ratio d2/d1 times exp(B f(t) minus a
    // variance term). With constant parameters the variance term is sigma^2 B^2 (1 - e^{-2at}) /
    // (4a), written as 0.25 (sigma B)^2 B(0, 2t); otherwise it is 0.5 B^2 V(t) from the process's
    // terms.
    Real HullWhite1Factor_Model::A(Time t, Time T) const {
        const Handle<YieldTermStructure>& ts = termStructure();
        const DiscountFactor d1 = ts->discount(t);
        const DiscountFactor d2 = ts->discount(T);
        const Rate forward = ts->forwardRate(t, t, Continuous, NoFrequency).rate();
        const Real b = B(t, T);
        const HullWhiteGaussianTerms& terms = this->terms();
        if (!terms.isConstant())
            return std::exp(b * forward - 0.5 * b * b * terms.V(t)) * d2 / d1;
        const Real temp = sigma_(t) * b;
        const Real value = b * forward - 0.25 * temp * temp * B(0.0, 2.0 * t);
        return std::exp(value) * d2 / d1;
    }

    Real HullWhite1Factor_Model::sigma(Time t) const { return sigma_(t); }

    // Reads the curve now rather than returning the cached r0_, which is refreshed only when a
    // grid is built.
    Real HullWhite1Factor_Model::r0() const { return initialForward(**termStructure()); }

    ext::shared_ptr<OneFactorModel::ShortRateDynamics> HullWhite1Factor_Model::dynamics() const {
        QL_FAIL("not implemented");
    }

    DiscountFactor HullWhite1Factor_Model::discount(Time t) const {
        // Extrapolation is allowed, so times beyond the curve's range still give a discount.
        return termStructure()->discount(t, true);
    }

    Real HullWhite1Factor_Model::discountBondOption(Option::Type type, Real strike,
                                                    Time maturity, Time bondMaturity) const {
        // Passing the maturity as the bond's start makes the option's expiry and the bond's start
        // the same, so the exp(-a (bondStart - maturity)) factor below is 1.
        return discountBondOption(type, strike, maturity, maturity, bondMaturity);
    }

    Real HullWhite1Factor_Model::discountBondOption(Option::Type type, Real strike,
                                                    Time maturity, Time bondStart,
                                                    Time bondMaturity) const {
        const Real a = alpha_(maturity), s = sigma_(maturity);
        const HullWhiteGaussianTerms& terms = this->terms();
        // the log bond ratio's deviation at the maturity: B(start, end) times
        // the rate's deviation carried from the maturity to the bond's start;
        // constant parameters: variance factor (1 - e^{-2aT}) / (2a), limit T; the
        // price depends on the volatility through its square, so a calibration's
        // trial point with a negative one (a finite difference across zero)
        // prices as its opposite
        const Real b = B(bondStart, bondMaturity);
        const Real v = !terms.isConstant()
                           ? b * terms.K(maturity, bondStart) * std::sqrt(terms.V(maturity))
                       : a < sqrtMachineEpsilon
                           ? std::fabs(s * b * std::sqrt(maturity))
                           : std::fabs(s * b * std::exp(-a * (bondStart - maturity)) *
                                       std::sqrt(0.5 * (1.0 - std::exp(-2.0 * a * maturity)) / a));
        // Black's formula on the forward P(0, bondMaturity) with strike P(0, bondStart) * strike
        // and total deviation v. E.g. a = 0.1, s = 0.01, maturity 1, bond from 1 to 5: b = 3.297,
        // factor sqrt(0.906) = 0.952, so v = 0.0314.
        const Real f = termStructure()->discount(bondMaturity);
        const Real k = termStructure()->discount(bondStart) * strike;
        return blackFormula(type, k, f, v);
    }

    ext::shared_ptr<YieldTermStructure> HullWhite1Factor_Model::model_yieldcurve() const {
        return termStructure().currentLink();
    }

    Real HullWhite1Factor_Model::rate(Real, Real) const { QL_FAIL("not implemeted"); }
    Real HullWhite1Factor_Model::modelCapPrice(Real) const { QL_FAIL("not implemeted"); }
    Real HullWhite1Factor_Model::modelSwaptionPrice(Real) const { QL_FAIL("not implemeted"); }

    // ---------------------------------------------------------------- simulation

    void HullWhite1Factor_Model::process_list(std::vector<ext::shared_ptr<StochasticProcess>>&,
                                              Size location, Size randomLocation) {
        location_ = location;
        random_location_ = randomLocation;
    }

    // The short rate is the process's deterministic shift plus a mean-reverting deviation, so a
    // step maps r to r E + (shift at end - E * shift at start) + S z, with S the deviation's
    // standard deviation over the step. The last entry of each vector stays 0 because no step
    // starts at the last point.
    void HullWhite1Factor_Model::build_timeGrid(const TimeGridExt& grid) const {
        IR_1FactorModel::build_timeGrid(grid);
        const auto p = hwProcess();
        p->setParameters(alpha_, sigma_);
        const Size n = grid.size();
        E_.assign(n, 0.0);
        M_.assign(n, 0.0);
        S_.assign(n, 0.0);
        // On an empty grid the vectors are left empty and r0_ is not refreshed.
        if (n == 0)
            return;
        // the starting rate belongs to the curve the coefficients are read from
        r0_ = initialForward(**termStructure());
        const HullWhiteGaussianTerms& terms = p->terms();
        Real alphaStart = p->alpha(grid[0]);
        // The shift at the end of one step is carried over as the start of the next, so each
        // point's shift is computed once.
        for (Size i = 0; i + 1 < n; ++i) {
            const Time t = grid[i], dt = grid.dt(i);
            const Real alphaEnd = p->alpha(grid[i + 1]);
            E_[i] = terms.isConstant() ? std::exp(-alpha_(t) * dt) : terms.K(t, t + dt);
            M_[i] = alphaEnd - E_[i] * alphaStart;
            S_[i] = std::sqrt(p->variance(t, 0.0, dt));
            alphaStart = alphaEnd;
        }
        // Reports a non-finite coefficient at build time instead of letting it spread along every
        // path.
        checkCoefficients(grid);
    }

    // Clears all three vectors before failing so that no half-valid coefficients stay cached; the
    // message names the first step that is not finite.
    void HullWhite1Factor_Model::checkCoefficients(const TimeGridExt& grid) const {
        for (Size i = 0; i + 1 < grid.size(); ++i) {
            if (std::isfinite(E_[i]) && std::isfinite(M_[i]) && std::isfinite(S_[i]))
                continue;
            const Time t = grid[i];
            E_.clear();
            M_.clear();
            S_.clear();
            QL_FAIL("Hull-White model " << name_ << ": alpha " << alpha_(t) << " and sigma "
                    << sigma_(t) << " give a non-finite step from t = " << t << " over "
                    << grid.dt(i) << " years");
        }
    }

    // Writes the process's shift at each grid point. By the step rule in build_timeGrid, when the
    // rate starts at the shift's value the mean rate stays on the shift at every later point, so
    // this is the path's expected short rate.
    void HullWhite1Factor_Model::analytic_value(Array& out, const TimeGridExt& grid,
                                                int) const {
        const Size n = grid.size();
        ratecalc::checkOutput(out, n);
        const auto p = hwProcess();
        p->setParameters(alpha_, sigma_);
        // f(t) + s^2 (1 - e^{-a t})^2 / (2 a^2), with the limit f(t) + s^2 t^2 / 2
        for (Size i = 0; i < n; ++i)
            out[i] = p->alpha(grid[i]);
    }

    // The lambda captures raw pointers into the coefficient vectors. They stay valid only while
    // the vectors are not reassigned, which nothing does during step_path.
    void HullWhite1Factor_Model::evolve_all(const TimeGridExt& grid,
                                            const std::vector<Real>& randoms, Size,
                                            MultiPathExt& multiPath) const {
        // coefficients of another grid (or none yet): rebuild them for this one
        prepare_timeGrid(grid);
        const Real *E = E_.data(), *M = M_.data(), *S = S_.data();
        step_path(grid, randoms, multiPath, r0_,
                  [=](Size i, Real r, Real z) { return (r * E[i] + M[i]) + z * S[i]; });
    }

}
