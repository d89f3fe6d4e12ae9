#include <esg/structured/evaluationhold.hpp>
#include <esg/utilities/interruption.hpp>
#include <ql/errors.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace QuantLib {

    namespace {
        const char* const aloneRule =
            "a formula, a window, a date-list condition and a coupon serve one pricing at a "
            "time, and a pricing cannot wait for another of its own thread";
        const char* const alikeRule =
            "an index payoff and a date list serve pricings at once over archives placing them "
            "alike only, and a pricing cannot wait for another of its own thread";
        const char* const callRule =
            "a swap and its legs serve one call at a time (a pricing, a read of its results, a "
            "set-up), and a call cannot wait for another of its own thread";
        const char* const fixingsRule =
            "fixings are stored between the pricings that read them, and a store and a pricing "
            "cannot wait for each other in one thread";

        //! how often a waiting set-up polls the interrupt check
        const std::chrono::milliseconds pollEvery(50);

        //! the one object standing for QuantLib's stored fixings
        const char storedFixings = 0;

        std::string fixingsLabel() { return "QuantLib's fixing history"; }

        struct Holder {
            const EvaluationHold* hold;
            std::thread::id thread;
            //! kept while its thread waits for other objects
            bool kept;
        };

        struct Entry {
            bool alike;
            std::size_t key;
            std::vector<Holder> holders;
        };

        /* Every held object, guarded by one mutex: holds are taken once per
           pricing, so the lock is never hot; `wanted` counts the holds
           waiting to take an object alone (holds joining it alike wait
           behind them). Every release is announced on `released`. */
        struct Registry {
            std::mutex mutex;
            std::condition_variable released;
            std::unordered_map<const void*, Entry> entries;
            std::unordered_map<const void*, unsigned> wanted;

            bool wantedAlone(const void* object) const {
                auto it = wanted.find(object);
                return it != wanted.end() && it->second > 0;
            }
            void unwant(const void* object) {
                auto it = wanted.find(object);
                if (it != wanted.end() && --it->second == 0)
                    wanted.erase(it);
            }
            //! gives back what `hold` holds (`held`, emptied); whether it held anything
            bool giveBack(const EvaluationHold* hold, std::vector<const void*>& held) {
                if (held.empty())
                    return false;
                for (const void* object : held) {
                    auto it = entries.find(object);
                    if (it == entries.end())
                        continue;
                    auto& holders = it->second.holders;
                    holders.erase(std::remove_if(holders.begin(), holders.end(),
                                                 [hold](const Holder& h) { return h.hold == hold; }),
                                  holders.end());
                    if (holders.empty())
                        entries.erase(it);
                }
                held.clear();
                return true;
            }
            /*! whether `object` can be taken (alike with `key` when `alike`)
                by a hold holding nothing */
            bool free(const void* object, bool alike, std::size_t key) const {
                const bool yield = alike && wantedAlone(object);
                auto it = entries.find(object);
                if (it == entries.end())
                    return !yield;
                return alike && it->second.alike && it->second.key == key && !yield;
            }
            //! whether a hold of `thread` other than `hold` holds anything
            bool holdsElsewhere(std::thread::id thread, const EvaluationHold* hold) const {
                for (const auto& e : entries)
                    for (const Holder& h : e.second.holders)
                        if (h.thread == thread && h.hold != hold)
                            return true;
                return false;
            }
        };

        Registry& registry() {
            static Registry r;
            return r;
        }

        //! who holds or takes an object of a kind, as a refusal names them
        const char* userWord(bool call, bool fixings, bool alike) {
            if (call)
                return "call";
            return fixings && !alike ? "store" : "pricing";
        }
    }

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

    void EvaluationHold::takeFixingsToRead() {
        static const std::function<void()> nothing = [] {};
        take(&storedFixings, Kind::fixings, true, 0, &nothing, fixingsLabel);
    }

    void EvaluationHold::takeFixingsToStore() {
        take(&storedFixings, Kind::fixings, false, 0, nullptr, fixingsLabel);
    }

    void EvaluationHold::take(const void* object, Kind kind, bool alike, std::size_t key,
                              const std::function<void()>* place,
                              const std::function<std::string()>& label) {
        Registry& r = registry();
        std::unique_lock<std::mutex> lock(r.mutex);
        const Holder me{this, std::this_thread::get_id(), span_ == Span::call};
        auto it = r.entries.find(object);
        // a hold waiting to take the object alone goes first, but for a
        // hold of a thread that holds it already (which it waits for)
        const bool yield = alike && r.wantedAlone(object);
        if (it == r.entries.end() && !yield) {
            if (place != nullptr)
                (*place)();
            r.entries.emplace(object, Entry{alike, key, {me}});
            held_.push_back(object);
            if (wanted_ == object) {
                r.unwant(wanted_);
                wanted_ = nullptr;
            }
            return;
        }
        if (it != r.entries.end()) {
            Entry& e = it->second;
            bool mineThere = false;
            for (const Holder& h : e.holders) {
                if (h.hold == this)
                    return;  // met again in the same set-up: placed alike already
                mineThere = mineThere || h.thread == me.thread;
            }
            if (alike && e.alike && key == e.key && (!yield || mineThere)) {
                e.holders.push_back(me);
                held_.push_back(object);
                return;
            }
            const bool call = kind == Kind::call, fixings = kind == Kind::fixings;
            if (mineThere) {
                lock.unlock();
                QL_FAIL(label() << " is in use by a " << userWord(call, fixings, e.alike)
                                << " this thread has not finished (a "
                                << userWord(call, fixings, alike) << " started while it runs): "
                                << (call      ? callRule
                                    : fixings ? fixingsRule
                                    : alike   ? alikeRule
                                              : aloneRule));
            }
            const bool holderWaits =
                std::any_of(e.holders.begin(), e.holders.end(),
                            [](const Holder& h) { return h.kept; });
            if (holderWaits && r.holdsElsewhere(me.thread, this)) {
                lock.unlock();
                QL_FAIL(label() << " is in use by a call of another thread, which may be waiting "
                                   "for what a pricing this thread has not finished holds: a "
                                   "call made during a pricing (by a signal handler or an "
                                   "observer) cannot wait for it");
            }
        }
        // busy: counted as wanted till taken, when it is to be taken alone
        if (!alike && wanted_ != object) {
            if (wanted_ != nullptr)
                r.unwant(wanted_);
            wanted_ = object;
            ++r.wanted[object];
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
        bool gaveBack;
        {
            const std::lock_guard<std::mutex> lock(r.mutex);
            gaveBack = r.giveBack(this, held_);
            if (wanted_ != nullptr) {
                // a wait that ended without taking what it wanted: those behind it look again
                r.unwant(wanted_);
                wanted_ = nullptr;
                gaveBack = true;
            }
        }
        if (gaveBack)
            r.released.notify_all();
    }

    void EvaluationHold::waitForRelease() const {
        Registry& r = registry();
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(r.mutex);
                if (r.released.wait_for(lock, pollEvery, [&] {
                        return r.free(awaited_.object, awaited_.alike, awaited_.key);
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
