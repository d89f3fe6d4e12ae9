#include <esg/structured/scenariopathsource.hpp>
#include <esg/evolver/evolver.hpp>
#include <algorithm>
#include <stdexcept>

namespace QuantLib {

    ScenarioPath ScenarioPathHelper::getScenarioPath(Size) const {
        QL_FAIL("not implemented - use scenario results file");
    }

    ScenarioPathFileHelper::ScenarioPathFileHelper(const std::string& fileName)
    : reader_(fileName), stream_(fileName, std::ios::in | std::ios::binary) {
        if (!stream_.is_open())
            throw std::runtime_error("npz_load: Unable to open file " + fileName);
        timeGrid = reader_.grid();
        assetNum = Size(reader_.assetNum());
        simulNum = Size(reader_.simulNum());
    }

    Size ScenarioPathFileHelper::take() const {
        const Size i = pathCount++;
        QL_REQUIRE(i < simulNum, "require more simulNum - " << simulNum);
        return i;
    }

    ScenarioPath ScenarioPathFileHelper::nextScenarioPath() const {
        const Size i = take();
        return ScenarioPath(i, assetNum, reader_.multiPath_ptr(i, stream_), timeGrid);
    }

    void ScenarioPathFileHelper::nextScenarioPath(ScenarioPath& path) const {
        const Size i = take();
        const Size T = timeGrid.size();
        if (path.timeGrid != &timeGrid || path.assetNum != assetNum ||
            path.paths.size() != assetNum) {
            std::vector<boost::shared_array<double>> arrays(assetNum);
            for (auto& a : arrays)
                a = boost::shared_array<double>(new double[T]);
            path = ScenarioPath(i, assetNum, std::move(arrays), timeGrid);
        }
        block_.resize(assetNum * T);
        reader_.readScenario(i, stream_, block_.data());
        for (Size a = 0; a < assetNum; ++a)
            std::copy(block_.begin() + a * T, block_.begin() + (a + 1) * T, path.paths[a].get());
        path.scenarioIndex = i;
    }

    ScenarioPath ScenarioPathFileHelper::getScenarioPath(Size i) const {
        QL_REQUIRE(i < simulNum, "require more simulNum - " << simulNum);
        return ScenarioPath(i, assetNum, reader_.multiPath_ptr(i, stream_), timeGrid);
    }

    std::map<std::string, Size> ScenarioPathFileHelper::asset_location_map() const {
        return reader_.location_map();
    }

    ScenarioPathEvolverHelper::ScenarioPathEvolverHelper(
        const ext::shared_ptr<EvolverFileCalc>& evolver)
    : evolver_(evolver) {
        timeGrid = evolver_->timeGrid;
        assetNum = evolver_->esgModel->size();
        simulNum = evolver_->simulNum;
    }

    ScenarioPath ScenarioPathEvolverHelper::nextScenarioPath() const {
        ++pathCount;
        return evolver_->nextScenarioPath();
    }

    std::map<std::string, Size> ScenarioPathEvolverHelper::asset_location_map() const {
        return evolver_->asset_location_map();
    }

    void ScenarioPathEvolverHelper::reset() {
        pathCount = 0;
        evolver_->reset();
    }

}
