// Sources that hand out scenario paths one at a time to the pricing engines.
#ifndef esg_structured_scenariopathsource_hpp
#define esg_structured_scenariopathsource_hpp

#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/evolver/scenariopath.hpp>
#include <fstream>
#include <map>
#include <memory>

namespace QuantLib {

    class EvolverFileCalc;

    /*! Paths one at a time (nextScenarioPath), the number of scenarios, and
        the row of each lower-cased item name. The paths refer to the
        source's grid: they must not outlive the source. */
    class ScenarioPathHelper {
      public:
        virtual ~ScenarioPathHelper() = default;
        virtual ScenarioPath nextScenarioPath() const = 0;
        //! fails "not implemented - use scenario results file" unless a source says otherwise
        virtual ScenarioPath getScenarioPath(Size i) const;
        virtual std::map<std::string, Size> asset_location_map() const = 0;
        virtual void reset() = 0;

        mutable Size pathCount = 0;
        TimeGridExt timeGrid;
        Size assetNum = 0;
        Size simulNum = 0;
    };

    /*! The scenarios of a stored archive, read one by one from a stream kept
        open ("npz_load: Unable to open file <path>" when it cannot be
        opened); beyond the last one: "require more simulNum - <n>" (the
        counter has advanced). */
    class ScenarioPathFileHelper : public ScenarioPathHelper {
      public:
        explicit ScenarioPathFileHelper(const std::string& fileName);
        ScenarioPath nextScenarioPath() const override;
        ScenarioPath getScenarioPath(Size i) const override;
        std::map<std::string, Size> asset_location_map() const override;
        void reset() override { pathCount = 0; }
        const ScenarioResultReader& reader() const { return reader_; }

      private:
        ScenarioResultReader reader_;
        mutable std::fstream stream_;
    };

}

#endif
