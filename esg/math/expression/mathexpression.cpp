// The only translation unit that includes exprtk: it compiles slowly, so no
// header and no other source file sees it.

// Formulas here are numeric: string support, file and console I/O are not
// needed and cost compile time. The enhanced node types speed up evaluation
// of large formulas a little but double the compile time of this file.
#define exprtk_disable_enhanced_features
#define exprtk_disable_string_capabilities
#define exprtk_disable_rtl_io_file
#define exprtk_disable_rtl_vecops
#define exprtk_disable_rtl_io

#include <esg/math/expression/mathexpression.hpp>
#include <esg/utilities/nameutils.hpp>
#include <ql/errors.hpp>
#include <ql/utilities/null.hpp>
#include <exprtk.hpp>
#include <algorithm>
#include <cctype>
#include <deque>
#include <limits>
#include <utility>

namespace QuantLib {

    namespace {

        typedef exprtk::parser<double> ExprParser;
        typedef ExprParser::settings_store ExprSettings;
        typedef exprtk::lexer::token ExprToken;

        /* The language a user formula may use: exprtk's defaults without
           loops, assignments and local variable definitions (a definition
           can ask for a vector of 2e9 elements). Names the formula uses are
           collected for usedVariables(). */
        ExprSettings formulaSettings() {
            ExprSettings s(ExprSettings::compile_all_opts + ExprSettings::e_collect_vars);
            s.disable_control_structure(ExprSettings::e_ctrl_for_loop)
                .disable_control_structure(ExprSettings::e_ctrl_while_loop)
                .disable_control_structure(ExprSettings::e_ctrl_repeat_loop)
                .disable_all_assignment_ops()
                .disable_local_vardef();
            return s;
        }

        /* The parser reports a disabled loop as an unknown symbol and does not
           gate swaps at all, so both are looked for in the token stream (which
           skips comments) and refused with a message of their own. Returns an
           empty string when the formula uses none of them. */
        std::string refusedConstruct(const std::string& formula) {
            exprtk::lexer::generator lexer;
            if (!lexer.process(formula))
                return std::string(); // the parser reports lexical errors itself
            for (std::size_t i = 0; i < lexer.size(); ++i) {
                const ExprToken& tk = lexer[i];
                if (tk.type == ExprToken::e_symbol) {
                    std::string word = nameutils::lower(tk.value);
                    if (word == "while" || word == "for" || word == "repeat")
                        return "loops are not allowed in a formula ('" + tk.value + "')";
                    if (word == "swap" || word == "var")
                        return "'" + tk.value + "' is not allowed in a formula";
                } else if (tk.type == ExprToken::e_swap ||
                           (tk.type == ExprToken::e_lte && i + 1 < lexer.size() &&
                            lexer[i + 1].type == ExprToken::e_gt)) {
                    return "the swap operator '<=>' is not allowed in a formula";
                } else if (tk.type >= ExprToken::e_assign && tk.type <= ExprToken::e_modass) {
                    return "assignments are not allowed in a formula ('" + tk.value + "')";
                }
            }
            return std::string();
        }

    }

    const char* const MathExpression::parsingErrorPrefix = "math expr parsing error : ";

    struct MathExpression::Impl {
        exprtk::symbol_table<double> symbols;
        exprtk::expression<double> expression;
        // deques: push_back never moves the elements the symbol table refers to
        std::deque<double> scalars;
        std::deque<std::vector<double> > vectors;
        std::vector<std::string> scalarNames, vectorNames;
        std::vector<std::string> usedNames;
        std::string formula;
        bool compiled = false;

        void checkOpen(const std::string& name) const {
            QL_REQUIRE(!compiled, "cannot register '" << name
                                      << "': the expression is already compiled");
        }
        void checkName(const std::string& name) const {
            QL_REQUIRE(isValidName(name), "invalid variable name : '" << name << "'");
            QL_REQUIRE(!symbols.symbol_exists(name),
                       "variable name already used or reserved : '" << name << "'");
        }
        void checkScalar(Size i) const {
            QL_REQUIRE(i < scalars.size(),
                       "variable index " << i << " out of range [0, " << scalars.size() << ")");
        }
        void checkVector(Size i) const {
            QL_REQUIRE(i < vectors.size(),
                       "vector index " << i << " out of range [0, " << vectors.size() << ")");
        }
    };

    MathExpression::MathExpression() : impl_(new Impl) {}

    MathExpression::~MathExpression() = default;

    Size MathExpression::addVariable(const std::string& name) {
        impl_->checkOpen(name);
        impl_->checkName(name);
        impl_->scalars.push_back(0.0);
        QL_REQUIRE(impl_->symbols.add_variable(name, impl_->scalars.back()),
                   "cannot register variable '" << name << "'");
        impl_->scalarNames.push_back(nameutils::lower(name));
        return impl_->scalars.size() - 1;
    }

    void MathExpression::addConstant(const std::string& name, Real value) {
        impl_->checkOpen(name);
        impl_->checkName(name);
        QL_REQUIRE(impl_->symbols.add_constant(name, value),
                   "cannot register constant '" << name << "'");
    }

