// The random sequence factory and the generator adapters: checks and their
// order, every kind it names, positioning, reset and moment matching.
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/math/randomnumbers/rngtraits.hpp>
#include <ql/math/randomnumbers/centrallimitgaussianrng.hpp>
#include <ql/math/randomnumbers/knuthuniformrng.hpp>
#include <ql/math/randomnumbers/lecuyeruniformrng.hpp>
#include <ql/math/randomnumbers/mt19937uniformrng.hpp>
#include <ql/math/randomnumbers/ranluxuniformrng.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include "support.hpp"

using namespace QuantLib;

namespace {
    // Pairs one factory request, given as random, sub-kind and transform texts plus the
    // moment-matching flag, with the type() name and transform enum the built source must report.
    struct Kind {
        const char* random;
        // The engine name for pseudo kinds, or the direction-integer set for Sobol.
        const char* sub;
        const char* transform;
        // Requests moment matching. Only some transforms accept it.
        bool mm;
        // The text type() is expected to return.
        const char* name;
        RandomTransformType t;
    };

    // Every generator type the factory builds: 7 per engine and 8
    // low-discrepancy ones.
    std::vector<Kind> allKinds() {
        std::vector<Kind> kinds;
        // Pairs the factory's lower-case engine text with the name type() reports for it.
        const std::pair<const char*, const char*> engines[] = {
            {"mersennetwister", "MersenneTwister"}, {"knuth", "Knuth"}, {"ranlux3", "Ranlux3"},
            {"ranlux4", "Ranlux4"}, {"lecuyer", "Lecuyer"}};
        // Seven kinds per engine: uniform, Box-Muller with and without moment matching,
        // central-limit, inverse normal with and without moment matching, and Poisson. Five
        // engines give 35.
        for (const auto& e : engines) {
            kinds.push_back({"pseudo", e.first, "uniform", false, e.second, UNIFORM});
            kinds.push_back({"pseudo", e.first, "boxmullernormal", false, e.second, BOXMULLERNORMAL});
            kinds.push_back({"pseudo", e.first, "boxmullernormal", true, e.second, BOXMULLERNORMAL});
            // The central-limit kind is requested through the "crude" alias, which parses to the
            // same kind as "pseudo".
            kinds.push_back({"crude", e.first, "centrallimitnormal", false, e.second, CENTRALLIMITNORMAL});
            kinds.push_back({"pseudo", e.first, "invnormal", false, e.second, INVNORMAL});
            kinds.push_back({"pseudo", e.first, "invnormal", true, e.second, INVNORMAL});
            kinds.push_back({"pseudo", e.first, "possion", false, e.second, POSSION});
        }
        // Four kinds each for Halton and Sobol make 8 more, for 43 in all. "jaeckel" picks Sobol's
        // direction integers, while Halton ignores the text.
        for (const char* ld : {"halton", "sobol"}) {
            const char* name = std::string(ld) == "sobol" ? "Sobol" : "Halton";
            kinds.push_back({ld, "jaeckel", "uniform", false, name, UNIFORM});
            kinds.push_back({ld, "jaeckel", "invnormal", false, name, INVNORMAL});
            kinds.push_back({ld, "jaeckel", "invnormal", true, name, INVNORMAL});
            kinds.push_back({ld, "jaeckel", "possion", false, name, POSSION});
        }
        return kinds;
    }

    ext::shared_ptr<IRsgWrapper> build(const Kind& k, long n, long dim, long seed, long skip) {
        // The factory's argument order is sample count, dimension, seed, skip, moment-matching
        // flag, then the three texts.
        return RsgFactory::rsg(n, dim, seed, skip, k.mm, k.random, k.sub, k.transform);
    }

    std::string label(const Kind& k) {
        // Builds the text that tags each failure with the kind that produced it, for example
        // "pseudo/knuth/invnormal/mm".
        return std::string(k.random) + "/" + k.sub + "/" + k.transform + (k.mm ? "/mm" : "");
    }
}

