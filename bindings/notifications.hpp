// The notifications the library's calls start with the GIL held, counted, and
// the program's exit, which lets those running end and starts no new one.
#ifndef esg_bindings_notifications_hpp
#define esg_bindings_notifications_hpp

#include "support.hpp"
#include <chrono>
#include <thread>

namespace murtaven {

    /*! thrown by the gate to a thread that may not start a notification;
        the wrapper raises SystemExit in the thread (exitingText). No
        std::exception, so that no catch of those takes it for a failure. */
    class TurnedAwayAtExit {};

    //! the SystemExit's text of a call turned away at the exit
    constexpr const char* exitingText =
        "the program is exiting: this library turns away the calls of other threads that "
        "would notify observers";

    //! how long the exit waits for the notifications other threads are running
    constexpr int exitGraceSeconds = 3;

    /* QuantLib's Observable::notifyObservers catches whatever an observer
       throws and does not rethrow it: when Python ends a daemon thread inside
       it (pthread_exit, a forced unwind, as the thread takes the GIL back
       while the interpreter finalizes: support.hpp), the C++ runtime aborts
       the process ("FATAL: exception not rethrown"). A Python observer may
       give the GIL up while it runs (a sleep, another thread's turn), so the
       notifications this library's calls start with the GIL held run counted
       here: the pricing dates' move of the evaluation date and its putting
       back (pricingdates.hpp), a swap's notification after a pricing, a
       set-up, an engine change or an unfreeze, a store of fixings, a
       calibration (QuantLib notifies the model's observers at every step)
       and a curve's new Smith-Wilson parameters.
       The program's exit begins, before Python finalizes, with
       closeForExit(), an atexit function registered when the package is
       imported (python/murtaven/__init__.py): it marks the exit and waits,
       the GIL given up, until no notification of another thread runs, for
       exitGraceSeconds at most, polling for signals (Ctrl-C ends the wait).
       A notification still running then (an observer waiting for what no
       thread will give: room in a full queue, a lock, a pool's result) is
       left behind, as Python leaves daemon threads, with one line on
       stderr, and the program exits with its own status; should it end
       while Python finalizes, its thread is ended inside QuantLib's
       notification and the process aborts as above. From then on a
       notification that another thread starts outside any notification of
       its own never starts (one inside always runs: the one outside, which
       the exit may be waiting for, waits for it). The gate throws
       TurnedAwayAtExit before anything changes, and the call unwinds as
       after a failure, giving back the swap, the store and the place in a
       wait it holds: an observer that the exit waits for may need them. A
       pricing refused the putting back of the date leaves, the date moved:
       the next pricing that may notify puts it back first. The wrapper
       raises SystemExit in the thread (exitingText), so that the thread's
       own `with` blocks and `finally` clauses run and give back what it
       holds of the program's (a lock an observer the exit waits for needs);
       Python ends a thread on SystemExit silently, and `except Exception`
       does not catch it. A later call reaching a notification is turned
       away again. The exiting thread notifies as usual
       (the atexit functions that run after this one). QuantLib's own calls
       that notify (a quote's setValue, the evaluation date set from Python)
       are not counted. The count and the mark are read and changed with the
       GIL held; the exit sleeps on their changes (ChangeCount). */
    class Notifications {
      public:
        //! never destroyed: a thread may still reach it while the process exits
        static Notifications& instance() {
            static Notifications& notifications = *new Notifications;
            return notifications;
        }

        //! whether this thread may start a notification now
        bool mayStart() const {
            return !exiting_ || runningHere() > 0 || exitingThread_ == std::this_thread::get_id();
        }

        //! a notification of this thread, counted while in scope; made when mayStart()
        class Running {
          public:
            Running() {
                ++instance().running_;
                ++runningHere();
            }
            ~Running() {
                Notifications& n = instance();
                --runningHere();
                --n.running_;
                if (n.exiting_)
                    n.bump();
            }
            Running(const Running&) = delete;
            Running& operator=(const Running&) = delete;
        };

        /*! marks the program's exit in this thread and waits until no
            notification of another thread runs, exitGraceSeconds at most,
            then leaves those still running behind, saying so on stderr;
            with the GIL held. A signal handler's exception
            (KeyboardInterrupt) ends the wait and is passed on
            (PythonErrorSet). */
        void closeForExit() {
            exitingThread_ = std::this_thread::get_id();
            exiting_ = true;
            const auto end =
                std::chrono::steady_clock::now() + std::chrono::seconds(exitGraceSeconds);
            while (running_ > runningHere()) {
                if (std::chrono::steady_clock::now() >= end) {
                    const unsigned behind = running_ - runningHere();
                    PySys_FormatStderr(
                        "murtaven: the exit waited %d s for the observers other threads are "
                        "notifying; %u notification%s still running %s left behind, as Python "
                        "leaves daemon threads\n",
                        exitGraceSeconds, behind, behind == 1 ? "" : "s",
                        behind == 1 ? "is" : "are");
                    return;
                }
                changes_.waitPast(changes_.seen());
                if (PyErr_CheckSignals() != 0)
                    throw PythonErrorSet();
            }
        }

        /*! in a forked child, with the GIL held: the notifications of the
            threads that do not exist there are not running, and an exit
            another thread began is the parent's */
        void afterForkInChild() {
            changes_.remakeInChild();
            running_ = runningHere();
            if (exiting_ && exitingThread_ != std::this_thread::get_id())
                exiting_ = false;
        }

      private:
        Notifications() = default;

        //! the notifications of this thread running, nested in each other
        static unsigned& runningHere() {
            static thread_local unsigned running = 0;
            return running;
        }

        //! a notification ended: the exit looks again
        void bump() { changes_.bump(); }

        // read and changed with the GIL held
        unsigned running_ = 0;
        bool exiting_ = false;
        std::thread::id exitingThread_;
        ChangeCount changes_;
    };

    //! refuses, with TurnedAwayAtExit, a notification this thread may not start
    inline void requireNotificationsOpen() {
        if (!Notifications::instance().mayStart())
            throw TurnedAwayAtExit();
    }

    //! what `notify` returns, run as a notification: counted, or refused with TurnedAwayAtExit
    template <class F>
    auto notifying(F notify) -> decltype(notify()) {
        requireNotificationsOpen();
        const Notifications::Running running;
        return notify();
    }
}

#endif
