/*
 * Turns a uniform base source into a Latin hypercube source: each draw takes one or more base
 * sequences, and each output dimension j moves its base number u into stratum pi_j(position) of N
 * = sampleNum() equal strata of [0, 1). The constructor checks the base and the transform and
 * sizes the permutation, beginDraw() fixes the position inside the current run of N draws and a
 * run key, stratified() permutes that position under a key mixed from the run key and j, and
 * endDraw() advances the draw counter. Every draw must call beginDraw() before its first
 * stratified() and endDraw() after its last, because all dimensions of one draw share one
 * position.
 */
#include <esg/math/randomnumbers/rsgwrapper.hpp>
#include <esg/utilities/nameutils.hpp>
#include <ql/math/randomnumbers/seedgenerator.hpp>

namespace QuantLib {

    namespace {
        // splitmix64's finaliser: a strong 64-bit mixing function.
        inline std::uint64_t mix64(std::uint64_t z) {
            z += 0x9E3779B97F4A7C15ULL;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            return z ^ (z >> 31);
        }

        // Each round swaps the two halves, so the count changes every permutation and with it
        // every number a given seed produces.
        const unsigned feistelRounds = 6;

        long checkedBaseDimension(const ext::shared_ptr<IRsgWrapper>& baseRsg, long dimension) {
            const long m = baseRsg->dimension();   // an empty pointer fails here
            QL_REQUIRE(m > 0, "baseRsg's dimension must be positive for latin hypercube sampling");
            // The output is whole blocks of base numbers: with m = 3, a dimension of 6 (two
            // blocks) passes and 7 is refused.
            QL_REQUIRE(dimension > 0 && dimension % m == 0,
                       "dimension is not valid with baseRsg's dimension - multiple by each other");
            QL_REQUIRE(baseRsg->sampleNum() > 0,
                       "baseRsg's sampleNum must be positive for latin hypercube sampling");
            const RandomTransformType t = baseRsg->randomTransformType();
            // externally supplied numbers are checked per draw
            QL_REQUIRE(t == UNIFORM || t == EXTERNALTRANSFORM,
                       "latin hypercube sampling needs a uniform baseRsg, not "
                           << RandomTraitParser::transform_to_string(
                                  baseRsg->randomTransformType()));
            // Becomes baseDimension_, the block width that both nextSequence() variants walk.
            return m;
        }

        /* The stratified number is uniform; the only transform applied to it
           is the inverse normal. Another kind (Box-Muller, a Poisson quantile)
           would deliver the uniform numbers under its name, and the archive
           would record that name. */
        RandomTransformType checkedTransform(RandomTransformType t) {
            // Any transform other than uniform or inverse normal is refused here, inside the
            // base-class initialiser, before any member is built.
            QL_REQUIRE(t == UNIFORM || t == INVNORMAL,
                       "latin hypercube sampling does not take the transform "
                           << nameutils::lower(RandomTraitParser::transform_to_string(t))
                           << "\navailable - uniform, invnormal");
            return t;
        }
    }

    RsgLatinHsWrapper::RsgLatinHsWrapper(const ext::shared_ptr<IRsgWrapper>& baseRsg,
                                         long dimension,
                                         RandomTransformType randomTransformType)
    : IRsgWrapper("LatinHS", dimension, baseRsg->seed(), baseRsg->skip(), baseRsg->sampleNum(),
                  baseRsg->isMomentMatching(), checkedTransform(randomTransformType)),
      base_(baseRsg), baseDimension_(static_cast<Size>(checkedBaseDimension(baseRsg, dimension))),
      output_(static_cast<Size>(dimension), 0.0),
      scenarios_(static_cast<std::uint64_t>(baseRsg->sampleNum())),
      inverseNormal_(randomTransformType == INVNORMAL) {
        // Seed 0 means "any seed": draw one now and keep it, so that the
        // source stays reproducible across resets.
        key_ = baseRsg->seed() != 0 ? static_cast<std::uint64_t>(baseRsg->seed())
                                    : static_cast<std::uint64_t>(SeedGenerator::instance().get());
        // Counts the bits needed for N - 1; for N = 1000, 999 needs 10 bits, so halfBits_ is 5 and
        // the Feistel domain has 1024 values, of which 1000..1023 are walked past.
        unsigned bits = 0;
        while (bits < 64 && (scenarios_ - 1) >> bits != 0)
            ++bits;
        // The minimum of 1 keeps a nonzero mask when N = 1, where bits is 0; the domain
        // 2^(2*halfBits_) is then 4, never below N and never more than four times N.
        halfBits_ = bits <= 2 ? 1 : (bits + 1) / 2;
        halfMask_ = (std::uint64_t(1) << halfBits_) - 1;
    }

