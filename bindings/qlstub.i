// Declarations of the QuantLib Python module's types, under the names its own
// SWIG interface gives them. This file is only ever %imported: it generates no
// wrappers, it tells SWIG which classes already live in the QuantLib module so
// that our functions take and return QuantLib's Python objects through the
// shared SWIG type table. Add a type here (with its full base chain and the same
// shared_ptr / value holding as QuantLib's module) before a binding converts it;
// `ci-check-types` verifies every name against the installed QuantLib module.
%module(package="QuantLib") QuantLib

#define SWIG_SHARED_PTR_NAMESPACE ext
%include <boost_shared_ptr.i>
%include <std_string.i>
%include <std_vector.i>

// ---- scalar typedefs ----
typedef double Real;
typedef double Time;
typedef double Rate;
typedef double Spread;
typedef double DiscountFactor;
typedef double Volatility;
typedef double Probability;
typedef int Integer;
typedef int BigInteger;
typedef unsigned int Natural;
typedef std::size_t Size;
typedef int Year;
typedef int Day;
typedef int Hour;
typedef int Minute;
typedef int Second;

// ---- enumerations (values come from the QuantLib module) ----
enum Month { January = 1, February, March, April, May, June, July, August,
             September, October, November, December };
enum Weekday { Sunday = 1, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };
enum TimeUnit { Days, Weeks, Months, Years, Hours, Minutes, Seconds,
                Milliseconds, Microseconds };
enum Frequency { NoFrequency = -1, Once = 0, Annual = 1, Semiannual = 2,
                 EveryFourthMonth = 3, Quarterly = 4, Bimonthly = 6,
                 Monthly = 12, EveryFourthWeek = 13, Biweekly = 26,
                 Weekly = 52, Daily = 365, OtherFrequency = 999 };
enum Compounding { Simple, Compounded, Continuous, SimpleThenCompounded,
                   CompoundedThenSimple };
enum BusinessDayConvention { Following, ModifiedFollowing, Preceding,
                             ModifiedPreceding, Unadjusted,
                             HalfMonthModifiedFollowing, Nearest };
struct DateGeneration {
    enum Rule { Backward, Forward, Zero, ThirdWednesday, Twentieth,
                TwentiethIMM, OldCDS, CDS, CDS2015 };
};

// ---- value classes ----
class Date { public: Date(); };
class Period { public: Period(); };
class Calendar { protected: Calendar(); };
class DayCounter { protected: DayCounter(); };
class Currency { public: Currency(); };
class InterestRate { public: InterestRate(); };
class Array { public: Array(); };
class Matrix { public: Matrix(); };
class TimeGrid { public: TimeGrid(); };
class Schedule { public: Schedule(); };
class Parameter { public: Parameter(); };

// ---- shared-pointer classes, with QuantLib's base chains ----
%shared_ptr(Observable)
class Observable { private: Observable(); };

%shared_ptr(TermStructure)
class TermStructure : public Observable { private: TermStructure(); };
%shared_ptr(YieldTermStructure)
class YieldTermStructure : public TermStructure { private: YieldTermStructure(); };
%shared_ptr(VolatilityTermStructure)
class VolatilityTermStructure : public TermStructure { private: VolatilityTermStructure(); };
%shared_ptr(BlackVolTermStructure)
class BlackVolTermStructure : public VolatilityTermStructure { private: BlackVolTermStructure(); };

%shared_ptr(Quote)
class Quote : public Observable { private: Quote(); };

%shared_ptr(Index)
class Index : public Observable { private: Index(); };
%shared_ptr(InterestRateIndex)
class InterestRateIndex : public Index { private: InterestRateIndex(); };
%shared_ptr(IborIndex)
class IborIndex : public InterestRateIndex { private: IborIndex(); };
%shared_ptr(OvernightIndex)
class OvernightIndex : public IborIndex { private: OvernightIndex(); };
%shared_ptr(SwapIndex)
class SwapIndex : public InterestRateIndex { private: SwapIndex(); };

%shared_ptr(StochasticProcess)
class StochasticProcess : public Observable { private: StochasticProcess(); };
%shared_ptr(StochasticProcess1D)
class StochasticProcess1D : public StochasticProcess { private: StochasticProcess1D(); };

%shared_ptr(Constraint)
class Constraint { private: Constraint(); };
%shared_ptr(EndCriteria)
class EndCriteria { private: EndCriteria(); };
%shared_ptr(OptimizationMethod)
class OptimizationMethod { private: OptimizationMethod(); };

