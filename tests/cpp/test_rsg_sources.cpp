// Latin hypercube and externally supplied sources.
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/math/randomnumbers/externalrsg.hpp>
#include <esg/math/randomnumbers/rsgwrapper.hpp>
#include <ql/math/distributions/normaldistribution.hpp>
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <set>
#include "support.hpp"

using namespace QuantLib;

namespace {
    // Both the Latin hypercube source and its "twin" are built with this helper; two calls with
    // equal arguments give the same uniform stream, so one source can be read to predict the
    // other.
    ext::shared_ptr<IRsgWrapper> uniformBase(long n, long dim, long seed = 3, long skip = 0) {
        return RsgFactory::rsg(n, dim, seed, skip, false, "pseudo", "mersennetwister", "uniform");
    }

    // Checks that over `draws` (a run of N sequences) every dimension has
    // exactly one number in each stratum [k/N, (k+1)/N).
    void expectStratified(const std::vector<std::vector<Real> >& draws, const std::string& what) {
        // Each value is checked to lie in [0, 1) first, so floor(d[j] * n) falls in 0..n-1. A set
        // of size n then means that no stratum was hit twice. For example, with n = 4, the values
        // 0.1, 0.3, 0.6 and 0.9 land in strata 0, 1, 2 and 3.
        const Size n = draws.size();
        for (Size j = 0; j < draws[0].size(); ++j) {
            std::set<Size> strata;
            for (const auto& d : draws) {
                ASSERT_GE(d[j], 0.0);
                ASSERT_LT(d[j], 1.0);
                strata.insert(static_cast<Size>(std::floor(d[j] * n)));
            }
            EXPECT_EQ(strata.size(), n) << what << ", dimension " << j;
        }
    }
}

// With an LHS dimension equal to the base dimension, each output sequence consumes one base
// sequence.
TEST(LatinHypercube, Type1StratifiesEveryDimensionAcrossTheScenarios) {
    const long n = 50, dim = 4;
    auto base = uniformBase(n, dim);
    // Same seed and skip as base, so twin yields exactly the uniforms the Latin hypercube source
    // is reading.
    auto twin = uniformBase(n, dim);
    auto lhs = RsgFactory::latinhs_rsg(base, dim, "uniform");
    std::vector<std::vector<Real> > draws;
    for (long s = 0; s < n; ++s) {
        draws.push_back(lhs->nextSequence());
        const auto u = twin->nextSequence();
        ASSERT_EQ(draws.back().size(), Size(dim));
        for (long j = 0; j < dim; ++j) {
            // the base number keeps its relative position inside the stratum
            const Real x = draws.back()[j] * n;
            // The output is (stratum + u) / n. For example, n = 50, stratum 17 and u = 0.4 give
            // 0.348, and x = 17.4 has fractional part 0.4. The tolerance absorbs rounding from the
            // divide and multiply.
            EXPECT_NEAR(x - std::floor(x), u[j], 1e-12);
        }
    }
    expectStratified(draws, "first run");
    // the next run of n draws is stratified again, with fresh permutations
    std::vector<std::vector<Real> > second;
    for (long s = 0; s < n; ++s)
        second.push_back(lhs->nextSequence());
    expectStratified(second, "second run");
    // Only the first sequences of the two runs are compared. Equal permutations would make them
    // equal, up to the base numbers.
    EXPECT_NE(draws[0], second[0]);
}

// An LHS dimension of 6 over a base of dimension 2 means three blocks. Each output sequence draws
// three base sequences, one per block of two coordinates.
TEST(LatinHypercube, Type2DrawsOneBaseSequencePerBlock) {
    const long n = 40;
    auto base = uniformBase(n, 2);
    auto twin = uniformBase(n, 2);
    // The transform name is matched without regard to case, as "INVNORMAL" below also shows.
    auto lhs = RsgFactory::latinhs_rsg(base, 6, "Uniform");
    EXPECT_EQ(lhs->dimension(), 6);
    std::vector<std::vector<Real> > draws;
    for (long s = 0; s < n; ++s) {
        draws.push_back(lhs->nextSequence());
        for (int b = 0; b < 3; ++b) {
            const auto u = twin->nextSequence();
            for (int j = 0; j < 2; ++j) {
                // Block b fills coordinates 2b and 2b+1 from the b-th base sequence drawn during
                // this call.
                const Real x = draws.back()[2 * b + j] * n;
                EXPECT_NEAR(x - std::floor(x), u[j], 1e-12);
            }
        }
    }
    expectStratified(draws, "type 2");
}

