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

        //! how often a waiting set-up polls the interrupt check
        const std::chrono::milliseconds pollEvery(50);

        struct Holder {
            const EvaluationHold* hold;
            std::thread::id thread;
        };

        struct Entry {
            bool alike;
            std::size_t key;
            std::vector<Holder> holders;
        };

        /* Every held object, guarded by one mutex: holds are taken once per
           pricing, so the lock is never hot; the version counts releases. */
        struct Registry {
            std::mutex mutex;
            std::condition_variable released;
            unsigned long version = 0;
            std::unordered_map<const void*, Entry> entries;
        };

        Registry& registry() {
            static Registry r;
            return r;
        }
    }

    EvaluationHold::~EvaluationHold() { release(); }

    void EvaluationHold::takeAlone(const void* object,
                                   const std::function<std::string()>& label) {
        take(object, false, 0, nullptr, label);
    }

    void EvaluationHold::takeAlike(const void* object, std::size_t key,
                                   const std::function<void()>& place,
                                   const std::function<std::string()>& label) {
        take(object, true, key, &place, label);
    }

    void EvaluationHold::take(const void* object, bool alike, std::size_t key,
                              const std::function<void()>* place,
                              const std::function<std::string()>& label) {
        Registry& r = registry();
        std::unique_lock<std::mutex> lock(r.mutex);
        const Holder me{this, std::this_thread::get_id()};
        auto it = r.entries.find(object);
        if (it == r.entries.end()) {
            if (place != nullptr)
                (*place)();
            r.entries.emplace(object, Entry{alike, key, {me}});
            held_.push_back(object);
            return;
        }
        Entry& e = it->second;
        for (const Holder& h : e.holders)
            if (h.hold == this)
                return;  // met again in the same set-up: placed alike already
        if (alike && e.alike && key == e.key) {
            e.holders.push_back(me);
            held_.push_back(object);
            return;
        }
        for (const Holder& h : e.holders) {
            if (h.thread == me.thread) {
                lock.unlock();
                QL_FAIL(label() << " is in use by a pricing this thread has not finished (a "
                                   "pricing started while it runs): "
                                << (alike ? alikeRule : aloneRule));
            }
        }
        busySeen_ = r.version;
        throw Busy();
    }

    void EvaluationHold::release() {
        if (held_.empty())
            return;
        Registry& r = registry();
        {
            const std::lock_guard<std::mutex> lock(r.mutex);
            for (const void* object : held_) {
                auto it = r.entries.find(object);
                if (it == r.entries.end())
                    continue;
                auto& holders = it->second.holders;
                holders.erase(std::remove_if(holders.begin(), holders.end(),
                                             [this](const Holder& h) { return h.hold == this; }),
                              holders.end());
                if (holders.empty())
                    r.entries.erase(it);
            }
            held_.clear();
            ++r.version;
        }
        r.released.notify_all();
    }

    void EvaluationHold::waitForRelease() const {
        Registry& r = registry();
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(r.mutex);
                if (r.released.wait_for(lock, pollEvery,
                                        [&] { return r.version != busySeen_; }))
                    break;
            }
            // Ctrl-C stops the wait
            interruption::poll();
        }
        interruption::poll();
    }

}
