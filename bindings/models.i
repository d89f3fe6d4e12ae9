// Process values, process models and the model classes, and their sequences.

%{
#include <esg/processvalue/processvalue.hpp>
#include <esg/processes/model/processmodel.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/models/shortrate/vasicek1factormodel.hpp>
#include <esg/models/shortrate/cir1factormodel.hpp>
#include <esg/models/shortrate/bk1factormodel.hpp>
#include <esg/models/shortrate/g2extmodel.hpp>
#include "pricingdates.hpp"
%}

// ---- the common bases (abstract: no constructor from Python) ----
%shared_ptr(ProcessValue)
%shared_ptr(ProcessModel)

%rename(getName) ProcessValue::name;
%rename(modelType) ProcessValue::model_type;
%rename(sourceName) ProcessValue::source_name;
%rename(outputType) ProcessValue::type;
%rename(sourceNum) ProcessValue::source_num;

// The two calculatePath forms differ only in the nesting of their vectors;
// checking the nested form after the flat one keeps both in the dispatcher.
%typemap(typecheck, precedence=161, noblock=1) std::vector<std::vector<double> > arr2d {
    $1 = SWIG_CheckState(swig::asptr($input, (std::vector<std::vector<double> >**)(0)));
}

// The grid arrives through the dated-grid typemap of time.i, so the object
// behind `timeGrid` is always a TimeGridExt (a plain QuantLib grid becomes one
// without dates); the Python side sees the parameter as a TimeGrid.
%apply const QuantLib::TimeGrid& DATED_TIMEGRID { const TimeGrid& timeGrid };

%nodefaultctor ProcessValue;
class ProcessValue {
  public:
    const std::string& name() const;
    void setName(std::string name);
    std::string model_type() const;
    std::string source_name() const;
    std::string type() const;
    Size source_num() const;
    %extend {
        Array calculatePath(std::vector<double> arr, const TimeGrid& timeGrid) {
            return self->calculatePath(std::move(arr),
                                       static_cast<const QuantLib::TimeGridExt&>(timeGrid));
        }
        Array calculatePath(std::vector<std::vector<double> > arr2d, const TimeGrid& timeGrid) {
            return self->calculatePath(std::move(arr2d),
                                       static_cast<const QuantLib::TimeGridExt&>(timeGrid));
        }
        Array analyticPath(const TimeGrid& timeGrid) {
            return self->analyticPath(static_cast<const QuantLib::TimeGridExt&>(timeGrid));
        }
    }
};

%clear const TimeGrid& timeGrid;

%nodefaultctor ProcessModel;
class ProcessModel : public ProcessValue {
  public:
    Size factors() const;
    Real model_discountBond(Time now, Time maturity, Real rate) const;
    Real model_discount(Time t) const;
    Real model_spot(Time now, Time spot_maturity_t, Real rate) const;
    Real model_forward(Time now, Time start_t, Time forward_period_t, Real rate) const;
};

// ---- sequences ----
MURTAVEN_SHARED_VECTOR(ProcessValueVector, ProcessValue)
MURTAVEN_SHARED_VECTOR(ProcessModelVector, ProcessModel)

namespace QuantLib {
    typedef std::vector<ext::shared_ptr<ProcessValue> > ProcessValueVector;
    typedef std::vector<ext::shared_ptr<ProcessValue> > AdditionalCalcVector;
    typedef std::vector<ext::shared_ptr<ProcessModel> > ProcessModelVector;
}
typedef std::vector<ext::shared_ptr<ProcessValue> > AdditionalCalcVector;

// Bindings declared after this point that take these sequences refuse an
// empty element (appended as None) before the library sees it.
MURTAVEN_NO_NULL_ELEMENTS(ProcessValue)
MURTAVEN_NO_NULL_ELEMENTS(ProcessModel)

// ---- model classes ----
%include "equitymodels.i"

// QuantLib's setParams and calibrate, declared on the library's calibrated
// models so that Python reaches them through this module's wrappers: both
// notify the model's observers (notifications the program's exit counts,
// notifications.hpp), an observer's exception fails them as it was, a call
// turned away at the exit raises SystemExit, and Ctrl-C (or an observer's
// exception) is set aside before a failed calibration puts the model back.
// A calibration runs on the date the program set (pricingdates.hpp). The
// parameters come as QuantLib's binding takes them (matrix.i).
%define MURTAVEN_CALIBRATED_MODEL(CLASS)
%exception CLASS::setParams {
    try { murtaven::observersPassedOn([&] { $action }); }
    MURTAVEN_CATCH
}
%exception CLASS::calibrate {
    try { murtaven::calibrating([&] { murtaven::observersPassedOn([&] { $action }); }); }
    MURTAVEN_CATCH
}
%enddef

