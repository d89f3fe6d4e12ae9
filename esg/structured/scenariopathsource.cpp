#include <esg/structured/scenariopathsource.hpp>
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

    ScenarioPath ScenarioPathFileHelper::nextScenarioPath() const {
        const Size i = pathCount++;
        QL_REQUIRE(i < simulNum, "require more simulNum - " << simulNum);
        return ScenarioPath(i, assetNum, reader_.multiPath_ptr(i, stream_), timeGrid);
    }

    ScenarioPath ScenarioPathFileHelper::getScenarioPath(Size i) const {
        QL_REQUIRE(i < simulNum, "require more simulNum - " << simulNum);
        return ScenarioPath(i, assetNum, reader_.multiPath_ptr(i, stream_), timeGrid);
    }

    std::map<std::string, Size> ScenarioPathFileHelper::asset_location_map() const {
        return reader_.location_map();
    }

}
