#include <esg/time/usercalendar.hpp>

namespace QuantLib {

    UserCalendar::UserCalendar(std::string name) {
        // created once, thread-safely, by the first construction
        static ext::shared_ptr<Calendar::Impl> shared =
            ext::make_shared<SettlementImpl>(std::move(name));
        impl_ = shared;
    }

}
