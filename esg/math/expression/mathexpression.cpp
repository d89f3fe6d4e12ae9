// The only translation unit that includes exprtk: it compiles slowly, so no
// header and no other source file sees it.

// Formulas here are numeric: string support, file and console I/O are not
// needed and cost compile time. The enhanced node types speed up evaluation
// of large formulas a little but double the compile time of this file.
// Loops are refused, so break and continue are never needed. The element-wise
// vector operations are unrolled four times instead of sixteen: the same
// values, a third less code to compile (the sums and products of a vector
// keep their sixteen-lane order of operations, below).
#define exprtk_disable_enhanced_features
#define exprtk_disable_string_capabilities
#define exprtk_disable_rtl_io_file
#define exprtk_disable_rtl_vecops
#define exprtk_disable_rtl_io
#define exprtk_disable_break_continue
#define exprtk_disable_superscalar_unroll

#include <esg/math/expression/mathexpression.hpp>
#include <esg/utilities/nameutils.hpp>
#include <ql/errors.hpp>
#include <ql/utilities/null.hpp>
#include <string>

/* exprtk reads a numeric literal by its own algorithm, which is up to an
   ulp off (1.93, 0.9999999999999999 read as 1.0). Its reader for one literal
   is declared here and specialised for double before the header, whose own
   lexer instantiates it; the specialisation is defined after the header.
   The header Debian's VTK ships renames exprtk's namespace by this macro:
   defined here already, it names the same namespace for the declaration
   (with the upstream header too, which it then renames alike). */
#define exprtk vtkexprtk
namespace exprtk {
    namespace details {
        template <typename T>
        inline bool string_to_real(const std::string& s, T& t);
        template <>
        inline bool string_to_real<double>(const std::string& s, double& t);
    }
}

#include <exprtk.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iomanip>
#include <limits>
#include <set>
#include <sstream>
#include <utility>

namespace QuantLib {

    namespace {

        /* Thrown by an element access whose computed index is not an element
           of the array; MathExpression::value() turns it into an error that
           names the formula and the array. */
        struct VectorIndexFault {
            const double* data;
            double index;
            std::size_t size;
        };

        /* The sum (or product) of a vector as exprtk computes it with its
           sixteen-lane unrolling, operation for operation, so that results
           do not depend on how far this file unrolls: up to sixteen
           elements in order; beyond, sixteen partial results over whole
           blocks of sixteen, the rest into the first, then the four groups
           of four combined. The header adds the four groups of a product
           too, which gave mul(v) of more than sixteen elements a sum of four
           partial products: they are multiplied here. */
        template <bool Product>
        double sixteenLaneReduction(const double* vec, std::size_t n) {
            const std::size_t lanes = 16;
            const double unit = Product ? 1.0 : 0.0;
            auto combine = [](double a, double b) { return Product ? a * b : a + b; };
            if (n <= lanes) {
                double result = unit;
                for (std::size_t i = 0; i < n; ++i)
                    result = combine(result, vec[i]);
                return result;
            }
            double r[lanes];
            std::fill(r, r + lanes, unit);
            const std::size_t blocks = n / lanes;
            for (std::size_t b = 0; b < blocks; ++b, vec += lanes)
                for (std::size_t k = 0; k < lanes; ++k)
                    r[k] = combine(r[k], vec[k]);
            for (std::size_t i = 0; i < n % lanes; ++i)
                r[0] = combine(r[0], vec[i]);
            const double g0 = combine(combine(combine(r[0], r[1]), r[2]), r[3]);
            const double g1 = combine(combine(combine(r[4], r[5]), r[6]), r[7]);
            const double g2 = combine(combine(combine(r[8], r[9]), r[10]), r[11]);
            const double g3 = combine(combine(combine(r[12], r[13]), r[14]), r[15]);
            return combine(combine(combine(g0, g1), g2), g3);
        }

        /* The built-in functions exprtk computes wrongly, as the C library
           (or the exact value) gives them; the specialisations after the
           header say, each in a line, what exprtk did. */

        const double quietNaN = std::numeric_limits<double>::quiet_NaN();

        /* The smaller (larger) of two numbers, NaN when either is NaN, as
           numpy's min and max give: a NaN from a bad scenario value must
           reach the pricing's check of non-finite values, not vanish
           inside a min. */
        inline double nanMin(double a, double b) { return (b < a || b != b) ? b : a; }
        inline double nanMax(double a, double b) { return (b > a || b != b) ? b : a; }

        //! the smallest (Largest: the largest) of n > 0 values, at(i) the i-th
        template <bool Largest, typename At>
        double nanExtreme(std::size_t n, const At& at) {
            double result = at(0);
            for (std::size_t i = 1; i < n; ++i)
                result = Largest ? nanMax(result, at(i)) : nanMin(result, at(i));
            return result;
        }

        /* the smallest (Largest: the largest) of the values of a call's
           arguments (nodes or variables), 0 for none as in exprtk */
        template <bool Largest, typename Arguments>
        double nanExtremeOfArguments(const Arguments& arguments) {
            if (arguments.empty())
                return 0.0;
            return nanExtreme<Largest>(arguments.size(), [&arguments](std::size_t i) {
                return exprtk::details::value(arguments[i]);
            });
        }

        //! clamp(lo, x, hi) as min(max(x, lo), hi): NaN when any of them is
        inline double clampedTo(double lo, double x, double hi) {
            return nanMin(nanMax(x, lo), hi);
        }

        /* What the rounded difference of a - b leaves out, exactly (Knuth's
           two-sum of a and -b; no step overflows where the difference does
           not) */
        inline double differenceError(double a, double b, double difference) {
            const double bPart = difference - a;
            const double aPart = difference - bPart;
            return (a - aPart) + (-b - bPart);
        }

        /* x outside (lo, hi) as it is, inside it the nearer bound (the lower
           one at the middle); NaN when any of them is. Rounding keeps order,
           so distances to the bounds that round apart compare as the exact
           ones; where they round alike, what the roundings left out decides
           (2x <= hi + lo overflowed or rounded: iclamp(1e308, 1.5e308,
           1.7e308) was 1e308, iclamp(0.1, 0.2, 0.3) 0.1). An infinite bound
           is the farther one, also where the distance to the finite one
           overflows too (iclamp(-inf, -1e308, 1e308) is 1e308), and two of
           them (-inf < x < inf) a tie. */
        inline double pushedOut(double lo, double x, double hi) {
            if (x != x || lo != lo || hi != hi)
                return quietNaN;
            if (x <= lo || x >= hi)
                return x;
            const double below = x - lo, above = hi - x;
            if (below != above)
                return below < above ? lo : hi;
            if (std::isinf(below)) // an infinite bound is the farther one
                return std::isinf(lo) && !std::isinf(hi) ? hi : lo;
            return differenceError(x, lo, below) <= differenceError(hi, x, above) ? lo : hi;
        }

        //! 1 when lo <= x <= hi, 0 otherwise (NaN anywhere: 0)
        inline double inRange(double lo, double x, double hi) {
            return (lo <= x && x <= hi) ? 1.0 : 0.0;
        }

        //! a right angle is 100 grads
        inline double gradsOfDegrees(double x) { return x * (10.0 / 9.0); }
        inline double degreesOfGrads(double x) { return x * 0.9; }

        //! x - trunc(x): 0 for integers however large, NaN for an infinity
        inline double fractionalPart(double x) { return x - std::trunc(x); }

        //! sin(x) / x, 1 where x is too small for the quotient to differ from it
        inline double sinc(double x) {
            return std::fabs(x) < QL_EPSILON ? 1.0 : std::sin(x) / x;
        }

        //! -1, 0 or 1 as the sign of x; a zero and NaN as they are
        inline double signOf(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : x); }

        /* Equal within a relative 1e-10 (of the larger magnitude, at least
           1): finite numbers only, so that inf is not equal to every large
           number nor to -inf; others compare exactly. */
        inline bool nearlyEqual(double a, double b) {
            const double epsilon = exprtk::details::numeric::details::epsilon_type<double>::value();
            const double scale = std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
            return a == b || (std::fabs(a - b) <= scale * epsilon && scale <= QL_MAX_REAL);
        }

        //! equal(a, b) and not_equal(a, b)
        inline double equalWithinTolerance(double a, double b) {
            return nearlyEqual(a, b) ? 1.0 : 0.0;
        }
        inline double unequalBeyondTolerance(double a, double b) {
            return nearlyEqual(a, b) ? 0.0 : 1.0;
        }

        /* x times 2 to the integer part of n, rounded once as ldexp rounds
           it, without overflowing on the way */
        inline double timesPowerOfTwo(double x, double n) {
            if (n != n)
                return n;
            // beyond +-4096 every nonzero finite x has over- or underflowed
            const double k = std::max(-4096.0, std::min(4096.0, std::trunc(n)));
            if (k < -1022.0 || k > 1023.0)
                return std::ldexp(x, static_cast<int>(k));
            // 2^k is a normal double, built from its exponent: one exact factor
            const std::uint64_t bits = static_cast<std::uint64_t>(static_cast<int>(k) + 1023)
                                       << 52;
            double power;
            std::memcpy(&power, &bits, sizeof power);
            return x * power;
        }

        inline double overPowerOfTwo(double x, double n) { return timesPowerOfTwo(x, -n); }

        //! x's integer part, for |x| below 2^52 (where the conversion is exact), keeping its sign
        inline double wholePart(double x) {
            return std::copysign(static_cast<double>(static_cast<long long>(x)), x);
        }

        //! x rounded to an integer, halves away from zero, as std::round gives it
        inline double roundedHalfAway(double x) {
            if (!(std::fabs(x) < 0x1p52))
                return x; // NaN, an infinity or an integer
            const double whole = wholePart(x);
            return std::fabs(x - whole) >= 0.5 ? whole + std::copysign(1.0, x) : whole;
        }

        /* The C library's hypot, which is slower than the sum of the squares
           where neither square can over- or underflow (within about an ulp
           there too) */
        inline double hypotenuse(double x, double y) {
            const double ax = std::fabs(x), ay = std::fabs(y);
            if (ax < 0x1p500 && ay < 0x1p500 && ax > 0x1p-500 && ay > 0x1p-500)
                return std::sqrt(ax * ax + ay * ay);
            return std::hypot(x, y);
        }

        /* The Newton step of integerRoot taken on a 2^-kn and root 2^-k, k =
           e / n rounded for a's exponent e: numbers between 2^-n/2 and
           2^n/2, normal where a or root^n is not; root as it is where they
           are not either (n above 2000 or so, where pow(a, 1/n) is within
           an ulp already) */
        inline double scaledRootStep(double a, double root, double n, bool cube) {
            int e;
            std::frexp(a, &e);
            // |e| <= 1074: k n is exact, and 0 from n = 2149 on
            const int k = static_cast<int>(std::nearbyint(e / n));
            const double target = std::ldexp(a, -static_cast<int>(k * n));
            const double scaled = std::ldexp(root, -k);
            const double power = cube ? scaled * scaled * scaled : std::pow(scaled, n);
            if (!std::isnormal(target) || !std::isnormal(power))
                return root;
            return std::ldexp(scaled + scaled * (target / power - 1.0) / n, k);
        }

