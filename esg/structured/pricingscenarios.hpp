// The scenarios a structured pricing engine runs over, from a stored archive or
// from a generator, with the layout and the discount helpers taken from them.
#ifndef esg_structured_pricingscenarios_hpp
#define esg_structured_pricingscenarios_hpp

#include <esg/structured/discounthelper.hpp>
#include <esg/structured/pathcalculatable.hpp>
#include <esg/structured/scenariopathsource.hpp>

namespace QuantLib {

    class IEvolverBase;

    /*! Binds an engine to its scenarios. Both forms are built for the
        engine's evaluation date and refuse scenarios that start on another
        one; the engine then asks for its discount helpers, places its
        coupons on location() and runs forEachScenario() once per pricing. */
    class PricingScenarios {
      public:
        /*! the archive at `fileName` (the reader's refusals), whose reference
            date must be `clock`: "the scenario archive's reference date
            (<date>) differs from the evaluation date (<clock>)" */
        PricingScenarios(const std::string& fileName, const Date& clock);
        /*! the scenarios `generator` produces in memory; without a generator
            "evolverfilecalc type is required", and its grid must start on
            `clock`: "the scenario generator's reference date (<date>)
            differs from the evaluation date (<clock>)" */
        PricingScenarios(ext::shared_ptr<IEvolverBase> generator, const Date& clock);

        //! the scenarios' dated grid
        const TimeGridExt& timeGrid() const { return source_->timeGrid; }
        //! the number of scenarios a pricing runs over
        Size size() const { return source_->simulNum; }

        //! the discount helper of a discount item among the scenarios (its refusals)
        ext::shared_ptr<DiscountHelper> discount(const std::string& item) const;
        //! the curve's discount factors, the same on every scenario
        ext::shared_ptr<DiscountHelper> discount(
            const ext::shared_ptr<YieldTermStructure>& curve) const;

        /*! the layout the coupons are placed on: the scenarios' rows, the
            SouthKorea (KRX) calendar, the grid and a laid-out copy of the
            global dictionary */
        LocationHelper location(const MathExpressionGlobalDictionary& globalDictionary) const;

        /*! `price`(path) on every scenario in order, from the first; the
            archive is checked before the first read (see
            ScenarioPathFileHelper) */
        template <class Price>
        void forEachScenario(Price&& price) const {
            const Size n = source_->simulNum;
            source_->reset();
            ScenarioPath path(0, 0, {}, source_->timeGrid);
            try {
                for (Size s = 0; s < n; ++s) {
                    source_->nextScenarioPath(path);
                    price(static_cast<const ScenarioPath&>(path));
                }
            } catch (...) {
                source_->reset();  // a failed pricing keeps no file or block open
                throw;
            }
        }

        /*! `price`(block) on every scenario in order, from the first, `most`
            scenarios a block at most (the archive's blocks are read straight
            from its buffer; the generator's scenarios come one a block); the
            archive is checked as for forEachScenario() */
        template <class Price>
        void forEachBlock(Size most, Price&& price) const {
            source_->reset();
            ScenarioBlock block;
            try {
                while (source_->nextBlock(most, block))
                    price(static_cast<const ScenarioBlock&>(block));
            } catch (...) {
                source_->reset();  // a failed pricing keeps no file or block open
                throw;
            }
        }

        /*! scenario i on its own, a checked read of the archive ("not
            implemented - use scenario results file" over a generator) */
        ScenarioPath scenario(Size i) const { return source_->getScenarioPath(i); }

      private:
        ext::shared_ptr<ScenarioPathHelper> source_;
        //! the archive's reader, or else the generator: the item rows come from one of them
        const ScenarioResultReader* reader_ = nullptr;
        ext::shared_ptr<IEvolverBase> generator_;
    };

}

#endif
