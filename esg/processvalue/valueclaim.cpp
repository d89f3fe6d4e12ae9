#include <esg/processvalue/valueclaim.hpp>
#include <ql/errors.hpp>
#include <unordered_set>

namespace QuantLib {

    const char* const ValueClaim::generation = "generation";
    const char* const ValueClaim::calibration = "calibration";

    std::vector<const Claimable*>
    ValueClaim::closure(const std::vector<const Claimable*>& values) {
        // depth first without recursion: a tree that nests a value deeply
        // (x + x, a thousand times) must not exhaust the stack
        std::vector<const Claimable*> out, pending(values.rbegin(), values.rend());
        std::unordered_set<const Claimable*> seen;
        while (!pending.empty()) {
            const Claimable* v = pending.back();
            pending.pop_back();
            if (v == nullptr || !seen.insert(v).second)
                continue;
            out.push_back(v);
            const std::vector<const Claimable*> inputs = v->claimed_with();
            for (auto i = inputs.rbegin(); i != inputs.rend(); ++i)
                pending.push_back(*i);
        }
        return out;
    }

    ValueClaim::ValueClaim(const std::vector<const Claimable*>& values, const char* activity,
                           const void* owner, Sharing sharing)
    : owned_(closure(values)) {
        take(owned_, activity, owner, sharing);
    }

    ValueClaim::ValueClaim(const Claimable& value, const char* activity, const void* owner,
                           Sharing sharing)
    : owned_(closure({&value})) {
        take(owned_, activity, owner, sharing);
    }

    ValueClaim::ValueClaim(Closed, const std::vector<const Claimable*>& closure,
                           const char* activity, const void* owner, Sharing sharing) {
        take(closure, activity, owner, sharing);
    }

    ValueClaim::ValueClaim(Alone, const Claimable* value, const char* activity,
                           const void* owner, Sharing sharing) {
        if (value != nullptr)
            owned_.push_back(value);
        take(owned_, activity, owner, sharing);
    }

    void ValueClaim::take(const std::vector<const Claimable*>& closure, const char* activity,
                          const void* owner, Sharing sharing) {
        // the values taken stay a prefix of the closure until one is joined
        // instead; from then on they are collected apart
        std::vector<const Claimable*> taken;
        bool joined = false;
        heldFrom_ = closure.data();
        // with a value joined, the values taken are those collected apart
        const auto keepTaken = [&] {
            if (joined) {
                owned_.swap(taken);
                heldFrom_ = owned_.data();
                held_ = owned_.size();
            }
        };
        for (const Claimable* v : closure) {
            const char* holder = nullptr;
            if (v->holder_.activity.compare_exchange_strong(holder, activity,
                                                            std::memory_order_acquire)) {
                if (joined)
                    taken.push_back(v);
                else
                    ++held_;
                if (v->holder_.lastOwner != owner)
                    usedByOthers_ = true;
                v->holder_.lastOwner = owner;
                continue;
            }
            if (sharing == JoinSameActivity && holder == activity) {
                if (!joined) {
                    taken.assign(heldFrom_, heldFrom_ + held_);
                    joined = true;
                    joined_ = true;
                }
                continue;
            }
            // the holder's activity is a text of static storage: still
            // readable after it let go
            const std::string refusal =
                v->claim_label() + " is in use by a running " + holder;
            keepTaken();
            release();
            QL_FAIL(refusal);
        }
        keepTaken();
    }

    void ValueClaim::release() {
        for (std::size_t i = 0; i < held_; ++i)
            heldFrom_[i]->holder_.activity.store(nullptr, std::memory_order_release);
        held_ = 0;
    }

    ValueClaim::~ValueClaim() { release(); }

}
