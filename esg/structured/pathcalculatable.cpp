/*
 * Implements the shared steps behind evaluating payoffs and conditions on stored scenarios.
 * get_scenarioPath places the object on the reader's layout and wraps one scenario's multipath;
 * when a hold is given, the placing runs through that hold. The three pathAt forms then set the
 * path's current point by date, grid index or time. calculate_path and check_path are one-shot
 * wrappers: each creates a local hold, builds the positioned path and evaluates it.
 * ScenarioPathPointGuard saves the current point in the path's savedPoints at the current nesting
 * depth and writes it back on restore or destruction, so nested guards must end in reverse order.
 */
#include <esg/structured/pathcalculatable.hpp>
#include <esg/evolver/scenarioresultreader.hpp>
#include <ql/settings.hpp>
#include <ql/time/daycounters/actualactual.hpp>
#include <algorithm>
#include <stdexcept>

namespace QuantLib {

    // Copies the keys in std::map order, that is ascending by key.
    std::vector<std::string> LocationHelper::keys() const {
        std::vector<std::string> k;
        k.reserve(location_map.size());
        for (const auto& e : location_map)
            k.push_back(e.first);
        return k;
    }

    const TimeGridExt& LocationHelper::grid() const {
        // timeGrid is a non-owned pointer that stays null until a layout sets it, so this check
        // stands between a caller and a null dereference.
        QL_REQUIRE(timeGrid != nullptr, "the scenario location has no time grid");
        return *timeGrid;
    }

    Date evaluationDate() { return Settings::instance().evaluationDate(); }

    // Takes `a` by value so the caller's list is untouched; after sorting, unique plus erase drops
    // the now-adjacent repeats, e.g. {"b","a"} and {"a","c"} give {"a","b","c"}.
    std::vector<std::string> sortedUnion(std::vector<std::string> a,
                                         const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        std::sort(a.begin(), a.end());
        a.erase(std::unique(a.begin(), a.end()), a.end());
        return a;
    }

    // Default for objects whose date forms read nothing a placing rewrites; composite payoffs
    // override it to forward to their parts.
    void PathCalculatableMC::holdPastReads(EvaluationHold&) const {}

    ScenarioPath PathCalculatableMC::get_scenarioPath(Size scenCount,
                                                      const ScenarioResultReader& scenRes,
                                                      const Calendar& calendar,
                                                      EvaluationHold* hold) const {
        // A fresh layout is built on every call; timeGrid points into scenRes, so the reader must
        // outlive every evaluation of the placed object.
        LocationHelper location;
        location.location_map = scenRes.location_map();
        location.timeGrid = &scenRes.grid();
        location.calendar = calendar;
        location.hold = hold;
        // With a hold, the placing runs inside setUpPricing so it happens under that hold; the
        // lambda captures `location` by reference.
        if (hold != nullptr)
            hold->setUpPricing([&] { setLocation(location); });
        else
            setLocation(location);
        // The path gets the reader's asset count, the multipath of scenario scenCount and the
        // reader's grid.
        return ScenarioPath(scenCount, Size(scenRes.assetNum()), scenRes.multiPath_ptr(scenCount),
                            scenRes.grid());
    }

    ScenarioPath PathCalculatableMC::pathAt(Size scenCount, const Date& date,
                                            const ScenarioResultReader& scenRes,
                                            const Calendar& calendar,
                                            EvaluationHold& hold) const {
        // The object is placed before the date is validated, so a rejected date still leaves it
        // placed on this reader's layout.
        ScenarioPath path = get_scenarioPath(scenCount, scenRes, calendar, &hold);
        // A date equal to the evaluation date passes.
        QL_REQUIRE(date >= evaluationDate(), "date must be later than evaluationDate");
        // past the grid's end the interpolation would invent a value
        scenRes.requireNotAfterMaxDate(date);
        // Interpolates linearly between the grid points around `date`, measuring time with
        // Actual/Actual (ISDA) year fractions.
        LinearInterpolationHelper h(date, *path.timeGrid, ActualActual(ActualActual::ISDA));
        path.set_current_underlyings_interp(h);
        return path;
    }

    ScenarioPath PathCalculatableMC::pathAt(Size scenCount, Size t_pos,
                                            const ScenarioResultReader& scenRes,
                                            const Calendar& calendar,
                                            EvaluationHold& hold) const {
        ScenarioPath path = get_scenarioPath(scenCount, scenRes, calendar, &hold);
        // t_pos is zero-based: on a grid of 5 points, 0 to 4 are accepted and 5 throws
        // std::out_of_range.
        if (t_pos >= path.timeGrid->size())
            throw std::out_of_range("t_pos " + std::to_string(t_pos) +
                                    " is beyond the archive's grid of " +
                                    std::to_string(path.timeGrid->size()) + " points");
        path.set_current_underlyings(t_pos);
        return path;
    }

