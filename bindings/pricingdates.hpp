// The evaluation date of the pricings that run from Python at once: those on
// one date run together, one on another date waits until they have ended.
#ifndef esg_bindings_pricingdates_hpp
#define esg_bindings_pricingdates_hpp

#include "notifications.hpp"
#include "support.hpp"
#include <esg/structured/structuredpricing.hpp>
#include <algorithm>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
       the observer itself starts in the moving thread: on the date being set
       it runs, nested; on another date it is refused, as its move would
       notify the observer again, which would start it again (an observer
       pricing swaps of two dates never ended); the refusal says whether
       the move is for a pricing or puts the date back after one. A pricing
       on another date started in a thread that runs a pricing, a
       calibration or an evaluation (a signal handler, an observer) is
       refused at once, naming both dates and what runs: it would wait for
       a call that cannot end before it. Nor does a call nested in calls
       of its thread that hold anything other threads may wait for
       (EvaluationHold::heldBelow: a store's fixings, a swap, a place here)
       ever wait for another thread, which may be waiting for that: it
       joins the pricings on its date at once, ahead of the waiters, and is
       refused at once where it would wait for a pricing on another date or
       another thread's move, naming it. Waits are served in the order
       they began: a pricing on the running date that starts while one on
       another date waits waits behind it (but for one started in a thread
       running a pricing on that date, which joins it, and for a waiter of
       its own thread, which waits for it to end), so that a pricing
       waiting for another date runs once those running when it began have
       ended, and a thread pricing in a loop cannot keep the date for ever.
       A Python observer's own exception is passed on as it was, once the
       date is back. A call that reads the date outside a pricing (an
       accrued amount, a constructor, calculate_path, a set-up) takes part
       as a pricing on the date the program set, the one the running
       pricings put back (enterProgramDate), so that it never reads another
       pricing's date; its entry never moves the date. A move and a putting
       back are notifications (notifications.hpp): once the program exits
       in another thread, a move is refused before anything here changes,
       and a putting back is left to the next pricing that may notify, the
       refused one having left. A waiter sleeps, without the GIL, until the
       state changes (ChangeCount), waking now and then to poll the
       interrupt check (Ctrl-C stops the wait). A wait for a move, or for a
       pricing on another date, of a thread the program's exit left behind
       inside a notification is refused at once: it would never end. What
       a thread Python ended left here (its entries, its place among the
       waiters, the date it moved) is given back before the state is next
       read (forgetEndedThreads), so nothing waits for it either. A
       forked child drops the entries, waits and move of the parent's other
       threads, and puts back the date they had moved (afterForkInChild). */
    class PricingDates {
      public:
        //! what a pricing that entered has to undo when it leaves
        struct Entry {
            bool nested = false;  //!< started by an observer of a move, on its date: nothing
        };

        //! never destroyed: a thread may still wait for it while the process exits
        static PricingDates& instance() {
            static PricingDates& dates = *new PricingDates;
            return dates;
        }

        /*! holds QuantLib's evaluation date at `d` for a pricing; with the
            GIL held. Started in the thread of a move in progress (by an
            observer of the date or a signal handler), a pricing on another
            date than the one being set is refused: "a pricing on <d> was
            started while its thread moves the evaluation date to <date> for
            another pricing (by a signal handler or an observer): only a
            pricing on that date can run then", or, while the thread puts
            the date back after the pricings, "… while its thread puts the
            evaluation date back to <date> after the pricings on <date> (…):
            …". Started in a thread that runs a pricing, a calibration or an
            evaluation on another date, it is refused: "a pricing on <d> was
            started during a calibration on <date> in the same thread (by a
            signal handler or an observer): it would wait for that
            calibration, which cannot end before it; only a pricing on
            <date> can run then" (the first call the thread entered named). */
        Entry enter(const QuantLib::Date& d) {
            return enter([&d] { return d; }, "a pricing");
        }

        /*! holds QuantLib's evaluation date, for a call that evaluates
            outside a pricing (an accrued amount, a constructor reading the
            date or past values, calculate_path), at the date the program
            set: the date the running pricings will put back, or QuantLib's
            when none runs. It takes part as a pricing on that date: it waits
            for pricings on another date to end, and then reads its own.
            Refused as a pricing is, "an evaluation on <d> …" (or `what`) */
        Entry enterProgramDate(const char* what = "an evaluation") {
            return enter([this] { return programDate(); }, what);
        }

      private:
        /*! the date the program set: the one the running pricings (or the
            next, when it is owed) put back, or QuantLib's */
        QuantLib::Date programDate() const {
            if (running_ == 0 && !moving_ && !owed_)
                return QuantLib::Settings::instance().evaluationDate();
            // unset, QuantLib's date reads as today's
            return saved_ == QuantLib::Date() ? QuantLib::Date::todaysDate() : saved_;
        }

        /*! enter() for the date `dateOf()` gives, asked again after every
            wait; `what` names the caller in a refusal */
        template <class DateOf>
        Entry enter(DateOf dateOf, const char* what) {
            Waiting waiting(*this);
            DatesEntered& here = datesEnteredHere();
            for (;;) {
                if (EndedThreads::pending())
                    forgetEndedThreads();
                const QuantLib::Date d = dateOf();
                Entry e;
                if (moving_ && mover_ == std::this_thread::get_id()) {
                    // QuantLib sets the date before it notifies: it is the one being set
                    const QuantLib::Date set = QuantLib::Settings::instance().evaluationDate();
                    if (set != d) {
                        std::ostringstream doing;
                        if (puttingBack_)
                            doing << "puts the evaluation date back to " << set
                                  << " after the pricings on " << pinned_;
                        else
                            doing << "moves the evaluation date to " << set
                                  << " for another pricing";
                        QL_FAIL(what << " on " << d << " was started while its thread "
                                     << doing.str()
                                     << " (by a signal handler or an observer): only a pricing "
                                        "on that date can run then");
                    }
                    e.nested = true;
                    return e;
                }
                if (owed_ && !moving_) {
                    requireNotificationsOpen();
                    owed_ = false;
                    const Moving moving(*this, Moving::back);
                    notifying([&] { move(saved_); });
                }
                // one started in a thread running a pricing on its date joins it at once:
                // the waiters may wait for that pricing, which cannot end before it; so does
                // a call nested in calls of its thread that hold what others may wait for
                const bool cannotWait = mayNotWait();
                const bool turn = here.count > 0 || cannotWait ||
                                  !behindAnotherDate(d, waiting.ticket());
                if (!moving_ && running_ > 0 && pinned_ == d && turn) {
                    ++running_;
                    countEntry(here, what);
                    return e;
                }
                if (!moving_ && running_ == 0 && turn) {
                    // entered before the move: a child forked by an observer of the move
                    // finds the entry its own thread's (afterForkInChild)
                    running_ = 1;
                    countEntry(here, what);
                    pinned_ = d;
                    saved_ = QuantLib::Settings::instance().evaluationDate().value();
                    moved_ = QuantLib::Date(QuantLib::Settings::instance().evaluationDate()) != d;
                    if (moved_) {
                        const Moving moving(*this, Moving::forPricing);
                        try {
                            notifying([&] { moveOrUndo(d, saved_); });
                        } catch (...) {
                            running_ = 0;
                            --here.count;
                            throw;
                        }
                    }
                    return e;
                }
                // this thread's own pricing (or calibration, or evaluation) could not end
                // before the wait did; "a calibration" waited for is "that calibration"
                if (here.count > 0) {
                    const std::string theirs = here.what;
                    QL_FAIL(what << " on " << d << " was started during " << theirs << " on "
                                 << pinned_
                                 << " in the same thread (by a signal handler or an observer): it "
                                    "would wait for that "
                                 << theirs.substr(theirs.find(' ') + 1)
                                 << ", which cannot end before it; only a pricing on " << pinned_
                                 << " can run then");
                }
                // nor could another thread's, which may be waiting for what the calls under
                // this one hold
                if (cannotWait) {
                    if (moving_)
                        QL_FAIL(what << " on " << d
                                     << " was started during another call of its thread (by a "
                                        "signal handler or an observer) while another thread "
                                        "moves the evaluation date: it cannot wait for that "
                                        "move, which may be waiting for what a call this thread "
                                        "has not finished holds");
                    QL_FAIL(what << " on " << d
                                 << " was started during another call of its thread (by a "
                                    "signal handler or an observer) while a pricing on "
                                 << pinned_
                                 << " runs in another thread: it cannot wait for that pricing, "
                                    "which may be waiting for what a call this thread has not "
                                    "finished holds; only a pricing on "
                                 << pinned_ << " can run then");
                }
                // nor for a thread the program's exit left behind inside a notification
                requireNotLeftBehind(d, what);
                waiting.queue(d);
                changes_.waitPast(changes_.seen());
                // Ctrl-C (a signal handler that raised) stops the wait, and so does the
                // exit in a thread inside a notification (an observer's pricing), which
                // must leave it before Python finalizes (exitstop)
                QuantLib::interruption::poll();
            }
        }

      public:
        /*! ends a pricing's entry; the last to end puts the saved date back.
            With the GIL held; a failed notification of the date's observers
            is passed on once the date is back. Refused at the exit, the
            putting back is owed: the next pricing that may notify makes it. */
        void leave(const Entry& e) {
            if (e.nested)
                return;
            --enteredHere();
            if (--running_ > 0) {
                // the others may all be entries of threads Python ended: given back,
                // they leave this one the last, which puts the date back now
                if (!EndedThreads::pending())
                    return;
                forgetEndedThreads();
                if (running_ > 0)
                    return;
                owed_ = false;
            }
            if (!moved_) {
                bump();
                return;
            }
            if (!Notifications::instance().mayStart()) {
                owed_ = true;
                bump();
                throw TurnedAwayAtExit();
            }
            const Moving moving(*this, Moving::back);
            notifying([&] { move(saved_); });
        }

        /*! in a forked child, with the GIL held: the pricings, waits and
            move of the threads that do not exist there are dropped, and
            when no pricing of this thread runs, the date the program set is
            put back (its observers notified) */
        void afterForkInChild() {
            changes_.remakeInChild();
            EndedThreads::instance().remakeInChild();
            const std::thread::id me = std::this_thread::get_id();
            waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                          [me](const Waiter& w) { return w.thread != me; }),
                           waiters_.end());
            const bool othersRan = running_ > enteredHere() || (moving_ && mover_ != me);
            if (moving_ && mover_ != me)
                moving_ = false;
            running_ = enteredHere();
            if (running_ > 0 || !(othersRan || owed_))
                return;
            owed_ = false;
            if (QuantLib::Date(QuantLib::Settings::instance().evaluationDate()) != saved_) {
                const Moving moving(*this, Moving::back);
                notifying([&] { move(saved_); });
            }
        }

      private:
        PricingDates() = default;

        //! a pricing waiting for its date, in the order the waits began
        struct Waiter {
            unsigned long ticket;
            QuantLib::Date date;
            std::thread::id thread;
        };

        /* A pricing's place among the waiters, from its first wait to its
           entry (or its failure, Ctrl-C included); made and ended with the
           GIL held. A thread that Python ends while it takes the GIL back
           leaves its place as it is: it cannot touch the state then, and the
           process is ending. */
        class Waiting {
          public:
            explicit Waiting(PricingDates& dates) : dates_(dates) {}
            ~Waiting() {
                if (ticket_ == 0 || threadEnding())
                    return;
                auto& q = dates_.waiters_;
                q.erase(std::remove_if(q.begin(), q.end(),
                                       [this](const Waiter& w) { return w.ticket == ticket_; }),
                        q.end());
                // those behind it may go now
                dates_.bump();
            }
            Waiting(const Waiting&) = delete;
            Waiting& operator=(const Waiting&) = delete;
            //! its ticket, 0 before it waits
            unsigned long ticket() const { return ticket_; }
            //! queues it for `d`, once (an evaluation's date, asked again, may differ)
            void queue(const QuantLib::Date& d) {
                if (ticket_ != 0) {
                    for (Waiter& w : dates_.waiters_)
                        if (w.ticket == ticket_)
                            w.date = d;
                    return;
                }
                ticket_ = ++dates_.lastTicket_;
                dates_.waiters_.push_back({ticket_, d, std::this_thread::get_id()});
                place_.emplace();
            }

          private:
            PricingDates& dates_;
            unsigned long ticket_ = 0;
            //! later pricings of other dates wait behind its place
            std::optional<QuantLib::EvaluationHold::HeldOutside> place_;
        };

        /*! whether a pricing on `d` of ticket `ticket` (0: not waiting yet)
            must let a waiter of an earlier ticket, of another date and
            another thread, go first (a waiter of its own thread waits for it
            to end) */
        bool behindAnotherDate(const QuantLib::Date& d, unsigned long ticket) const {
            for (const Waiter& w : waiters_) {
                if (ticket != 0 && w.ticket >= ticket)
                    return false;
                if (w.date != d && w.thread != std::this_thread::get_id() &&
                    !Notifications::instance().leftBehind(w.thread))
                    return true;
            }
            return false;
        }

        /*! refuses the wait of `what` on `d` for a move, or a pricing on
            another date, of a thread the program's exit left behind inside
            a notification: it never ends */
        void requireNotLeftBehind(const QuantLib::Date& d, const char* what) const {
            const Notifications& notifications = Notifications::instance();
            QL_REQUIRE(!(moving_ && notifications.leftBehind(mover_)),
                       what << " on " << d
                            << " would wait for another thread's move of the evaluation date, "
                               "which the program's exit left behind inside a notification: "
                               "that move never ends, and no call can wait for it");
            if (running_ > 0 && notifications.datesEnteredLeftBehind() > 0) {
                // "a calibration" waited for is "that calibration"
                const std::string theirs = notifications.datesEnteredLeftBehindFor();
                QL_FAIL(what << " on " << d << " would wait for " << theirs << " on " << pinned_
                             << " of another thread, which the program's exit left behind "
                                "inside a notification: that "
                             << theirs.substr(theirs.find(' ') + 1)
                             << " never ends, and no call can wait for it");
            }
        }

        /*! gives back what the threads Python ended held here (see
            EndedThreads): their places among the waiters and their entries;
            when theirs were the last, the date they moved is owed back, put
            back by the next call that enters, as after a refused putting
            back. With the GIL held, once EndedThreads::pending(): the
            callers look at that first, so that a call in a program where no
            thread ended pays that one load. */
        void forgetEndedThreads() {
            const std::vector<EndedThreads::Ended> ended = EndedThreads::instance().take();
            if (ended.empty())
                return;
            bump();  // the other waiters look again
            for (const EndedThreads::Ended& t : ended) {
                waiters_.erase(std::remove_if(waiters_.begin(), waiters_.end(),
                                              [&t](const Waiter& w) { return w.thread == t.native; }),
                               waiters_.end());
                if (t.datesEntered == 0 || running_ == 0)
                    continue;
                running_ -= std::min<QuantLib::Size>(running_, t.datesEntered);
                if (running_ == 0 && moved_)
                    owed_ = true;
            }
        }

        //! the entries this thread has made and not yet left
        static unsigned& enteredHere() { return datesEnteredHere().count; }

        //! counts an entry of this thread (`here`) made for `what`
        static void countEntry(DatesEntered& here, const char* what) {
            if (here.count++ == 0)
                here.what = what;
        }

        /*! whether the running call is nested in calls of its thread that
            hold what other threads may wait for (EvaluationHold::heldBelow):
            it never waits then */
        static bool mayNotWait() {
            const unsigned depth = QuantLib::EvaluationHold::Call::depth();
            return depth > 1 && QuantLib::EvaluationHold::heldBelow(depth);
        }

        /*! marks a move or a putting back in progress, which a pricing
            its observers start in its thread is refused naming; ends it,
            waking the waiters */
        class Moving {
          public:
            enum Kind { forPricing, back };
            Moving(PricingDates& d, Kind kind) : dates_(d) {
                dates_.moving_ = true;
                dates_.puttingBack_ = kind == back;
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
            //! the pricings of other threads wait for the move
            QuantLib::EvaluationHold::HeldOutside held_;
        };

        /* QuantLib sets the date before it notifies: after a failed
           notification the date is `d` all the same. A Python observer that
           raised leaves its exception set; it is taken out, so that the next
           notification can call Python, and goes on as the failure (QuantLib's
           own is only "could not notify one or more observers"). */
        static void move(const QuantLib::Date& d) {
            try {
                QuantLib::Settings::instance().evaluationDate() = d;
            } catch (...) {
                if (PyErr_Occurred())
                    throw PythonException::fetch();
                throw;
            }
        }

        /*! moves the date to `d`, or, when that fails, puts `saved` back and
            passes the failure on; at the exit, when this thread may no
            longer notify (the exit stopped the observer), the putting back
            is owed to the next pricing that may notify */
        void moveOrUndo(const QuantLib::Date& d, const QuantLib::Date& saved) {
            try {
                move(d);
            } catch (abi::__forced_unwind&) {
                throw;
            } catch (...) {
                const std::exception_ptr failure = std::current_exception();
                if (!Notifications::instance().mayStart()) {
                    owed_ = true;
                    std::rethrow_exception(failure);
                }
                try {
                    puttingBack_ = true;
                    move(saved);
                } catch (abi::__forced_unwind&) {
                    throw;
                } catch (...) {
                    // the date is back; the first failure is the one to tell
                }
                std::rethrow_exception(failure);
            }
        }

        //! a change of the state: the waiters look again
        void bump() { changes_.bump(); }

        // read and changed with the GIL held
        std::vector<Waiter> waiters_;
        unsigned long lastTicket_ = 0;
        QuantLib::Date pinned_, saved_;
        QuantLib::Size running_ = 0;
        bool moved_ = false, moving_ = false;
        bool puttingBack_ = false;  //!< the move in progress puts the saved date back
        bool owed_ = false;  //!< saved_ is to be put back: a pricing refused it at the exit
        std::thread::id mover_;
        ChangeCount changes_;
    };

    /* A pricing's hold on the evaluation date (see PricingDates), taken with
       the GIL held: release() ends it after a pricing, passing on a failure
       to put the date back; releaseAfterFailure() on the way out of a
       pricing that failed, whose failure is the one to tell but for an
       observer's KeyboardInterrupt (or SystemExit) meanwhile, which wins. The
       destructor ends a hold nothing released, dropping any failure. */
    class PricingDate {
      public:
        explicit PricingDate(const QuantLib::Date& d)
        : PricingDate(PricingDates::instance().enter(d)) {}
        /*! the hold of an evaluation outside a pricing (`what` names it in
            a refusal), on the date the program set */
        static PricingDate ofProgram(const char* what = "an evaluation") {
            return PricingDate(PricingDates::instance().enterProgramDate(what));
        }
        ~PricingDate() {
            // a thread Python ends while it takes the GIL back touches nothing
            if (!released_ && !threadEnding()) {
                try {
                    PricingDates::instance().leave(entry_);
                } catch (...) {
                    // the date is back
                }
            }
        }
        PricingDate(const PricingDate&) = delete;
        PricingDate& operator=(const PricingDate&) = delete;

        void release() {
            released_ = true;
            PricingDates::instance().leave(entry_);
        }

        //! called while the pricing's failure propagates
        void releaseAfterFailure() {
            released_ = true;
            try {
                PricingDates::instance().leave(entry_);
            } catch (const PythonException& e) {
                if (e.interrupts())
                    throw;
            } catch (const TurnedAwayAtExit&) {
                throw;
            } catch (...) {
                // the date is back; the pricing's own failure goes on
            }
        }

      private:
        explicit PricingDate(const PricingDates::Entry& e) : entry_(e) {}
        PricingDates::Entry entry_;
        //! the pricings of other dates wait for it
        QuantLib::EvaluationHold::HeldOutside held_;
        bool released_ = false;
    };

    /*! What `call` returns, made with the GIL held on the date the program
        set (PricingDates::enterProgramDate): a call that reads QuantLib's
        evaluation date outside a pricing (a set-up, a constructor) waits
        for the pricings on another date running, and reads its own. Its
        entry never moves the date, so leaving it notifies nobody. */
    template <class F>
    auto onProgramDate(F call, const char* what = "an evaluation") -> decltype(call()) {
        PricingDate held(PricingDate::ofProgram(what));
        return followedBy(call, [&] { held.release(); });
    }

    /*! What `call` returns, a calibration: QuantLib's swaption helpers
        follow the evaluation date, so it runs on the date the program set
        (onProgramDate) and keeps the pricings on another date waiting till
        it ends; watched, so that Ctrl-C stops it */
    template <class F>
    auto calibrating(F call) -> decltype(call()) {
        return watched([&] { return onProgramDate(call, "a calibration"); });
    }

    /*! What `call` returns, run as an evaluation outside a pricing (an
        accrued amount, a constructor reading past values, calculate_path):
        on the date the program set (onProgramDate), with the GIL given up,
        since it may wait for the pricings holding what it reads, and
        stopped by Ctrl-C (watched()). */
    template <class F>
    auto evaluatedOnProgramDate(F call) -> decltype(call()) {
        return watched([&] { return onProgramDate([&] { return withoutGil(call); }); });
    }
}

#endif
