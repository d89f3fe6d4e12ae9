// Path calculations and the bond-yield index.

%{
#include <esg/indexes/bondindex.hpp>
#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/ratecalc.hpp>
#include <esg/calculations/additionalcalc/wrappers/indexratecalc.hpp>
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

// ---- rate calculations over an interest-rate model ----
// Python sees each calculation as a direct subclass of ProcessValue.

%define MURTAVEN_CALC(CLS)
MURTAVEN_SHARED(core_ ## CLS, CLS)
%enddef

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
