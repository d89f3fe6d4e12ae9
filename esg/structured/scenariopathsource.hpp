// Sources that hand out scenario paths one at a time to the pricing engines.
#ifndef esg_structured_scenariopathsource_hpp
#define esg_structured_scenariopathsource_hpp

#include <esg/evolver/scenarioresultreader.hpp>
#include <esg/evolver/scenariopath.hpp>
#include <esg/structured/scenarioblock.hpp>
#include <map>
#include <memory>

namespace QuantLib {

    class IEvolverBase;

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
        /*! the next scenarios, `most` at most and one at least, as a block
            of values valid until the next call; false, and nothing handed
            out, once simulNum scenarios were. The numbers are those of
            nextScenarioPath(); the source's own form hands out one scenario
            a block, copied from its path. */
        virtual bool nextBlock(Size most, ScenarioBlock& block) const;
        //! fails "not implemented - use scenario results file" unless a source says otherwise
        virtual ScenarioPath getScenarioPath(Size i) const;
        virtual std::map<std::string, Size> asset_location_map() const = 0;
        virtual void reset() = 0;

        mutable Size pathCount = 0;
        TimeGridExt timeGrid;
        Size assetNum = 0;
        Size simulNum = 0;

      private:
        //! the values of the last block handed out by the one-path form
        mutable std::vector<double> pathValues_;
    };

    /*! The scenarios of a stored archive ("npz_load: Unable to open file
        <path> (<reason>)" and the reader's refusals when it cannot be opened); beyond
        the last one: "require more simulNum - <n>" (the counter has
        advanced).

        The scenarios are read in passes: a pass starts at the first read
        after construction or reset() and runs in order, several scenarios
        to a read, from one open file, which it closes, with its buffer,
        after the last scenario. It starts with the reader's
        checkUnchanged() on that file, so that nothing is read from a file
        that changed, was replaced or was damaged since it was opened (the
        reader's texts), and the file is checked again after its last read,
        so that a pass that saw the file change under it is refused too (a
        read cut short by a file written over in place, with the same text).
        A pass hands out its scenarios as it reads them and cannot read them
        again, so a change of the file's status alone during it (a chmod,
        or bytes written and put back with their times) refuses it as well;
        the next pass reads on from a file whose content is unchanged.
        getScenarioPath() is a pass of its own. */
    class ScenarioPathFileHelper : public ScenarioPathHelper {
      public:
        explicit ScenarioPathFileHelper(const std::string& fileName);
        ScenarioPath nextScenarioPath() const override;
        //! reads the scenario into the path's own arrays: no allocation per scenario
        void nextScenarioPath(ScenarioPath& path) const override;
        //! the scenarios straight from the pass's buffer, up to its end
        bool nextBlock(Size most, ScenarioBlock& block) const override;
        ScenarioPath getScenarioPath(Size i) const override;
        std::map<std::string, Size> asset_location_map() const override;
        //! back to the first scenario; the next read starts a new, checked pass
        void reset() override;
        const ScenarioResultReader& reader() const { return reader_; }

        //! bytes of scenarios read at a time (one scenario at least)
        static const Size kBlockBytes = Size(256) << 10;

      private:
        //! the next scenario of the pass into `rows`, one array per asset
        void take(const std::vector<boost::shared_array<double>>& rows) const;
        /*! the values of scenario i in the pass's buffer, which is read
            (the pass opened and checked first) when it does not hold i */
        const double* scenarioValues(Size i) const;
        //! lets the pass's file and block go
        void endPass() const;
        std::vector<boost::shared_array<double>> newRows() const;
        void copyScenario(const double* values,
                          const std::vector<boost::shared_array<double>>& rows) const;
        ScenarioResultReader reader_;
        mutable std::unique_ptr<NpzFileReader> pass_;
        mutable std::vector<double> block_;
        mutable Size blockFirst_ = 0, blockCount_ = 0;
        Size blockScenarios_;
    };

    /*! Scenarios generated in memory by the generator, without upper bound
        (nextScenarioPath keeps going past simulNum). assetNum is the
        generator's model count only (its paths carry the calculations too):
        nothing reads it for pricing. */
    class ScenarioPathEvolverHelper : public ScenarioPathHelper {
      public:
        explicit ScenarioPathEvolverHelper(const ext::shared_ptr<IEvolverBase>& evolver);
        ScenarioPath nextScenarioPath() const override;
        std::map<std::string, Size> asset_location_map() const override;
        void reset() override;

      private:
        ext::shared_ptr<IEvolverBase> evolver_;
    };

}

#endif
