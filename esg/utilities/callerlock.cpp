/*
 * Keeps, for each thread, the installed release and retake hooks and a mark of whether a
 * released() call has the lock given up. giveUp sets that mark and takeBack clears it, so a nested
 * released() gives nothing up.
 */
#include <esg/utilities/callerlock.hpp>

namespace QuantLib {

    namespace callerlock {

        namespace {
            thread_local Release installedRelease = nullptr;
            thread_local Retake installedRetake = nullptr;
            // true while a released() of this thread has the lock given up
            thread_local bool givenUp = false;
        }

        ScopedHooks::ScopedHooks(Release release, Retake retake)
        : previousRelease_(installedRelease), previousRetake_(installedRetake) {
            installedRelease = release;
            installedRetake = retake;
        }

        ScopedHooks::~ScopedHooks() {
            installedRelease = previousRelease_;
            installedRetake = previousRetake_;
        }

        Given giveUp() {
            Given given;
            // Nothing is given up when this thread already gave the lock up or either hook is
            // missing. The empty Given returned then makes takeBack do nothing.
            if (givenUp || !installedRelease || !installedRetake)
                return given;
            given.token = installedRelease();
            given.retake = installedRetake;
            givenUp = true;
            return given;
        }

        void takeBack(const Given& given) {
            if (!given.retake)
                return;
            given.retake(given.token);
            givenUp = false;
        }

    }

}