TEST(RsgFactory, BuildsEveryKindWithItsDescription) {
    const auto kinds = allKinds();
    // 35 pseudo-random kinds plus 8 low-discrepancy kinds.
    ASSERT_EQ(kinds.size(), 43u);
    for (const Kind& k : kinds) {
        // Every accessor must echo the arguments given here: 50 samples, dimension 7, seed 13 and
        // skip 3.
        auto g = build(k, 50, 7, 13, 3);
        EXPECT_EQ(g->type(), k.name) << label(k);
        EXPECT_EQ(g->dimension(), 7);
        EXPECT_EQ(g->seed(), 13);
        EXPECT_EQ(g->skip(), 3);
        EXPECT_EQ(g->sampleNum(), 50);
        EXPECT_EQ(g->isMomentMatching(), k.mm) << label(k);
        EXPECT_EQ(g->randomTransformType(), k.t) << label(k);
    }
}

TEST(RsgFactory, ResetRewindsAndStreamsAreReproducible) {
    for (const Kind& k : allKinds()) {
        auto g = build(k, 20, 5, 17, 2);
        const std::vector<Real> first = g->nextSequence();
        ASSERT_EQ(first.size(), 5u) << label(k);
        // Keeps seven consecutive sequences so they can be replayed after reset.
        std::vector<std::vector<Real> > run = {first};
        for (int i = 0; i < 6; ++i)
            run.push_back(g->nextSequence());
        // another source built in between must not disturb the stream
        auto other = build(k, 20, 5, 17, 2);
        for (int i = 0; i < 3; ++i)
            other->nextSequence();
        // Two resets must act like one, returning to the first sequence after the skip.
        g->reset();
        g->reset();
        for (const auto& expected : run) {
            const std::vector<Real> again = g->nextSequence();
            EXPECT_EQ(again, expected) << label(k);
        }
        // A separate source with the same arguments must start with the same first sequence.
        auto twin = build(k, 20, 5, 17, 2);
        EXPECT_EQ(twin->nextSequence(), first) << label(k);
    }
}

// With seed 0, each Mersenne source draws its own seed once at construction. A reset then replays
// that stream, and two sources report different seeds.
TEST(RsgFactory, SeedZeroIsResolvedOnceForTheWholeSource) {
    // Two mersenne sources with seed 0 differ; each one replays itself.
    auto a = RsgFactory::rsg(20, 3, 0, 0, false, "pseudo", "mersennetwister", "invnormal");
    auto b = RsgFactory::rsg(20, 3, 0, 0, false, "pseudo", "mersennetwister", "invnormal");
    const auto fa = a->nextSequence();
    EXPECT_NE(fa, b->nextSequence());
    a->reset();
    EXPECT_EQ(a->nextSequence(), fa);
    EXPECT_NE(a->seed(), b->seed());
}

TEST(RsgFactory, SeedZeroReportsTheSeedThatRepeatsTheSource) {
    // every kind where 0 asks for any seed reports the one drawn: a source
    // built again with it gives the same numbers; Ranlux's 0 is a fixed seed
    for (const Kind& k : allKinds()) {
        auto drawn = build(k, 20, 5, 0, 2);
        // Ranlux engines keep 0 as their seed instead of drawing one.
        const bool fixedZero = std::string(k.sub).find("ranlux") == 0;
        if (fixedZero)
            EXPECT_EQ(drawn->seed(), 0) << label(k);
        else
            EXPECT_GT(drawn->seed(), 0) << label(k);
        // A drawn seed stays within 32 bits, the largest seed the factory accepts.
        EXPECT_LE(drawn->seed(), 4294967295L) << label(k);
        // Building again with the reported seed must reproduce the stream.
        auto again = build(k, 20, 5, drawn->seed(), 2);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(again->nextSequence(), drawn->nextSequence()) << label(k);
    }
}

// Over exactly sampleNum draws, the per-dimension mean of a moment-matched source must vanish to
// rounding, for both skip values and for a drawn seed. The second moment only needs to stay near 1
// within a loose 0.35.
TEST(RsgFactory, MomentMatchedSourcesAverageToZero) {
    const long n = 64, dim = 5;
    for (const Kind& k : allKinds()) {
        // Only the moment-matched kinds are checked here.
        if (!k.mm)
            continue;
        for (long skip : {0L, 5L}) {
            for (long seed : {0L, 23L}) {
                auto g = build(k, n, dim, seed, skip);
                std::vector<Real> sums(dim, 0.0);
                Real ss = 0.0;
                for (long s = 0; s < n; ++s) {
                    const auto v = g->nextSequence();
                    for (long i = 0; i < dim; ++i) {
                        sums[i] += v[i];
                        ss += v[i] * v[i];
                    }
                }
                for (long i = 0; i < dim; ++i)
                    EXPECT_NEAR(sums[i] / n, 0.0, 1e-13) << label(k) << " skip " << skip;
                // the numbers are still (roughly) standard normal
                EXPECT_NEAR(ss / (n * dim), 1.0, 0.35) << label(k);
            }
        }
    }
}

