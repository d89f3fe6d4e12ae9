/*
 * Builds derived paths from one or two process values by pointwise arithmetic: a copy, a linear
 * map, the four operations between two paths, and the four operations between a path and a
 * constant on either side. Each constructor first composes a name from its operands, which also
 * checks that every path operand is non-null, then passes the operands to a unary or binary base.
 * calculate_path maps the input arrays to the output one point at a time through a shared
 * pointwise helper. The free operators wrap these constructors, so an expression such as r + s or
 * 2.0 * r yields an AdditionalCalc.
 */
#include <esg/calculations/additionalcalc/wrappers/arithmeticcalc.hpp>
#include <esg/utilities/argumentchecks.hpp>
#include <string>
#include <utility>

namespace QuantLib {

    namespace {

        const std::string& nameOf(const ext::shared_ptr<ProcessValue>& pv) {
            // A null operand fails here inside require_input. Constructors call this while
            // building the base's name argument, so the failure comes before any base constructor
            // runs.
            return require_input(pv)->name();
        }

        // std::to_string gives six decimals, so 2.5 reads "2.500000", and a path r plus 2.5 is
        // named "r+2.500000".
        std::string constText(Real v) { return std::to_string(v); }

        std::string composed(const ext::shared_ptr<ProcessValue>& a, const char* op,
                             const ext::shared_ptr<ProcessValue>& b) {
            // the first operand is checked first
            std::string left = nameOf(a);
            // The operands of + are evaluated in an unspecified order, so the left name is taken
            // in its own statement to fix which operand is checked first.
            return left + op + nameOf(b);
        }

        std::string composed(const ext::shared_ptr<ProcessValue>& a, const char* op, Real v) {
            // The constant gets no check here. The constructors test it for finiteness after the
            // name is built, so a null path is reported before a non-finite constant.
            return nameOf(a) + op + constText(v);
        }

        std::string composed(Real v, const char* op, const ext::shared_ptr<ProcessValue>& a) {
            return constText(v) + op + nameOf(a);
        }

        // out[i] = f(x[i]) over the output's points
        template <class F>
        void pointwise(const Array& x, Array& out, F f) {
            // The loop length is out's size, so x must hold at least that many values; any longer
            // tail of x is ignored.
            const Real* in = x.begin();
            Real* y = out.begin();
            for (Size i = 0, n = out.size(); i < n; ++i)
                y[i] = f(in[i]);
        }

        template <class F>
        void pointwise(const Array& x1, const Array& x2, Array& out, F f) {
            // The same rule applies to both inputs: each must be at least as long as out.
            const Real* a = x1.begin();
            const Real* b = x2.begin();
            Real* y = out.begin();
            for (Size i = 0, n = out.size(); i < n; ++i)
                y[i] = f(a[i], b[i]);
        }

    }

    // ---- identity ----

    IdentityWrapperCalc::IdentityWrapperCalc(std::string name,
                                             const ext::shared_ptr<ProcessValue>& pv)
    : UnaryWrapperCalc(std::move(name), require_input(pv)) {}

    // The identity keeps no array of its own and shows the source's, so its values are the
    // source's values at the moment they are read.
    const Array& IdentityWrapperCalc::current_path_arr() const { return pv_->current_path_arr(); }

    // Model type, source name and kind are all taken from the source, so the identity reports as
    // the source it wraps.
    std::string IdentityWrapperCalc::model_type() const { return pv_->model_type(); }

    std::string IdentityWrapperCalc::source_name() const { return pv_->source_name(); }

    std::string IdentityWrapperCalc::type() const { return pv_->type(); }

    // Nothing to compute: current_path_arr already reads the source.
    void IdentityWrapperCalc::calc_addi_arr(const TimeGridExt&) {}

    void IdentityWrapperCalc::calculate_path(const Array& x, const TimeGridExt&, Array& out) const {
        pointwise(x, out, [](Real a) { return a; });
    }

    // The name puts "(+1)*" before the source's name, as in "(+1)*r". nameOf refuses a null source
    // before the base sees it.
    PlusOperCalc::PlusOperCalc(const ext::shared_ptr<ProcessValue>& pv)
    : IdentityWrapperCalc("(+1)*" + nameOf(pv), pv) {}

    // ---- linear ----

    LinearOperWrapperCalc::LinearOperWrapperCalc(std::string name,
                                                 const ext::shared_ptr<ProcessValue>& pv,
                                                 Real multiple, Real spread)
    : UnaryWrapperCalc(std::move(name), require_input(pv)), multiple_(requireFinite(multiple, "multiple")),
      spread_(requireFinite(spread, "spread")) {}

