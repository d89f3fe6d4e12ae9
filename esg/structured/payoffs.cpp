/*
 * Builds payoff expression trees: constant leaves, a conditional node that picks one of two
 * payoffs, unary nodes that combine one payoff with a constant, binary nodes over two payoffs, and
 * min/max over a list. Composite nodes forward setLocation and holdPastReads to their children, so
 * placing the root places the whole tree. Evaluations pass their result through record, and name()
 * builds a formula string from the children's names. The free operators build these nodes from
 * shared pointers and reals. Constructors reject NaN constants, and the unary, binary and list
 * nodes reject null children.
 */
#include <esg/structured/payoffs.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <limits>

namespace QuantLib {

    namespace {
        // std::to_string prints six fixed decimals, so 2.5 becomes "2.500000" and 1e-7 becomes
        // "0.000000".
        std::string num(Real v) { return std::to_string(v); }
    }

    // ---- constant and conditional ----

    ConstantPayoffMC::ConstantPayoffMC(Real v)
    : v_(requireNotNaN(v, "constant payoff value")) {}

    // A constant is named by its formatted value.
    std::string ConstantPayoffMC::name() const { return num(v_); }

    // Returned as a PayoffMC pointer so it can serve directly as a child node.
    ext::shared_ptr<PayoffMC> MakeConstantPayoffMCPtr(Real v) {
        return ext::make_shared<ConstantPayoffMC>(v);
    }

    ConditionPayoffMC::ConditionPayoffMC(ext::shared_ptr<ConditionMC> conditionMC,
                                         ext::shared_ptr<PayoffMC> payoffMCTrue,
                                         ext::shared_ptr<PayoffMC> payoffMCFalse)
    : conditionMC_(std::move(conditionMC)), payoffMCTrue_(std::move(payoffMCTrue)),
      payoffMCFalse_(std::move(payoffMCFalse)) {}

    // The real branch is wrapped in a constant payoff, whose constructor rejects NaN.
    ConditionPayoffMC::ConditionPayoffMC(ext::shared_ptr<ConditionMC> conditionMC, Real vTrue,
                                         ext::shared_ptr<PayoffMC> payoffMCFalse)
    : ConditionPayoffMC(std::move(conditionMC), MakeConstantPayoffMCPtr(vTrue),
                        std::move(payoffMCFalse)) {}

    // Same wrapping, for the false branch.
    ConditionPayoffMC::ConditionPayoffMC(ext::shared_ptr<ConditionMC> conditionMC,
                                         ext::shared_ptr<PayoffMC> payoffMCTrue, Real vFalse)
    : ConditionPayoffMC(std::move(conditionMC), std::move(payoffMCTrue),
                        MakeConstantPayoffMCPtr(vFalse)) {}

    // Both branches become constant payoffs.
    ConditionPayoffMC::ConditionPayoffMC(ext::shared_ptr<ConditionMC> conditionMC, Real vTrue,
                                         Real vFalse)
    : ConditionPayoffMC(std::move(conditionMC), MakeConstantPayoffMCPtr(vTrue),
                        MakeConstantPayoffMCPtr(vFalse)) {}

    // Only the branches appear, not the condition, e.g. "true(1.000000), false(0.000000)".
    std::string ConditionPayoffMC::name() const {
        return "true(" + payoffMCTrue_->name() + "), false(" + payoffMCFalse_->name() + ")";
    }

    // The condition is checked first, then only the chosen branch is evaluated; the other branch's
    // recorded value stays as it was.
    Real ConditionPayoffMC::calc_payoff(const ScenarioPath& path) const {
        return record(conditionMC_->check(path) ? payoffMCTrue_->calc_payoff(path)
                                                : payoffMCFalse_->calc_payoff(path));
    }

    Real ConditionPayoffMC::calc_payoff(const Date& date) const {
        return record(conditionMC_->check(date) ? payoffMCTrue_->calc_payoff(date)
                                                : payoffMCFalse_->calc_payoff(date));
    }

