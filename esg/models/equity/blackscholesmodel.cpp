/*
 * Implements the two Black-Scholes equity models and a factory for the curve-based one. For each
 * grid, build_timeGrid caches per-step coefficients in mutable vectors; evolve_all prepares the
 * grid first and then either steps the logarithm with those cached means and volatilities or, for
 * GBM over a strike-dependent surface, reads the volatility at each step's start time and current
 * price. analytic_value compounds a per-step growth rate from x0, and process_list appends the
 * process and records the model's location and random location, the latter being where evolve_all
 * reads its normals. MakeGBMConstModel returns the curve-based GBM model over flat inputs, not a
 * GBMConst_Model.
 */
#include <esg/models/equity/blackscholesmodel.hpp>
#include <esg/models/equity/equitymath.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <ql/errors.hpp>
#include <ql/processes/blackscholesprocess.hpp>
#include <ql/processes/eulerdiscretization.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/settings.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/termstructures/volatility/equityfx/blackvariancecurve.hpp>
#include <ql/termstructures/yield/flatforward.hpp>
#include <ql/time/calendars/nullcalendar.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <cmath>

namespace QuantLib {

    namespace {
        // Equal start and end times ask the curve for its instantaneous forward; extrapolation is
        // allowed so grid dates past the curve's end still give a rate.
        Rate instantaneousForward(const ext::shared_ptr<YieldTermStructure>& curve, Time t) {
            return curve->forwardRate(t, t, Continuous, Annual, true).rate();
        }

        // surfaces whose volatility depends on the time only
        bool strikeFree(const ext::shared_ptr<BlackVolTermStructure>& v) {
            // A surface that passes neither cast takes the per-step volatility read in evolve_all.
            return ext::dynamic_pointer_cast<BlackConstantVol>(v) ||
                   ext::dynamic_pointer_cast<BlackVarianceCurve>(v);
        }
    }

    // ---------------------------------------------------------------- GBM

    GeneralizedBlackScholes_Model::GeneralizedBlackScholes_Model(
        const std::string& name, Real x0, const ext::shared_ptr<YieldTermStructure>& riskFreeCurve,
        const ext::shared_ptr<YieldTermStructure>& dividendCurve,
        const ext::shared_ptr<BlackVolTermStructure>& volatility)
    : Equity_1FactorModel(name, "GBM"), x0_(requireFinite(x0, "x0")), riskFreeTS_(riskFreeCurve),
      dividendTS_(dividendCurve), blackVolTS_(volatility),
      bsProcess_(ext::make_shared<GeneralizedBlackScholesProcess3>(
          x0, dividendCurve, riskFreeCurve, volatility, ext::make_shared<EulerDiscretization>())),
      strikeFreeVol_(strikeFree(volatility)),
      constantVol_(ext::dynamic_pointer_cast<BlackConstantVol>(volatility) != nullptr) {
        // process_list hands out this same process object that build_timeGrid reads the drift
        // from.
        process_ = bsProcess_;
    }

    void GeneralizedBlackScholes_Model::build_timeGrid(const TimeGridExt& grid) const {
        // N steps between n grid dates; an empty grid gives zero steps and empty vectors.
        const Size n = grid.size(), N = n > 0 ? n - 1 : 0;
        rq_.resize(N);
        dt_.resize(N);
        sqrtDt_.resize(N);
        // Without a strike-free surface mean_ and vol_ stay empty, because evolve_all then
        // computes each step's mean from the price it reaches.
        mean_.assign(strikeFreeVol_ ? N : 0, 0.0);
        vol_.assign(strikeFreeVol_ ? N : 0, 0.0);
        // a surface read at every step's price is read once here too: one
        // computed lazily (on its first read after a quote moved) is computed
        // with the grid, before a generation gives the caller's lock up
        if (!strikeFreeVol_ && N > 0)
            blackVolTS_->blackVol(grid[0], x0_, true);
        for (Size i = 0; i < N; ++i) {
            const Time t = grid[i];
            // the process's own drift terms, in its order of evaluation
            rq_[i] = bsProcess_->riskFreeForward(t) - bsProcess_->dividendForward(t);
            dt_[i] = grid.dt(i);
            sqrtDt_[i] = std::sqrt(dt_[i]);
            if (strikeFreeVol_) {
                // The step's variance is the surface's forward variance, so
                // the simulated terminal variance at every grid date is the
                // surface's; a flat surface keeps sigma^2 dt exactly.
                if (constantVol_) {
                    // A constant surface gives the same diffusion at any price, so x0_ serves;
                    // with r - q = 0.03, sigma = 0.2 and dt = 0.5 the step mean is (0.03 - 0.02) *
                    // 0.5 = 0.005 and its volatility 0.2 * 0.7071 = 0.1414.
                    const Real sigma = bsProcess_->diffusion(t, x0_);
                    mean_[i] = (rq_[i] - 0.5 * sigma * sigma) * dt_[i];
                    vol_[i] = sigma * sqrtDt_[i];
                } else {
                    const Real variance =
                        blackVolTS_->blackForwardVariance(t, grid[i + 1], x0_, true);
                    // The drift still uses r - q at the step's start; only the variance term comes
                    // from the surface's forward variance from t_i to t_{i+1}.
                    mean_[i] = rq_[i] * dt_[i] - 0.5 * variance;
                    vol_[i] = std::sqrt(variance);
                }
            }
        }
    }

