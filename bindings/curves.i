// Curve inputs (kind holders, extrapolation handle, curve quotes) and the
// system's yield curves, which Python sees as QuantLib YieldTermStructures.

%{
#include <esg/termstructures/yieldcurves.hpp>
#include <esg/factories/curve_factory/yieldcurvefactory.hpp>
#include <boost/algorithm/string/case_conv.hpp>

// The CCP constructor hands its factory's shared pointer to the out typemap
// below, which wraps that very pointer (not a second owner of the raw one).
static ext::shared_ptr<QuantLib::BootstrapYieldCurveCCPExt> murtaven_ccp_stash;
%}

// ---- kind holders: their enumerators become the module constants ----
struct Interpolator1D {
    enum Type {
        BackwardFlat = 1, ForwardFlat = 2, Linear = 3, LogLinear = 4,
        CubicNaturalSpline = 5, LogcubicNaturalSpline = 6,
        MonotonicCubicNaturalSpline = 7, MonotonicLogCubicNaturalSpline = 8,
        KrugerCubic = 9, KrugerlogCubic = 10, FritschButlandCubic = 11,
        FritschButlandlogCubic = 12, Parabolic = 13, LogParabolic = 14,
        MonotonicParabolic = 15, MonotonicLogParabolic = 16
    };
};

struct Interpolator2D {
    enum Type { BackwardflatLinear = 1, Bilinear = 2, Bicubic = 3 };
};

struct Extrapolator1D {
    enum Type { FlatForward = 1, FlatSpot = 2, SmithWilson = 3 };
};

// ---- curve quotes ----
class MarketCurveRate {
  public:
    enum Type { Cash = 0, Swap = 1, Bond = 2 };
    MarketCurveRate(const std::string& tenor, Real rate, MarketCurveRate::Type rateType);
    std::string tenor;
    Real rate;
    MarketCurveRate::Type rateType;
};

// Read by index, an element is a view into the container (which it keeps
// alive); pop and iteration give copies.
MURTAVEN_VECTOR(MarketCurveRateVector, MarketCurveRate)

// ---- the extrapolation handle ----
MURTAVEN_HANDLE(Extrapolation)
%extend ext::shared_ptr<Extrapolation> {
    Extrapolator1D::Type type() const { return (*self)->type(); }
}

MURTAVEN_HANDLE_KIND(SmithWilsonExtrapolation, SmithWilsonExtrapolationPtr,
                     ext::shared_ptr<Extrapolation>)
%extend SmithWilsonExtrapolationPtr {
    SmithWilsonExtrapolationPtr(Real alpha, Real ufr) {
        return new SmithWilsonExtrapolationPtr(
            ext::make_shared<QuantLib::SmithWilsonExtrapolation>(alpha, ufr));
    }
}

MURTAVEN_HANDLE_KIND(FlatExtrapolation, FlatExtrapolationPtr, ext::shared_ptr<Extrapolation>)
%extend FlatExtrapolationPtr {
    FlatExtrapolationPtr(std::string rateType) {
        const std::string t = boost::algorithm::to_upper_copy(rateType);
        if (t == "SPOT")
            return new FlatExtrapolationPtr(ext::make_shared<QuantLib::FlatSpotExtrapolation>());
        if (t == "FORWARD")
            return new FlatExtrapolationPtr(ext::make_shared<QuantLib::FlatForwardExtrapolation>());
        QL_FAIL("unknown rate type");
    }
}

// ---- yield curves ----
%shared_ptr(YieldCurveExt)

%nodefaultctor YieldCurveExt;
%rename(setSmithwilsonParameter) YieldCurveExt::set_smithwilson_parameter;
%rename(smithwilsonAlpha) YieldCurveExt::smithwilson_alpha;
%rename(smithwilsonUFR) YieldCurveExt::smithwilson_ufr;
class YieldCurveExt : public YieldTermStructure {
  public:
    void set_smithwilson_parameter(Real alpha, Real ufr);
    Real smithwilson_alpha() const;
    Real smithwilson_ufr() const;
};

MURTAVEN_SHARED(core_ZeroYieldCurveExt, ZeroYieldCurveExt)
class ZeroYieldCurveExt : public YieldCurveExt {
  public:
    ZeroYieldCurveExt(const Date& ref_date,
                      std::vector<std::string> periods_str,
                      std::vector<Real> zero_rates,
                      Interpolator1D::Type interpolator1DType,
                      Extrapolator1D::Type extrapolator1DType,
                      Calendar calendar,
                      DayCounter dayCounter,
                      BusinessDayConvention bdc,
                      Compounding compounding);
};

MURTAVEN_SHARED(core_DiscountFactorCurveExt, DiscountFactorCurveExt)
class DiscountFactorCurveExt : public YieldCurveExt {
  public:
    DiscountFactorCurveExt(const Date& ref_date,
                           std::vector<std::string> periods_str,
                           std::vector<Real> discountFactors,
                           Interpolator1D::Type interpolator1DType,
                           Extrapolator1D::Type extrapolator1DType,
                           const std::string& family_name);
};

MURTAVEN_SHARED(core_BootstapSwapCurveCCP, BootstrapYieldCurveCCPExt)
// The constructor adopts the factory's shared pointer: the stash holds it
// from the call to this typemap, which wraps a copy and clears the stash.
%typemap(out) BootstrapYieldCurveCCPExt* BootstrapYieldCurveCCPExt {
    ext::shared_ptr<BootstrapYieldCurveCCPExt>* smartresult =
        new ext::shared_ptr<BootstrapYieldCurveCCPExt>(murtaven_ccp_stash);
    murtaven_ccp_stash.reset();
    $result = SWIG_NewPointerObj(SWIG_as_voidptr(smartresult),
                                 $descriptor(ext::shared_ptr<BootstrapYieldCurveCCPExt>*),
                                 SWIG_POINTER_NEW | SWIG_POINTER_OWN);
}

class BootstrapYieldCurveCCPExt : public YieldCurveExt {
  public:
    %extend {
        BootstrapYieldCurveCCPExt(const QuantLib::Date& refDate,
                                  const std::vector<std::string>& tenors_str,
                                  const std::vector<std::string>& rateTypes,
                                  const std::vector<QuantLib::Real>& quotes,
                                  Interpolator1D::Type interpolatorID,
                                  const ext::shared_ptr<QuantLib::Extrapolation>& extrapolation,
                                  const std::string& familyname,
                                  bool forSettlement) {
            murtaven_ccp_stash = QuantLib::YieldCurveFactory::bootstrapping_ccp(
                refDate, tenors_str, rateTypes, quotes, interpolatorID, extrapolation,
                familyname, forSettlement);
            return murtaven_ccp_stash.get();
        }
    }
};
