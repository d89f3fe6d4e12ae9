// Scenario generation and scenario archives: the handle IEvolverBase with its
// kinds core_ScenarioGenerator and core_ScenarioGenerator2 (built by
// EvolverFactory), and core_ScenarioResult over the archive reader.

%{
#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/factories/esg_class_factory/evolverfactory.hpp>

namespace murtaven {
    // the archive's hashcode field holds 256 bytes; refuse more up front
    inline void checkHashCode(const std::string& hashCode) {
        if (hashCode.size() > 256)
            throw murtaven::ValueError("hashCode is " + std::to_string(hashCode.size()) +
                                       " bytes long; the scenario archive stores at most 256");
    }
}
%}

// The generator constructors name the model sequence by its container name.
typedef std::vector<ext::shared_ptr<ProcessModel> > ProcessModelVector;

// ---- the handle ----
MURTAVEN_HANDLE(IEvolverBase)

// ---- the kinds ----
// What both kinds run: generate() with Ctrl-C honoured (KeyboardInterrupt, no
// archive left behind), the same without its print of a failure for
// generate_checked, which raises the failure instead, and the text of the last
// failure. The GIL is given up once the generation has read its models' market.
%define GENERATOR_RUN
        //! 0 when the archive was written; -1 after a failure (printed on standard output)
        int generate() const {
            ext::shared_ptr<QuantLib::IEvolverBase> g = *self;
            return murtaven::interruptibleOnceRead([&]() { return g->generate(); });
        }
        //! generate() printing nothing: a failure is only kept, as lastError()
        int _generateQuietly() const {
            ext::shared_ptr<QuantLib::IEvolverBase> g = *self;
            return murtaven::interruptibleOnceRead([&]() { return g->generateQuietly(); });
        }
        //! the text of the last failed generate(); empty after a success
        std::string lastError() const { return (*self)->lastError(); }
%enddef

// The signature lines name the Python classes of the grid and generator
// parameters rather than their C++ spellings.
%feature("autodoc", "new_core_ScenarioGenerator(ProcessModelVector models, Matrix corr, TimeGrid timeGrid, IRsgWrapper rsg, bool autoGenerate, std::string const & filename, bool processMomentMatch) -> core_ScenarioGenerator") ScenarioGeneratorPtr::ScenarioGeneratorPtr;
MURTAVEN_HANDLE_KIND(core_ScenarioGenerator, ScenarioGeneratorPtr, ext::shared_ptr<IEvolverBase>)
%extend ScenarioGeneratorPtr {
        ScenarioGeneratorPtr(const ProcessModelVector& models, const QuantLib::Matrix& corr,
                             const QuantLib::TimeGridExt& timeGrid,
                             const ext::shared_ptr<QuantLib::IRsgWrapper>& rsg,
                             bool autoGenerate, const std::string& filename,
                             bool processMomentMatch) {
            std::vector<ext::shared_ptr<QuantLib::ProcessModel> > m(models);
            // the set-up reads the models' market with the GIL held; the
            // generation it may run gives it up once it has read its own
            return new ScenarioGeneratorPtr(murtaven::interruptibleOnceRead([&]() {
                return QuantLib::EvolverFactory::scenario_generator(
                    m, corr, timeGrid, rsg, autoGenerate, filename, processMomentMatch);
            }));
        }
        GENERATOR_RUN
}

%feature("autodoc", "new_core_ScenarioGenerator2(ProcessModelVector models, AdditionalCalcVector calcs, Matrix corr, TimeGrid timeGrid, IRsgWrapper rsg, std::string const & filename, bool processMomentMatch, std::string const & hashCode, std::string const & json_input) -> core_ScenarioGenerator2") ScenarioGenerator2Ptr::ScenarioGenerator2Ptr;
MURTAVEN_HANDLE_KIND(core_ScenarioGenerator2, ScenarioGenerator2Ptr,
                     ext::shared_ptr<IEvolverBase>)
