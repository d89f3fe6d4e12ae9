/*
 * Thin constructors for the process models: each operation forwards its arguments to make_shared
 * for one model type and returns the shared pointer. The only additions are fixed values the
 * caller cannot choose. No state is kept between calls, and no checks run here beyond the models'
 * own.
 */
#include <esg/factories/esg_class_factory/processmodelfactory.hpp>

namespace QuantLib {

    ext::shared_ptr<GBMConst_Model> ProcessModelFactory::gbm_const(std::string name, Real x0,
                                                                   Real rf, Real div, Real vol) {
        // Compounding is fixed to Continuous; rf and div are plain numbers here, not curves.
        return ext::make_shared<GBMConst_Model>(name, x0, rf, div, vol, Continuous);
    }

    ext::shared_ptr<GeneralizedBlackScholes_Model>
    ProcessModelFactory::gbm(std::string name, Real x0,
                             const ext::shared_ptr<YieldTermStructure>& rfCurve,
                             const ext::shared_ptr<YieldTermStructure>& divCurve,
                             const ext::shared_ptr<BlackVolTermStructure>& volTs) {
        // Risk-free curve first, then dividend curve, in the same order as the arguments.
        return ext::make_shared<GeneralizedBlackScholes_Model>(name, x0, rfCurve, divCurve, volTs);
    }

    ext::shared_ptr<Heston_Model>
    ProcessModelFactory::heston(std::string name, Real x0,
                                const ext::shared_ptr<YieldTermStructure>& rfCurve,
                                const ext::shared_ptr<YieldTermStructure>& divCurve, Real v0,
                                Real volRevertingSpeed, Real longTermVol, Real volOfVol,
                                Real rho) {
        // No check on v0, rho or the other Heston inputs happens here; the model's constructor is
        // the only validation.
        return ext::make_shared<Heston_Model>(name, x0, rfCurve, divCurve, v0, volRevertingSpeed,
                                              longTermVol, volOfVol, rho);
    }

    ext::shared_ptr<HullWhite1Factor_Model>
    ProcessModelFactory::hw1f(std::string name,
                              const ext::shared_ptr<YieldTermStructure>& fittingCurve,
                              const Parameter& alphaPara, const Parameter& sigmaPara) {
        // An empty date vector is passed as the last argument; callers cannot supply dates through
        // this factory.
        return ext::make_shared<HullWhite1Factor_Model>(name, fittingCurve, alphaPara, sigmaPara,
                                                        std::vector<Date>());
    }

    ext::shared_ptr<BK1F_Model>
    ProcessModelFactory::bk1f(std::string name,
                              const ext::shared_ptr<YieldTermStructure>& fittingCurve,
                              const Parameter& alphaPara, const Parameter& sigmaPara) {
        // The flag after the two parameters is fixed to false and the date vector is left empty.
        return ext::make_shared<BK1F_Model>(name, fittingCurve, alphaPara, sigmaPara, false,
                                            std::vector<Date>());
    }

    ext::shared_ptr<G2Ext_Model>
    ProcessModelFactory::g2ext(const std::string& name,
                               const ext::shared_ptr<YieldTermStructure>& fittingCurve,
                               Real alpha1, Real sigma1, Real alpha2, Real sigma2,
                               Real correlation) {
        // Unlike the other operations the name is taken by const reference; an empty date vector
        // is passed here too.
        return ext::make_shared<G2Ext_Model>(name, fittingCurve, alpha1, sigma1, alpha2, sigma2,
                                             correlation, std::vector<Date>());
    }

    ext::shared_ptr<Vasicek1F_Model> ProcessModelFactory::vasicek1f(std::string name, Real r0,
                                                                    Real alpha, Real longterm,
                                                                    Real sigma) {
        // Vasicek and CIR take a starting rate and plain numbers, with no curve argument.
        return ext::make_shared<Vasicek1F_Model>(name, r0, alpha, longterm, sigma);
    }

    ext::shared_ptr<CIR1F_Model> ProcessModelFactory::cir1f(std::string name, Real r0, Real alpha,
                                                            Real longterm, Real sigma) {
        return ext::make_shared<CIR1F_Model>(name, r0, alpha, longterm, sigma);
    }

}
