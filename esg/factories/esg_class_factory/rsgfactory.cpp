/*
 * Builds the random sources the scenario generators draw from, each wrapped as an IRsgWrapper. rsg
 * checks the ranges and dispatches on the random type to the pseudo, Sobol or Halton builder. Each
 * builder refuses transform and moment-matching combinations it cannot serve, resolves seed 0
 * where needed, builds the generator and moves it past the skip. A moment-matched source first
 * runs a separate generator of the same seed to get means. Latin hypercube and external sources
 * wrap a given source or given numbers.
 */
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/math/randomnumbers/externalrsg.hpp>
#include <esg/math/randomnumbers/rngtraits.hpp>
#include <esg/math/randomnumbers/rsgwrapper.hpp>
#include <esg/utilities/interruption.hpp>
#include <ql/math/randomnumbers/centrallimitgaussianrng.hpp>
#include <ql/math/randomnumbers/knuthuniformrng.hpp>
#include <ql/math/randomnumbers/lecuyeruniformrng.hpp>
#include <ql/math/randomnumbers/mt19937uniformrng.hpp>
#include <ql/math/randomnumbers/ranluxuniformrng.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <ql/math/randomnumbers/seedgenerator.hpp>
#include <algorithm>
#include <cstdint>
#include <sstream>
#include <type_traits>

namespace QuantLib {

    namespace {

        // The moment-matched generators receive the mean vector as a Sample with weight 1.0.
        typedef Sample<std::vector<Real> > sample_type;

        // 2^32 - 1, the largest value of a 32-bit unsigned field; seeds and skips above it are
        // refused in rsg.
        const long maxSeed = 4294967295L;
        /* A drawn seed stays below 2^31: the archive keeps seeds in a signed
           32-bit field, and a larger one would read back negative in numpy,
           which a new source refuses. */
        const long maxDrawnSeed = 2147483647L;

        // Engines whose seed 0 already means a fixed seed (std's default).
        template <class E>
        struct ZeroSeedIsFixed : std::false_type {};
        // Ranlux64 engines are marked as already fixing seed 0, so pseudo passes their seed
        // through unresolved; every other engine gets a drawn seed for 0.
        template <std::size_t P, std::size_t R>
        struct ZeroSeedIsFixed<Ranlux64UniformRng<P, R> > : std::true_type {};

        // Seed 0 asks for an arbitrary seed: draw it once so that every
        // generator behind one source uses the same value, and the source
        // reports (and the archive records) the value drawn. A drawn 0 is
        // drawn again: 0 would ask for another seed when given back.
        long resolvedSeed(long seed) {
            // A nonzero seed is returned as given; only 0 leads to a draw.
            if (seed != 0)
                return seed;
            BigNatural drawn = 0;
            while (drawn == 0)
                drawn = SeedGenerator::instance().get() & BigNatural(maxDrawnSeed);
            // The value is at most 2^31 - 1, so the cast to long keeps it.
            return static_cast<long>(drawn);
        }

        //! QuantLib's seed generator, made while the library loads (see forkguard.hpp)
        const bool madeAtLoad = (SeedGenerator::instance(), true);

        // Carries the caller's arguments through to wrap, so the wrapper reports what was asked
        // for, except for a resolved seed; name is set per engine.
        struct Description {
            const char* name;
            long sampleNum, dimension, seed, skip;
            RandomTransformType transform;
        };

        //! the description with seed 0 resolved, for an engine where 0 means "any seed"
        Description resolved(Description d) {
            // The parameter is a copy, so the caller's description keeps its seed of 0.
            d.seed = resolvedSeed(d.seed);
            return d;
        }

        template <class RSG>
        ext::shared_ptr<IRsgWrapper> wrap(const Description& d, const RSG& g, bool momentMatched) {
            // The generator arrives already advanced past the skip by the caller; d.skip and
            // d.seed go along as the values the wrapper reports.
            return ext::shared_ptr<IRsgWrapper>(new RsgWrapper<RSG>(
                d.name, g, d.dimension, d.seed, d.skip, d.sampleNum, momentMatched, d.transform));
        }

