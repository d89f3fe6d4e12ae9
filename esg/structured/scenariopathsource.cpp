/*
 * Hands scenarios to pricing as paths or as blocks of consecutive scenarios. The file source reads
 * an archive in passes: the first read opens and checks the file and fills block_ with up to
 * kBlockBytes of scenarios; take, nextBlock and scenarioValues share pathCount and the buffered
 * range blockFirst_/blockCount_. endPass closes the file and frees the buffer after the last
 * scenario, on reset and on a failed read. The generator source forwards to its generator and only
 * counts.
 */
#include <esg/structured/scenariopathsource.hpp>
#include <esg/evolver/evolver.hpp>
#include <algorithm>

namespace QuantLib {

    // The base form ignores `most`: it hands out one path, copied into pathValues_, so the block
    // holds until the next call.
    bool ScenarioPathHelper::nextBlock(Size, ScenarioBlock& block) const {
        if (pathCount >= simulNum)
            return false;
        // Taken before nextScenarioPath advances pathCount, so the block is numbered by the
        // counter, whatever index the path carries.
        const Size i = pathCount;
        block = blockOf(nextScenarioPath(), pathValues_);
        block.first = i;
        return true;
    }

    ScenarioPath ScenarioPathHelper::getScenarioPath(Size) const {
        QL_FAIL("not implemented - use scenario results file");
    }

    ScenarioPathFileHelper::ScenarioPathFileHelper(const std::string& fileName)
    : reader_(fileName) {
        timeGrid = reader_.grid();
        assetNum = Size(reader_.assetNum());
        simulNum = Size(reader_.simulNum());
        const Size scenarioBytes = assetNum * timeGrid.size() * sizeof(double);
        // One scenario a read at least, even when one scenario exceeds kBlockBytes; the inner max
        // keeps no assets or an empty grid from dividing by zero. Example: 10 assets on 101 points
        // are 8080 bytes, and 262144 / 8080 gives 32 scenarios a read.
        blockScenarios_ = std::max<Size>(1, kBlockBytes / std::max<Size>(1, scenarioBytes));
    }

    void ScenarioPathFileHelper::reset() {
        pathCount = 0;
        endPass();
    }

    void ScenarioPathFileHelper::endPass() const {
        pass_.reset();
        // Swapping with an empty vector gives the memory back; blockCount_ 0 makes every index
        // miss the buffer, so the next request reads again.
        std::vector<double>().swap(block_);
        blockCount_ = 0;
    }

    std::vector<boost::shared_array<double>> ScenarioPathFileHelper::newRows() const {
        std::vector<boost::shared_array<double>> rows(assetNum);
        for (auto& row : rows)
            row = boost::shared_array<double>(new double[timeGrid.size()]);
        return rows;
    }

    void ScenarioPathFileHelper::copyScenario(
        const double* values, const std::vector<boost::shared_array<double>>& rows) const {
        const Size T = timeGrid.size();
        for (Size a = 0; a < assetNum; ++a)
            std::copy(values + a * T, values + (a + 1) * T, rows[a].get());
    }

    const double* ScenarioPathFileHelper::scenarioValues(Size i) const {
        const Size values = assetNum * timeGrid.size();
        if (!pass_) {
            pass_ = reader_.openChecked();
            blockCount_ = 0;
        }
        if (i < blockFirst_ || i >= blockFirst_ + blockCount_) {
            // Callers ask only for i below simulNum. With 100 scenarios and 32 a read, i = 96
            // reads the last 4.
            const Size count = std::min(blockScenarios_, simulNum - i);
            try {
                block_.resize(count * values);
                reader_.readScenarios(*pass_, i, count, block_.data());
                // the pass has read its last bytes: the file must still be the one it checked
                if (i + count == simulNum)
                    reader_.checkStillAt(*pass_);
            } catch (...) {
                // nothing of a refused read is handed out later
                endPass();
                throw;
            }
            // Set only once the read succeeded, so a refused read leaves the buffer counted empty.
            blockFirst_ = i;
            blockCount_ = count;
        }
        return block_.data() + (i - blockFirst_) * values;
    }

    void ScenarioPathFileHelper::take(const std::vector<boost::shared_array<double>>& rows) const {
        // The counter advances before the check, so a call beyond simulNum still moves it.
        const Size i = pathCount++;
        QL_REQUIRE(i < simulNum, "require more simulNum - " << simulNum);
        copyScenario(scenarioValues(i), rows);
        // the last scenario handed out: the pass lets its file and its block go
        if (i + 1 == simulNum)
            endPass();
    }

    ScenarioPath ScenarioPathFileHelper::nextScenarioPath() const {
        const Size i = pathCount;
        std::vector<boost::shared_array<double>> rows = newRows();
        take(rows);
        return ScenarioPath(i, assetNum, std::move(rows), timeGrid);
    }

    void ScenarioPathFileHelper::nextScenarioPath(ScenarioPath& path) const {
        const Size i = pathCount;
        // The arrays are reused only when the path refers to this source's own grid object and has
        // one array per asset; otherwise fresh arrays are allocated once.
        if (path.timeGrid != &timeGrid || path.assetNum != assetNum ||
            path.paths.size() != assetNum)
            path = ScenarioPath(i, assetNum, newRows(), timeGrid);
        take(path.paths);
        path.scenarioIndex = i;
    }

    bool ScenarioPathFileHelper::nextBlock(Size most, ScenarioBlock& block) const {
        const Size i = pathCount;
        if (i >= simulNum) {
            // the previous block was the last: the pass lets its file and its block go
            endPass();
            return false;
        }
        const double* values = scenarioValues(i);
        // A block never spans two reads, and `most` 0 counts as 1. Example: buffer holds 0..31, i
        // = 30, most 8 gives 2. The last block does not end the pass, because its values still sit
        // in block_.
        const Size count = std::min(std::max<Size>(most, 1), blockFirst_ + blockCount_ - i);
        block = {values, count, i, assetNum, timeGrid.size()};
        pathCount += count;
        return true;
    }

    ScenarioPath ScenarioPathFileHelper::getScenarioPath(Size i) const {
        QL_REQUIRE(i < simulNum, "require more simulNum - " << simulNum);
        // A file opened for this scenario alone, leaving pathCount and the running pass untouched.
        const std::unique_ptr<NpzFileReader> file = reader_.openChecked();
        std::vector<double> values(assetNum * timeGrid.size());
        reader_.readScenarios(*file, i, 1, values.data());
        reader_.checkStillAt(*file);
        std::vector<boost::shared_array<double>> rows = newRows();
        copyScenario(values.data(), rows);
        return ScenarioPath(i, assetNum, std::move(rows), timeGrid);
    }

    std::map<std::string, Size> ScenarioPathFileHelper::asset_location_map() const {
        return reader_.location_map();
    }

    ScenarioPathEvolverHelper::ScenarioPathEvolverHelper(
        const ext::shared_ptr<IEvolverBase>& evolver)
    : evolver_(evolver) {
        timeGrid = evolver_->timeGrid;
        assetNum = evolver_->esgModel->size();
        simulNum = evolver_->simulNum;
    }

    ScenarioPath ScenarioPathEvolverHelper::nextScenarioPath() const {
        // Counts every path, including those past simulNum.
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
