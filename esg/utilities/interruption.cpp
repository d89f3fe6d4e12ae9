#include <esg/utilities/interruption.hpp>

namespace QuantLib {

    namespace interruption {

        namespace {
            thread_local Check installed = nullptr;
        }

        ScopedCheck::ScopedCheck(Check check) : previous_(installed) { installed = check; }

        ScopedCheck::~ScopedCheck() { installed = previous_; }

        void poll() {
            if (installed && installed())
                throw Interrupted();
        }

    }

}
