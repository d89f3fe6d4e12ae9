// EvaluationHold: what a pricing, or a one-shot evaluation, holds of the
// payoffs, conditions and coupons that keep something of it in themselves.
#ifndef esg_structured_evaluationhold_hpp
#define esg_structured_evaluationhold_hpp

#include <cstddef>
#include <functional>
#include <string>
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

        An object held by another thread's evaluation in a way this one
        cannot join makes the set-up give back everything it took, wait for
        a release and run again (setUp): nothing is held while waiting, so
        no two evaluations wait for each other. The wait polls the
        interrupt check. An object held by an evaluation of the same thread
        (an observer or a signal handler pricing during a pricing) cannot be
        waited for: the set-up is refused, "<label> is in use by a pricing
        this thread has not finished (a pricing started while it runs):
        <rule>" (part of the interface). Objects that keep nothing
        (constants, arithmetic over payoffs, logical conditions) take no
        hold and price in parallel. The destructor releases all. */
    class EvaluationHold {
      public:
        EvaluationHold() = default;
        ~EvaluationHold();
        EvaluationHold(const EvaluationHold&) = delete;
        EvaluationHold& operator=(const EvaluationHold&) = delete;

        //! holds `object` for this evaluation only; `label` names it in a refusal
        void takeAlone(const void* object, const std::function<std::string()>& label);
        /*! holds `object` together with holds placing it alike; `place`
            writes the placing and runs for the first of them only */
        void takeAlike(const void* object, std::size_t key, const std::function<void()>& place,
                       const std::function<std::string()>& label);

        /*! runs `setUp` (which places the objects, taking them) until it
            ends without meeting an object it must wait for */
        template <class SetUp>
        void setUp(SetUp&& f) {
            for (;;) {
                try {
                    f();
                    return;
                } catch (const Busy&) {
                    release();
                    waitForRelease();
                }
            }
        }

      private:
        struct Busy {};
        void take(const void* object, bool alike, std::size_t key,
                  const std::function<void()>* place, const std::function<std::string()>& label);
        void release();
        void waitForRelease() const;
        std::vector<const void*> held_;
        //! the registry's version when an object was found busy
        unsigned long busySeen_ = 0;
    };

}

#endif