        /* The n-th root of x for the integer part n of degree: NaN for a
           negative or NaN degree and for an even root of a negative x, the
           negative root of a negative x for an odd one. pow(x, 1/n) is off
           by up to |log x| / n ulps, from the rounding of 1/n, and cbrt by
           one: a Newton step against x / root^n takes that back. Where x or
           root^n is not a normal number (a subnormal x, root(1.7e308, 10))
           the step is scaled (scaledRootStep: 40 ulps were left in
           root(5e-324, 7)). It is taken up to n = 2^32 only, while root^n
           still tells an ulp of root from rounding: beyond, it took the
           rounding of a root near 1 for its error (root(1e300, 1e20) was
           1e280, not 1), and pow(x, 1/n) is within an ulp there anyway.
           Within an ulp of the exact root over 150,000 doubles (subnormal
           ones among them) and degrees from 3 to 1e300. */
        inline double integerRoot(double x, double degree) {
            if (!(degree >= 0.0) || x != x)
                return quietNaN; // pow(NaN, 1 / inf) is 1
            const double n = std::trunc(degree);
            if (n == 2.0)
                return std::sqrt(x);
            // every double from 2^53 on is even
            const bool odd = n < 0x1p53 && static_cast<std::int64_t>(n) % 2 != 0;
            if (x < 0.0 && !odd)
                return quietNaN;
            const double a = std::fabs(x);
            // cbrt is an ulp off for some cubes (27)
            const bool cube = n == 3.0;
            double root = cube ? std::cbrt(a) : std::pow(a, 1.0 / n);
            // n = 0 and 1, 0, inf and NaN as pow gives them, and n beyond 2^32
            if (n < 3.0 || n > 0x1p32 || !(a > 0.0) || std::isinf(a))
                return std::copysign(root, x);
            const double power = cube ? root * root * root : std::pow(root, n);
            if (std::isnormal(power) && std::isnormal(a))
                root += root * (a / power - 1.0) / n;
            else
                root = scaledRootStep(a, root, n, cube);
            return std::copysign(root, x);
        }

        /* The C library's pow(y, n) for an exponent n the compiler knows:
           it writes pow(y, 2.0) as y * y and may write others as products
           or quotients too, which the library's pow does not always equal,
           so the exponent is read where the compiler cannot see it. */
        inline double libraryPow(double y, double n) {
            volatile double exponent = n;
            return std::pow(y, exponent);
        }

        /* A formula's y ^ n and pow(y, n): the rounded product y * y for a
           square, which is the correctly rounded square of every double
           (the C library's pow is not always: pow(1.0204, 2) is an ulp
           below 1.0204 * 1.0204), the C library's pow for every other
           exponent. One rule for a literal exponent and a computed one, so
           that x ^ 2 and x ^ (1 + 1) and x ^ n at n = 2 agree. */
        inline double formulaPower(double y, double n) {
            return n == 2.0 ? y * y : std::pow(y, n);
        }

        //! formulaPower for an exponent the compiler knows (the fixed forms of powers)
        inline double powerOfLiteral(double y, double n) {
            return n == 2.0 ? y * y : libraryPow(y, n);
        }

        //! 1/sqrt(2) as the sum of the nearest double and what it leaves out
        const double invSqrt2 = 0.70710678118654757;
        const double invSqrt2Low = -4.833646656726457e-17;
        const double twoOverSqrtPi = 1.1283791670955126;
        //! where erfc is below the smallest double
        const double erfcUnderflow = 28.0;

        /* The standard normal distribution function, erfc(-x / sqrt(2)) / 2.
           In the lower tail erfc magnifies the rounding of its argument
           2 z^2 times (hundreds of ulps at x = -37): the argument's low part
           is put back there to first order, through erfc's derivative. */
        inline double normalCdf(double x) {
            const double z = -x * invSqrt2;
            if (!(z > 1.0 && z < erfcUnderflow))
                return 0.5 * std::erfc(z);
            const double low = std::fma(-x, invSqrt2, -z) - x * invSqrt2Low;
            return 0.5 * (std::erfc(z) - low * twoOverSqrtPi * std::exp(-z * z));
        }

        /* x rounded to n decimals by its shortest decimal writing (the
           one that reads back as x), halves of that writing away from zero */
        double decimalRoundingOfWriting(double x, int n) {
            // a NaN, an infinity and every double from 2^52 on are integers already
            if (!(std::fabs(x) < 0x1p52))
                return x;
            // the shortest writing that reads back as x, without exponent:
            // below 2^52, at most 16 digits before the point and 1074 after
            char text[1100];
            const std::to_chars_result written =
                std::to_chars(text, text + sizeof(text), x, std::chars_format::fixed);
            QL_REQUIRE(written.ec == std::errc(), "cannot write " << x << " in decimals");
            char* const end = written.ptr;
            char* const point = std::find(text, end, '.');
            if (end - point <= n + 1)
                return x; // no more decimals than kept
            char* const kept = point + n + 1;
            const bool up = *kept >= '5';
            char* last = n > 0 ? kept : point; // one past the last digit kept
            if (up) {
                char* d = last;
                while (true) {
                    if (d == text || d[-1] == '-') {
                        // every digit kept was a 9: one more in front
                        std::memmove(d + 1, d, static_cast<std::size_t>(last - d));
                        *d = '1';
                        ++last;
                        break;
                    }
                    --d;
                    if (*d == '.')
                        continue;
                    if (*d != '9') {
                        ++*d;
                        break;
                    }
                    *d = '0';
                }
            }
            double rounded;
            const std::from_chars_result read = std::from_chars(text, last, rounded);
            QL_REQUIRE(read.ec == std::errc(), "cannot read back " << x << " in decimals");
            return rounded;
        }

        /* x rounded to n decimals (0 <= n <= 16, p = 10^n) as its shortest
           decimal writing reads: a tie of that writing goes away from zero,
           so roundn(2.675, 2) is 2.68 (2.675 is stored a little below it),
           and 0.049999999999999996 to one decimal is 0. x * p, rounded, is
           within two of its ulps of the writing times p: away from a half
           by more than that it rounds alike and is exact below 2^52;
           otherwise, and for |x| * p beyond 2^52, the writing is rounded as
           a decimal. The result is the double nearest to the rounded
           decimal. */
        inline double decimalRounding(double x, int n, double p) {
            const double y = x * p;
            if (std::fabs(y) < 0x1p52) {
                // the integer part and the fraction of y, both exact
                const double whole = wholePart(y);
                const double beyondHalf = std::fabs(y - whole) - 0.5;
                if (std::fabs(beyondHalf) > std::fabs(y) * 0x1p-49)
                    return (beyondHalf > 0.0 ? whole + std::copysign(1.0, y) : whole) / p;
            }
            return decimalRoundingOfWriting(x, n);
        }

        //! roundn(x, digits): digits read as exprtk reads them, NaN for NaN
        inline double roundedToDecimals(double x, double digits) {
            if (digits != digits)
                return digits;
            // the integer part, from 0 to 16
            const double last = static_cast<double>(exprtk::details::pow10_size - 1);
            const int n = static_cast<int>(std::max(0.0, std::min(last, std::floor(digits))));
            return decimalRounding(x, n, exprtk::details::pow10[n]);
        }

        /* Whether an index names an element of an array of the given size:
           a finite number in [0, size), read as its integer part. One rule
           for indexes computed at evaluation and constant ones checked when
           the formula compiles; written so that NaN fails too. */
        inline bool isElementIndex(double index, std::size_t size) {
            return index >= 0.0 && index < static_cast<double>(size);
        }

        //! the element at a computed index, after checking that it is one
        inline const double* checkedElement(const double* data, std::size_t size, double index) {
            if (!isElementIndex(index, size))
                throw VectorIndexFault{data, index, size};
            return data + static_cast<std::size_t>(index);
        }

        /* Whether a double holds a numeric literal as written: zero, or a
           normal number. Beyond the largest double the parser would read
           infinity; below the smallest normal one it refused some literals
           as invalid tokens and read others with a precision they do not
           show: one rule for both ends, checked before the parser runs
           (which besides reads no exponent beyond 308, even of a zero). */
        bool holdsAsWritten(const std::string& literal) {
            const std::size_t exponent = literal.find_first_of("eE");
            const bool nonzero =
                literal.find_first_of("123456789") < std::min(exponent, literal.size());
            if (!nonzero)
                return true;
            const double value = std::strtod(literal.c_str(), nullptr);
            return std::isfinite(value) && std::fabs(value) >= std::numeric_limits<double>::min();
        }

        //! why an index is not an element, the same text at compile time and at evaluation
        std::string noElementMessage(const std::string& name, std::size_t size, double index) {
            std::ostringstream out;
            out << "array '" << name << "' of size " << size << " has no element at index ";
            if (std::isnan(index))
                out << "nan"; // whatever its sign bit
            else
                out << std::setprecision(std::numeric_limits<double>::max_digits10) << index;
            return out.str();
        }

        typedef exprtk::details::expression_node<double> ExprNode;

        /* x ^ 2 of an expression: the rounded product (formulaPower), at
           the cost of a product rather than a call of pow. */
        class SquareNode final : public ExprNode {
          public:
            explicit SquareNode(ExprNode* base) {
                exprtk::details::construct_branch_pair(base_, base);
            }
            double value() const override {
                const double x = base_.first->value();
                return x * x;
            }
            node_type type() const override { return e_ipow; }
            void collect_nodes(noderef_list_t& nodes) override { ndb_t::collect(base_, nodes); }
            std::size_t node_depth() const override { return ndb_t::compute_node_depth(base_); }

          private:
            std::pair<ExprNode*, bool> base_;
        };

        //! x ^ 2 of a name, which the symbol table holds
        class SquareOfVariableNode final : public ExprNode {
          public:
            explicit SquareOfVariableNode(const double& x) : x_(x) {}
            double value() const override { return x_ * x_; }
            node_type type() const override { return e_ipow; }

          private:
            const double& x_;
        };

        /* The first whole array the formula takes as one number, or null: a
           node whose value is an array (a vector, or an element-wise
           operation on one: v * 2, v > 1, sin(v)) standing anywhere but
           under another such node or as the one argument of sum, mul, avg,
           min or max. exprtk reads an array as its first element elsewhere:
           as the formula's value (v * hw was v[0] * hw), an argument of
           another function (max(v, 1)), a condition or an index (an operand
           of an operator that is not element-wise is refused before, with
           the operator's name). Found in the compiled tree, so evaluation
           costs nothing more. */
        ExprNode* arrayTakenAsNumber(ExprNode* root) {
            std::vector<std::pair<ExprNode*, bool> > pending(1, std::make_pair(root, false));
            ExprNode::noderef_list_t children;
            while (!pending.empty()) {
                ExprNode* node = pending.back().first;
                const bool arrayTaken = pending.back().second;
                pending.pop_back();
                if (!node)
                    continue;
                const bool array = exprtk::details::is_ivector_node(node);
                if (array && !arrayTaken)
                    return node;
                children.clear();
                node->collect_nodes(children); // the branches, variables left out
                const bool takesArrays = array || node->type() == ExprNode::e_vecfunc;
                /* the condition of a choice between two arrays is a number; it
                   is listed first, and left out when it is a variable (then
                   only the two arrays are listed) */
                const bool condition =
                    node->type() == ExprNode::e_vecondition && children.size() == 3;
                for (std::size_t i = children.size(); i-- > 0;)
                    pending.emplace_back(*children[i], takesArrays && !(condition && i == 0));
            }
            return nullptr;
        }

