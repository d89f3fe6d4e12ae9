// The model factory and the calibration of the short-rate models, checked
// against direct construction and against QuantLib's own models calibrated
// with QuantLib's engines on the same helpers.
#include <esg/calibrator/modelcalibrator.hpp>
#include <esg/factories/esg_class_factory/processmodelfactory.hpp>
#include <esg/models/shortrate/twofactorswaptionengine.hpp>
#include <esg/processes/piecewiseconstantparameter2.hpp>
#include <ql/currencies/europe.hpp>
#include <ql/indexes/ibor/euribor.hpp>
#include <ql/math/optimization/levenbergmarquardt.hpp>
#include <ql/math/optimization/problem.hpp>
#include <ql/models/shortrate/calibrationhelpers/caphelper.hpp>
#include <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>
#include <ql/models/shortrate/onefactormodels/coxingersollross.hpp>
#include <ql/models/shortrate/onefactormodels/hullwhite.hpp>
#include <ql/models/shortrate/twofactormodels/g2.hpp>
#include <ql/pricingengines/swaption/g2swaptionengine.hpp>
#include <ql/models/shortrate/onefactormodels/vasicek.hpp>
#include <ql/pricingengines/swaption/jamshidianswaptionengine.hpp>
#include <ql/quotes/simplequote.hpp>
#include <ql/termstructures/volatility/equityfx/blackconstantvol.hpp>
#include <ql/time/calendars/target.hpp>
#include <ql/time/daycounters/actual360.hpp>
#include <gtest/gtest.h>
#include "support.hpp"
#include "models_support.hpp"
#include <esg/utilities/interruption.hpp>
#include <esg/utilities/notificationgate.hpp>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

using namespace QuantLib;
using namespace models_test;

namespace {

    // The plain helper list that both QuantLib's calibrate and ModelCalibrator::calibrate_model
    // take. asHelpers turns the Black helpers made below into this list.
    typedef std::vector<ext::shared_ptr<CalibrationHelper>> Helpers;

    // co-terminal swaptions on `curve` with lognormal volatilities around 20 %
    std::vector<ext::shared_ptr<BlackCalibrationHelper>>
    swaptionHelpers(const ext::shared_ptr<YieldTermStructure>& curve,
                    bool swapsStartAtExercise = false) {
        // A single handle is shared by the index and every helper, so index forecasting and helper
        // discounting read the same curve.
        Handle<YieldTermStructure> h(curve);
        // Euribor 6M, or its twin without the two days' spot lag
        ext::shared_ptr<IborIndex> index = ext::make_shared<Euribor6M>(h);
        // The replacement index has zero fixing days, so each swap starts on its exercise date
        // rather than two days after it. The Vasicek, CIR and domain tests ask for this.
        if (swapsStartAtExercise)
            index = ext::make_shared<IborIndex>("Euribor0D", Period(6, Months), 0, EURCurrency(),
                                                TARGET(), ModifiedFollowing, true, Actual360(),
                                                h);
        // Each expiry is paired with a swap of 10 - expiry years, so every swaption ends at year
        // 10. For example, expiry 3 gives a 7-year swap, and expiry 7 a 3-year one.
        const Integer expiries[] = {1, 2, 3, 5, 7};
        const Real vols[] = {0.22, 0.21, 0.20, 0.185, 0.17};
        std::vector<ext::shared_ptr<BlackCalibrationHelper>> helpers;
        // Five helpers with an annual fixed leg and Actual365Fixed on both legs. Each gets its own
        // SimpleQuote, so the quotes are not shared between helpers.
        for (Size i = 0; i < 5; ++i)
            helpers.push_back(ext::make_shared<SwaptionHelper>(
                Period(expiries[i], Years), Period(10 - expiries[i], Years),
                Handle<Quote>(ext::make_shared<SimpleQuote>(vols[i])), index, Period(1, Years),
                Actual365Fixed(), Actual365Fixed(), h));
        return helpers;
    }

    // This copies the shared pointers, not the helpers. An engine set through either list
    // therefore reaches the same helper objects.
    Helpers asHelpers(const std::vector<ext::shared_ptr<BlackCalibrationHelper>>& b) {
        return Helpers(b.begin(), b.end());
    }

    // The PositiveConstraint is carried by the parameter, so an optimiser working within the
    // model's constraint keeps the value above zero.
    ConstantParameter positive(Real v) { return ConstantParameter(v, PositiveConstraint()); }

    // The model's current parameters as a vector, so they can be compared exactly with what
    // calibrate_model returns.
    std::vector<Real> params(const CalibratedModel& m) {
        const Array p = m.params();
        return std::vector<Real>(p.begin(), p.end());
    }

    // a swaption helper that fails once it has been priced `limit` times,
    // each pricing taking at least `pause`
    class FailingHelper : public BlackCalibrationHelper {
      public:
        // The SimpleQuote of 0.2 only satisfies the base constructor. The market side comes from
        // `inner`, whose marketValue divides the relative error.
        FailingHelper(ext::shared_ptr<BlackCalibrationHelper> inner, Size limit,
                      std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : BlackCalibrationHelper(Handle<Quote>(ext::make_shared<SimpleQuote>(0.2))),
          inner_(std::move(inner)), limit_(limit), pause_(pause) {}
        // calls_ is incremented before the check, so with limit 8 the first eight pricings go
        // through and the ninth throws. The engine set on this wrapper by a calibrator is handed
        // to `inner` on every pricing, so `inner` always prices with the calibrator's current
        // engine.
        Real modelValue() const override {
            QL_REQUIRE(++calls_ <= limit_, "priced too often");
            std::this_thread::sleep_for(pause_);
            inner_->setPricingEngine(engine_);
            return inner_->modelValue();
        }
        // A relative error, model over market minus one, computed without going through the base
        // class's own error.
        Real calibrationError() override { return modelValue() / inner_->marketValue() - 1.0; }
        // Adds no times, so this helper contributes nothing to a tree or grid that an engine
        // builds from helper times.
        void addTimesTo(std::list<Time>&) const override {}
        Real blackPrice(Volatility v) const override { return inner_->blackPrice(v); }
        // Public and mutable, so the const modelValue can count and the tests can read and reset
        // the count.
        mutable Size calls_ = 0;

      private:
        ext::shared_ptr<BlackCalibrationHelper> inner_;
        Size limit_;
        std::chrono::milliseconds pause_;
    };

    /*! a Hull-White model ("hw", alpha 0.1, sigma 0.01) on `curve`, and QuantLib's
        Jamshidian engine over it, set on `helpers` */
    std::pair<ext::shared_ptr<HullWhite1Factor_Model>, ext::shared_ptr<PricingEngine>>
    hullWhitePricing(const ext::shared_ptr<YieldTermStructure>& curve,
                     const std::vector<ext::shared_ptr<BlackCalibrationHelper>>& helpers) {
        // The engine reads the model's own curve handle, so the helpers discount on the curve the
        // model was built with.
        auto hw = ext::make_shared<HullWhite1Factor_Model>("hw", curve, constant(0.1),
                                                           constant(0.01));
        auto engine = ext::make_shared<JamshidianSwaptionEngine>(
            hw, Handle<YieldTermStructure>(hw->model_yieldcurve()));
        // The same engine goes on every helper. The returned engine lets a test put it on a
        // FailingHelper too.
        for (const auto& h : helpers)
            h->setPricingEngine(engine);
        return {hw, engine};
    }

