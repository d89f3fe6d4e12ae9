#include <esg/processvalue/valueclaim.hpp>
#include <ql/errors.hpp>
#include <unordered_set>

namespace QuantLib {

    const char* const ValueClaim::generation = "generation";
    const char* const ValueClaim::calibration = "calibration";

    std::vector<const ProcessValue*>
    ValueClaim::closure(const std::vector<const ProcessValue*>& values) {
        // depth first without recursion: a tree that nests a value deeply
        // (x + x, a thousand times) must not exhaust the stack
        std::vector<const ProcessValue*> out, pending(values.rbegin(), values.rend());
        std::unordered_set<const ProcessValue*> seen;
        while (!pending.empty()) {
            const ProcessValue* v = pending.back();
            pending.pop_back();
            if (v == nullptr || !seen.insert(v).second)
                continue;
            out.push_back(v);
            const std::vector<ext::shared_ptr<ProcessValue>> inputs = v->inputs();
            for (auto i = inputs.rbegin(); i != inputs.rend(); ++i)
                pending.push_back(i->get());
        }
        return out;
    }

    ValueClaim::ValueClaim(const std::vector<const ProcessValue*>& values, const char* activity,
                           const void* owner, Sharing sharing) {
        take(closure(values), activity, owner, sharing);
    }

    ValueClaim::ValueClaim(const ProcessValue& value, const char* activity, const void* owner,
                           Sharing sharing) {
        take(closure({&value}), activity, owner, sharing);
    }

    ValueClaim::ValueClaim(Closed, const std::vector<const ProcessValue*>& closure,
                           const char* activity, const void* owner, Sharing sharing) {
        take(closure, activity, owner, sharing);
    }

    void ValueClaim::take(const std::vector<const ProcessValue*>& closure, const char* activity,
                          const void* owner, Sharing sharing) {
        held_.reserve(closure.size());
        for (const ProcessValue* v : closure) {
            const char* holder = nullptr;
            if (v->holder_.activity.compare_exchange_strong(holder, activity,
                                                            std::memory_order_acquire)) {
                held_.push_back(v);
                if (v->holder_.lastOwner != owner)
                    usedByOthers_ = true;
                v->holder_.lastOwner = owner;
                continue;
            }
            if (sharing == JoinSameActivity && holder == activity)
                continue;
            // the holder's activity is a text of static storage: still
            // readable after it let go
            const std::string refusal = v->value_kind() + " " + v->name() +
                                        " is in use by a running " + holder;
            for (const ProcessValue* h : held_)
                h->holder_.activity.store(nullptr, std::memory_order_release);
            held_.clear();
            QL_FAIL(refusal);
        }
    }

    ValueClaim::~ValueClaim() {
        for (const ProcessValue* v : held_)
            v->holder_.activity.store(nullptr, std::memory_order_release);
    }

}
