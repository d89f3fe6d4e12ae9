#include <esg/utilities/interruption.hpp>
#include <algorithm>

namespace QuantLib {

    namespace interruption {

        namespace {
            thread_local Check installed = nullptr;
        }

        ScopedCheck::ScopedCheck(Check check) : previous_(installed) { installed = check; }

        ScopedCheck::~ScopedCheck() { installed = previous_; }

        bool requested() { return installed && installed(); }

        void poll() {
            if (requested())
                throw Interrupted();
        }

    }

    void InterruptPoller::read() {
        const Clock::time_point now = Clock::now();
        const Clock::duration spent = now - lastRead_;
        // units per reading interval at the pace just measured, at most
        // twice the last count (a cheap start must not hide a dear loop),
        // at least one
        std::uint64_t next = 2 * stride_;
        if (spent > Clock::duration::zero()) {
            const double pace = double(readInterval.count()) / double(spent.count());
            next = std::min<double>(double(next), double(done_) * pace);
        }
        stride_ = std::max<std::uint64_t>(next, 1);
        done_ = 0;
        lastRead_ = now;
        if (now - lastPoll_ >= pollInterval) {
            lastPoll_ = now;
            interruption::poll();
        }
    }

}
