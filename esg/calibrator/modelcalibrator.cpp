/*
 * Calibrates short-rate models to Black calibration helpers by pricing each helper with a swaption
 * engine built over the model and its own curve. ModelCalibrator::calibrate_model, which takes the
 * caller's optimiser settings, and Calibrator::calibrate, which uses fixed ones, check their
 * inputs and then pass to calibrateWith. calibrateWith saves the parameters and engines, installs
 * new engines and prices each helper once. It then runs the model's calibrate over WatchedHelper
 * wrappers and restores everything before rethrowing on failure.
 */
#include <esg/calibrator/modelcalibrator.hpp>
#include <esg/models/shortrate/twofactorswaptionengine.hpp>
#include <esg/processes/model/irprocessmodel.hpp>
#include <esg/processvalue/valueclaim.hpp>
#include <esg/utilities/interruption.hpp>
#include <ql/errors.hpp>
#include <ql/math/optimization/levenbergmarquardt.hpp>
#include <ql/models/model.hpp>
#include <ql/models/shortrate/calibrationhelpers/swaptionhelper.hpp>
#include <ql/pricingengines/swaption/jamshidianswaptionengine.hpp>
#include <ql/utilities/dataformatters.hpp>
#include <functional>
#include <sstream>
#include <utility>

namespace QuantLib {

    namespace {

        // reads the engine a helper holds, so that a failure can put it back
        struct EngineOf : BlackCalibrationHelper {
            // Naming engine_ through this derived class gives a pointer to
            // BlackCalibrationHelper's protected member, which can then be applied to any helper.
            // The result refers to the helper's current engine.
            static const ext::shared_ptr<PricingEngine>& of(const BlackCalibrationHelper& h) {
                return h.*(&EngineOf::engine_);
            }
        };

        std::vector<ext::shared_ptr<BlackCalibrationHelper>>
        blackHelpers(const std::vector<ext::shared_ptr<CalibrationHelper>>& helpers) {
            std::vector<ext::shared_ptr<BlackCalibrationHelper>> result;
            result.reserve(helpers.size());
            for (const auto& h : helpers) {
                auto b = ext::dynamic_pointer_cast<BlackCalibrationHelper>(h);
                // An empty helper also fails here, since casting an empty pointer gives an empty
                // pointer. The first failing helper stops the loop.
                QL_REQUIRE(b, "BlackCalibrationHelper type is required");
                result.push_back(b);
            }
            return result;
        }

        //! what identifies helper `i` in a failure: its place, and a swaption's dates
        std::string helperName(Size i, const BlackCalibrationHelper& helper) {
            std::ostringstream out;
            out << "calibration helper " << i;
            if (const auto* swaption = dynamic_cast<const SwaptionHelper*>(&helper)) {
                // priced before the optimisation began: its swaption is built
                try {
                    // A failure while reading the dates is swallowed below, leaving just
                    // "calibration helper <i>". This way, naming a helper does not replace the
                    // error being reported.
                    const Date exercise = swaption->swaption()->exercise()->lastDate();
                    const Date end = swaption->underlyingSwap()->maturityDate();
                    out << " (swaption exercised " << io::iso_date(exercise)
                        << " into a swap ending " << io::iso_date(end) << ")";
                } catch (const std::exception&) {
                }
            }
            return out.str();
        }

        /*! A helper as QuantLib's calibration sees it, once for every
            evaluation of the cost function: it polls the interrupt check
            (an interrupted calibration is a failed one) and names the model
            and the helper before the text of a failure while pricing. */
        class WatchedHelper : public CalibrationHelper {
          public:
            WatchedHelper(const IR_ProcessModel& model, Size index,
                          ext::shared_ptr<BlackCalibrationHelper> helper,
                          InterruptPoller& poller)
            : model_(model), index_(index), helper_(std::move(helper)), poller_(poller) {}
            Real calibrationError() override {
                // The poll sits outside the try, so an interruption passes on without the model
                // and helper prefix and reaches calibrateWith's restore.
                poller_.tick();
                try {
                    return helper_->calibrationError();
                } catch (const std::exception& e) {
                    // Only std::exception failures are rewrapped, as "calibration of <name> failed
                    // at calibration helper <i> ...: <reason>".
                    QL_FAIL("calibration of " << model_.name() << " failed at "
                                              << helperName(index_, *helper_) << ": "
                                              << e.what());
                }
            }

