// Random sequence sources: the adapter over a sequence generator and the
// Latin hypercube source.
#ifndef esg_math_randomnumbers_rsgwrapper_hpp
#define esg_math_randomnumbers_rsgwrapper_hpp

#include <esg/math/randomnumbers/irsgwrapper.hpp>
#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <ql/shared_ptr.hpp>
#include <boost/optional.hpp>
#include <cstdint>

namespace QuantLib {

    //! Adapter turning a sequence generator into an IRsgWrapper.
    /*! RSG is a value type whose nextSequence() is const and yields a
        Sample<std::vector<Real>>.  The adapter keeps the generator as it
        was handed over (already positioned after the skip) and a working
        copy; reset() rebuilds the working copy from the kept one.  It is
        rebuilt by copy construction rather than assigned because some
        generators (those over QuantLib's Ranlux engines) cannot be
        copy-assigned. */
    template <class RSG>
    class RsgWrapper : public IRsgWrapper {
      public:
        RsgWrapper(const std::string& name, const RSG& rsg, long dimension, long seed, long skip,
                   long sampleNum, bool isMomentMatching, RandomTransformType randomTransformType)
        : IRsgWrapper(name, dimension, seed, skip, sampleNum, isMomentMatching,
                      randomTransformType),
          initial_(rsg), current_(rsg) {}

        void reset() override {
            current_ = boost::none;
            current_.emplace(initial_);
        }
        std::vector<Real> nextSequence() const override {
            QL_REQUIRE(current_, "random sequence generator was not restored by its last reset");
            return current_->nextSequence().value;
        }

      private:
        RSG initial_;
        mutable boost::optional<RSG> current_;
    };

    //! Latin hypercube sampling over a uniform source.
    /*! Each dimension is stratified across the scenarios: over every run
        of N = sampleNum() consecutive draws after a reset, dimension j
        receives exactly one number in each stratum [k/N, (k+1)/N).  The
        scenario s of a run gets stratum pi_j(s), where pi_j is a
        pseudo-random permutation of 0..N-1 keyed by the seed, the run and
        j; the base source's number keeps its relative position inside the
        stratum.  Runs after the first (more than N draws) use fresh
        permutations.  The permutations are computed on the fly (a keyed
        Feistel network with cycle walking), so no N x dimension table is
        stored, and they depend on nothing but the seed: the same source
        gives the same numbers after reset() and in any process.

        The base source must deliver numbers in [0, 1): a uniform source,
        or externally supplied uniforms. The numbers are delivered as they
        are (`uniform`) or through the inverse normal (`invnormal`); any
        other transform is refused at construction with "latin hypercube
        sampling does not take the transform <name>" and a second line
        "available - uniform, invnormal".

        The base source is shared and drawn from by every draw of this
        one: a claim on this source holds the base with it. */
    class RsgLatinHsWrapper : public IRsgWrapper {
      public:
        void reset() override;
        //! \name Claimable interface
        //@{
        //! the base source
        std::vector<const Claimable*> claimed_with() const override { return {base_.get()}; }
        //@}

      protected:
        RsgLatinHsWrapper(const ext::shared_ptr<IRsgWrapper>& baseRsg, long dimension,
                          RandomTransformType randomTransformType);
        //! stratified value of base number u for output dimension j at the
        //! current draw
        Real stratified(Real u, Size j) const;
        //! call once per draw, before stratified()
        void beginDraw() const;
        //! call once per draw, after the last stratified()
        void endDraw() const { ++draw_; }

        ext::shared_ptr<IRsgWrapper> base_;
        Size baseDimension_;
        mutable std::vector<Real> output_;

      private:
        std::uint64_t permute(std::uint64_t x, std::uint64_t key) const;

        std::uint64_t scenarios_;    // N, strata per dimension
        std::uint64_t key_;          // resolved seed
        unsigned halfBits_;          // Feistel half width
        std::uint64_t halfMask_;
        bool inverseNormal_;
        InverseCumulativeNormal icn_;
        mutable std::uint64_t draw_ = 0;
        mutable std::uint64_t runKey_ = 0;
        mutable std::uint64_t position_ = 0;
    };

    //! Latin hypercube source with the base source's dimension: one base
    //! sequence per draw.
    class RsgLatinHsWrapper_Type1 : public RsgLatinHsWrapper {
      public:
        RsgLatinHsWrapper_Type1(const ext::shared_ptr<IRsgWrapper>& baseRsg, long dimension,
                                RandomTransformType randomTransformType);
        std::vector<Real> nextSequence() const override;
    };

    //! Latin hypercube source with k times the base source's dimension: k
    //! base sequences per draw, one per block of base-dimension numbers.
    class RsgLatinHsWrapper_Type2 : public RsgLatinHsWrapper {
      public:
        RsgLatinHsWrapper_Type2(const ext::shared_ptr<IRsgWrapper>& baseRsg, long dimension,
                                RandomTransformType randomTransformType);
        std::vector<Real> nextSequence() const override;
    };

}

#endif