%define MURTAVEN_CALIBRATED_MODEL_METHODS
    void setParams(const Array& params);
    void calibrate(const std::vector<ext::shared_ptr<CalibrationHelper> >& helpers,
                   OptimizationMethod& method, const EndCriteria& endCriteria,
                   const Constraint& constraint = Constraint(),
                   const std::vector<Real>& weights = std::vector<Real>(),
                   const std::vector<bool>& fixParameters = std::vector<bool>());
%enddef

// The affine one-factor models are also QuantLib OneFactorAffineModels, so
// QuantLib's engines (JamshidianSwaptionEngine, AnalyticCapFloorEngine) and its
// calibration methods accept them.
MURTAVEN_CALIBRATED_MODEL(HullWhite1Factor_Model)
MURTAVEN_SHARED(core_HullWhite1FModel, HullWhite1Factor_Model)
class HullWhite1Factor_Model : public ProcessModel, public OneFactorAffineModel {
  public:
    // the model keeps no dates here: the library's date list is left empty
    HullWhite1Factor_Model(const std::string& name,
                           const ext::shared_ptr<YieldTermStructure>& fittingCurve,
                           const Parameter& alphaPara, const Parameter& sigmaPara);
    std::vector<Real> para_alpha() const;
    std::vector<Real> para_sigma() const;
    MURTAVEN_CALIBRATED_MODEL_METHODS
};

MURTAVEN_CALIBRATED_MODEL(Vasicek1F_Model)
MURTAVEN_SHARED(core_Vasicek1FModel, Vasicek1F_Model)
class Vasicek1F_Model : public ProcessModel, public OneFactorAffineModel {
  public:
    Vasicek1F_Model(const std::string& name, Real r0, Real alpha, Real longterm, Real sigma);
    ext::shared_ptr<YieldTermStructure> model_yieldcurve() const;
    std::vector<Real> params() const;
    MURTAVEN_CALIBRATED_MODEL_METHODS
};

MURTAVEN_CALIBRATED_MODEL(CIR1F_Model)
MURTAVEN_SHARED(core_CIR1FModel, CIR1F_Model)
class CIR1F_Model : public ProcessModel, public OneFactorAffineModel {
  public:
    CIR1F_Model(const std::string& name, Real r0, Real alpha, Real longterm, Real sigma);
    ext::shared_ptr<YieldTermStructure> model_yieldcurve() const;
    std::vector<Real> params() const;
    MURTAVEN_CALIBRATED_MODEL_METHODS
};

// Black-Karasinski has no closed-form bonds, so it is not offered to QuantLib's
// affine engines.
MURTAVEN_SHARED(core_BK1FModel, BK1F_Model)
class BK1F_Model : public ProcessModel {
  public:
    // fitted under the spot measure; the model keeps no dates here
    BK1F_Model(const std::string& name, const ext::shared_ptr<YieldTermStructure>& fittingCurve,
               const Parameter& alphaPara, const Parameter& sigmaPara);
    std::vector<Real> para_alpha() const;
    std::vector<Real> para_sigma() const;
};

// The G2 model is also a QuantLib ShortRateModel (QuantLib's calibration
// methods), through the two-factor affine base that its swaption engine takes;
// its curve is spelled as the library's shared pointer.
%{
#include <esg/models/shortrate/twofactorswaptionengine.hpp>
%}
%shared_ptr(TwoFactorAffineModel)
%nodefaultctor TwoFactorAffineModel;
class TwoFactorAffineModel : public ShortRateModel {};

MURTAVEN_CALIBRATED_MODEL(G2Ext_Model)
MURTAVEN_SHARED(core_GTwoExtModel, G2Ext_Model)
class G2Ext_Model : public ProcessModel, public TwoFactorAffineModel {
  public:
    // the model keeps no dates here
    G2Ext_Model(const std::string& name,
                const ext::shared_ptr< QuantLib::YieldTermStructure >& fittingCurve,
                Real alpha1, Real sigma1, Real alpha2, Real sigma2, Real correlation);
    std::vector<Real> params() const;
    MURTAVEN_CALIBRATED_MODEL_METHODS
};

// European swaptions under the G2 model (physical settlement), integrated over
// mean +- range standard deviations of the first factor in `intervals` segments
%shared_ptr(TwoFactorSwaptionEngine)
class TwoFactorSwaptionEngine : public PricingEngine {
  public:
    TwoFactorSwaptionEngine(const ext::shared_ptr<TwoFactorAffineModel>& model,
                            const Handle<YieldTermStructure>& termStructure, Real range,
                            Size intervals);
};