    Size MathExpression::addVector(const std::string& name, Size size) {
        impl_->checkOpen(name);
        impl_->checkName(name);
        QL_REQUIRE(size > 0, "vector '" << name << "' must not be empty");
        impl_->vectors.emplace_back(size, 0.0);
        std::vector<double>& v = impl_->vectors.back();
        QL_REQUIRE(impl_->symbols.add_vector(name, v.data(), v.size()),
                   "cannot register vector '" << name << "'");
        impl_->vectorNames.push_back(nameutils::lower(name));
        return impl_->vectors.size() - 1;
    }

    void MathExpression::addConstants() {
        impl_->checkOpen("pi, epsilon, inf");
        QL_REQUIRE(!impl_->symbols.symbol_exists("pi") &&
                       !impl_->symbols.symbol_exists("epsilon") &&
                       !impl_->symbols.symbol_exists("inf"),
                   "pi, epsilon or inf is already registered");
        impl_->symbols.add_constants();
    }

    void MathExpression::compile(const std::string& formula) {
        QL_REQUIRE(!impl_->compiled, "the expression is already compiled");
        std::string failure = tryCompile(formula);
        QL_REQUIRE(failure.empty(), parsingErrorPrefix << formula << "\n" << failure);
    }

    std::string MathExpression::tryCompile(const std::string& formula) {
        QL_REQUIRE(!impl_->compiled, "the expression is already compiled");
        std::string refused = refusedConstruct(formula);
        if (!refused.empty())
            return refused;

        impl_->expression.register_symbol_table(impl_->symbols);
        ExprParser parser(formulaSettings());
        if (!parser.compile(formula, impl_->expression))
            return parser.error();

        std::deque<ExprParser::dependent_entity_collector::symbol_t> used;
        parser.dec().symbols(used);
        const std::vector<std::string>& sn = impl_->scalarNames;
        const std::vector<std::string>& vn = impl_->vectorNames;
        for (const auto& s : used) {
            std::string name = nameutils::lower(s.first);
            if (std::find(sn.begin(), sn.end(), name) != sn.end() ||
                std::find(vn.begin(), vn.end(), name) != vn.end())
                impl_->usedNames.push_back(name);
        }
        impl_->formula = formula;
        impl_->compiled = true;
        return std::string();
    }

    bool MathExpression::isAvailable(const std::string& name) const {
        return !impl_->compiled && isValidName(name) && !impl_->symbols.symbol_exists(name);
    }

    std::vector<std::string> MathExpression::undefinedNames(const std::string& formula) {
        exprtk::symbol_table<double> symbols;
        exprtk::expression<double> expression;
        expression.register_symbol_table(symbols);
        ExprParser parser(formulaSettings());
        parser.enable_unknown_symbol_resolver();
        parser.compile(formula, expression); // a parse error is the compile's to report
        std::vector<std::string> names;
        symbols.get_variable_list(names);
        return names;
    }

    std::string MathExpression::refusal(const std::string& formula) {
        return refusedConstruct(formula);
    }

    bool MathExpression::isCompiled() const { return impl_->compiled; }

    const std::string& MathExpression::formula() const { return impl_->formula; }

    const std::vector<std::string>& MathExpression::usedVariables() const {
        return impl_->usedNames;
    }

    Size MathExpression::variableCount() const { return impl_->scalars.size(); }

    Size MathExpression::vectorCount() const { return impl_->vectors.size(); }

    Size MathExpression::variableIndex(const std::string& name) const {
        std::string key = nameutils::lower(name);
        for (Size i = 0; i < impl_->scalarNames.size(); ++i)
            if (impl_->scalarNames[i] == key)
                return i;
        return Null<Size>();
    }

    void MathExpression::setValue(Size i, Real value) {
        impl_->checkScalar(i);
        impl_->scalars[i] = value;
    }

    Real MathExpression::valueOf(Size i) const {
        impl_->checkScalar(i);
        return impl_->scalars[i];
    }

    Real* MathExpression::variable(Size i) {
        impl_->checkScalar(i);
        return &impl_->scalars[i];
    }

    Real* MathExpression::vector(Size i) {
        impl_->checkVector(i);
        return impl_->vectors[i].data();
    }

    Size MathExpression::vectorSize(Size i) const {
        impl_->checkVector(i);
        return impl_->vectors[i].size();
    }

    Real MathExpression::value() const {
        QL_REQUIRE(impl_->compiled, "the expression is not compiled");
        const double v = impl_->expression.value();
        // Results exist only after a return statement ran in this evaluation
        // (they are cleared at each one); its first value, when a number.
        typedef exprtk::type_store<double> Store;
        const exprtk::results_context<double>& results = impl_->expression.results();
        if (results.count() == 0)
            return v;
        if (results[0].type == Store::e_scalar)
            return Store::scalar_view(results[0])();
        return std::numeric_limits<double>::quiet_NaN();
    }

    bool MathExpression::isValidName(const std::string& name) {
        if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
            return false;
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                return false;
        return true;
    }

}
