#include <esg/time/usercalendar.hpp>
#include <atomic>

namespace QuantLib {

    namespace {
        /* the implementation every user calendar shares (a shared pointer
           to the Impl, which only the calendar may name), set by the first
           construction; never destroyed. Constant-initialized and set by a
           compare-and-swap, not a function-local static: a child forked
           while another thread made one would find its guard taken for good */
        std::atomic<const void*> shared{nullptr};
    }

    UserCalendar::UserCalendar(std::string name) {
        using SharedImpl = ext::shared_ptr<Calendar::Impl>;
        const void* made = shared.load(std::memory_order_acquire);
        if (made == nullptr) {
            const SharedImpl* mine = new SharedImpl(ext::make_shared<SettlementImpl>(std::move(name)));
            if (shared.compare_exchange_strong(made, mine, std::memory_order_acq_rel))
                made = mine;
            else
                delete mine;  // another thread's came first: its name is the one kept
        }
        impl_ = *static_cast<const SharedImpl*>(made);
    }

}
