// The notifications the library's calls start with the GIL held, counted, and
// the program's exit, which lets those running end and starts no new one.
#ifndef esg_bindings_notifications_hpp
#define esg_bindings_notifications_hpp

#include "support.hpp"
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

    /*! how long the exit then waits for those it stopped with SystemExit to
        leave their notification: a thread running Python leaves at its next
        bytecode, one polling with a timeout once its poll returns (a second
        for an observer polling once a second) */
    constexpr int exitStopSeconds = 2;

    /* QuantLib's Observable::notifyObservers catches whatever an observer
       throws and does not rethrow it: when Python ends a daemon thread inside
       it (pthread_exit, a forced unwind, as the thread takes the GIL back
       while the interpreter finalizes: support.hpp), the C++ runtime aborts
       the process ("FATAL: exception not rethrown"). A Python observer may
       give the GIL up while it runs (a sleep, another thread's turn), so the
       notifications this library's calls start with the GIL held run counted
       here, with the Python thread that runs each: the pricing dates' move
       of the evaluation date and its putting back (pricingdates.hpp), a
       swap's notification after a pricing, a set-up, an engine change or an
       unfreeze, a store of fixings, a calibration (QuantLib notifies the
       model's observers at every step) and a curve's new Smith-Wilson
       parameters.
       The program's exit begins, before Python finalizes, with
       closeForExit(), an atexit function registered when the package is
       imported (python/murtaven/__init__.py): it marks the exit and waits,
       the GIL given up, until no notification of another thread runs, for
       exitGraceSeconds at most, polling for signals (Ctrl-C ends the wait).
       The threads still inside a notification then get SystemExit
       (PyThreadState_SetAsyncExc): one running Python raises it at its next
       bytecode, its observer fails and its notification ends, as after any
       observer's exception, and its call passes SystemExit on, which ends
       the thread silently. The exit waits for them exitStopSeconds more.
       Only a thread blocked outside Python all that time (room in a full
       queue, a lock, a pool's result, a long sleep) can still be inside a
       notification: it is left behind, as Python leaves daemon threads.
       Either way stderr gets one line, and the program exits with its own
       status. Should a thread left behind wake while Python finalizes, it
       is ended inside QuantLib's notification and the process aborts as
       above: that window is the one left.
       From then on a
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
       are not counted. The threads running notifications and the mark are
       read and changed with the GIL held; the exit sleeps on their changes
       (ChangeCount). */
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
                Notifications& n = instance();
                n.threads_.push_back(thread_);
                ++runningHere();
            }
            ~Running() {
                Notifications& n = instance();
                // the innermost of this thread's: its last entry
                const auto mine = std::find(n.threads_.rbegin(), n.threads_.rend(), thread_);
                if (mine != n.threads_.rend())
                    n.threads_.erase(std::next(mine).base());
                --runningHere();
                if (n.exiting_)
                    n.bump();
            }
            Running(const Running&) = delete;
            Running& operator=(const Running&) = delete;

          private:
            const unsigned long thread_ = PyThread_get_thread_ident();
        };

        /*! marks the program's exit in this thread and waits until no
            notification of another thread runs, exitGraceSeconds at most;
            then stops those still running with SystemExit and waits for
            them exitStopSeconds more, leaving behind those still running
            then; says what it did on stderr; with the GIL held. A signal
            handler's exception (KeyboardInterrupt) ends the wait and is
            passed on (PythonErrorSet). */
        void closeForExit() {
            exitingThread_ = std::this_thread::get_id();
            exiting_ = true;
            if (othersEndedWithin(exitGraceSeconds))
                return;
            const unsigned stopped = stopOthers();
            othersEndedWithin(exitStopSeconds);
            const unsigned behind = othersRunning();
            std::string line = "murtaven: the exit waited " + std::to_string(exitGraceSeconds) +
                               " s for the observers other threads are notifying";
            if (behind == 0) {
                line += ", then stopped the " + notificationCount(stopped) +
                        " still running with SystemExit";
            } else {
                line += "; " + notificationCount(behind) + " still running " +
                        (behind == 1 ? "is" : "are") +
                        " left behind, as Python leaves daemon threads";
            }
            PySys_WriteStderr("%s\n", line.c_str());
        }

        /*! in a forked child, with the GIL held: the notifications of the
            threads that do not exist there are not running, and an exit
            another thread began is the parent's */
        void afterForkInChild() {
            changes_.remakeInChild();
            const unsigned long me = PyThread_get_thread_ident();
            threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                          [me](unsigned long t) { return t != me; }),
                           threads_.end());
            if (exiting_ && exitingThread_ != std::this_thread::get_id())
                exiting_ = false;
        }

      private:
        Notifications() = default;

        /*! waits, the GIL given up, until no notification of another thread
            runs, `seconds` at most: whether none does */
        bool othersEndedWithin(int seconds) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
            while (othersRunning() > 0) {
                if (std::chrono::steady_clock::now() >= end)
                    return false;
                changes_.waitPast(changes_.seen());
                if (PyErr_CheckSignals() != 0)
                    throw PythonErrorSet();
            }
            return true;
        }

        /*! raises SystemExit in the other threads inside a notification, at
            their next bytecode: the notifications still running */
        unsigned stopOthers() {
            const unsigned long me = PyThread_get_thread_ident();
            std::vector<unsigned long> others;
            for (unsigned long t : threads_)
                if (t != me && std::find(others.begin(), others.end(), t) == others.end())
                    others.push_back(t);
            for (unsigned long t : others)
                PyThreadState_SetAsyncExc(t, PyExc_SystemExit);
            return othersRunning();
        }

        //! the notifications of the other threads running
        unsigned othersRunning() const {
            return unsigned(threads_.size()) - runningHere();
        }

        static std::string notificationCount(unsigned n) {
            return std::to_string(n) + (n == 1 ? " notification" : " notifications");
        }

        //! the notifications of this thread running, nested in each other
        static unsigned& runningHere() {
            static thread_local unsigned running = 0;
            return running;
        }

        //! a notification ended: the exit looks again
        void bump() { changes_.bump(); }

        // read and changed with the GIL held
        //! the Python thread of each notification running, once for each
        std::vector<unsigned long> threads_;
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
