#include <esg/utilities/callerlock.hpp>

namespace QuantLib {

    namespace callerlock {

        namespace {
            thread_local Release installedRelease = nullptr;
            thread_local Retake installedRetake = nullptr;
            // true while a Released of this thread has the lock given up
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

        Released::Released() {
            if (givenUp || !installedRelease || !installedRetake)
                return;
            token_ = installedRelease();
            retake_ = installedRetake;
            givenUp = true;
        }

        Released::~Released() {
            if (!retake_)
                return;
            retake_(token_);
            givenUp = false;
        }

    }

}
