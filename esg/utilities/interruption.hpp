// Cooperative interruption of long loops: a caller installs a check for its
// thread (the Python binding installs one that looks for a pending signal)
// and the long loops (generation, long random-sequence skips) poll it.
#ifndef esg_utilities_interruption_hpp
#define esg_utilities_interruption_hpp

#include <cstdint>
#include <stdexcept>

namespace QuantLib {

    //! thrown by a long loop whose caller asked it to stop; its text is "interrupted"
    class Interrupted : public std::runtime_error {
      public:
        Interrupted() : std::runtime_error("interrupted") {}
    };

    namespace interruption {

        //! true when the work must stop
        typedef bool (*Check)();

        /*! Installs a check for the calling thread while in scope; the one
            installed before comes back afterwards. Without any, nothing is
            ever interrupted. */
        class ScopedCheck {
          public:
            explicit ScopedCheck(Check check);
            ~ScopedCheck();
            ScopedCheck(const ScopedCheck&) = delete;
            ScopedCheck& operator=(const ScopedCheck&) = delete;

          private:
            Check previous_;
        };

        //! runs the installed check, if any; throws Interrupted when it asks to stop
        void poll();

    }

    /*! Counts a loop's work and polls the installed check once per budget
        (in the loop's own unit: values computed, numbers drawn), so that
        loops of cheap and of expensive steps check about equally often:
        with the default budget, every few milliseconds. */
    class InterruptPoller {
      public:
        static const std::uint64_t defaultBudget = std::uint64_t(1) << 18;
        explicit InterruptPoller(std::uint64_t budget = defaultBudget) : budget_(budget) {}
        void tick(std::uint64_t work = 1) {
            done_ += work;
            if (done_ >= budget_) {
                done_ = 0;
                interruption::poll();
            }
        }

      private:
        std::uint64_t budget_;
        std::uint64_t done_ = 0;
    };

}

#endif