        // A long skip costs count full draws; it polls the caller's interrupt check.
        template <class RSG>
        void discard(const RSG& g, long count) {
            InterruptPoller poller;
            // At least 1, so a generator of zero dimension still ticks the poller once per draw.
            const std::uint64_t numbers = std::max<std::uint64_t>(g.dimension(), 1);
            // One full sequence per skipped sample: a skip of 1000 on a 50-dimension source draws
            // 50000 numbers before the first one returned.
            for (long i = 0; i < count; ++i) {
                g.nextSequence();
                poller.tick(numbers);
            }
        }

        std::string unknownTransform(RandomTransformType t) {
            std::ostringstream out;
            // The enum is printed as its integer, since an unknown value has no name to show.
            out << "unknown randomTransformType : " << static_cast<int>(t);
            return out.str();
        }

        template <class E>
        ext::shared_ptr<IRsgWrapper> pseudo(const Description& given, bool mm) {
            // Every transform check runs before the seed is resolved, so a refused combination
            // never draws a seed.
            switch (given.transform) {
              case UNIFORM:
              case CENTRALLIMITNORMAL:
              case POSSION:
                // Moment matching is offered only for the two normal transforms, which the
                // Box-Muller and inverse-normal branches below handle.
                QL_REQUIRE(!mm, "Moment Matching is not supported");
                break;
              case BOXMULLERNORMAL:
              case INVNORMAL:
                break;
              case STUDENTT:
                QL_FAIL("Not Implemented");
              default:
                QL_FAIL(unknownTransform(given.transform));
            }
            // For engines marked in ZeroSeedIsFixed the description, seed 0 included, is used as
            // given.
            const Description d = ZeroSeedIsFixed<E>::value ? given : resolved(given);
            const BigNatural seed = static_cast<BigNatural>(d.seed);
            const Size dim = static_cast<Size>(d.dimension);
            // Sample count and skip are needed as Size only by the moment-matching calls.
            const Size n = static_cast<Size>(d.sampleNum), skip = static_cast<Size>(d.skip);

            // This switch sees only transforms that passed the first one, so its default is
            // reached by POSSION alone.
            switch (d.transform) {
              case UNIFORM: {
                  RandomSequenceGenerator<E> g(dim, seed);
                  // The skip is applied by drawing and discarding after construction and before
                  // wrapping.
                  discard(g, d.skip);
                  return wrap(d, g, false);
              }
              case BOXMULLERNORMAL: {
                  if (!mm) {
                      BoxMullerGaussianRsg<E> g(dim, seed);
                      discard(g, d.skip);
                      return wrap(d, g, false);
                  }
                  // The mean source has the even-rounded dimension, so it
                  // consumes the engine exactly as the matched generator.
                  const Size even = dim + dim % 2;
                  // For dim 5 the mean source has 6 dimensions, while dim 4 stays 4; this separate
                  // generator, seeded like g, serves only the mean computation.
                  BoxMullerGaussianRsg<E> meanSource(even, seed);
                  const std::vector<Real> mean =
                      RsgMomentMatching::momentMatching_rsg(n, skip, even, meanSource);
                  // g keeps the requested dimension; only the mean source uses the rounded one.
                  BoxMullerGaussianRsgMM<E> g(dim, sample_type(mean, 1.0), seed);
                  discard(g, d.skip);
                  return wrap(d, g, true);
              }
              case CENTRALLIMITNORMAL: {
                  // The central-limit rng wraps an engine seeded with seed, and a plain sequence
                  // generator draws dim values from it.
                  RandomSequenceGenerator<CLGaussianRng<E> > g(dim, CLGaussianRng<E>(E(seed)));
                  discard(g, d.skip);
                  return wrap(d, g, false);
              }
              case INVNORMAL: {
                  typedef GenericPseudoRandom<E, InverseCumulativeNormal> traits;
                  if (!mm) {
                      auto g = traits::make_sequence_generator(dim, seed);
                      discard(g, d.skip);
                      return wrap(d, g, false);
                  }
                  // Inverse-normal matching needs no rounding: the mean source has exactly dim
                  // dimensions and the same seed as g.
                  auto meanSource = traits::make_sequence_generator(dim, seed);
                  const std::vector<Real> mean =
                      RsgMomentMatching::momentMatching_rsg(n, skip, dim, meanSource);
                  auto g = GenericPseudoRandomMM<E, InverseCumulativeNormal>::make_sequence_generator(
                      dim, sample_type(mean, 1.0), seed);
                  discard(g, d.skip);
                  return wrap(d, g, true);
              }
              default: { // POSSION
                  auto g = GenericPseudoRandom<E, InverseCumulativePoisson>::make_sequence_generator(
                      dim, seed);
                  discard(g, d.skip);
                  return wrap(d, g, false);
              }
            }
        }