TEST(LatinHypercube, ResetReplaysAndTheSeedDecides) {
    // With 20 scenarios per run, 25 draws cross into a second run. The replay after reset
    // therefore covers a second set of permutations too.
    auto lhs = RsgFactory::latinhs_rsg(uniformBase(20, 3, 8), 3, "invnormal");
    std::vector<std::vector<Real> > first;
    for (int s = 0; s < 25; ++s)
        first.push_back(lhs->nextSequence());
    lhs->reset();
    for (int s = 0; s < 25; ++s)
        EXPECT_EQ(lhs->nextSequence(), first[s]);
    // A new source over a new base with the same seed reproduces the first draw; seed 9 below does
    // not.
    auto again = RsgFactory::latinhs_rsg(uniformBase(20, 3, 8), 3, "invnormal");
    EXPECT_EQ(again->nextSequence(), first[0]);
    auto other = RsgFactory::latinhs_rsg(uniformBase(20, 3, 9), 3, "invnormal");
    EXPECT_NE(other->nextSequence(), first[0]);
}

TEST(LatinHypercube, TransformsAndDescription) {
    auto base = uniformBase(30, 2, 4, 1);
    auto u = RsgFactory::latinhs_rsg(uniformBase(30, 2, 4, 1), 2, "uniform");
    auto z = RsgFactory::latinhs_rsg(base, 2, "INVNORMAL");
    const InverseCumulativeNormal icn;
    for (int s = 0; s < 30; ++s) {
        const auto a = u->nextSequence(), b = z->nextSequence();
        for (int j = 0; j < 2; ++j) {
            EXPECT_GE(a[j], 0.0);
            EXPECT_LT(a[j], 1.0);
            // The normal output is the inverse cumulative normal of the stratified uniform, so the
            // transform is applied after stratification.
            EXPECT_DOUBLE_EQ(b[j], icn(a[j]));
        }
    }
    EXPECT_EQ(u->randomTransformType(), UNIFORM);
    EXPECT_EQ(z->randomTransformType(), INVNORMAL);
    EXPECT_EQ(z->type(), "LatinHS");
    // Seed, skip and sample count are reported from the base (4, 1 and 30 here).
    EXPECT_EQ(z->seed(), 4);
    EXPECT_EQ(z->skip(), 1);
    EXPECT_EQ(z->sampleNum(), 30);
    EXPECT_FALSE(z->isMomentMatching());
    EXPECT_EQ(z->dimension(), 2);
    // the base is shared: resetting the latin hypercube source resets it
    base->nextSequence();
    z->reset();
    EXPECT_EQ(base->nextSequence(), uniformBase(30, 2, 4, 1)->nextSequence());
}

TEST(LatinHypercube, PathSumsKeepTheirVariance) {
    // Stratifying across scenarios leaves the steps of one path
    // independent: the sum of 60 normals has variance 60.
    const long n = 2000, steps = 60;
    auto lhs = RsgFactory::latinhs_rsg(uniformBase(n, steps, 12), steps, "invnormal");
    Real s1 = 0.0, s2 = 0.0;
    for (long s = 0; s < n; ++s) {
        Real sum = 0.0;
        for (Real x : lhs->nextSequence())
            sum += x;
        s1 += sum;
        s2 += sum * sum;
    }
    const Real var = s2 / n - (s1 / n) * (s1 / n);
    // The sample variance of normals has a standard error of about var * sqrt(2 / n), here 60 *
    // sqrt(0.001) ≈ 1.9. Four of those allow about 7.6.
    EXPECT_NEAR(var, Real(steps), 4.0 * steps * std::sqrt(2.0 / n));
}

TEST(LatinHypercube, Refusals) {
    const std::string multiple = "dimension is not valid with baseRsg's dimension - multiple by each other";
    auto base = uniformBase(11, 2);
    // 5 is larger than 2 but not a multiple of it. The values 1 and -2 fail the size check
    // instead.
    EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(base, 5, "uniform"); }), multiple);
    EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(base, 1, "uniform"); }),
              "LHS dimension must be larger than baseRsg dimension");
    EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(base, -2, "uniform"); }),
              "LHS dimension must be larger than baseRsg dimension");
    // the transform text is parsed first, then the base is dereferenced
    EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(ext::shared_ptr<IRsgWrapper>(), 2, "x"); })
                  .substr(0, 35),
              "unknown random transform type : x\na");
    // With a valid transform name, the null base is dereferenced and trips the shared_ptr
    // assertion.
    EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(ext::shared_ptr<IRsgWrapper>(), 2, "uniform"); }),
              "Boost assertion failed: px != 0");
    // a normal base would push the numbers out of their strata
    auto normal = RsgFactory::rsg(11, 2, 1, 0, false, "pseudo", "knuth", "invnormal");
    EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(normal, 2, "uniform"); }),
              "latin hypercube sampling needs a uniform baseRsg, not InvNormal");
    // no division by zero on an empty base
    auto empty = RsgFactory::external_rsg(2, 0, {{}, {}});
    // The base-dimension check comes before both the size and the multiple checks, because
    // dimensions 0 and 3 get the same message.
    EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(empty, 0, "uniform"); }),
              "baseRsg's dimension must be positive for latin hypercube sampling");
    EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(empty, 3, "uniform"); }),
              "baseRsg's dimension must be positive for latin hypercube sampling");
}

