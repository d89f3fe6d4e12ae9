// The scenario time axis: a dated time grid with its reference date, and the
// four ways of building one.
#ifndef esg_time_timedategrid_hpp
#define esg_time_timedategrid_hpp

#include <esg/time/timegridext.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    /*! A TimeGridExt whose every point has a date, plus the reference date at
        which time 0 lies. Dates are stepped on NullCalendar; times are
        Actual/Actual (ISDA) year fractions from the reference date. */
    class TimeDateGrid : public TimeGridExt {
      public:
        TimeDateGrid() = default;
        const Date& refDate() const { return refDate_; }
        std::vector<Time> times() const { return std::vector<Time>(begin(), end()); }
        std::vector<Time> dts() const;
        // dates(): TimeGridExt's, one per point
        //! date of point i; std::out_of_range beyond the last point
        Date date_at(Size i) const { return dates_.at(i); }

        /*! a dated grid from a built one (for instance a grid read back from
            storage): its times become the mandatory times, its dates are kept */
        TimeDateGrid(const Date& refDate, const TimeGridExt& built);

      protected:
        Date refDate_;
    };

    //! nPerYear points per year (the CUSTOM keyword grid)
    class TimeDateGrid_Equal : public TimeDateGrid {
      public:
        TimeDateGrid_Equal(const Date& refDate, Size maxYear, Size nPerYear);
    };

    /*! points chosen by a frequency keyword: CUSTOM (one point per year),
        MENUAL, DAY(LY), WEEK(LY), MONTH(LY), QUARTER(LY), SEMIANNUAL(LY),
        ANNUAL(LY), FIRSTOF{MONTH,QUARTER,SEMIANNUAL,ANNUAL},
        ENDOF{MONTH,QUARTER,SEMIANNUAL,ANNUAL}; case-insensitive, a prefix
        up to the first '.' (as in "Frequency.Monthly") is ignored. */
    class TimeDateGrid_Custom : public TimeDateGrid {
      public:
        TimeDateGrid_Custom(const Date& refDate,
                            Size maxYear,
                            const std::string& frequency = "custom",
                            Size frequency_month = 1,
                            Size frequency_day = 1);
    };

    //! explicit times (at least 11, strictly increasing); dates derived from them
    class TimeDateGrid_Times : public TimeDateGrid {
      public:
        TimeDateGrid_Times(const Date& refDate, const std::vector<Time>& times);
    };

    //! explicit dates (not empty, strictly increasing); times derived from them
    class TimeDateGrid_Dates : public TimeDateGrid {
      public:
        TimeDateGrid_Dates(const Date& refDate, const std::vector<Date>& dates);
    };

}

#endif
