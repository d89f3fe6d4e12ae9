// The model calibrator: fits a short-rate model to Black calibration helpers.

%{
#include <esg/calibrator/modelcalibrator.hpp>
#include "pricingdates.hpp"
%}

// A plain value owned by its Python object. The model is declared as a
// process model, so path calculations are refused at the boundary; the
// library takes it as a process value. The helpers' engines are replaced by
// engines over the model; a failed calibration leaves model and helpers as
// they were.
// A calibration keeps the GIL: it notifies the model's observers at every
// step, and an observer may be a Python callable; it runs as one notification
// (notifications.hpp). It runs on the date the program set, as a pricing on
// that date (pricingdates.hpp): the helpers follow the evaluation date.
// Ctrl-C stops it (the library polls at every evaluation of the cost
// function) with KeyboardInterrupt, the model and helpers put back as after a
// failure.
%exception ModelCalibrator::calibrate_model {
    try {
        murtaven::calibrating([&] { murtaven::notifying([&] { $action }); });
    }
    MURTAVEN_CATCH
}
%rename(core_ModelCalibrator) ModelCalibrator;
class ModelCalibrator {
  public:
    std::vector<Real> calibrate_model(
        const ext::shared_ptr<ProcessModel>& processModel,
        const std::vector<ext::shared_ptr<CalibrationHelper> >& helpers,
        OptimizationMethod& method, const EndCriteria& criteria,
        const Constraint& constraint = Constraint(),
        const std::vector<Real>& weights = std::vector<Real>(),
        const std::vector<bool>& fixParameters = std::vector<bool>());
};
