/*
 * Implements the combined conditions. AND and OR share one base that walks its parts in order and
 * stops at the first decisive answer; XOR always asks both parts and compares them; NOT inverts
 * its part; Range tests a payoff's value against inclusive bounds. Each check passes its own form,
 * path or date, down to the parts and records its own answer through record(). Location and
 * past-read holds go to every part. Index and model names of several parts are merged with
 * sortedUnion.
 */
#include <esg/structured/conditions.hpp>
#include <esg/structured/payoffs.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <iomanip>
#include <sstream>

namespace QuantLib {

    // Example: 2.5 gives "2.500000", so a range on a payoff named p reads "p in
    // [1.000000,2.500000]".
    std::string conditionNumber(Real v) {
        std::ostringstream out;
        out << std::fixed << std::setprecision(6) << v;
        return out.str();
    }

    namespace {
        std::vector<ext::shared_ptr<ConditionMC>>
        checkedList(const std::vector<ext::shared_ptr<ConditionMC>>& conditions) {
            // A copy, so the caller's vector stays as it was and the checked list can be moved
            // into the base.
            std::vector<ext::shared_ptr<ConditionMC>> list(conditions);
            // The size is tested before any part: a one-element list holding a null part fails
            // with the size message.
            QL_REQUIRE(list.size() >= 2, "at least 2 conditions is required");
            for (Size i = 0; i < list.size(); ++i)
                QL_REQUIRE(list[i], "condition[" << i << "] is null");
            return list;
        }

    }

    LogicalListConditionMC::LogicalListConditionMC(
        std::vector<ext::shared_ptr<ConditionMC>> conditions, bool decisive, std::string separator)
    : conditions_(std::move(conditions)), decisive_(decisive), separator_(std::move(separator)) {}

    std::string LogicalListConditionMC::name() const {
        std::string n;
        // The separator goes only between parts, so three parts give "a && b && c".
        for (Size i = 0; i < conditions_.size(); ++i) {
            if (i > 0)
                n += separator_;
            n += conditions_[i]->name();
        }
        return n;
    }

    // Trace for AND (decisive false) over parts true, false, true: the second part returns false
    // and the third is never asked, so its last result stays as before. If all three are true, the
    // loop ends and record(!false) gives true.
    bool LogicalListConditionMC::check(const ScenarioPath& path) const {
        for (const auto& c : conditions_)
            if (c->check(path) == decisive_)
                return record(decisive_);
        return record(!decisive_);
    }

    bool LogicalListConditionMC::check(const Date& date) const {
        for (const auto& c : conditions_)
            if (c->check(date) == decisive_)
                return record(decisive_);
        return record(!decisive_);
    }

    // Every part gets the location, even ones a short-circuited check may skip, so any of them is
    // ready when a later check reaches it.
    void LogicalListConditionMC::setLocation(const LocationHelper& location) const {
        for (const auto& c : conditions_)
            c->setLocation(location);
    }

    void LogicalListConditionMC::holdPastReads(EvaluationHold& hold) const {
        for (const auto& c : conditions_)
            c->holdPastReads(hold);
    }

    std::vector<std::string> LogicalListConditionMC::index_names() const {
        // Starts empty and folds each part in: parts with {x, y} and {y, z} give {x, y, z}.
        std::vector<std::string> all;
        for (const auto& c : conditions_)
            all = sortedUnion(std::move(all), c->index_names());
        return all;
    }

    std::vector<std::string> LogicalListConditionMC::model_names() const {
        std::vector<std::string> all;
        for (const auto& c : conditions_)
            all = sortedUnion(std::move(all), c->model_names());
        return all;
    }

    // The vector form checks size and nulls through checkedList; decisive false makes this an AND.
    ANDConditionMC::ANDConditionMC(const std::vector<ext::shared_ptr<ConditionMC>>& conditions)
    : LogicalListConditionMC(checkedList(conditions), false, " && ") {}

    // Builds the two-element list directly, without checkedList, so a null part is not caught
    // here.
    ANDConditionMC::ANDConditionMC(const ext::shared_ptr<ConditionMC>& condition1,
                                   const ext::shared_ptr<ConditionMC>& condition2)
    : LogicalListConditionMC({condition1, condition2}, false, " && ") {}

    // Decisive true: the first true part ends the walk and the answer is true.
    ORConditionMC::ORConditionMC(const std::vector<ext::shared_ptr<ConditionMC>>& conditions)
    : LogicalListConditionMC(checkedList(conditions), true, " || ") {}