    /* An interrupt check that asks to stop once `stopAfter` has been priced
       twice, and to go on before (the polls come by time: a slow or loaded
       machine polls before the second pricing too); how often it asked to
       stop, and the pricings made by then. */
    const FailingHelper* stopAfter = nullptr;
    // stopAnswers counts every "stop" answer, and pricedAtStop keeps calls_ from the first of
    // them. The test compares calls_ against pricedAtStop afterwards to show no pricing happened
    // after the stop.
    int stopAnswers = 0;
    Size pricedAtStop = 0;
    // Reads calls_ of the helper that stopAfter points at, which must be set before the check is
    // installed.
    bool stopOncePricedTwice() {
        if (stopAfter->calls_ < 2)
            return false;
        if (stopAnswers++ == 0)
            pricedAtStop = stopAfter->calls_;
        return true;
    }

    // an optimiser that ignores the problem's constraint: it prices `target`
    // (the free parameters) once and reports it as the minimum
    class IgnoresConstraints : public OptimizationMethod {
      public:
        // Copies the target into an Array once, so every minimize call uses the same point.
        explicit IgnoresConstraints(std::vector<Real> target)
        : target_(target.begin(), target.end()) {}
        // The end criteria are ignored. The problem's value is evaluated at the target, which
        // prices the helpers with the model set there, and StationaryPoint is reported whatever
        // that value is.
        EndCriteria::Type minimize(Problem& P, const EndCriteria&) override {
            P.setCurrentValue(target_);
            P.setFunctionValue(P.value(target_));
            return EndCriteria::StationaryPoint;
        }

      private:
        Array target_;
    };

    // a step-wise parameter holding `first` for three years, then `second`
    PiecewiseConstantParameter2 twoSteps(Real first, Real second) {
        // Breakpoints at 3 and 10 years. setParam index 0 is the first step and index 1 the
        // second.
        PiecewiseConstantParameter2 p({3.0, 10.0});
        p.setParam(0, first);
        p.setParam(1, second);
        return p;
    }

    // the path the model evolves on `grid` from fixed draws
    Array pathOf(const ProcessModel& model, const TimeGridExt& grid) {
        // One draw of 0.3 per factor per step, so a path depends only on the model's state and not
        // on randomness. A two-factor model gets twice as many draws as a one-factor model on the
        // same grid.
        const std::vector<Real> z(model.factors() * (grid.size() - 1), 0.3);
        MultiPathExt paths(grid, 1);
        // The grid is prepared before evolving, so the path reflects the step coefficients derived
        // from the model's current parameters.
        model.prepare_timeGrid(grid);
        model.evolve_all(grid, z, 1, paths);
        // The only sample of the single-path container.
        return paths.paths[0];
    }
}

// ------------------------------------------------------------------ factory

TEST_F(Fixture, FactoryBuildsEveryKindAsItsConstructor) {
    // A zero curve for the risk-free rate and a flat 1% curve for the dividend yield, shared by
    // the factory and direct constructions.
    const auto rf = zeroCurve(), div = flatCurve(0.01);
    const auto vol =
        ext::make_shared<BlackConstantVol>(today(), NullCalendar(), 0.2, Actual365Fixed());
    // One model from the factory and one from its constructor with the same inputs. The direct
    // ones spell out Continuous and false, which the factory calls leave out.
    struct Case {
        ext::shared_ptr<ProcessModel> made, direct;
    };
    // One case for each kind the factory builds, each under its own name, so a failure message
    // names the kind.
    const Case cases[] = {
        {ProcessModelFactory::gbm_const("a", 100, 0.03, 0.01, 0.2),
         ext::make_shared<GBMConst_Model>("a", 100, 0.03, 0.01, 0.2, Continuous)},
        {ProcessModelFactory::gbm("b", 100, rf, div, vol),
         ext::make_shared<GeneralizedBlackScholes_Model>("b", 100, rf, div, vol)},
        {ProcessModelFactory::heston("c", 100, rf, div, 0.04, 1.5, 0.04, 0.5, -0.7),
         ext::make_shared<Heston_Model>("c", 100, rf, div, 0.04, 1.5, 0.04, 0.5, -0.7)},
        {ProcessModelFactory::hw1f("d", rf, constant(0.05), constant(0.01)),
         ext::make_shared<HullWhite1Factor_Model>("d", rf, constant(0.05), constant(0.01))},
        {ProcessModelFactory::vasicek1f("e", 0.02, 0.1, 0.04, 0.01),
         ext::make_shared<Vasicek1F_Model>("e", 0.02, 0.1, 0.04, 0.01)},
        {ProcessModelFactory::bk1f("f", rf, constant(0.1), constant(0.2)),
         ext::make_shared<BK1F_Model>("f", rf, constant(0.1), constant(0.2), false)},
        {ProcessModelFactory::cir1f("g", 0.02, 0.2, 0.04, 0.05),
         ext::make_shared<CIR1F_Model>("g", 0.02, 0.2, 0.04, 0.05)},
        {ProcessModelFactory::g2ext("h", rf, 0.1, 0.01, 0.3, 0.008, -0.6),
         ext::make_shared<G2Ext_Model>("h", rf, 0.1, 0.01, 0.3, 0.008, -0.6)},
    };
    // Sixty monthly steps, matching the 60 draws per factor requested below.
    const TimeGridExt grid = monthlyGrid(60);
    // Each case compares name, type, factor count, analytic path and then a simulated path from
    // identical draws.
    for (const auto& c : cases) {
        EXPECT_EQ(c.made->name(), c.direct->name());
        EXPECT_EQ(c.made->model_type(), c.direct->model_type());
        // An ASSERT here, because the draw count below depends on the factor count.
        ASSERT_EQ(c.made->factors(), c.direct->factors());
        EXPECT_EQ(c.made->analytic_path(grid), c.direct->analytic_path(grid)) << c.made->name();
        // The draws come from a fixed seed of 3, so both models receive the identical sequence of
        // 60 × factors numbers.
        const std::vector<Real> z = [&] {
            PseudoRandom::rsg_type rsg =
                PseudoRandom::make_sequence_generator(60 * c.made->factors(), 3);
            return rsg.nextSequence().value;
        }();
        MultiPathExt a(grid, 1), b(grid, 1);
        // Both models get the same grid preparation before evolving, so any difference comes from
        // the models themselves.
        for (const auto& m : {c.made, c.direct}) {
            m->set_timeGrid(grid);
            m->set_array(grid);
        }
        c.made->evolve_all(grid, z, 1, a);
        c.direct->evolve_all(grid, z, 1, b);
        // Exact equality: the factory must build the very same model, not one that merely agrees
        // to within rounding.
        EXPECT_EQ(a.paths[0], b.paths[0]) << c.made->name();
    }
    // the risk-free curve is the risk-free curve
    auto g = ProcessModelFactory::gbm("b", 100, rf, div, vol);
    // The getters return the pointers that were passed in, not copies of the curves.
    EXPECT_EQ(g->riskFreeTS(), rf);
    EXPECT_EQ(g->dividendTS(), div);
    // gbm_const fills in Continuous compounding, the value the direct construction above passes
    // explicitly.
    EXPECT_EQ(ProcessModelFactory::gbm_const("a", 1, 0, 0, 0)->compounding(), Continuous);
}

// ------------------------------------------------------------------ calibration

TEST_F(Fixture, HullWhiteForwardBondOptionMatchesQuantLib) {
    // the option on a bond starting after the expiry, as Jamshidian's engine asks for it
    const auto curve = zeroCurve();
    // The same constant mean reversion 0.07 and volatility 0.012 on both sides.
    HullWhite1Factor_Model ours("hw", curve, constant(0.07), constant(0.012));
    HullWhite ql(Handle<YieldTermStructure>(curve), 0.07, 0.012);
    // the same constants as two steps take the step-wise formulas
    HullWhite1Factor_Model steps("hw", curve, twoSteps(0.07, 0.07), twoSteps(0.012, 0.012));
    // Each row is {expiry, bond start, bond maturity, strike}, passed in QuantLib's order of
    // strike, expiry, bond start and bond maturity. The last row's bond starts at the expiry.
    const Real cases[][4] = {{1.0, 1.01, 5.0, 0.85}, {2.0, 2.5, 3.0, 0.97}, {4.0, 4.0, 9.0, 0.7}};
    for (const auto& c : cases)
        for (Option::Type type : {Option::Call, Option::Put}) {
            const Real expected = ql.discountBondOption(type, c[3], c[0], c[1], c[2]);
            // The step-wise model gets a looser tolerance of 1e-12, against 1e-13 for the constant
            // one.
            EXPECT_NEAR(ours.discountBondOption(type, c[3], c[0], c[1], c[2]), expected, 1e-13);
            EXPECT_NEAR(steps.discountBondOption(type, c[3], c[0], c[1], c[2]), expected, 1e-12);
        }
    // Without a bond start, the option is on a bond starting at the expiry. The two forms must
    // agree exactly.
    EXPECT_EQ(ours.discountBondOption(Option::Call, 0.9, 2.0, 5.0),
              ours.discountBondOption(Option::Call, 0.9, 2.0, 2.0, 5.0));
}

// QuantLib's HullWhite is calibrated first and its helper prices are recorded. Our model is then
// calibrated on the same helpers, and the two parameter sets and prices are compared.
TEST_F(Fixture, HullWhiteCalibratesAsQuantLibsHullWhite) {
    const auto curve = zeroCurve();
    const auto helpers = swaptionHelpers(curve);
    // At most 400 iterations and 100 stationary iterations, with 1e-8 for the root, function and
    // gradient tolerances. Several tests reuse this setting.
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);

