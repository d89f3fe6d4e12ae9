// EvaluationHold: what a pricing, or a one-shot evaluation, holds of the
// payoffs, conditions and coupons that keep something of it in themselves,
// of the swap a call uses, and of QuantLib's stored fixings.
#ifndef esg_structured_evaluationhold_hpp
#define esg_structured_evaluationhold_hpp

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace QuantLib {

    /*! Payoffs and conditions are shared freely, but some keep what an
        evaluation needs in themselves: a formula the values of the path it
        reads and its bindings, a window or a date-list condition its
        placing on the archive's grid, a coupon its records. Two pricings
        at once over one of them would overwrite each other's. So every
        object that keeps anything is taken by the evaluation placing it
        (setLocation with a hold in its location), in one of two ways:

        - alone (takeAlone): one hold at a time;
        - alike (takeAlike): shared by holds whose placing of it is the same
          (`key`: an index payoff's row, a date list's first grid date); the
          placing (`place`, which only writes) runs once, for the first.

        The same registry holds two more things: a swap, a leg or a coupon
        for one call using it from Python (takeCall: a pricing, a read of
        its results, a set-up), so that calls of several threads on one
        swap, and reads of its legs' and coupons' values, come one after the
        other; and QuantLib's stored fixings, read alike by every pricing
        from its set-up to its end (takeFixingsToRead) and taken alone by a
        store (takeFixingsToStore), which so waits for the pricings reading
        them.

        An object held by another thread's evaluation in a way this one
        cannot join makes the set-up give back everything it took, at once,
        and sleep until that object can be taken (setUp), then run again:
        nothing is held while waiting, so no two set-ups wait for
        each other, and of two set-ups taking two objects in opposite
        orders one always gets both. The wait polls the interrupt check
        (Ctrl-C ends it). Waits are served in the order they began: a hold
        that has to wait draws a ticket, and queues with it on every object
        it meets busy until its set-up ends; an object is taken only by a
        hold that no earlier ticket queued on it excludes (a hold joining
        alike passes waiters that join alike too), so a thread that takes
        an object again and again cannot overtake a waiter for ever, and a
        store of fixings waiting goes before pricings that start meanwhile.

        An object held by an evaluation of the same thread (an observer or a
        signal handler pricing during a pricing) cannot be waited for: the
        set-up is refused, "<label> is in use by a pricing this thread has
        not finished (a pricing started while it runs): <rule>" (part of
        the interface; "a call" for a swap's, a leg's or a coupon's).

        A set-up that waits gives back what its own hold took only: a hold
        of its own keeps what it took while its thread waits for other
        objects (a call's swap while its pricing waits, a pricing's coupons
        while its set-up waits). What a thread does for
        one call of the caller (Call) waits like any other. A call nested in
        another of its thread (a handler or an observer calling in while a
        call runs there) goes before the waiters queued on what it takes,
        since they may be waiting for what the call under it holds. While
        the calls under it hold anything another thread may wait for (an
        object here, a place in a queue here, or what HeldOutside marks:
        a place among the pricing dates), it never waits for another thread,
        which may be waiting for that: where it would wait it is refused at
        once, "<label> is in use by a <pricing, call or store> of another
        thread, which may be waiting for what a call this thread has not
        finished holds: a call made during another call of its thread (by a
        signal handler or an observer) cannot wait for it". One nested in
        calls that hold nothing waits as any call does. Nor does any hold
        wait behind a waiter of its own thread (which waits for it to end).
        Objects that keep nothing (constants, arithmetic over payoffs,
        logical conditions) take no hold and price in parallel. The
        destructor releases all.

        A thread the caller's exit left behind (leaveBehind) never gives
        back what it holds: a hold that would wait for it is refused at once,
        "<label> is in use by a <pricing, call or store> of a thread the
        program's exit left behind inside a notification: it never ends,
        and no call can wait for it", and its places in the queues are
        passed.

        A child forked while other threads hold or wait here holds nothing
        of theirs: what they held alike is free in it, and what they held
        alone, left midway, is refused there for good, "<label> was in use
        by another thread when the process forked: a forked child cannot
        use what another thread left midway". */
    class EvaluationHold {
      public:
        /*! Marks, while in scope, a call made into the library by the
            caller's own code (each Python binding that may hold or wait).
            Holds made while one runs belong to it; one made while another
            of the thread runs (an observer or a signal handler calling in)
            is nested in it. Without any, as for a C++ caller, every hold
            of a thread belongs to one call. */
        class Call {
          public:
            Call();
            ~Call();
            Call(const Call&) = delete;
            Call& operator=(const Call&) = delete;
            //! the caller's calls running in this thread, this one's included
            static unsigned depth();
        };

        /*! Marks, while in scope, something the running call of this thread
            holds outside the registry that other threads may wait for (a
            place among the pricing dates: an entry, a place in their queue,
            a move of the date), so that the calls nested in it know they
            cannot wait (heldBelow). */
        class HeldOutside {
          public:
            HeldOutside();
            ~HeldOutside();
            HeldOutside(const HeldOutside&) = delete;
            HeldOutside& operator=(const HeldOutside&) = delete;

          private:
            unsigned depth_;
        };

        /*! whether this thread's calls under one running at `depth` (Call)
            hold anything another thread may wait for: an object or a place
            in a queue of the registry, or what HeldOutside marks. A call at
            that depth nested in others (depth > 1) never waits while they
            do. */
        static bool heldBelow(unsigned depth);

        /*! marks `threads` as left behind by the caller's exit (see above);
            the waits running look again */
        static void leaveBehind(const std::vector<std::thread::id>& threads);

        EvaluationHold();
        ~EvaluationHold();
        EvaluationHold(const EvaluationHold&) = delete;
        EvaluationHold& operator=(const EvaluationHold&) = delete;

        //! holds `object` for this evaluation only; `label` names it in a refusal
        void takeAlone(const void* object, const std::function<std::string()>& label);
        /*! holds `object` together with holds placing it alike; `place`
            writes the placing and runs for the first of them only */
        void takeAlike(const void* object, std::size_t key, const std::function<void()>& place,
                       const std::function<std::string()>& label);
        //! holds a swap, a leg or a coupon for one call; `label` names it in a refusal
        void takeCall(const void* object, const std::function<std::string()>& label);
        //! holds QuantLib's stored fixings for a pricing that may read them
        void takeFixingsToRead();
        //! holds QuantLib's stored fixings for a store into them
        void takeFixingsToStore();

        /*! runs `setUp` (which places the objects, taking them) until it
            ends without meeting an object it must wait for */
        template <class SetUp>
        void setUp(SetUp&& f) {
            setUp(f, [](const std::function<void()>& wait) { wait(); });
        }
        /*! setUp() of a pricing or a one-shot evaluation: the stored
            fixings, which any of its payoffs may read, held for reading
            first (takeFixingsToRead) */
        template <class SetUp>
        void setUpPricing(SetUp&& f) {
            setUp([&] {
                takeFixingsToRead();
                f();
            });
        }
        /*! setUp() whose waits run through `around(wait)`: for a caller
            that must give something up while it waits (the Python
            bindings, the GIL) */
        template <class SetUp, class Around>
        void setUp(SetUp&& f, Around&& around) {
            stoppedWaiting_ = false;
            try {
                for (;;) {
                    try {
                        f();
                        break;
                    } catch (const Busy&) {
                        // left set by a wait that Ctrl-C (or whatever `around` meets) ends;
                        // no catch here: a thread's forced unwind must not be caught
                        // inside this handler
                        stoppedWaiting_ = true;
                        around(std::function<void()>([this] { waitForRelease(); }));
                        stoppedWaiting_ = false;
                    }
                }
            } catch (...) {
                // refused or interrupted: its turn goes to those behind it
                leaveQueues();
                throw;
            }
            leaveQueues();
        }

        /*! whether its last set-up ended where it would have waited: stopped
            in a wait (Ctrl-C), or refused in place of one (an object of a
            call of its own thread, a nested call's, one a forked child
            cannot use). Such a set-up changed nothing of what it took. */
        bool stoppedWaiting() const { return stoppedWaiting_; }

      private:
        struct Busy {};
        enum class Kind { evaluation, call, fixings };
        void take(const void* object, Kind kind, bool alike, std::size_t key,
                  const std::function<void()>* place, const std::function<std::string()>& label);
        void release();
        //! sleeps until the object met busy can be taken (or the interrupt check stops it)
        void waitForRelease() const;
        //! leaves the queues it waited in, once its set-up has ended
        void leaveQueues();
        //! the caller's calls running in its thread when it was made (Call)
        unsigned depth_;
        std::vector<const void*> held_;
        //! the object this hold found busy, and how it was to take it
        struct Awaited {
            const void* object = nullptr;
            bool alike = false;
            std::size_t key = 0;
        } awaited_;
        //! its place in the order of waits: drawn at its first wait, 0 before
        unsigned long ticket_ = 0;
        //! the objects in whose queues it waits its turn
        std::vector<const void*> queued_;
        bool stoppedWaiting_ = false;
    };

    /*! QuantLib's stored fixings held for a store by this thread while in
        scope (EvaluationHold::takeFixingsToStore): made, it waits for the
        pricings reading them. Nests in a thread: within one, another takes
        nothing, so a caller may take it where it can wait (the Python
        bindings, without the GIL) and then call a store that takes it
        again. */
    class FixingsStoreHold {
      public:
        FixingsStoreHold();
        ~FixingsStoreHold();
        FixingsStoreHold(const FixingsStoreHold&) = delete;
        FixingsStoreHold& operator=(const FixingsStoreHold&) = delete;

      private:
        //! none when nested
        std::unique_ptr<EvaluationHold> hold_;
    };

}

#endif
