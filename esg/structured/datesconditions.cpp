/*
 * Asks an inner condition on every date of a list and combines the answers with AND or OR. The
 * constructor splits off the dates before the evaluation date, and the AND and OR constructors
 * answer those once through the inner condition's date form into pastResult_. setLocation builds
 * one interpolation point per date from today on. A path check first looks at the past answer and
 * then walks those points. setLocation must run before any path check, since walkPath reads the
 * points it fills.
 */
#include <esg/structured/datesconditions.hpp>
#include <ql/time/daycounters/actualactual.hpp>

namespace QuantLib {

    DatesConditionMC::DatesConditionMC(const ext::shared_ptr<ConditionMC>& condition,
                                       std::vector<Date> dates)
    : condition_(condition), dates_(std::move(dates)) {
        QL_REQUIRE(!dates_.empty(), "dates is empty");
        QL_REQUIRE(condition_, "condition is null");
        // pastDates_ keeps the caller's order and repeats, so foldPast asks them in that same
        // order.
        const Date today = evaluationDate();
        for (const Date& d : dates_)
            if (d < today)
                pastDates_.push_back(d);
    }

    void DatesConditionMC::foldPast(bool stopAt) {
        // The inner condition's past reads are held while the loop runs, and the loop stops at the
        // first answer equal to stopAt. For example, AND (stopAt false) over past answers true,
        // false, true returns false after the second date.
        pastResult_ = readPast([this](EvaluationHold& hold) { condition_->holdPastReads(hold); },
                               [&] {
                                   for (const Date& d : pastDates_)
                                       if (condition_->check(d) == stopAt)
                                           return stopAt;
                                   return !stopAt;
                               });
    }

    void DatesConditionMC::setLocation(const LocationHelper& location) const {
        const Date today = evaluationDate();
        holdAlone(location);
        condition_->setLocation(location);
        // Cleared so that a repeated placing replaces the earlier points rather than adding to
        // them; dates are measured against today as it stands at placing.
        interpolations_.clear();
        const DayCounter dc = ActualActual(ActualActual::ISDA);
        const TimeGridExt& grid = location.grid();
        for (const Date& d : dates_)
            if (d >= today) {
                // beyond the grid the path has no value for the date
                QL_REQUIRE(grid.dates().empty() || d <= grid.dates().back(),
                           "observation date " << d << " is beyond the scenario grid's last date "
                                               << grid.dates().back());
                interpolations_.emplace_back(d, grid, dc);
            }
    }

    void DatesConditionMC::holdPastReads(EvaluationHold& hold) const {
        condition_->holdPastReads(hold);
    }

    std::vector<std::string> DatesConditionMC::index_names() const {
        return condition_->index_names();
    }

    std::vector<std::string> DatesConditionMC::model_names() const {
        return condition_->model_names();
    }

    bool DatesConditionMC::walkPath(const ScenarioPath& path, bool stopAt) const {
        if (interpolations_.empty())
            return !stopAt;
        // The guard puts the current point back on every return, early ones included.
        ScenarioPathPointGuard guard(path);
        for (const auto& h : interpolations_) {
            path.set_current_underlyings_interp(h);
            if (condition_->check(path) == stopAt)
                return stopAt;
        }
        return !stopAt;
    }

    bool DatesConditionMC::walkDates(const Date& d, bool stopAt) const {
        // Because t <= d < today, only dates already past are asked, even if they were still
        // future at construction.
        QL_REQUIRE(d < evaluationDate(), "date must be earlier than evaluationDate");
        for (const Date& t : dates_)
            if (t <= d && condition_->check(t) == stopAt)
                return stopAt;
        return !stopAt;
    }

    ANDDatesConditionMC::ANDDatesConditionMC(const ext::shared_ptr<ConditionMC>& condition,
                                             std::vector<Date> dates)
    : DatesConditionMC(condition, std::move(dates)) {
        // AND stops at the first false; with no past date the answer is true.
        foldPast(false);
    }

    std::string ANDDatesConditionMC::name() const { return "ANDDates(" + condition_->name() + ")"; }

    bool ANDDatesConditionMC::check(const ScenarioPath& path) const {
        // A false past answer settles the AND for every path, so no walk is needed.
        if (!pastResult_)
            return record(false);
        return record(walkPath(path, false));
    }

    bool ANDDatesConditionMC::check(const Date& date) const {
        return record(walkDates(date, false));
    }

    ORDatesConditionMC::ORDatesConditionMC(const ext::shared_ptr<ConditionMC>& condition,
                                           std::vector<Date> dates)
    : DatesConditionMC(condition, std::move(dates)) {
        // OR stops at the first true; with no past date the answer is false.
        foldPast(true);
    }

    std::string ORDatesConditionMC::name() const { return "ORDates(" + condition_->name() + ")"; }

    bool ORDatesConditionMC::check(const ScenarioPath& path) const {
        // A true past answer settles the OR for every path.
        if (pastResult_)
            return record(true);
        return record(walkPath(path, true));
    }

    bool ORDatesConditionMC::check(const Date& date) const { return record(walkDates(date, true)); }

}