    // All three children are placed, because any path may choose either branch.
    void ConditionPayoffMC::setLocation(const LocationHelper& location) const {
        conditionMC_->setLocation(location);
        payoffMCTrue_->setLocation(location);
        payoffMCFalse_->setLocation(location);
    }

    void ConditionPayoffMC::holdPastReads(EvaluationHold& hold) const {
        conditionMC_->holdPastReads(hold);
        payoffMCTrue_->holdPastReads(hold);
        payoffMCFalse_->holdPastReads(hold);
    }

    // The three lists are merged pairwise, giving one sorted list with no repeats.
    std::vector<std::string> ConditionPayoffMC::index_names() const {
        return sortedUnion(sortedUnion(conditionMC_->index_names(), payoffMCTrue_->index_names()),
                           payoffMCFalse_->index_names());
    }

    std::vector<std::string> ConditionPayoffMC::model_names() const {
        return sortedUnion(sortedUnion(conditionMC_->model_names(), payoffMCTrue_->model_names()),
                           payoffMCFalse_->model_names());
    }

    // ---- unary ----

    UnaryPayoffMC::UnaryPayoffMC(ext::shared_ptr<PayoffMC> po) : po_(std::move(po)) {
        // Checked after the move, on the member itself.
        QL_REQUIRE(po_, "payoffMC is null");
    }

    // Placing forwards to the single child.
    void UnaryPayoffMC::setLocation(const LocationHelper& location) const {
        po_->setLocation(location);
    }

    void UnaryPayoffMC::holdPastReads(EvaluationHold& hold) const {
        po_->holdPastReads(hold);
    }

    IdentityPayoffMC::IdentityPayoffMC(ext::shared_ptr<PayoffMC> po)
    : UnaryFunctionPayoffMC(std::move(po)) {}

    // Written as an explicit multiplication by one.
    std::string IdentityPayoffMC::name() const { return "(+1)*" + po_->name(); }

    // Unary plus is the identity node under another class name.
    PlusPayoffMC::PlusPayoffMC(ext::shared_ptr<PayoffMC> po) : IdentityPayoffMC(std::move(po)) {}

    // Both coefficients must be numbers; the name reads multiple*x+spread.
    LinearPayoffMC::LinearPayoffMC(ext::shared_ptr<PayoffMC> po, Real multiple, Real spread)
    : UnaryFunctionPayoffMC(std::move(po)), multiple_(requireNotNaN(multiple, "multiple")),
      spread_(requireNotNaN(spread, "spread")) {}

    std::string LinearPayoffMC::name() const {
        // Example: multiple 2 and spread 0.5 on "S" give "2.000000*S+0.500000".
        return num(multiple_) + "*" + po_->name() + "+" + num(spread_);
    }

    // reverse_ decides which side of the name the constant is written on.
    AdditionConstPayoffMC::AdditionConstPayoffMC(ext::shared_ptr<PayoffMC> po, Real v,
                                                 bool reverse)
    : UnaryFunctionPayoffMC(std::move(po)), reverse_(reverse),
      v_(requireNotNaN(v, "constant")) {}

    std::string AdditionConstPayoffMC::name() const {
        return reverse_ ? num(v_) + "+" + po_->name() : po_->name() + "+" + num(v_);
    }

    // The reverse form only sets the reverse flag.
    AdditionConstReversePayoffMC::AdditionConstReversePayoffMC(Real v,
                                                               ext::shared_ptr<PayoffMC> po)
    : AdditionConstPayoffMC(std::move(po), v, true) {}

    SubtractionConstPayoffMC::SubtractionConstPayoffMC(ext::shared_ptr<PayoffMC> po, Real v)
    : UnaryFunctionPayoffMC(std::move(po)), v_(requireNotNaN(v, "constant")) {}

    std::string SubtractionConstPayoffMC::name() const { return po_->name() + "-" + num(v_); }