TEST(RsgFactory, MomentMatchedIsThePlainSequenceMinusAConstant) {
    // Box-Muller is tried only for pseudo-random kinds, because the low-discrepancy kinds refuse
    // it.
    for (const char* random : {"pseudo", "halton", "sobol"}) {
        for (const char* transform : {"invnormal", "boxmullernormal"}) {
            if (std::string(random) != "pseudo" && std::string(transform) == "boxmullernormal")
                continue;
            const char* sub = std::string(random) == "pseudo" ? "knuth" : "jaeckel";
            auto plain = RsgFactory::rsg(30, 3, 9, 4, false, random, sub, transform);
            auto mm = RsgFactory::rsg(30, 3, 9, 4, true, random, sub, transform);
            std::vector<Real> shift;
            // The 40 draws exceed sampleNum 30, so the same shift must hold past the nominal
            // sample count.
            for (int s = 0; s < 40; ++s) {
                const auto p = plain->nextSequence(), m = mm->nextSequence();
                // The shift per dimension is taken from the first pair of sequences and then
                // required of every later pair.
                if (s == 0)
                    for (Size i = 0; i < 3; ++i)
                        shift.push_back(p[i] - m[i]);
                for (Size i = 0; i < 3; ++i)
                    EXPECT_NEAR(p[i] - m[i], shift[i], 1e-12) << random << "/" << transform;
            }
        }
    }
}

TEST(RsgFactory, NormalsHaveMeanZeroAndVarianceOne) {
    // The count is 4000 × 8 = 32000. The limits are four standard errors: 4/√32000 ≈ 0.022 for the
    // mean and 4·√(2/32000) ≈ 0.032 for the variance.
    const long n = 4000, dim = 8;
    for (const Kind& k : allKinds()) {
        // Only the three normal transforms are checked, and moment-matched kinds are skipped.
        if (k.t != INVNORMAL && k.t != BOXMULLERNORMAL && k.t != CENTRALLIMITNORMAL)
            continue;
        if (k.mm)
            continue;
        auto g = build(k, n, dim, 5, 0);
        Real s = 0.0, s2 = 0.0;
        for (long i = 0; i < n; ++i)
            for (Real x : g->nextSequence()) {
                s += x;
                s2 += x * x;
            }
        const Real count = Real(n * dim), m = s / count, var = s2 / count - m * m;
        EXPECT_LT(std::fabs(m), 4.0 / std::sqrt(count)) << label(k);
        // the central-limit sum of 12 uniforms has variance exactly 1, too
        EXPECT_LT(std::fabs(var - 1.0), 4.0 * std::sqrt(2.0 / count)) << label(k);
    }
}

