/*
 * Opens a pricing's scenarios from an archive or a generator and checks that they start on the
 * evaluation date. It then builds the discount helpers and the coupon layout from whichever source
 * was chosen. reader_ is set only for an archive, and discount(item) uses it to pick that source.
 */
#include <esg/structured/pricingscenarios.hpp>
#include <esg/evolver/evolver.hpp>
#include <ql/time/calendars/southkorea.hpp>

namespace QuantLib {

    namespace {
        void requireStartsOn(const Date& start, const Date& clock, const char* what) {
            QL_REQUIRE(start == clock, "the scenario " << what << "'s reference date (" << start
                                                       << ") differs from the evaluation date ("
                                                       << clock << ")");
        }
    }

    PricingScenarios::PricingScenarios(const std::string& fileName, const Date& clock) {
        auto archive = ext::make_shared<ScenarioPathFileHelper>(fileName);
        // The date is checked before anything is stored, so a refused archive is dropped with the
        // local pointer.
        requireStartsOn(archive->reader().refDate(), clock, "archive");
        // The reader's address must be taken before the move empties `archive`; it stays valid
        // while source_ keeps the helper.
        reader_ = &archive->reader();
        source_ = std::move(archive);
    }

    PricingScenarios::PricingScenarios(ext::shared_ptr<IEvolverBase> generator,
                                       const Date& clock)
    : generator_(std::move(generator)) {
        QL_REQUIRE(generator_, "evolverfilecalc type is required");
        const std::vector<Date>& dates = generator_->timeGrid.dates();
        // An empty grid is compared as a null Date, so it is refused unless `clock` is null too.
        requireStartsOn(dates.empty() ? Date() : dates.front(), clock, "generator");
        source_ = ext::make_shared<ScenarioPathEvolverHelper>(generator_);
    }

    ext::shared_ptr<DiscountHelper> PricingScenarios::discount(const std::string& item) const {
        if (reader_)
            return ext::make_shared<ScenarioDiscountHelper>(item, *reader_);
        return ext::make_shared<ScenarioDiscountHelper>(item, generator_);
    }

    ext::shared_ptr<DiscountHelper>
    PricingScenarios::discount(const ext::shared_ptr<YieldTermStructure>& curve) const {
        return ext::make_shared<YieldTermstructureDiscountHelper>(curve, timeGrid());
    }

    LocationHelper
    PricingScenarios::location(const MathExpressionGlobalDictionary& globalDictionary) const {
        LocationHelper location;
        location.location_map = source_->asset_location_map();
        location.calendar = SouthKorea(SouthKorea::KRX);
        // The pointer refers to this object's grid, so the layout must not outlive this object.
        location.timeGrid = &timeGrid();
        // The dictionary is copied before make_location_map runs, so the caller's dictionary is
        // left untouched.
        location.globalDictionary = globalDictionary;
        location.globalDictionary.make_location_map();
        return location;
    }

}