    // The name puts the constant first: "v-x".
    SubtractionConstReversePayoffMC::SubtractionConstReversePayoffMC(Real v,
                                                                     ext::shared_ptr<PayoffMC> po)
    : UnaryFunctionPayoffMC(std::move(po)), v_(requireNotNaN(v, "constant")) {}

    std::string SubtractionConstReversePayoffMC::name() const {
        return num(v_) + "-" + po_->name();
    }

    // reverse_ puts the constant before the payoff in the name.
    MultiplicationConstPayoffMC::MultiplicationConstPayoffMC(ext::shared_ptr<PayoffMC> po, Real v,
                                                             bool reverse)
    : UnaryFunctionPayoffMC(std::move(po)), reverse_(reverse),
      v_(requireNotNaN(v, "constant")) {}

    std::string MultiplicationConstPayoffMC::name() const {
        return reverse_ ? num(v_) + "*" + po_->name() : po_->name() + "*" + num(v_);
    }

    MultiplicationConstReversePayoffMC::MultiplicationConstReversePayoffMC(
        Real v, ext::shared_ptr<PayoffMC> po)
    : MultiplicationConstPayoffMC(std::move(po), v, true) {}

    // Multiplication by -1 with the constant first; name() below replaces the base form
    // "-1.000000*x" with "(-1)*x".
    MinusPayoffMC::MinusPayoffMC(ext::shared_ptr<PayoffMC> po)
    : MultiplicationConstPayoffMC(std::move(po), -1.0, true) {}

    std::string MinusPayoffMC::name() const { return "(-1)*" + po_->name(); }

    // Only NaN is rejected; a zero constant is accepted here.
    DivisionConstPayoffMC::DivisionConstPayoffMC(ext::shared_ptr<PayoffMC> po, Real v)
    : UnaryFunctionPayoffMC(std::move(po)), v_(requireNotNaN(v, "constant")) {}

    std::string DivisionConstPayoffMC::name() const { return po_->name() + "/" + num(v_); }

    // Only NaN is rejected; the constant is the numerator, as the name "v/x" shows.
    DivisionConstReversePayoffMC::DivisionConstReversePayoffMC(Real v,
                                                               ext::shared_ptr<PayoffMC> po)
    : UnaryFunctionPayoffMC(std::move(po)), v_(requireNotNaN(v, "constant")) {}

    std::string DivisionConstReversePayoffMC::name() const { return num(v_) + "/" + po_->name(); }

    // ---- binary ----

    BinaryPayoffMC::BinaryPayoffMC(ext::shared_ptr<PayoffMC> po1, ext::shared_ptr<PayoffMC> po2)
    : po1_(std::move(po1)), po2_(std::move(po2)) {
        // Both children are required; each check names which one is null.
        QL_REQUIRE(po1_, "first payoffMC is null");
        QL_REQUIRE(po2_, "second payoffMC is null");
    }

    // The first child is evaluated into a local before the second, so the order in which children
    // are evaluated (and record) is fixed.
    Real BinaryPayoffMC::calc_payoff(const ScenarioPath& path) const {
        const Real a = po1_->calc_payoff(path);
        return record(apply(a, po2_->calc_payoff(path)));
    }

    Real BinaryPayoffMC::calc_payoff(const Date& date) const {
        const Real a = po1_->calc_payoff(date);
        return record(apply(a, po2_->calc_payoff(date)));
    }

    // Both children are placed on the same layout.
    void BinaryPayoffMC::setLocation(const LocationHelper& location) const {
        po1_->setLocation(location);
        po2_->setLocation(location);
    }

    void BinaryPayoffMC::holdPastReads(EvaluationHold& hold) const {
        po1_->holdPastReads(hold);
        po2_->holdPastReads(hold);
    }

    std::string MinPayoffMC::name() const {
        return "min(" + po1_->name() + "," + po2_->name() + ")";
    }

