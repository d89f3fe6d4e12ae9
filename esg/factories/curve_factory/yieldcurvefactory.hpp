// Curve factories: the entry points that turn market quotes given as texts
// and numbers into the system's curves.
#ifndef esg_factories_curve_factory_yieldcurvefactory_hpp
#define esg_factories_curve_factory_yieldcurvefactory_hpp

#include <esg/termstructures/yieldcurves.hpp>

namespace QuantLib {

    class MarketConvension;

    class YieldCurveFactory {
      public:
        /*! The KRW CCP swap curve. The given extrapolation object itself is
            installed in the curve (shared, fitted to it), and the curve
            extrapolates beyond its last node with it. */
        static ext::shared_ptr<BootstrapYieldCurveCCPExt>
        bootstrapping_ccp(const Date& refDate,
                          const std::vector<std::string>& tenors,
                          const std::vector<std::string>& rateTypes,
                          const std::vector<Real>& quotes,
                          Interpolator1D::Type interpolatorID,
                          const ext::shared_ptr<Extrapolation>& extrapolation,
                          const std::string& familyname,
                          bool forSettlement);

        /*! A zero curve bootstrapped by QuantLib from cash, swap and bond
            quotes, sampled at the quote tenors; the given extrapolation
            object is installed in the result. Sets the global evaluation
            date to refDate. */
        static ext::shared_ptr<YieldCurveExt>
        bootstrapping_generic(const Date& refDate,
                              const std::vector<std::string>& tenors,
                              const std::vector<std::string>& rateTypes,
                              const std::vector<Real>& quotes,
                              Interpolator1D::Type interpolatorID,
                              const ext::shared_ptr<Extrapolation>& extrapolation,
                              const ext::shared_ptr<MarketConvension>& convension);
    };

}

#endif