        // Transform check shared by the low-discrepancy kinds.
        void checkLowDiscrepancy(RandomTransformType t, bool mm) {
            // Sobol and Halton allow UNIFORM and POSSION without moment matching, and INVNORMAL
            // with or without it; every other transform fails.
            switch (t) {
              case UNIFORM:
              case POSSION:
                QL_REQUIRE(!mm, "Moment Matching is not supported");
                break;
              case INVNORMAL:
                break;
              case BOXMULLERNORMAL:
              case CENTRALLIMITNORMAL:
              case STUDENTT:
                QL_FAIL("low-discrepancy not supported");
              default:
                QL_FAIL(unknownTransform(t));
            }
        }
    }

    ext::shared_ptr<IRsgWrapper> RsgFactory::rsg(long sampleNum, long dimension, long seed, long skip,
                                                 bool isMomentMatching, RandomType randomType,
                                                 const std::string& subType,
                                                 RandomTransformType randomTransformType) {
        // At least 11 scenarios are needed: a sampleNum of 10 is refused.
        QL_REQUIRE(sampleNum > 10, "sampleNum must be bigger than 10");
        QL_REQUIRE(dimension > 0, "dimension must be strict positive");
        // Zero passes both this check and the seed check; a seed of 0 later becomes a drawn seed,
        // and a skip of 0 draws nothing.
        QL_REQUIRE(skip >= 0, "skip must be positive");
        QL_REQUIRE(seed >= 0, "seed must be positive");
        // The engines read 32 bits of a seed (larger ones alias smaller
        // ones, and L'Ecuyer's fails on them) and the archive keeps 32 bits.
        QL_REQUIRE(seed <= maxSeed, "seed must be at most " << maxSeed);
        // The archive keeps 32 bits of the skip too: refuse a larger one now,
        // not after drawing it
        QL_REQUIRE(skip <= maxSeed, "skip must be at most " << maxSeed);
        // CRUDE and PSEUDO take the same path; the engine itself comes from subType.
        switch (randomType) {
          case SOBOL:
            return _sobol_rsg(sampleNum, dimension, seed, skip, isMomentMatching, subType,
                              randomTransformType);
          case CRUDE:
          case PSEUDO:
            return _pseudo_rsg(sampleNum, dimension, seed, skip, isMomentMatching, subType,
                               randomTransformType);
          case HALTON:
            return _halton_rsg(sampleNum, dimension, seed, skip, isMomentMatching, subType,
                               randomTransformType);
          default:
            QL_FAIL("unknown randomType : " << static_cast<int>(randomType));
        }
    }

    ext::shared_ptr<IRsgWrapper> RsgFactory::rsg(long sampleNum, long dimension, long seed, long skip,
                                                 bool isMomentMatching,
                                                 const std::string& randomType,
                                                 const std::string& subType,
                                                 const std::string& randomTransformType) {
        // Both texts are parsed first, so a bad text fails before any range check in the typed
        // overload.
        const RandomType kind = RandomTraitParser::random_parse(randomType);
        const RandomTransformType transform = RandomTraitParser::transform_parse(randomTransformType);
        return rsg(sampleNum, dimension, seed, skip, isMomentMatching, kind, subType, transform);
    }

