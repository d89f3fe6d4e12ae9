#include <esg/processvalue/valueclaim.hpp>
#include <esg/utilities/forkguard.hpp>
#include <ql/errors.hpp>
#include <mutex>
#include <unordered_set>

namespace QuantLib {

    const char* const ValueClaim::generation = "generation";
    const char* const ValueClaim::calibration = "calibration";
    const char* const ValueClaim::leftMidwayAtFork = "fork";

    /* The claims holding values, each with its thread. Values are taken and
       given back under the mutex, which every fork() of the process takes
       first (guardAcrossFork): a forked child finds no claim midway, and
       drops those of the threads it has not. Never destroyed: a thread may
       still give a claim back while the process exits. */
    struct ValueClaim::Registry {
        std::mutex mutex;
        ValueClaim* first = nullptr;
    };

    ValueClaim::Registry& ValueClaim::registry() {
        static Registry& r = *[] {
            auto* made = new Registry;
            guardAcrossFork(made->mutex, &afterForkInChild);
            return made;
        }();
        return r;
    }

    const bool ValueClaim::madeAtLoad = (registry(), true);

    namespace {
        //! the last owner of a value a thread that does not exist in a forked child held
        const int leftInTheParent = 0;
    }

    void ValueClaim::link() {
        Registry& r = registry();
        thread_ = std::this_thread::get_id();
        previous_ = nullptr;
        next_ = r.first;
        if (next_ != nullptr)
            next_->previous_ = this;
        r.first = this;
        linked_ = true;
    }

    void ValueClaim::unlink() {
        Registry& r = registry();
        (previous_ != nullptr ? previous_->next_ : r.first) = next_;
        if (next_ != nullptr)
            next_->previous_ = previous_;
        previous_ = next_ = nullptr;
        linked_ = false;
    }

    void ValueClaim::afterForkInChild() {
        const std::thread::id here = std::this_thread::get_id();
        for (ValueClaim* c = registry().first; c != nullptr;) {
            ValueClaim* next = c->next_;
            if (c->thread_ != here) {
                for (std::size_t i = 0; i < c->held_; ++i) {
                    Claimable::Holder& h = c->heldFrom_[i]->holder_;
                    if (h.activity.load(std::memory_order_relaxed) == calibration) {
                        // a trial point of the calibration, midway
                        h.activity.store(leftMidwayAtFork, std::memory_order_relaxed);
                    } else {
                        // a generation's paths and draws: the next holder sets them anew
                        h.lastOwner = &leftInTheParent;
                        h.leftByFork = true;
                        h.activity.store(nullptr, std::memory_order_relaxed);
                    }
                }
                c->held_ = 0;
                c->unlink();
            }
            c = next;
        }
    }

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
        const Claimable* refused = nullptr;
        const char* refusedBy = nullptr;
        {
            std::lock_guard<std::mutex> lock(registry().mutex);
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
                refused = v;
                refusedBy = holder;
                break;
            }
            keepTaken();
            if (refused != nullptr) {
                for (std::size_t i = 0; i < held_; ++i)
                    heldFrom_[i]->holder_.activity.store(nullptr, std::memory_order_release);
                held_ = 0;
            } else {
                for (std::size_t i = 0; i < held_; ++i) {
                    bool& left = heldFrom_[i]->holder_.leftByFork;
                    leftByFork_ = leftByFork_ || left;
                    left = false;
                }
                if (held_ > 0)
                    link();
            }
        }
        if (refused == nullptr)
            return;
        // the holder's activity is a text of static storage: still readable
        // after it let go
        if (refusedBy == leftMidwayAtFork)
            QL_FAIL(refused->claim_label()
                    << " was in use by another thread when the process forked: a forked child "
                       "cannot use what another thread left midway");
        QL_FAIL(refused->claim_label() << " is in use by a running " << refusedBy);
    }

    void ValueClaim::release() {
        if (held_ == 0)
            return;
        std::lock_guard<std::mutex> lock(registry().mutex);
        for (std::size_t i = 0; i < held_; ++i)
            heldFrom_[i]->holder_.activity.store(nullptr, std::memory_order_release);
        held_ = 0;
        if (linked_)
            unlink();
    }

    ValueClaim::~ValueClaim() { release(); }

}
