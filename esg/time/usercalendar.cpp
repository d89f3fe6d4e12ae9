#include <esg/time/usercalendar.hpp>

namespace QuantLib {

    UserCalendar::UserCalendar(std::string name) {
        // created once, thread-safely, by the first construction; never destroyed
        static const ext::shared_ptr<Calendar::Impl>& shared =
            *new ext::shared_ptr<Calendar::Impl>(ext::make_shared<SettlementImpl>(std::move(name)));
        impl_ = shared;
    }

}
