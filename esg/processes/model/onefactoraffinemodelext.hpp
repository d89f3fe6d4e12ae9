// Base of the affine one-factor short-rate models, usable with QuantLib's engines.
#ifndef esg_processes_model_onefactoraffinemodelext_hpp
#define esg_processes_model_onefactoraffinemodelext_hpp

#include <esg/processes/model/irprocessmodel.hpp>
#include <ql/models/model.hpp>
#include <ql/models/shortrate/onefactormodel.hpp>

namespace QuantLib {

    //! Affine one-factor short-rate model base: P(t, T) = A(t, T) exp(-B(t, T) r).
    /*! A QuantLib OneFactorAffineModel, so that QuantLib's engines written for
        one (Jamshidian's swaption engine, the analytic cap engine) price with
        the models of this library.  A and B are public here, and discount(t)
        fails "not support" unless the model has a curve of its own. */
    class OneFactorAffineModelExt : public OneFactorAffineModel {
      public:
        explicit OneFactorAffineModelExt(Size nArguments) : OneFactorAffineModel(nArguments) {}

        DiscountFactor discount(Time) const override { QL_FAIL("not support"); }

        Real A(Time t, Time T) const override = 0;
        Real B(Time t, Time T) const override = 0;

        //! new parameters, as IR_ProcessModel::set_params_in_domain takes them
        void setParams(const Array& params) override {
            IR_ProcessModel::set_params_in_domain(
                *this, params, [&] { OneFactorAffineModel::setParams(params); });
        }
        //! QuantLib's calibration, as IR_ProcessModel::calibrate_in_domain runs it
        void calibrate(const std::vector<ext::shared_ptr<CalibrationHelper>>& helpers,
                       OptimizationMethod& method, const EndCriteria& endCriteria,
                       const Constraint& constraint = Constraint(),
                       const std::vector<Real>& weights = std::vector<Real>(),
                       const std::vector<bool>& fixParameters = std::vector<bool>()) override {
            IR_ProcessModel::calibrate_in_domain(*this, constraint, [&](const Constraint& c) {
                OneFactorAffineModel::calibrate(helpers, method, endCriteria, c, weights, fixParameters);
            });
        }

      protected:
        void generateArguments() override {}
    };

}

#endif
