// Random sequence sources: the handle IRsgWrapper over the library's source
// interface, and its three kinds core_Rsg, core_RsgExternal and
// core_RsgLatinHs, each built by RsgFactory.

%{
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/processvalue/valueclaim.hpp>

namespace {
    // A draw or a rewind from Python changes the source's state, which a
    // generation in another thread (it runs without the GIL) may be drawing
    // from: each holds the source for the call, as a generation does.
    const char* const sequenceDraw = "nextSequence call";
    const char* const sourceRewind = "reset call";
}
%}

// ---- the handle ----
MURTAVEN_HANDLE(IRsgWrapper)
%extend ext::shared_ptr<IRsgWrapper> {
    std::string type() const { return (*self)->type(); }
    std::vector<double> nextSequence() const {
        const QuantLib::ValueClaim claim(**self, sequenceDraw);
        // left midway by a thread of the parent process: rewound first
        if (claim.leftByFork())
            (*self)->reset();
        return (*self)->nextSequence();
    }
    long dimension() { return (*self)->dimension(); }
    long sampleNum() { return (*self)->sampleNum(); }
    long skip() { return (*self)->skip(); }
    void reset() {
        const QuantLib::ValueClaim claim(**self, sourceRewind);
        (*self)->reset();
    }
}

// ---- the kinds ----
%feature("docstring") RsgPtr::RsgPtr "
        Parameters
        ----------
        sampleNum : long
        dimension : long
        seed : long
        skip : long
        isMomentMatching : bool
        randomType : string ( pseudo, sobol, halton, faure )
        subType : string
                ( pseudo - mersenneTwister, knuth, ranlux3, ranlux4, lecuyer )
                ( sobol - unit, jaeckel, sobollevitan, sobollevitanlemieux, joekuod5, joekuod6, joekuod7, kuo, kuo2, kuo3 )
                ( halton - not support )
                ( faure - not support )
        randomTransformType : string ( uniform, boxMullerNormal, centralLimitNormal, InvNormal, Possion, StudentT )
";
MURTAVEN_HANDLE_KIND(core_Rsg, RsgPtr, ext::shared_ptr<IRsgWrapper>)
%extend RsgPtr {
    RsgPtr(long sampleNum, long dimension, long seed, long skip, bool isMomentMatching,
           const std::string& randomType, const std::string& subType,
           const std::string& randomTransformType) {
        // a long skip or moment-matching pass can be stopped with Ctrl-C
        return new RsgPtr(murtaven::interruptible([&]() {
            return QuantLib::RsgFactory::rsg(sampleNum, dimension, seed, skip, isMomentMatching,
                                             randomType, subType, randomTransformType);
        }));
    }
    long seed() { return (*self)->seed(); }
    bool isMomentMatching() { return (*self)->isMomentMatching(); }
}

%feature("docstring") RsgExternalPtr::RsgExternalPtr "
        Parameters
        ----------
        sampleNum : long
        dimension : long
        arr : 2d array
";
MURTAVEN_HANDLE_KIND(core_RsgExternal, RsgExternalPtr, ext::shared_ptr<IRsgWrapper>)
%extend RsgExternalPtr {
    RsgExternalPtr(long sampleNum, long dimension,
                   const std::vector<std::vector<double> >& arr2d) {
        return new RsgExternalPtr(QuantLib::RsgFactory::external_rsg(sampleNum, dimension, arr2d));
    }
}

// The base is declared through the QuantLib:: shim (that spelling shows in
// conversion errors); the signature line names the Python class instead.
%feature("autodoc", "new_core_RsgLatinHs(IRsgWrapper baseRsg, long dimension, std::string const & randomTransformType) -> core_RsgLatinHs") RsgLatinHsPtr::RsgLatinHsPtr;
%feature("docstring") RsgLatinHsPtr::RsgLatinHsPtr "
        Parameters
        ----------
        baseRsg : Rsg
        dimension : long
        randomTransformType : string ( Uniform, InvNormal )
";
MURTAVEN_HANDLE_KIND(core_RsgLatinHs, RsgLatinHsPtr, ext::shared_ptr<IRsgWrapper>)
%extend RsgLatinHsPtr {
    RsgLatinHsPtr(ext::shared_ptr<QuantLib::IRsgWrapper> const& baseRsg, long dimension,
                  const std::string& randomTransformType) {
        return new RsgLatinHsPtr(
            QuantLib::RsgFactory::latinhs_rsg(baseRsg, dimension, randomTransformType));
    }
}