%shared_ptr(PricingEngine)
class PricingEngine : public Observable { private: PricingEngine(); };
%shared_ptr(Instrument)
class Instrument : public Observable { private: Instrument(); };
%shared_ptr(CashFlow)
class CashFlow : public Observable { private: CashFlow(); };

%shared_ptr(CalibrationHelper)
class CalibrationHelper { private: CalibrationHelper(); };
%shared_ptr(BlackCalibrationHelper)
class BlackCalibrationHelper : public CalibrationHelper { private: BlackCalibrationHelper(); };
%shared_ptr(SwaptionHelper)
class SwaptionHelper : public BlackCalibrationHelper { private: SwaptionHelper(); };

%shared_ptr(CalibratedModel)
class CalibratedModel : public Observable { private: CalibratedModel(); };
%shared_ptr(ShortRateModel)
class ShortRateModel : public CalibratedModel { private: ShortRateModel(); };
%shared_ptr(OneFactorAffineModel)
class OneFactorAffineModel : public ShortRateModel { private: OneFactorAffineModel(); };

// ---- handles ----
template <class T> class Handle { public: Handle(); };
template <class T> class RelinkableHandle : public Handle<T> { public: RelinkableHandle(); };
%template(YieldTermStructureHandle) Handle<YieldTermStructure>;
%template(RelinkableYieldTermStructureHandle) RelinkableHandle<YieldTermStructure>;
%template(BlackVolTermStructureHandle) Handle<BlackVolTermStructure>;
%template(RelinkableBlackVolTermStructureHandle) RelinkableHandle<BlackVolTermStructure>;
%template(QuoteHandle) Handle<Quote>;
%template(RelinkableQuoteHandle) RelinkableHandle<Quote>;

// ---- vectors ----
%template(DoubleVector) std::vector<double>;
%template(IntVector) std::vector<int>;
%template(UnsignedIntVector) std::vector<unsigned int>;
%template(BoolVector) std::vector<bool>;
%template(StrVector) std::vector<std::string>;
%template(DateVector) std::vector<Date>;
%template(PeriodVector) std::vector<Period>;
%template(CalibrationHelperVector) std::vector<ext::shared_ptr<CalibrationHelper> >;
%template(Leg) std::vector<ext::shared_ptr<CashFlow> >;
typedef std::vector<ext::shared_ptr<CashFlow> > Leg;

// The library spells some parameters with the QuantLib namespace; these shims
// make SWIG resolve them to the very types above.
namespace QuantLib {
    typedef ::Date Date;
    typedef ::Period Period;
    typedef ::Calendar Calendar;
    typedef ::DayCounter DayCounter;
    typedef ::Currency Currency;
    typedef ::InterestRate InterestRate;
    typedef ::Array Array;
    typedef ::Matrix Matrix;
    typedef ::TimeGrid TimeGrid;
    typedef ::Schedule Schedule;
    typedef ::Parameter Parameter;
    typedef ::Observable Observable;
    typedef ::TermStructure TermStructure;
    typedef ::YieldTermStructure YieldTermStructure;
    typedef ::BlackVolTermStructure BlackVolTermStructure;
    typedef ::Quote Quote;
    typedef ::Index Index;
    typedef ::InterestRateIndex InterestRateIndex;
    typedef ::IborIndex IborIndex;
    typedef ::OvernightIndex OvernightIndex;
    typedef ::SwapIndex SwapIndex;
    typedef ::StochasticProcess StochasticProcess;
    typedef ::StochasticProcess1D StochasticProcess1D;
    typedef ::Constraint Constraint;
    typedef ::EndCriteria EndCriteria;
    typedef ::OptimizationMethod OptimizationMethod;
    typedef ::CalibrationHelper CalibrationHelper;
    typedef ::CalibratedModel CalibratedModel;
    typedef ::ShortRateModel ShortRateModel;
    typedef ::OneFactorAffineModel OneFactorAffineModel;
    typedef ::PricingEngine PricingEngine;
    typedef ::Instrument Instrument;
    typedef ::CashFlow CashFlow;
    typedef ::Leg Leg;
    typedef ::Real Real;
    typedef ::Time Time;
    typedef ::Rate Rate;
    typedef ::Size Size;
    typedef ::Integer Integer;
    typedef ::Natural Natural;
    typedef ::DiscountFactor DiscountFactor;
    typedef ::Volatility Volatility;
    typedef ::Month Month;
    typedef ::TimeUnit TimeUnit;
    typedef ::Frequency Frequency;
    typedef ::Compounding Compounding;
    typedef ::BusinessDayConvention BusinessDayConvention;
}
