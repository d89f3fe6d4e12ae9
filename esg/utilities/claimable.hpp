// Claimable: an object that one long operation at a time may use (see
// esg/processvalue/valueclaim.hpp, the claim that holds it).
#ifndef esg_utilities_claimable_hpp
#define esg_utilities_claimable_hpp

#include <atomic>
#include <string>
#include <vector>

namespace QuantLib {

    class ValueClaim;

    //! An object a generation or a calibration holds while it changes it.
    /*! Models, path calculations and random sequence sources derive from
        it: two operations over one of them at once (two threads running
        generators over a shared model or a shared source) would corrupt
        both. It carries the mark of the operation holding it, which a
        ValueClaim sets and clears; it says what a refusal calls it and
        what a claim on it must hold too. A copy is a new, free object. */
    class Claimable {
      public:
        virtual ~Claimable() = default;

        //! what a refusal calls the object: its kind and name ("model HW")
        virtual std::string claim_label() const = 0;
        /*! the objects whose state this one uses, which a claim on it
            holds too (a calculation's inputs, the source a random source
            draws from); none by default */
        virtual std::vector<const Claimable*> claimed_with() const;

      protected:
        Claimable() = default;
        Claimable(const Claimable&) {}
        Claimable& operator=(const Claimable&) { return *this; }

      private:
        friend class ValueClaim;
        /* The operation holding the object: its activity text while held,
           null when free, and the owner that held it last (written only by
           the holder); whether a thread that does not exist in this forked
           process held it last, leaving it midway (written by the holder
           and by the clean-up after a fork). */
        struct Holder {
            std::atomic<const char*> activity{nullptr};
            const void* lastOwner = nullptr;
            bool leftByFork = false;
        };
        mutable Holder holder_;
    };

}

#endif
