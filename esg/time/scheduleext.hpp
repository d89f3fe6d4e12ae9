// A coupon schedule from an effective date, a maturity given as a period and
// a coupon tenor, the number of coupon periods counted in whole months.
#ifndef esg_time_scheduleext_hpp
#define esg_time_scheduleext_hpp

#include <ql/time/schedule.hpp>
#include <vector>

namespace QuantLib {

    /*! The dates are the effective date and the effective (forward) or
        termination (backward) date stepped by whole tenors on NullCalendar,
        unadjusted; dates that the calendar adjusts to the same day are kept
        once. Backward schedules put a long stub first; forward schedules end
        on the termination date, with a short irregular last period when the
        end period is not a whole number of tenors. Only Backward and Forward
        generation are supported. */
    class ScheduleExt : public Schedule {
      public:
        ScheduleExt(const Date& effectiveDate,
                    const Period& endPeriod,
                    const Period& tenor,
                    const Calendar& calendar,
                    BusinessDayConvention convention,
                    DateGeneration::Rule rule);
        const Period& endPeriod() const { return endPeriod_; }

      private:
        struct Generated {
            std::vector<Date> dates;
            std::vector<bool> isRegular;
            DateGeneration::Rule rule;
        };
        static Generated generate(const Date& effectiveDate,
                                  const Period& endPeriod,
                                  const Period& tenor,
                                  const Calendar& calendar,
                                  BusinessDayConvention convention,
                                  DateGeneration::Rule rule);
        ScheduleExt(const Generated& g,
                    const Period& endPeriod,
                    const Period& tenor,
                    const Calendar& calendar,
                    BusinessDayConvention convention);
        Period endPeriod_;
    };

}

#endif