        typedef exprtk::details::vector_node<double> ArrayNode;

        /* The named array an array-valued node takes its size from: its
           first array-valued operand, down to an array of the formula
           (sum(u) * v reads v; u only gives a number there). */
        const ArrayNode* firstArray(ExprNode* node) {
            ExprNode::noderef_list_t children;
            while (node && node->type() != ExprNode::e_vector) {
                children.clear();
                node->collect_nodes(children);
                ExprNode* operand = nullptr;
                for (ExprNode** child : children)
                    if (exprtk::details::is_ivector_node(*child)) {
                        operand = *child;
                        break;
                    }
                node = operand;
            }
            return static_cast<const ArrayNode*>(node);
        }

        /* Two arrays of different sizes in one element-wise operation (an
           arithmetic operation or a comparison, v * w) or a choice between
           them (c ? v : w): exprtk runs it over the shorter one, so that
           sum(v * w) dropped the last elements of w and a choice gave an
           array cut to the shorter one's size. Arrays have fixed sizes, so
           this is found in the compiled tree and evaluation costs nothing
           more. The first such pair in the formula's order, or nulls. */
        struct ArraysOfDifferentSizes {
            const ArrayNode* first = nullptr;
            const ArrayNode* second = nullptr;
            bool choice = false;
        };

        ArraysOfDifferentSizes arraysOfDifferentSizes(ExprNode* root) {
            std::vector<ExprNode*> pending(1, root);
            ExprNode::noderef_list_t children;
            while (!pending.empty()) {
                ExprNode* node = pending.back();
                pending.pop_back();
                if (!node)
                    continue;
                children.clear();
                node->collect_nodes(children);
                const bool operation = node->type() == ExprNode::e_vecvecarith;
                const bool choice = node->type() == ExprNode::e_vecondition;
                if (operation || choice) {
                    // the two arrays operated on or chosen from; a choice's
                    // condition is a number
                    std::vector<const ArrayNode*> arrays;
                    for (ExprNode** child : children)
                        if (exprtk::details::is_ivector_node(*child))
                            arrays.push_back(firstArray(*child));
                    if (arrays.size() == 2 && arrays[0] && arrays[1] &&
                        arrays[0]->size() != arrays[1]->size()) {
                        ArraysOfDifferentSizes found;
                        found.first = arrays[0];
                        found.second = arrays[1];
                        found.choice = choice;
                        return found;
                    }
                }
                for (std::size_t i = children.size(); i-- > 0;)
                    pending.push_back(*children[i]);
            }
            return ArraysOfDifferentSizes();
        }

        std::string differentSizesMessage(const std::string& first, std::size_t firstSize,
                                          const std::string& second, std::size_t secondSize,
                                          bool choice) {
            std::ostringstream out;
            out << "arrays '" << first << "' (size " << firstSize << ") and '" << second
                << "' (size " << secondSize << ") differ in size in "
                << (choice ? "a choice between them" : "an element-wise operation");
            return out.str();
        }

        /* After a read that is complete before a bracket (an array read, a
           function call), a bracket that follows is a product, as after a
           variable or a bracket: the '*' is put before it. exprtk read
           v[1](x) and abs(x)(2) as two statements and gave the second. */
        void multiplyByFollowingBracket(exprtk::lexer::parser_helper& parser) {
            typedef exprtk::lexer::token Token;
            const Token::token_type next = parser.current_token().type;
            if (next == Token::e_lbracket || next == Token::e_lsqrbracket ||
                next == Token::e_lcrlbracket) {
                parser.lexer().insert_front(next);
                parser.lexer().insert_front(Token::e_mul);
                parser.next_token();
            }
        }

        /* The words exprtk's reading of a word looks for, by its names:
           made at load (exprtk made them at the first parse) and never
           destroyed, so that a parse on another thread at the exit still
           reads them. */
        namespace words {
            const std::string& symbol_if = *new std::string("if");
            const std::string& symbol_while = *new std::string("while");
            const std::string& symbol_repeat = *new std::string("repeat");
            const std::string& symbol_for = *new std::string("for");
            const std::string& symbol_switch = *new std::string("switch");
            const std::string& symbol_null = *new std::string("null");
            const std::string& symbol_var = *new std::string("var");
            const std::string& symbol_swap = *new std::string("swap");
            const std::string& symbol_return = *new std::string("return");
            const std::string& symbol_not = *new std::string("not");
        }

        /* exprtk's lexer joins a sign to the operator before it: x + -y is
           read as x - y and x - -y as x + y, the same double for any numbers
           x and y. Not so beside null, which stands aside from an operator
           and which a sign leaves null: the join moved a sign across it, on
           either side: null + -a (the sign is a's) was a, not -a, and
           a + -null * b (the sign is null's) was a - (null * b), a - b, not
           a + (-null * b), a + b. In a formula that writes null every
           operator joined with a sign is split back into the operator as
           written and the sign, so that the parse reads the formula as
           written; in one without null the tokens stay as the lexer joined
           them. A joined token starts where its operator is written, which
           tells it from one written alone; '- +' joins into '-' and stays, a
           '+' sign changing nothing. It runs after exprtk's checks of the
           token sequence, which take the '- - -' of x - - -y for a mistake,
           and costs one pass over the tokens. */
        class SignsAsWritten : public exprtk::lexer::token_scanner {
          public:
            SignsAsWritten() : exprtk::lexer::token_scanner(1) {}

            std::size_t process(exprtk::lexer::generator& tokens) override {
                typedef exprtk::lexer::token Token;
                const std::size_t n = tokens.size();
                bool writesNull = false;
                for (std::size_t i = 0; i < n && !writesNull; ++i)
                    writesNull = tokens[i].type == Token::e_symbol &&
                                 exprtk::details::imatch(tokens[i].value, words::symbol_null);
                if (!writesNull)
                    return 0;
                std::vector<Token> split;
                for (std::size_t i = 0; i < n; ++i) {
                    const Token& t = tokens[i];
                    const std::string written = writtenOperator(tokens, t);
                    if (written.empty()) {
                        split.push_back(t);
                        continue;
                    }
                    Token operation = t;
                    operation.type = written == "+" ? Token::e_add : Token::e_sub;
                    operation.value = written;
                    Token sign = t;
                    sign.type = Token::e_sub;
                    sign.value = "-";
                    split.push_back(operation);
                    split.push_back(sign);
                }
                const std::size_t joined = split.size() - n;
                if (joined == 0)
                    return 0;
                /* The list grows only by a token inserted before its cursor:
                   put there before the last token, each moves that one alone. */
                tokens.begin();
                for (std::size_t i = 0; i + 1 < n; ++i)
                    tokens.next_token();
                for (std::size_t k = 0; k < joined; ++k) {
                    tokens.insert_front(Token::e_sub);
                    tokens.next_token();
                }
                for (std::size_t i = 0; i < split.size(); ++i)
                    tokens[i] = split[i];
                return joined;
            }

          private:
            //! the operator as written where the lexer joined a sign to it, or empty
            static std::string writtenOperator(exprtk::lexer::generator& tokens,
                                               const exprtk::lexer::token& t) {
                typedef exprtk::lexer::token Token;
                if (t.type != Token::e_add && t.type != Token::e_sub)
                    return std::string();
                std::string written = tokens.substr(t.position, t.position + 1);
                return written == t.value ? std::string() : written;
            }
        };

        //! the one splitter every parser runs: it keeps nothing between calls
        SignsAsWritten signsAsWritten;

        //! what to do with an array where a number is wanted
        std::string arrayRemedy(const std::string& name) {
            return "read an element (" + name + "[i]) or reduce it (sum(" + name + "))";
        }

        std::string arrayAsNumberMessage(const std::string& name) {
            return "array '" + name + "' is used where a number is wanted: " + arrayRemedy(name);
        }

        /* The operator as written, when exprtk computes the operation on
           numbers only; null when it is element-wise (the arithmetic
           operators, the comparisons and the logical words: and, or, xor,
           ...). With an array operand exprtk took the array's first element
           (sum(v % 2) was v[0] % 2), and & or | with a constant operand
           dropped the array (sum(v | 1) was 1). */
        const char* notElementWise(exprtk::details::operator_type operation) {
            switch (operation) {
              case exprtk::details::e_mod:
                return "%";
              case exprtk::details::e_scand:
                return "&";
              case exprtk::details::e_scor:
                return "|";
              default:
                return nullptr;
            }
        }

        /* What an operator gives for a null written as its operand: null
           stands aside there. Arithmetic (and pow and mod, the function forms
           of ^ and %) gives its other operand, null beside null; == gives 1,
           != 0, and every other comparison and logical operator 0, whatever
           the other operand is. Anywhere else (alone, a function's argument,
           a choice a condition makes) null is NaN. */
        enum class NullOperand { OtherOperand, One, Zero, NaN };

        NullOperand nullOperand(exprtk::details::operator_type operation) {
            using namespace exprtk::details;
            switch (operation) {
              case e_add: case e_sub: case e_mul: case e_div: case e_mod: case e_pow:
                return NullOperand::OtherOperand;
              case e_eq:
                return NullOperand::One;
              case e_ne: case e_lt: case e_lte: case e_gt: case e_gte:
              case e_and: case e_nand: case e_or: case e_nor: case e_xor: case e_xnor:
              case e_scand: case e_scor:
                return NullOperand::Zero;
              default:
                return NullOperand::NaN;
            }
        }

        /* Whether an operator of one operand passes null on as null (a sign,
           and not, the logical operator of one): every function of one
           argument takes it as NaN. */
        inline bool keepsNull(exprtk::details::operator_type operation) {
            return operation == exprtk::details::e_neg || operation == exprtk::details::e_pos ||
                   operation == exprtk::details::e_notl;
        }

        //! a null operand taken as NaN: the null node given back, a literal NaN in its place
        void nanInPlaceOfNull(exprtk::details::node_allocator& allocator, ExprNode*& node) {
            if (!exprtk::details::is_null_node(node))
                return;
            exprtk::details::free_node(allocator, node);
            node = allocator.allocate<exprtk::details::literal_node<double> >(quietNaN);
        }

        /* The element-wise form of a comparison or a logical operator beside
           null: each element 1 (One, for ==) or 0, whatever the array holds,
           NaN included, as for a number beside null. */
        template <bool One>
        struct NullBesideElement {
            static double process(double) { return One ? 1.0 : 0.0; }
        };

