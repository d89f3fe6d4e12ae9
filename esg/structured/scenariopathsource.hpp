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
        /*! the next path written into `path`, reusing its arrays when it came
            from this source; the numbers are those of nextScenarioPath() */
        virtual void nextScenarioPath(ScenarioPath& path) const { path = nextScenarioPath(); }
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
        //! reads the scenario into the path's own arrays: no allocation per scenario
        void nextScenarioPath(ScenarioPath& path) const override;
        ScenarioPath getScenarioPath(Size i) const override;
        std::map<std::string, Size> asset_location_map() const override;
        void reset() override { pathCount = 0; }
        const ScenarioResultReader& reader() const { return reader_; }

      private:
        Size take() const;
        ScenarioResultReader reader_;
        mutable std::fstream stream_;
        mutable std::vector<double> block_;
    };

    /*! Scenarios generated in memory by the generator, without upper bound
        (nextScenarioPath keeps going past simulNum). assetNum is the
        generator's model count only (its paths carry the calculations too):
        nothing reads it for pricing. */
    class ScenarioPathEvolverHelper : public ScenarioPathHelper {
      public:
        explicit ScenarioPathEvolverHelper(const ext::shared_ptr<EvolverFileCalc>& evolver);
        ScenarioPath nextScenarioPath() const override;
        std::map<std::string, Size> asset_location_map() const override;
        void reset() override;

      private:
        ext::shared_ptr<EvolverFileCalc> evolver_;
    };

}

#endif