    auto ql = ext::make_shared<HullWhite>(Handle<YieldTermStructure>(curve), 0.1, 0.01);
    // Each helper gets its own Jamshidian engine over QuantLib's model.
    for (const auto& h : helpers)
        h->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(ql));
    LevenbergMarquardt qlMethod;
    ql->calibrate(asHelpers(helpers), qlMethod, end);
    std::vector<Real> qlValues;
    for (const auto& h : helpers)
        qlValues.push_back(h->modelValue());

    // Positive parameters, so Levenberg-Marquardt is constrained the same way QuantLib's HullWhite
    // constrains its own.
    auto ours = ext::make_shared<HullWhite1Factor_Model>("hw", curve, positive(0.1), positive(0.01));
    LevenbergMarquardt method;
    const std::vector<Real> result =
        ModelCalibrator().calibrate_model(ours, asHelpers(helpers), method, end);
    ASSERT_EQ(result.size(), 2u);
    EXPECT_NEAR(result[0], ql->params()[0], 1e-6);
    EXPECT_NEAR(result[1], ql->params()[1], 1e-6);
    // The returned vector equals the parameters left on the model, so calibrate_model hands back
    // what it stored.
    EXPECT_EQ(result, params(*ours));
    // The start value of 0.1 must have moved, otherwise the agreement above would say nothing.
    EXPECT_NE(result[0], 0.1);
    // the helpers now price with our model
    for (Size i = 0; i < helpers.size(); ++i)
        EXPECT_NEAR(helpers[i]->modelValue(), qlValues[i], 1e-7 * qlValues[i]);

    // the calibrated values drive the paths
    HullWhite1Factor_Model fresh("hw", curve, positive(result[0]), positive(result[1]));
    const TimeGridExt grid = monthlyGrid(24);
    MultiPathExt a(grid, 1), b(grid, 1);
    // One draw per monthly step for the one-factor model.
    const std::vector<Real> z(24, 0.7);
    ours->evolve_all(grid, z, 1, a);
    fresh.evolve_all(grid, z, 1, b);
    // Exact equality with a freshly built model shows that evolve_all uses the calibrated values
    // and no stale step data.
    EXPECT_EQ(a.paths[0], b.paths[0]);
    // The step-wise alpha reader sees the calibrated constant too.
    EXPECT_EQ(ours->para_alpha()[0], result[0]);
}

// For each model, QuantLib's version is calibrated with one parameter held. Ours is calibrated
// with r0 held, and the three remaining values are compared position by position.
TEST_F(Fixture, VasicekAndCirCalibrateAsQuantLibsModels) {
    // r0 held fixed on our side; on QuantLib's the last parameter, the market
    // price of risk (Vasicek) or r0 (CIR). The swaps start at the exercise, where QuantLib's
    // models price Jamshidian's bond options exactly (they have no option on a
    // forward-starting bond)
    const auto curve = flatCurve(0.03);
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);
    struct Case {
        const char* what;
        ext::shared_ptr<OneFactorAffineModel> ql;
        ext::shared_ptr<ProcessModel> ours;
        // QuantLib's Vasicek orders its parameters a, b, sigma, lambda, giving 0, 1, 2. Its CIR
        // orders them theta, k, sigma, r0, so mean reversion sits at 1 and the long-term level at
        // 0.
        Size alpha, longterm, sigma;   // their places among QuantLib's parameters
        // Rebuilds our model from calibrated values in our order: r0, alpha, longterm, sigma.
        std::function<ext::shared_ptr<ProcessModel>(const std::vector<Real>&)> fresh;
    };
    const Case cases[] = {
        {"Vasicek", ext::make_shared<Vasicek>(0.03, 0.1, 0.04, 0.01, 0.0),
         ProcessModelFactory::vasicek1f("vas", 0.03, 0.1, 0.04, 0.01), 0, 1, 2,
         [](const std::vector<Real>& p) {
             return ProcessModelFactory::vasicek1f("vas", p[0], p[1], p[2], p[3]);
         }},
        {"CIR", ext::make_shared<CoxIngersollRoss>(0.03, 0.04, 0.2, 0.05),
         ProcessModelFactory::cir1f("cir", 0.03, 0.2, 0.04, 0.05), 1, 0, 2,
         [](const std::vector<Real>& p) {
             return ProcessModelFactory::cir1f("cir", p[0], p[1], p[2], p[3]);
         }},
    };
    for (const auto& c : cases) {
        // Helpers with swaps starting at exercise, built afresh for each case so one case's
        // engines never reach the next.
        const auto helpers = swaptionHelpers(curve, true);
        for (const auto& h : helpers)
            h->setPricingEngine(
                ext::make_shared<JamshidianSwaptionEngine>(c.ql, Handle<YieldTermStructure>(curve)));
        LevenbergMarquardt qlMethod;
        // Holds QuantLib's fourth parameter, which is lambda for Vasicek and r0 for CIR.
        c.ql->calibrate(asHelpers(helpers), qlMethod, end, Constraint(), {},
                        {false, false, false, true});
        const Array theirs = c.ql->params();

        // Mean reversion before calibration, kept to show later that the calibration moved it.
        const Real alpha0 = params(*ext::dynamic_pointer_cast<CalibratedModel>(c.ours))[1];
        const TimeGridExt grid = monthlyGrid(24);
        c.ours->set_timeGrid(grid);   // prepared before: the calibration must reach the steps
        LevenbergMarquardt method;
        const auto result = ModelCalibrator().calibrate_model(
            c.ours, asHelpers(helpers), method, end, Constraint(), {}, {true, false, false, false});
        ASSERT_EQ(result.size(), 4u) << c.what;
        EXPECT_EQ(result[0], 0.03) << c.what;
        EXPECT_NEAR(result[1], theirs[c.alpha], 1e-6) << c.what;
        EXPECT_NEAR(result[2], theirs[c.longterm], 1e-6) << c.what;
        EXPECT_NEAR(result[3], theirs[c.sigma], 1e-6) << c.what;
        EXPECT_GT(std::abs(result[1] - alpha0), 0.01) << c.what;   // it moved

        // the calibrated values drive the paths
        const auto fresh = c.fresh(result);
        // The fresh model gets the same grid preparation as the calibrated one before both evolve.
        fresh->set_timeGrid(grid);
        MultiPathExt a(grid, 1), b(grid, 1);
        const std::vector<Real> z(24, 0.6);
        c.ours->evolve_all(grid, z, 1, a);
        fresh->evolve_all(grid, z, 1, b);
        EXPECT_EQ(a.paths[0], b.paths[0]) << c.what;
    }
}