        /* An operation of which null is an operand (a * null, v == null):
           the rule of nullOperand, beside a number or element by element
           beside an array. Arithmetic gives the other operand (null beside
           null: null); == gives 1 and every other comparison and logical
           operator 0, an array of them beside an array, whatever it holds,
           NaN included. Where null is NaN, and beside mod of an array, which
           is not element-wise (mod(v, null), as mod(v, 2), is then refused
           as an array taken for a number), each null node is replaced by a
           literal NaN and null returned, the operation still to be built.
           exprtk took null as NaN beside an array: sum(v * null) was NaN,
           sum(v == null) 0 and sum(v and null) the count of v. */
        ExprNode* nullStandsAside(exprtk::details::node_allocator& allocator,
                                  exprtk::details::operator_type operation,
                                  ExprNode* (&branch)[2]) {
            using namespace exprtk::details;
            typedef unary_vector_node<double, NullBesideElement<true> > AllOne;
            typedef unary_vector_node<double, NullBesideElement<false> > AllZero;
            const bool null0 = is_null_node(branch[0]);
            ExprNode* const other = branch[null0 ? 1 : 0];
            const bool array = is_ivector_node(other);
            const NullOperand rule =
                array && operation == e_mod ? NullOperand::NaN : nullOperand(operation);
            switch (rule) {
              case NullOperand::OtherOperand:
                free_node(allocator, branch[null0 ? 0 : 1]);
                return other;
              case NullOperand::One:
              case NullOperand::Zero: {
                free_node(allocator, branch[null0 ? 0 : 1]);
                if (array)
                    return rule == NullOperand::One
                               ? static_cast<ExprNode*>(allocator.allocate<AllOne>(operation, other))
                               : allocator.allocate<AllZero>(operation, other);
                free_node(allocator, branch[null0 ? 1 : 0]);
                const double truth = rule == NullOperand::One ? 1.0 : 0.0;
                return allocator.allocate<literal_node<double> >(truth);
              }
              default:
                for (ExprNode*& b : branch)
                    nanInPlaceOfNull(allocator, b);
                return nullptr;
            }
        }

        std::string notElementWiseMessage(const std::string& name, const std::string& symbol) {
            return "array '" + name + "' is an operand of '" + symbol +
                   "', which is not element-wise: " + arrayRemedy(name);
        }

        /* An array's name as the formula first writes it: the name of the
           vector of the symbol tables that holds its data, spelt as where
           the tokens first name it. */
        std::string writtenName(const ArrayNode* array,
                                const std::vector<exprtk::symbol_table<double> >& tables,
                                const exprtk::lexer::generator& tokens) {
            std::string name = "?";
            for (std::size_t t = 0; array && t < tables.size(); ++t) {
                std::vector<std::string> names;
                tables[t].get_vector_list(names);
                for (const std::string& n : names)
                    if (tables[t].get_vector(n)->data() == array->vds().data())
                        name = n;
            }
            for (std::size_t i = 0; i < tokens.size(); ++i)
                if (tokens[i].type == exprtk::lexer::token::e_symbol &&
                    exprtk::details::imatch(tokens[i].value, name))
                    return tokens[i].value;
            return name;
        }

    }

}

/* exprtk reads v[i] for an index computed at evaluation without looking at
   the array's size, and checks a constant index by its integer part only
   (so v[-0.5] read v[0]). These specialisations of the two element nodes'
   accessors put the check in, the parser's vector reading checks a constant
   index by the same rule, and the vector sum and product keep their order
   of operations (see sixteenLaneReduction); they must precede every use, so
   they stand right after the header. So do the literal reader (correctly
   rounded), the end of a compile (no whole array taken as a number, no
   element-wise operation on arrays of different sizes) and the reading of
   a word (a bracket after a call multiplies it), and the built-in functions
   exprtk computes wrongly (as the C library or the exact value gives them,
   see nanMin and the helpers after it). */
namespace exprtk {

    namespace details {

        /* As exprtk reads a literal (which literals it takes, and its
           exponent range), but with the double nearest to the literal, as
           std::strtod gives it; from_chars gives the same in any locale. */
        template <>
        inline bool string_to_real<double>(const std::string& s, double& t) {
            const char* begin = s.data();
            const char* const end = begin + s.size();
            double read;
            if (!string_to_real(begin, end, read, numeric::details::real_type_tag()))
                return false;
            double nearest;
            const std::from_chars_result r = std::from_chars(s.data(), end, nearest);
            t = (r.ec == std::errc() && r.ptr == end) ? nearest : read;
            return true;
        }

    }

    /* As exprtk sets up the helpers its lexer runs before a parse (the
       inserter of implied products, the joiner of operators, the reading
       of true and false, the checks of numbers, brackets and the token
       sequence), then QuantLib::signsAsWritten, after the checks: a sign
       the joiner took into an operator is the operand's again in a formula
       that writes null. The scanners run where a check is on, as every
       formula's settings have them. */
    template <>
    inline void parser<double>::init_precompilation() {
        dec_.collect_variables() = settings_.collect_variables_enabled();
        dec_.collect_functions() = settings_.collect_functions_enabled();
        dec_.collect_assignments() = settings_.collect_assignments_enabled();
        if (settings_.replacer_enabled()) {
            symbol_replacer_.clear();
            symbol_replacer_.add_replace("true", "1", lexer::token::e_number);
            symbol_replacer_.add_replace("false", "0", lexer::token::e_number);
            helper_assembly_.token_modifier_list.clear();
            helper_assembly_.register_modifier(&symbol_replacer_);
        }
        if (settings_.commutative_check_enabled()) {
            for (std::size_t i = 0; i < details::reserved_words_size; ++i)
                commutative_inserter_.ignore_symbol(details::reserved_words[i]);
            helper_assembly_.token_inserter_list.clear();
            helper_assembly_.register_inserter(&commutative_inserter_);
        }
        if (settings_.joiner_enabled()) {
            helper_assembly_.token_joiner_list.clear();
            helper_assembly_.register_joiner(&operator_joiner_2_);
            helper_assembly_.register_joiner(&operator_joiner_3_);
        }
        helper_assembly_.token_scanner_list.clear();
        if (settings_.numeric_check_enabled())
            helper_assembly_.register_scanner(&numeric_checker_);
        if (settings_.bracket_check_enabled())
            helper_assembly_.register_scanner(&bracket_checker_);
        if (settings_.sequence_check_enabled()) {
            helper_assembly_.register_scanner(&sequence_validator_);
            helper_assembly_.register_scanner(&sequence_validator_3tkns_);
        }
        helper_assembly_.register_scanner(&QuantLib::signsAsWritten);
    }

    /* As exprtk ends a compile, then the checks that no whole array stands
       where the formula takes one number (QuantLib::arrayTakenAsNumber) and
       that no element-wise operation meets arrays of different sizes
       (QuantLib::arraysOfDifferentSizes): the first place where the tree of
       the formula is known whole. */
    template <>
    inline void parser<double>::register_return_results(expression<double>& e) {
        e.register_return_results(results_context_);
        results_context_ = 0;
        if (!e.control_block_)
            return;
        const auto nameOf = [this](const details::vector_node<double>* array) {
            return QuantLib::writtenName(array, symtab_store_.symtab_list_, lexer());
        };
        std::string failure;
        if (expression_node_ptr misplaced = QuantLib::arrayTakenAsNumber(e.control_block_->expr)) {
            failure = QuantLib::arrayAsNumberMessage(nameOf(QuantLib::firstArray(misplaced)));
        } else {
            const QuantLib::ArraysOfDifferentSizes sizes =
                QuantLib::arraysOfDifferentSizes(e.control_block_->expr);
            if (!sizes.first)
                return;
            failure = QuantLib::differentSizesMessage(nameOf(sizes.first), sizes.first->size(),
                                                      nameOf(sizes.second),
                                                      sizes.second->size(), sizes.choice);
        }
        set_error(make_error(parser_error::e_syntax, failure));
        e.release();
    }

    /* As exprtk builds an operation of two operands (every one the parser
       builds, a function of two arguments such as pow too), except where
       exprtk rewrote the formula into another that gives another value: a
       formula's value is its operations as written, each rounded once in
       the written order.
       - An operation of a constant and an expression (neither a constant
         nor a name) is built as written. exprtk folded a zero operand
         (E * 0 and 0 * E to 0, E / 0 to NaN, 0 / E to 0, E + 0 to E),
         which hid a NaN or an infinity, and merged the constant into an
         operation with a constant below it ((E * c0) * c1 as
         E * (c0 * c1), c0 + (c1 + E) as (c0 + c1) + E, (E ^ c0) ^ c1 as
         E ^ (c0 * c1)), which moved over- and underflows, roundings, signs
         and NaNs: ((a * 1) ^ 2.5) ^ 0.4 was -2 at a = -2.
       - A sum or a difference with a negated operand is built as written:
         -a + -b and -a - b as -(a + b) gave -0 for a zero sum (-0 + 0 is
         +0). The products and quotients exprtk moves a sign out of, and
         a + -b as a - b, give the same double for every input and stay.
       - x ^ 2 is the rounded product (QuantLib::formulaPower), computed in
         a node that costs what a product does; every other power is the
         C library's pow (exprtk's repeated products for an integer power
         of an expression were 35 ulps off at 1.49 ^ 59, and 0 for
         1e6 ^ -52).
       - A null operand follows QuantLib::nullOperand. exprtk gave null for
         null beside null in a comparison or a logical word (null < null
         was NaN), took it as NaN, true, beside & and | (null & 1 was 1),
         and made a function of two arguments of it a null that stood aside
         in turn (equal(1, null) + 1 was 1); beside an array it follows
         the rule element by element (QuantLib::nullStandsAside).
       - A number to the power of an array (2 ^ v, pow(a, v)) is element-wise,
         each element by QuantLib::formulaPower, as v ^ 2 and v ^ w are: exprtk
         had no node for it and refused the formula.
       Operations of constants alone are computed once, by the same
       operations; everything else is as exprtk builds it. */
    template <>
    template <>
    inline parser<double>::expression_generator<double>::expression_node_ptr
    parser<double>::expression_generator<double>::operator()(
        const details::operator_type& operation, expression_node_ptr (&branch)[2]) {
        if (!branch[0] || !branch[1])
            return error_node();
        if (is_invalid_string_op(operation, branch) || is_invalid_assignment_op(operation, branch) ||
            is_invalid_break_continue_op(branch))
            return error_node();
        if (details::e_assign == operation)
            return synthesize_assignment_expression(operation, branch);
        if (details::e_swap == operation)
            return synthesize_swap_expression(branch);
        if (is_assignment_operation(operation))
            return synthesize_assignment_operation_expression(operation, branch);
        if (is_null_present(branch)) {
            if (expression_node_ptr built =
                    QuantLib::nullStandsAside(*node_allocator_, operation, branch))
                return built;
        }
        if (details::e_pow == operation && !details::is_ivector_node(branch[0]) &&
            details::is_ivector_node(branch[1]))
            return node_allocator_->allocate_rrr<
                details::vec_binop_valvec_node<double, details::pow_op<double> > >(
                operation, branch[0], branch[1]);
        if (is_vector_eqineq_logic_operation(operation, branch))
            return synthesize_veceqineqlogic_operation_expression(operation, branch);
        if (is_vector_arithmetic_operation(operation, branch))
            return synthesize_vecarithmetic_operation_expression(operation, branch);
        if (is_shortcircuit_expression(operation))
            return synthesize_shortcircuit_expression(operation, branch);
        if (is_string_operation(operation, branch))
            return synthesize_string_expression(operation, branch);

        typedef details::literal_node<double> Literal;
        const bool constant0 = details::is_constant_node(branch[0]);
        const bool constant1 = details::is_constant_node(branch[1]);
        const bool name0 = details::is_variable_node(branch[0]);
        const bool name1 = details::is_variable_node(branch[1]);

        if (details::e_pow == operation && constant1 && !constant0 &&
            static_cast<Literal*>(branch[1])->value() == 2.0) {
            details::free_node(*node_allocator_, branch[1]);
            if (name0)
                return node_allocator_->allocate_c<QuantLib::SquareOfVariableNode>(
                    static_cast<details::variable_node<double>*>(branch[0])->ref());
            return node_allocator_->allocate<QuantLib::SquareNode>(branch[0]);
        }

        // a constant and an expression: as written, neither folded nor merged
        const bool constantFirst = constant0 && !constant1 && !name1;
        if (operation_optimisable(operation) &&
            (constantFirst || (constant1 && !constant0 && !name0))) {
            expression_node_ptr& constant = branch[constantFirst ? 0 : 1];
            const double c = static_cast<Literal*>(constant)->value();
            details::free_node(*node_allocator_, constant);
            switch (operation) {
#define MURTAVEN_OPERATION(op, node_op)                                                  \
              case details::op:                                                         \
                if (constantFirst)                                                      \
                    return node_allocator_->allocate_tt<                                \
                        details::cob_node<double, details::node_op<double> > >(c, branch[1]); \
                return node_allocator_                                                  \
                    ->allocate_cr<details::boc_node<double, details::node_op<double> > >( \
                        branch[0], c);
                MURTAVEN_OPERATION(e_add, add_op) MURTAVEN_OPERATION(e_sub, sub_op)
                MURTAVEN_OPERATION(e_mul, mul_op) MURTAVEN_OPERATION(e_div, div_op)
                MURTAVEN_OPERATION(e_mod, mod_op) MURTAVEN_OPERATION(e_pow, pow_op)
                MURTAVEN_OPERATION(e_lt, lt_op) MURTAVEN_OPERATION(e_lte, lte_op)
                MURTAVEN_OPERATION(e_gt, gt_op) MURTAVEN_OPERATION(e_gte, gte_op)
                MURTAVEN_OPERATION(e_eq, eq_op) MURTAVEN_OPERATION(e_ne, ne_op)
                MURTAVEN_OPERATION(e_and, and_op) MURTAVEN_OPERATION(e_nand, nand_op)
                MURTAVEN_OPERATION(e_or, or_op) MURTAVEN_OPERATION(e_nor, nor_op)
                MURTAVEN_OPERATION(e_xor, xor_op) MURTAVEN_OPERATION(e_xnor, xnor_op)
#undef MURTAVEN_OPERATION
              default:
                return error_node();
            }
        }

        // a sum or a difference with a negated operand: as written
        typedef details::binary_ext_node<double, details::add_op<double> > WrittenSum;
        typedef details::binary_ext_node<double, details::sub_op<double> > WrittenDifference;
        const bool sumOrDifference = details::e_add == operation || details::e_sub == operation;
        if (uvouv_optimisable(operation, branch)) {
            const bool negated0 =
                static_cast<details::uv_base_node<double>*>(branch[0])->operation() == details::e_neg;
            const bool negated1 =
                static_cast<details::uv_base_node<double>*>(branch[1])->operation() == details::e_neg;
            if (details::e_add == operation && negated0 && negated1)
                return node_allocator_->allocate<WrittenSum>(branch[0], branch[1]);
            return synthesize_uvouv_expression(operation, branch);
        }
        if (vob_optimisable(operation, branch))
            return synthesize_vob_expression::process(*this, operation, branch);
        if (bov_optimisable(operation, branch)) {
            if (details::e_sub == operation && details::is_uv_node(branch[0]) &&
                static_cast<details::uv_base_node<double>*>(branch[0])->operation() ==
                    details::e_neg)
                return node_allocator_
                    ->allocate_cr<details::bov_node<double, details::sub_op<double> > >(
                        branch[0], static_cast<details::variable_node<double>*>(branch[1])->ref());
            return synthesize_bov_expression::process(*this, operation, branch);
        }
        if (binext_optimisable(operation, branch)) {
            if (sumOrDifference &&
                (details::is_neg_unary_node(branch[0]) || details::is_neg_unary_node(branch[1]))) {
                if (details::e_add == operation)
                    return node_allocator_->allocate<WrittenSum>(branch[0], branch[1]);
                return node_allocator_->allocate<WrittenDifference>(branch[0], branch[1]);
            }
            return synthesize_binary_ext_expression::process(*this, operation, branch);
        }
        return synthesize_expression<binary_node_t, 2>(operation, branch);
    }

