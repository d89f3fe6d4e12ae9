// The random sequence source of the scenario generator.
#ifndef esg_math_randomnumbers_irsgwrapper_hpp
#define esg_math_randomnumbers_irsgwrapper_hpp

#include <esg/utilities/claimable.hpp>
#include <esg/utilities/parser.hpp>
#include <ql/types.hpp>
#include <string>
#include <utility>
#include <vector>

namespace QuantLib {

    //! A source of random sequences: one nextSequence() is one scenario.
    /*! A sequence holds dimension() numbers, laid out factor by factor in
        blocks of (grid points - 1).  The descriptive fields are fixed at
        construction; none of them is read when drawing.

        nextSequence() is const but advances the source: a source shared by
        several owners is one stream, used by one caller at a time. A
        generation holds it while it draws (see ValueClaim), and a second
        one over the same source is refused with "random source <type()>
        is in use by a running generation". */
    class IRsgWrapper : public Claimable {
      public:
        IRsgWrapper(std::string name, long dimension, long seed, long skip, long sampleNum,
                    bool isMomentMatching, RandomTransformType randomTransformType)
        : name_(std::move(name)), dimension_(dimension), seed_(seed), skip_(skip),
          sampleNum_(sampleNum), isMomentMatching_(isMomentMatching),
          randomTransformType_(randomTransformType) {}
        virtual ~IRsgWrapper() = default;

        //! the generator's name ("MersenneTwister", "Sobol", "LatinHS", ...)
        virtual std::string type() const { return name_; }
        //! back to the state right after construction (after the skip)
        virtual void reset() = 0;
        //! the next sequence of dimension() numbers
        virtual std::vector<Real> nextSequence() const = 0;

        //! \name Claimable interface
        //@{
        //! "random source " and the type(): "random source MersenneTwister"
        std::string claim_label() const override { return "random source " + type(); }
        //@}

        long dimension() const { return dimension_; }
        long seed() const { return seed_; }
        long skip() const { return skip_; }
        long sampleNum() const { return sampleNum_; }
        bool isMomentMatching() const { return isMomentMatching_; }
        RandomTransformType randomTransformType() const { return randomTransformType_; }

      private:
        std::string name_;
        long dimension_;
        long seed_;
        long skip_;
        long sampleNum_;
        bool isMomentMatching_;
        RandomTransformType randomTransformType_;
    };

}

#endif
