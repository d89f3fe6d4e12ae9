/*
 * Holds the out-of-line parts of the comparison conditions: the tolerant equality tests, the
 * naming and forwarding shared by the three operand forms, and the eighteen free operators. Each
 * form forwards the layout and holding calls to the payoffs it holds. The comparison itself is
 * left to the templates in the header.
 */
#include <esg/structured/relationalconditions.hpp>
#include <esg/structured/conditions.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <cmath>

namespace QuantLib {

    namespace {
        const Real equalityTolerance = 2.220446049250313e-16;  // 2^-52
    }

    // The test is strictly below the tolerance: with l = 1 and r = 1 + 2^-52 the difference equals
    // the tolerance, so this is false and NotEqual below is false as well; a NaN difference fails
    // both comparisons.
    bool relation::Equal::holds(Real l, Real r) { return std::fabs(l - r) < equalityTolerance; }

    bool relation::NotEqual::holds(Real l, Real r) {
        return std::fabs(l - r) > equalityTolerance;
    }

    RelationalConditionMC::RelationalConditionMC(const ext::shared_ptr<PayoffMC>& po1,
                                                 const ext::shared_ptr<PayoffMC>& po2)
    : po1_(po1), po2_(po2) {}

    // operand_ is still empty while this base is being built and is filled by the derived
    // template's constructor, so a name taken after construction carries the operator, e.g. "x<y".
    std::string RelationalConditionMC::name() const {
        return po1_->name() + operand_ + po2_->name();
    }

    void RelationalConditionMC::setLocation(const LocationHelper& location) const {
        po1_->setLocation(location);
        po2_->setLocation(location);
    }

    void RelationalConditionMC::holdPastReads(EvaluationHold& hold) const {
        po1_->holdPastReads(hold);
        po2_->holdPastReads(hold);
    }

    std::vector<std::string> RelationalConditionMC::index_names() const {
        // The two parts' lists are merged through sortedUnion, with the first part's list given
        // first.
        return sortedUnion(po1_->index_names(), po2_->index_names());
    }

    std::vector<std::string> RelationalConditionMC::model_names() const {
        return sortedUnion(po1_->model_names(), po2_->model_names());
    }

    RelationalConstConditionMC::RelationalConstConditionMC(const ext::shared_ptr<PayoffMC>& po1,
                                                           Real v)
    : po1_(po1), v_(requireNotNaN(v, "comparison constant")) {}

    std::string RelationalConstConditionMC::name() const {
        return po1_->name() + operand_ + conditionNumber(v_);
    }

    void RelationalConstConditionMC::setLocation(const LocationHelper& location) const {
        po1_->setLocation(location);
    }

    void RelationalConstConditionMC::holdPastReads(EvaluationHold& hold) const {
        po1_->holdPastReads(hold);
    }

    std::vector<std::string> RelationalConstConditionMC::index_names() const {
        // An empty second list keeps the one-part forms on the same sortedUnion call as the
        // two-part form.
        return sortedUnion(po1_->index_names(), {});
    }

    std::vector<std::string> RelationalConstConditionMC::model_names() const {
        return sortedUnion(po1_->model_names(), {});
    }

    RelationalReverseConstConditionMC::RelationalReverseConstConditionMC(
        Real v, const ext::shared_ptr<PayoffMC>& po2)
    : v_(requireNotNaN(v, "comparison constant")), po2_(po2) {}

    std::string RelationalReverseConstConditionMC::name() const {
        return conditionNumber(v_) + operand_ + po2_->name();
    }

    void RelationalReverseConstConditionMC::setLocation(const LocationHelper& location) const {
        po2_->setLocation(location);
    }

    void RelationalReverseConstConditionMC::holdPastReads(EvaluationHold& hold) const {
        po2_->holdPastReads(hold);
    }

    std::vector<std::string> RelationalReverseConstConditionMC::index_names() const {
        return sortedUnion(po2_->index_names(), {});
    }

    std::vector<std::string> RelationalReverseConstConditionMC::model_names() const {
        return sortedUnion(po2_->model_names(), {});
    }

// Each use defines three operators for one relation: payoff against payoff, payoff against number,
// and number against payoff. Each returns a new condition of the matching class from the header.
#define ESG_STRUCTURED_RELATION_OPERATORS(OP, NAME)                                             \
    ext::shared_ptr<ConditionMC> operator OP(const ext::shared_ptr<PayoffMC>& p,                \
                                             const ext::shared_ptr<PayoffMC>& q) {              \
        return ext::make_shared<NAME##ConditionMC>(p, q);                                      \
    }                                                                                           \
    ext::shared_ptr<ConditionMC> operator OP(const ext::shared_ptr<PayoffMC>& p, Real v) {      \
        return ext::make_shared<NAME##ConstConditionMC>(p, v);                                 \
    }                                                                                           \
    ext::shared_ptr<ConditionMC> operator OP(Real v, const ext::shared_ptr<PayoffMC>& p) {      \
        return ext::make_shared<NAME##ReverseConstConditionMC>(v, p);                          \
    }

    // Each NAME prefix must match the one given to ESG_STRUCTURED_RELATION in the header; for
    // example, Equal yields EqualConditionMC, EqualConstConditionMC and
    // EqualReverseConstConditionMC.
    ESG_STRUCTURED_RELATION_OPERATORS(<, LessThan)
    ESG_STRUCTURED_RELATION_OPERATORS(<=, LessThanEqual)
    ESG_STRUCTURED_RELATION_OPERATORS(==, Equal)
    ESG_STRUCTURED_RELATION_OPERATORS(!=, NotEqual)
    ESG_STRUCTURED_RELATION_OPERATORS(>, GreaterThan)
    ESG_STRUCTURED_RELATION_OPERATORS(>=, GreaterThanEqual)

#undef ESG_STRUCTURED_RELATION_OPERATORS

}
