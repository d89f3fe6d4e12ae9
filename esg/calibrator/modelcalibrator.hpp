// Calibration of the short-rate models to swaption helpers, each priced by an
// engine over the model being calibrated.
#ifndef esg_calibrator_modelcalibrator_hpp
#define esg_calibrator_modelcalibrator_hpp

#include <esg/processes/model/processmodel.hpp>
#include <ql/math/optimization/constraint.hpp>
#include <ql/math/optimization/endcriteria.hpp>
#include <ql/math/optimization/method.hpp>
#include <ql/models/calibrationhelper.hpp>
#include <vector>

namespace QuantLib {

    //! Calibrates a process model's parameters to Black calibration helpers.
    /*! Every helper gets a new engine that prices with the model on the
        model's own curve: QuantLib's JamshidianSwaptionEngine for the
        one-factor affine models, the TwoFactorSwaptionEngine (3 standard
        deviations, 20 intervals) for the two-factor ones.  Then QuantLib's
        CalibratedModel::calibrate runs with the caller's method, end
        criteria, constraint, weights and fixed-parameter flags (empty: no
        extra constraint, unit weights, nothing fixed), and the model's
        params() are returned.  The model is changed in place; its process
        and step coefficients follow.

        The model stays where its constructor would accept it
        (IR_ProcessModel::domain_violation), whatever constraint its
        parameters carry: the model's calibrate, QuantLib's own called on
        the model directly as well, joins that domain to the caller's
        constraint (IR_ProcessModel::calibrate_in_domain), so an optimiser
        that respects constraints never leaves it.  (Levenberg-Marquardt
        takes a trial point outside it for no improvement; a Hull-White
        model with unconstrained parameters so walks the path of QuantLib's
        HullWhite, whose parameters are positive.)  Trial points outside it
        that an optimiser still prices, finite differences across the
        boundary, are priced as they are; a result outside the domain all
        the same, from an optimiser that ignores constraints, is refused.

        Checked before anything changes, in this order:
        - "CalibratedModel type is required": an empty pointer or a value
          that is not a calibrated model (an equity model, a calculation);
        - "BlackCalibrationHelper type is required": an empty helper or
          another kind of helper;
        - "no swaption engine for the model type <type>": a calibrated model
          with no engine over it;
        - "calibration of <name> starts outside the model's domain
          (<parameter> = <value>)": parameters outside it (setParams refuses
          them, so only a defence).
        Each helper is then priced once with its new engine; a model that
        cannot price a swaption helper fails "the model <name> cannot price
        calibration helper <i>: <reason>", a helper of another kind (a cap)
        with QuantLib's text ("wrong argument type").  QuantLib's own checks
        follow (for example
        "no instruments provided", the weight and flag count mismatches).
        A helper that fails while the optimiser runs (QuantLib's "root not
        bracketed" where the bond prices are not numbers) fails
        "calibration of <name> failed at calibration helper <i>
        (swaption exercised <yyyy-mm-dd> into a swap ending <yyyy-mm-dd>):
        <reason>" (the parenthesis for swaption helpers only).  A result
        outside the domain fails "calibration of <name> left the model's
        domain (<parameter> = <value>)".  The interrupt check
        (esg/utilities/interruption.hpp) is polled by time at every
        evaluation of the cost function: when it asks to stop, the
        calibration fails with Interrupted.

        A failure changes nothing: the model's parameters and the helpers'
        engines are put back as they were (a failure of the model's
        observers to hear of it is not passed on). */
    class ModelCalibrator {
      public:
        std::vector<Real>
        calibrate_model(const ext::shared_ptr<ProcessValue>& model,
                        const std::vector<ext::shared_ptr<CalibrationHelper>>& helpers,
                        OptimizationMethod& method, const EndCriteria& endCriteria,
                        const Constraint& constraint = Constraint(),
                        const std::vector<Real>& weights = std::vector<Real>(),
                        const std::vector<bool>& fixParameters = std::vector<bool>()) const;
    };

    //! The helpers a Calibrator fits.
    struct CalibrationMarketData {
        std::vector<ext::shared_ptr<BlackCalibrationHelper>> helpers;
    };

    //! Calibrates a one-factor affine short-rate model with fixed optimiser settings.
    /*! Levenberg-Marquardt (1e-8, 1e-8, 1e-8), at most 50 iterations (5
        stationary), tolerances 1e-15, a positive constraint, unit weights,
        each helper priced by Jamshidian's engine over the model.  Errors:
        "short-rate model is required", "single factor affine model needed.",
        "Boost assertion failed: px != 0" (no market data, or an empty
        helper), "calibrated model needed.", then those of ModelCalibrator; a
        failure changes nothing.  The model stays inside its domain as with
        ModelCalibrator. */
    class Calibrator {
      public:
        Calibrator(ext::shared_ptr<ProcessModel> model,
                   ext::shared_ptr<CalibrationMarketData> marketData,
                   std::vector<bool> fixParameters, bool calibrateNow);
        void calibrate();

      private:
        ext::shared_ptr<ProcessModel> model_;
        ext::shared_ptr<CalibrationMarketData> marketData_;
        std::vector<bool> fixParameters_;
    };

}

#endif
