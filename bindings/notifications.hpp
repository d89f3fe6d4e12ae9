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

    /* The notifications this library's calls start with the GIL held (a
       move of the evaluation date and its putting back, a swap's
       notification, a store of fixings, a calibration from start to end, a
       model's setParams, a curve's new Smith-Wilson parameters), counted
       with the Python thread running each, and the program's exit.

       Why: QuantLib's Observable::notifyObservers catches whatever an
       observer throws and does not rethrow it. A Python observer may give
       the GIL up while it runs; should Python end its daemon thread there
       while it finalizes (a forced unwind, support.hpp), the process aborts
       ("FATAL: exception not rethrown"). So the exit lets these
       notifications end before Python finalizes.

       The contract (docs/threads.md, "Exits", tells it to users):
       - closeForExit(), an atexit function the package registers, waits
         without the GIL until no other thread is inside a notification,
         exitGraceSeconds at most; a signal handler's exception (Ctrl-C)
         cuts that wait short and is passed on once the exit has ended,
         never before its stop. The exit runs by its clock (driveExit): a
         wait of the exiting thread that a signal handler starts inside the
         exit's wait drives it too, so the bound holds whatever it waits for.
       - Then the stop (exitstop in support.hpp): no thread but the exiting
         one starts a notification (the gate throws TurnedAwayAtExit before
         anything changes; a model put back after a failure alone is let
         through), the waits and long loops of a thread inside one end with
         SystemExit, and SystemExit is raised in those threads every
         exitStopRepeatMs for exitStopSeconds. Whatever ends a notification
         of a stopped thread ends it as SystemExit (stoppedEndsAsSystemExit).
       - A thread still inside one then is left behind, as Python leaves
         daemon threads; what it holds is never waited for again: a wait for
         it is refused at once (leftBehind, EvaluationHold::leaveBehind).
       - stderr gets one line; the exiting thread notifies as usual; a
         sub-interpreter's end stops nothing.
       The threads running notifications and the mark are read and changed
       with the GIL held; the exit sleeps on their changes (ChangeCount). */
    class Notifications {
        //! a thread as Python and as C++ name it
        struct ThreadOf {
            unsigned long python;
            std::thread::id native;
            //! its entries among the pricing dates when its notification began
            DatesEntered datesEntered;
            bool operator==(const ThreadOf& other) const { return python == other.python; }
        };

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

        /*! whether the exit left `thread` behind inside a notification: it
            never gives back what it holds */
        bool leftBehind(std::thread::id thread) const {
            return std::find(leftBehind_.begin(), leftBehind_.end(), thread) != leftBehind_.end();
        }

        //! the entries among the pricing dates of the threads the exit left behind
        unsigned datesEnteredLeftBehind() const { return datesEnteredLeftBehind_; }
        //! what the first of those entries was made for ("a pricing", "a calibration")
        const char* datesEnteredLeftBehindFor() const { return datesEnteredLeftBehindFor_; }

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
                    PyThreadState_SetAsyncExc(thread_.python, nullptr);
                if (n.exiting_)
                    n.bump();
            }
            Running(const Running&) = delete;
            Running& operator=(const Running&) = delete;

          private:
            const ThreadOf thread_{PyThread_get_thread_ident(), std::this_thread::get_id(),
                                   datesEnteredHere()};
        };

        /*! marks the program's exit in this thread and waits until no
            notification of another thread runs, exitGraceSeconds at most,
            or until a signal handler raises; then stops the threads still
            inside one with SystemExit, raised again while they stay there,
            exitStopSeconds at most, leaving behind those still inside one
            then; says what it did on stderr; with the GIL held. A signal
            handler's exception (KeyboardInterrupt) is passed on at the end
            (PythonErrorSet). A wait of this thread that a signal handler
            starts meanwhile drives the exit by the same clock (driveExit),
            so that the exit's bound holds whatever the handler calls. In a
            sub-interpreter it does nothing. */
        void closeForExit() {
            if (PyInterpreterState_Get() != PyInterpreterState_Main())
                return;
            exitstop::exitingHere() = true;
            exiting_ = true;
            graceEnd_ = Clock::now() + std::chrono::seconds(exitGraceSeconds);
            exitstop::drive() = &driveExitHere;
            while (!driveExit()) {
                changes_.waitPast(changes_.seen(), exitstop::begun().load()
                                                       ? exitStopRepeatMs
                                                       : signalLookIntervalMs);
                if (PyErr_CheckSignals() != 0) {
                    // the first one only; the stop is never cut short, or a thread still
                    // inside a notification would be ended there as Python finalizes
                    if (signalled_.held()) {
                        PyErr_Clear();
                    } else {
                        signalled_ = PythonException::fetch();
                        if (!exitstop::begun().load())
                            graceEnd_ = Clock::now();
                    }
                }
            }
            if (signalled_.held()) {
                signalled_.restore();
                throw PythonErrorSet();
            }
        }

        /*! in a forked child, with the GIL held: the notifications of the
            threads that do not exist there are not running, and an exit
            another thread began is the parent's */
        void afterForkInChild() {
            changes_.remakeInChild();
            const unsigned long me = PyThread_get_thread_ident();
            threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                          [me](const ThreadOf& t) { return t.python != me; }),
                           threads_.end());
            leftBehind_.clear();
            datesEnteredLeftBehind_ = 0;
            if (exiting_ && !exitstop::exitingHere()) {
                exiting_ = false;
                finished_ = false;
                exitstop::begun().store(false);
            }
        }

      private:
        typedef std::chrono::steady_clock Clock;

        Notifications() = default;

        //! driveExit() for the interrupt check of the exiting thread's waits
        static void driveExitHere() { instance().driveExit(); }

        /*! does, with the GIL held in the exiting thread, what the exit's
            clock says is due, and tells whether the exit has ended: during
            the grace, nothing until no other thread is inside a
            notification (the exit ends, silent) or the grace has passed
            (or a signal cut it short: graceEnd_); then the stop, which
            raises SystemExit in the threads still inside one, again every
            exitStopRepeatMs, until none is (or exitStopSeconds have
            passed: those still inside one are left behind), and says what
            it did on stderr. Called by the exit's own wait and by any wait
            of this thread a signal handler starts inside it. */
        bool driveExit() {
            if (finished_)
                return true;
            const auto now = Clock::now();
            const std::vector<ThreadOf> others = otherThreads();
            if (!exitstop::begun().load()) {
                if (others.empty()) {
                    finished_ = true;
                    return true;
                }
                if (now < graceEnd_)
                    return false;
                cutShort_ = signalled_.held();
                stopped_ = unsigned(others.size());
                stopEnd_ = now + std::chrono::seconds(exitStopSeconds);
                nextStop_ = now;
                exitstop::begun().store(true);
            }
            if (!others.empty() && now < stopEnd_) {
                if (now >= nextStop_) {
                    for (const ThreadOf& t : others)
                        PyThreadState_SetAsyncExc(t.python, PyExc_SystemExit);
                    nextStop_ = now + std::chrono::milliseconds(exitStopRepeatMs);
                }
                return false;
            }
            finished_ = true;
            leaveBehind(others);
            return true;
        }

        /*! the stop's end: leaves behind the threads still inside a
            notification (`behind`) and says on stderr what the exit did */
        void leaveBehind(const std::vector<ThreadOf>& behind) {
            for (const ThreadOf& t : behind) {
                leftBehind_.push_back(t.native);
                // its innermost notification, the last of its thread, began last
                const auto last = std::find(threads_.rbegin(), threads_.rend(), t);
                if (datesEnteredLeftBehind_ == 0 && last->datesEntered.count > 0)
                    datesEnteredLeftBehindFor_ = last->datesEntered.what;
                datesEnteredLeftBehind_ += last->datesEntered.count;
            }
            if (!behind.empty())
                QuantLib::EvaluationHold::leaveBehind(leftBehind_);
            std::string line = "murtaven: the exit waited ";
            line += cutShort_ ? std::string("for the observers other threads are notifying "
                                            "until ") +
                                    signalled_.typeName() + " cut its wait short"
                              : std::to_string(exitGraceSeconds) +
                                    " s for the observers other threads are notifying";
            line += ", then raised SystemExit in the " + threadCount(stopped_) +
                    " still inside a notification";
            if (behind.empty()) {
                line += stopped_ == 1 ? ", which then left it" : ", which then left them";
            } else {
                line += ", for " + std::to_string(exitStopSeconds) + " s; " +
                        threadCount(unsigned(behind.size())) +
                        (behind.size() == 1 ? " is" : " are") +
                        " still inside one and left behind, as Python leaves daemon threads";
            }
            PySys_WriteStderr("%s\n", line.c_str());
        }

        //! the other threads inside a notification, each once
        std::vector<ThreadOf> otherThreads() const {
            const unsigned long me = PyThread_get_thread_ident();
            std::vector<ThreadOf> others;
            for (const ThreadOf& t : threads_)
                if (t.python != me && std::find(others.begin(), others.end(), t) == others.end())
                    others.push_back(t);
            return others;
        }

        static std::string threadCount(unsigned n) {
            return std::to_string(n) + (n == 1 ? " thread" : " threads");
        }

        //! a notification ended: the exit looks again
        void bump() { changes_.bump(); }

        // read and changed with the GIL held
        //! the thread of each notification running, once for each
        std::vector<ThreadOf> threads_;
        //! the threads the exit left behind inside a notification
        std::vector<std::thread::id> leftBehind_;
        unsigned datesEnteredLeftBehind_ = 0;
        const char* datesEnteredLeftBehindFor_ = "a pricing";
        bool exiting_ = false;
        // the exit's clock and what it did (driveExit)
        Clock::time_point graceEnd_, stopEnd_, nextStop_;
        unsigned stopped_ = 0;    //!< the threads the stop began with
        bool cutShort_ = false;   //!< a signal cut the grace short
        bool finished_ = false;
        //! a signal handler's exception met in the exit's own wait, passed on at its end
        PythonException signalled_;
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

    /*! what `notify` returns, made inside a counted notification: in a
        thread the exit stopped, whatever ends it early ends it as
        SystemExit (stoppedAtExitText), so that Python ends the thread
        silently. The exit's SystemExit landing in a Python observer nested
        in a QuantLib notification (a quote's setValue in a swap's observer)
        comes out of that as QuantLib's error, and the outer observer's
        failure as RuntimeError. */
    template <class F>
    auto stoppedEndsAsSystemExit(F notify) -> decltype(notify()) {
        try {
            return notify();
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            if (!exitstop::stoppedHere())
                throw;
        }
        PyErr_Clear();
        PyErr_SetString(PyExc_SystemExit, stoppedAtExitText);
        throw PythonException::fetch();
    }

    /*! what `notify` returns, run as a notification: counted, or refused
        with TurnedAwayAtExit; a Python observer's exception passed on as it
        was */
    template <class F>
    auto notifying(F notify) -> decltype(notify()) {
        requireNotificationsOpen();
        const Notifications::Running running;
        return stoppedEndsAsSystemExit([&] { return observersPassedOn(notify); });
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
        stoppedEndsAsSystemExit(notify);
    }
}

#endif