    /* As exprtk builds an operation written between two operands (the
       parser's one call for them), except that an array operand of an
       operator that is not element-wise (QuantLib::notElementWise) is
       refused: before the operation is built, since & and | with a
       constant operand drop the other one. The parser reports the failure
       with this text. */
    template <>
    template <>
    inline parser<double>::expression_generator<double>::expression_node_ptr
    parser<double>::expression_generator<double>::operator()(
        const details::operator_type& operation, expression_node_ptr& b0,
        expression_node_ptr& b1) {
        if (!b0 || !b1)
            return error_node();
        if (const char* symbol = QuantLib::notElementWise(operation)) {
            expression_node_ptr array = details::is_ivector_node(b0) ? b0 : b1;
            if (details::is_ivector_node(array)) {
                parser_->set_synthesis_error(QuantLib::notElementWiseMessage(
                    QuantLib::writtenName(QuantLib::firstArray(array),
                                          parser_->symtab_store_.symtab_list_, parser_->lexer()),
                    symbol));
                return error_node();
            }
        }
        expression_node_ptr branch[2] = {b0, b1};
        expression_node_ptr result = (*this)(operation, branch);
        b0 = branch[0];
        b1 = branch[1];
        return result;
    }

    /* As exprtk builds an operation of one operand (a sign, not, a function
       of one argument), except that only an operator passes a null operand on
       as null (QuantLib::keepsNull): a function of one argument takes it as
       NaN, as a function of more does (sin(null) + 1 was 1, the sine standing
       aside with its null). */
    template <>
    template <>
    inline parser<double>::expression_generator<double>::expression_node_ptr
    parser<double>::expression_generator<double>::operator()(
        const details::operator_type& operation, expression_node_ptr (&branch)[1]) {
        if (!branch[0])
            return error_node();
        if (details::is_null_node(branch[0]) && QuantLib::keepsNull(operation))
            return branch[0];
        QuantLib::nanInPlaceOfNull(*node_allocator_, branch[0]);
        if (details::is_break_node(branch[0]) || details::is_continue_node(branch[0]))
            return error_node();
        if (details::is_constant_node(branch[0]))
            return synthesize_expression<unary_node_t, 1>(operation, branch);
        if (unary_optimisable(operation) && details::is_variable_node(branch[0]))
            return synthesize_uv_expression(operation, branch);
        if (unary_optimisable(operation) && details::is_ivector_node(branch[0]))
            return synthesize_uvec_expression(operation, branch);
        return synthesize_unary_expression(operation, branch);
    }

    /* As exprtk builds a choice (if (c, a, b), if (c) a else b, c ? a : b),
       except that a condition of constants alone that picks null (or a
       missing alternative) gives NaN, as a condition of names does when it
       picks it as the formula runs: (1 ? null : 2) == 1 was 1, the chosen
       null standing aside, where (a > 0 ? null : 2) == 1 is 0. */
    template <>
    template <>
    inline parser<double>::expression_generator<double>::expression_node_ptr
    parser<double>::expression_generator<double>::conditional(
        expression_node_ptr condition, expression_node_ptr consequent,
        expression_node_ptr alternative) const {
        if (!condition || !consequent) {
            details::free_node(*node_allocator_, condition);
            details::free_node(*node_allocator_, consequent);
            details::free_node(*node_allocator_, alternative);
            return error_node();
        }
        if (details::is_constant_node(condition)) {
            const bool first = details::is_true(condition);
            details::free_node(*node_allocator_, condition);
            details::free_node(*node_allocator_, first ? alternative : consequent);
            expression_node_ptr chosen = first ? consequent : alternative;
            if (chosen && !details::is_null_node(chosen))
                return chosen;
            details::free_node(*node_allocator_, chosen);
            return node_allocator_->allocate<literal_node_t>(QuantLib::quietNaN);
        }
        if (alternative)
            return node_allocator_->allocate<conditional_node_t>(condition, consequent,
                                                                 alternative);
        return node_allocator_->allocate<cons_conditional_node_t>(condition, consequent);
    }

    /* As exprtk builds a function of a list of arguments (sum, mul, avg, min,
       max, mand, mor) or a sequence, except that a function takes a null
       argument as NaN: sum(null) gave its null, which stood aside (sum(null)
       + 1 was 1, sum(null, 1) NaN). A sequence's value is its last
       expression as it stands, as a bracket's: ~(a, null) is null. */
    template <>
    template <>
    template <>
    inline parser<double>::expression_generator<double>::expression_node_ptr
    parser<double>::expression_generator<double>::vararg_function<
        std::allocator<parser<double>::expression_node_ptr>, std::vector>(
        const details::operator_type& operation, std::vector<expression_node_ptr>& arg_list) {
        if (!all_nodes_valid(arg_list)) {
            details::free_all_nodes(*node_allocator_, arg_list);
            return error_node();
        }
        if (operation != details::e_multi)
            for (expression_node_ptr& argument : arg_list)
                QuantLib::nanInPlaceOfNull(*node_allocator_, argument);
        if (is_constant_foldable(arg_list))
            return const_optimise_varargfunc(operation, arg_list);
        if (arg_list.size() == 1 && details::is_ivector_node(arg_list[0]))
            return vectorize_func(operation, arg_list);
        if (arg_list.size() == 1 && special_one_parameter_vararg(operation))
            return arg_list[0];
        if (all_nodes_variables(arg_list))
            return varnode_optimise_varargfunc(operation, arg_list);
        switch (operation) {
#define MURTAVEN_VARARG(op, node_op)                                                     \
          case details::op:                                                            \
            return node_allocator_                                                     \
                ->allocate<details::vararg_node<double, details::node_op<double> > >(arg_list);
            MURTAVEN_VARARG(e_sum, vararg_add_op) MURTAVEN_VARARG(e_prod, vararg_mul_op)
            MURTAVEN_VARARG(e_avg, vararg_avg_op) MURTAVEN_VARARG(e_min, vararg_min_op)
            MURTAVEN_VARARG(e_max, vararg_max_op) MURTAVEN_VARARG(e_mand, vararg_mand_op)
            MURTAVEN_VARARG(e_mor, vararg_mor_op) MURTAVEN_VARARG(e_multi, vararg_multi_op)
#undef MURTAVEN_VARARG
          default:
            return error_node();
        }
    }

