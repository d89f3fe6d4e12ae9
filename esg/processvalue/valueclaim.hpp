// ValueClaim: a long operation's hold on the models, calculations and random
// sources it changes.
#ifndef esg_processvalue_valueclaim_hpp
#define esg_processvalue_valueclaim_hpp

#include <esg/processvalue/processvalue.hpp>
#include <esg/utilities/claimable.hpp>
#include <cstddef>
#include <thread>
#include <vector>

namespace QuantLib {

    //! Holds models, calculations and random sources for one operation that changes them.
    /*! A generation writes its models' and calculations' paths, arrays,
        path indices and grid coefficients and draws from its random
        source; a calibration writes a model's parameters. Two such
        operations over one object at once (two threads running generators
        over a shared model or a shared source) would corrupt both, so each
        holds its objects while it runs and a second one is refused at
        once: taking a claim never waits.

        The claim covers the objects given and every object they use
        (Claimable::claimed_with: a calculation's inputs, theirs, down to
        the models; the source a Latin hypercube source draws from), each
        once. It is taken whole or not at all: when one object is held
        already, the ones taken are released and the constructor fails
        with "<kind> <name> is in use by a running <activity>" (kind
        "model", "calculation" or "random source", the name as the caller
        wrote it or a source's type(), the activity of the holder:
        "generation", "calibration", ...). The message is part of the
        interface. The destructor releases what the claim took, on every
        exit path.

        The claim also remembers, on every value, the owner that held it
        last: a generator that keeps values prepared between two calls
        learns whether another operation used them meanwhile.

        A process forked while other threads hold claims has only the
        forking thread: the claims of the others are dropped in the child
        (the claims' registry is taken across fork(), so that no claim is
        midway in taking or giving back). What they held is free there, as
        left by another owner (usedByOthers(), leftByFork()), but for a
        model a calibration was changing: its parameters are a trial point
        midway, so it is refused for good with "<kind> <name> was in use by
        another thread when the process forked: a forked child cannot use
        what another thread left midway". The message is part of the
        interface. */
    class ValueClaim {
      public:
        //! the activity of a scenario generation (and of a generator's set-up)
        static const char* const generation;
        //! the activity of a calibration
        static const char* const calibration;

        //! whether a value held already by the same activity is joined or refused
        enum Sharing { Exclusive, JoinSameActivity };

        /*! the objects of `values` and all they read, for `activity` (a
            text of static storage); `owner` identifies the holder for
            usedByOthers() */
        ValueClaim(const std::vector<const Claimable*>& values, const char* activity,
                   const void* owner = nullptr, Sharing sharing = Exclusive);
        //! one object and all it reads
        ValueClaim(const Claimable& value, const char* activity, const void* owner = nullptr,
                   Sharing sharing = Exclusive);
        ~ValueClaim();
        ValueClaim(const ValueClaim&) = delete;
        ValueClaim& operator=(const ValueClaim&) = delete;

        //! true when a value was last held by another owner than this claim's
        bool usedByOthers() const { return usedByOthers_; }

        /*! true when a value taken was left midway by a thread that does not
            exist in this forked process (and not taken since): a random
            source may be midway in a draw, and is rewound before it draws */
        bool leftByFork() const { return leftByFork_; }

        /*! true when a value was held already by the same activity and
            joined (JoinSameActivity) instead of taken: a step of an
            operation running over it */
        bool joined() const { return joined_; }

        /*! `values` and every value they read, each once, in the order a
            claim takes them: a list to claim again and again without
            walking the inputs each time (the inputs of a value do not
            change after it is built) */
        static std::vector<const Claimable*>
        closure(const std::vector<const Claimable*>& values);

        /*! a claim over values that already form a closure(), which must
            outlive the claim: taken without allocating, for a holder that
            claims the same values again and again */
        struct Closed {};
        ValueClaim(Closed, const std::vector<const Claimable*>& closure, const char* activity,
                   const void* owner = nullptr, Sharing sharing = Exclusive);

        //! a claim over one value alone, not what it reads (a value given, if any)
        struct Alone {};
        ValueClaim(Alone, const Claimable* value, const char* activity,
                   const void* owner = nullptr, Sharing sharing = Exclusive);

        /*! A calibration step's claim on `model`, one of this library's
            models seen as the QuantLib model it also is (the parameters
            are set through QuantLib's interface, which knows nothing of
            values): it joins the calibration running it, if any, and is
            refused while another activity holds the model. */
        template <class Model>
        static ValueClaim forParameters(const Model* model) {
            return ValueClaim(Alone(), dynamic_cast<const Claimable*>(model), calibration,
                              nullptr, JoinSameActivity);
        }

      private:
        //! the activity a value left midway by another thread at a fork is held by, for good
        static const char* const leftMidwayAtFork;
        void take(const std::vector<const Claimable*>& closure, const char* activity,
                  const void* owner, Sharing sharing);
        void release();
        //! the claims holding values, with their threads (see the .cpp)
        struct Registry;
        static Registry& registry();
        //! the registry is made while the library loads (see forkguard.hpp)
        static const bool madeAtLoad;
        //! in and out of the registry; with its mutex held
        void link();
        void unlink();
        //! drops, in a forked child, the claims of the threads that do not exist there
        static void afterForkInChild();
        // the values taken: held_ of them from heldFrom_ on (a prefix of the
        // closure, or of owned_ when joined values were skipped)
        std::vector<const Claimable*> owned_;
        const Claimable* const* heldFrom_ = nullptr;
        std::size_t held_ = 0;
        bool usedByOthers_ = false;
        bool leftByFork_ = false;
        bool joined_ = false;
        // the claims holding values, linked in the registry with their thread
        bool linked_ = false;
        ValueClaim* previous_ = nullptr;
        ValueClaim* next_ = nullptr;
        std::thread::id thread_;
    };

}

#endif
