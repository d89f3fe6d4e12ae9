// Sobol direction-integer kinds, Box-Muller and moment-matched generators.
#include <esg/math/randomnumbers/rngtraits.hpp>
#include <ql/math/randomnumbers/boxmullergaussianrng.hpp>
#include <ql/math/randomnumbers/knuthuniformrng.hpp>
#include <ql/math/randomnumbers/lecuyeruniformrng.hpp>
#include <ql/math/randomnumbers/mt19937uniformrng.hpp>
#include <ql/math/randomnumbers/ranluxuniformrng.hpp>
#include <ql/math/randomnumbers/rngtraits.hpp>
#include <gtest/gtest.h>
#include <cmath>
#include "support.hpp"

using namespace QuantLib;

namespace {
    // A mean vector paired with weight 1.0, as the moment-matched constructors below take it.
    typedef Sample<std::vector<Real> > sample_type;
}

TEST(SobolDirectionIntegersParser, ParsesEveryKindWithoutRegardToCase) {
    const struct {
        const char* text;
        SobolRsg::DirectionIntegers value;
    } cases[] = {
        {"unit", SobolRsg::Unit},
        {"Jaeckel", SobolRsg::Jaeckel},
        {"SOBOLLEVITAN", SobolRsg::SobolLevitan},
        {"sobolLevitanLemieux", SobolRsg::SobolLevitanLemieux},
        {"joekuod5", SobolRsg::JoeKuoD5},
        {"JoeKuoD6", SobolRsg::JoeKuoD6},
        {"JoeKuoD7", SobolRsg::JoeKuoD7},
        {"kuo", SobolRsg::Kuo},
        {"kuo2", SobolRsg::Kuo2},
        {"KUO3", SobolRsg::Kuo3},
    };
    // Each spelling mixes case differently, yet each maps to its enum value.
    for (const auto& c : cases)
        EXPECT_EQ(SobolDirectionIntegersParser::parse(c.text), c.value) << c.text;
}

TEST(SobolDirectionIntegersParser, RefusesAnythingElseRepeatingTheText) {
    const std::string tail =
        "\navailable - unit, jaeckel, sobollevitan, sobollevitanlemieux, joekuod5, joekuod6, "
        "joekuod7, kuo, kuo2, kuo3";
    // Blanks are not trimmed, prefixes such as "ku" are not completed, and the refusal repeats the
    // text verbatim, empty included.
    for (const std::string text : {"", " jaeckel", "jaeckel ", "kuo4", "ku", "sobol"})
        EXPECT_EQ(errorOf([&] { SobolDirectionIntegersParser::parse(text); }),
                  "unknown sobol directionInteger type : " + text + tail)
            << "'" << text << "'";
}

TEST(BoxMuller, IsQuantLibsPolarBoxMullerOddDimensionsDroppingTheLastPartner) {
    // QuantLib's generator hands out a stream of normals, two per accepted
    // pair; an even-dimensional sequence is the next `dimension` of them. An
    // odd dimension uses whole pairs and starts fresh on the next call, so the
    // last pair's second normal is dropped.
    const struct {
        Size dimension;
        BigNatural seed;
    } cases[] = {{2, 42}, {4, 1}, {10, 2024}, {1, 42}, {3, 7}, {5, 99}};
    for (const auto& c : cases) {
        BoxMullerGaussianRsg<MersenneTwisterUniformRng> g(c.dimension, c.seed);
        // The QuantLib generator is seeded identically, and its normals serve as the expected
        // stream.
        BoxMullerGaussianRng<MersenneTwisterUniformRng> ql(MersenneTwisterUniformRng{c.seed});
        for (int call = 0; call < 5; ++call) {
            const std::vector<Real> v = g.nextSequence().value;
            ASSERT_EQ(v.size(), c.dimension);
            for (Size i = 0; i < c.dimension; ++i)
                EXPECT_DOUBLE_EQ(v[i], ql.next().value)
                    << "dimension " << c.dimension << ", call " << call << ", i " << i;
            // For an odd dimension the dropped partner is skipped here too. For example, with
            // dimension 3 a call uses normals 1–3, number 4 is discarded, and the next call starts
            // at 5.
            if (c.dimension % 2 == 1)
                ql.next();
        }
    }
}

TEST(BoxMuller, IsStandardNormal) {
    BoxMullerGaussianRsg<KnuthUniformRng> g(4, 7);
    const int n = 50000;
    Real s = 0.0, s2 = 0.0;
    for (int k = 0; k < n; ++k)
        for (Real x : g.nextSequence().value) {
            s += x;
            s2 += x * x;
        }
    // The statistics are taken over 4 * n = 200000 normals.
    const Real m = s / (4 * n), var = s2 / (4 * n) - m * m;
    // The mean's standard error is 1 / sqrt(200000) ≈ 0.0022, so the bound is about 0.0089. For
    // the variance, sqrt(2 / 200000) ≈ 0.0032 gives about 0.0126.
    EXPECT_LT(std::fabs(m), 4.0 / std::sqrt(4.0 * n));
    EXPECT_LT(std::fabs(var - 1.0), 4.0 * std::sqrt(2.0 / (4.0 * n)));
}

