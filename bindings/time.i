// The scenario time axis (TimeDateGrid and its four kinds) and the user
// calendar.
//
// ---------------------------------------------------------------------------
// Passing time grids that must carry dates
// ---------------------------------------------------------------------------
// QuantLib's TimeGrid has no virtual functions, so a `TimeGrid const &` cannot
// reveal whether it is one of our dated grids. Two typemaps do the conversion
// for parameters that need the dates; both accept
//   - any TimeDateGrid kind, passed as such (with its dates), and
//   - a plain QuantLib.TimeGrid, passed as a temporary grid WITHOUT dates
//     (dates() empty, closestIndex_Date() 0), freed after the call;
// `None` raises ValueError and anything else TypeError, both naming the type
// 'QuantLib::TimeGrid const &'.
//
// 1. Parameters declared `const QuantLib::TimeGridExt &` (any parameter name)
//    get the conversion automatically. Use this when the library function
//    takes `const TimeGridExt&`. Autodoc writes such a parameter as
//    "QuantLib::TimeGridExt const & name"; where the signature line must read
//    "TimeGrid name", give the function a `%feature("autodoc", "...")`.
//
// 2. DATED_TIMEGRID, for parameters declared `const QuantLib::TimeGrid &` whose
//    library function takes `const TimeGrid&` and downcasts it:
//        %apply const QuantLib::TimeGrid& DATED_TIMEGRID { const QuantLib::TimeGrid& timeGrid };
//    The object referenced is then always a TimeGridExt, so
//    `static_cast<const TimeGridExt&>(timeGrid)` is safe in the callee.
//    Do NOT use it where the library function takes `const TimeGridExt&`:
//    declare that parameter as in 1 instead (the TimeGrid -> TimeGridExt
//    conversion is explicit, so the mistake does not compile).
//
// Functions returning a grid return a TimeDateGrid by value (built with
// TimeDateGrid(refDate, grid) where needed), never a TimeGridExt, which has no
// Python class.
// ---------------------------------------------------------------------------

%{
#include <esg/time/timedategrid.hpp>
#include <esg/time/usercalendar.hpp>
#include <cmath>
#include <stdexcept>
%}

// TimeGridExt has no Python class of its own: it is only ever converted by
// the typemaps below (a forward declaration gives SWIG the name).
namespace QuantLib { class TimeGridExt; }
class TimeGridExt;

%define MURTAVEN_DATED_TIMEGRID_IN(TYPE, TARGET)
%typemap(in) TYPE (QuantLib::TimeGridExt* undated = 0) {
    void* argp = 0;
    if (SWIG_IsOK(SWIG_ConvertPtr($input, &argp, $descriptor(TimeDateGrid*), 0))) {
        if (!argp)
            SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '$symname', "
                                "argument $argnum of type 'QuantLib::TimeGrid const &'");
        QuantLib::TimeGridExt* dated = reinterpret_cast<QuantLib::TimeDateGrid*>(argp);
        $1 = static_cast<TARGET*>(dated);
    } else {
        int res = SWIG_ConvertPtr($input, &argp, $descriptor(TimeGrid*), 0);
        if (!SWIG_IsOK(res))
            SWIG_exception_fail(SWIG_ArgError(res), "in method '$symname', "
                                "argument $argnum of type 'QuantLib::TimeGrid const &'");
        if (!argp)
            SWIG_exception_fail(SWIG_ValueError, "invalid null reference in method '$symname', "
                                "argument $argnum of type 'QuantLib::TimeGrid const &'");
        undated = new QuantLib::TimeGridExt(*reinterpret_cast<QuantLib::TimeGrid*>(argp));
        $1 = static_cast<TARGET*>(undated);
    }
}
%typemap(freearg) TYPE {
    delete undated$argnum;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_POINTER) TYPE {
    void* argp = 0;
    $1 = SWIG_IsOK(SWIG_ConvertPtr($input, &argp, $descriptor(TimeGrid*), SWIG_POINTER_NO_NULL))
             ? 1 : 0;
}
%enddef

MURTAVEN_DATED_TIMEGRID_IN(const QuantLib::TimeGridExt &, QuantLib::TimeGridExt)
MURTAVEN_DATED_TIMEGRID_IN(const TimeGridExt &, QuantLib::TimeGridExt)
MURTAVEN_DATED_TIMEGRID_IN(const QuantLib::TimeGrid & DATED_TIMEGRID, QuantLib::TimeGrid)

// ---- the dated grid ----

class TimeDateGrid : public TimeGrid {
  private:
    TimeDateGrid();
  public:
    Date refDate() const;
    Size closestIndex(Time t) const;
    Size closestIndex_Date(const Date& d) const;
    Date date_at(Size i) const;
    std::vector<Time> times() const;
    std::vector<Time> dts() const;
    std::vector<Date> dates() const;
    Time closestTime(Time t) const;
    %extend {
        // QuantLib's own TimeGrid.dt bounds the position by the number of
        // times, one more than the number of steps, and so reads past the
        // steps (on a one-point grid, through a null pointer). Same rules
        // here (a negative position counts from the end), bounded by the steps.
        Time dt(Integer i) const {
            const Integer n = self->empty() ? 0 : Integer(self->size()) - 1;
            if (i < 0)
                i += n;
            if (i < 0 || i >= n)
                throw std::out_of_range("time-grid index out of range");
            return self->dt(Size(i));
        }
        Size index(Time t) const {
            // QuantLib's lookup would read before the first node for a NaN
            QL_REQUIRE(!std::isnan(t), "using inadequate time grid: the required time t = "
                                       << t << " is not a number");
            return self->index(t);
        }
    }
};

%rename(core_TimeDateGrid_Equal) TimeDateGrid_Equal;
class TimeDateGrid_Equal : public TimeDateGrid {
  public:
    TimeDateGrid_Equal(const QuantLib::Date& refDate, QuantLib::Size maxYear,
                       QuantLib::Size nPerYear);
};

%rename(core_TimeDateGrid_Times) TimeDateGrid_Times;
class TimeDateGrid_Times : public TimeDateGrid {
  public:
    TimeDateGrid_Times(const QuantLib::Date& refDate, const std::vector<Time>& times);
};

%rename(core_TimeDateGrid_Dates) TimeDateGrid_Dates;
class TimeDateGrid_Dates : public TimeDateGrid {
  public:
    // an empty list is refused by the library ("dates must not be empty")
    TimeDateGrid_Dates(const QuantLib::Date& refDate, const std::vector<Date>& dates);
};

%feature("docstring") TimeDateGrid_Custom::TimeDateGrid_Custom "
    Parameters
    ----------
    refDate : Date
    maxYear : int
    frequency : string ( custom, day, week, month, semiannual, annual, firstofmonth, firstofquarter, firstofsemiannual, firstofannual, endofmonth, endofquarter, endofsemiannual, endofannual )
    frequency_month : int - for frequency( custom )
    frequency_day : int - for frequency( custom )
";
%rename(core_TimeDateGrid_Custom) TimeDateGrid_Custom;
class TimeDateGrid_Custom : public TimeDateGrid {
  public:
    TimeDateGrid_Custom(const QuantLib::Date& refDate, QuantLib::Size maxYear,
                        const std::string& frequency = "custom",
                        QuantLib::Size frequency_month = 1,
                        QuantLib::Size frequency_day = 1);
};

// ---- the user calendar ----
// Every UserCalendar of the process shares one implementation: the first name
// given is the name of all of them, and holidays added or removed on any of
// them apply to all.

class UserCalendar : public Calendar {
  public:
    UserCalendar(std::string name);
};
