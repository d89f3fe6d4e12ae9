/*
 * Keeps one process-wide runner in an atomic pointer and a per-thread putting-back flag. run()
 * hands notify and the flag to the runner, or calls notify directly when none is installed, and
 * PuttingBack scopes nest by restoring the flag they found.
 */
#include <esg/utilities/notificationgate.hpp>
#include <atomic>

namespace QuantLib {

    namespace notificationgate {

        namespace {
            std::atomic<Runner> installed{nullptr};
            thread_local bool puttingBack = false;
        }

        void install(Runner runner) { installed.store(runner); }

        void run(const std::function<void()>& notify) {
            const Runner runner = installed.load();
            if (runner == nullptr)
                notify();
            else
                runner(notify, puttingBack);
        }

        PuttingBack::PuttingBack() : previous_(puttingBack) { puttingBack = true; }

        PuttingBack::~PuttingBack() { puttingBack = previous_; }

    }

}