TEST_F(Fixture, G2CalibratesAsQuantLibsG2) {
    // QuantLib's G2 with its correlation held, ours with the correlation outside the parameters
    const auto curve = zeroCurve();
    const auto helpers = swaptionHelpers(curve);
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);
    // QuantLib's G2 takes a, sigma, b, eta, rho. The correlation of -0.6 is its fifth parameter.
    auto ql = ext::make_shared<G2>(Handle<YieldTermStructure>(curve), 0.1, 0.01, 0.3, 0.008, -0.6);
    for (const auto& h : helpers)
        h->setPricingEngine(ext::make_shared<G2SwaptionEngine>(ql, 3.0, 20));
    LevenbergMarquardt qlMethod;
    // Holds the correlation, leaving four free parameters, the same count ours returns.
    ql->calibrate(asHelpers(helpers), qlMethod, end, Constraint(), {},
                  {false, false, false, false, true});

    // The factory model gets the same five inputs as QuantLib's G2.
    auto ours = ProcessModelFactory::g2ext("g2", curve, 0.1, 0.01, 0.3, 0.008, -0.6);
    LevenbergMarquardt method;
    const auto result = ModelCalibrator().calibrate_model(ours, asHelpers(helpers), method, end);
    ASSERT_EQ(result.size(), 4u);
    for (Size i = 0; i < 4; ++i)
        EXPECT_NEAR(result[i], ql->params()[i], 1e-4) << i;
    EXPECT_EQ(result, ours->params());
    // every helper now prices with the two-factor engine over our model
    for (const auto& h : helpers) {
        const Real value = h->modelValue();
        // The replacement engine uses the same 3.0 and 20. The exact match below shows the engine
        // already on the helper gives identical prices.
        h->setPricingEngine(ext::make_shared<TwoFactorSwaptionEngine>(
            ours, Handle<YieldTermStructure>(ours->model_yieldcurve()), 3.0, 20));
        EXPECT_EQ(h->modelValue(), value);
    }

    // the calibrated values drive the paths
    G2Ext_Model fresh("g2", curve, result[0], result[1], result[2], result[3], -0.6);
    const TimeGridExt grid = monthlyGrid(24);
    ours->set_timeGrid(grid);
    fresh.set_timeGrid(grid);
    MultiPathExt a(grid, 1), b(grid, 1);
    // Two factors times 24 monthly steps.
    const std::vector<Real> z(48, 0.4);
    ours->evolve_all(grid, z, 1, a);
    fresh.evolve_all(grid, z, 1, b);
    EXPECT_EQ(a.paths[0], b.paths[0]);

    // the one-factor calibrator refuses it
    auto data = ext::make_shared<CalibrationMarketData>();
    data->helpers = helpers;
    EXPECT_EQ(errorOf([&] { Calibrator(ours, data, {}, true); }),
              "single factor affine model needed.");
    // ModelCalibrator takes the two-factor model but refuses an empty helper list.
    EXPECT_EQ(errorOf([&] {
                  ModelCalibrator().calibrate_model(ours, Helpers(), method, end);
              }),
              "no instruments provided");
}

TEST_F(Fixture, CirCalibratesAndBlackKarasinskiIsRefused) {
    const auto curve = flatCurve(0.03);
    const auto helpers = swaptionHelpers(curve);
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);
    LevenbergMarquardt method;
    // The sum of squared relative errors over all helpers, priced by whatever engines they hold at
    // the time of the call.
    auto error = [&] {
        Real sum = 0.0;
        for (const auto& h : helpers)
            sum += std::pow(h->calibrationError(), 2);
        return sum;
    };

    // CIR: priced by Jamshidian's engine over the model; the fit improves
    auto cir = ProcessModelFactory::cir1f("cir", 0.03, 0.2, 0.04, 0.05);
    // The probe engine wraps the cir object itself. Whichever engine the helpers end up with, the
    // later error() reflects the calibrated parameters.
    auto probe = ext::make_shared<JamshidianSwaptionEngine>(
        cir, Handle<YieldTermStructure>(cir->model_yieldcurve()));
    for (const auto& h : helpers)
        h->setPricingEngine(probe);
    const Real before = error();
    // r0 is held at 0.03, and the other three parameters are fitted.
    const auto result = ModelCalibrator().calibrate_model(cir, asHelpers(helpers), method, end,
                                                          Constraint(), {},
                                                          {true, false, false, false});
    EXPECT_EQ(result, params(*cir));
    EXPECT_EQ(result[0], 0.03);
    // The fit must be more than ten times better than the starting point.
    EXPECT_LT(error(), 0.1 * before);

    // Black-Karasinski has no bond formula for the engine: refused, nothing changed
    auto bk = ProcessModelFactory::bk1f("bk", curve, positive(0.1), positive(0.2));
    const auto start = params(*bk);
    const std::string text = errorOf([&] {
        ModelCalibrator().calibrate_model(bk, asHelpers(helpers), method, end);
    });
    // rfind at position 0 checks that the message starts with this prefix. The rest of it is the
    // engine's own error.
    EXPECT_EQ(text.rfind("the model bk cannot price calibration helper 0: ", 0), 0u) << text;
    EXPECT_EQ(params(*bk), start);
}