    std::string LinearOperWrapperCalc::type() const { return "linearoperwrapper"; }

    void LinearOperWrapperCalc::calculate_path(const Array& x, const TimeGridExt&,
                                               Array& out) const {
        const Real m = multiple_, s = spread_;
        // Example: multiple 2, spread 1 and a = 3 give 7.
        pointwise(x, out, [m, s](Real a) { return s + m * a; });
    }

    // ---- two paths ----

    AdditionWrapperCalc::AdditionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1,
                                             const ext::shared_ptr<ProcessValue>& pv2)
    : BinaryWrapperCalc(composed(pv1, "+", pv2), pv1, pv2) {}

    std::string AdditionWrapperCalc::type() const { return "addition"; }

    void AdditionWrapperCalc::calculate_path(const Array& x1, const Array& x2, const TimeGridExt&,
                                             Array& out) const {
        // Point i of each input meets point i of the other: x1 = [1, 2] and x2 = [3, 4] give [4,
        // 6].
        pointwise(x1, x2, out, [](Real a, Real b) { return a + b; });
    }

    SubtractionWrapperCalc::SubtractionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1,
                                                   const ext::shared_ptr<ProcessValue>& pv2)
    : BinaryWrapperCalc(composed(pv1, "-", pv2), pv1, pv2) {}

    std::string SubtractionWrapperCalc::type() const { return "subtraction"; }

    void SubtractionWrapperCalc::calculate_path(const Array& x1, const Array& x2,
                                                const TimeGridExt&, Array& out) const {
        // Order matters: out[i] is the first path's value minus the second's, matching the name
        // "a-b".
        pointwise(x1, x2, out, [](Real a, Real b) { return a - b; });
    }

    MultiplicationWrapperCalc::MultiplicationWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1,
                                                         const ext::shared_ptr<ProcessValue>& pv2)
    : BinaryWrapperCalc(composed(pv1, "*", pv2), pv1, pv2) {}

    std::string MultiplicationWrapperCalc::type() const { return "multiplication"; }

    void MultiplicationWrapperCalc::calculate_path(const Array& x1, const Array& x2,
                                                   const TimeGridExt&, Array& out) const {
        pointwise(x1, x2, out, [](Real a, Real b) { return a * b; });
    }

    DivisionWrapperCalc::DivisionWrapperCalc(const ext::shared_ptr<ProcessValue>& pv1,
                                             const ext::shared_ptr<ProcessValue>& pv2)
    : BinaryWrapperCalc(composed(pv1, "/", pv2), pv1, pv2) {}

    std::string DivisionWrapperCalc::type() const { return "division"; }

    void DivisionWrapperCalc::calculate_path(const Array& x1, const Array& x2, const TimeGridExt&,
                                             Array& out) const {
        // The first path is the numerator, as in the name "a/b".
        pointwise(x1, x2, out, [](Real a, Real b) { return a / b; });
    }

    // ---- a path and a constant ----

    AdditionConstUnderlyingWrapperCalc::AdditionConstUnderlyingWrapperCalc(
        const ext::shared_ptr<ProcessValue>& pv, Real v)
    : AdditionConstUnderlyingWrapperCalc(composed(pv, "+", v), pv, v) {}

    // The form that takes a name lets the reverse class and operator+(Real, path) reuse this
    // path-plus-constant calculation under a name with the constant first. Addition commutes, so
    // only the name differs.
    AdditionConstUnderlyingWrapperCalc::AdditionConstUnderlyingWrapperCalc(
        std::string name, const ext::shared_ptr<ProcessValue>& pv, Real v)
    : UnaryWrapperCalc(std::move(name), require_input(pv)), v_(requireFinite(v, "v")) {}

    std::string AdditionConstUnderlyingWrapperCalc::type() const { return "addition"; }

    void AdditionConstUnderlyingWrapperCalc::calculate_path(const Array& x, const TimeGridExt&,
                                                            Array& out) const {
        const Real v = v_;
        pointwise(x, out, [v](Real a) { return v + a; });
    }

    // pv goes to the base directly, because composed has already refused a null pv while building
    // the name.
    SubtractionConstUnderlyingWrapperCalc::SubtractionConstUnderlyingWrapperCalc(
        const ext::shared_ptr<ProcessValue>& pv, Real v)
    : UnaryWrapperCalc(composed(pv, "-", v), pv), v_(requireFinite(v, "v")) {}

    std::string SubtractionConstUnderlyingWrapperCalc::type() const { return "subtraction"; }

    void SubtractionConstUnderlyingWrapperCalc::calculate_path(const Array& x, const TimeGridExt&,
                                                               Array& out) const {
        const Real v = v_;
        // Path minus constant: x = 5 and v = 2 give 3. The reverse class gives v − a instead.
        pointwise(x, out, [v](Real a) { return a - v; });
    }

    MultiplicationConstUnderlyingWrapperCalc::MultiplicationConstUnderlyingWrapperCalc(
        const ext::shared_ptr<ProcessValue>& pv, Real v)
    : MultiplicationConstUnderlyingWrapperCalc(composed(pv, "*", v), pv, v) {}

    // MinusOperCalc and the reverse multiplication share this constructor; each changes only the
    // name.
    MultiplicationConstUnderlyingWrapperCalc::MultiplicationConstUnderlyingWrapperCalc(
        std::string name, const ext::shared_ptr<ProcessValue>& pv, Real v)
    : UnaryWrapperCalc(std::move(name), require_input(pv)), v_(requireFinite(v, "v")) {}

    std::string MultiplicationConstUnderlyingWrapperCalc::type() const { return "multiplication"; }

    void MultiplicationConstUnderlyingWrapperCalc::calculate_path(const Array& x,
                                                                  const TimeGridExt&,
                                                                  Array& out) const {
        const Real v = v_;
        pointwise(x, out, [v](Real a) { return v * a; });
    }

    DivisionConstUnderlyingWrapperCalc::DivisionConstUnderlyingWrapperCalc(
        const ext::shared_ptr<ProcessValue>& pv, Real v)
    : UnaryWrapperCalc(composed(pv, "/", v), pv), v_(requireFinite(v, "v")) {}

    std::string DivisionConstUnderlyingWrapperCalc::type() const { return "division"; }

    void DivisionConstUnderlyingWrapperCalc::calculate_path(const Array& x, const TimeGridExt&,
                                                            Array& out) const {
        const Real v = v_;
        // The constant is the divisor here; the reverse class divides the constant by the path
        // instead.
        pointwise(x, out, [v](Real a) { return a / v; });
    }

    // Negation is multiplication by −1, named "(-1)*" followed by the source's name.
    MinusOperCalc::MinusOperCalc(const ext::shared_ptr<ProcessValue>& pv)
    : MultiplicationConstUnderlyingWrapperCalc("(-1)*" + nameOf(pv), pv, -1.0) {}

    // Addition commutes, so the path-plus-constant class is reused and only the name puts the
    // constant first, as in "2.000000+r".
    AdditionConstReverseUnderlyingWrapperCalc::AdditionConstReverseUnderlyingWrapperCalc(
        Real v, const ext::shared_ptr<ProcessValue>& pv)
    : AdditionConstUnderlyingWrapperCalc(composed(v, "+", pv), pv, v) {}

    // As with addition, multiplication commutes, so only the order in the name changes.
    MultiplicationConstReverseUnderlyingWrapperCalc::MultiplicationConstReverseUnderlyingWrapperCalc(
        Real v, const ext::shared_ptr<ProcessValue>& pv)
    : MultiplicationConstUnderlyingWrapperCalc(composed(v, "*", pv), pv, v) {}

    // Subtraction does not commute, so this class computes v − a itself.
    SubtractionConstReverseUnderlyingWrapperCalc::SubtractionConstReverseUnderlyingWrapperCalc(
        Real v, const ext::shared_ptr<ProcessValue>& pv)
    : UnaryWrapperCalc(composed(v, "-", pv), pv), v_(requireFinite(v, "v")) {}

    std::string SubtractionConstReverseUnderlyingWrapperCalc::type() const { return "subtraction"; }

    void SubtractionConstReverseUnderlyingWrapperCalc::calculate_path(const Array& x,
                                                                      const TimeGridExt&,
                                                                      Array& out) const {
        const Real v = v_;
        // Example: v = 10 and a = 4 give 6.
        pointwise(x, out, [v](Real a) { return v - a; });
    }

    // Division does not commute: out[i] = v / x[i], with the path as the divisor.
    DivisionConstReverseUnderlyingWrapperCalc::DivisionConstReverseUnderlyingWrapperCalc(
        Real v, const ext::shared_ptr<ProcessValue>& pv)
    : UnaryWrapperCalc(composed(v, "/", pv), pv), v_(requireFinite(v, "v")) {}

    std::string DivisionConstReverseUnderlyingWrapperCalc::type() const { return "division"; }

    void DivisionConstReverseUnderlyingWrapperCalc::calculate_path(const Array& x,
                                                                   const TimeGridExt&,
                                                                   Array& out) const {
        const Real v = v_;
        pointwise(x, out, [v](Real a) { return v / a; });
    }

    // ---- operators ----

    ext::shared_ptr<AdditionalCalc> operator+(const ext::shared_ptr<ProcessValue>& a) {
        // Gives the same result as PlusOperCalc, built as an IdentityWrapperCalc and returned as
        // an AdditionalCalc.
        return ext::make_shared<IdentityWrapperCalc>("(+1)*" + nameOf(a), a);
    }

    ext::shared_ptr<AdditionalCalc> operator-(const ext::shared_ptr<ProcessValue>& a) {
        // Same as MinusOperCalc: the path times −1, under an "(-1)*" name.
        return ext::make_shared<MultiplicationConstUnderlyingWrapperCalc>("(-1)*" + nameOf(a), a,
                                                                         -1.0);
    }

    ext::shared_ptr<AdditionalCalc> operator+(const ext::shared_ptr<ProcessValue>& a,
                                              const ext::shared_ptr<ProcessValue>& b) {
        // Both operands go to the constructor, which checks them left to right while naming the
        // result.
        return ext::make_shared<AdditionWrapperCalc>(a, b);
    }

    ext::shared_ptr<AdditionalCalc> operator-(const ext::shared_ptr<ProcessValue>& a,
                                              const ext::shared_ptr<ProcessValue>& b) {
        return ext::make_shared<SubtractionWrapperCalc>(a, b);
    }

    ext::shared_ptr<AdditionalCalc> operator*(const ext::shared_ptr<ProcessValue>& a,
                                              const ext::shared_ptr<ProcessValue>& b) {
        return ext::make_shared<MultiplicationWrapperCalc>(a, b);
    }

    ext::shared_ptr<AdditionalCalc> operator/(const ext::shared_ptr<ProcessValue>& a,
                                              const ext::shared_ptr<ProcessValue>& b) {
        return ext::make_shared<DivisionWrapperCalc>(a, b);
    }

    ext::shared_ptr<AdditionalCalc> operator+(const ext::shared_ptr<ProcessValue>& a, Real x) {
        // Forms with the constant on the right name the path first: r + 2.5 gives "r+2.500000".
        return ext::make_shared<AdditionConstUnderlyingWrapperCalc>(a, x);
    }

    ext::shared_ptr<AdditionalCalc> operator-(const ext::shared_ptr<ProcessValue>& a, Real x) {
        return ext::make_shared<SubtractionConstUnderlyingWrapperCalc>(a, x);
    }

    ext::shared_ptr<AdditionalCalc> operator*(const ext::shared_ptr<ProcessValue>& a, Real x) {
        return ext::make_shared<MultiplicationConstUnderlyingWrapperCalc>(a, x);
    }

    ext::shared_ptr<AdditionalCalc> operator/(const ext::shared_ptr<ProcessValue>& a, Real x) {
        return ext::make_shared<DivisionConstUnderlyingWrapperCalc>(a, x);
    }

    ext::shared_ptr<AdditionalCalc> operator+(Real x, const ext::shared_ptr<ProcessValue>& a) {
        // Builds the reverse name here and reuses the path-plus-constant class. The name and
        // values match AdditionConstReverseUnderlyingWrapperCalc, though that class is not used.
        return ext::make_shared<AdditionConstUnderlyingWrapperCalc>(composed(x, "+", a), a, x);
    }

    ext::shared_ptr<AdditionalCalc> operator-(Real x, const ext::shared_ptr<ProcessValue>& a) {
        // A reverse class is needed because 10 − r differs from r − 10.
        return ext::make_shared<SubtractionConstReverseUnderlyingWrapperCalc>(x, a);
    }

    ext::shared_ptr<AdditionalCalc> operator*(Real x, const ext::shared_ptr<ProcessValue>& a) {
        // Like the reverse addition above: the name is built here and the path-times-constant
        // class is reused.
        return ext::make_shared<MultiplicationConstUnderlyingWrapperCalc>(composed(x, "*", a), a,
                                                                         x);
    }

    ext::shared_ptr<AdditionalCalc> operator/(Real x, const ext::shared_ptr<ProcessValue>& a) {
        // x is divided by the path's value at each point.
        return ext::make_shared<DivisionConstReverseUnderlyingWrapperCalc>(x, a);
    }

}