    ScenarioPath PathCalculatableMC::pathAt(Size scenCount, Time t,
                                            const ScenarioResultReader& scenRes,
                                            const Calendar& calendar,
                                            EvaluationHold& hold) const {
        ScenarioPath path = get_scenarioPath(scenCount, scenRes, calendar, &hold);
        // Unlike the index form, no bound is checked here before the point is set.
        path.set_current_underlyings(t, 0);
        return path;
    }

    Real PayoffMC::calculate_path(Size scenCount, const Date& date,
                                  const ScenarioResultReader& scenRes,
                                  const Calendar& calendar) const {
        // The hold is local, so whatever it takes is held only until calc_payoff has returned.
        EvaluationHold hold;
        return calc_payoff(pathAt(scenCount, date, scenRes, calendar, hold));
    }

    Real PayoffMC::calculate_path(Size scenCount, Size t_pos, const ScenarioResultReader& scenRes,
                                  const Calendar& calendar) const {
        EvaluationHold hold;
        return calc_payoff(pathAt(scenCount, t_pos, scenRes, calendar, hold));
    }

    Real PayoffMC::calculate_path(Size scenCount, Time t, const ScenarioResultReader& scenRes,
                                  const Calendar& calendar) const {
        EvaluationHold hold;
        return calc_payoff(pathAt(scenCount, t, scenRes, calendar, hold));
    }

    // Without a hold the caller keeps the payoff to itself, so nothing is taken.
    void PayoffMC::holdAlone(const LocationHelper& location) const {
        if (location.hold != nullptr)
            holdAlone(*location.hold);
    }

    void PayoffMC::holdAlone(EvaluationHold& hold) const {
        // The label is passed as a callable, so name() is evaluated only if takeAlone invokes it.
        hold.takeAlone(this, [this] { return "payoff " + name(); });
    }

    // The name is ignored; only one answer is kept.
    bool ConditionMC::get_result_bool(const std::string&) const { return lastResult; }

    void ConditionMC::holdAlone(const LocationHelper& location) const {
        if (location.hold != nullptr)
            location.hold->takeAlone(this, [this] { return "condition " + name(); });
    }

    // The request is ignored.
    Real ConditionMC::get_result_value(const ResultRequest&) const {
        return lastResult ? 1.0 : 0.0;
    }

    bool ConditionMC::check_path(Size scenCount, const Date& date,
                                 const ScenarioResultReader& scenRes,
                                 const Calendar& calendar) const {
        EvaluationHold hold;
        return check(pathAt(scenCount, date, scenRes, calendar, hold));
    }

    bool ConditionMC::check_path(Size scenCount, Size t_pos, const ScenarioResultReader& scenRes,
                                 const Calendar& calendar) const {
        EvaluationHold hold;
        return check(pathAt(scenCount, t_pos, scenRes, calendar, hold));
    }

    bool ConditionMC::check_path(Size scenCount, Time t, const ScenarioResultReader& scenRes,
                                 const Calendar& calendar) const {
        EvaluationHold hold;
        return check(pathAt(scenCount, t, scenRes, calendar, hold));
    }

    // level_ is the nesting depth at construction; the buffer grows only when it is shorter than
    // this level, so later guards at the same depth reuse its vector. Example: the first guard
    // saves at slot 0 and raises the depth to 1; a nested guard saves at slot 1 and raises it to
    // 2.
    ScenarioPathPointGuard::ScenarioPathPointGuard(const ScenarioPath& path)
    : path_(path), level_(path.savedDepth), time_(path.current_time),
      tPos_(path.current_t_pos), date_(path.current_date) {
        if (path.savedPoints.size() <= level_)
            path.savedPoints.resize(level_ + 1);
        const double* cur = path.current_underlyings.get();
        // Copies exactly assetNum values from the current point.
        path.savedPoints[level_].assign(cur, cur + path.assetNum);
        ++path.savedDepth;
    }

    // Restores before the depth drops, so an enclosing guard finds its own slot untouched.
    ScenarioPathPointGuard::~ScenarioPathPointGuard() {
        restore();
        --path_.savedDepth;
    }

    // Can be called repeatedly; it overwrites current_underlyings in place, so that buffer must
    // still hold assetNum values.
    void ScenarioPathPointGuard::restore() const {
        const std::vector<double>& saved = path_.savedPoints[level_];
        std::copy(saved.begin(), saved.end(), path_.current_underlyings.get());
        path_.current_time = time_;
        path_.current_t_pos = tPos_;
        path_.current_date = date_;
    }

}