TEST(RsgFactory, PseudoRandomMatchesQuantLibsChainAfterSkip) {
    // the first sequence after skip 2 is the third of QuantLib's own generator
    auto g = RsgFactory::rsg(11, 4, 42, 2, false, "pseudo", "mersennetwister", "invnormal");
    // Skip discards whole sequences, so two draws are made on QuantLib's own Mersenne
    // inverse-normal generator before comparing.
    auto ql = PseudoRandom::make_sequence_generator(4, 42);
    ql.nextSequence();
    ql.nextSequence();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(g->nextSequence(), ql.nextSequence().value);

    auto u = RsgFactory::rsg(11, 3, 7, 1, false, "pseudo", "ranlux4", "uniform");
    // A Ranlux4 uniform source with skip 1 matches QuantLib's generator after one discarded draw.
    RandomSequenceGenerator<Ranlux4UniformRng> qu(3, 7);
    qu.nextSequence();
    EXPECT_EQ(u->nextSequence(), qu.nextSequence().value);

    auto c = RsgFactory::rsg(11, 3, 7, 0, false, "pseudo", "lecuyer", "centrallimitnormal");
    // A central-limit source is QuantLib's CLGaussianRng over the same engine and seed.
    RandomSequenceGenerator<CLGaussianRng<LecuyerUniformRng> > qc(
        3, CLGaussianRng<LecuyerUniformRng>(LecuyerUniformRng(7)));
    EXPECT_EQ(c->nextSequence(), qc.nextSequence().value);

    auto p = RsgFactory::rsg(11, 3, 7, 0, false, "pseudo", "knuth", "possion");
    // The Poisson kind matches QuantLib's Knuth generator with InverseCumulativePoisson.
    auto qp = GenericPseudoRandom<KnuthUniformRng, InverseCumulativePoisson>::make_sequence_generator(3, 7);
    EXPECT_EQ(p->nextSequence(), qp.nextSequence().value);

    auto h = RsgFactory::rsg(11, 3, 7, 3, false, "halton", "", "uniform");
    // The arguments after the seed are QuantLib's randomStart and randomShift. Three draws are
    // discarded to match skip 3.
    HaltonRsg qh(3, 7, true, false);
    for (int i = 0; i < 3; ++i)
        qh.nextSequence();
    EXPECT_EQ(h->nextSequence(), qh.nextSequence().value);
}

TEST(RsgFactory, SobolIsQuantLibsSobolForEveryDirectionSet) {
    // The index of each name equals its SobolRsg::DirectionIntegers value, which the cast relies
    // on.
    const char* names[] = {"unit", "jaeckel", "sobollevitan", "sobollevitanlemieux", "joekuod5",
                           "joekuod6", "joekuod7", "kuo", "kuo2", "kuo3"};
    for (int d = 0; d < 10; ++d) {
        for (long skip : {0L, 6L}) {
            auto g = RsgFactory::rsg(11, 6, 1, skip, false, "sobol", names[d], "uniform");
            SobolRsg ql(6, 1, static_cast<SobolRsg::DirectionIntegers>(d));
            for (long k = 0; k < skip; ++k)
                ql.nextSequence();
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(g->nextSequence(), ql.nextSequence().value) << names[d];
        }
    }
    // QuantLib's default directions are Jaeckel's; its first point is 0.5
    auto g = RsgFactory::rsg(11, 3, 0, 0, false, "SOBOL", "Jaeckel", "Uniform");
    EXPECT_EQ(g->nextSequence(), std::vector<Real>(3, 0.5));
}

