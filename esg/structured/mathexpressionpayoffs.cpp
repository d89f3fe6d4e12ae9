/*
 * Implements the shared base of the formula payoff and condition. Placing checks the formula once
 * for refused constructs, then checks its names against local, global and scenario-item names. It
 * places the local payoffs and conditions the formula names and compiles the formula. Numbers and
 * arrays are copied into the compiled formula; payoffs, conditions and items get variable slots.
 * evaluate fills those slots from the path and reads the value. The checks and the placing of
 * local payoffs run on every placing, even when an equal binding lets the compiled formula be
 * kept. The two subclasses differ only in how they turn the value into an answer.
 */
#include <esg/structured/mathexpressionpayoffs.hpp>
#include <esg/math/expression/mathexpression.hpp>
#include <esg/utilities/nameutils.hpp>
#include <algorithm>
#include <limits>

namespace QuantLib {

    namespace {
        //! the bound scalar names as the parser orders them: case-insensitively
        std::string joinedNames(std::vector<std::string> names) {
            // stable_sort on the lower-cased names keeps names that differ only in case in the
            // order they were added. {"b","A","a"} becomes "A,a,b".
            std::stable_sort(names.begin(), names.end(),
                             [](const std::string& a, const std::string& b) {
                                 return nameutils::lower(a) < nameutils::lower(b);
                             });
            std::string joined;
            for (Size i = 0; i < names.size(); ++i)
                joined += (i > 0 ? "," : "") + names[i];
            return joined;
        }
    }

    MathExpressionMC::MathExpressionMC(std::string expr,
                                       const MathExpressionLocalDictionary& dictionary)
    : expr_(std::move(expr)), localDictionary_(dictionary) {}

    MathExpressionMC::~MathExpressionMC() = default;

    void MathExpressionMC::_setLocation(const LocationHelper& location) const {
        try {
            place(location);
        } catch (...) {
            forget(); // a failed placing leaves nothing compiled
            throw;
        }
    }

    // names_ is not cleared, because it depends only on the formula text.
    void MathExpressionMC::forget() const {
        expression_.reset();
        binding_ = MathExpressionBinding();
        itemLocations_.clear();
        itemValues_.clear();
        payoffSlots_.clear();
        conditionSlots_.clear();
    }

    void MathExpressionMC::place(const LocationHelper& location) const {
        if (!names_) {
            // The refusal check sits inside the names_ test. A refused formula never sets names_,
            // so every later placing checks and fails again.
            const std::string refused = MathExpression::refusal(expr_);
            QL_REQUIRE(refused.empty(), MathExpression::quoted(expr_) << " -> " << refused);
            names_ = std::make_unique<const MathExpressionNames>(expr_);
        }
        const MathExpressionNames& names = *names_;

        const auto& globals = location.globalDictionary.data();
        const auto& items = location.location_map;
        const auto& locals = localDictionary_.data();
        // Every local key is checked, whether or not the formula names it, and this happens before
        // the unknown-name check.
        for (const auto& e : locals) {
            QL_REQUIRE(globals.find(e.first) == globals.end(),
                       "variable is duplicated in GlobalVariableDictionary - " << e.first);
            QL_REQUIRE(items.find(e.first) == items.end(),
                       "variable is duplicated in Scenario Items - " << e.first);
        }
        for (Size i = 0; i < names.keys.size(); ++i) {
            const std::string& key = names.keys[i];
            // Dictionaries are looked up with the lower-cased key, so a name written "Spot"
            // matches "spot". The message shows the name as written, found through the shared
            // index.
            QL_REQUIRE(locals.count(key) > 0 || globals.count(key) > 0 || items.count(key) > 0,
                       "unknown variable - " << MathExpression::quoted(names.asWritten[i]));
        }
        // the named locals: numbers and arrays, or payoffs and conditions placed too
        for (const auto& e : locals) {
            // Named local payoffs and conditions are placed here, before the binding comparison.
            // They reach the new layout even when the compiled formula is kept, and the slots hold
            // the same shared objects.
            const std::string& key = e.first;
            if (!names.contains(key))
                continue;
            switch (e.second.first) {
              case VariableDictionary::ValueItem:
              case VariableDictionary::ArrayItem:
                break;
              case VariableDictionary::PayoffItem:
                localDictionary_.get<ext::shared_ptr<PayoffMC>>(key)->setLocation(location);
                break;
              case VariableDictionary::ConditionItem:
                localDictionary_.get<ext::shared_ptr<ConditionMC>>(key)->setLocation(location);
                break;
              // An unknown kind fails before anything is compiled. This lets the second switch
              // treat its default as a condition.
              default:
                QL_FAIL("unknown variable Item type in MathExpressionDictionary - "
                        << key << " : " << e.second.first);
            }
        }

        // The binding covers items and globals only. Locals are left out because their values are
        // fixed in localDictionary_ at construction.
        MathExpressionBinding binding(location, names);
        if (expression_ && binding == binding_)
            return; // bound as before: the compiled formula stays
        forget();

        auto expression = std::make_unique<MathExpression>();
        std::vector<std::string> scalars;
        std::vector<std::pair<ext::shared_ptr<PayoffMC>, Real*>> payoffSlots;
        std::vector<std::pair<ext::shared_ptr<ConditionMC>, Real*>> conditionSlots;
        // locals: numbers are constants, arrays copied, payoffs and conditions get a slot
        for (const auto& e : locals) {
            const std::string& key = e.first;
            if (!names.contains(key) || !expression->isAvailable(key))
                continue;
            switch (e.second.first) {
              case VariableDictionary::ValueItem:
                expression->addConstant(key, localDictionary_.get<double>(key));
                scalars.push_back(key);
                break;
              case VariableDictionary::ArrayItem: {
                  const auto arr = localDictionary_.get<std::vector<double>>(key);
                  // An empty array adds nothing to the expression, so its name stays unbound.
                  if (!arr.empty()) {
                      Size v = expression->addVector(key, arr.size());
                      std::copy(arr.begin(), arr.end(), expression->vector(v));
                  }
                  break;
              }
              case VariableDictionary::PayoffItem:
                // The slot is a pointer into the expression. evaluate writes the payoff's value
                // there before each call to value().
                payoffSlots.emplace_back(localDictionary_.get<ext::shared_ptr<PayoffMC>>(key),
                                         expression->variable(expression->addVariable(key)));
                scalars.push_back(key);
                break;
              default: // a condition: every other kind failed above
                conditionSlots.emplace_back(
                    localDictionary_.get<ext::shared_ptr<ConditionMC>>(key),
                    expression->variable(expression->addVariable(key)));
                scalars.push_back(key);
                break;
            }
        }
        // globals: copied in; the formula never refers to the location afterwards
        const std::vector<std::string> globalScalars =
            location.globalDictionary.bindNamed(*expression, names.keys);
        // scalars serves only the failure message below. It lists the bound scalar names and
        // leaves out arrays.
        scalars.insert(scalars.end(), globalScalars.begin(), globalScalars.end());
        // scenario items: copied from the path at each evaluation
        std::vector<Size> itemLocations;
        std::vector<Real*> itemValues;
        // Items are bound last, after locals and globals. Their rows are copied from the path on
        // each evaluation.
        for (const auto& item : binding.items) {
            if (!expression->isAvailable(item.first))
                continue;
            itemLocations.push_back(item.second);
            itemValues.push_back(expression->variable(expression->addVariable(item.first)));
            scalars.push_back(item.first);
        }

        const std::string failure = expression->tryCompile(expr_);
        QL_REQUIRE(failure.empty(), MathExpression::quoted(expr_)
                                        << " -> " << failure << " , variables : ["
                                        << joinedNames(scalars) << "]");
        expression_ = std::move(expression);
        binding_ = std::move(binding);
        itemLocations_ = std::move(itemLocations);
        itemValues_ = std::move(itemValues);
        payoffSlots_ = std::move(payoffSlots);
        conditionSlots_ = std::move(conditionSlots);
    }