TEST(BoxMuller, MomentMatchedIsPlainMinusMeanAlsoAgainstEvenRoundedPlain) {
    const Size dim = 5;
    // Six means for dimension 5: the matched generator draws as if its dimension were rounded up
    // to even, so it matches the first five of a plain dimension-6 stream.
    const std::vector<Real> mean = {0.1, -0.2, 0.3, -0.4, 0.5, 0.6};
    BoxMullerGaussianRsgMM<Ranlux3UniformRng> mm(dim, sample_type(mean, 1.0), 11);
    BoxMullerGaussianRsg<Ranlux3UniformRng> plainEven(dim + 1, 11);
    for (int k = 0; k < 20; ++k) {
        const std::vector<Real> a = mm.nextSequence().value;
        const std::vector<Real> b = plainEven.nextSequence().value;
        ASSERT_EQ(a.size(), dim);
        for (Size i = 0; i < dim; ++i)
            EXPECT_DOUBLE_EQ(a[i], b[i] - mean[i]);
    }
    EXPECT_EQ(errorOf([&] {
                  // A mean of length 4 for dimension 5 is refused at construction.
                  BoxMullerGaussianRsgMM<Ranlux3UniformRng>(dim, sample_type(std::vector<Real>(4), 1.0), 1);
              }),
              "moment matching dimension is not valid");
}

TEST(InverseCumulativeRsgMM, IsQuantLibsInverseCumulativeRsgMinusMean) {
    typedef GenericPseudoRandom<LecuyerUniformRng, InverseCumulativeNormal> plain;
    typedef GenericPseudoRandomMM<LecuyerUniformRng, InverseCumulativeNormal> matched;
    const std::vector<Real> mean = {0.5, -1.0, 2.0};
    auto p = plain::make_sequence_generator(3, 99);
    // Both generators use seed 99, so they read the same uniforms, and only the subtracted mean
    // separates them.
    auto m = matched::make_sequence_generator(3, sample_type(mean, 1.0), 99);
    for (int k = 0; k < 20; ++k) {
        const std::vector<Real> a = m.nextSequence().value;
        const std::vector<Real> b = p.nextSequence().value;
        for (Size i = 0; i < 3; ++i)
            EXPECT_DOUBLE_EQ(a[i], b[i] - mean[i]);
    }
    // For dimension 3, both a shorter and a longer mean are refused: the length must be exact.
    for (Size wrong : {2u, 4u})
        EXPECT_EQ(errorOf([&] {
                      matched::make_sequence_generator(3, sample_type(std::vector<Real>(wrong), 1.0), 1);
                  }),
                  "moment matching dimension is not valid");
}

TEST(InverseCumulativeRsgMM, CopyContinuesWhereTheSourceStands) {
    auto g = GenericLowDiscrepancyMM<HaltonRsg, InverseCumulativeNormal>::make_sequence_generator(
        4, sample_type(std::vector<Real>(4, 0.25), 1.0), 5);
    for (int k = 0; k < 7; ++k)
        g.nextSequence();
    // The copy is taken after seven draws, and the two then advance in lockstep.
    auto copy = g;
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(copy.nextSequence().value, g.nextSequence().value);
}

TEST(MomentMatching, MeansCoverExactlyTheNextSampleNumSequences) {
    typedef GenericPseudoRandom<MersenneTwisterUniformRng, InverseCumulativeNormal> traits;
    const Size n = 37, skip = 4, dim = 6;
    auto meanSource = traits::make_sequence_generator(dim, 3);
    // The test shows what the returned means cover: from a generator with the same seed, drop
    // `skip` sequences, and the next n sequences minus these means average to zero within 1e-13.
    const std::vector<Real> mean = RsgMomentMatching::momentMatching_rsg(n, skip, dim, meanSource);
    ASSERT_EQ(mean.size(), dim);
    auto g = GenericPseudoRandomMM<MersenneTwisterUniformRng, InverseCumulativeNormal>::
        make_sequence_generator(dim, sample_type(mean, 1.0), 3);
    for (Size k = 0; k < skip; ++k)
        g.nextSequence();
    std::vector<Real> sums(dim, 0.0);
    for (Size k = 0; k < n; ++k) {
        const auto& v = g.nextSequence().value;
        for (Size i = 0; i < dim; ++i)
            sums[i] += v[i];
    }
    for (Size i = 0; i < dim; ++i) {
        // Nonzero means make sure the subtraction does work and the zero averages are not trivial.
        EXPECT_NE(mean[i], 0.0);
        EXPECT_NEAR(sums[i] / n, 0.0, 1e-13);
    }
}

TEST(SobolRsgLowDiscrepancy, StartsAfterSkipWithTheChosenDirections) {
    const Size dim = 5, skip = 9;
    const InverseCumulativeNormal icn;
    // Walks every direction-integer kind by casting the integers from Unit through Kuo3.
    for (int d = SobolRsg::Unit; d <= SobolRsg::Kuo3; ++d) {
        const auto dirs = static_cast<SobolRsg::DirectionIntegers>(d);
        // The reference Sobol source uses seed 0 and has its nine skipped sequences drawn by hand.
        SobolRsg fresh(dim, 0, dirs);
        for (Size k = 0; k < skip; ++k)
            fresh.nextSequence();
        auto g = SobolRsgLowDiscrepancy<InverseCumulativeNormal>::make_sequence_generator(dim, 0, skip, dirs);
        for (int k = 0; k < 3; ++k) {
            const std::vector<Real> u = fresh.nextSequence().value;
            const std::vector<Real> x = g.nextSequence().value;
            for (Size i = 0; i < dim; ++i)
                EXPECT_DOUBLE_EQ(x[i], icn(u[i])) << "directions " << d;
        }
    }
}

TEST(SobolRsgLowDiscrepancy, SkipBeyondThirtyTwoBitsIsRefused) {
    // Only a substring of the refusal is checked, for a skip of 2^32.
    EXPECT_NE(errorOf([] {
                  SobolRsgLowDiscrepancy<InverseCumulativeNormal>::make_sequence_generator(
                      2, 1, Size(1) << 32, SobolRsg::Jaeckel);
              }).find("too large for a Sobol sequence"),
              std::string::npos);
}