    /* exprtk's table of the functions of one argument that an operation
       between two of them (of names, or one beside a negated name: atan(a) +
       sin(b), -a * atan(b)) reads, with atan, which exprtk left out: every
       such formula with atan was refused ("ERR015 - General parsing error"). */
    template <>
    inline void parser<double>::load_unary_operations_map(unary_op_map_t& m) {
#define MURTAVEN_UNARY(op, node_op) m.insert(std::make_pair(details::op, details::node_op<double>::process));
        MURTAVEN_UNARY(e_abs, abs_op) MURTAVEN_UNARY(e_acos, acos_op)
        MURTAVEN_UNARY(e_acosh, acosh_op) MURTAVEN_UNARY(e_asin, asin_op)
        MURTAVEN_UNARY(e_asinh, asinh_op) MURTAVEN_UNARY(e_atan, atan_op)
        MURTAVEN_UNARY(e_atanh, atanh_op) MURTAVEN_UNARY(e_ceil, ceil_op)
        MURTAVEN_UNARY(e_cos, cos_op) MURTAVEN_UNARY(e_cosh, cosh_op)
        MURTAVEN_UNARY(e_exp, exp_op) MURTAVEN_UNARY(e_expm1, expm1_op)
        MURTAVEN_UNARY(e_floor, floor_op) MURTAVEN_UNARY(e_log, log_op)
        MURTAVEN_UNARY(e_log10, log10_op) MURTAVEN_UNARY(e_log2, log2_op)
        MURTAVEN_UNARY(e_log1p, log1p_op) MURTAVEN_UNARY(e_neg, neg_op)
        MURTAVEN_UNARY(e_pos, pos_op) MURTAVEN_UNARY(e_round, round_op)
        MURTAVEN_UNARY(e_sin, sin_op) MURTAVEN_UNARY(e_sinc, sinc_op)
        MURTAVEN_UNARY(e_sinh, sinh_op) MURTAVEN_UNARY(e_sqrt, sqrt_op)
        MURTAVEN_UNARY(e_tan, tan_op) MURTAVEN_UNARY(e_tanh, tanh_op)
        MURTAVEN_UNARY(e_cot, cot_op) MURTAVEN_UNARY(e_sec, sec_op)
        MURTAVEN_UNARY(e_csc, csc_op) MURTAVEN_UNARY(e_r2d, r2d_op)
        MURTAVEN_UNARY(e_d2r, d2r_op) MURTAVEN_UNARY(e_d2g, d2g_op)
        MURTAVEN_UNARY(e_g2d, g2d_op) MURTAVEN_UNARY(e_notl, notl_op)
        MURTAVEN_UNARY(e_sgn, sgn_op) MURTAVEN_UNARY(e_erf, erf_op)
        MURTAVEN_UNARY(e_erfc, erfc_op) MURTAVEN_UNARY(e_ncdf, ncdf_op)
        MURTAVEN_UNARY(e_frac, frac_op) MURTAVEN_UNARY(e_trunc, trunc_op)
#undef MURTAVEN_UNARY
    }

    /* As exprtk reads a vector (v, v[] or v[index]), except for the check of
       a constant index (the rule of a computed one, and its message) and for
       a bracket right after the read: a product, as after a variable or a
       bracket (exprtk read v[1](x) as two statements, the value of the
       second). */
    template <>
    inline parser<double>::expression_node_ptr parser<double>::parse_vector() {
        const auto product = [this](expression_node_ptr read) {
            QuantLib::multiplyByFollowingBracket(*this);
            return read;
        };
        const std::string symbol = current_token().value;
        vector_holder_ptr vec = vector_holder_ptr(0);
        const scope_element& se = sem_.get_active_element(symbol);
        if (!details::imatch(se.name, symbol) || (se.depth > state_.scope_depth) ||
            (scope_element::e_vector != se.type)) {
            if (0 == (vec = symtab_store_.get_vector(symbol))) {
                set_error(make_error(parser_error::e_syntax, current_token(),
                                     "ERR113 - Symbol '" + symbol + " not a vector"));
                return error_node();
            }
        } else {
            vec = se.vec_node;
        }

        expression_node_ptr index_expr = error_node();
        next_token();
        if (!token_is(token_t::e_lsqrbracket))
            return product(node_allocator_.allocate<vector_node_t>(vec));
        if (token_is(token_t::e_rsqrbracket))
            return product(expression_generator_(double(vec->size())));
        if (0 == (index_expr = parse_expression())) {
            set_error(make_error(parser_error::e_syntax, current_token(),
                                 "ERR114 - Failed to parse index for vector: '" + symbol + "'"));
            return error_node();
        }
        if (!token_is(token_t::e_rsqrbracket)) {
            set_error(make_error(parser_error::e_syntax, current_token(),
                                 "ERR115 - Expected ']' for index of vector: '" + symbol + "'"));
            free_node(node_allocator_, index_expr);
            return error_node();
        }
        if (details::is_constant_node(index_expr) &&
            !QuantLib::isElementIndex(index_expr->value(), vec->size())) {
            set_error(make_error(parser_error::e_syntax, current_token(),
                                 QuantLib::noElementMessage(QuantLib::nameutils::lower(symbol),
                                                            vec->size(), index_expr->value())));
            free_node(node_allocator_, index_expr);
            return error_node();
        }
        return product(expression_generator_.vector_element(symbol, vec, index_expr));
    }

    /* As exprtk reads a word (a function call, a keyword, a name), except
       that a bracket right after a call (abs(x)(2), sum(v)[2], f(x){y}), a
       conditional, a switch or null is a product, as after a variable or a
       bracket: exprtk read abs(x)(2) as two statements, the value of the
       second. */
    template <>
    inline parser<double>::expression_node_ptr parser<double>::parse_symbol() {
        const auto product = [this](expression_node_ptr read) {
            if (read)
                QuantLib::multiplyByFollowingBracket(*this);
            return read;
        };
        using namespace QuantLib::words;
        const std::string& word = current_token().value;
        if (valid_vararg_operation(word))
            return product(parse_vararg_function());
        if (details::imatch(word, symbol_not))
            return product(parse_not_statement());
        if (valid_base_operation(word))
            return product(parse_base_operation());
        if (details::imatch(word, symbol_if) && settings_.control_struct_enabled(word))
            return product(parse_conditional_statement());
        if (details::imatch(word, symbol_while) && settings_.control_struct_enabled(word))
            return parse_while_loop();
        if (details::imatch(word, symbol_repeat) && settings_.control_struct_enabled(word))
            return parse_repeat_until_loop();
        if (details::imatch(word, symbol_for) && settings_.control_struct_enabled(word))
            return parse_for_loop();
        if (details::imatch(word, symbol_switch) && settings_.control_struct_enabled(word))
            return product(parse_switch_statement());
        if (details::is_valid_sf_symbol(word))
            return product(parse_special_function());
        if (details::imatch(word, symbol_null))
            return product(parse_null_statement());
        if (details::imatch(word, symbol_var))
            return parse_define_var_statement();
        if (details::imatch(word, symbol_swap))
            return parse_swap_statement();
        if (details::imatch(word, symbol_return) && settings_.control_struct_enabled(word))
            return parse_return_statement();
        if (symtab_store_.valid() || !sem_.empty())
            return parse_symtab_symbol(); // a variable or an array multiplies a bracket itself
        set_error(make_error(parser_error::e_symtab, current_token(),
                             "ERR202 - Variable or function detected, yet symbol-table is "
                             "invalid, Symbol: " + word));
        return error_node();
    }

    namespace details {

        template <>
        inline double vector_elem_node<double>::value() const {
            return *QuantLib::checkedElement(vector_base_, vec_holder_->size(),
                                             index_.first->value());
        }

        template <>
        inline double& vector_elem_node<double>::ref() {
            return *const_cast<double*>(QuantLib::checkedElement(
                vector_base_, vec_holder_->size(), index_.first->value()));
        }

        template <>
        inline const double& vector_elem_node<double>::ref() const {
            return *QuantLib::checkedElement(vector_base_, vec_holder_->size(),
                                             index_.first->value());
        }

        template <>
        inline double vec_add_op<double>::process(const ivector_ptr v) {
            return QuantLib::sixteenLaneReduction<false>(v->vec()->vds().data(),
                                                         v->vec()->vds().size());
        }

        template <>
        inline double vec_mul_op<double>::process(const ivector_ptr v) {
            return QuantLib::sixteenLaneReduction<true>(v->vec()->vds().data(),
                                                        v->vec()->vds().size());
        }

        template <>
        inline double rebasevector_elem_node<double>::value() const {
            return *QuantLib::checkedElement(vds_.data(), vds_.size(), index_.first->value());
        }

        template <>
        inline double& rebasevector_elem_node<double>::ref() {
            return *const_cast<double*>(
                QuantLib::checkedElement(vds_.data(), vds_.size(), index_.first->value()));
        }

        template <>
        inline const double& rebasevector_elem_node<double>::ref() const {
            return *QuantLib::checkedElement(vds_.data(), vds_.size(), index_.first->value());
        }

        // min(v) and max(v): a NaN counted only where it stood first
        template <>
        inline double vec_min_op<double>::process(const ivector_ptr v) {
            const double* x = v->vec()->vds().data();
            return QuantLib::nanExtreme<false>(v->vec()->vds().size(),
                                               [x](std::size_t i) { return x[i]; });
        }

        template <>
        inline double vec_max_op<double>::process(const ivector_ptr v) {
            const double* x = v->vec()->vds().data();
            return QuantLib::nanExtreme<true>(v->vec()->vds().size(),
                                              [x](std::size_t i) { return x[i]; });
        }

        // min(a, b, ...) and max(a, b, ...): std::min and std::max keep the first argument
        // against a NaN
        template <>
        template <typename Node, typename Allocator, template <typename, typename> class Sequence>
        inline double vararg_min_op<double>::process(const Sequence<Node, Allocator>& arg_list) {
            return QuantLib::nanExtremeOfArguments<false>(arg_list);
        }

        template <>
        template <typename Node, typename Allocator, template <typename, typename> class Sequence>
        inline double vararg_max_op<double>::process(const Sequence<Node, Allocator>& arg_list) {
            return QuantLib::nanExtremeOfArguments<true>(arg_list);
        }

        // inrange, clamp and iclamp: comparisons with a NaN are false, so a NaN passed as inside
        template <>
        inline double trinary_node<double>::value() const {
            const double lo = branch_[0].first->value();
            const double x = branch_[1].first->value();
            const double hi = branch_[2].first->value();
            switch (operation_) {
              case e_inrange:
                return QuantLib::inRange(lo, x, hi);
              case e_clamp:
                return QuantLib::clampedTo(lo, x, hi);
              case e_iclamp:
                return QuantLib::pushedOut(lo, x, hi);
              default:
                return QuantLib::quietNaN;
            }
        }

        namespace numeric {
            namespace details {

                /* A function of one argument as the given one computes it: each line
                   below says what exprtk did instead. */
#define MURTAVEN_FORMULA_FUNCTION(name, function)                                        \
    template <>                                                                          \
    inline double name##_impl<double>(const double v, real_type_tag) {                   \
        return function(v);                                                              \
    }

                // a factor of 20/9 for 10/9, and 9/20 for 9/10
                MURTAVEN_FORMULA_FUNCTION(d2g, QuantLib::gradsOfDegrees)
                MURTAVEN_FORMULA_FUNCTION(g2d, QuantLib::degreesOfGrads)
                // through a 64-bit integer: wrong beyond 2^63, for inf and NaN
                MURTAVEN_FORMULA_FUNCTION(trunc, std::trunc)
                MURTAVEN_FORMULA_FUNCTION(frac, QuantLib::fractionalPart)
                // floor(x + 0.5) rounded 0.49999999999999994 and 2^52 + 1 up
                MURTAVEN_FORMULA_FUNCTION(round, QuantLib::roundedHalfAway)
                // a two-term series near 0 and log(1 + x) elsewhere lost digits; -1 gave NaN
                MURTAVEN_FORMULA_FUNCTION(log1p, std::log1p)
                // a two-term series near 0 and exp(x) - 1 elsewhere lost digits
                MURTAVEN_FORMULA_FUNCTION(expm1, std::expm1)
                // log(x + sqrt(x^2 + 1)) lost small and negative x and overflowed
                MURTAVEN_FORMULA_FUNCTION(asinh, std::asinh)
                // log(x + sqrt(x^2 - 1)) overflowed, lost digits near 1, gave -inf below -1
                MURTAVEN_FORMULA_FUNCTION(acosh, std::acosh)
                // (log(1 + x) - log(1 - x)) / 2 lost small x
                MURTAVEN_FORMULA_FUNCTION(atanh, std::atanh)
                // log(x) / log(2): an ulp off at 441 powers of two (floor(log2(2^-1023)) was -1024)
                MURTAVEN_FORMULA_FUNCTION(log2, std::log2)
                // 1 - cdf(|x|) lost the lower tail: 0 below -8.3, 7 % off at -8
                MURTAVEN_FORMULA_FUNCTION(ncdf, QuantLib::normalCdf)
                // 1 for NaN
                MURTAVEN_FORMULA_FUNCTION(sinc, QuantLib::sinc)
                // 0 for NaN
                MURTAVEN_FORMULA_FUNCTION(sgn, QuantLib::signOf)
                // -0 for -0
                MURTAVEN_FORMULA_FUNCTION(abs, std::fabs)
#undef MURTAVEN_FORMULA_FUNCTION

