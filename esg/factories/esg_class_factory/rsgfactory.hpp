// Builds the random sequence sources of the system.
#ifndef esg_factories_esg_class_factory_rsgfactory_hpp
#define esg_factories_esg_class_factory_rsgfactory_hpp

#include <esg/math/randomnumbers/irsgwrapper.hpp>
#include <ql/shared_ptr.hpp>
#include <string>
#include <vector>

namespace QuantLib {

    //! The one place where random sequence sources are made.
    /*! A source is chosen by random kind (Sobol, pseudo-random, Halton),
        sub-kind (the pseudo-random engine or the Sobol direction
        integers), transform and the moment-matching switch, built with the
        seed and positioned after `skip` sequences.

        Seed 0 asks for an arbitrary seed (QuantLib's meaning): it is drawn
        once here, from 1 to 2147483647 (the archive's seed field is signed,
        so numpy reads a drawn seed as drawn), and every generator behind the source (the mean
        estimate of a moment-matched source included) uses that one value,
        so the source is consistent with itself; the source reports the
        value drawn, so a source built with it repeats this one.  The
        Ranlux engines map seed 0 to a fixed seed of their own and report
        0.  Seeds and skips are 32-bit numbers, as the archive keeps them: a
        larger one is refused at once ("seed must be at most 4294967295",
        "skip must be at most 4294967295"), before anything is drawn.

        Building a source costs `skip` draws (Sobol: none, it jumps), and a
        moment-matched one (skip + sampleNum) draws more for its mean:
        large values hold the caller for that long, from about 10 ns per
        number drawn (Mersenne twister) to over 100 ns (ranlux4), each
        engine its own (bench/limits.py skip prints them); a skip of 2^31
        sequences of dimension 100 takes half an hour or more. The draws poll
        the caller's interrupt check (InterruptPoller), so a Python caller
        stops them with Ctrl-C. */
    class RsgFactory {
      public:
        static ext::shared_ptr<IRsgWrapper> rsg(long sampleNum, long dimension, long seed, long skip,
                                                bool isMomentMatching, RandomType randomType,
                                                const std::string& subType,
                                                RandomTransformType randomTransformType);
        //! the kinds as texts (parsed before any number is checked)
        static ext::shared_ptr<IRsgWrapper> rsg(long sampleNum, long dimension, long seed, long skip,
                                                bool isMomentMatching, const std::string& randomType,
                                                const std::string& subType,
                                                const std::string& randomTransformType);

        // Builders behind rsg(); they rely on its checks of the numbers.
        static ext::shared_ptr<IRsgWrapper> _pseudo_rsg(long sampleNum, long dimension, long seed,
                                                        long skip, bool isMomentMatching,
                                                        const std::string& subType,
                                                        RandomTransformType randomTransformType);
        static ext::shared_ptr<IRsgWrapper> _sobol_rsg(long sampleNum, long dimension, long seed,
                                                       long skip, bool isMomentMatching,
                                                       const std::string& subType,
                                                       RandomTransformType randomTransformType);
        //! `subType` is ignored
        static ext::shared_ptr<IRsgWrapper> _halton_rsg(long sampleNum, long dimension, long seed,
                                                        long skip, bool isMomentMatching,
                                                        const std::string& subType,
                                                        RandomTransformType randomTransformType);

        //! Latin hypercube source over a uniform source, which it shares
        static ext::shared_ptr<IRsgWrapper> latinhs_rsg(ext::shared_ptr<IRsgWrapper> baseRsg,
                                                        long dimension,
                                                        const std::string& randomTransformType);
        //! source replaying the rows of arr2d
        static ext::shared_ptr<IRsgWrapper> external_rsg(long sampleNum, long dimension,
                                                         const std::vector<std::vector<double> >& arr2d);
    };

}

#endif