// Each refusal must leave both the model's parameters and the helpers' engines as they were before
// the call.
TEST_F(Fixture, CalibrationRefusalsChangeNothing) {
    const auto curve = zeroCurve();
    auto helpers = swaptionHelpers(curve);
    auto hw = ext::make_shared<HullWhite1Factor_Model>("hw", curve, positive(0.1), positive(0.01));
    // A QuantLib model with different values prices the helpers first. Its price on helper 0 shows
    // whether a refusal put the engines back.
    auto ql = ext::make_shared<HullWhite>(Handle<YieldTermStructure>(curve), 0.3, 0.02);
    for (const auto& h : helpers)
        h->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(ql));
    const Real foreign = helpers[0]->modelValue();
    LevenbergMarquardt method;
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);
    ModelCalibrator calibrator;
    const std::vector<Real> start = params(*hw);

    // not a calibrated model, before the helpers are looked at
    const auto gbm = ProcessModelFactory::gbm_const("g", 100, 0.03, 0.0, 0.2);
    // Both a null model and a non-calibrated one are refused with an empty helper list. The model
    // check therefore comes before the helper count.
    for (const ext::shared_ptr<ProcessValue>& v :
         {ext::shared_ptr<ProcessValue>(), ext::shared_ptr<ProcessValue>(gbm)})
        EXPECT_EQ(errorOf([&] { calibrator.calibrate_model(v, Helpers(), method, end); }),
                  "CalibratedModel type is required");

    struct Case {
        const char* what;
        Helpers helpers;
        std::vector<Real> weights;
        std::vector<bool> fixed;
        std::string text;
    };
    // A null pointer at position 1, among the valid swaption helpers.
    Helpers withNull = asHelpers(helpers);
    withNull.insert(withNull.begin() + 1, ext::shared_ptr<CalibrationHelper>());
    // A cap helper is a Black helper but not a swaption. It passes the type check and is refused
    // with "wrong argument type".
    auto cap = ext::make_shared<CapHelper>(Period(5, Years),
                                           Handle<Quote>(ext::make_shared<SimpleQuote>(0.2)),
                                           ext::make_shared<Euribor6M>(Handle<YieldTermStructure>(curve)),
                                           Annual, Actual365Fixed(), false,
                                           Handle<YieldTermStructure>(curve));
    Helpers withCap = asHelpers(helpers);
    withCap.push_back(cap);
    // Five helpers and two parameters are the counts the weight and flag messages quote. Fixing
    // both parameters leaves none free.
    const Case cases[] = {
        {"null helper", withNull, {}, {}, "BlackCalibrationHelper type is required"},
        {"no helpers", Helpers(), {}, {}, "no instruments provided"},
        {"weights", asHelpers(helpers), {1.0, 2.0}, {},
         "mismatch between number of instruments (5) and weights (2)"},
        {"flags", asHelpers(helpers), {}, {false, false, true},
         "mismatch between number of parameters (2) and fixed-parameter specs (3)"},
        {"all fixed", asHelpers(helpers), {}, {true, true}, "numberOfFreeParameters==0"},
        {"cap", withCap, {}, {}, "wrong argument type"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errorOf([&] {
                      calibrator.calibrate_model(hw, c.helpers, method, end, Constraint(),
                                                 c.weights, c.fixed);
                  }),
                  c.text)
            << c.what;
        EXPECT_EQ(params(*hw), start) << c.what;
        // The foreign price must be unchanged, so the calibrator's engines are gone from helper 0
        // after each refusal.
        EXPECT_EQ(helpers[0]->modelValue(), foreign) << c.what;   // engine put back
    }

    // a failure in the middle of the optimisation restores the parameters
    auto failing = ext::make_shared<FailingHelper>(helpers[2], 8);
    Helpers mixed = {helpers[0], failing, helpers[4]};
    // The message names the model and the failing helper's position, 1, in `mixed`.
    EXPECT_EQ(errorOf([&] { calibrator.calibrate_model(hw, mixed, method, end); }),
              "calibration of hw failed at calibration helper 1: priced too often");
    EXPECT_GT(failing->calls_, 1u);
    EXPECT_EQ(params(*hw), start);
    EXPECT_EQ(helpers[0]->modelValue(), foreign);
    // The path after the failure matches a freshly built model's path, so the restoration covered
    // the process used by evolve_all as well.
    const TimeGridExt grid = monthlyGrid(12);
    MultiPathExt a(grid, 1), b(grid, 1);
    HullWhite1Factor_Model fresh("hw", curve, positive(0.1), positive(0.01));
    hw->evolve_all(grid, std::vector<Real>(12, 0.5), 1, a);
    fresh.evolve_all(grid, std::vector<Real>(12, 0.5), 1, b);
    EXPECT_EQ(a.paths[0], b.paths[0]);
}

TEST_F(Fixture, CalibratorUsesItsFixedSettings) {
    const auto curve = zeroCurve();
    auto data = ext::make_shared<CalibrationMarketData>();
    // Five swaption helpers, the count the weights vector below must match.
    data->helpers = swaptionHelpers(curve);
    auto hw = ext::make_shared<HullWhite1Factor_Model>("hw", curve, positive(0.1), positive(0.01));
    // The Calibrator constructor runs the calibration itself, changing hw.
    Calibrator(hw, data, {}, true);

    auto again = ext::make_shared<HullWhite1Factor_Model>("hw", curve, positive(0.1), positive(0.01));
    // Levenberg-Marquardt with 1e-8 tolerances and false as its last flag, together with
    // EndCriteria(50, 5, 1e-15, ...), PositiveConstraint and five unit weights. Equality with hw
    // shows these are the Calibrator's fixed settings.
    LevenbergMarquardt method(1e-8, 1e-8, 1e-8, false);
    const auto expected = ModelCalibrator().calibrate_model(
        again, asHelpers(data->helpers), method, EndCriteria(50, 5, 1e-15, 1e-15, 1e-15),
        PositiveConstraint(), std::vector<Real>(5, 1.0));
    EXPECT_EQ(params(*hw), expected);

    // With {true, false} and false as its last argument, the constructor leaves the already
    // calibrated values untouched.
    Calibrator later(again, data, {true, false}, false);
    EXPECT_EQ(params(*again), expected);

    auto gbm = ProcessModelFactory::gbm_const("g", 100, 0.03, 0.0, 0.2);
    // A non-short-rate model and a null model are refused with the same message.
    EXPECT_EQ(errorOf([&] { Calibrator(gbm, data, {}, true); }), "short-rate model is required");
    EXPECT_EQ(errorOf([&] { Calibrator(nullptr, data, {}, true); }),
              "short-rate model is required");
    // an empty helper, like missing market data, is an empty pointer; nothing changes
    const auto start = params(*again);
    // A null helper in the market data, and below a null market data pointer, both fail on the
    // null shared_ptr's assertion. Neither changes the model.
    data->helpers.push_back(nullptr);
    EXPECT_EQ(errorOf([&] { Calibrator(again, data, {}, true); }),
              "Boost assertion failed: px != 0");
    EXPECT_EQ(errorOf([&] { Calibrator(again, nullptr, {}, true); }),
              "Boost assertion failed: px != 0");
    EXPECT_EQ(params(*again), start);
}