          private:
            // model_ and poller_ are references, so the wrappers must not outlive the
            // calibrateWith call that owns the poller.
            const IR_ProcessModel& model_;
            Size index_;
            ext::shared_ptr<BlackCalibrationHelper> helper_;
            InterruptPoller& poller_;
        };

        typedef std::function<ext::shared_ptr<PricingEngine>()> EngineMaker;

        //! makes engines pricing swaptions with `model` on its own curve; empty if none does
        EngineMaker modelEngines(const ext::shared_ptr<IR_ProcessModel>& ir,
                                 const ext::shared_ptr<CalibratedModel>& model) {
            if (!ir)
                return {};
            // A one-factor affine model gets Jamshidian's engine. Each call to the maker builds a
            // fresh engine, so no two helpers share one.
            if (auto affine = ext::dynamic_pointer_cast<OneFactorAffineModel>(model))
                return [affine, ir] {
                    return ext::make_shared<JamshidianSwaptionEngine>(
                        affine, Handle<YieldTermStructure>(ir->model_yieldcurve()));
                };
            if (auto twoFactor = ext::dynamic_pointer_cast<TwoFactorAffineModel>(model))
                return [twoFactor, ir] {
                    return ext::make_shared<TwoFactorSwaptionEngine>(
                        twoFactor, Handle<YieldTermStructure>(ir->model_yieldcurve()), 3.0, 20);
                };
            // Any other model, or a value that is not an IR_ProcessModel, gets an empty maker,
            // which calibrate_model refuses.
            return {};
        }

        /*! Installs a new engine on every helper, prices each once, runs the
            model's calibrate (which keeps to the model's domain besides the
            caller's constraint and refuses a result outside it, see
            IR_ProcessModel::calibrate_in_domain) and returns the parameters;
            on any failure, an interruption included, the parameters and the
            engines are restored and the failure passes on. */
        std::vector<Real>
        calibrateWith(const IR_ProcessModel& value, CalibratedModel& model,
                      const std::vector<ext::shared_ptr<BlackCalibrationHelper>>& black,
                      const EngineMaker& makeEngine, OptimizationMethod& method,
                      const EndCriteria& endCriteria, const Constraint& constraint,
                      const std::vector<Real>& weights, const std::vector<bool>& fixParameters) {
            // The claim lives until this function returns or throws, so it covers both the
            // calibration and the restore.
            const ValueClaim claim(value, ValueClaim::calibration);
            const Array before = model.params();
            value.require_calibration_in_domain(before, "starts outside");
            std::vector<ext::shared_ptr<PricingEngine>> engines;
            engines.reserve(black.size());
            // The engines are saved before the loop that replaces them; engines[i] pairs with
            // black[i] for the restore.
            for (const auto& h : black)
                engines.push_back(EngineOf::of(*h));
            InterruptPoller poller;
            try {
                for (const auto& h : black)
                    h->setPricingEngine(makeEngine());
                for (Size i = 0; i < black.size(); ++i) {
                    poller.tick();
                    try {
                        // The value itself is discarded. Pricing once finds a helper the model
                        // cannot price before the optimiser starts, and it builds the swaption
                        // that helperName later reads.
                        black[i]->modelValue();
                    } catch (const std::exception& e) {
                        // the engines price swaptions: another kind of helper
                        // keeps QuantLib's own text ("wrong argument type")
                        if (!ext::dynamic_pointer_cast<SwaptionHelper>(black[i]))
                            throw;
                        QL_FAIL("the model " << value.name() << " cannot price calibration helper "
                                             << i << ": " << e.what());
                    }
                }
                std::vector<ext::shared_ptr<CalibrationHelper>> watched;
                watched.reserve(black.size());
                for (Size i = 0; i < black.size(); ++i)
                    watched.push_back(ext::make_shared<WatchedHelper>(value, i, black[i], poller));
                // The optimiser evaluates the watched wrappers rather than the helpers themselves,
                // so each cost evaluation ticks the shared poller.
                model.calibrate(watched, method, endCriteria, constraint, weights, fixParameters);
            } catch (...) {
                // The parameters go back first, then each engine. An engine whose restore throws
                // is skipped, so the other engines are still restored and the original failure is
                // the one rethrown.
                IR_ProcessModel::put_params_back(model, before);
                for (Size i = 0; i < black.size(); ++i) {
                    try {
                        black[i]->setPricingEngine(engines[i]);
                    } catch (const std::exception&) {
                    }
                }
                throw;
            }
            const Array p = model.params();
            return std::vector<Real>(p.begin(), p.end());
        }
    }

