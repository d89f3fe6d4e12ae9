// Path calculations and the bond-yield index.

%{
#include <esg/indexes/bondindex.hpp>
#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/indexratecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/arithmeticcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/functioncalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/returncalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/rearrangecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/mathexprcalc.hpp>
#include <esg/calculations/additionalcalc/valuecalc.hpp>
#include <esg/calculations/additionalcalc/positioncalc.hpp>
#include <climits>
%}

// ---- the bond-yield index ----

%shared_ptr(BondIndex)
class BondIndex : public InterestRateIndex {
  private:
    BondIndex();
  public:
    Period fixedLegTenor() const;
    BusinessDayConvention fixedLegConvention() const;
};

%extend BondIndex {
    // No forwarding curve: a bond index only carries conventions.
    BondIndex(const std::string& familyName, const Period& tenor, Integer settlementDays,
              const Currency& currency, const Calendar& calendar, const Period& fixedLegTenor,
              BusinessDayConvention fixedLegConvention, const DayCounter& fixedLegDayCounter) {
        if (settlementDays < 0)
            throw murtaven::ValueError("settlementDays must be non-negative");
        return new BondIndex(familyName, tenor, static_cast<Natural>(settlementDays), currency,
                             calendar, fixedLegTenor, fixedLegConvention, fixedLegDayCounter,
                             Handle<YieldTermStructure>());
    }
}

MURTAVEN_SHARED_VECTOR(BondIndexVector, BondIndex)

%inline %{
// The index as a BondIndex, or None when it is not one.
ext::shared_ptr<BondIndex> as_bond_index(const ext::shared_ptr<InterestRateIndex>& index) {
    return ext::dynamic_pointer_cast<BondIndex>(index);
}
%}

// Python sees each calculation as a direct subclass of ProcessValue.

%define MURTAVEN_CALC(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
%enddef

// ---- arithmetic over paths and constants ----
// One constructor each; the composed names and kinds are the library's. The
// library's free operators are not bound.

MURTAVEN_CALC(PlusOperCalc)
class PlusOperCalc : public ProcessValue {
  public:
    PlusOperCalc(const ext::shared_ptr<ProcessValue>& pv);
};

MURTAVEN_CALC(MinusOperCalc)
class MinusOperCalc : public ProcessValue {
  public:
    MinusOperCalc(const ext::shared_ptr<ProcessValue>& pv);
};

MURTAVEN_SHARED(core_AdditionOperCalc, AdditionWrapperCalc)
class AdditionWrapperCalc : public ProcessValue {
  public:
    AdditionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1, const ext::shared_ptr<ProcessValue>& pv2);
};

MURTAVEN_SHARED(core_SubtractionOperCalc, SubtractionWrapperCalc)
class SubtractionWrapperCalc : public ProcessValue {
  public:
    SubtractionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1, const ext::shared_ptr<ProcessValue>& pv2);
};

MURTAVEN_SHARED(core_MultiplicationOperCalc, MultiplicationWrapperCalc)
class MultiplicationWrapperCalc : public ProcessValue {
  public:
    MultiplicationWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1, const ext::shared_ptr<ProcessValue>& pv2);
};

MURTAVEN_SHARED(core_DivisionOperCalc, DivisionWrapperCalc)
class DivisionWrapperCalc : public ProcessValue {
  public:
    DivisionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1, const ext::shared_ptr<ProcessValue>& pv2);
};

MURTAVEN_SHARED(core_AdditionConstOperCalc, AdditionConstUnderlyingWrapperCalc)
class AdditionConstUnderlyingWrapperCalc : public ProcessValue {
  public:
    AdditionConstUnderlyingWrapperCalc(const ext::shared_ptr<ProcessValue>& pv, Real v);
};

MURTAVEN_SHARED(core_SubtractionConstOperCalc, SubtractionConstUnderlyingWrapperCalc)
class SubtractionConstUnderlyingWrapperCalc : public ProcessValue {
  public:
    SubtractionConstUnderlyingWrapperCalc(const ext::shared_ptr<ProcessValue>& pv, Real v);
};