    ext::shared_ptr<IRsgWrapper> RsgFactory::_pseudo_rsg(long sampleNum, long dimension, long seed,
                                                         long skip, bool isMomentMatching,
                                                         const std::string& subType,
                                                         RandomTransformType randomTransformType) {
        // The subType text picks the engine; the name set in each case is what the wrapper
        // reports.
        const CrudeRandomType engine = RandomTraitParser::crude_parse(subType);
        Description d = {"", sampleNum, dimension, seed, skip, randomTransformType};
        switch (engine) {
          case MERSENNETWISTER:
            d.name = "MersenneTwister";
            return pseudo<MersenneTwisterUniformRng>(d, isMomentMatching);
          case KNUTH:
            d.name = "Knuth";
            return pseudo<KnuthUniformRng>(d, isMomentMatching);
          case RANLUX3:
            d.name = "Ranlux3";
            return pseudo<Ranlux3UniformRng>(d, isMomentMatching);
          case RANLUX4:
            d.name = "Ranlux4";
            return pseudo<Ranlux4UniformRng>(d, isMomentMatching);
          case LECUYER:
            d.name = "Lecuyer";
            return pseudo<LecuyerUniformRng>(d, isMomentMatching);
          default:
            QL_FAIL("unknown psuedo randomtype : " << static_cast<int>(engine));
        }
    }

    ext::shared_ptr<IRsgWrapper> RsgFactory::_sobol_rsg(long sampleNum, long dimension, long seed,
                                                        long skip, bool isMomentMatching,
                                                        const std::string& subType,
                                                        RandomTransformType randomTransformType) {
        // For Sobol the subType names the direction integers; it is parsed before the transform
        // check, so a bad text fails first.
        const SobolRsg::DirectionIntegers directions = SobolDirectionIntegersParser::parse(subType);
        checkLowDiscrepancy(randomTransformType, isMomentMatching);
        // Sobol always resolves seed 0 to a drawn seed; no engine is exempt on this path.
        const Description d =
            resolved({"Sobol", sampleNum, dimension, seed, skip, randomTransformType});
        const BigNatural s = static_cast<BigNatural>(d.seed);
        const Size dim = static_cast<Size>(dimension), k = static_cast<Size>(skip);
        detail::sobolSkip(k);

        // Unlike the pseudo and Halton paths, the skip k goes into each generator's construction
        // instead of through discard.
        switch (randomTransformType) {
          case UNIFORM:
            // The uniform source comes from the inverse-normal traits' uniform maker, with the
            // same seed, skip and direction integers.
            return wrap(d,
                        SobolRsgLowDiscrepancy<InverseCumulativeNormal>::make_uniform_generator(
                            dim, s, k, directions),
                        false);
          case INVNORMAL: {
              typedef SobolRsgLowDiscrepancy<InverseCumulativeNormal> traits;
              if (!isMomentMatching)
                  return wrap(d, traits::make_sequence_generator(dim, s, k, directions), false);
              // The mean source is built with the same seed and skip as the matched generator, so
              // the mean routine needs no skip of its own.
              auto meanSource = traits::make_sequence_generator(dim, s, k, directions);
              const std::vector<Real> mean = RsgMomentMatching::momentMatching_rsg_no_skip(
                  static_cast<Size>(sampleNum), dim, meanSource);
              return wrap(d,
                          traits::make_sequence_generator_mm(dim, s, k, sample_type(mean, 1.0),
                                                             directions),
                          true);
          }
          default: // POSSION
            return wrap(d,
                        SobolRsgLowDiscrepancy<InverseCumulativePoisson>::make_sequence_generator(
                            dim, s, k, directions),
                        false);
        }
    }