%extend ScenarioGenerator2Ptr {
        ScenarioGenerator2Ptr(const ProcessModelVector& models, const AdditionalCalcVector& calcs,
                              const QuantLib::Matrix& corr,
                              const QuantLib::TimeGridExt& timeGrid,
                              const ext::shared_ptr<QuantLib::IRsgWrapper>& rsg,
                              const std::string& filename, bool processMomentMatch,
                              const std::string& hashCode, const std::string& json_input) {
            murtaven::checkHashCode(hashCode);
            std::vector<ext::shared_ptr<QuantLib::ProcessModel> > m(models);
            std::vector<ext::shared_ptr<QuantLib::ProcessValue> > c(calcs);
            ext::shared_ptr<QuantLib::IEvolverBase> g = QuantLib::EvolverFactory::scenario_generator2(
                m, c, corr, timeGrid, rsg, filename, processMomentMatch);
            g->hashCode = hashCode;
            g->inputJson = json_input;
            return new ScenarioGenerator2Ptr(g);
        }
        GENERATOR_RUN
}

// ---- the archive reader ----
%rename(core_ScenarioResult) ScenarioResultReader;
%rename(_multiPath) ScenarioResultReader::multiPath;
%rename(_assetPath) ScenarioResultReader::assetPath;
%rename(_multiPathTPos) ScenarioResultReader::multiPathTPos;
%rename(_multiPathTPosInterpolateTime) ScenarioResultReader::multiPathTPosInterpolateTime;
%rename(_multiPathTPosInterpolateDate) ScenarioResultReader::multiPathTPosInterpolateDate;
%rename(_multiPathAllTPos) ScenarioResultReader::multiPathAllTPos;
%rename(_multiPathAllTPosInterpolateTime) ScenarioResultReader::multiPathAllTPosInterpolateTime;
%rename(_multiPathAllTPosInterpolateDate) ScenarioResultReader::multiPathAllTPosInterpolateDate;
%rename(_genInfo) ScenarioResultReader::genInfo;

// seed and skip come back as C longs so that the archive's unsigned 32-bit
// fields read back whole; the signature lines name the Python int they are
%feature("autodoc", "core_ScenarioResult_seed(core_ScenarioResult self) -> int") ScenarioResultReader::seed;
%feature("autodoc", "core_ScenarioResult_skip(core_ScenarioResult self) -> int") ScenarioResultReader::skip;

class ScenarioResultReader {
  public:
    ScenarioResultReader(std::string fileName);
    std::vector<std::vector<double> > multiPath(Size scenCount) const;
    std::vector<std::vector<double> > assetPath(Size assetCount) const;
    std::vector<double> multiPathTPos(Size scenCount, Size t_pos) const;
    std::vector<double> multiPathTPosInterpolateTime(Size scenCount, double t) const;
    std::vector<double> multiPathTPosInterpolateDate(Size scenCount, Date date) const;
    std::vector<std::vector<double> > multiPathAllTPos(Size t_pos) const;
    std::vector<std::vector<double> > multiPathAllTPosInterpolateTime(double t) const;
    std::vector<std::vector<double> > multiPathAllTPosInterpolateDate(Date date) const;
    std::vector<std::vector<double> > analytic_multiPath() const;
    std::vector<std::vector<double> > average_multiPath() const;
    std::vector<std::string> genInfo() const;
    TimeDateGrid timeGrid() const;
    Date refDate() const;
    double maxTime() const;
    Date maxDate() const;
    int assetNum() const;
    int calcNum() const;
    int timegridNum() const;
    int simulNum() const;
    std::string randomType() const;
    std::string randomSubtype() const;
    int randomMomentMatch() const;
    int modelMomentMatch() const;
    long seed() const;
    long skip() const;
    std::string hashCode() const;
    std::string filename() const;
};

%pythoncode %{
def generate_checked(generator):
    """generate_checked(IEvolverBase generator) -> int

    Runs the generation of ``generator.generate()`` and raises RuntimeError when
    it fails, printing nothing.

    ``generate()`` itself reports a failure only by returning -1 after writing
    the failure's text to standard output; this helper writes nothing (the
    output of a program whose standard output is data stays clean) and raises
    that text, kept by the generator as ``lastError()``, instead. Ctrl-C during
    the run raises KeyboardInterrupt and leaves no archive behind.
    """
    result = generator._generateQuietly()
    if result != 0:
        raise RuntimeError(generator.lastError() or "scenario generation failed")
    return result
%}
