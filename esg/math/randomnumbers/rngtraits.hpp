// Gaussian sequence generators used by the random sequence factory:
// Box-Muller sequences, first-moment-matched sequences, the Sobol traits
// with a choice of direction integers and start position, and the parser
// of the direction-integer kinds.
//
// Every generator here is a value type: a copy continues the sequence
// exactly where its source stands, which is what the wrapper adapters rely
// on to rewind a source.
#ifndef esg_math_randomnumbers_rngtraits_hpp
#define esg_math_randomnumbers_rngtraits_hpp

#include <esg/utilities/interruption.hpp>
#include <ql/errors.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <ql/math/distributions/poissondistribution.hpp>
#include <ql/math/randomnumbers/haltonrsg.hpp>
#include <ql/math/randomnumbers/inversecumulativersg.hpp>
#include <ql/math/randomnumbers/randomsequencegenerator.hpp>
#include <ql/math/randomnumbers/sobolrsg.hpp>
#include <ql/methods/montecarlo/sample.hpp>
#include <ql/shared_ptr.hpp>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace QuantLib {

    //! Parses the name of a Sobol direction-integer set (case-insensitive,
    //! whole text, no trimming).
    class SobolDirectionIntegersParser {
      public:
        static SobolRsg::DirectionIntegers parse(const std::string& text);
    };

    namespace detail {
        // Largest start position that QuantLib's SobolRsg::skipTo accepts.
        const std::uint_least32_t sobolMaxSkip = 0xFFFFFFFFu;

        inline std::uint_least32_t sobolSkip(Size skip) {
            QL_REQUIRE(skip <= sobolMaxSkip,
                       "skip " << skip << " is too large for a Sobol sequence (at most "
                               << sobolMaxSkip << ")");
            return static_cast<std::uint_least32_t>(skip);
        }
    }

    //! Standard normal sequences from a uniform engine by the polar
    //! Box-Muller method.
    /*! One call uses ceil(d/2) accepted pairs of uniforms; with an odd
        dimension the second number of the last pair is dropped, so every
        call starts with a fresh pair.  The moment-matched variant below
        consumes the engine identically. */
    template <class E>
    class BoxMullerGaussianRsg {
      public:
        typedef Sample<std::vector<Real> > sample_type;
        BoxMullerGaussianRsg(Size dimension, BigNatural seed)
        : engine_(seed), dimension_(dimension),
          sequence_(std::vector<Real>(dimension, 0.0), 1.0) {}
        const sample_type& nextSequence() const {
            fill(engine_, sequence_.value, dimension_, nullptr);
            sequence_.weight = 1.0;
            return sequence_;
        }
        const sample_type& lastSequence() const { return sequence_; }
        Size dimension() const { return dimension_; }

        // Shared by the plain and the moment-matched generators: writes
        // `dimension` normals into out, subtracting mean[i] when given.
        static void fill(const E& engine, std::vector<Real>& out, Size dimension,
                         const Real* mean) {
            Size i = 0;
            while (i < dimension) {
                Real a, b, r;
                do {
                    a = 2.0 * engine.next().value - 1.0;
                    b = 2.0 * engine.next().value - 1.0;
                    r = a * a + b * b;
                } while (r >= 1.0 || r == 0.0);
                const Real f = std::sqrt(-2.0 * std::log(r) / r);
                out[i] = mean != nullptr ? a * f - mean[i] : a * f;
                if (i + 1 == dimension)
                    break;
                out[i + 1] = mean != nullptr ? b * f - mean[i + 1] : b * f;
                i += 2;
            }
        }

      private:
        E engine_;
        Size dimension_;
        mutable sample_type sequence_;
    };

    //! Box-Muller sequences minus a fixed per-dimension mean.
    template <class E>
    class BoxMullerGaussianRsgMM {
      public:
        typedef Sample<std::vector<Real> > sample_type;
        /*! The mean must hold at least `dimension` values; only the first
            `dimension` are used. */
        BoxMullerGaussianRsgMM(Size dimension, const sample_type& mean, BigNatural seed)
        : engine_(seed), dimension_(dimension),
          sequence_(std::vector<Real>(dimension, 0.0), 1.0), mean_(mean.value) {
            QL_REQUIRE(mean_.size() >= dimension_, "moment matching dimension is not valid");
        }
        const sample_type& nextSequence() const {
            BoxMullerGaussianRsg<E>::fill(engine_, sequence_.value, dimension_, mean_.data());
            return sequence_;
        }
        const sample_type& lastSequence() const { return sequence_; }
        Size dimension() const { return dimension_; }
        const std::vector<Real>& mean() const { return mean_; }

      private:
        E engine_;
        Size dimension_;
        mutable sample_type sequence_;
        std::vector<Real> mean_;
    };

    //! Inverse-cumulative sequences minus a fixed per-dimension mean:
    //! value i = IC(u_i) - mean_i.
    template <class USG, class IC>
    class InverseCumulativeRsgMM {
      public:
        typedef Sample<std::vector<Real> > sample_type;
        InverseCumulativeRsgMM(const USG& generator, const IC& inverseCumulative,
                               const sample_type& mean)
        : generator_(generator), dimension_(generator_.dimension()),
          sequence_(std::vector<Real>(dimension_, 0.0), 1.0), mean_(mean.value),
          ic_(inverseCumulative) {
            QL_REQUIRE(mean_.size() == dimension_, "moment matching dimension is not valid");
        }
        InverseCumulativeRsgMM(const USG& generator, const sample_type& mean)
        : InverseCumulativeRsgMM(generator, IC(), mean) {}

        const sample_type& nextSequence() const {
            const typename USG::sample_type& v = generator_.nextSequence();
            sequence_.weight = v.weight;
            for (Size i = 0; i < dimension_; ++i)
                sequence_.value[i] = ic_(v.value[i]) - mean_[i];
            return sequence_;
        }
        const sample_type& lastSequence() const { return sequence_; }
        Size dimension() const { return dimension_; }
        const std::vector<Real>& mean() const { return mean_; }

      private:
        USG generator_;
        Size dimension_;
        mutable sample_type sequence_;
        std::vector<Real> mean_;
        IC ic_;
    };

    //! Per-dimension sample means of a sequence generator.
    /*! The generator is advanced by every sequence drawn; pass one that is
        built for this purpose only.  Drawing `sampleNum` sequences of a
        large dimension holds the caller for that long: the cost is
        (skip + sampleNum) full draws, and it polls the caller's interrupt
        check (see InterruptPoller) on the way. */
    class RsgMomentMatching {
      public:
        template <class RSG>
        static std::vector<Real> momentMatching_rsg(Size sampleNum, Size skip, Size dimension,
                                                    RSG& generator) {
            InterruptPoller poller;
            for (Size s = 0; s < skip; ++s) {
                generator.nextSequence();
                poller.tick(dimension + 1);
            }
            return momentMatching_rsg_no_skip(sampleNum, dimension, generator);
        }

        template <class RSG>
        static std::vector<Real> momentMatching_rsg_no_skip(Size sampleNum, Size dimension,
                                                            RSG& generator) {
            QL_REQUIRE(sampleNum > 0, "moment matching needs at least one sample");
            std::vector<Real> sums(dimension, 0.0);
            InterruptPoller poller;
            for (Size s = 0; s < sampleNum; ++s) {
                const auto& x = generator.nextSequence();
                QL_REQUIRE(x.value.size() >= dimension, "moment matching dimension is not valid");
                const Real* v = x.value.data();
                for (Size i = 0; i < dimension; ++i)
                    sums[i] += v[i];
                poller.tick(dimension + 1);
            }
            const Real n = static_cast<Real>(sampleNum);
            for (Size i = 0; i < dimension; ++i)
                sums[i] /= n;
            return sums;
        }
    };

    //! Moment-matched inverse-cumulative sequences over a uniform sequence
    //! generator built from (dimension, seed). Each named trait below derives
    //! from its own instantiation, so each keeps its own icInstance holder.
    template <class URSG, class IC, class Holder>
    struct InverseCumulativeMMTraits {
        typedef URSG ursg_type;
        typedef InverseCumulativeRsgMM<ursg_type, IC> rsg_type;
        typedef Sample<std::vector<Real> > sample_type;
        static rsg_type make_sequence_generator(Size dimension, sample_type mean,
                                                BigNatural seed) {
            ursg_type g(dimension, seed);
            return icInstance ? rsg_type(g, *icInstance, mean) : rsg_type(g, mean);
        }
        static ext::shared_ptr<IC> icInstance;
    };

    template <class URSG, class IC, class Holder>
    ext::shared_ptr<IC> InverseCumulativeMMTraits<URSG, IC, Holder>::icInstance;

    //! Moment-matched inverse-cumulative sequences over a pseudo-random engine.
    template <class URNG, class IC>
    struct GenericPseudoRandomMM
    : InverseCumulativeMMTraits<RandomSequenceGenerator<URNG>, IC,
                                GenericPseudoRandomMM<URNG, IC> > {};

    //! Moment-matched inverse-cumulative sequences over a low-discrepancy
    //! generator built from (dimension, seed) (Halton: random start, no shift).
    template <class URSG, class IC>
    struct GenericLowDiscrepancyMM
    : InverseCumulativeMMTraits<URSG, IC, GenericLowDiscrepancyMM<URSG, IC> > {};

    //! Sobol sequences with a chosen direction-integer set, started after
    //! `skip` points.
    template <class IC>
    struct SobolRsgLowDiscrepancy {
        typedef SobolRsg ursg_type;
        typedef InverseCumulativeRsg<SobolRsg, IC> rsg_type;
        typedef InverseCumulativeRsgMM<SobolRsg, IC> rsg_mm_type;
        typedef Sample<std::vector<Real> > sample_type;

        static SobolRsg make_uniform_generator(Size dimension, BigNatural seed, Size skip,
                                               SobolRsg::DirectionIntegers directions) {
            const std::uint_least32_t n = detail::sobolSkip(skip);
            SobolRsg g(dimension, seed, directions);
            g.skipTo(n);
            return g;
        }
        static rsg_type make_sequence_generator(Size dimension, BigNatural seed, Size skip,
                                                SobolRsg::DirectionIntegers directions) {
            SobolRsg g = make_uniform_generator(dimension, seed, skip, directions);
            return icInstance ? rsg_type(g, *icInstance) : rsg_type(g);
        }
        static rsg_mm_type make_sequence_generator_mm(Size dimension, BigNatural seed, Size skip,
                                                      sample_type mean,
                                                      SobolRsg::DirectionIntegers directions) {
            SobolRsg g = make_uniform_generator(dimension, seed, skip, directions);
            return icInstance ? rsg_mm_type(g, *icInstance, mean) : rsg_mm_type(g, mean);
        }
        static ext::shared_ptr<IC> icInstance;
    };

    template <class IC>
    ext::shared_ptr<IC> SobolRsgLowDiscrepancy<IC>::icInstance;

}

#endif