    Real MathExpressionMC::evaluate(const ScenarioPath& path) const {
        // NaN is returned before the first placing and after a failed one, since forget resets
        // expression_.
        if (!expression_)
            return std::numeric_limits<Real>::quiet_NaN();
        // Every payoff and condition slot is computed on every evaluation, whichever branch of the
        // formula ends up using it.
        for (const auto& s : payoffSlots_)
            *s.second = s.first->calc_payoff(path);
        for (const auto& s : conditionSlots_)
            *s.second = s.first->check(path) ? 1.0 : 0.0;
        const double* current = path.current_underlyings.get();
        for (Size i = 0; i < itemLocations_.size(); ++i)
            *itemValues_[i] = current[itemLocations_[i]];
        return expression_->value();
    }

    void MathExpressionMC::failAtDate(const std::string& kind, const Date& date) const {
        QL_FAIL(kind << "(" << MathExpression::quoted(expr_) << ") has no value at the past date " << date
                     << ": a formula is evaluated on scenario paths only");
    }

    MathExpressionPayoffMC::MathExpressionPayoffMC(std::string expr,
                                                   const MathExpressionLocalDictionary& dictionary)
    : MathExpressionMC(std::move(expr), dictionary) {}

    std::string MathExpressionPayoffMC::name() const {
        return "MathExpressionPayoffMC(" + expr_ + ")";
    }

    Real MathExpressionPayoffMC::calc_payoff(const ScenarioPath& path) const {
        // The value is passed through record before it is returned, like every payoff.
        return record(evaluate(path));
    }

    Real MathExpressionPayoffMC::calc_payoff(const Date& date) const {
        // failAtDate never returns, so no value follows.
        failAtDate("MathExpressionPayoffMC", date);
    }

    void MathExpressionPayoffMC::setLocation(const LocationHelper& location) const {
        holdAlone(location);
        _setLocation(location);
    }

    MathExpressionConditionMC::MathExpressionConditionMC(
        std::string expr, const MathExpressionLocalDictionary& dictionary)
    : MathExpressionMC(std::move(expr), dictionary) {}

    std::string MathExpressionConditionMC::name() const {
        return "MathExpressionConditionMC(" + expr_ + ")";
    }

    bool MathExpressionConditionMC::check(const ScenarioPath& path) const {
        // NaN != 0, so a NaN value holds
        return record(evaluate(path) != 0.0);
    }

    bool MathExpressionConditionMC::check(const Date& date) const {
        // failAtDate never returns, so no answer follows.
        failAtDate("MathExpressionConditionMC", date);
    }

    void MathExpressionConditionMC::setLocation(const LocationHelper& location) const {
        holdAlone(location);
        _setLocation(location);
    }

}