    // key_ is kept, so after a reset the same positions and run keys return, and with a restarted
    // base the same numbers.
    void RsgLatinHsWrapper::reset() {
        base_->reset();
        draw_ = 0;
    }

    void RsgLatinHsWrapper::beginDraw() const {
        // For N = 100, draw 250 is position 50 of run 2; every run gets its own key and hence
        // fresh permutations.
        position_ = draw_ % scenarios_;
        runKey_ = mix64(key_ ^ mix64(draw_ / scenarios_));
    }

    // A keyed pseudo-random permutation of 0..N-1: a balanced Feistel
    // network on 2*halfBits_ bits (a bijection), walked until it lands
    // below N (which keeps it a bijection on 0..N-1).
    std::uint64_t RsgLatinHsWrapper::permute(std::uint64_t x, std::uint64_t key) const {
        do {
            // Splits x into high and low halves of halfBits_ bits each.
            std::uint64_t l = x >> halfBits_, r = x & halfMask_;
            for (unsigned round = 0; round < feistelRounds; ++round) {
                const std::uint64_t f = mix64(key ^ (r * 0xD6E8FEB86659FD93ULL + round)) & halfMask_;
                const std::uint64_t nl = r;
                // The round function is masked to one half's width, so l stays inside it.
                r = l ^ f;
                l = nl;
            }
            x = (l << halfBits_) | r;
        } while (x >= scenarios_);
        return x;
    }

    Real RsgLatinHsWrapper::stratified(Real u, Size j) const {
        QL_REQUIRE(u >= 0.0 && u < 1.0,
                   "latin hypercube sampling needs base numbers in [0, 1), got " << u);
        // Each dimension has its own key, so the dimensions' permutations differ while sharing one
        // position.
        const std::uint64_t stratum = permute(position_, mix64(runKey_ + j));
        // With N = 4, stratum 2 and u = 0.5, v = 2.5 / 4 = 0.625, inside [0.5, 0.75); u < 1 keeps
        // v below the stratum's upper end.
        const Real v = (static_cast<Real>(stratum) + u) / static_cast<Real>(scenarios_);
        return inverseNormal_ ? icn_(v) : v;
    }

    RsgLatinHsWrapper_Type1::RsgLatinHsWrapper_Type1(const ext::shared_ptr<IRsgWrapper>& baseRsg,
                                                     long dimension,
                                                     RandomTransformType randomTransformType)
    : RsgLatinHsWrapper(baseRsg, dimension, randomTransformType) {}

    std::vector<Real> RsgLatinHsWrapper_Type1::nextSequence() const {
        const std::vector<Real> u = base_->nextSequence();
        QL_REQUIRE(u.size() >= baseDimension_, "baseRsg delivered a short sequence");
        // The base sequence is fetched before beginDraw(), so a failing base draw leaves the draw
        // counter untouched.
        beginDraw();
        for (Size j = 0; j < baseDimension_; ++j)
            output_[j] = stratified(u[j], j);
        // Advancing only after all dimensions keeps them on the same position.
        endDraw();
        return output_;
    }

    RsgLatinHsWrapper_Type2::RsgLatinHsWrapper_Type2(const ext::shared_ptr<IRsgWrapper>& baseRsg,
                                                     long dimension,
                                                     RandomTransformType randomTransformType)
    : RsgLatinHsWrapper(baseRsg, dimension, randomTransformType) {}

    std::vector<Real> RsgLatinHsWrapper_Type2::nextSequence() const {
        beginDraw();
        // A dimension of k base widths needs k base sequences, e.g. width 2 and dimension 6 give
        // 3.
        const Size blocks = output_.size() / baseDimension_;
        for (Size b = 0; b < blocks; ++b) {
            const std::vector<Real> u = base_->nextSequence();
            QL_REQUIRE(u.size() >= baseDimension_, "baseRsg delivered a short sequence");
            for (Size j = 0; j < baseDimension_; ++j)
                output_[b * baseDimension_ + j] = stratified(u[j], b * baseDimension_ + j);
        }
        // All blocks of this draw used the one position fixed by the beginDraw() above.
        endDraw();
        return output_;
    }

}
