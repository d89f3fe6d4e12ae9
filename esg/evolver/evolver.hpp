// The scenario generator: evolves every model and path calculation over the
// grid, scenario after scenario, into a scenario archive or into memory.
#ifndef esg_evolver_evolver_hpp
#define esg_evolver_evolver_hpp

#include <esg/calculations/additionalcalc/additionalcalc.hpp>
#include <esg/evolver/scenariopath.hpp>
#include <esg/math/randomnumbers/irsgwrapper.hpp>
#include <esg/processes/esgmodel.hpp>
#include <esg/processes/model/processmodel.hpp>
#include <esg/time/timegridext.hpp>
#include <ql/methods/montecarlo/path.hpp>
#include <ql/shared_ptr.hpp>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace QuantLib {

    class ScenarioResultWriter;
    struct npy_info;

    //! Draws one scenario's random numbers, correlates them and lets the models evolve.
    class MultiPathGeneratorPerformanceNoGSG {
      public:
        MultiPathGeneratorPerformanceNoGSG(const ext::shared_ptr<EsgModel>& esgModel,
                                           const TimeGridExt& timeGrid);
        void next_with_rng(const ext::shared_ptr<IRsgWrapper>& rsg, MultiPathExt& paths) const;

        ext::shared_ptr<EsgModel> esgModel;
        TimeGridExt timeGrid;
        mutable std::vector<Real> correlatedRandoms;
    };

    /*! Interface of the scenario generator. The fields are the generation's
        inputs and state; hashCode and inputJson may be set by the caller
        before generate(). */
    class IEvolverBase {
      public:
        IEvolverBase(const ext::shared_ptr<EsgModel>& esgModel,
                     const ext::shared_ptr<IRsgWrapper>& rsg, const TimeGridExt& timeGrid);
        virtual ~IEvolverBase() = default;

        //! \name Queries kept for interface compatibility; they return nothing
        //@{
        virtual std::vector<std::vector<Real>> multipath_t_pos(Size scenCount, Size t_pos) const;
        virtual std::vector<std::vector<Real>> multipath(Size scenCount) const;
        virtual std::vector<Real> path(Size assetCount, Size scenCount) const;
        //@}

        /*! runs every scenario into the archive: 0 when it was written
            completely, -1 after a failure (its text is printed on standard
            output and kept as lastError()); generateQuietly() and the print */
        int generate() const;
        /*! generate() without the print: 0, or -1 after a failure whose text
            is only kept as lastError(), for a caller that reports it itself */
        virtual int generateQuietly() const = 0;
        //! the text of the last generate() failure; empty after a success
        const std::string& lastError() const { return lastError_; }
        //! restarts the in-memory scenario sequence
        virtual void reset() const = 0;
        //! the next scenario, generated in memory
        virtual ScenarioPath nextScenarioPath() const = 0;
        //! lower-cased asset name -> row of the scenarios (models, then calculations)
        virtual std::map<std::string, Size> asset_location_map() const = 0;
        //! the calculation of that name, compared lower-cased; "unknown calc name - <name>"
        virtual ext::shared_ptr<AdditionalCalc> get_addi_calc(std::string name) const = 0;

        //! each model's analytic_value(..., 1) on a copy of the grid
        std::vector<Path> analytic_value() const;

        ext::shared_ptr<EsgModel> esgModel;
        ext::shared_ptr<IRsgWrapper> rsg;
        TimeGridExt timeGrid;
        mutable bool isGenerated;
        mutable std::string timestamp;
        Size timegridNum;
        Size modelNum;
        //! the number of scenarios, read from the random source once at construction
        Size simulNum;
        std::string hashCode;
        std::string inputJson;
        mutable Size nextScenarioIndex;

      protected:
        mutable std::string lastError_;
    };

    //! The generator that writes a scenario archive.
    /*! Its construction hands the models this generator's grid, rows and
        random offsets while it holds them: it is refused, as generate() is,
        while a generation holds one of its values. */
    class EvolverFileCalc : public IEvolverBase {
      public:
        EvolverFileCalc(const ext::shared_ptr<EsgModel>& esgModel,
                        const ext::shared_ptr<IRsgWrapper>& rsg, const TimeGridExt& timeGrid,
                        const std::string& fileType, const std::string& filename,
                        bool modelMomentMatch,
                        const std::vector<ext::shared_ptr<AdditionalCalc>>& calcs);

        /*! holds the models and calculations it evolves, every value they
            read and its random source (with the source a Latin hypercube
            source draws from) while it runs (see ValueClaim): refused with
            "model <name> is in use by a running generation" (or
            "calculation <name> ...", "random source <type> ...") while
            another generation holds one, leaving no archive. A calculation
            failing on the way is named with the models it reads before its
            text: "calculation <name> on model <model>: <text>". The
            in-memory sequence starts again at scenario 0 afterwards. A run
            that fails part-way (an interruption, a calculation, a model or
            the writer failing) leaves the models, the calculations and the
            source so that the next run, or the in-memory sequence, gives
            what new objects give. Everything it reads of the market (the
            models' and calculations' curves, volatilities and quotes) is
            read first, into their grid records and expected paths; only
            then does it give the caller's lock up (callerlock::released()),
            and a market moved later does not reach the archive. */
        int generateQuietly() const override;
        //! holds the values and the source as generate() does, for the call
        void reset() const override;
        /*! holds the values and the source as generate() does, for the
            call; when another operation used them since the last call,
            their set-up for this generator is made again first. A call
            that fails (a calculation failing on the scenario) leaves them
            as generate() does after a failure, and the next call gives
            scenario 0, as a new generator's first call does. */
        ScenarioPath nextScenarioPath() const override;

        std::map<std::string, Size> asset_location_map() const override;
        ext::shared_ptr<ProcessModel> get_model(std::string name) const;
        ext::shared_ptr<AdditionalCalc> get_addi_calc(std::string name) const override;
        std::vector<ext::shared_ptr<AdditionalCalc>> addi_calcs() const { return calcs; }

        //! one row per asset: model rows from the models' current (factor) paths
        MultiPathExt resultsPath(bool factorArrays) const;
        //! one expected path per model
        std::vector<std::vector<Real>> analyticPath() const;
        //! the generation without and with moment matching, as generateQuietly() runs it
        int evolve_all_no_mm(Size n) const;
        int evolve_all_mm(Size n) const;

        std::string fileType;
        std::string filename;
        bool modelMomentMatch;
        std::vector<ext::shared_ptr<AdditionalCalc>> calcs;

      private:
        //! grid, path indices and random offsets back on the shared models
        void prepare_models() const;
        //! every model's and calculation's arrays sized for the grid, every calculated flag cleared
        void size_arrays() const;
        /*! on the way out of a run or an in-memory scenario that failed, the
            values still held: every calculated flag cleared, the models'
            statistics zeroed for the grid and the source rewound, so that
            nothing of the unfinished scenario reaches a later one */
        void forget_run() const noexcept;
        //! models, arrays and source back at the start, for a caller that holds them
        void rewind() const;
        //! reset() for a caller that holds the values already
        void restart() const;
        void check_names() const;
        /*! one generation into the archive: the writer, its leading members
            and the data member opened, `scenarios` run, the closing members
            written and the archive moved into place; 0, or -1 after keeping
            the failure's text as lastError() (printed by generate() alone) */
        int run(const std::function<void(ScenarioResultWriter&, const npy_info&)>& scenarios)
            const;
        mutable bool prepared_ = false;
        /*! the models, the calculations and all they read, then the random
            source and the sources it draws from, each once */
        std::vector<const Claimable*> evolved_;
        // the in-memory sequence's draw and scenario container, built by
        // reset() and reused by every nextScenarioPath()
        mutable ext::shared_ptr<MultiPathGeneratorPerformanceNoGSG> memoryDraw_;
        mutable MultiPathExt memoryPaths_;
    };

}

#endif