TEST(RsgFactory, ChecksInOrder) {
    // Each case records the error text, so the order of the checks shows through which message
    // wins when several arguments are bad.
    auto rsg = [](long n, long dim, long seed, long skip, bool mm, const char* r, const char* sub,
                  const char* t) {
        return errorOf([&] { RsgFactory::rsg(n, dim, seed, skip, mm, r, sub, t); });
    };
    const std::string pseudoMsg =
        "unknown randomtype : abc\navailable - pseudo, sobol, halton, faure";
    const struct {
        std::string got, expected;
    } cases[] = {
        {rsg(10, 5, 1, 0, false, "pseudo", "mersennetwister", "invnormal"),
         "sampleNum must be bigger than 10"},
        {rsg(5, 0, -1, -1, false, "pseudo", "mersennetwister", "invnormal"),
         "sampleNum must be bigger than 10"},
        {rsg(11, 0, -1, -1, false, "pseudo", "mersennetwister", "invnormal"),
         "dimension must be strict positive"},
        {rsg(11, 1, -1, -1, false, "pseudo", "mersennetwister", "invnormal"),
         "skip must be positive"},
        {rsg(11, 1, -1, 0, false, "pseudo", "mersennetwister", "invnormal"),
         "seed must be positive"},
        // seeds are 32-bit: L'Ecuyer's engine read out of bounds on larger ones
        {rsg(11, 1, 4294967296L, 0, false, "pseudo", "lecuyer", "uniform"),
         "seed must be at most 4294967295"},
        // the archive keeps 32 bits of the skip: refused before any draw
        {rsg(11, 1, 1, 4294967296L, false, "pseudo", "mersennetwister", "invnormal"),
         "skip must be at most 4294967295"},
        {rsg(11, 1, 1, 4294967296L, false, "halton", "", "uniform"),
         "skip must be at most 4294967295"},
        {rsg(11, 1, 4294967296L, 0, false, "abc", "lecuyer", "uniform"), pseudoMsg},
        {rsg(5, 0, 1, 0, false, "abc", "mersennetwister", "invnormal"), pseudoMsg},
        {rsg(5, 0, 1, 0, false, "pseudo", "x", "normal").substr(0, 34),
         "unknown random transform type : no"},
        {rsg(11, 2, 1, 0, false, "faure", "", "uniform"), "unknown randomType : 3"},
        {rsg(11, 2, 1, 0, false, "pseudo", "mt", "studentt").substr(0, 35),
         "unknown psuedo randomtype : mt\navai"},
        {rsg(11, 2, 1, 0, false, "pseudo", "knuth", "studentt"), "Not Implemented"},
        {rsg(11, 2, 1, 0, true, "pseudo", "knuth", "studentt"), "Not Implemented"},
        {rsg(11, 2, 1, 0, true, "pseudo", "knuth", "uniform"), "Moment Matching is not supported"},
        {rsg(11, 2, 1, 0, true, "pseudo", "knuth", "centrallimitnormal"),
         "Moment Matching is not supported"},
        {rsg(11, 2, 1, 0, true, "pseudo", "knuth", "possion"), "Moment Matching is not supported"},
        {rsg(11, 2, 1, 0, false, "sobol", "jaeckel", "boxmullernormal"),
         "low-discrepancy not supported"},
        {rsg(11, 2, 1, 0, true, "sobol", "jaeckel", "studentt"), "low-discrepancy not supported"},
        {rsg(11, 2, 1, 0, false, "halton", "", "centrallimitnormal"),
         "low-discrepancy not supported"},
        {rsg(11, 2, 1, 0, true, "halton", "anything", "uniform"),
         "Moment Matching is not supported"},
        {rsg(11, 2, 1, 0, true, "sobol", "unit", "possion"), "Moment Matching is not supported"},
        {rsg(11, 2, 1, 0, false, "sobol", "jackel", "boxmullernormal").substr(0, 44),
         "unknown sobol directionInteger type : jackel"},
        // one limit for every kind: the archive's 32-bit skip field
        {rsg(11, 2, 1, 4294967296L, false, "sobol", "kuo", "uniform"),
         "skip must be at most 4294967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);

    // The enum overload rejects raw values with their numbers. EXTERNALTRANSFORM is reported as 6
    // and is not built for Halton.
    EXPECT_EQ(errorOf([] {
                  RsgFactory::rsg(11, 2, 1, 0, false, static_cast<RandomType>(7), "", UNIFORM);
              }),
              "unknown randomType : 7");
    EXPECT_EQ(errorOf([] {
                  RsgFactory::rsg(11, 2, 1, 0, false, PSEUDO, "knuth",
                                  static_cast<RandomTransformType>(9));
              }),
              "unknown randomTransformType : 9");
    EXPECT_EQ(errorOf([] {
                  RsgFactory::rsg(11, 2, 1, 0, false, HALTON, "", EXTERNALTRANSFORM);
              }),
              "unknown randomTransformType : 6");
    // The largest seed allowed is accepted by each of these engines, and the draws stay strictly
    // between 0 and 1.
    for (const char* engine : {"lecuyer", "knuth", "mersennetwister", "ranlux3"}) {
        auto g = RsgFactory::rsg(11, 2, 4294967295L, 0, false, "pseudo", engine, "uniform");
        for (Real u : g->nextSequence())
            EXPECT_TRUE(u > 0.0 && u < 1.0) << engine;
    }
    // kind 4 is a pseudo-random kind too; Halton accepts any sub-kind text
    EXPECT_EQ(RsgFactory::rsg(11, 2, 1, 0, false, PSEUDO, "knuth", UNIFORM)->type(), "Knuth");
    // Halton accepts any sub-kind text, even an empty one or an unknown name.
    EXPECT_EQ(RsgFactory::rsg(11, 2, 1, 0, false, "halton", "", "uniform")->type(), "Halton");
    EXPECT_EQ(RsgFactory::rsg(11, 2, 1, 0, false, "halton", "kuo9", "invnormal")->type(), "Halton");
}
