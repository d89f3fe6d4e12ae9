// Cooperative interruption of long loops: a caller installs a check for its
// thread (the Python binding installs one that looks for a pending signal)
// and the long loops (generation, long random-sequence skips) poll it.
#ifndef esg_utilities_interruption_hpp
#define esg_utilities_interruption_hpp

#include <chrono>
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

        /*! runs the installed check, if any, and returns its answer without
            throwing: for a failure's way out, which asks before it undoes
            what it did (the caller's check may have to set something aside
            first, see the Python binding) */
        bool requested();

    }

    /*! Polls the installed check by time from a loop that counts its work
        (in the loop's own unit: values computed, numbers drawn): about
        every `pollInterval` of work, whatever a unit costs. Reading the
        clock costs about as much as a cheap unit, so the clock is read
        only every so many units: the count is set at each reading from the
        pace measured since the last one, so that readings come about every
        `readInterval`. A loop whose units suddenly cost far more than
        before reads the clock late by that factor; the count never grows
        faster than doubling, and a loop with phases of different cost uses
        one poller per phase. A unit that runs for longer than the interval
        is polled after it. */
    class InterruptPoller {
      public:
        typedef std::chrono::steady_clock Clock;
        //! the time between two polls of the installed check
        static constexpr Clock::duration pollInterval = std::chrono::milliseconds(20);
        //! the time between two readings of the clock
        static constexpr Clock::duration readInterval = std::chrono::milliseconds(1);

        InterruptPoller() : lastRead_(Clock::now()), lastPoll_(lastRead_) {}
        void tick(std::uint64_t work = 1) {
            done_ += work;
            if (done_ >= stride_)
                read();
        }

      private:
        //! reads the clock, sets the next stride and polls when the interval passed
        void read();
        std::uint64_t stride_ = 1;
        std::uint64_t done_ = 0;
        Clock::time_point lastRead_, lastPoll_;
    };

}

#endif