                // and of two arguments
#define MURTAVEN_FORMULA_FUNCTION2(name, function)                                       \
    template <>                                                                          \
    inline double name##_impl<double>(const double v0, const double v1, real_type_tag) { \
        return function(v0, v1);                                                         \
    }

                // sqrt(x^2 + y^2) over- and underflowed
                MURTAVEN_FORMULA_FUNCTION2(hypot, QuantLib::hypotenuse)
                // floor(x * 10^n + 0.5) / 10^n overflowed and read 0.049999999999999996 as 0.05
                MURTAVEN_FORMULA_FUNCTION2(roundn, QuantLib::roundedToDecimals)
                // the C library's pow for a square too, an ulp off at times (see formulaPower)
                MURTAVEN_FORMULA_FUNCTION2(pow, QuantLib::formulaPower)
                // NaN for a negative x of an odd root
                MURTAVEN_FORMULA_FUNCTION2(root, QuantLib::integerRoot)
                // |inf - x| is inf or NaN: inf equalled 1e308 and -inf, and not itself
                MURTAVEN_FORMULA_FUNCTION2(equal, QuantLib::equalWithinTolerance)
                // not the negation of equal: NaN was equal to nothing and not unequal either
                MURTAVEN_FORMULA_FUNCTION2(nequal, QuantLib::unequalBeyondTolerance)
                // x * 2^n: 2^n overflowed first, and n beyond an int or NaN was undefined
                MURTAVEN_FORMULA_FUNCTION2(shl, QuantLib::timesPowerOfTwo)
                MURTAVEN_FORMULA_FUNCTION2(shr, QuantLib::overPowerOfTwo)
#undef MURTAVEN_FORMULA_FUNCTION2

            }
        }

        /* The fixed forms of powers, $f31 ... $f38 (x * y^n + z) and $f84 ...
           $f91 (x * y^n + z * w^n), as their written forms give them: y^n the
           C library's pow, as everywhere in the language, and each product
           and sum rounded once. exprtk took y^n as repeated products, an ulp
           or more from pow, which a cancelling sum showed a thousand times
           over. */
#define MURTAVEN_FORMULA_POWER_FORMS(three, four, n)                                     \
    template <>                                                                          \
    inline double sf##three##_op<double>::process(Type x, Type y, Type z) {              \
        return x * QuantLib::powerOfLiteral(y, n) + z;                                   \
    }                                                                                    \
    template <>                                                                          \
    inline double sf##four##_op<double>::process(Type x, Type y, Type z, Type w) {       \
        return x * QuantLib::powerOfLiteral(y, n) + z * QuantLib::powerOfLiteral(w, n);  \
    }

        MURTAVEN_FORMULA_POWER_FORMS(31, 84, 2.0)
        MURTAVEN_FORMULA_POWER_FORMS(32, 85, 3.0)
        MURTAVEN_FORMULA_POWER_FORMS(33, 86, 4.0)
        MURTAVEN_FORMULA_POWER_FORMS(34, 87, 5.0)
        MURTAVEN_FORMULA_POWER_FORMS(35, 88, 6.0)
        MURTAVEN_FORMULA_POWER_FORMS(36, 89, 7.0)
        MURTAVEN_FORMULA_POWER_FORMS(37, 90, 8.0)
        MURTAVEN_FORMULA_POWER_FORMS(38, 91, 9.0)