TEST_F(Fixture, CalibrationThatLeavesTheModelsDomainIsRefusedAndChangesNothing) {
    // an optimiser that ignores constraints puts each model where its
    // constructor would refuse it, while the helpers still price
    const auto curve = zeroCurve();
    // Each case holds a model builder, the point the optimiser is forced to, and the part of the
    // refusal text naming the value outside the domain.
    struct Case {
        std::function<ext::shared_ptr<ProcessModel>()> make;
        std::vector<Real> target;
        std::string outside;
    };
    const auto hw = [curve] {
        return ext::make_shared<HullWhite1Factor_Model>("hw", curve, constant(0.1),
                                                        constant(0.01));
    };
    const auto steps = [curve] {
        return ext::make_shared<HullWhite1Factor_Model>("steps", curve, twoSteps(0.1, 0.05),
                                                        twoSteps(0.01, 0.012));
    };
    const auto vasicek = [] {
        return ProcessModelFactory::vasicek1f("vas", 0.03, 0.1, 0.04, 0.01);
    };
    const auto cir = [] { return ProcessModelFactory::cir1f("cir", 0.03, 0.2, 0.04, 0.05); };
    const auto g2 = [curve] {
        return ProcessModelFactory::g2ext("g2", curve, 0.1, 0.01, 0.3, 0.008, -0.6);
    };
    // The step-wise parameters are ordered alpha(0), alpha(1), sigma(0), sigma(1), and G2's are
    // ordered alpha1, sigma1, alpha2, sigma2. In the CIR row, 2 × 0.1 × 0.04 = 0.008 while 0.2² =
    // 0.04.
    const Case cases[] = {
        {hw, {-0.05, 0.01}, "alpha = -0.05"},
        {steps, {-0.02, 0.05, 0.01, 0.012}, "alpha(0) = -0.02"},
        {steps, {0.1, 0.05, -0.01, 0.012}, "sigma(0) = -0.01"},
        {vasicek, {-0.01, 0.1, 0.04, 0.01}, "r0 = -0.01"},
        {vasicek, {0.03, 0.1, -0.04, 0.01}, "longterm = -0.04"},
        {cir, {0.03, 0.1, 0.04, 0.2}, "sigma = 0.2, its square not below 2 alpha longterm = 0.008"},
        {g2, {0.1, 0.01, 0.3, -0.008}, "sigma2 = -0.008"},
    };
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);
    const TimeGridExt grid = monthlyGrid(24);
    for (const auto& c : cases) {
        // A new model for every case, since the accepted point at the end of the loop changes it.
        const auto model = c.make();
        auto& calibrated = dynamic_cast<CalibratedModel&>(*model);
        const auto helpers = swaptionHelpers(curve, true);
        // A foreign engine on every helper, so "engines put back" can be checked by price.
        auto foreign = ext::make_shared<HullWhite>(Handle<YieldTermStructure>(curve), 0.3, 0.02);
        for (const auto& h : helpers)
            h->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(foreign));
        const Real price = helpers[0]->modelValue();
        const auto start = params(calibrated);
        // prepared before: the refusal must reach the step coefficients
        const Array path = pathOf(*model, grid);

        const std::string refusal =
            "calibration of " + model->name() + " left the model's domain (" + c.outside + ")";
        IgnoresConstraints method(c.target);
        EXPECT_EQ(errorOf([&] {
                      ModelCalibrator().calibrate_model(model, asHelpers(helpers), method, end);
                  }),
                  refusal);
        EXPECT_EQ(params(calibrated), start) << c.outside;
        EXPECT_EQ(helpers[0]->modelValue(), price) << c.outside;   // engines put back
        EXPECT_EQ(pathOf(*model, grid), path) << c.outside;
        // QuantLib's calibrate called on the model itself, its helpers as they are
        EXPECT_EQ(errorOf([&] { calibrated.calibrate(asHelpers(helpers), method, end); }),
                  refusal);
        EXPECT_EQ(params(calibrated), start) << c.outside;
        EXPECT_EQ(pathOf(*model, grid), path) << c.outside;
        // the same optimiser on a point inside the domain is accepted
        std::vector<Real> inside = start;
        inside.back() *= 1.1;
        IgnoresConstraints accepted(inside);
        // The optimiser reports `inside` as the minimum, so the returned parameters equal it
        // exactly.
        EXPECT_EQ(ModelCalibrator().calibrate_model(model, asHelpers(helpers), accepted, end),
                  inside)
            << c.outside;
    }
}

TEST_F(Fixture, QuantLibsCalibrateOnOurModelsHoldsThemAndPutsThemBackOnFailure) {
    const auto curve = zeroCurve();
    const auto helpers = swaptionHelpers(curve);
    // Hull-White at 0.1 and 0.01, its Jamshidian engine set on every helper.
    const auto pricing = hullWhitePricing(curve, helpers);
    const auto& hw = pricing.first;
    const auto& engine = pricing.second;
    const auto start = params(*hw);
    const TimeGridExt grid = monthlyGrid(24);
    // The path at the start values, used to check that a failed calibration put the step
    // coefficients back.
    const Array path = pathOf(*hw, grid);
    LevenbergMarquardt method;
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);

    // refused at once while a generation holds the model
    {
        // The claim lives only within these braces, so the model is free again afterwards.
        const ValueClaim generation(*hw, ValueClaim::generation);
        EXPECT_EQ(errorOf([&] { hw->calibrate(asHelpers(helpers), method, end); }),
                  "model hw is in use by a running generation");
    }
    EXPECT_EQ(params(*hw), start);

    // a failure in the middle of the optimisation passes on unchanged, the
    // model, its process and its step coefficients put back
    auto failing = ext::make_shared<FailingHelper>(helpers[2], 8);
    // The engine over hw is set on the wrapper directly, because QuantLib's calibrate uses the
    // helpers' engines as they stand.
    failing->setPricingEngine(engine);
    // The helper's message comes through as it is, without the prefix ModelCalibrator adds.
    EXPECT_EQ(errorOf([&] {
                  hw->calibrate({helpers[0], failing, helpers[4]}, method, end);
              }),
              "priced too often");
    EXPECT_GT(failing->calls_, 1u);
    EXPECT_EQ(params(*hw), start);
    EXPECT_EQ(pathOf(*hw, grid), path);

    // the model was held for the calibration alone: it calibrates as
    // ModelCalibrator does, and a plain setParams outside is refused again
    hw->calibrate(asHelpers(helpers), method, end);
    auto twin = ext::make_shared<HullWhite1Factor_Model>("twin", curve, constant(0.1),
                                                         constant(0.01));
    EXPECT_EQ(params(*hw),
              ModelCalibrator().calibrate_model(twin, asHelpers(helpers), method, end));
    // After calibrating, setParams still checks the domain.
    EXPECT_EQ(errorOf([&] { hw->setParams(Array({-0.1, 0.01})); }),
              "new parameters of hw outside the model's domain (alpha = -0.1)");
    // A new generation claim can be taken, showing the calibration released its hold on the model.
    const ValueClaim generation(*hw, ValueClaim::generation);
}

namespace {
    // a caller's notification gate: counts what runs through it, and refuses
    // (throws) what is not a putting back once closed
    struct Gate {
        // Static counters, because notificationgate::install takes a plain function pointer that
        // cannot carry state.
        static int notifications, puttingBack;
        static bool closed;
        // A closed gate throws before `notify` runs, so a refused change happens nowhere. A
        // putting back is always counted and run.
        static void run(const std::function<void()>& notify, bool back) {
            if (closed && !back)
                throw std::runtime_error("gate closed");
            ++(back ? puttingBack : notifications);
            notify();
        }
        // Each Gate resets the counters and opens the gate before installing, so every test starts
        // from zero.
        Gate() {
            notifications = puttingBack = 0;
            closed = false;
            notificationgate::install(&Gate::run);
        }
        // Installs nullptr, removing the gate when the test's Gate goes out of scope.
        ~Gate() { notificationgate::install(nullptr); }
    };
    int Gate::notifications = 0, Gate::puttingBack = 0;
    bool Gate::closed = false;
}

TEST_F(Fixture, SetParamsAndQuantLibsCalibrateRunThroughTheCallersNotificationGate) {
    const auto curve = zeroCurve();
    const auto helpers = swaptionHelpers(curve);
    const auto pricing = hullWhitePricing(curve, helpers);
    const auto& hw = pricing.first;
    const auto& engine = pricing.second;
    const auto start = params(*hw);
    LevenbergMarquardt method;
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);
    const Gate gate;

    // An open gate lets one setParams through as a single notification.
    hw->setParams(Array({0.2, 0.02}));
    EXPECT_EQ(Gate::notifications, 1);
    // refused before anything changes
    Gate::closed = true;
    // Both a plain setParams and QuantLib's calibrate are refused while the gate is closed.
    EXPECT_EQ(errorOf([&] { hw->setParams(Array({0.3, 0.03})); }), "gate closed");
    EXPECT_EQ(errorOf([&] { hw->calibrate(asHelpers(helpers), method, end); }), "gate closed");
    EXPECT_EQ(params(*hw), std::vector<Real>({0.2, 0.02}));
    // Nothing changed, so there was nothing to put back.
    EXPECT_EQ(Gate::puttingBack, 0);
    Gate::closed = false;
    // The gate is open again and the model back at its start values before the failing
    // calibration.
    hw->setParams(Array(start.begin(), start.end()));

    // a calibration runs through it as one notification, its steps nested in it;
    // one that fails puts the model back through it, never refused
    auto failing = ext::make_shared<FailingHelper>(helpers[2], 8);
    // The engine over hw is set on the wrapper, which hands it to helper 2 on each pricing.
    failing->setPricingEngine(engine);
    // Counts only the notifications of the calibration below.
    Gate::notifications = 0;
    EXPECT_EQ(errorOf([&] { hw->calibrate({helpers[0], failing, helpers[4]}, method, end); }),
              "priced too often");
    // More than two notifications: the calibration itself and the steps nested in it.
    EXPECT_GT(Gate::notifications, 2);
    // Exactly one putting back, the restoration after the failure.
    EXPECT_EQ(Gate::puttingBack, 1);
    EXPECT_EQ(params(*hw), start);
}

