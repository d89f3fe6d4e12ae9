// The notifications the library's calls start with the GIL held, counted, and
// the program's exit, which lets those running end and starts no new one.
#ifndef esg_bindings_notifications_hpp
#define esg_bindings_notifications_hpp

#include "support.hpp"
#include <algorithm>
#include <chrono>
#include <functional>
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

    /*! how long the exit then waits for the threads it stopped with
        SystemExit to leave their notifications: a thread running Python
        leaves at its next bytecode, one polling with a timeout once its poll
        returns (a second for an observer polling once a second) */
    constexpr int exitStopSeconds = 2;

    /*! how often, in those seconds, the exit raises SystemExit again in the
        threads still inside a notification: an observer that swallowed it
        (QuantLib turns it into its own error inside a notification the
        observer started, which `except Exception` takes) meets it again */
    constexpr int exitStopRepeatMs = 20;

    /* QuantLib's Observable::notifyObservers catches whatever an observer
       throws and does not rethrow it: when Python ends a daemon thread inside
       it (pthread_exit, a forced unwind, as the thread takes the GIL back
       while the interpreter finalizes: support.hpp), the C++ runtime aborts
       the process ("FATAL: exception not rethrown", or std::terminate when
       the unwind meets a catch inside another's handler). A Python observer
       may give the GIL up while it runs (a sleep, another thread's turn), so
       the notifications this library's calls start with the GIL held run
       counted here, with the Python thread that runs each: the pricing
       dates' move of the evaluation date and its putting back
       (pricingdates.hpp), a swap's notification after a pricing, a set-up,
       an engine change or an unfreeze, a store of fixings, a calibration
       (QuantLib notifies the model's observers at every step), a model's
       new parameters (setParams, through the library's notification gate:
       QuantLib's own calibrate on a model too) and a curve's new
       Smith-Wilson parameters. A Python observer's exception leaves such a
       notification as it was (QuantLib's own failure says only "could not
       notify one or more observers").
       The program's exit begins, before Python finalizes, with
       closeForExit(), an atexit function registered when the package is
       imported (python/murtaven/__init__.py): it marks the exit and waits,
       the GIL given up, until no notification of another thread runs, for
       exitGraceSeconds at most, polling for signals (Ctrl-C ends the wait).
       Meanwhile a notification that another thread starts outside any
       notification of its own never starts (one inside runs: the one
       outside, which the exit may be waiting for, waits for it).
       Then the exit stops the threads still inside a notification
       (exitstop in support.hpp): from then on no thread but the exiting one
       starts a notification, nested or not, so no Python observer starts
       anew there (but for a stopped calibration putting its model back,
       which must not be refused: its observers meet SystemExit again); their
       waits and long loops end at their next look
       (the interrupt check, the pricing dates' wait) with SystemExit; and
       the exit raises SystemExit in them (PyThreadState_SetAsyncExc), again
       every exitStopRepeatMs while they are inside one, for exitStopSeconds
       at most. One running Python raises it at its next bytecode, its
       observer fails and its notification ends, as after any observer's
       exception, and its call passes SystemExit on, which ends the thread
       silently. Only a thread whose observer is blocked outside Python all
       that time (room in a full queue, a lock, a pool's result, a long
       sleep) or swallows SystemExit each time (`except SystemExit`, a bare
       `except`) can still be inside a notification: it is left behind, as
       Python leaves daemon threads. Either way stderr gets one line,
       counting threads, and the program exits with its own status. Should
       a thread left behind run Python while Python finalizes, it is ended
       inside QuantLib's notification and the process aborts as above: that
       window is the one left.
       The gate throws TurnedAwayAtExit before anything changes, and the
       call unwinds as after a failure, giving back the swap, the store and
       the place in a wait it holds: an observer that the exit waits for may
       need them. A pricing refused the putting back of the date (or the
       undoing of a move that failed) leaves, the date moved: the next
       pricing that may notify puts it back first. The wrapper raises
       SystemExit in the thread (exitingText), so that the thread's own
       `with` blocks and `finally` clauses run and give back what it holds
       of the program's (a lock an observer the exit waits for needs);
       Python ends a thread on SystemExit silently, and `except Exception`
       does not catch it. A later call reaching a notification is turned
       away again. The exiting thread notifies as usual (the atexit
       functions that run after this one). QuantLib's own calls that notify
       (a quote's setValue, the evaluation date set from Python) are not
       counted. The exit belongs to the main interpreter: a
       sub-interpreter's end stops nothing. The threads running
       notifications and the mark are read and changed with the GIL held;
       the exit sleeps on their changes (ChangeCount). */
    class Notifications {
      public:
        //! never destroyed: a thread may still reach it while the process exits
        static Notifications& instance() {
            static Notifications& notifications = *new Notifications;
            return notifications;
        }

        /*! whether this thread may start a notification now: before the
            exit, in the exiting thread, and nested in one of its own during
            the exit's grace */
        bool mayStart() const {
            if (!exiting_ || exitstop::exitingHere())
                return true;
            return exitstop::notificationsHere() > 0 && !exitstop::begun().load();
        }

        //! a notification of this thread, counted while in scope; made when mayStart()
        class Running {
          public:
            Running() {
                Notifications& n = instance();
                n.threads_.push_back(thread_);
                ++exitstop::notificationsHere();
            }
            ~Running() {
                Notifications& n = instance();
                // the innermost of this thread's: its last entry
                const auto mine = std::find(n.threads_.rbegin(), n.threads_.rend(), thread_);
                if (mine != n.threads_.rend())
                    n.threads_.erase(std::next(mine).base());
                --exitstop::notificationsHere();
                // the exit raises SystemExit only in threads inside a notification: one
                // still pending once the thread left its last would hit its own `with`
                // blocks and `finally` clauses (its call passes SystemExit on in any case)
                if (exitstop::notificationsHere() == 0 && exitstop::begun().load() &&
                    !threadEnding())
                    PyThreadState_SetAsyncExc(thread_, nullptr);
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
            then stops the threads still inside one with SystemExit, raised
            again while they stay there, exitStopSeconds at most, leaving
            behind those still inside one then; says what it did on stderr;
            with the GIL held. A signal handler's exception
            (KeyboardInterrupt) ends the wait and is passed on
            (PythonErrorSet). In a sub-interpreter it does nothing. */
        void closeForExit() {
            if (PyInterpreterState_Get() != PyInterpreterState_Main())
                return;
            exitstop::exitingHere() = true;
            exiting_ = true;
            if (othersEndedWithin(exitGraceSeconds, false))
                return;
            exitstop::begun().store(true);
            const unsigned stopped = unsigned(otherThreads().size());
            othersEndedWithin(exitStopSeconds, true);
            const unsigned behind = unsigned(otherThreads().size());
            std::string line = "murtaven: the exit waited " + std::to_string(exitGraceSeconds) +
                               " s for the observers other threads are notifying, then raised "
                               "SystemExit in the " +
                               threadCount(stopped) + " still inside a notification";
            if (behind == 0) {
                line += stopped == 1 ? ", which then left it" : ", which then left them";
            } else {
                line += ", for " + std::to_string(exitStopSeconds) + " s; " +
                        threadCount(behind) + (behind == 1 ? " is" : " are") +
                        " still inside one and left behind, as Python leaves daemon threads";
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
            if (exiting_ && !exitstop::exitingHere()) {
                exiting_ = false;
                exitstop::begun().store(false);
            }
        }

      private:
        Notifications() = default;

        /*! waits, the GIL given up, until no notification of another thread
            runs, `seconds` at most: whether none does. When `stopping`, it
            raises SystemExit in those threads at the start and every
            exitStopRepeatMs. */
        bool othersEndedWithin(int seconds, bool stopping) {
            typedef std::chrono::steady_clock Clock;
            const auto end = Clock::now() + std::chrono::seconds(seconds);
            auto nextStop = Clock::now();
            for (;;) {
                const std::vector<unsigned long> others = otherThreads();
                if (others.empty())
                    return true;
                const auto now = Clock::now();
                if (now >= end)
                    return false;
                if (stopping && now >= nextStop) {
                    for (unsigned long t : others)
                        PyThreadState_SetAsyncExc(t, PyExc_SystemExit);
                    nextStop = now + std::chrono::milliseconds(exitStopRepeatMs);
                }
                changes_.waitPast(changes_.seen(), stopping ? exitStopRepeatMs
                                                            : signalLookIntervalMs);
                if (PyErr_CheckSignals() != 0)
                    throw PythonErrorSet();
            }
        }

        //! the other threads inside a notification, each once
        std::vector<unsigned long> otherThreads() const {
            const unsigned long me = PyThread_get_thread_ident();
            std::vector<unsigned long> others;
            for (unsigned long t : threads_)
                if (t != me && std::find(others.begin(), others.end(), t) == others.end())
                    others.push_back(t);
            return others;
        }

        static std::string threadCount(unsigned n) {
            return std::to_string(n) + (n == 1 ? " thread" : " threads");
        }

        //! a notification ended: the exit looks again
        void bump() { changes_.bump(); }

        // read and changed with the GIL held
        //! the Python thread of each notification running, once for each
        std::vector<unsigned long> threads_;
        bool exiting_ = false;
        ChangeCount changes_;
    };

    //! refuses, with TurnedAwayAtExit, a notification this thread may not start
    inline void requireNotificationsOpen() {
        if (!Notifications::instance().mayStart())
            throw TurnedAwayAtExit();
    }

    /*! what `call` returns, a call that notifies observers: a Python
        observer's exception that fails it is passed on as it was
        (PythonException), not as QuantLib's own failure ("could not notify
        one or more observers") */
    template <class F>
    auto observersPassedOn(F call) -> decltype(call()) {
        try {
            return call();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (const PythonException&) {
            throw;
        } catch (const std::exception&) {
            if (PyErr_Occurred())
                throw PythonException::fetch();
            throw;
        }
    }

    /*! what `notify` returns, run as a notification: counted, or refused
        with TurnedAwayAtExit; a Python observer's exception passed on as it
        was */
    template <class F>
    auto notifying(F notify) -> decltype(notify()) {
        requireNotificationsOpen();
        const Notifications::Running running;
        return observersPassedOn(notify);
    }

    /*! runs the library's own notifications (notificationgate: a model's
        new parameters, QuantLib's calibrate on a model) as notifications of
        this thread, failing as they fail (the binding that made the call
        passes an observer's exception on, observersPassedOn); one that puts
        a model back after a failure is counted but never refused. A call
        made without the GIL is no Python thread's: it notifies as it is. */
    inline void libraryNotification(const std::function<void()>& notify, bool puttingBack) {
        if (!PyGILState_Check()) {
            notify();
            return;
        }
        if (!puttingBack)
            requireNotificationsOpen();
        const Notifications::Running running;
        notify();
    }
}

#endif