TEST(LatinHypercube, TakesTheUniformAndInverseNormalTransformsOnly) {
    // the stratified number is uniform: any other transform would deliver it
    // under another name
    struct Case {
        std::string transform;
        RandomTransformType kind;
        std::string refused;
    };
    const std::string available = "\navailable - uniform, invnormal";
    // The third field is the name as it appears in the refusal: the given text lowercased.
    const std::vector<Case> cases = {
        {"boxmullernormal", BOXMULLERNORMAL, "boxmullernormal"},
        {"CentralLimitNormal", CENTRALLIMITNORMAL, "centrallimitnormal"},
        {"possion", POSSION, "possion"},
        {"studentt", STUDENTT, "studentt"},
    };
    for (const Case& c : cases) {
        const std::string message =
            "latin hypercube sampling does not take the transform " + c.refused + available;
        // both variants, through the factory's text and the class's kind
        for (long dim : {2L, 4L})
            EXPECT_EQ(errorOf([&] { RsgFactory::latinhs_rsg(uniformBase(11, 2), dim, c.transform); }),
                      message) << c.transform << " " << dim;
        EXPECT_EQ(errorOf([&] { RsgLatinHsWrapper_Type2(uniformBase(11, 2), 4, c.kind); }),
                  message) << c.transform;
    }
}

TEST(LatinHypercube, OverExternalUniforms) {
    auto ext = RsgFactory::external_rsg(3, 1, {{0.5}, {0.25}, {1.5}});
    auto lhs = RsgFactory::latinhs_rsg(ext, 1, "uniform");
    std::set<int> strata;
    // int(x * 3) is the stratum among three. The first two draws, from 0.5 and 0.25, must land in
    // different strata.
    strata.insert(int(lhs->nextSequence()[0] * 3));
    strata.insert(int(lhs->nextSequence()[0] * 3));
    EXPECT_EQ(strata.size(), 2u);
    // The third row holds 1.5 and is refused. The next call reports the rows exhausted, so the
    // refused draw still used up its row.
    EXPECT_EQ(errorOf([&] { lhs->nextSequence(); }),
              "latin hypercube sampling needs base numbers in [0, 1), got 1.5");
    EXPECT_EQ(errorOf([&] { lhs->nextSequence(); }), "not enough external array size - 3");
}

TEST(ExternalRsg, ReplaysRowsThenFailsUntilReset) {
    const std::vector<std::vector<Real> > rows = {{0.1, 0.2}, {0.3, 0.4}, {0.5, 0.6}};
    auto g = RsgFactory::external_rsg(3, 2, rows);
    // The second pass shows that reset rewinds to row 0, and that exhaustion keeps failing until
    // then.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& r : rows)
            EXPECT_EQ(g->nextSequence(), r);
        EXPECT_EQ(errorOf([&] { g->nextSequence(); }), "not enough external array size - 3");
        EXPECT_EQ(errorOf([&] { g->nextSequence(); }), "not enough external array size - 3");
        g->reset();
    }
    EXPECT_EQ(g->type(), "External");
    EXPECT_EQ(g->seed(), 0);
    EXPECT_EQ(g->skip(), 0);
    EXPECT_EQ(g->sampleNum(), 3);
    EXPECT_EQ(g->dimension(), 2);
    EXPECT_FALSE(g->isMomentMatching());
    EXPECT_EQ(static_cast<int>(g->randomTransformType()), 6);
}

TEST(ExternalRsg, ShapeChecks) {
    typedef std::vector<std::vector<Real> > rows;
    const struct {
        std::function<void()> f;
        std::string expected;
    } cases[] = {
        {[] { RsgFactory::external_rsg(3, 2, rows()); }, "arr2d size must be positive"},
        {[] { RsgFactory::external_rsg(3, 4, rows{{1, 2, 3, 4, 5}, {1, 2, 3}, {1, 2}}); },
         "arr2d[1] size must be greater than or equal to dimension(4)"},
        {[] { RsgFactory::external_rsg(1, -1, rows{{1.0}}); },
         "arr2d[0] size must be greater than or equal to dimension(-1)"},
        {[] { RsgFactory::external_rsg(3, 2, rows{{1, 2}, {1, 2}, {1, 2}, {1, 2}}); },
         "array size(4) must be same to sampleNum(3)"},
        {[] { RsgFactory::external_rsg(3, 2, rows{{1, 2}, {1, 2, 3}, {1, 2}}); },
         "array[1] size must be same to dimension(2)"},
        {[] { RsgFactory::external_rsg(-1, 1, rows{{1.0}}); },
         "array size(1) must be same to sampleNum(-1)"},
        {[] { ExternalRsgWrapper_2d(2, 2, rows{{1, 2}, {1}}); },
         "array[1] size must be same to dimension(2)"},
        {[] { ExternalRsgWrapper_2d(0, -3, rows()); }, "dimension(-3) must not be negative"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.f), c.expected);
}