#undef MURTAVEN_FORMULA_POWER_FORMS

    }
}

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

        //! how many characters of a formula a message quotes
        const std::size_t quotedFormulaCharacters = 200;
        //! how many characters of the parser's diagnostic a message keeps
        const std::size_t diagnosticCharacters = 1000;
        const char* const ellipsis = "...";

        /* The length of the UTF-8 character that starts at s[i], or 0 when the
           bytes there are not one (a stray continuation byte, a truncated or
           overlong sequence, a surrogate or a code point beyond U+10FFFF). */
        std::size_t utf8CharacterLength(const std::string& s, std::size_t i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            std::size_t n;
            unsigned int cp;
            if (c < 0x80)
                return 1;
            if (c >= 0xC2 && c <= 0xDF) {
                n = 2;
                cp = c & 0x1Fu;
            } else if (c >= 0xE0 && c <= 0xEF) {
                n = 3;
                cp = c & 0x0Fu;
            } else if (c >= 0xF0 && c <= 0xF4) {
                n = 4;
                cp = c & 0x07u;
            } else {
                return 0;
            }
            if (s.size() - i < n)
                return 0;
            for (std::size_t k = 1; k < n; ++k) {
                const unsigned char d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0u) != 0x80u)
                    return 0;
                cp = (cp << 6) | (d & 0x3Fu);
            }
            const unsigned int smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return 0;
            return n;
        }

        /* At most maxCharacters characters of the text, then "..." when some
           are left out; a text is never cut inside a UTF-8 character, and a
           byte that is not part of one shows as '?', so the result is valid
           UTF-8 whatever the input. */
        std::string boundedText(const std::string& text, std::size_t maxCharacters) {
            std::string out;
            out.reserve(std::min(text.size(), 4 * maxCharacters + 3));
            std::size_t i = 0, count = 0;
            while (i < text.size() && count < maxCharacters) {
                const std::size_t n = utf8CharacterLength(text, i);
                if (n == 0) {
                    out += '?';
                    ++i;
                } else {
                    out.append(text, i, n);
                    i += n;
                }
                ++count;
            }
            if (i < text.size())
                out += ellipsis;
            return out;
        }

        /* exprtk's parser reads a variable followed by a bracket, x(y), and
           a bracket followed by another, (x)(y), as a product by inserting
           the missing '*' (one token, or two after a bracket) into the middle
           of its token list, which costs the length of the list each time.
           A formula whose insertions times its tokens exceed this budget
           (about a second of parsing) is refused: the parse would grow with
           the square of its length. */
        const double impliedMultiplicationBudget = 5.0e8;

        bool opensBracket(const ExprToken& tk) {
            return tk.type == ExprToken::e_lbracket || tk.type == ExprToken::e_lsqrbracket ||
                   tk.type == ExprToken::e_lcrlbracket;
        }

        bool closesBracket(const ExprToken& tk) {
            return tk.type == ExprToken::e_rbracket || tk.type == ExprToken::e_rsqrbracket ||
                   tk.type == ExprToken::e_rcrlbracket;
        }

        /* The implied multiplications the parser may meet and the tokens it
           inserts for them: one after the name of a scalar variable or
           constant, two after a closing bracket or an array's name, each
           time an opening bracket follows (not the index of an array, nor
           a function's arguments; an upper bound: a condition's bracket
           before a bracketed branch counts too). */
        struct ImpliedMultiplications {
            std::size_t count = 0;
            double insertions = 0.0;
        };

        ImpliedMultiplications impliedMultiplications(const exprtk::lexer::generator& lexer,
                                                      const exprtk::symbol_table<double>& symbols) {
            ImpliedMultiplications found;
            for (std::size_t i = 0; i + 1 < lexer.size(); ++i) {
                const ExprToken& tk = lexer[i];
                if (!opensBracket(lexer[i + 1]))
                    continue;
                if (closesBracket(tk)) {
                    ++found.count;
                    found.insertions += 2.0;
                } else if (tk.type == ExprToken::e_symbol &&
                           symbols.symbol_exists(tk.value, false)) {
                    if (!symbols.get_vector(tk.value)) {
                        ++found.count;
                        found.insertions += 1.0;
                    } else if (lexer[i + 1].type != ExprToken::e_lsqrbracket) {
                        ++found.count;
                        found.insertions += 2.0;
                    }
                }
            }
            return found;
        }

        /* Whether a name reads a number: a registered variable or constant
           (pi, a global number), or true, false or null. The parser read an
           index on one as a product with the bracket (HW[1] was HW). */
        bool isNumberName(const std::string& lowered,
                          const exprtk::symbol_table<double>* symbols) {
            if (lowered == "true" || lowered == "false" || lowered == "null")
                return true;
            return symbols && symbols->symbol_exists(lowered, false) &&
                   !symbols->get_vector(lowered);
        }

        //! true, false and null: values wherever they stand
        bool isValueWord(const std::string& lowered) {
            return lowered == "true" || lowered == "false" || lowered == "null";
        }

        //! whether a symbol is a keyword or a built-in function of the language
        bool isReserved(const std::string& symbol) {
            return exprtk::details::is_reserved_word(symbol) ||
                   exprtk::details::is_reserved_symbol(symbol);
        }

        //! whether a token ends an operand, so that a word after it is an operator
        bool endsOperand(const ExprToken& tk) {
            if (tk.type == ExprToken::e_number || closesBracket(tk))
                return true;
            if (tk.type != ExprToken::e_symbol)
                return false;
            const std::string word = nameutils::lower(tk.value);
            return !isReserved(word) || isValueWord(word);
        }

        /* Words that join or continue what stands before them, never start
           a statement: the infix logical and text operators, and the
           keywords that continue a statement. */
        const std::set<std::string>& continuingWords = *new std::set<std::string>{
            "and", "nand", "nor",  "or",   "xnor",    "xor",   "&",     "|",       "in",
            "like", "ilike", "else", "case", "default", "until", "break", "continue"};

        bool continuesStatement(const std::string& lowered) {
            return continuingWords.count(lowered) != 0;
        }

        /* The parser reads a formula as statements, one after the other: where
           nothing joins an operand to what follows it, it starts a second
           statement and the formula's value is the last one's (2 + true(x)
           was x). Next to a name, a number or a bracket it inserts the
           product itself (x(y), 2x, (x)(y)), but not next to a word of the
           language: true, false and null followed by a bracket, a number or
           a name, or a word such as if, switch, not or return after an
           operand. Such a pair is refused, naming the two tokens; it returns
           an empty string when the formula has none. A bracket closing an
           if's condition ends no operand: a branch follows it (the function
           form, if (c, a, b), is a call like any other). The opening of a
           multi-way switch, [*], starts a statement as a word does: after
           an operand it is refused too, but after a number, which the
           parser multiplies with it as it does 2x. */
        std::string missingOperator(const exprtk::lexer::generator& lexer) {
            // per open '(': whether it opens an if's condition (no comma at its level)
            std::vector<bool> conditions;
            bool endsBefore = false;  // whether the token before ends an operand
            for (std::size_t i = 0; i < lexer.size(); ++i) {
                const ExprToken& tk = lexer[i];
                const bool symbol = tk.type == ExprToken::e_symbol;
                const std::string word = symbol ? nameutils::lower(tk.value) : std::string();
                const bool startsOperand =
                    tk.type == ExprToken::e_number || tk.type == ExprToken::e_lbracket ||
                    tk.type == ExprToken::e_lcrlbracket || (symbol && !continuesStatement(word));
                const bool opensSwitch = tk.type == ExprToken::e_lsqrbracket &&
                                         i + 2 < lexer.size() &&
                                         lexer[i + 1].type == ExprToken::e_mul &&
                                         lexer[i + 2].type == ExprToken::e_rsqrbracket;
                if (endsBefore) {
                    const ExprToken& prev = lexer[i - 1];
                    // a word of the language after an operand, or an operand after true,
                    // false or null
                    const bool wordJoined =
                        startsOperand && ((symbol && exprtk::details::is_reserved_word(word)) ||
                                          isValueWord(nameutils::lower(prev.value)));
                    // the switch after an operand the parser does not multiply with it
                    const bool switchJoined = opensSwitch && prev.type != ExprToken::e_number;
                    if (wordJoined || switchJoined) {
                        const std::string before = boundedText(prev.value, quotedFormulaCharacters);
                        const std::string after =
                            opensSwitch ? std::string("[*]")
                                        : boundedText(tk.value, quotedFormulaCharacters);
                        return "no operator between '" + before + "' and '" + after +
                               "' (write it, as in '" + before + " * " + after +
                               "'): the parser would read what follows as a second formula "
                               "and give its value";
                    }
                }
                if (tk.type == ExprToken::e_lbracket) {
                    conditions.push_back(i > 0 && lexer[i - 1].type == ExprToken::e_symbol &&
                                         nameutils::lower(lexer[i - 1].value) == "if");
                } else if (tk.type == ExprToken::e_comma && !conditions.empty()) {
                    conditions.back() = false;
                }
                const bool closesCondition = tk.type == ExprToken::e_rbracket &&
                                             !conditions.empty() && conditions.back();
                if (tk.type == ExprToken::e_rbracket && !conditions.empty())
                    conditions.pop_back();
                endsBefore = endsOperand(tk) && !closesCondition;
            }
            return std::string();
        }

        /* The parser reports a disabled loop as an unknown symbol and does not
           gate swaps at all, so both are looked for in the token stream (which
           skips comments) and refused with a message of their own. So are a
           character outside ASCII (the parser would quote a fragment of it)
           and a number a double does not hold as written (see
           holdsAsWritten). Returns an empty string when the formula
           uses none of them. Given the names a formula is compiled over, the
           number of its implied multiplications is bounded as well (see
           impliedMultiplicationBudget). */
        std::string refusedConstruct(const std::string& formula,
                                     const exprtk::symbol_table<double>* symbols = nullptr) {
            exprtk::lexer::generator lexer;
            if (!lexer.process(formula)) {
                // the lexer stops at its first error token; the parser reports
                // the others itself
                const ExprToken& tk = lexer[lexer.size() - 1];
                if (tk.type == ExprToken::e_error && tk.position < formula.size() &&
                    static_cast<unsigned char>(formula[tk.position]) >= 0x80) {
                    const std::size_t n = utf8CharacterLength(formula, tk.position);
                    const std::string character =
                        n == 0 ? std::string("?") : formula.substr(tk.position, n);
                    return "character '" + character + "' is not allowed in a formula";
                }
                return std::string();
            }
            for (std::size_t i = 0; i < lexer.size(); ++i) {
                const ExprToken& tk = lexer[i];
                if (tk.type == ExprToken::e_number) {
                    double value;
                    if (!holdsAsWritten(tk.value) ||
                        !exprtk::details::string_to_real(tk.value, value))
                        return "number out of range in a formula ('" +
                               boundedText(tk.value, quotedFormulaCharacters) + "')";
                } else if (tk.type == ExprToken::e_symbol) {
                    std::string word = nameutils::lower(tk.value);
                    if (word == "while" || word == "for" || word == "repeat")
                        return "loops are not allowed in a formula ('" + tk.value + "')";
                    if (word == "swap" || word == "var")
                        return "'" + tk.value + "' is not allowed in a formula";
                    if (i + 1 < lexer.size() && lexer[i + 1].type == ExprToken::e_lsqrbracket &&
                        isNumberName(word, symbols))
                        return "'" + tk.value + "' is not an array";
                } else if (tk.type == ExprToken::e_swap ||
                           (tk.type == ExprToken::e_lte && i + 1 < lexer.size() &&
                            lexer[i + 1].type == ExprToken::e_gt)) {
                    return "the swap operator '<=>' is not allowed in a formula";
                } else if (tk.type >= ExprToken::e_assign && tk.type <= ExprToken::e_modass) {
                    return "assignments are not allowed in a formula ('" + tk.value + "')";
                }
            }
            const std::string missing = missingOperator(lexer);
            if (!missing.empty())
                return missing;
            if (symbols) {
                const ImpliedMultiplications implied = impliedMultiplications(lexer, *symbols);
                if (implied.insertions * static_cast<double>(lexer.size()) >
                    impliedMultiplicationBudget) {
                    std::ostringstream out;
                    out << "too many implied multiplications for the length of the formula ("
                        << implied.count << " in " << lexer.size()
                        << " tokens, as in 'x(y)' or '(x)(y)'): write them with '*'";
                    return out.str();
                }
            }
            return std::string();
        }

        /* Whether a symbol token names something the formula language does
           not define: not a keyword, a built-in function, a special
           function ($f00 ...) or ~, the function of a sequence (~(a, b, c)
           gives c), which exprtk reads as a symbol but lists with no
           reserved word. */
        bool isUndefinedName(const std::string& symbol) {
            return !symbol.empty() && symbol[0] != '$' && symbol != "~" && !isReserved(symbol);
        }

        /* The keywords of statements: a conditional, a switch and its
           branches, a return, and the loops, definitions and swaps that are
           refused. The parser reads them as syntax wherever they stand, never
           as a value. */
        const std::set<std::string>& statementWords = *new std::set<std::string>{
            "if",  "else",   "switch", "case",  "default",  "return", "while",
            "for", "repeat", "until",  "break", "continue", "var",    "swap"};

        bool isStatementWord(const std::string& lowered) {
            return statementWords.count(lowered) != 0;
        }

        /* Whether the word of the language at token i stands where the
           formula reads a value: true, false and null wherever they stand;
           another word (an operator such as and, a function's name) where an
           operand is wanted (first, after an operator, an opening bracket or
           a separator) and not called (followed by '('). A statement's
           keyword is syntax, never a value. */
        bool standsAsValue(const exprtk::lexer::generator& lexer, std::size_t i) {
            const std::string word = nameutils::lower(lexer[i].value);
            if (isValueWord(word))
                return true;
            if (isStatementWord(word))
                return false;
            const bool called = i + 1 < lexer.size() && lexer[i + 1].type == ExprToken::e_lbracket;
            return !called && (i == 0 || !endsOperand(lexer[i - 1]));
        }

    }

    const char* const MathExpression::parsingErrorPrefix = "math expr parsing error : ";
    const char* const MathExpression::evaluationErrorPrefix = "math expr evaluation error : ";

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
        [[noreturn]] void failIndex(const VectorIndexFault& fault) const {
            std::string name = "?";
            for (Size i = 0; i < vectors.size(); ++i)
                if (vectors[i].data() == fault.data)
                    name = vectorNames[i];
            QL_FAIL(evaluationErrorPrefix << quoted(formula) << "\n"
                                          << noElementMessage(name, fault.size, fault.index));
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
        QL_REQUIRE(failure.empty(), parsingErrorPrefix << quoted(formula) << "\n" << failure);
    }

    std::string MathExpression::tryCompile(const std::string& formula) {
        QL_REQUIRE(!impl_->compiled, "the expression is already compiled");
        std::string refused = refusedConstruct(formula, &impl_->symbols);
        if (!refused.empty())
            return refused;

        impl_->expression.register_symbol_table(impl_->symbols);
        ExprParser parser(formulaSettings());
        if (!parser.compile(formula, impl_->expression))
            return boundedText(parser.error(), diagnosticCharacters); // "No Error" when none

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
        /* Read from the tokens, not by parsing: a parse does not know which
           names are arrays, so it took "v[] * hw" for v times an empty
           bracket and stopped before hw, and read each v[i] as v * [i],
           which exprtk handles by inserting a token into the middle of the
           token list (the cost of the square of the number of reads). */
        exprtk::lexer::generator lexer;
        lexer.process(formula); // the tokens before a lexer error; the compile reports it
        std::set<std::string, exprtk::details::ilesscompare> found; // the parser's order
        for (std::size_t i = 0; i < lexer.size(); ++i) {
            const ExprToken& tk = lexer[i];
            if (tk.type == ExprToken::e_symbol && isUndefinedName(tk.value))
                found.insert(tk.value); // the first spelling stays
        }
        return std::vector<std::string>(found.begin(), found.end());
    }

    std::string MathExpression::refusal(const std::string& formula) {
        return refusedConstruct(formula);
    }

    bool MathExpression::isLanguageWord(const std::string& name) { return isReserved(name); }

    std::vector<std::string> MathExpression::languageWordsAsNames(const std::string& formula) {
        exprtk::lexer::generator lexer;
        lexer.process(formula);
        std::set<std::string> found;
        for (std::size_t i = 0; i < lexer.size(); ++i) {
            const ExprToken& tk = lexer[i];
            if (tk.type == ExprToken::e_symbol && isReserved(tk.value) && standsAsValue(lexer, i))
                found.insert(nameutils::lower(tk.value));
        }
        return std::vector<std::string>(found.begin(), found.end());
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
        double v;
        try {
            v = impl_->expression.value();
        } catch (const VectorIndexFault& fault) {
            impl_->failIndex(fault);
        }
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

    std::string MathExpression::quoted(const std::string& formula) {
        return boundedText(formula, quotedFormulaCharacters);
    }

    bool MathExpression::isValidName(const std::string& name) {
        if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
            return false;
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                return false;
        return true;
    }

    namespace {
        /* exprtk makes the words and tables of its parser, and an empty set
           of results, at their first use: made while the library loads, by a
           compile and an evaluation of formulas reaching them and refusals
           of others, never inside a call (see forkguard.hpp) */
        const bool madeAtLoad = [] {
            const auto attempt = [](const std::function<void()>& f) {
                try {
                    f();
                } catch (...) {
                }
            };
            attempt([] {
                MathExpression e;
                e.addVariable("x");
                e.compile("x + 1");
                e.value();
            });
            attempt([] {
                MathExpression e;
                e.addVariable("x");
                e.addVector("v", 2);
                e.addConstants();
                e.compile("if (x > 1 and not (x == 2) or x < -1) min(x, v[0]) else "
                          "abs(x) * sum(v) + max(v[1], x) % 3 - exp(log(pi)) / 2");
                e.value();
            });
            attempt([] {
                MathExpression e;
                e.addVariable("x");
                (void)e.tryCompile("for (var i := 0; i < x; i += 1) { x }");
            });
            attempt([] { (void)MathExpression::refusal("while (true) { 1 }"); });
            attempt([] { (void)MathExpression::undefinedNames("y + x[1]"); });
            attempt([] { (void)MathExpression::languageWordsAsNames("if + else"); });
            return true;
        }();
    }
}
