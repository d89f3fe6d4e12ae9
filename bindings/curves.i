// Curve inputs (kind holders, extrapolation handle, curve quotes) and the
// system's yield curves, which Python sees as QuantLib YieldTermStructures.

%{
#include <esg/termstructures/yieldcurves.hpp>
#include <esg/utilities/argumentchecks.hpp>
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
// A quote read from a MarketCurveRateVector by index, front() or back() is a
// view: a Python object over the element inside the container (which it
// keeps alive in "__swig_container"). Once the container reallocates,
// shrinks or swaps its content the element may be gone: every use of a view
// first checks that it still lies among the container's elements and
// otherwise raises IndexError instead of reading freed memory.
%fragment("StdTraits");
%{
namespace murtaven {
    //! the quote vector's type record, which MURTAVEN_VECTOR makes while the
    //! module loads
    inline swig_type_info* quoteVectorType() {
        return swig::type_info<std::vector<MarketCurveRate> >();
    }

    // 0 when `obj` is not a view or its element is still in its container
    inline const char* staleQuoteView(PyObject* obj, const MarketCurveRate* element) {
        if (!obj || !element)
            return 0;
        PyObject* owner = PyObject_GetAttrString(obj, "__swig_container");
        if (!owner) {
            PyErr_Clear();
            return 0;
        }
        void* p = 0;
        const int res = SWIG_ConvertPtr(owner, &p, quoteVectorType(), 0);
        Py_DECREF(owner);
        const std::vector<MarketCurveRate>* v = static_cast<std::vector<MarketCurveRate>*>(p);
        if (!SWIG_IsOK(res) || !v)
            return 0;
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(element);
        const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(v->data());
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(v->data() + v->size());
        return at >= first && at < end ? 0
            : "the quote was read from a MarketCurveRateVector that has since been resized, "
              "cleared, swapped or reallocated";
    }
}

// A view inside a list converted to a MarketCurveRateVector: refused (the
// list fits no form of the call) rather than copied from freed memory.
namespace swig {
    template <> struct traits_asptr<MarketCurveRate> {
        static int asptr(PyObject* obj, MarketCurveRate** val) {
            MarketCurveRate* p = 0;
            const int res = SWIG_ConvertPtr(obj, (void**)&p, SWIGTYPE_p_MarketCurveRate, 0);
            if (!SWIG_IsOK(res) || murtaven::staleQuoteView(obj, p))
                return SWIG_ERROR;
            if (val)
                *val = p;
            return res;
        }
    };
}
%}
// Reading or writing a field of a view (not the destructor, which must not
// look at the object it frees).
%define MURTAVEN_QUOTE_FIELD_CHECK(FIELD)
%allowexception MarketCurveRate::FIELD;
%exception MarketCurveRate::FIELD {
    if (const char* stale = murtaven::staleQuoteView(swig_obj[0], arg1))
        SWIG_exception(SWIG_IndexError, stale);
    try { $action }
    MURTAVEN_CATCH
}
%enddef
MURTAVEN_QUOTE_FIELD_CHECK(tenor)
MURTAVEN_QUOTE_FIELD_CHECK(rate)
MURTAVEN_QUOTE_FIELD_CHECK(rateType)

// SWIG's conversion of a quote argument, followed by the view check.
%typemap(in, noblock=1) const MarketCurveRate& (void* argp = 0, int res = 0) {
    res = SWIG_ConvertPtr($input, &argp, $descriptor, 0);
    if (!SWIG_IsOK(res)) {
        %argument_fail(res, "$type", $symname, $argnum);
    }
    if (!argp) {
        %argument_nullref("$type", $symname, $argnum);
    }
    $1 = %reinterpret_cast(argp, $ltype);
    if (const char* stale = murtaven::staleQuoteView($input, $1))
        SWIG_exception_fail(SWIG_IndexError, stale);
}

// The fields are writable from Python: a rate or kind set there meets the
// constructor's rules ("rate must be finite: x", "rateType is not a
// market-curve rate type: n").
%{
namespace murtaven {
    inline void checkQuoteField(Real rate) { QuantLib::requireFinite(rate, "rate"); }
    inline void checkQuoteField(MarketCurveRate::Type kind) { MarketCurveRate::requireType(kind); }
}
%}
%typemap(check, noblock=1) Real rate, MarketCurveRate::Type rateType {
    try {
        murtaven::checkQuoteField($1);
    } catch (std::exception& e) {
        SWIG_exception_fail(SWIG_RuntimeError, e.what());
    }
}

class MarketCurveRate {
  public:
    enum Type { Cash = 0, Swap = 1, Bond = 2 };
    MarketCurveRate(const std::string& tenor, Real rate, MarketCurveRate::Type rateType);
    std::string tenor;
    Real rate;
    MarketCurveRate::Type rateType;
};
%clear Real rate, MarketCurveRate::Type rateType;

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
    SmithWilsonExtrapolationPtr(QuantLib::Real alpha, QuantLib::Real ufr) {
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
// new parameters notify the curve's observers, which may be Python callables
// (notifications.hpp)
%exception YieldCurveExt::set_smithwilson_parameter {
    try { murtaven::notifying([&] { $action }); }
    MURTAVEN_CATCH
}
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
