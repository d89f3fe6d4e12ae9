#include <esg/structured/evaluationhold.hpp>
#include <esg/utilities/forkguard.hpp>
#include <esg/utilities/interruption.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace QuantLib {

    namespace {
        const char* const aloneRule =
            "a formula, a window, a date-list condition and a coupon serve one pricing at a "
            "time, and a pricing cannot wait for another of its own thread";
        const char* const alikeRule =
            "an index payoff and a date list serve pricings at once over archives placing them "
            "alike only, and a pricing cannot wait for another of its own thread";
        const char* const callRule =
            "a swap, its legs and its coupons serve one call at a time (a pricing, a read of "
            "their results, a set-up), and a call cannot wait for another of its own thread";
        const char* const fixingsRule =
            "fixings are stored between the pricings that read them, and a store and a pricing "
            "cannot wait for each other in one thread";

        //! how often a waiting set-up polls the interrupt check
        const std::chrono::milliseconds pollEvery(50);

        //! the one object standing for QuantLib's stored fixings
        const char storedFixings = 0;

        std::string fixingsLabel() { return "QuantLib's fixing history"; }

        //! the caller's calls running in this thread (EvaluationHold::Call)
        thread_local unsigned callsHere = 0;

        //! the depths of the calls for which this thread holds something outside the registry
        thread_local std::vector<unsigned> outsideHere;

        struct Holder {
            const EvaluationHold* hold;
            std::thread::id thread;
            //! the caller's calls running in its thread when it was made
            unsigned depth;
            //! whether it was made for a call nested in another of its thread
            bool nested() const { return depth > 1; }
        };

        struct Entry {
            bool alike;
            std::size_t key;
            std::vector<Holder> holders;
        };

        //! a hold waiting its turn for an object, and how it is to take it
        struct Waiter {
            const EvaluationHold* hold;
            unsigned long ticket;
            std::thread::id thread;
            bool alike;
            std::size_t key;
            //! the caller's calls running in its thread when the hold was made
            unsigned depth;
        };

        //! what a hold meets when it takes an object
        enum class Verdict {
            taken,      //!< free (or placed alike) and its turn: it takes it
            joined,     //!< held alike: it joins the holders
            mine,       //!< this very hold holds it already
            busy,       //!< it must wait
            ownThread,  //!< held by another hold of its thread: refused
            keptAway,   //!< held by another thread, which it cannot wait for: refused
            leftBehind  //!< held by a thread the exit left behind, which never ends: refused
        };

        /* Every held object, and the holds waiting for each in the order of
           their tickets, guarded by one mutex: holds are taken once per
           pricing, so the lock is never hot. Every release, and every
           waiter leaving a queue, is announced on `released`. The registry
           is never destroyed: a thread may still wait in it while the
           process exits. */
        struct Registry {
            std::mutex mutex;
            std::condition_variable released;
            std::unordered_map<const void*, Entry> entries;
            std::unordered_map<const void*, std::vector<Waiter>> queues;
            unsigned long lastTicket = 0;
            /*! in a forked child, what threads that do not exist there held
                alone (a swap, a coupon or a payoff midway in a pricing, the
                fixings midway in a store): refused for good */
            std::unordered_set<const void*> forkedAway;
            //! the threads the caller's exit left behind (EvaluationHold::leaveBehind)
            std::vector<std::thread::id> leftBehind;

            bool isLeftBehind(std::thread::id thread) const {
                return !leftBehind.empty() &&
                       std::find(leftBehind.begin(), leftBehind.end(), thread) !=
                           leftBehind.end();
            }

            /*! in a forked child, with the mutex held: drops the holds and
                the waiters of the threads that do not exist there, keeping
                what they held alone as forkedAway (what they held alike, a
                placing written whole, a fixing read, is left as it is), and
                makes `released` anew (the parent's waiters never wake) */
            void forgetOtherThreads() {
                const std::thread::id me = std::this_thread::get_id();
                for (auto it = entries.begin(); it != entries.end();) {
                    auto& holders = it->second.holders;
                    const auto mine = std::remove_if(holders.begin(), holders.end(),
                                                     [me](const Holder& h) { return h.thread != me; });
                    if (mine != holders.end() && !it->second.alike)
                        forkedAway.insert(it->first);
                    holders.erase(mine, holders.end());
                    it = holders.empty() ? entries.erase(it) : std::next(it);
                }
                for (auto it = queues.begin(); it != queues.end();) {
                    auto& waiters = it->second;
                    waiters.erase(std::remove_if(waiters.begin(), waiters.end(),
                                                 [me](const Waiter& w) { return w.thread != me; }),
                                  waiters.end());
                    it = waiters.empty() ? queues.erase(it) : std::next(it);
                }
                leftBehind.clear();
                new (&released) std::condition_variable;
            }

            //! gives back what `hold` holds (`held`, emptied); whether it held anything
            bool giveBack(const EvaluationHold* hold, std::vector<const void*>& held) {
                return takeOut(entries, held, hold,
                               [](Entry& e) -> std::vector<Holder>& { return e.holders; });
            }

            //! takes `hold` out of the queues of `queued` (emptied); whether it was in any
            bool leave(const EvaluationHold* hold, std::vector<const void*>& queued) {
                return takeOut(queues, queued, hold,
                               [](std::vector<Waiter>& q) -> std::vector<Waiter>& { return q; });
            }

            /*! takes `hold` out of the list (`listOf` its entry) that `map`
                keeps for each of `objects` (emptied), dropping the entries
                left empty; whether there were any objects */
            template <class Map, class ListOf>
            static bool takeOut(Map& map, std::vector<const void*>& objects,
                                const EvaluationHold* hold, ListOf listOf) {
                if (objects.empty())
                    return false;
                for (const void* object : objects) {
                    auto it = map.find(object);
                    if (it == map.end())
                        continue;
                    auto& list = listOf(it->second);
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [hold](const auto& x) { return x.hold == hold; }),
                               list.end());
                    if (list.empty())
                        map.erase(it);
                }
                objects.clear();
                return true;
            }

            //! queues `w` on `object` by its ticket
            void enqueue(const void* object, const Waiter& w) {
                auto& waiters = queues[object];
                auto at = std::upper_bound(
                    waiters.begin(), waiters.end(), w.ticket,
                    [](unsigned long t, const Waiter& other) { return t < other.ticket; });
                waiters.insert(at, w);
            }

            /*! whether a waiter of an earlier ticket than `ticket` (0: none
                yet, later than all), of another thread than `me`, that could
                not hold `object` together with the taker, is queued on it */
            bool behindOthers(const void* object, const EvaluationHold* hold,
                              unsigned long ticket, std::thread::id me, bool alike,
                              std::size_t key) const {
                if (queues.empty())
                    return false;
                auto it = queues.find(object);
                if (it == queues.end())
                    return false;
                for (const Waiter& w : it->second) {
                    if (w.hold == hold || (ticket != 0 && w.ticket > ticket))
                        return false;  // those after it came later
                    if (w.thread == me)
                        continue;  // its own thread's waiter waits for it to end
                    if (isLeftBehind(w.thread))
                        continue;  // never takes its turn
                    if (!(alike && w.alike && w.key == key))
                        return true;
                }
                return false;
            }

            /*! whether this thread (`thread`) holds anything, here or
                outside, for calls under one running at `depth` */
            bool holdsBelow(std::thread::id thread, unsigned depth) const {
                for (unsigned d : outsideHere)
                    if (d < depth)
                        return true;
                for (const auto& e : entries)
                    for (const Holder& h : e.second.holders)
                        if (h.thread == thread && h.depth < depth)
                            return true;
                for (const auto& q : queues)
                    for (const Waiter& w : q.second)
                        if (w.thread == thread && w.depth < depth)
                            return true;
                return false;
            }

            /*! what `me` meets taking an object that `e`'s holders hold in a
                way it cannot join (`mineThere`: one of its thread among them) */
            Verdict excluded(const Entry& e, const Holder& me, bool mineThere) const {
                if (mineThere)
                    return Verdict::ownThread;
                // a nested call cannot wait while the calls under it hold anything
                if (me.nested() && holdsBelow(me.thread, me.depth))
                    return Verdict::keptAway;
                for (const Holder& h : e.holders)
                    if (isLeftBehind(h.thread))
                        return Verdict::leftBehind;
                return Verdict::busy;
            }

            /*! what `me` meets taking `object` (alike with `key` when
                `alike`), its ticket `ticket` */
            Verdict judge(const void* object, bool alike, std::size_t key, const Holder& me,
                          unsigned long ticket) const {
                auto it = entries.find(object);
                if (it != entries.end()) {
                    const Entry& e = it->second;
                    bool mineThere = false;
                    for (const Holder& h : e.holders) {
                        if (h.hold == me.hold)
                            return Verdict::mine;
                        mineThere = mineThere || h.thread == me.thread;
                    }
                    if (!(alike && e.alike && e.key == key))
                        return excluded(e, me, mineThere);
                    // its thread holds it: it cannot wait behind a waiter that waits for that
                    if (mineThere)
                        return Verdict::joined;
                }
                // a call nested in another of its thread goes first
                if (!me.nested() && behindOthers(object, me.hold, ticket, me.thread, alike, key))
                    return Verdict::busy;
                return it == entries.end() ? Verdict::taken : Verdict::joined;
            }
        };

        void forgetOtherThreadsInChild();

        Registry& registry() {
            static Registry& r = [] () -> Registry& {
                Registry& made = *new Registry;
                guardAcrossFork(made.mutex, &forgetOtherThreadsInChild);
                return made;
            }();
            return r;
        }

        void forgetOtherThreadsInChild() { registry().forgetOtherThreads(); }

        //! made while the library loads, never inside a call (see forkguard.hpp)
        const bool madeAtLoad = (registry(), true);

        //! who holds or takes an object of a kind, as a refusal names them
        const char* userWord(bool call, bool fixings, bool alike) {
            if (call)
                return "call";
            return fixings && !alike ? "store" : "pricing";
        }
    }

    EvaluationHold::Call::Call() { ++callsHere; }

    EvaluationHold::Call::~Call() { --callsHere; }

    unsigned EvaluationHold::Call::depth() { return callsHere; }

    EvaluationHold::HeldOutside::HeldOutside() : depth_(callsHere) {
        outsideHere.push_back(depth_);
    }

    EvaluationHold::HeldOutside::~HeldOutside() {
        const auto it = std::find(outsideHere.rbegin(), outsideHere.rend(), depth_);
        if (it != outsideHere.rend())
            outsideHere.erase(std::next(it).base());
    }

    bool EvaluationHold::heldBelow(unsigned depth) {
        Registry& r = registry();
        const std::lock_guard<std::mutex> lock(r.mutex);
        return r.holdsBelow(std::this_thread::get_id(), depth);
    }

    void EvaluationHold::leaveBehind(const std::vector<std::thread::id>& threads) {
        Registry& r = registry();
        {
            const std::lock_guard<std::mutex> lock(r.mutex);
            r.leftBehind.insert(r.leftBehind.end(), threads.begin(), threads.end());
        }
        r.released.notify_all();
    }

    EvaluationHold::EvaluationHold() : depth_(callsHere) {}

    EvaluationHold::~EvaluationHold() { release(); }

    void EvaluationHold::takeAlone(const void* object,
                                   const std::function<std::string()>& label) {
        take(object, Kind::evaluation, false, 0, nullptr, label);
    }

    void EvaluationHold::takeAlike(const void* object, std::size_t key,
                                   const std::function<void()>& place,
                                   const std::function<std::string()>& label) {
        take(object, Kind::evaluation, true, key, &place, label);
    }

    void EvaluationHold::takeCall(const void* object,
                                  const std::function<std::string()>& label) {
        take(object, Kind::call, false, 0, nullptr, label);
    }

    namespace {
        //! made while the library loads and never destroyed (see forkguard.hpp)
        const std::function<void()>& readOnly = *new std::function<void()>([] {});
    }

    void EvaluationHold::takeFixingsToRead() {
        take(&storedFixings, Kind::fixings, true, 0, &readOnly, fixingsLabel);
    }

    void EvaluationHold::takeFixingsToStore() {
        take(&storedFixings, Kind::fixings, false, 0, nullptr, fixingsLabel);
    }

    void EvaluationHold::take(const void* object, Kind kind, bool alike, std::size_t key,
                              const std::function<void()>* place,
                              const std::function<std::string()>& label) {
        Registry& r = registry();
        std::unique_lock<std::mutex> lock(r.mutex);
        if (!r.forkedAway.empty() && r.forkedAway.count(object) != 0) {
            lock.unlock();
            stoppedWaiting_ = true;
            QL_FAIL(label() << " was in use by another thread when the process forked: a "
                               "forked child cannot use what another thread left midway");
        }
        const Holder me{this, std::this_thread::get_id(), depth_};
        const Verdict verdict = r.judge(object, alike, key, me, ticket_);
        switch (verdict) {
          case Verdict::mine:
            return;  // met again in the same set-up: placed alike already
          case Verdict::taken:
            if (place != nullptr)
                (*place)();
            r.entries.emplace(object, Entry{alike, key, {me}});
            held_.push_back(object);
            return;
          case Verdict::joined:
            r.entries.at(object).holders.push_back(me);
            held_.push_back(object);
            return;
          case Verdict::ownThread: {
            const bool heldAlike = r.entries.at(object).alike;
            lock.unlock();
            stoppedWaiting_ = true;
            const bool call = kind == Kind::call, fixings = kind == Kind::fixings;
            QL_FAIL(label() << " is in use by a " << userWord(call, fixings, heldAlike)
                            << " this thread has not finished (a "
                            << userWord(call, fixings, alike) << " started while it runs): "
                            << (call      ? callRule
                                : fixings ? fixingsRule
                                : alike   ? alikeRule
                                          : aloneRule));
          }
          case Verdict::keptAway:
          case Verdict::leftBehind: {
            const bool heldAlike = r.entries.at(object).alike;
            lock.unlock();
            stoppedWaiting_ = true;
            QL_FAIL(label() << " is in use by a "
                            << userWord(kind == Kind::call, kind == Kind::fixings, heldAlike)
                            << (verdict == Verdict::keptAway
                                    ? " of another thread, which may be waiting for what a call "
                                      "this thread has not finished holds: a call made during "
                                      "another call of its thread (by a signal handler or an "
                                      "observer) cannot wait for it"
                                    : " of a thread the program's exit left behind inside a "
                                      "notification: it never ends, and no call can wait for it"));
          }
          case Verdict::busy:
            break;
        }
        // its turn kept on the object till its set-up ends
        if (std::find(queued_.begin(), queued_.end(), object) == queued_.end()) {
            if (ticket_ == 0)
                ticket_ = ++r.lastTicket;
            r.enqueue(object, Waiter{this, ticket_, me.thread, alike, key, depth_});
            queued_.push_back(object);
        }
        // everything given back at once, under the same lock, so that of two
        // set-ups meeting each other's objects one always goes on
        const bool gaveBack = r.giveBack(this, held_);
        awaited_ = {object, alike, key};
        lock.unlock();
        if (gaveBack)
            r.released.notify_all();
        throw Busy();
    }

    void EvaluationHold::release() {
        Registry& r = registry();
        bool changed;
        {
            const std::lock_guard<std::mutex> lock(r.mutex);
            changed = r.giveBack(this, held_);
            // a wait that ended without taking what it wanted: those behind it look again
            changed = r.leave(this, queued_) || changed;
        }
        if (changed)
            r.released.notify_all();
    }

    void EvaluationHold::leaveQueues() {
        ticket_ = 0;  // a later set-up of the hold waits anew
        if (queued_.empty())
            return;
        Registry& r = registry();
        {
            const std::lock_guard<std::mutex> lock(r.mutex);
            r.leave(this, queued_);
        }
        r.released.notify_all();
    }

    void EvaluationHold::waitForRelease() const {
        Registry& r = registry();
        const Holder me{this, std::this_thread::get_id(), depth_};
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(r.mutex);
                if (r.released.wait_for(lock, pollEvery, [&] {
                        return r.judge(awaited_.object, awaited_.alike, awaited_.key, me,
                                       ticket_) != Verdict::busy;
                    }))
                    break;
            }
            // Ctrl-C stops the wait
            interruption::poll();
        }
        interruption::poll();
    }

    namespace {
        thread_local unsigned fixingsStoresHere = 0;
    }

    FixingsStoreHold::FixingsStoreHold() {
        if (fixingsStoresHere == 0) {
            hold_.reset(new EvaluationHold);
            EvaluationHold& h = *hold_;
            h.setUp([&h] { h.takeFixingsToStore(); });
        }
        ++fixingsStoresHere;
    }

    FixingsStoreHold::~FixingsStoreHold() { --fixingsStoresHere; }

}
