// Builds each kind of process model from plain arguments.
#ifndef esg_factories_esg_class_factory_processmodelfactory_hpp
#define esg_factories_esg_class_factory_processmodelfactory_hpp

#include <esg/models/equity/blackscholesmodel.hpp>
#include <esg/models/equity/hestonmodel.hpp>
#include <esg/models/shortrate/bk1factormodel.hpp>
#include <esg/models/shortrate/cir1factormodel.hpp>
#include <esg/models/shortrate/g2extmodel.hpp>
#include <esg/models/shortrate/hullwhite1factormodel.hpp>
#include <esg/models/shortrate/vasicek1factormodel.hpp>

namespace QuantLib {

    /*! One operation per model kind; each passes its arguments to the
        model's constructor in the order given (curves too: the risk-free
        curve before the dividend curve) and fills the rest as the Python
        constructors do (Continuous quoting, no dates).  The models' own
        checks and messages apply. */
    class ProcessModelFactory {
      public:
        static ext::shared_ptr<GBMConst_Model> gbm_const(std::string name, Real x0, Real rf,
                                                         Real div, Real vol);
        static ext::shared_ptr<GeneralizedBlackScholes_Model>
        gbm(std::string name, Real x0, const ext::shared_ptr<YieldTermStructure>& rfCurve,
            const ext::shared_ptr<YieldTermStructure>& divCurve,
            const ext::shared_ptr<BlackVolTermStructure>& volTs);
        static ext::shared_ptr<Heston_Model>
        heston(std::string name, Real x0, const ext::shared_ptr<YieldTermStructure>& rfCurve,
               const ext::shared_ptr<YieldTermStructure>& divCurve, Real v0,
               Real volRevertingSpeed, Real longTermVol, Real volOfVol, Real rho);
        static ext::shared_ptr<HullWhite1Factor_Model>
        hw1f(std::string name, const ext::shared_ptr<YieldTermStructure>& fittingCurve,
             const Parameter& alphaPara, const Parameter& sigmaPara);
        //! under the risk-neutral measure (forward-measure flag false)
        static ext::shared_ptr<BK1F_Model>
        bk1f(std::string name, const ext::shared_ptr<YieldTermStructure>& fittingCurve,
             const Parameter& alphaPara, const Parameter& sigmaPara);
        static ext::shared_ptr<Vasicek1F_Model> vasicek1f(std::string name, Real r0, Real alpha,
                                                          Real longterm, Real sigma);
        static ext::shared_ptr<G2Ext_Model>
        g2ext(const std::string& name, const ext::shared_ptr<YieldTermStructure>& fittingCurve,
              Real alpha1, Real sigma1, Real alpha2, Real sigma2, Real correlation);
        static ext::shared_ptr<CIR1F_Model> cir1f(std::string name, Real r0, Real alpha,
                                                  Real longterm, Real sigma);
    };

}

#endif