    void GeneralizedBlackScholes_Model::analytic_value(Array& out, const TimeGridExt& grid,
                                                       int) const {
        // The rate for step i is read at its end date grid[i + 1].
        equity::compoundPath(out, grid, x0_, [&](Size i) {
            const Time t = grid[i + 1];
            return instantaneousForward(riskFreeTS_, t) - instantaneousForward(dividendTS_, t);
        });
    }

    void GeneralizedBlackScholes_Model::process_list(
        std::vector<ext::shared_ptr<StochasticProcess>>& processes, Size location,
        Size randomLocation) {
        processes.push_back(process_);
        // evolve_all finds its normals at random_location_, so this call has to come first.
        location_ = location;
        random_location_ = randomLocation;
    }

    void GeneralizedBlackScholes_Model::evolve_all(const TimeGridExt& grid,
                                                   const std::vector<Real>& randoms, Size,
                                                   MultiPathExt& multiPath) const {
        const Size n = grid.size();
        // An empty grid leaves multiPath untouched.
        if (n == 0)
            return;
        // The coefficients read below (rq_, dt_, sqrtDt_, mean_, vol_) are the ones prepared for
        // this grid.
        prepare_timeGrid(grid);
        if (strikeFreeVol_) {
            evolve_lognormal(grid, randoms, multiPath, x0_, mean_, vol_);
            return;
        }
        // the volatility depends on the price: read it at every step
        Array& path = evolution_row(grid, randoms, multiPath);
        const Size N = n - 1;
        // randoms holds N normals per random factor in consecutive blocks; with N = 12 and random
        // location 2 this model's block starts at index 24.
        const Real* z = randoms.data() + N * random_location_;
        const BlackVolTermStructure& surface = *blackVolTS_;
        Real* used = used_random_arr_.begin();
        Real* out = path.begin();
        Real x = x0_;
        out[0] = x;
        for (Size i = 0; i < N; ++i) {
            // Slot 0 of used_random_arr_ is left as it is; slot i + 1 records the normal that
            // drove step i.
            used[i + 1] = z[i];
            // Read at the step's start time and at the price reached so far, with extrapolation
            // allowed.
            const Real sigma = surface.blackVol(grid[i], x, true);
            const Real m = (rq_[i] - 0.5 * sigma * sigma) * dt_[i];
            x = x * std::exp(m + sigma * sqrtDt_[i] * z[i]);
            out[i + 1] = x;
        }
        // current_path_arr_ receives the same n prices as the path row.
        std::copy(out, out + n, current_path_arr_.begin());
    }

    // ---------------------------------------------------------------- GBMConst

