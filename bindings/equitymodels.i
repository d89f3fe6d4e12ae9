// The equity models (included from models.i, before the short-rate models).

%{
#include <esg/models/equity/blackscholesmodel.hpp>
#include <esg/models/equity/hestonmodel.hpp>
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

// Two factors: the first is the part of the price's move independent of the
// variance (it carries the caller's correlation), the second drives the variance.
MURTAVEN_SHARED(core_HestonModel, Heston_Model)
class Heston_Model : public ProcessModel {
  public:
    Heston_Model(std::string name, double x0, const ext::shared_ptr<YieldTermStructure>& rfCurve,
                 const ext::shared_ptr<YieldTermStructure>& divCurve, double v0,
                 double volRevertingSpeed, double longTermVol, double volOfVol, double rho);
};
