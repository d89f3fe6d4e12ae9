// The equity models (included from models.i, before the short-rate models).

%{
#include <esg/models/equity/blackscholesmodel.hpp>
%}

MURTAVEN_SHARED(core_GBMConstModel, GBMConst_Model)
class GBMConst_Model : public ProcessModel {
  public:
    GBMConst_Model(const std::string& name, Real x0, Real rf, Real div, Real vol,
                   Compounding compounding = Continuous);
};

// The risk-free curve drives the growth and the dividend curve the yield,
// as the parameter names say.
MURTAVEN_SHARED(core_GBMModel, GeneralizedBlackScholes_Model)
class GeneralizedBlackScholes_Model : public ProcessModel {
  public:
    GeneralizedBlackScholes_Model(const std::string& name, Real x0,
                                  const ext::shared_ptr<YieldTermStructure>& rfCurve,
                                  const ext::shared_ptr<YieldTermStructure>& divCurve,
                                  const ext::shared_ptr<BlackVolTermStructure>& volTs);
};