TEST_F(Fixture, TrialPointsWithANegativeVolatilityPriceAsTheirOpposite) {
    // a finite difference across sigma = 0: the Gaussian models' prices
    // depend on the volatility through its square
    const auto curve = zeroCurve();
    // The volatility of a copy of the model is negated at index `sigma`, then its bond options and
    // a swaption price are compared exactly with the untouched model.
    const auto expectOpposite = [&](const auto& inside, const auto& trial, Size sigma) {
        Array p = static_cast<const CalibratedModel&>(*trial).params();
        p[sigma] = -p[sigma];
        // setTrialParams puts the negated value on the trial model, as a calibration's trial point
        // would be.
        setTrialParams(*trial, p);
        for (Option::Type type : {Option::Call, Option::Put})
            for (Real strike : {0.8, 0.9})
                EXPECT_EQ(trial->discountBondOption(type, strike, 2.0, 7.0),
                          inside->discountBondOption(type, strike, 2.0, 7.0))
                    << trial->name();
        const auto swaption = swaptionHelpers(curve)[1];
        Real value = 0.0;
        // The engine over `inside` is set first and its price recorded. The engine over `trial` is
        // set next, and its price is compared after the loop.
        for (const auto& model : {inside, trial}) {
            swaption->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(
                model, Handle<YieldTermStructure>(model->model_yieldcurve())));
            if (model == inside)
                value = swaption->modelValue();
        }
        EXPECT_EQ(swaption->modelValue(), value) << trial->name();
    };
    const auto hw = [&] {
        return ext::make_shared<HullWhite1Factor_Model>("hw", curve, constant(0.1),
                                                        constant(0.01));
    };
    // Hull-White's sigma is its second parameter, index 1.
    expectOpposite(hw(), hw(), 1);
    const auto vasicek = [] {
        return ext::make_shared<Vasicek1F_Model>("vas", 0.03, 0.1, 0.04, 0.01);
    };
    // Vasicek's sigma is its fourth parameter, index 3, after r0, alpha and longterm.
    expectOpposite(vasicek(), vasicek(), 3);
}

TEST_F(Fixture, AnInterruptedCalibrationFailsAndChangesNothing) {
    // one helper takes 5 ms a pricing: the interrupt check, polled about
    // every 20 ms of evaluations, stops both calibrators early once that
    // helper was priced inside the optimisation
    const auto curve = zeroCurve();
    const auto helpers = swaptionHelpers(curve);
    auto ql = ext::make_shared<HullWhite>(Handle<YieldTermStructure>(curve), 0.3, 0.02);
    for (const auto& h : helpers)
        h->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(ql));
    const Real foreign = helpers[0]->modelValue();
    // A limit of 1000 never fails. The 5 ms pause makes the time-based polls land inside the
    // optimisation.
    auto slow = ext::make_shared<FailingHelper>(helpers[2], 1000, std::chrono::milliseconds(5));
    auto data = ext::make_shared<CalibrationMarketData>();
    data->helpers = {helpers[0], slow, helpers[4]};
    LevenbergMarquardt method;
    const EndCriteria end(400, 100, 1e-8, 1e-8, 1e-8);
    // The same interruption is checked through ModelCalibrator and through the Calibrator
    // constructor.
    const std::function<void(const ext::shared_ptr<ProcessModel>&)> calibrators[] = {
        [&](const ext::shared_ptr<ProcessModel>& model) {
            ModelCalibrator().calibrate_model(model, asHelpers(data->helpers), method, end);
        },
        [&](const ext::shared_ptr<ProcessModel>& model) { Calibrator(model, data, {}, true); },
    };
    for (const auto& calibrate : calibrators) {
        auto hw =
            ext::make_shared<HullWhite1Factor_Model>("hw", curve, positive(0.1), positive(0.01));
        const auto start = params(*hw);
        // uninterrupted, the calibration moves the model
        {
            const std::vector<ext::shared_ptr<BlackCalibrationHelper>> quick = {
                helpers[0], helpers[2], helpers[4]};
            auto twin = ext::make_shared<HullWhite1Factor_Model>("twin", curve, positive(0.1),
                                                                 positive(0.01));
            ModelCalibrator().calibrate_model(twin, asHelpers(quick), method, end);
            ASSERT_NE(params(*twin), start);
            // The successful calibration leaves the helpers pricing with twin, so the foreign
            // engines are set back for the final check on helper 0.
            for (const auto& h : helpers)
                h->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(ql));
        }
        // `slow` is shared by both calibrators, so its count and the stop state start from zero
        // each time.
        slow->calls_ = 0;
        stopAfter = slow.get();
        stopAnswers = 0;
        // The check stays installed until the end of this loop iteration.
        interruption::ScopedCheck check(&stopOncePricedTwice);
        EXPECT_THROW(calibrate(hw), Interrupted);
        EXPECT_EQ(stopAnswers, 2);      // the poll that stopped it, and once before undoing
        EXPECT_EQ(slow->calls_, pricedAtStop);   // nothing priced after the stop
        EXPECT_EQ(params(*hw), start);
        // Besides the parameters, the interrupted calibration restored the helpers' engines.
        EXPECT_EQ(helpers[0]->modelValue(), foreign);   // engines put back
    }
}

TEST_F(Fixture, SetParamsRefusesWhatTheDomainRefusesAndKeepsTheParameters) {
    // values each constructor refuses, set on a model built inside its domain
    const auto curve = zeroCurve();
    struct Case {
        std::function<ext::shared_ptr<ProcessModel>()> make;
        std::vector<Real> outside;
        std::string named;
    };
    // In each row the value outside the domain is the one named in the message: Vasicek alpha is
    // the second value and G2's alpha2 the third.
    const Case cases[] = {
        {[curve] {
             return ext::make_shared<HullWhite1Factor_Model>("hw", curve, constant(0.1),
                                                             constant(0.01));
         },
         {-0.05, 0.01}, "alpha = -0.05"},
        {[] { return ProcessModelFactory::vasicek1f("vas", 0.03, 0.1, 0.04, 0.01); },
         {0.03, -0.1, 0.04, 0.01}, "alpha = -0.1"},
        // the Feller condition: 0.5^2 against 2 * 0.2 * 0.04
        {[] { return ProcessModelFactory::cir1f("cir", 0.03, 0.2, 0.04, 0.05); },
         {0.03, 0.2, 0.04, 0.5}, "sigma = 0.5, its square not below 2 alpha longterm = 0.016"},
        {[curve] { return ProcessModelFactory::g2ext("g2", curve, 0.1, 0.01, 0.3, 0.008, -0.6); },
         {0.1, 0.01, -0.3, 0.008}, "alpha2 = -0.3"},
    };
    // For CIR, 0.5² = 0.25 is not below 2 × 0.2 × 0.04 = 0.016, which is the value the message
    // quotes.
    for (const auto& c : cases) {
        const auto model = c.make();
        auto& calibrated = dynamic_cast<CalibratedModel&>(*model);
        const auto start = params(calibrated);
        EXPECT_EQ(errorOf([&] { calibrated.setParams(Array(c.outside.begin(), c.outside.end())); }),
                  "new parameters of " + model->name() + " outside the model's domain (" +
                      c.named + ")");
        EXPECT_EQ(params(calibrated), start) << c.named;
        // values inside the domain are taken
        std::vector<Real> inside = start;
        // Multiplying the last parameter by 1.1 stays inside, for example CIR sigma at 0.055,
        // where 0.055² is below 0.016.
        inside.back() *= 1.1;
        calibrated.setParams(Array(inside.begin(), inside.end()));
        EXPECT_EQ(params(calibrated), inside) << c.named;
    }
}