MURTAVEN_SHARED(core_MultiplicationConstOperCalc, MultiplicationConstUnderlyingWrapperCalc)
class MultiplicationConstUnderlyingWrapperCalc : public ProcessValue {
  public:
    MultiplicationConstUnderlyingWrapperCalc(const ext::shared_ptr<ProcessValue>& pv, Real v);
};

MURTAVEN_SHARED(core_DivisionConstOperCalc, DivisionConstUnderlyingWrapperCalc)
class DivisionConstUnderlyingWrapperCalc : public ProcessValue {
  public:
    DivisionConstUnderlyingWrapperCalc(const ext::shared_ptr<ProcessValue>& pv, Real v);
};

MURTAVEN_SHARED(core_AdditionConstReverseOperCalc, AdditionConstReverseUnderlyingWrapperCalc)
class AdditionConstReverseUnderlyingWrapperCalc : public ProcessValue {
  public:
    AdditionConstReverseUnderlyingWrapperCalc(Real v, const ext::shared_ptr<ProcessValue>& pv);
};

MURTAVEN_SHARED(core_SubtractionConstReverseOperCalc, SubtractionConstReverseUnderlyingWrapperCalc)
class SubtractionConstReverseUnderlyingWrapperCalc : public ProcessValue {
  public:
    SubtractionConstReverseUnderlyingWrapperCalc(Real v, const ext::shared_ptr<ProcessValue>& pv);
};

MURTAVEN_SHARED(core_MultiplicationConstReverseOperCalc, MultiplicationConstReverseUnderlyingWrapperCalc)
class MultiplicationConstReverseUnderlyingWrapperCalc : public ProcessValue {
  public:
    MultiplicationConstReverseUnderlyingWrapperCalc(Real v, const ext::shared_ptr<ProcessValue>& pv);
};

MURTAVEN_SHARED(core_DivisionConstReverseOperCalc, DivisionConstReverseUnderlyingWrapperCalc)
class DivisionConstReverseUnderlyingWrapperCalc : public ProcessValue {
  public:
    DivisionConstReverseUnderlyingWrapperCalc(Real v, const ext::shared_ptr<ProcessValue>& pv);
};

// ---- rate calculations over an interest-rate model ----

MURTAVEN_CALC(SpotRateCalc)
class SpotRateCalc : public ProcessValue {
  public:
    SpotRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                 const Period& maturityTenor, Compounding compounding);
    SpotRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                 Real maturity_t, Compounding compounding);
};

MURTAVEN_CALC(ForwardRateCalc)
class ForwardRateCalc : public ProcessValue {
  public:
    ForwardRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                    const Period& startTenor, const Period& maturityTenor,
                    Compounding compounding);
    ForwardRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                    Real start_t, Real maturity_t, Compounding compounding);
};

MURTAVEN_CALC(DiscountFactorCalc)
class DiscountFactorCalc : public ProcessValue {
  public:
    DiscountFactorCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv);
};

MURTAVEN_CALC(DiscountBondCalc)
class DiscountBondCalc : public ProcessValue {
  public:
    DiscountBondCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                     const Period& maturityTenor);
    DiscountBondCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                     Real maturity_t);
};

MURTAVEN_CALC(DiscountBondReturnCalc)
class DiscountBondReturnCalc : public ProcessValue {
  public:
    DiscountBondReturnCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                           const Period& maturityTenor, bool isConstantMaturity);
    DiscountBondReturnCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                           Real maturity_t, bool isConstantMaturity);
};

MURTAVEN_CALC(OvernightCalc)
class OvernightCalc : public ProcessValue {
  public:
    OvernightCalc(const std::string& name, const ext::shared_ptr<ProcessValue>& pv,
                  const ext::shared_ptr<OvernightIndex>& iborIndex);
};

MURTAVEN_CALC(IborCalc)
class IborCalc : public ProcessValue {
  public:
    IborCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
             const ext::shared_ptr<IborIndex>& iborIndex);
};

MURTAVEN_CALC(SwapRateCalc)
class SwapRateCalc : public ProcessValue {
  public:
    SwapRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                 const ext::shared_ptr<SwapIndex>& swapIndex);
};

