/*
 * Makes an index a path payoff: setLocation finds the lower-cased name's row in the location map
 * and stores it in location_ (through takeAlike when the location carries a hold), and the path
 * form then reads that row. The date form reads QuantLib's stored fixings. IndexPayoffMC owns an
 * IndexMC of its name and forwards to it, holding the stored fixings for a store while adding.
 */
#include <esg/structured/indexpayoff.hpp>
#include <esg/utilities/nameutils.hpp>
#include <ql/time/calendars/nullcalendar.hpp>

namespace QuantLib {

    IndexMC::IndexMC(std::string name) : name_(std::move(name)) {}

    // NullCalendar counts every date as a business day, so isValidFixingDate accepts any date.
    Calendar IndexMC::fixingCalendar() const { return NullCalendar(); }

    bool IndexMC::isValidFixingDate(const Date& fixingDate) const {
        return fixingCalendar().isBusinessDay(fixingDate);
    }

    Real IndexMC::fixing(const Date& fixingDate, bool) const {
        // A date never stored reads as Null<Real>(), which the check turns into the "Missing"
        // error.
        const Real stored = timeSeries()[fixingDate];
        QL_REQUIRE(stored != Null<Real>(), "Missing " << name() << " fixing for " << fixingDate);
        return stored;
    }

    Real IndexMC::calc_payoff(const ScenarioPath& path) const {
        return path.current_underlyings[location_];
    }

    Real IndexMC::calc_payoff(const Date& date) const { return fixing(date, false); }

    void IndexMC::setLocation(const LocationHelper& location) const {
        const std::string key = nameutils::lower(name_);
        auto it = location.location_map.find(key);
        QL_REQUIRE(it != location.location_map.end(),
                   "index does not exist in scenario - " << key);
        const Size row = it->second;
        // The key is the row, so holds placing this index on the same row share it, and only the
        // first writes location_; without a hold, location_ is written directly.
        if (location.hold != nullptr)
            location.hold->takeAlike(
                this, row, [&] { location_ = row; }, [this] { return "payoff " + name(); });
        else
            location_ = row;
    }

    IndexPayoffMC::IndexPayoffMC(std::string name)
    : name_(name), indexMC_(ext::make_shared<IndexMC>(std::move(name))) {}

    Real IndexPayoffMC::calc_payoff(const ScenarioPath& path) const {
        return indexMC_->calc_payoff(path);
    }

    Real IndexPayoffMC::calc_payoff(const Date& date) const { return indexMC_->calc_payoff(date); }

    void IndexPayoffMC::setLocation(const LocationHelper& location) const {
        indexMC_->setLocation(location);
    }

    std::vector<std::string> IndexPayoffMC::index_names() const {
        return indexMC_->index_names();
    }

    std::vector<std::string> IndexPayoffMC::model_names() const {
        return indexMC_->model_names();
    }

    void IndexPayoffMC::addFixing(const Date& fixingDate, Real fixing, bool forceOverwrite) {
        // Waits for running pricings that read stored fixings; taken inside another
        // FixingsStoreHold of this thread, it takes nothing.
        const FixingsStoreHold store;
        indexMC_->addFixing(fixingDate, fixing, forceOverwrite);
    }

    void IndexPayoffMC::addFixings(const std::vector<Date>& fixingDates,
                                   const std::vector<Real>& fixings, bool forceOverwrite) {
        // Checked before the hold is taken, so a short fixings vector stores nothing; values past
        // the last date are not read.
        QL_REQUIRE(fixings.size() >= fixingDates.size(),
                   "fixings (" << fixings.size() << ") are fewer than fixingDates ("
                               << fixingDates.size() << ")");
        const FixingsStoreHold store;
        indexMC_->addFixings(fixingDates.begin(), fixingDates.end(), fixings.begin(),
                             forceOverwrite);
    }

    Real IndexPayoffMC::fixing(const Date& fixingDate, bool forecastTodaysFixing) const {
        return indexMC_->fixing(fixingDate, forecastTodaysFixing);
    }

}