    GBMConst_Model::GBMConst_Model(const std::string& name, Real x0, Real rf, Real div, Real vol,
                                   Compounding compounding)
    : Equity_1FactorModel(name, "GBMCONST"), x0_(x0), rf_(rf), div_(div), vol_(vol),
      compounding_(compounding) {
        // These checks run in order, so a negative or NaN volatility is reported before the
        // finiteness checks.
        QL_REQUIRE(compounding == Continuous || compounding == Compounded,
                   "Continuous or Compounded is required");
        QL_REQUIRE(vol >= 0.0, "positive volatility is required");
        requireFinite(x0, "x0");
        requireFinite(rf, "rf");
        requireFinite(div, "div");
        requireFinite(vol, "vol");
        // Compounded quoting later takes ln(1 + rate), which needs rate > -1.
        if (compounding == Compounded) {
            // ln(1 + rate): below -100 % there is no growth rate
            requireGreaterThan(rf, -1.0, "rf");
            requireGreaterThan(div, -1.0, "div");
        }
        // The flat curves start at the evaluation date current at construction; a later change of
        // that date does not move them.
        const Date today = Settings::instance().evaluationDate();
        const DayCounter dc = ActualActual(ActualActual::ISDA);
        Handle<Quote> quote(ext::make_shared<SimpleQuote>(x0));
        Handle<YieldTermStructure> dividend(
            ext::make_shared<FlatForward>(today, div, dc, compounding, Annual));
        Handle<YieldTermStructure> riskFree(
            ext::make_shared<FlatForward>(today, rf, dc, compounding, Annual));
        Handle<BlackVolTermStructure> volatility(
            ext::make_shared<BlackConstantVol>(today, NullCalendar(), vol, dc));
        process_ = ext::make_shared<GeneralizedBlackScholesProcess>(
            quote, dividend, riskFree, volatility, ext::make_shared<EulerDiscretization>(), false);
    }

    Real GBMConst_Model::growth() const {
        // With rf = 0.05 and div = 0.02, Continuous gives 0.03 and Compounded gives ln 1.05 - ln
        // 1.02 = 0.04879 - 0.01980 = 0.02899.
        return compounding_ == Continuous ? rf_ - div_
                                          : std::log(1.0 + rf_) - std::log(1.0 + div_);
    }

    void GBMConst_Model::build_timeGrid(const TimeGridExt& grid) const {
        // The process is only type-checked; the coefficients come from the stored constants.
        QL_REQUIRE(ext::dynamic_pointer_cast<GeneralizedBlackScholesProcess>(process_),
                   "process casting error");
        const Size N = grid.size() > 0 ? grid.size() - 1 : 0;
        // One log drift serves every step; with g = 0.03, vol = 0.2 and dt = 0.25, mean is 0.0025
        // and sd 0.1.
        const Real mu = growth() - 0.5 * vol_ * vol_;
        mean_.resize(N);
        sd_.resize(N);
        for (Size i = 0; i < N; ++i) {
            const Time dt = grid.dt(i);
            mean_[i] = mu * dt;
            sd_[i] = vol_ * std::sqrt(dt);
        }
    }

    void GBMConst_Model::analytic_value(Array& out, const TimeGridExt& grid, int) const {
        const Real g = growth();
        // The same growth for every step, so the path is x0 e^{g t_i}.
        equity::compoundPath(out, grid, x0_, [g](Size) { return g; });
    }

    void GBMConst_Model::process_list(std::vector<ext::shared_ptr<StochasticProcess>>& processes,
                                      Size location, Size randomLocation) {
        processes.push_back(process_);
        location_ = location;
        random_location_ = randomLocation;
    }

    void GBMConst_Model::evolve_all(const TimeGridExt& grid, const std::vector<Real>& randoms,
                                    Size, MultiPathExt& multiPath) const {
        // Unlike GBM there is no early return here; an empty grid is passed on to evolve_lognormal
        // with empty coefficient vectors.
        prepare_timeGrid(grid);
        evolve_lognormal(grid, randoms, multiPath, x0_, mean_, sd_);
    }

    ext::shared_ptr<ProcessModel> MakeGBMConstModel(std::string name, Real x0, Real rf, Real div,
                                                    Real vol) {
        // Checked before the curves are built, since they are always annually compounded here; vol
        // is not checked at this point.
        requireGreaterThan(rf, -1.0, "rf");
        requireGreaterThan(div, -1.0, "div");
        const Date today = Settings::instance().evaluationDate();
        const DayCounter dc = ActualActual(ActualActual::ISDA);
        auto riskFree = ext::make_shared<FlatForward>(today, rf, dc, Compounded, Annual);
        auto dividend = ext::make_shared<FlatForward>(today, div, dc, Compounded, Annual);
        auto volatility = ext::make_shared<BlackConstantVol>(today, NullCalendar(), vol, dc);
        // The constant surface makes this model take the exact log-normal step with sigma^2 dt per
        // step.
        return ext::make_shared<GeneralizedBlackScholes_Model>(name, x0, riskFree, dividend,
                                                               volatility);
    }

}
