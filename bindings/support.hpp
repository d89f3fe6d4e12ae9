// Code shared by the generated wrapper: what every binding needs to see.
#ifndef esg_bindings_support_hpp
#define esg_bindings_support_hpp

#include <esg/structured/evaluationhold.hpp>
#include <esg/structured/structuredpricing.hpp>
#include <esg/utilities/callerlock.hpp>
#include <esg/utilities/interruption.hpp>
#include <ql/quantlib.hpp>
#include <cxxabi.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace murtaven {
    // Raised by binding code for an argument value outside a function's domain;
    // it reaches Python as ValueError.
    class ValueError : public std::invalid_argument {
      public:
        explicit ValueError(const std::string& what) : std::invalid_argument(what) {}
    };

    // Raised by binding code when a Python exception is already set (a
    // signal handler raised it during a long call): the wrapper passes that
    // exception on unchanged, KeyboardInterrupt included.
    class PythonErrorSet : public std::exception {
      public:
        const char* what() const noexcept override { return "Python exception set"; }
    };

    /* A Python exception taken out of the interpreter, so that Python can
       be called again before it is raised: a Python observer's failure
       while the library notified it, or a signal handler's during a long
       call, kept until the library has put things back. Copies share it;
       it is made, copied, restored and destroyed with the GIL held. The
       exception map raises it as it was. Default-made, it holds none. */
    class PythonException : public std::exception {
      public:
        PythonException() = default;
        /*! takes the Python exception that is set (there must be one). Python
            called again while one was set (QuantLib notifies its next
            observer after one raised) sets a SystemError caused by it: the
            exception that caused it is the one taken. */
        static PythonException fetch() {
            PythonException e;
            e.fetched_ = std::make_shared<Fetched>();
            Fetched& f = *e.fetched_;
            PyErr_Fetch(&f.type, &f.value, &f.traceback);
            PyErr_NormalizeException(&f.type, &f.value, &f.traceback);
            while (f.value != nullptr && PyErr_GivenExceptionMatches(f.type, PyExc_SystemError)) {
                PyObject* cause = PyException_GetCause(f.value);  // a new reference, or null
                if (cause == nullptr)
                    break;
                Py_XDECREF(f.type);
                Py_XDECREF(f.value);
                Py_XDECREF(f.traceback);
                f.type = reinterpret_cast<PyObject*>(Py_TYPE(cause));
                Py_INCREF(f.type);
                f.value = cause;
                f.traceback = PyException_GetTraceback(cause);
            }
            return e;
        }
        const char* what() const noexcept override { return "Python exception"; }
        //! whether it holds an exception not yet restored
        bool held() const { return fetched_ && fetched_->type != nullptr; }
        //! the name of its type ("KeyboardInterrupt"), held
        const char* typeName() const {
            return reinterpret_cast<PyTypeObject*>(fetched_->type)->tp_name;
        }
        //! whether it stops a program rather than reports an error (KeyboardInterrupt, SystemExit)
        bool interrupts() const {
            return held() && !PyErr_GivenExceptionMatches(fetched_->type, PyExc_Exception);
        }
        //! sets it as Python's exception again; the first call hands it over
        void restore() const {
            if (!held())
                return;
            Fetched& f = *fetched_;
            PyErr_Restore(f.type, f.value, f.traceback);
            f.type = f.value = f.traceback = nullptr;
        }

      private:
        struct Fetched {
            PyObject* type = nullptr;
            PyObject* value = nullptr;
            PyObject* traceback = nullptr;
            Fetched() = default;
            Fetched(const Fetched&) = delete;
            Fetched& operator=(const Fetched&) = delete;
            ~Fetched() {
                Py_XDECREF(type);
                Py_XDECREF(value);
                Py_XDECREF(traceback);
            }
        };
        std::shared_ptr<Fetched> fetched_;
    };

    //! holds a new reference to a Python object for the scope (none if null)
    class PyReference {
      public:
        explicit PyReference(PyObject* obj) : obj_(obj) {}
        ~PyReference() { Py_XDECREF(obj_); }
        PyReference(const PyReference&) = delete;
        PyReference& operator=(const PyReference&) = delete;
        PyObject* get() const { return obj_; }

      private:
        PyObject* obj_;
    };

    /* While the interpreter finalizes, Python ends a daemon thread that
       takes the GIL back (PyEval_RestoreThread) with pthread_exit, whose
       forced unwind runs the thread's destructors and catch blocks up to its
       start. So the GIL is taken back only in ordinary code (never in a
       destructor: those are noexcept, and a second unwind from one ends the
       process), every catch that may see the unwind lets it go on (catch
       abi::__forced_unwind first), and what runs during the unwind touches
       no Python object: threadEnding() tells it that the thread is being
       ended there. */
    inline bool& threadEndingFlag() {
        static thread_local bool ending = false;
        return ending;
    }

    //! whether Python is ending this thread while it takes the GIL back
    inline bool threadEnding() { return threadEndingFlag(); }

    /*! the entries this thread made among the pricing dates and has not
        left (pricingdates.hpp counts them): a thread the exit leaves behind
        keeps those it made before its notification, and one Python ends
        those it made before its end */
    struct DatesEntered {
        unsigned count = 0;
        /*! what the first of them was made for ("a pricing", "a
            calibration", "an evaluation"), as a refusal to wait for it
            names it */
        const char* what = "a pricing";
    };
    /* A call, not inlined: the wrapper is compiled at -Og (bindings/
       CMakeLists.txt), which looks an inlined thread-local up again (a call
       into the dynamic loader) at each use in another block of the caller;
       the address this returns stays in a register, so a pricing's entry
       looks it up once. */
    [[gnu::noinline]] inline DatesEntered& datesEnteredHere() {
        static thread_local DatesEntered entered;
        return entered;
    }

    /* The threads Python ended while they took the GIL back, each with the
       entries among the pricing dates it never left: its frames unwound
       without touching Python state, so what it held there (an entry, a
       place in the queue, a date it moved) stays as it was. The ending
       thread adds itself, without the GIL (a mutex guards the list alone);
       the pricing dates take the list with the GIL held and give back what
       those threads held, so that no call waits for a thread that no longer
       runs. What a thread held elsewhere (a swap, a payoff, the fixings, a
       model) its destructors gave back as it unwound. An entry among the
       pricing dates first asks whether there is any (pending(), one load):
       the list is touched only once a thread has ended. */
    class EndedThreads {
      public:
        struct Ended {
            std::thread::id native;
            unsigned datesEntered;
        };
        //! never destroyed: a daemon thread may end here while the process exits
        static EndedThreads& instance() {
            static EndedThreads& ended = *new EndedThreads;
            return ended;
        }
        //! adds the calling thread, which Python is ending; never throws
        void addThisThread() noexcept {
            try {
                const std::lock_guard<std::mutex> lock(mutex_);
                ended_.push_back({std::this_thread::get_id(), datesEnteredHere().count});
                any_.store(true, std::memory_order_release);
            } catch (...) {
                // no memory left while the process ends: its entries stay
            }
        }
        /*! whether a thread ended that take() has not given yet. Read with
            the GIL held; a thread ending meanwhile is found by the next
            look, and take() reads the list under its mutex. */
        static bool pending() { return any_.load(std::memory_order_relaxed); }
        //! the threads ended since the last call, taken out of the list
        std::vector<Ended> take() {
            const std::lock_guard<std::mutex> lock(mutex_);
            any_.store(false, std::memory_order_relaxed);
            std::vector<Ended> taken;
            taken.swap(ended_);
            return taken;
        }
        /*! in a forked child, where only the forking thread exists: the
            mutex made anew and the list emptied (the pricing dates drop
            whatever the parent's other threads held) */
        void remakeInChild() {
            new (&mutex_) std::mutex;
            ended_.clear();
            any_.store(false);
        }

      private:
        EndedThreads() = default;
        std::mutex mutex_;
        std::vector<Ended> ended_;
        /* a flag of its own, constant-initialized and hidden in the module:
           pending() reads it in place, with no guard of a static's first use
           and no indirection through the global offset table */
        __attribute__((visibility("hidden"))) static inline std::atomic<bool> any_{false};
    };

    /*! whether this thread gave the GIL up in a library call (giveGilUpHere)
        and has not taken it back: the interrupt check, run from the
        library's loops either way, then touches no Python state (once
        Python has finalized, a daemon thread still pricing has none) */
    inline bool& gilGivenUpHere() {
        static thread_local bool given = false;
        return given;
    }

    //! gives the GIL up, for takeGilBack to take back
    inline PyThreadState* giveGilUpHere() {
        PyThreadState* state = PyEval_SaveThread();
        gilGivenUpHere() = true;
        return state;
    }

    /*! marks this thread as one Python is ending (threadEnding()) and
        records it (EndedThreads): run as the end unwinds out of
        PyEval_RestoreThread, before any other destructor of the unwind */
    [[gnu::cold]] inline void recordThisThreadEnding() noexcept {
        threadEndingFlag() = true;
        EndedThreads::instance().addThisThread();
    }

    //! takes the GIL back, given up as `state` (Python may end the thread here)
    inline void takeGilBack(PyThreadState* state) {
        /* Python ending the thread unwinds through here: a destructor, not
           a catch, records it, since this may run inside a catch handler
           (a hold's wait), where catching the unwind would end the process.
           A call that returns pays no look at the thread's own storage for
           it. */
        struct RecordedIfEnded {
            bool returned = false;
            ~RecordedIfEnded() {
                if (!returned)
                    recordThisThreadEnding();
            }
        };
        RecordedIfEnded recorded;
        PyEval_RestoreThread(state);
        recorded.returned = true;
        gilGivenUpHere() = false;
    }

    /* Runs a long library call with the GIL given up, so that other Python
       threads run meanwhile, and returns its result; the GIL is taken back
       when the call returns or throws. The call must not touch a Python
       object: arguments are converted before and results after. Another
       thread may still reach the objects the call reads: a generation holds
       its models, calculations and random source (another generation,
       calibration, renaming or draw over one of them is refused meanwhile)
       and reads the market they share before it gives the GIL up
       (interruptibleOnceRead); what nothing holds races, as with any
       extension that releases the GIL. */
    template <class F>
    auto withoutGil(F call) -> decltype(call()) {
        PyThreadState* saved = giveGilUpHere();
        return QuantLib::callerlock::thenTakingBack(call, [saved] { takeGilBack(saved); });
    }

    // Signal handlers run in the main thread only, so only there is the GIL
    // worth taking back to look for one; whether this thread is the main one
    // is read while the GIL is held (Python's own test needs it). Taking the
    // GIL waits for a busy Python thread's switch interval (5 ms unless
    // changed): at least this many milliseconds of work between the end of
    // one look and the next keep a generation's pace (within a tenth) while
    // Ctrl-C still stops it at once.
    const long signalLookIntervalMs = 50;

    /* The count of changes of some state read and changed with the GIL
       held, for a thread that waits for the state without the GIL: it reads
       the count before it gives the GIL up and sleeps until the count moves,
       so that no change is missed, waking at least every
       signalLookIntervalMs to look for a signal. The mutex guards the count
       alone and is never held while the GIL is taken. */
    class ChangeCount {
      public:
        //! the count, read with the GIL held
        unsigned long seen() {
            std::lock_guard<std::mutex> lock(mutex_);
            return count_;
        }
        //! counts a change and wakes the waiters
        void bump() {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++count_;
            }
            changed_.notify_all();
        }
        /*! with the GIL held: gives it up until the count moves past `seen`,
            `ms` milliseconds at most */
        void waitPast(unsigned long seen, long ms = signalLookIntervalMs) {
            withoutGil([&] {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(ms),
                                  [&] { return count_ != seen; });
            });
        }

        /*! in a forked child, where no other thread exists: the mutex and
            the condition made anew (another thread may have held the one and
            waited on the other at the fork) */
        void remakeInChild() {
            new (&mutex_) std::mutex;
            new (&changed_) std::condition_variable;
        }

      private:
        unsigned long count_ = 0;
        std::mutex mutex_;
        std::condition_variable changed_;
    };

    /* The program's exit (notifications.hpp), as the calls of other
       threads see it without the GIL: once its grace has passed, it raises
       SystemExit in the threads still inside a notification and has the
       waits and long loops they are in end (the interrupt check below), so
       that they leave the notification before Python finalizes. */
    namespace exitstop {
        //! set once, by the exiting thread, when the grace has passed
        inline std::atomic<bool>& begun() {
            static std::atomic<bool> stopping{false};
            return stopping;
        }
        //! the notifications of this thread running, nested in each other
        inline unsigned& notificationsHere() {
            static thread_local unsigned running = 0;
            return running;
        }
        //! whether this thread is the one exiting
        inline bool& exitingHere() {
            static thread_local bool exiting = false;
            return exiting;
        }
        /*! what a wait of the exiting thread runs at each look while the
            exit waits (a signal handler's call made inside the exit's
            wait): the exit's own step (notifications.hpp), so that the
            stop begins at its time whatever the handler waits for */
        inline void (*&drive())() {
            static void (*step)() = nullptr;
            return step;
        }
        //! whether this thread is to leave the notifications it is in: the exit stops it
        inline bool stoppedHere() {
            return notificationsHere() > 0 && begun().load(std::memory_order_acquire) &&
                   !exitingHere();
        }
    }

    //! the SystemExit's text of a call the exit ended inside a notification
    constexpr const char* stoppedAtExitText =
        "the program is exiting: this library ended the call of another thread inside a "
        "notification";

    // A signal handler's exception, or a Python observer's that a call
    // holding the GIL left set, is kept aside until the call has ended:
    // while it was set, Python could not be called, and the call may still
    // call Python while it winds up (a calibration puts its model back,
    // which notifies the model's observers).
    struct SignalLook {
        bool mainThread = false;
        bool stoppedAtExit = false;  //!< the check asked the call to stop for the exit
        std::chrono::steady_clock::time_point last;
        PythonException raised;
    };

    inline SignalLook& signalLook() {
        static thread_local SignalLook look;
        return look;
    }

    /* The interrupt check installed around long library calls, called from
       the library's loops, with the GIL released or held: it asks the loop
       to stop when a Python exception is set (an observer's, in any thread)
       or when the exit stops the thread (exitstop); in the main thread it
       takes the GIL (back) just long enough to run the Python signal
       handlers and asks the loop to stop when one of them raised. The
       exception is kept for SignalWatch to raise. */
    inline bool pythonSignalRaised() {
        SignalLook& look = signalLook();
        if (look.raised.held())
            return true;
        // Python code run by a call that holds the GIL (an observer) may
        // have failed, or run the handlers itself: its exception is set
        // aside, so that the call can still call Python while it winds up
        if (!gilGivenUpHere() && PyErr_Occurred()) {
            look.raised = PythonException::fetch();
            return true;
        }
        if (look.stoppedAtExit || exitstop::stoppedHere()) {
            look.stoppedAtExit = true;
            return true;
        }
        if (!look.mainThread)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now - look.last < std::chrono::milliseconds(signalLookIntervalMs))
            return false;
        const bool givenUp = gilGivenUpHere();
        PyGILState_STATE gil = PyGILState_Ensure();
        gilGivenUpHere() = false;  // a handler's calls of the library hold it
        // a handler that moves the date under this thread's pricing is named in
        // the pricing's refusal
        const QuantLib::Date before = QuantLib::Settings::instance().evaluationDate();
        const bool raised = PyErr_CheckSignals() != 0;
        if (QuantLib::Date(QuantLib::Settings::instance().evaluationDate()) != before)
            QuantLib::EvaluationDateHeld::movedBySignalHandler();
        if (raised)
            look.raised = PythonException::fetch();
        else if (exitstop::exitingHere() && exitstop::drive() != nullptr)
            exitstop::drive()();
        gilGivenUpHere() = givenUp;
        PyGILState_Release(gil);
        look.last = std::chrono::steady_clock::now();  // the wait for the GIL is no work
        return raised;
    }

    /* Ctrl-C (or any signal handler that raises) for a long library call
       made in its scope, with the GIL held when the watch is made: the
       library's loops poll pythonSignalRaised and see a failure or an
       Interrupted exception. After the call, returned or thrown, the GIL
       held again, passOnRaised() raises the handler's exception instead. */
    class SignalWatch {
      public:
        SignalWatch() : check_(&pythonSignalRaised) {
            signalLook().mainThread = _PyOS_IsMainThread() != 0;
        }
        ~SignalWatch() {
            SignalLook& look = signalLook();
            look.raised = PythonException();
            look.stoppedAtExit = false;
        }
        SignalWatch(const SignalWatch&) = delete;
        SignalWatch& operator=(const SignalWatch&) = delete;

        /*! a signal handler's exception (KeyboardInterrupt), an observer's,
            or the exit's stop (SystemExit) wins over whatever the call did */
        void passOnRaised() const {
            SignalLook& look = signalLook();
            look.raised.restore();
            if (PyErr_Occurred()) {
                // taken as the check takes an observer's: the SystemError
                // Python sets over an exception raised inside a C call (an
                // asynchronous SystemExit met in a lock's acquire) gives way
                // to the exception that caused it
                PythonException::fetch().restore();
                throw PythonErrorSet();
            }
            if (look.stoppedAtExit) {
                look.stoppedAtExit = false;
                PyErr_SetString(PyExc_SystemExit, stoppedAtExitText);
                throw PythonErrorSet();
            }
        }

      private:
        QuantLib::interruption::ScopedCheck check_;
    };

    // What `call` returns, `then` run once it has returned (not when it throws).
    template <class F, class G>
    auto followedBy(F call, G then) -> decltype(call()) {
        if constexpr (std::is_void<decltype(call())>::value) {
            call();
            then();
        } else {
            auto result = call();
            then();
            return result;
        }
    }

    // Runs a long library call, made with the GIL held, that Ctrl-C (or any
    // signal handler that raises) can stop: the library sees a failure or an
    // Interrupted exception, Python sees the handler's exception.
    // It is a call of the caller's (EvaluationHold::Call): one made while
    // another of its thread runs (a signal handler, an observer) is nested.
    template <class F>
    auto watched(F call) -> decltype(call()) {
        const QuantLib::EvaluationHold::Call caller;
        SignalWatch watch;
        try {
            return followedBy(call, [&] { watch.passOnRaised(); });
        } catch (abi::__forced_unwind&) {
            throw;
        } catch (...) {
            watch.passOnRaised();
            throw;
        }
    }

    // watched(), the call running with the GIL released.
    template <class F>
    auto interruptible(F call) -> decltype(call()) {
        return watched([&] { return withoutGil(call); });
    }

    // How the library gives the GIL up and takes it back (callerlock::released()).
    inline void* giveGilUp() { return giveGilUpHere(); }
    inline void retakeGil(void* state) { takeGilBack(static_cast<PyThreadState*>(state)); }

    // watched(), the call giving the GIL up where the library says it has read
    // what Python threads may change: a generation reads its models' market
    // (a QuantLib curve computed on its first read after a quote moved) with
    // the GIL held, then runs its scenarios without it.
    template <class F>
    auto interruptibleOnceRead(F call) -> decltype(call()) {
        QuantLib::callerlock::ScopedHooks hooks(&giveGilUp, &retakeGil);
        return watched(call);
    }
}

#endif