    std::string MaxPayoffMC::name() const {
        return "max(" + po1_->name() + "," + po2_->name() + ")";
    }

    std::string AdditionPayoffMC::name() const { return po1_->name() + "+" + po2_->name(); }

    std::string SubtractionPayoffMC::name() const { return po1_->name() + "-" + po2_->name(); }

    std::string MultiplicationPayoffMC::name() const { return po1_->name() + "*" + po2_->name(); }

    std::string DivisionPayoffMC::name() const { return po1_->name() + "/" + po2_->name(); }

    // ---- multary ----

    MultaryPayoffMC::MultaryPayoffMC(std::vector<ext::shared_ptr<PayoffMC>> payoffs)
    : payoffs_(std::move(payoffs)) {
        // An empty list is rejected because fold would otherwise return its start sentinel, the
        // largest or lowest Real, as a payoff.
        QL_REQUIRE(!payoffs_.empty(), "payoff list is empty");
        // The message gives the index of the null entry.
        for (Size i = 0; i < payoffs_.size(); ++i)
            QL_REQUIRE(payoffs_[i], "payoffMC[" << i << "] is null");
    }

    void MultaryPayoffMC::setLocation(const LocationHelper& location) const {
        for (const auto& p : payoffs_)
            p->setLocation(location);
    }

    void MultaryPayoffMC::holdPastReads(EvaluationHold& hold) const {
        for (const auto& p : payoffs_)
            p->holdPastReads(hold);
    }

    MultaryFunctionPayoffMC::MultaryFunctionPayoffMC(
        std::vector<ext::shared_ptr<PayoffMC>> payoffs, std::string functionName)
    : MultaryPayoffMC(std::move(payoffs)), functionName_(std::move(functionName)) {}

    // Example: children a, b and c under "min" give "min(a,b,c)".
    std::string MultaryFunctionPayoffMC::name() const {
        std::string n = functionName_ + "(";
        for (Size i = 0; i < payoffs_.size(); ++i) {
            if (i > 0)
                n += ",";
            n += payoffs_[i]->name();
        }
        return n + ")";
    }

    namespace {
        // Evaluates every payoff in list order and keeps v whenever keep(v, r) holds. Ties keep
        // the earlier value, and a NaN never compares true, so it is never kept. Example with
        // smaller and values 3, 1, 2: r goes from the sentinel to 3, then 1, and stays 1.
        template <class Arg, class Keep>
        Real fold(const std::vector<ext::shared_ptr<PayoffMC>>& payoffs, const Arg& arg,
                  Real start, Keep keep) {
            Real r = start;
            for (const auto& p : payoffs) {
                const Real v = p->calc_payoff(arg);
                if (keep(v, r))
                    r = v;
            }
            return r;
        }
        bool smaller(Real v, Real r) { return v < r; }
        bool larger(Real v, Real r) { return v > r; }
    }

    MinArrayPayoffMC::MinArrayPayoffMC(std::vector<ext::shared_ptr<PayoffMC>> payoffs)
    : MultaryFunctionPayoffMC(std::move(payoffs), "min") {}

    Real MinArrayPayoffMC::calc_payoff(const ScenarioPath& path) const {
        // Starting at the largest Real, the first finite value always replaces the start.
        return record(fold(payoffs_, path, std::numeric_limits<Real>::max(), smaller));
    }

    Real MinArrayPayoffMC::calc_payoff(const Date& date) const {
        return record(fold(payoffs_, date, std::numeric_limits<Real>::max(), smaller));
    }

    MaxArrayPayoffMC::MaxArrayPayoffMC(std::vector<ext::shared_ptr<PayoffMC>> payoffs)
    : MultaryFunctionPayoffMC(std::move(payoffs), "max") {}

    Real MaxArrayPayoffMC::calc_payoff(const ScenarioPath& path) const {
        // lowest() rather than min(), because min() is the smallest positive Real and would beat
        // every negative value.
        return record(fold(payoffs_, path, std::numeric_limits<Real>::lowest(), larger));
    }

