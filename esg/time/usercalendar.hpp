// A weekends-only calendar for markets without a built-in calendar, whose
// holidays are added by the user.
#ifndef esg_time_usercalendar_hpp
#define esg_time_usercalendar_hpp

#include <ql/time/calendar.hpp>
#include <string>

namespace QuantLib {

    /*! Saturdays and Sundays are holidays; more are added with addHoliday.

        All user calendars of a process share one implementation: its name is
        the name given to the FIRST UserCalendar constructed (later names are
        ignored), and holidays added to or removed from any user calendar
        apply to all of them for the rest of the process. Any two user
        calendars compare equal. */
    class UserCalendar : public Calendar {
      private:
        class SettlementImpl : public Calendar::Impl {
          public:
            explicit SettlementImpl(std::string name) : name_(std::move(name)) {}
            std::string name() const override { return name_; }
            bool isBusinessDay(const Date& d) const override { return !isWeekend(d.weekday()); }
            bool isWeekend(Weekday w) const override { return w == Saturday || w == Sunday; }

          private:
            std::string name_;
        };

      public:
        explicit UserCalendar(std::string name);
    };

}

#endif