TEST_F(Fixture, CalibrationFromOutsideTheDomainIsRefusedAndChangesNothing) {
    // parameters left outside the domain (as a calibration's trial point
    // would be): both calibrators refuse to start
    const auto curve = zeroCurve();
    auto data = ext::make_shared<CalibrationMarketData>();
    data->helpers = swaptionHelpers(curve);
    auto foreign = ext::make_shared<HullWhite>(Handle<YieldTermStructure>(curve), 0.3, 0.02);
    for (const auto& h : data->helpers)
        h->setPricingEngine(ext::make_shared<JamshidianSwaptionEngine>(foreign));
    const Real price = data->helpers[0]->modelValue();
    auto hw = ext::make_shared<HullWhite1Factor_Model>("hw", curve, constant(0.1), constant(0.01));
    // A negative alpha is put on the model as if left there by a trial point.
    setTrialParams(*hw, Array({-0.1, 0.01}));
    const std::string text =
        "calibration of hw starts outside the model's domain (alpha = -0.1)";
    LevenbergMarquardt method;
    EXPECT_EQ(errorOf([&] {
                  ModelCalibrator().calibrate_model(hw, asHelpers(data->helpers), method,
                                                    EndCriteria(400, 100, 1e-8, 1e-8, 1e-8));
              }),
              text);
    // The Calibrator refuses with the same text as ModelCalibrator.
    EXPECT_EQ(errorOf([&] { Calibrator(hw, data, {}, true); }), text);
    // A refused start leaves the model's values as they were, even though they lie outside the
    // domain.
    EXPECT_EQ(params(*hw), std::vector<Real>({-0.1, 0.01}));
    // The helpers' foreign engine is still in place.
    EXPECT_EQ(data->helpers[0]->modelValue(), price);
}

TEST_F(Fixture, DomainIsWhatTheConstructorAccepts) {
    // each model's domain against its own constructor, on and around every boundary
    const auto curve = zeroCurve();
    typedef std::vector<Real> Values;
    typedef std::function<ext::shared_ptr<IR_ProcessModel>(const Values&)> Make;
    const Real nan = std::numeric_limits<Real>::quiet_NaN();
    const Real inf = std::numeric_limits<Real>::infinity();
    struct Case {
        const char* what;
        Make make;
        // Each case checks its first values, known to be accepted, and then the values around the
        // boundaries.
        std::vector<Values> values;   // the first is accepted
    };
    const Make hw = [curve](const Values& v) {
        return ext::make_shared<HullWhite1Factor_Model>("hw", curve, constant(v[0]),
                                                        constant(v[1]));
    };
    const Make steps = [curve](const Values& v) {
        return ext::make_shared<HullWhite1Factor_Model>("hw", curve, twoSteps(v[0], v[1]),
                                                        twoSteps(v[2], v[3]));
    };
    const Make bk = [curve](const Values& v) {
        return ext::make_shared<BK1F_Model>("bk", curve, twoSteps(v[0], v[1]),
                                            twoSteps(v[2], v[3]));
    };
    const Make vasicek = [](const Values& v) {
        return ext::make_shared<Vasicek1F_Model>("vas", v[0], v[1], v[2], v[3]);
    };
    const Make cir = [](const Values& v) {
        return ext::make_shared<CIR1F_Model>("cir", v[0], v[1], v[2], v[3]);
    };
    const Make g2 = [curve](const Values& v) {
        return ext::make_shared<G2Ext_Model>("g2", curve, v[0], v[1], v[2], v[3], -0.6);
    };
    // The rows probe signed zero, tiny negatives, NaN, infinities and large pairs on either side
    // of a boundary. For CIR, 0.126² = 0.015876 is below 2 × 0.2 × 0.04 = 0.016, while 0.127² =
    // 0.016129 is not.
    const Case cases[] = {
        {"hull-white", hw,
         {{0.1, 0.01}, {0.0, 0.0}, {-0.0, 0.01}, {-1e-300, 0.01}, {0.1, -1e-300}, {nan, 0.01},
          {inf, 0.01}, {0.1, nan}, {0.1, 4e151}, {0.1, 5e151}, {0.1, -inf}}},
        {"step-wise hull-white", steps,
         {{0.1, 0.05, 0.01, 0.012}, {0.1, -0.3, 0.01, -0.012}, {-0.01, 0.05, 0.01, 0.012},
          {0.1, 0.05, -0.01, 0.012}, {0.1, nan, 0.01, 0.012}, {0.1, 0.05, 0.01, 5e151},
          {0.0, 0.0, 0.0, 0.0}}},
        {"black-karasinski", bk,
         {{0.1, 0.05, 0.2, 0.3}, {0.1, -0.3, 0.2, -0.3}, {-0.01, 0.05, 0.2, 0.3},
          {0.1, 0.05, -0.2, 0.3}, {0.1, 0.05, 0.2, inf}, {0.1, 0.05, 0.2, 5e151}}},
        {"vasicek", vasicek,
         {{0.03, 0.1, 0.04, 0.01}, {0.0, 0.1, 0.04, 0.01}, {0.03, -0.1, 0.04, 0.01},
          {0.03, 0.1, 0.0, 0.01}, {0.03, 0.1, 0.04, -0.01}, {inf, 0.1, 0.04, 0.01},
          {0.03, 0.1, nan, 0.01}}},
        {"cir", cir,
         {{0.03, 0.2, 0.04, 0.05}, {0.0, 0.2, 0.04, 0.05}, {0.03, 0.0, 0.04, 0.05},
          {0.03, 0.2, -0.04, 0.05}, {0.03, 0.2, 0.04, 0.0}, {0.03, 0.2, 0.04, -0.05},
          {0.03, 0.2, 0.04, 0.126}, {0.03, 0.2, 0.04, 0.127}, {0.03, 0.2, inf, 0.05},
          {0.03, 0.2, 0.04, nan}}},
        {"g2", g2,
         {{0.1, 0.01, 0.3, 0.008}, {0.0, 0.01, 0.3, 0.008}, {0.1, -0.01, 0.3, 0.008},
          {0.1, 0.01, nan, 0.008}, {0.1, 0.01, 0.3, inf}, {1e300, 1e300, 1e300, 1e300}}},
    };
    for (const auto& c : cases) {
        // The model is built from accepted values, so domain_violation is called on a valid
        // instance.
        const auto model = c.make(c.values.front());
        Size refused = 0;
        for (const Values& v : c.values) {
            // "<no error>" is what errorOf returns when the constructor accepts the values.
            const std::string constructor = errorOf([&] { c.make(v); });
            const std::string domain = model->domain_violation(Array(v.begin(), v.end()));
            // The domain refuses exactly the values the constructor refuses.
            EXPECT_EQ(domain.empty(), constructor == "<no error>")
                << c.what << " " << Array(v.begin(), v.end()) << ": " << constructor << " / "
                << domain;
            refused += !domain.empty();
        }
        // At least three refusals per case, so each case actually reaches its boundaries.
        EXPECT_GT(refused, 2u) << c.what;
        // A single-element array has the wrong parameter count for every model here, so
        // domain_violation must throw.
        EXPECT_EQ(errorOf([&] { model->domain_violation(Array(1, 0.1)); }).find("<no error>"),
                  std::string::npos)
            << c.what;
    }
}