    ext::shared_ptr<IRsgWrapper> RsgFactory::_halton_rsg(long sampleNum, long dimension, long seed,
                                                         long skip, bool isMomentMatching,
                                                         const std::string&,
                                                         RandomTransformType randomTransformType) {
        // The subType is ignored for Halton; the transform check is the one shared with Sobol.
        checkLowDiscrepancy(randomTransformType, isMomentMatching);
        // Seed 0 is resolved here as on the Sobol path.
        const Description d =
            resolved({"Halton", sampleNum, dimension, seed, skip, randomTransformType});
        const BigNatural s = static_cast<BigNatural>(d.seed);
        const Size dim = static_cast<Size>(dimension);

        switch (randomTransformType) {
          case UNIFORM: {
              HaltonRsg g(dim, s, true, false);
              // The skip is drawn and discarded as on the pseudo path.
              discard(g, skip);
              return wrap(d, g, false);
          }
          case INVNORMAL: {
              typedef GenericLowDiscrepancy<HaltonRsg, InverseCumulativeNormal> traits;
              if (!isMomentMatching) {
                  auto g = traits::make_sequence_generator(dim, s);
                  discard(g, skip);
                  return wrap(d, g, false);
              }
              // The mean source starts unskipped, unlike Sobol's, so the skip is handed to the
              // mean routine instead.
              auto meanSource = traits::make_sequence_generator(dim, s);
              const std::vector<Real> mean = RsgMomentMatching::momentMatching_rsg(
                  static_cast<Size>(sampleNum), static_cast<Size>(skip), dim, meanSource);
              auto g = GenericLowDiscrepancyMM<HaltonRsg, InverseCumulativeNormal>::
                  make_sequence_generator(dim, sample_type(mean, 1.0), s);
              discard(g, skip);
              return wrap(d, g, true);
          }
          default: { // POSSION
              auto g = GenericLowDiscrepancy<HaltonRsg, InverseCumulativePoisson>::
                  make_sequence_generator(dim, s);
              discard(g, skip);
              return wrap(d, g, false);
          }
        }
    }

    ext::shared_ptr<IRsgWrapper> RsgFactory::latinhs_rsg(ext::shared_ptr<IRsgWrapper> baseRsg,
                                                         long dimension,
                                                         const std::string& randomTransformType) {
        const RandomTransformType transform = RandomTraitParser::transform_parse(randomTransformType);
        const long m = baseRsg->dimension(); // an empty pointer fails here ("px != 0")
        // Equal dimensions take the first LHS wrapper and a larger requested dimension the second:
        // a base of 4 with 4 gives Type1, with 6 Type2, and with 3 fails.
        if (m == dimension)
            return ext::shared_ptr<IRsgWrapper>(
                new RsgLatinHsWrapper_Type1(baseRsg, dimension, transform));
        QL_REQUIRE(m < dimension, "LHS dimension must be larger than baseRsg dimension");
        return ext::shared_ptr<IRsgWrapper>(
            new RsgLatinHsWrapper_Type2(baseRsg, dimension, transform));
    }

    ext::shared_ptr<IRsgWrapper> RsgFactory::external_rsg(long sampleNum, long dimension,
                                                          const std::vector<std::vector<double> >& arr2d) {
        // An empty array is refused; sampleNum is not compared with the row count here.
        QL_REQUIRE(!arr2d.empty(), "arr2d size must be positive");
        for (Size i = 0; i < arr2d.size(); ++i)
            // unsigned comparison: a negative dimension fails at row 0
            QL_REQUIRE(arr2d[i].size() >= static_cast<Size>(dimension),
                       "arr2d[" << i << "] size must be greater than or equal to dimension("
                                << dimension << ")");
        // Rows longer than dimension are accepted, and the wrapper receives the whole array.
        return ext::shared_ptr<IRsgWrapper>(new ExternalRsgWrapper_2d(sampleNum, dimension, arr2d));
    }

}