MURTAVEN_CALC(BondRateCalc)
class BondRateCalc : public ProcessValue {
  public:
    BondRateCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                 const ext::shared_ptr<BondIndex>& bondIndex);
};

// ---- wrappers and functions ----

// The constructors name the input sequence by its container name.
typedef std::vector<ext::shared_ptr<ProcessValue> > ProcessValueVector;

MURTAVEN_CALC(IdentityWrapperCalc)
class IdentityWrapperCalc : public ProcessValue {
  public:
    IdentityWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv);
};

MURTAVEN_CALC(LinearOperWrapperCalc)
class LinearOperWrapperCalc : public ProcessValue {
  public:
    LinearOperWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                          Real multiple, Real spread);
};

MURTAVEN_CALC(UnaryFunctionWrapperCalc)
class UnaryFunctionWrapperCalc : public ProcessValue {
  public:
    UnaryFunctionWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                             std::string func_type);
};

MURTAVEN_CALC(BinaryFunctionWrapperCalc)
class BinaryFunctionWrapperCalc : public ProcessValue {
  public:
    BinaryFunctionWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv1,
                              const ext::shared_ptr<ProcessValue>& pv2, std::string func_type);
};

MURTAVEN_CALC(MultaryFunctionWrapperCalc)
class MultaryFunctionWrapperCalc : public ProcessValue {
  public:
    MultaryFunctionWrapperCalc(std::string name, const ProcessValueVector& pv_arr,
                               std::string func_type);
};

// The library takes the start as an int: a larger Size names no grid point
// and is refused as SWIG refuses a negative one.
%typemap(check) Size start_pos {
    if ($1 > static_cast<size_t>(INT_MAX))
        SWIG_exception_fail(SWIG_OverflowError,
                            "in method '$symname', argument $argnum of type 'Size'");
}

MURTAVEN_CALC(OverwriteWrapperCalc)
class OverwriteWrapperCalc : public ProcessValue {
  public:
    OverwriteWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                         Size start_pos, std::vector<double> arr);
};

%clear Size start_pos;

MURTAVEN_CALC(ReturnWrapperCalc)
class ReturnWrapperCalc : public ProcessValue {
  public:
    ReturnWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                      std::string return_type);
};

MURTAVEN_CALC(MathExprFunctionWrapperCalc)
class MathExprFunctionWrapperCalc : public ProcessValue {
  public:
    MathExprFunctionWrapperCalc(std::string name, const ProcessValueVector& pv_arr,
                                std::string expr);
};

// ---- values, curve values and positions ----

MURTAVEN_CALC(ConstantValueCalc)
class ConstantValueCalc : public ProcessValue {
  public:
    ConstantValueCalc(std::string name, Real v);
};

MURTAVEN_CALC(ConstantArrayCalc)
class ConstantArrayCalc : public ProcessValue {
  public:
    ConstantArrayCalc(std::string name, std::vector<double> values);
};

MURTAVEN_CALC(YieldCurveValueCalc)
class YieldCurveValueCalc : public ProcessValue {
  public:
    YieldCurveValueCalc(std::string name, const ext::shared_ptr<YieldTermStructure>& ts,
                        std::string output_type, Compounding compounding);
};

MURTAVEN_CALC(FixedRateCMBondPositionCalc)
class FixedRateCMBondPositionCalc : public ProcessValue {
  public:
    FixedRateCMBondPositionCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv,
                                Real notional, Real fixedRate, const Period& couponTenor,
                                const Period& maturity,
                                const ext::shared_ptr<YieldTermStructure>& discountCurve);
};

MURTAVEN_CALC(ShiftWrapperCalc)
class ShiftWrapperCalc : public ProcessValue {
  public:
    ShiftWrapperCalc(std::string name, const ext::shared_ptr<ProcessValue>& pv, int shift,
                     Real fill_value);
};

MURTAVEN_CALC(FundWrapperCalc)
class FundWrapperCalc : public ProcessValue {
  public:
    FundWrapperCalc(std::string name, std::vector<Real> weights, const ProcessValueVector& pv_arr);
};
