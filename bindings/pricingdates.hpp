// The evaluation date of the pricings that run from Python at once: those on
// one date run together, one on another date waits until they have ended.
#ifndef esg_bindings_pricingdates_hpp
#define esg_bindings_pricingdates_hpp

#include "support.hpp"
#include <esg/structured/structuredpricing.hpp>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace murtaven {

    /* QuantLib's evaluation date is one for the process, and a pricing reads
       "today" from it while it runs without the GIL: the pricings running at
       any moment must share their date. The first to start saves the date it
       finds and moves QuantLib's to its own; others on that date join it; one
       on another date waits, the GIL given up, until the last has ended and
       put the saved date back. Observers of the date may be Python callables:
       the date is moved and put back with the GIL held, and the state here is
       read and changed only with the GIL held. A Python observer may let
       other threads run while it is notified, so a move or a putting back in
       progress is marked and nobody starts meanwhile, but for a pricing that
       the observer itself starts in the moving thread: it nests, as the
       date's own save-and-restore does. A waiter reads the version of the
       state before it gives the GIL up and sleeps until the version changes,
       so that no change is missed; the mutex guards the version alone and is
       never held while the GIL is taken. */
    class PricingDates {
      public:
        //! what a pricing that entered has to undo when it leaves
        struct Entry {
            bool nested = false;   //!< started by an observer of a move: undo it alone
            bool moved = false;    //!< (nested) the date was moved, from `saved`
            QuantLib::Date saved;  //!< (nested) the date to put back
        };

        static PricingDates& instance() {
            static PricingDates dates;
            return dates;
        }

        //! holds QuantLib's evaluation date at `d` for a pricing; with the GIL held
        Entry enter(const QuantLib::Date& d) {
            for (;;) {
                Entry e;
                if (moving_ && mover_ == std::this_thread::get_id()) {
                    e.nested = true;
                    e.saved = QuantLib::Settings::instance().evaluationDate().value();
                    e.moved = QuantLib::Date(QuantLib::Settings::instance().evaluationDate()) != d;
                    if (e.moved)
                        moveOrUndo(d, e.saved);
                    return e;
                }
                if (!moving_ && running_ > 0 && pinned_ == d) {
                    ++running_;
                    return e;
                }
                if (!moving_ && running_ == 0) {
                    running_ = 1;
                    pinned_ = d;
                    saved_ = QuantLib::Settings::instance().evaluationDate().value();
                    moved_ = QuantLib::Date(QuantLib::Settings::instance().evaluationDate()) != d;
                    if (moved_) {
                        const Moving moving(*this);
                        try {
                            moveOrUndo(d, saved_);
                        } catch (...) {
                            running_ = 0;
                            throw;
                        }
                    }
                    return e;
                }
                const unsigned long seen = version();
                ReleasedGil released;
                waitPast(seen);
            }
        }

        /*! ends a pricing's entry; the last to end puts the saved date back.
            With the GIL held; a failed notification of the date's observers
            is passed on once the date is back. */
        void leave(const Entry& e) {
            if (e.nested) {
                if (e.moved)
                    move(e.saved);
                return;
            }
            if (--running_ > 0)
                return;
            if (!moved_) {
                bump();
                return;
            }
            const Moving moving(*this);
            move(saved_);
        }

      private:
        PricingDates() = default;

        //! marks a move or a putting back in progress; ends it, waking the waiters
        class Moving {
          public:
            explicit Moving(PricingDates& d) : dates_(d) {
                dates_.moving_ = true;
                dates_.mover_ = std::this_thread::get_id();
            }
            ~Moving() {
                dates_.moving_ = false;
                dates_.bump();
            }
            Moving(const Moving&) = delete;
            Moving& operator=(const Moving&) = delete;

          private:
            PricingDates& dates_;
        };

        /* QuantLib sets the date before it notifies: after a failed
           notification the date is `d` all the same. A Python observer that
           raised leaves its exception set; it is dropped, so that the next
           notification can call Python, and the failure goes on as
           QuantLib's. */
        static void move(const QuantLib::Date& d) {
            try {
                QuantLib::Settings::instance().evaluationDate() = d;
            } catch (...) {
                if (PyErr_Occurred())
                    PyErr_Clear();
                throw;
            }
        }

        //! moves the date to `d`, or, when that fails, puts `saved` back and passes the failure on
        static void moveOrUndo(const QuantLib::Date& d, const QuantLib::Date& saved) {
            try {
                move(d);
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                try {
                    move(saved);
                } catch (...) {
                    // the date is back; the first failure is the one to tell
                }
                std::rethrow_exception(failure);
            }
        }

        unsigned long version() {
            std::lock_guard<std::mutex> lock(mutex_);
            return version_;
        }

        void bump() {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++version_;
            }
            changed_.notify_all();
        }

        void waitPast(unsigned long seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return version_ != seen; });
        }

        // read and changed with the GIL held
        QuantLib::Date pinned_, saved_;
        QuantLib::Size running_ = 0;
        bool moved_ = false, moving_ = false;
        std::thread::id mover_;
        // guarded by mutex_
        unsigned long version_ = 0;
        std::mutex mutex_;
        std::condition_variable changed_;
    };

    /* A pricing's hold on the evaluation date (see PricingDates), taken with
       the GIL held: release() ends it, passing on a failure to put the date
       back; otherwise the destructor ends it, on the way out of a pricing
       that failed, whose failure is the one to tell. */
    class PricingDate {
      public:
        explicit PricingDate(const QuantLib::Date& d) : entry_(PricingDates::instance().enter(d)) {}
        ~PricingDate() {
            if (!released_) {
                try {
                    PricingDates::instance().leave(entry_);
                } catch (...) {
                    // the date is back; the pricing's own failure goes on
                }
            }
        }
        PricingDate(const PricingDate&) = delete;
        PricingDate& operator=(const PricingDate&) = delete;

        void release() {
            released_ = true;
            PricingDates::instance().leave(entry_);
        }

      private:
        PricingDates::Entry entry_;
        bool released_ = false;
    };
}

#endif