    ORConditionMC::ORConditionMC(const ext::shared_ptr<ConditionMC>& condition1,
                                 const ext::shared_ptr<ConditionMC>& condition2)
    : LogicalListConditionMC({condition1, condition2}, true, " || ") {}

    // ---- XOR ----

    XORConditionMC::XORConditionMC(const ext::shared_ptr<ConditionMC>& condition1,
                                   const ext::shared_ptr<ConditionMC>& condition2)
    : condition1_(condition1), condition2_(condition2) {
        // The first part is tested before the second, which fixes which message a caller sees when
        // both are null.
        QL_REQUIRE(condition1_, "first condition is null");
        QL_REQUIRE(condition2_, "second condition is null");
    }

    std::string XORConditionMC::name() const {
        return condition1_->name() + " xor " + condition2_->name();
    }

    bool XORConditionMC::check(const ScenarioPath& path) const {
        // Both parts are evaluated before comparing, so each records a result on every call,
        // unlike AND and OR.
        const bool a = condition1_->check(path);
        const bool b = condition2_->check(path);
        return record(a != b);
    }

    bool XORConditionMC::check(const Date& date) const {
        const bool a = condition1_->check(date);
        const bool b = condition2_->check(date);
        return record(a != b);
    }

    void XORConditionMC::setLocation(const LocationHelper& location) const {
        condition1_->setLocation(location);
        condition2_->setLocation(location);
    }

    void XORConditionMC::holdPastReads(EvaluationHold& hold) const {
        condition1_->holdPastReads(hold);
        condition2_->holdPastReads(hold);
    }

    std::vector<std::string> XORConditionMC::index_names() const {
        return sortedUnion(condition1_->index_names(), condition2_->index_names());
    }

    std::vector<std::string> XORConditionMC::model_names() const {
        return sortedUnion(condition1_->model_names(), condition2_->model_names());
    }

    // ---- NOT ----

    NOTConditionMC::NOTConditionMC(const ext::shared_ptr<ConditionMC>& condition)
    : condition_(condition) {
        // Every later method dereferences condition_ without a check, so a null part is refused
        // here.
        QL_REQUIRE(condition_, "condition is null");
    }

    std::string NOTConditionMC::name() const { return "!" + condition_->name(); }

    bool NOTConditionMC::check(const ScenarioPath& path) const {
        return record(!condition_->check(path));
    }

    bool NOTConditionMC::check(const Date& date) const { return record(!condition_->check(date)); }

    void NOTConditionMC::setLocation(const LocationHelper& location) const {
        condition_->setLocation(location);
    }

    void NOTConditionMC::holdPastReads(EvaluationHold& hold) const {
        condition_->holdPastReads(hold);
    }

    std::vector<std::string> NOTConditionMC::index_names() const {
        return condition_->index_names();
    }

    std::vector<std::string> NOTConditionMC::model_names() const {
        return condition_->model_names();
    }

    // ---- range ----

    RangeConditionMC::RangeConditionMC(const ext::shared_ptr<PayoffMC>& po, Real a, Real b)
    : lower_(a), upper_(b), payoff_(po) {
        // The bounds are checked only for NaN; infinite or reversed bounds are accepted.
        QL_REQUIRE(payoff_, "payoffMC is null");
        requireNotNaN(lower_, "range lower bound");
        requireNotNaN(upper_, "range upper bound");
    }

    std::string RangeConditionMC::name() const {
        // Bounds are written with conditionNumber, so names differ only past six decimals when the
        // bounds differ further out.
        return payoff_->name() + " in [" + conditionNumber(lower_) + "," +
               conditionNumber(upper_) + "]";
    }

    bool RangeConditionMC::check(const ScenarioPath& path) const {
        // A NaN payoff value fails both comparisons in inRange, so it records false.
        return record(inRange(payoff_->calc_payoff(path)));
    }

    bool RangeConditionMC::check(const Date& date) const {
        return record(inRange(payoff_->calc_payoff(date)));
    }

    void RangeConditionMC::setLocation(const LocationHelper& location) const {
        payoff_->setLocation(location);
    }

    void RangeConditionMC::holdPastReads(EvaluationHold& hold) const {
        payoff_->holdPastReads(hold);
    }

    std::vector<std::string> RangeConditionMC::index_names() const {
        return payoff_->index_names();
    }

    std::vector<std::string> RangeConditionMC::model_names() const {
        return payoff_->model_names();
    }

    // ---- constant ----

    ConstConditionMC::ConstConditionMC(bool value) : value_(value) { lastResult = value; }

}
