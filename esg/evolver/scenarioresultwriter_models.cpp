// The writer's constructor from a generation's model set, random generator and
// calculations: it describes them for the archive.
#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <esg/evolver/scenarioresultwriter.hpp>
#include <esg/math/randomnumbers/irsgwrapper.hpp>
#include <esg/processes/esgmodel.hpp>
#include <esg/utilities/parser.hpp>

namespace QuantLib {

    namespace {
        // Builds the archive description from the generation's objects. Assets list the process
        // models first, in index order, each with output type "model" and its own name as source,
        // then the calculations in the order given; two models and one calculation give three
        // assets with modelNum 2.
        ScenarioArchiveDescription
        describe(const ext::shared_ptr<EsgModel>& models, const ext::shared_ptr<IRsgWrapper>& rsg,
                 Size scenarios, const TimeGridExt& grid, bool modelMomentMatch,
                 std::string hashCode, const std::vector<ext::shared_ptr<AdditionalCalc>>& calcs, Size inputJsonSize) {
            // Both checks run before either object is read, so a null model set or generator fails
            // here rather than in the writer's own checks.
            QL_REQUIRE(models, "scenario archive needs a model set");
            QL_REQUIRE(rsg, "scenario archive needs a random sequence generator");
            ScenarioArchiveDescription d;
            d.grid = grid;
            // Counts only the process models; the calculations are the assets after the first
            // modelNum entries.
            d.modelNum = models->size();
            for (Size i = 0; i < models->size(); ++i) {
                const ext::shared_ptr<ProcessModel>& m = models->processModel(i);
                d.assets.push_back({m->name(), m->model_type(), "model", m->name()});
            }
            for (const auto& c : calcs)
                d.assets.push_back({c->name(), c->model_type(), c->type(), c->source_name()});
            d.simulNum = scenarios;
            d.randomType = rsg->type();
            // The parser's string form of the generator's transform type becomes the subtype.
            d.randomSubtype = RandomTraitParser::transform_to_string(rsg->randomTransformType());
            d.randomMomentMatch = rsg->isMomentMatching();
            d.modelMomentMatch = modelMomentMatch;
            // Seed and skip are copied into 64-bit fields unchanged; the writer's constructor is
            // what holds them to the archive's 32-bit fields.
            d.seed = rsg->seed();
            d.skip = rsg->skip();
            d.hashCode = std::move(hashCode);
            d.inputJsonSize = inputJsonSize;
            return d;
        }
    }

    // Delegates to the description constructor, so both ways of making a writer share one set of
    // checks and one start of the archive.
    ScenarioResultWriter::ScenarioResultWriter(
        std::string path, const ext::shared_ptr<EsgModel>& models,
        const ext::shared_ptr<IRsgWrapper>& rsg, Size scenarios, const TimeGridExt& grid,
        bool modelMomentMatch, std::string hashCode,
        const std::vector<ext::shared_ptr<AdditionalCalc>>& calcs, Size inputJsonSize)
    : ScenarioResultWriter(std::move(path),
                           describe(models, rsg, scenarios, grid, modelMomentMatch,
                                    std::move(hashCode), calcs, inputJsonSize)) {}

}
