// The QuantLib side of the short-rate models: setParams and calibrate kept to the model's domain.
#ifndef esg_processes_model_calibratedindomain_hpp
#define esg_processes_model_calibratedindomain_hpp

#include <esg/processes/model/irprocessmodel.hpp>
#include <esg/utilities/notificationgate.hpp>
#include <ql/models/model.hpp>
#include <vector>

namespace QuantLib {

    //! A QuantLib calibrated-model base whose parameters stay in the library model's domain.
    /*! `Base` is the QuantLib base of a library model (OneFactorAffineModel,
        TwoFactorModel): its setParams and calibrate, which QuantLib's own
        calibration and QuantLib's Python module call, run as
        IR_ProcessModel::set_params_in_domain and calibrate_in_domain run
        them. Both notify the model's observers, so they run through the
        caller's notification gate (notificationgate), a calibration as one
        notification from start to end. */
    template <class Base>
    class CalibratedInDomain : public Base {
      public:
        using Base::Base;

        void setParams(const Array& params) override {
            notificationgate::run([&] {
                IR_ProcessModel::set_params_in_domain(*this, params,
                                                      [&] { Base::setParams(params); });
            });
        }

        void calibrate(const std::vector<ext::shared_ptr<CalibrationHelper>>& helpers,
                       OptimizationMethod& method, const EndCriteria& endCriteria,
                       const Constraint& constraint = Constraint(),
                       const std::vector<Real>& weights = std::vector<Real>(),
                       const std::vector<bool>& fixParameters = std::vector<bool>()) override {
            notificationgate::run([&] {
                IR_ProcessModel::calibrate_in_domain(*this, constraint, [&](const Constraint& c) {
                    Base::calibrate(helpers, method, endCriteria, c, weights, fixParameters);
                });
            });
        }
    };

}

#endif