    std::vector<Real>
    ModelCalibrator::calibrate_model(const ext::shared_ptr<ProcessValue>& value,
                                     const std::vector<ext::shared_ptr<CalibrationHelper>>& helpers,
                                     OptimizationMethod& method, const EndCriteria& endCriteria,
                                     const Constraint& constraint,
                                     const std::vector<Real>& weights,
                                     const std::vector<bool>& fixParameters) const {
        auto model = ext::dynamic_pointer_cast<CalibratedModel>(value);
        QL_REQUIRE(model, "CalibratedModel type is required");
        const auto black = blackHelpers(helpers);
        const auto ir = ext::dynamic_pointer_cast<IR_ProcessModel>(value);
        const EngineMaker makeEngine = modelEngines(ir, model);
        // A non-empty maker implies that ir is non-empty, so this check also covers dereferencing
        // ir below.
        QL_REQUIRE(makeEngine, "no swaption engine for the model type " << value->model_type());
        return calibrateWith(*ir, *model, black, makeEngine, method, endCriteria,
                             constraint, weights, fixParameters);
    }

    Calibrator::Calibrator(ext::shared_ptr<ProcessModel> model,
                           ext::shared_ptr<CalibrationMarketData> marketData,
                           std::vector<bool> fixParameters, bool calibrateNow)
    : model_(std::move(model)), marketData_(std::move(marketData)),
      fixParameters_(std::move(fixParameters)) {
        if (calibrateNow)
            calibrate();
    }

    void Calibrator::calibrate() {
        const auto ir = ext::dynamic_pointer_cast<IR_ProcessModel>(model_);
        QL_REQUIRE(ir, "short-rate model is required");
        QL_REQUIRE(marketData_, "Boost assertion failed: px != 0");
        // Requiring a one-factor affine model means modelEngines returns Jamshidian's maker here,
        // so calibrateWith gets a non-empty maker without a separate check.
        QL_REQUIRE(ext::dynamic_pointer_cast<OneFactorAffineModel>(model_),
                   "single factor affine model needed.");
        for (const auto& h : marketData_->helpers)
            QL_REQUIRE(h, "Boost assertion failed: px != 0");
        auto model = ext::dynamic_pointer_cast<CalibratedModel>(model_);
        QL_REQUIRE(model, "calibrated model needed.");
        const auto& black = marketData_->helpers;
        // The three 1e-8 values are Levenberg-Marquardt's epsfcn, xtol and gtol; false means it
        // uses finite differences instead of the cost function's Jacobian.
        LevenbergMarquardt method(1e-8, 1e-8, 1e-8, false);
        // At most 50 iterations, stopping after 5 stationary ones; 1e-15 is the root, function and
        // gradient-norm tolerance.
        const EndCriteria endCriteria(50, 5, 1e-15, 1e-15, 1e-15);
        calibrateWith(*ir, *model, black, modelEngines(ir, model), method, endCriteria,
                      PositiveConstraint(), std::vector<Real>(black.size(), 1.0), fixParameters_);
    }

}