    Real MaxArrayPayoffMC::calc_payoff(const Date& date) const {
        return record(fold(payoffs_, date, std::numeric_limits<Real>::lowest(), larger));
    }

    // ---- operators ----

    ext::shared_ptr<PayoffMC> operator+(const ext::shared_ptr<PayoffMC>& p) {
        // Unary plus wraps the payoff in an identity node.
        return ext::make_shared<IdentityPayoffMC>(p);
    }
    ext::shared_ptr<PayoffMC> operator-(const ext::shared_ptr<PayoffMC>& p) {
        // Builds a reversed multiplication by -1 rather than MinusPayoffMC, so the name reads
        // "-1.000000*x".
        return ext::make_shared<MultiplicationConstPayoffMC>(p, -1.0, true);
    }
    ext::shared_ptr<PayoffMC> operator+(const ext::shared_ptr<PayoffMC>& p,
                                        const ext::shared_ptr<PayoffMC>& q) {
        return ext::make_shared<AdditionPayoffMC>(p, q);
    }
    ext::shared_ptr<PayoffMC> operator-(const ext::shared_ptr<PayoffMC>& p,
                                        const ext::shared_ptr<PayoffMC>& q) {
        return ext::make_shared<SubtractionPayoffMC>(p, q);
    }
    ext::shared_ptr<PayoffMC> operator*(const ext::shared_ptr<PayoffMC>& p,
                                        const ext::shared_ptr<PayoffMC>& q) {
        return ext::make_shared<MultiplicationPayoffMC>(p, q);
    }
    ext::shared_ptr<PayoffMC> operator/(const ext::shared_ptr<PayoffMC>& p,
                                        const ext::shared_ptr<PayoffMC>& q) {
        return ext::make_shared<DivisionPayoffMC>(p, q);
    }
    ext::shared_ptr<PayoffMC> operator+(const ext::shared_ptr<PayoffMC>& p, Real v) {
        // The constant goes after the payoff in the name.
        return ext::make_shared<AdditionConstPayoffMC>(p, v, false);
    }
    ext::shared_ptr<PayoffMC> operator+(Real v, const ext::shared_ptr<PayoffMC>& p) {
        // Same node, with the constant written first.
        return ext::make_shared<AdditionConstPayoffMC>(p, v, true);
    }
    ext::shared_ptr<PayoffMC> operator-(const ext::shared_ptr<PayoffMC>& p, Real v) {
        return ext::make_shared<SubtractionConstPayoffMC>(p, v);
    }
    ext::shared_ptr<PayoffMC> operator-(Real v, const ext::shared_ptr<PayoffMC>& p) {
        // v - p needs the reversed class, since the constant is the minuend.
        return ext::make_shared<SubtractionConstReversePayoffMC>(v, p);
    }
    ext::shared_ptr<PayoffMC> operator*(const ext::shared_ptr<PayoffMC>& p, Real v) {
        return ext::make_shared<MultiplicationConstPayoffMC>(p, v, false);
    }
    ext::shared_ptr<PayoffMC> operator*(Real v, const ext::shared_ptr<PayoffMC>& p) {
        // Uses the reverse flag of MultiplicationConstPayoffMC rather than its Reverse subclass;
        // both give the same node.
        return ext::make_shared<MultiplicationConstPayoffMC>(p, v, true);
    }
    ext::shared_ptr<PayoffMC> operator/(const ext::shared_ptr<PayoffMC>& p, Real v) {
        return ext::make_shared<DivisionConstPayoffMC>(p, v);
    }
    ext::shared_ptr<PayoffMC> operator/(Real v, const ext::shared_ptr<PayoffMC>& p) {
        // v / p uses the reversed class, with v as the numerator.
        return ext::make_shared<DivisionConstReversePayoffMC>(v, p);
    }

}
