/*
 * Assembles scenario generators from process models and optional additional calculations. The main
 * overload checks names and the models each calculation reads. It then bundles the models with the
 * correlation matrix into one EsgModel and requires the random source's dimension to equal time
 * steps times factors. Only then does it return a file-writing evolver. The other overloads feed
 * into it: one passes no calculations and can generate at once, the other first builds a
 * pseudo-random source sized from the models and grid.
 */
#include <esg/factories/esg_class_factory/evolverfactory.hpp>
#include <esg/factories/esg_class_factory/rsgfactory.hpp>
#include <esg/utilities/nameutils.hpp>
#include <esg/utilities/parser.hpp>
#include <ql/errors.hpp>
#include <boost/algorithm/string/trim.hpp>
#include <algorithm>
#include <set>
#include <sstream>

namespace QuantLib {

    namespace {
        // Trimmed names serve only for messages; lookups compare the keys made by nameutils::key.
        std::string trimmed(const std::string& s) { return boost::algorithm::trim_copy(s); }
    }

    ext::shared_ptr<IEvolverBase> EvolverFactory::scenario_generator2(
        std::vector<ext::shared_ptr<ProcessModel>> models,
        std::vector<ext::shared_ptr<ProcessValue>> calcs, const Matrix& corr,
        const TimeGridExt& timeGrid, const ext::shared_ptr<IRsgWrapper>& rsg,
        const std::string& filename, bool processMomentMatch) {

        // One name set is filled by models and calcs alike through insert_unique, so each calc
        // name meets the model names as well as the other calcs.
        std::set<std::string> keys;
        std::vector<ext::shared_ptr<ProcessModel>> modelList;
        // modelList, modelNames and modelKeys stay parallel: index i of each describes the same
        // model, which the source check below relies on.
        std::vector<std::string> modelNames, modelKeys;
        for (const auto& m : models) {
            const std::string& name = m->name();  // an empty entry fails here
            modelList.push_back(m);
            modelNames.push_back(trimmed(name));
            modelKeys.push_back(nameutils::key(name));
            nameutils::insert_unique(keys, name);
        }

        std::vector<ext::shared_ptr<AdditionalCalc>> calcList;
        for (const auto& v : calcs) {
            const std::string& name = v->name();
            // Each calc must be an AdditionalCalc; any other ProcessValue is refused with its
            // name.
            ext::shared_ptr<AdditionalCalc> calc = ext::dynamic_pointer_cast<AdditionalCalc>(v);
            QL_REQUIRE(calc, "additional calc type conv error : " << name);
            calcList.push_back(calc);
            nameutils::insert_unique(keys, name);
            for (const auto& source : utils::find_unique_models(v)) {
                // Lookup is by key, and std::find takes the first model whose key matches.
                const auto named = std::find(modelKeys.begin(), modelKeys.end(),
                                             nameutils::key(source->name()));
                if (named == modelKeys.end()) {
                    std::ostringstream joined;
                    // The message lists the trimmed model names joined by commas, for example
                    // models[a, b].
                    for (Size i = 0; i < modelNames.size(); ++i)
                        joined << (i > 0 ? ", " : "") << modelNames[i];
                    QL_FAIL("source_model(" << trimmed(source->name()) << ") of calc(" << name
                                            << ") must be contained in models[" << joined.str()
                                            << "]");
                }
                // the generation moves its own model objects only: a
                // calculation over another one would read a path that
                // never moves
                const Size i = Size(named - modelKeys.begin());
                // Identity, not equality: a different object carrying the same name is refused.
                QL_REQUIRE(source == modelList[i],
                           "source_model(" << trimmed(source->name()) << ") of calc(" << name
                                           << ") is another object than models[" << modelNames[i]
                                           << "], which has the same name");
            }
        }

        ext::shared_ptr<EsgModel> esgModel(new EsgModel(modelList, corr, false));

        const Size f = esgModel->factor_size();
        // An empty grid counts as zero steps instead of wrapping around; with 13 grid points and
        // factor_size 3 the source must have dimension 12 * 3 = 36.
        const Size steps = timeGrid.size() > 0 ? timeGrid.size() - 1 : 0;
        // The sign test comes first, so a negative dimension is refused before being cast to Size.
        QL_REQUIRE(rsg->dimension() >= 0 && Size(rsg->dimension()) == steps * f,
                   "rsg dimension must be equal to (timegrid size - 1) * total factor_size : "
                       << rsg->dimension() << " != " << steps << "*" << f);

        // The evolver is built only after every check has passed; it receives the calcs, the "npz"
        // format and the file name.
        return ext::shared_ptr<IEvolverBase>(new EvolverFileCalc(
            esgModel, rsg, timeGrid, "npz", filename, processMomentMatch, calcList));
    }

    ext::shared_ptr<IEvolverBase> EvolverFactory::scenario_generator(
        std::vector<ext::shared_ptr<ProcessModel>> models, const Matrix& corr,
        const TimeGridExt& timeGrid, const ext::shared_ptr<IRsgWrapper>& rsg, bool autoGenerate,
        const std::string& filename, bool processMomentMatch) {
        // An empty calc list, so only the model name checks and the dimension check apply.
        ext::shared_ptr<IEvolverBase> generator =
            scenario_generator2(std::move(models), std::vector<ext::shared_ptr<ProcessValue>>(),
                                corr, timeGrid, rsg, filename, processMomentMatch);
        if (autoGenerate)
            generator->generate();  // a failure has been printed; the generator stays usable
        return generator;
    }

    ext::shared_ptr<IEvolverBase> EvolverFactory::scenario_generator2(
        std::vector<ext::shared_ptr<ProcessModel>> models,
        std::vector<ext::shared_ptr<ProcessValue>> calcs, const Matrix& corr,
        const TimeGridExt& timeGrid, Size simulNum, const std::string& filename,
        bool processMomentMatch) {
        // The source dimension is the sum of every model's factors() times the number of steps.
        Size f = 0;
        for (const auto& m : models)
            f += m->factors();
        const Size steps = timeGrid.size() > 0 ? timeGrid.size() - 1 : 0;
        // Seed 1, no skip, no moment matching. RsgFactory's own checks apply: simulNum must exceed
        // 10 and f * steps must be positive, so a one-point grid fails there.
        ext::shared_ptr<IRsgWrapper> rsg = RsgFactory::rsg(
            long(simulNum), long(f * steps), 1, 0, false,
            RandomTraitParser::random_parse("pseudo"), "mersennetwister",
            RandomTraitParser::transform_parse("invnormal"));
        return scenario_generator2(std::move(models), std::move(calcs), corr, timeGrid, rsg,
                                   filename, processMomentMatch);
    }

}
