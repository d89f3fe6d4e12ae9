"""A formula's value is the value of its operations as written: each
operation of the IEEE doubles rounded once, in the written order, and each
function the value the formulas page gives it. The formula compiler must not
rewrite a formula into another one that a reader takes for the same but that
gives another double: zero folded into a product or a quotient (`log(a) * 0`
is NaN for a = -1, not 0; `(a + b) / 0` is inf for a = 1, b = 0, not NaN),
powers merged (`((a * 1) ^ 2.5) ^ 0.4` is NaN for a = -2, not -2), constants
merged across a bracket or a chain (`1e200 * (1e200 * (a * 1))` is 1e100 for
a = 1e-300, not inf), a sign taken out of a sum (`(-a) - b` is +0 for a = -1,
b = 1, where -(a + b) is -0), a square taken by pow (1.0204 ^ 2 is the product
1.04121616, where glibc's pow gives 1.0412161599999998). Nor may it refuse a
formula it reads in parts: an operation between two functions of names (or a
function and a negated name) is built from a table of functions, which left
out atan (`atan(a) + atan(b)`, `-a * atan(b)` were refused).

Three checks, each at the four places a formula runs:

- a table of forms that compilers like to rewrite or refuse, each with the
  inputs that tell the rewritten form from the written one, against the
  written order restated in Python;
- every function of the language (the formulas page's list, of one argument
  and of more, the fixed forms $f00 ... $f99 too) called on names beside each
  kind of operand: a name, a negated name, a constant (null among them) and
  another function (every pair of functions of one argument), on either side
  of an operator, the operators taken in turn;
- random formulas of a grammar of every operator (arithmetic, comparisons,
  the logical words, & and |), a sign, every function, conditions (if, ? :
  and the statement form) and the literals a rewrite feeds on, null among
  them, written fully bracketed but for a few chains of one precedence
  (`a * 2 * 3`) and a sign after an operator (`a - -b`, `null + -2`, which
  the lexer joins into one operator);
- a sign joined to the operator before it, before null and after it (and
  `(null)`, `not(null)`), then each operator of the language: `a + -null * b`,
  `null - -a ^ b`, in three spellings.
Every list the formulas are drawn from is drawn whole.

Values are over inputs among ordinary numbers, zeros of both signs, NaN,
both infinities, huge, tiny and subnormal numbers, against an evaluator of
the same tree as written: Python's doubles for the four operations (a
division by zero made IEEE's inf or NaN, which Python refuses to give), the
process's C library, through ctypes, for every function of the C library, and
the page's definition for the others (cot is 1 / tan, deg2rad a product by
the double nearest pi / 180, ...). A few functions the page gives only within
an ulp of an exact value (hypot, root, roundn, iclamp, ncdf) and the fixed
forms (checked against their written forms in test_formula_functions.cpp)
take the value the language gives the same call alone, over names holding
the arguments: the check is then that a function gives the same value
wherever it stands. Both are compared bit for bit, NaN with NaN and a zero
with its sign. min and max (and clamp) of zeros of both signs may give
either zero, so the inputs where that decides the result are left out.

null follows one rule. Where it is itself an operand of an operator it
stands aside: arithmetic (+, -, *, /, %, ^, and pow and mod, their function
forms) gives the other operand (null beside null: null), == gives 1, every
other comparison and logical operator 0, a sign and not give null again. A
bracket and a sequence ~(...) keep it. A sign stays where it is written,
beside null as anywhere: null + -a and null - -a are -a, a + -null * b is
a + b (the sign is null's) and a - -null * b is a - b. Anywhere else null is
NaN: alone, as a function's argument, and where a condition picks it, of names
or of constants alone.

A formula runs where its names are read at each evaluation (a calculation's
inputs, a payoff's local payoffs, a coupon's scenario items) and where they
are constants the compile folds (the global numbers of a pricing): a
rewrite can strike either way, so both are tried. What each place shows of
the value:

- a calculation stores it in the archive, every bit;
- a payoff evaluated alone (calculate_path) gives it, every bit;
- a condition shows only whether it holds (not 0, NaN holding);
- a pricing (a coupon's formula, or a payoff or a condition paid as a
  coupon's `payoff_`, the only way to give them global numbers) shows the
  bits of an amount of magnitude below 1e150, and refuses the others: a non-finite amount
  by name (nan, inf or -inf), a finite one whose square overflows the error
  estimate by that overflow. Those amounts are compared by what the refusal
  says.

A formula a place refuses is a difference of its own, shown with the
refusal's text.

Names take their values from the archive's items: a constant calculation
for a finite value, a formula calculation for NaN (log(-1)) and for inf and
-inf, which a constant calculation refuses, at every point: a coupon fixed on
a grid date reads the stored value as it is, the other point around it
taking no part.
Python gives no number to a payoff's local dictionary (only payoffs and
conditions), so the folded names of the payoff and the condition are the
global numbers of a pricing.
"""
import ctypes
import ctypes.util
import itertools
import math
import random
import re

import pytest

import QuantLib as ql
import murtaven as m

from conftest import TODAY, generate, hull_white

LIBM = ctypes.CDLL(ctypes.util.find_library("m"))


def c_function(name, arity):
    """the C library's function of doubles `name`"""
    f = getattr(LIBM, name)
    f.restype = ctypes.c_double
    f.argtypes = [ctypes.c_double] * arity
    return f


C_POW, C_FMOD, C_ATAN2 = c_function("pow", 2), c_function("fmod", 2), c_function("atan2", 2)
C_ONE = {name: c_function(name, 1) for name in (
    "fabs", "acos", "asin", "atan", "acosh", "asinh", "atanh", "ceil", "floor", "round",
    "trunc", "cos", "sin", "tan", "cosh", "sinh", "tanh", "erf", "erfc", "exp", "expm1", "log",
    "log10", "log1p", "log2", "sqrt")}
C_LDEXP = LIBM.ldexp
C_LDEXP.restype, C_LDEXP.argtypes = ctypes.c_double, [ctypes.c_double, ctypes.c_int]
C_LOG, C_ATAN = C_ONE["log"], C_ONE["atan"]

NAN, INF = math.nan, math.inf
SUBNORMAL = 2.5e-310
# the values names take: ordinary ones, then the edges of the doubles
VALUES = [1.0204, 3.0, -2.0, 0.1, -0.75, 1.0, -1.0, 2.0, 2.0 ** 53, 1e100,
          0.0, -0.0, NAN, INF, -INF, 1e300, -1e300, 1e-300, SUBNORMAL, 5e-324]
SCENARIOS = 11  # the fewest a generator takes
FIXING, PAYMENT = 1, 2  # grid points: the names hold their values at FIXING
FIRST_ITEM = 2  # the archive's row of the first item, after the model and its discount factor
# a pricing refuses amounts whose squares overflow its error estimate: it
# shows those above this by their refusal only
PRICED_BOUND = 1e150
DC = ql.Actual365Fixed()
NAMES = "abcd"


def same(x, y):
    """the same double (NaN for NaN, a zero with its sign), or the same verdict"""
    if isinstance(x, float) and isinstance(y, float):
        if math.isnan(x) or math.isnan(y):
            return math.isnan(x) and math.isnan(y)
        return x == y and math.copysign(1.0, x) == math.copysign(1.0, y)
    return type(x) is type(y) and x == y


def refused(error):
    """what a place shows of a formula it refuses"""
    return "refused: " + str(error).splitlines()[-1]


# ---------------------------------------------------------------------------
# what each place shows of a value
# ---------------------------------------------------------------------------

def every_bit(x):
    return x


def holds(x):
    """whether a condition of value x holds: NaN is not 0"""
    return x != 0.0


def as_priced(x):
    """what a pricing shows of an amount x: its bits, or the refusal's word"""
    if math.isnan(x):
        return "nan"
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return x if abs(x) < PRICED_BOUND else "huge"


REFUSED_AMOUNT = re.compile(r"the amount of the coupon paid \S+ of the receive leg is "
                            r"(nan|inf|-inf) on scenario ")


def refusal_shows(text):
    """what a pricing's refusal shows of the one amount priced"""
    named = REFUSED_AMOUNT.search(text)
    if named:
        return named.group(1)
    # the amount is finite, but its square or its discounted sum overflows
    if "not finite" in text or "overflows" in text:
        return "huge"
    return refused(text)


# ---------------------------------------------------------------------------
# the archive whose items hold the values, and the pricings over it
# ---------------------------------------------------------------------------

def item_calculations(model):
    """the items v0, v1, ... holding VALUES at every point"""
    items = []
    for i, x in enumerate(VALUES):
        name = "v%d" % i
        if math.isnan(x):
            items.append(m.core_MathExprFunctionWrapperCalc(name, [model], "log(-1)"))
        elif math.isinf(x):
            sign = "" if x > 0 else "-"
            items.append(m.core_MathExprFunctionWrapperCalc(
                name, [model], "%s(1e300 * 1e300)" % sign))
        else:
            items.append(m.core_ConstantValueCalc(name, x))
    return items


def number_payoff(x):
    """a payoff of value x: a constant one refuses NaN and the infinities,
    which formulas of constants give"""
    if math.isnan(x):
        return m.core_MathExpressionPayoffMC("0 / 0")
    if math.isinf(x):
        return m.core_MathExpressionPayoffMC(("%s1e300 * 1e300") % ("" if x > 0 else "-"))
    return m.core_ConstantPayoffMC(x)


class Places:
    """The archive of the items, a generation per calculation batch, and the
    dictionaries that name the items at the other places."""

    def __init__(self, directory):
        self.directory = directory
        self.grid = m.core_TimeDateGrid_Equal(TODAY, 1, 2)
        self.dates = self.grid.dates()
        self.generations = itertools.count()
        self.path, data = self.generated()
        for i, x in enumerate(VALUES):
            stored = float(data[0, FIRST_ITEM + i, FIXING])
            assert same(stored, x), (i, stored, x)
        self.result = m.core_ScenarioResult(self.path)
        self.local = m.MathExpressionLocalDictionary()
        self.globals = m.MathExpressionGlobalDictionary()
        for i, x in enumerate(VALUES):
            self.local.add("p%d" % i, m.core_IndexPayoffMC("v%d" % i))
            self.globals.add("g%d" % i, x)
        self.calls_alone = {}

    def generated(self, calculations=None):
        """an archive of the items and the calculations built over them by
        `calculations(items)`: its path and its data (rows hw, df, the items,
        the calculations)"""
        model = hull_white()
        items = item_calculations(model)
        extra = calculations(items) if calculations else []
        path = str(self.directory / ("g%d.npz" % next(self.generations)))
        data = generate(path, [model], self.grid, SCENARIOS,
                        calcs=[m.core_DiscountFactorCalc("df", model)] + items + extra)["data"]
        return path, data

    def alone(self, function, arguments):
        """the value the language gives the call of `function` alone, over
        names holding the arguments (a payoff evaluated alone)"""
        key = (function, tuple(x.hex() for x in arguments))
        if key not in self.calls_alone:
            local = m.MathExpressionLocalDictionary()
            names = ["q%d" % k for k in range(len(arguments))]
            for name, x in zip(names, arguments):
                local.add(name, number_payoff(x))
            call = m.core_MathExpressionPayoffMC("%s(%s)" % (function, ", ".join(names)), local)
            self.calls_alone[key] = call.calculate_path(0, FIXING, self.result)
        return self.calls_alone[key]

    def priced(self, coupons):
        """the amount each coupon pays on the last scenario, or the pricing's refusal"""
        d = self.dates
        nothing = m.core_RateCouponMC(d[PAYMENT], 0.0, d[FIXING], m.core_ConstantPayoffMC(0.0),
                                      d[FIXING], d[PAYMENT], ql.NullCalendar(), DC)
        swap = m.core_StructuredSwap(m.core_VanillaLegInfo([nothing], ql.KRWCurrency()),
                                     m.core_VanillaLegInfo(coupons, ql.KRWCurrency()))
        swap._setPricingParams_Scen(self.path, "df", "df", self.globals)
        try:
            swap.NPV()
        except RuntimeError as error:
            return str(error)
        # every scenario holds the same items: the last one's amount is each one's
        return [c._get_result_value("calculated_value") for c in coupons]

    def coupon(self, formula, payoff=None):
        d = self.dates
        return m.core_MathExpressionCouponMC(
            d[PAYMENT], 1.0, d[FIXING], payoff or m.core_ConstantPayoffMC(0.0), d[FIXING],
            d[PAYMENT], formula, ql.NullCalendar(), DC)


# ---------------------------------------------------------------------------
# the places: each evaluates a batch of formulas over their names' values
# ---------------------------------------------------------------------------

def named(formula, rename):
    """the formula with each name a, b, c, d written as rename(name)"""
    return re.sub(r"\b([abcd])\b", lambda found: rename(found.group(1)), formula)


def at_calculation(places, cases):
    """each formula as a calculation over the items of its names (x1 ... x4 for a ... d)"""
    refusals = {}

    def calculations(items):
        built = []
        for j, case in enumerate(cases):
            name = "f%d" % j
            try:
                built.append(m.core_MathExprFunctionWrapperCalc(
                    name, [items[case.values.get(n, 0)] for n in NAMES],
                    named(case.formula, lambda n: "x%d" % (NAMES.index(n) + 1))))
            except RuntimeError as error:
                refusals[j] = refused(error)
                built.append(m.core_ConstantValueCalc(name, 0.0))
        return built
    _, data = places.generated(calculations)
    first = FIRST_ITEM + len(VALUES)
    return [refusals.get(j, float(data[0, first + j, FIXING])) for j in range(len(cases))]


def local_payoffs(case):
    return named(case.formula, lambda n: "p%d" % case.values[n])


def global_numbers(case):
    return named(case.formula, lambda n: "g%d" % case.values[n])


def scenario_items(case):
    return named(case.formula, lambda n: "v%d" % case.values[n])


def each_or_refusal(evaluate, cases):
    """evaluate(case) of each case, or what refusing it shows"""
    shown = []
    for case in cases:
        try:
            shown.append(evaluate(case))
        except RuntimeError as error:
            shown.append(refused(error))
    return shown


def at_payoff_alone(places, cases):
    """each formula as a payoff over local payoffs reading the items, evaluated alone"""
    return each_or_refusal(lambda case: m.core_MathExpressionPayoffMC(
        local_payoffs(case), places.local).calculate_path(0, FIXING, places.result), cases)


def condition_payoff(condition):
    return m.core_ConditionPayoffMC(condition, m.core_ConstantPayoffMC(1.0),
                                    m.core_ConstantPayoffMC(0.0))


def at_condition_alone(places, cases):
    """whether each formula holds as a condition over local payoffs reading the items"""
    return each_or_refusal(lambda case: condition_payoff(m.core_MathExpressionConditionMC(
        local_payoffs(case), places.local)).calculate_path(0, FIXING, places.result) != 0.0,
        cases)


def in_pricings(places, coupons, expected):
    """what pricings show of the coupons' amounts: those expected to be shown
    priced together, the others (and those of a refused pricing) alone"""
    shown = [None] * len(coupons)
    together = [j for j, x in enumerate(expected) if isinstance(x, float)]
    for start in range(0, len(together), 200):
        batch = together[start:start + 200]
        amounts = places.priced([coupons[j] for j in batch])
        if isinstance(amounts, list):
            for j, amount in zip(batch, amounts):
                shown[j] = as_priced(amount)
    for j, coupon in enumerate(coupons):
        if shown[j] is None:
            amounts = places.priced([coupon])
            shown[j] = (as_priced(amounts[0]) if isinstance(amounts, list)
                        else refusal_shows(amounts))
    return shown


def at_payoff_priced(places, cases, expected):
    """each formula as a payoff over global numbers, paid as a coupon's payoff_"""
    coupons = [places.coupon("payoff_", m.core_MathExpressionPayoffMC(global_numbers(case)))
               for case in cases]
    return in_pricings(places, coupons, expected)


def at_condition_priced(places, cases, expected):
    """whether each formula holds as a condition over global numbers, paid as 1 or 0"""
    coupons = [places.coupon("payoff_", condition_payoff(
        m.core_MathExpressionConditionMC(global_numbers(case)))) for case in cases]
    # 1 or 0, which every pricing shows
    amounts = in_pricings(places, coupons, [1.0] * len(coupons))
    return [x != 0.0 if isinstance(x, float) else x for x in amounts]


def at_coupon_items(places, cases, expected):
    """each formula as a coupon's amount over scenario items"""
    coupons = [places.coupon(scenario_items(case)) for case in cases]
    return in_pricings(places, coupons, expected)


def at_coupon_globals(places, cases, expected):
    """each formula as a coupon's amount over global numbers"""
    coupons = [places.coupon(global_numbers(case)) for case in cases]
    return in_pricings(places, coupons, expected)


# (place, what it shows of a value, its evaluation, whether that is a pricing)
PLACES = {
    "calculation": (every_bit, at_calculation, False),
    "payoff (local payoffs)": (every_bit, at_payoff_alone, False),
    "payoff (global numbers)": (as_priced, at_payoff_priced, True),
    "condition (local payoffs)": (holds, at_condition_alone, False),
    "condition (global numbers)": (holds, at_condition_priced, True),
    "coupon (scenario items)": (as_priced, at_coupon_items, True),
    "coupon (global numbers)": (as_priced, at_coupon_globals, True),
}


class Case:
    """a formula over the names a, b, c, d, each given one of VALUES by its index"""

    def __init__(self, formula, values):
        self.formula = formula
        self.values = values

    def inputs(self):
        if not self.values:
            return "no names"
        return ", ".join("%s = %r" % (n, VALUES[i]) for n, i in sorted(self.values.items()))


def shown_at(places, place, cases, values):
    """what the place shows of each case, and what it would show of the value as written"""
    shows, evaluate, pricing = PLACES[place]
    expected = [shows(x) for x in values]
    got = evaluate(places, cases, expected) if pricing else evaluate(places, cases)
    if shows is every_bit:
        got = [float(x) if not isinstance(x, str) else x for x in got]
    return got, expected


def assert_as_written(places, place, cases, values):
    got, expected = shown_at(places, place, cases, values)
    wrong = ["%s with %s as a %s: %r, as written %r"
             % (case.formula, case.inputs(), place, g, e)
             for case, g, e in zip(cases, got, expected) if not same(g, e)]
    if wrong:
        pytest.fail("%d of %d formulas differ from their value as written:\n%s" % (
            len(wrong), len(cases), "\n".join(wrong[:40])), pytrace=False)


@pytest.fixture(scope="module")
def places(tmp_path_factory):
    settings = ql.Settings.instance()
    saved = settings.evaluationDate
    settings.evaluationDate = TODAY
    try:
        return Places(tmp_path_factory.mktemp("as_written"))
    finally:
        settings.evaluationDate = saved


def value_index(x):
    return next(i for i, v in enumerate(VALUES) if same(v, x))


# ---------------------------------------------------------------------------
# the names themselves: what the checks below stand on
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("place", list(PLACES))
def test_each_name_reads_the_value_it_is_given(places, place, today):
    cases = [Case("a", {"a": i}) for i in range(len(VALUES))]
    assert_as_written(places, place, cases, VALUES)


# ---------------------------------------------------------------------------
# the evaluator of a formula as written
# ---------------------------------------------------------------------------

class Unspecified(Exception):
    """A value the written formula does not decide: min or max between zeros
    of both signs (either is the smallest)."""


class Null:
    """The language's null: an operand that stands aside (see the module's
    docstring); anywhere else NaN."""

    def __repr__(self):
        return "null"


NULL = Null()


def number(x):
    """what a function, a condition's choice or the formula's value makes of x"""
    return NAN if x is NULL else x


def quotient(x, y):
    """x / y in IEEE doubles, where Python refuses a zero divisor"""
    if y == 0.0:
        if math.isnan(x) or x == 0.0:
            return NAN
        return math.copysign(INF, x) * math.copysign(1.0, y)
    return x / y


def power(x, y):
    """x ^ y: an exponent of 2, written or computed, squares (the rounded
    product, which pow need not give); any other is the C library's pow"""
    return x * x if y == 2.0 else C_POW(x, y)


def extreme(pick, xs):
    if any(math.isnan(x) for x in xs):
        return NAN
    best = pick(xs)
    if best == 0.0 and len({math.copysign(1.0, x) for x in xs if x == 0.0}) == 2:
        raise Unspecified
    return best


def true(x):
    """a condition holds where its value is not 0: NaN holds"""
    return x != 0.0


def truth(t):
    return 1.0 if t else 0.0


# every operator between two operands, and its value over two numbers
OPERATORS = {
    "+": lambda x, y: x + y, "-": lambda x, y: x - y, "*": lambda x, y: x * y,
    "/": quotient, "%": C_FMOD, "^": power,
    "==": lambda x, y: truth(x == y), "=": lambda x, y: truth(x == y),
    "!=": lambda x, y: truth(x != y), "<>": lambda x, y: truth(x != y),
    "<": lambda x, y: truth(x < y), "<=": lambda x, y: truth(x <= y),
    ">": lambda x, y: truth(x > y), ">=": lambda x, y: truth(x >= y),
    "and": lambda x, y: truth(true(x) and true(y)), "&": lambda x, y: truth(true(x) and true(y)),
    "or": lambda x, y: truth(true(x) or true(y)), "|": lambda x, y: truth(true(x) or true(y)),
    "nand": lambda x, y: truth(not (true(x) and true(y))),
    "nor": lambda x, y: truth(not (true(x) or true(y))),
    "xor": lambda x, y: truth(true(x) != true(y)), "xnor": lambda x, y: truth(true(x) == true(y)),
}
ARITHMETIC = "+-*/%^"


def operate(op, x, y):
    """x op y, where either may be null"""
    if x is NULL or y is NULL:
        if op in ARITHMETIC:
            return y if x is NULL else x
        return 1.0 if op in ("==", "=") else 0.0
    return OPERATORS[op](x, y)


def cmax(x, y):
    """std::max(x, y): y where x < y, else x"""
    return y if x < y else x


def equal(a, b):
    """equal(a, b): |a - b| <= 1e-10 max(1, |a|, |b|) in doubles, for finite a and b"""
    scale = cmax(1.0, cmax(abs(a), abs(b)))
    return truth(a == b or (abs(a - b) <= scale * 1e-10 and scale <= 1.7976931348623157e308))


def times_power_of_two(x, n):
    """shl(x, n): x times 2 to n's integer part, as the C library's ldexp rounds it (an
    exponent beyond 10,000 over- or underflows every double as well as itself)"""
    if math.isnan(n):
        return NAN
    whole = math.trunc(n) if math.isfinite(n) else n
    return C_LDEXP(x, int(max(-10000.0, min(10000.0, whole))))


def sinc(x):
    return 1.0 if abs(x) < 2.220446049250313e-16 else quotient(C_ONE["sin"](x), x)


def sign(x):
    return 1.0 if x > 0.0 else (-1.0 if x < 0.0 else x)


ALONE = None  # the value the language gives the call alone
# every function of the formulas page: (name, its numbers of arguments, its
# value over numbers, or ALONE)
FUNCTIONS = [
    ("abs", [1], C_ONE["fabs"]), ("acos", [1], C_ONE["acos"]), ("asin", [1], C_ONE["asin"]),
    ("atan", [1], C_ONE["atan"]), ("atan2", [2], C_ATAN2), ("acosh", [1], C_ONE["acosh"]),
    ("asinh", [1], C_ONE["asinh"]), ("atanh", [1], C_ONE["atanh"]),
    ("avg", [1, 2, 3], lambda *xs: sum_of(xs) / len(xs)),
    ("ceil", [1], C_ONE["ceil"]), ("floor", [1], C_ONE["floor"]), ("round", [1], C_ONE["round"]),
    ("trunc", [1], C_ONE["trunc"]),
    ("clamp", [3], lambda lo, x, hi: extreme(min, [extreme(max, [x, lo]), hi])),
    ("cos", [1], C_ONE["cos"]), ("sin", [1], C_ONE["sin"]), ("tan", [1], C_ONE["tan"]),
    ("cosh", [1], C_ONE["cosh"]), ("sinh", [1], C_ONE["sinh"]), ("tanh", [1], C_ONE["tanh"]),
    ("cot", [1], lambda x: quotient(1.0, C_ONE["tan"](x))),
    ("csc", [1], lambda x: quotient(1.0, C_ONE["sin"](x))),
    ("sec", [1], lambda x: quotient(1.0, C_ONE["cos"](x))),
    ("deg2grad", [1], lambda x: x * (10.0 / 9.0)), ("grad2deg", [1], lambda x: x * 0.9),
    ("deg2rad", [1], lambda x: x * 0.017453292519943295),
    ("rad2deg", [1], lambda x: x * 57.29577951308232),
    ("equal", [2], equal), ("not_equal", [2], lambda a, b: 1.0 - equal(a, b)),
    ("erf", [1], C_ONE["erf"]), ("erfc", [1], C_ONE["erfc"]),
    ("exp", [1], C_ONE["exp"]), ("expm1", [1], C_ONE["expm1"]), ("log", [1], C_ONE["log"]),
    ("log10", [1], C_ONE["log10"]), ("log1p", [1], C_ONE["log1p"]), ("log2", [1], C_ONE["log2"]),
    ("logn", [2], lambda x, n: quotient(C_LOG(x), C_LOG(n))),
    ("frac", [1], lambda x: x - C_ONE["trunc"](x)),
    ("hypot", [2], ALONE), ("iclamp", [3], ALONE),
    ("inrange", [3], lambda lo, x, hi: truth(lo <= x <= hi)),
    ("if", [3], lambda c, a, b: a if true(c) else b),
    ("mand", [1, 2, 3], lambda *xs: truth(all(true(x) for x in xs))),
    ("mor", [1, 2, 3], lambda *xs: truth(any(true(x) for x in xs))),
    ("max", [1, 2, 3], lambda *xs: extreme(max, xs)),
    ("min", [1, 2, 3], lambda *xs: extreme(min, xs)),
    ("mod", [2], None), ("pow", [2], None),  # %, ^
    ("mul", [1, 2, 3], lambda *xs: product_of(xs)), ("sum", [1, 2, 3], lambda *xs: sum_of(xs)),
    ("ncdf", [1], ALONE), ("not", [1], lambda x: truth(x == 0.0)),
    ("root", [2], ALONE), ("roundn", [2], ALONE),
    ("sgn", [1], sign), ("shl", [2], times_power_of_two),
    ("shr", [2], lambda x, n: times_power_of_two(x, -n)),
    ("sinc", [1], sinc), ("sqrt", [1], C_ONE["sqrt"]),
    ("~", [1, 2, 3], None),  # a sequence: its last expression
] + [("$f%02d" % k, [3 if k < 48 else 4], ALONE) for k in range(100)]
FUNCTION = {name: (arities, oracle) for name, arities, oracle in FUNCTIONS}
OF_ONE = [name for name, arities, _ in FUNCTIONS if arities == [1]]
# the function forms of two operators
OPERATOR_FORMS = {"pow": "^", "mod": "%"}


def sum_of(xs):
    total = xs[0]
    for x in xs[1:]:
        total += x
    return total


def product_of(xs):
    total = xs[0]
    for x in xs[1:]:
        total *= x
    return total


def call_value(places, name, xs):
    """the value of a call of function `name` over argument values xs (null among them)"""
    if name in OPERATOR_FORMS:
        return operate(OPERATOR_FORMS[name], *xs)
    if name == "~":
        return xs[-1]
    if name == "not" and xs[0] is NULL:
        return NULL
    numbers = [number(x) for x in xs]
    oracle = FUNCTION[name][1]
    if oracle is ALONE:
        return places.alone(name, numbers)
    return oracle(*numbers)


def text_of(node):
    """the formula of the tree: every operation in brackets but a chain's and
    a sign after an operator"""
    kind = node[0]
    if kind in ("literal", "name"):
        return node[1]
    if kind == "minus":
        return "(-%s)" % text_of(node[1])
    if kind == "sign":
        return "-%s" % text_of(node[1])
    if kind == "operation":
        return "(%s %s %s)" % (text_of(node[2]), node[1], text_of(node[3]))
    if kind == "call":
        return "%s(%s)" % (node[1], ", ".join(text_of(a) for a in node[2]))
    if kind == "choice":
        c, a, b = (text_of(x) for x in node[2:])
        # the statement form's branches in brackets: "else if(...)" would
        # open an else-if, not call the function if
        return ("(%s ? %s : %s)" if node[1] == "?" else "(if (%s) (%s); else (%s);)") % (c, a, b)
    return "(%s)" % " ".join([text_of(node[1])] +
                             ["%s %s" % (op, k) for op, k in node[2]])


def negated(x):
    """a sign's value: null stays null"""
    return x if x is NULL else -x


def literal_value(k):
    """a literal, or a literal after a sign (-2, -null)"""
    if k.startswith("-"):
        return negated(literal_value(k[1:]))
    return NULL if k == "null" else float(k)


def tree_value(places, node, names):
    """the tree's value as written, over the names' values: a number or null"""
    kind = node[0]
    if kind == "literal":
        return literal_value(node[1])
    if kind == "name":
        return names[node[1]]
    if kind in ("minus", "sign"):
        return negated(tree_value(places, node[1], names))
    if kind == "operation":
        return operate(node[1], tree_value(places, node[2], names),
                       tree_value(places, node[3], names))
    if kind == "call":
        return call_value(places, node[1], [tree_value(places, a, names) for a in node[2]])
    if kind == "choice":
        c, a, b = (tree_value(places, x, names) for x in node[2:])
        return number(a) if true(number(c)) else number(b)
    x = tree_value(places, node[1], names)
    for op, k in node[2]:
        x = operate(op, x, literal_value(k))
    return x


def value(places, node, names):
    """the formula's value: a null it gives alone is NaN"""
    return number(tree_value(places, node, names))


class Deck:
    """Draws every element of a list in turn, in an order shuffled anew for
    each round through it: a list drawn from is drawn whole."""

    def __init__(self, rng, items):
        self.rng, self.items, self.left = rng, list(items), []

    def draw(self):
        if not self.left:
            self.left = self.items[:]
            self.rng.shuffle(self.left)
        return self.left.pop()


def bare_text(tree):
    """the formula of the tree without the brackets around the whole"""
    formula = text_of(tree)
    if formula.startswith("(") and formula.endswith(")") and tree[0] in ("operation", "chain"):
        formula = formula[1:-1]
    return formula


def cases_of_trees(places, rng, written, draws):
    """each (formula, tree) over `draws` draws of its names' values (those that
    leave the value unspecified left out), and their values as written"""
    cases, values = [], []
    for formula, tree in written:
        used = [n for n in NAMES if re.search(r"\b%s\b" % n, formula)]
        for _ in range(draws):
            chosen = {n: rng.randrange(len(VALUES)) for n in used}
            try:
                x = value(places, tree, {n: VALUES[i] for n, i in chosen.items()})
            except Unspecified:
                continue
            cases.append(Case(formula, chosen))
            values.append(x)
    return cases, values


# ---------------------------------------------------------------------------
# forms a compiler rewrites or refuses, against their written order restated
# in Python
# ---------------------------------------------------------------------------

# (formula, inputs, its written order)
REWRITTEN = [
    # a zero factor or dividend keeps NaN and inf: NaN * 0 is NaN, 0 / 0 is NaN
    ("log(a) * 0", dict(a=-1.0), lambda a: C_LOG(a) * 0.0),
    ("0 * log(a)", dict(a=-1.0), lambda a: 0.0 * C_LOG(a)),
    ("max(a, b) * 0", dict(a=NAN, b=1.0), lambda a, b: extreme(max, [a, b]) * 0.0),
    # a sign is not taken out of a sum: (-a) - b is 1 - 1, +0, for a = -1 and b = 1,
    # where -(a + b) is -0
    ("(-a) - b", dict(a=-1.0, b=1.0), lambda a, b: (-a) - b),
    ("(-a) + (-b)", dict(a=0.0, b=-0.0), lambda a, b: (-a) + (-b)),
    ("(a + b) / 0", dict(a=1.0, b=0.0), lambda a, b: quotient(a + b, 0.0)),
    ("a / 0", dict(a=1.0), lambda a: quotient(a, 0.0)),
    ("0 / (a * 1)", dict(a=0.0), lambda a: quotient(0.0, a * 1.0)),
    ("0 / a", dict(a=0.0), lambda a: quotient(0.0, a)),
    # a power of a power is two pows, not one of the product of the exponents
    ("((a * 1) ^ 2.5) ^ 0.4", dict(a=-2.0), lambda a: C_POW(C_POW(a * 1.0, 2.5), 0.4)),
    ("pow(pow(a * 1, 2.5), 0.4)", dict(a=-2.0), lambda a: C_POW(C_POW(a * 1.0, 2.5), 0.4)),
    ("(a ^ 2.5) ^ 0.4", dict(a=-2.0), lambda a: C_POW(C_POW(a, 2.5), 0.4)),
    ("pow(pow(a, 2.5), 0.4)", dict(a=-2.0), lambda a: C_POW(C_POW(a, 2.5), 0.4)),
    ("((a * 1) ^ 62) ^ 0.5", dict(a=-2.0), lambda a: C_POW(C_POW(a * 1.0, 62.0), 0.5)),
    ("(a ^ 62) ^ 0.5", dict(a=-2.0), lambda a: C_POW(C_POW(a, 62.0), 0.5)),
    ("((a * 1) ^ 62) ^ 0.4", dict(a=-2.0), lambda a: C_POW(C_POW(a * 1.0, 62.0), 0.4)),
    ("(a ^ 62) ^ 0.4", dict(a=-2.0), lambda a: C_POW(C_POW(a, 62.0), 0.4)),
    # constants on either side of a bracket are not multiplied first:
    # (E * 3) * 0.1 is 2.1 for E = 7, E * 0.30000000000000004 2.1000000000000005
    ("((a + b) * 1e-200) * 1e-200", dict(a=1e100, b=0.0),
     lambda a, b: ((a + b) * 1e-200) * 1e-200),
    ("(a * 1e-200) * 1e-200", dict(a=1e100), lambda a: (a * 1e-200) * 1e-200),
    ("1e200 * (1e200 * (a * 1))", dict(a=1e-300), lambda a: 1e200 * (1e200 * (a * 1.0))),
    ("1e200 * (1e200 * a)", dict(a=1e-300), lambda a: 1e200 * (1e200 * a)),
    ("((a + b) * 3) * 0.1", dict(a=-2.0, b=-1.0), lambda a, b: ((a + b) * 3.0) * 0.1),
    ("0.1 * (3 * (a + b))", dict(a=-2.0, b=-1.0), lambda a, b: 0.1 * (3.0 * (a + b))),
    # a square is the rounded product, of a name or of an expression
    ("a ^ 2", dict(a=1.0204), lambda a: a * a),
    ("(a * 1) ^ 2", dict(a=1.0204), lambda a: (a * 1.0) * (a * 1.0)),
    ("pow(a, 2)", dict(a=1.0204), lambda a: a * a),
    ("pow(a * 1, 2)", dict(a=1.0204), lambda a: (a * 1.0) * (a * 1.0)),
    # atan beside another function of a name or a negated name: the operation
    # of the two parts, not a refusal
    ("atan(a) + atan(b)", dict(a=0.1, b=-0.75), lambda a, b: C_ATAN(a) + C_ATAN(b)),
    ("abs(a) * atan(a)", dict(a=-0.75), lambda a: abs(a) * C_ATAN(a)),
    ("atan(a) * sin(b)", dict(a=3.0, b=1.0204), lambda a, b: C_ATAN(a) * C_ONE["sin"](b)),
    ("sin(b) - atan(a)", dict(a=3.0, b=1.0204), lambda a, b: C_ONE["sin"](b) - C_ATAN(a)),
    ("atan(a) / atan(b)", dict(a=0.1, b=0.0), lambda a, b: quotient(C_ATAN(a), C_ATAN(b))),
    ("-a * atan(b)", dict(a=2.0, b=-0.75), lambda a, b: (-a) * C_ATAN(b)),
    ("-a + atan(b)", dict(a=0.0, b=-0.0), lambda a, b: (-a) + C_ATAN(b)),
    ("atan(a) / -b", dict(a=1.0, b=0.0), lambda a, b: quotient(C_ATAN(a), -b)),
    ("atan(a) >= -a", dict(a=-1.0), lambda a: truth(C_ATAN(a) >= -a)),
    # null: a condition of constants alone picks it as one of names does, as NaN
    ("(1 ? null : 2) == 1", {}, lambda: 0.0),
    ("(a > 0 ? null : 2) == 1", dict(a=1.0), lambda a: 0.0),
    ("if (1, null, 2) * 2", {}, lambda: NAN),
    ("if (a > 0, null, 2) * 2", dict(a=1.0), lambda a: NAN),
    ("(0 ? 2 : null) + 1", {}, lambda: NAN),
    ("(a < 0 ? 2 : null) + 1", dict(a=1.0), lambda a: NAN),
    ("(if (1) null; else 2;) + 1", {}, lambda: NAN),
    ("(if (a > 0) null; else 2;) + 1", dict(a=1.0), lambda a: NAN),
    # ... and null beside null, or as a function's argument
    ("null < null", {}, lambda: 0.0),
    ("null and null", {}, lambda: 0.0),
    ("(null or null) + 1", {}, lambda: 1.0),
    ("equal(a, null)", dict(a=1.0), lambda a: 0.0),
    ("not_equal(a, null)", dict(a=1.0), lambda a: 1.0),
    ("sin(null) + a", dict(a=1.0), lambda a: NAN),
    ("sum(null) + a", dict(a=1.0), lambda a: NAN),
    # ... and an operand beside null keeps its sign, which the lexer joins to the
    # operator before it ('+ -' into '-', '- -' into '+')
    ("null + -a", dict(a=2.0), lambda a: -a),
    ("null - -a", dict(a=2.0), lambda a: -a),
    ("null - -a", dict(a=0.0), lambda a: -a),
    ("null + -2", {}, lambda: -2.0),
    ("null + -sin(a)", dict(a=2.0), lambda a: -C_ONE["sin"](a)),
    ("null + -a * 1", dict(a=2.0), lambda a: (-a) * 1.0),
    ("-null + -a", dict(a=2.0), lambda a: -a),
    ("(null) - -a", dict(a=2.0), lambda a: -a),
    ("(null - -a) == -a", dict(a=3.0), lambda a: 1.0),
    ("2 * null - -a", dict(a=2.0), lambda a: 2.0 - (-a)),
]


@pytest.mark.parametrize("place", list(PLACES))
def test_rewritten_forms_keep_their_written_value(places, place, today):
    cases = [Case(f, {n: value_index(x) for n, x in inputs.items()})
             for f, inputs, _ in REWRITTEN]
    values = [as_written(**inputs) for _, inputs, as_written in REWRITTEN]
    assert_as_written(places, place, cases, values)


# ---------------------------------------------------------------------------
# every function beside every kind of operand
# ---------------------------------------------------------------------------

LITERALS = ["0", "1", "2", "0.5", "2.5", "62", "3", "0.4", "1e-200", "1e200", "null"]


def call_on_names(name, arity, first=0):
    """the call of function `name` on `arity` names, from the first-th on"""
    return ("call", name, [("name", NAMES[(first + k) % len(NAMES)]) for k in range(arity)])


def beside_text(node, op, left):
    """an operand as the tests of operands beside each other write it: a negated
    name bare (-a * atan(b)), but in brackets before ^, which binds before a sign"""
    if node[0] == "minus":
        text = "-%s" % text_of(node[1])
        return "(%s)" % text if (left and op == "^") else text
    return text_of(node)


class Beside:
    """an operation between two operands, written without outer brackets"""

    def __init__(self, op, left, right):
        self.tree = ("operation", op, left, right)
        self.text = "%s %s %s" % (beside_text(left, op, True), op, beside_text(right, op, False))


def beside_trees(rng):
    """every function called on names, of each number of arguments it takes,
    beside a name, a negated name, a constant and another function, on either
    side; every pair of functions of one argument; the operators in turn"""
    ops, literals = Deck(rng, OPERATORS), Deck(rng, LITERALS)
    calls = [call_on_names(name, arity) for name, arities, _ in FUNCTIONS for arity in arities]
    out = []
    for k, call in enumerate(calls):
        partner = calls[(k + 1) % len(calls)]
        # after the call's own names
        partner = call_on_names(partner[1], len(partner[2]), len(call[2]))
        name = ("name", NAMES[len(call[2]) % len(NAMES)])
        for other in (name, ("minus", name), ("literal", literals.draw()), partner,
                      call_on_names(OF_ONE[k % len(OF_ONE)], 1, len(call[2]))):
            out.append(Beside(ops.draw(), call, other))
            out.append(Beside(ops.draw(), other, call))
    for f in OF_ONE:
        for g in OF_ONE:
            out.append(Beside(ops.draw(), call_on_names(f, 1), call_on_names(g, 1, 1)))
    return out


@pytest.fixture(scope="module")
def beside_cases(places):
    rng = random.Random(20261217)
    return cases_of_trees(places, rng, [(b.text, b.tree) for b in beside_trees(rng)], 2)


@pytest.mark.parametrize("place", list(PLACES))
def test_every_function_beside_any_operand_gives_its_parts_combined(places, beside_cases, place,
                                                                   today):
    cases, values = beside_cases
    assert_as_written(places, place, cases, values)


# ---------------------------------------------------------------------------
# a sign joined to the operator before it, beside null
# ---------------------------------------------------------------------------

# null and what stays null: the text, and its tree
NULL_READS = [("null", ("literal", "null")), ("(null)", ("literal", "null")),
              ("not(null)", ("call", "not", [("literal", "null")]))]
# an operator, then one or two signs: spaced, bare, and the sign apart from its operand
SPELLINGS = ["{op} {signs}{x}", "{op}{signs}{x}", "{op} {signs} {x}"]
# the operators that bind their operands before a sum: the sign's operand is
# x alone before * / %, x ^ r before ^ (which binds before a sign)
BEFORE_A_SUM = {"*", "/", "%", "^"}


def signed(node, signs):
    for _ in range(signs):
        node = ("sign", node)
    return node


def joined_sign_trees(rng):
    """l OP1 SIGNS x OP3 b for OP1 + and -, one sign or two, every operator
    as OP3, with a null read as l, as x, or as both (the other the name a)"""
    spellings, reads = Deck(rng, SPELLINGS), Deck(rng, NULL_READS)
    name = ("a", ("name", "a"))
    out = []
    for op1, signs, op3, side in itertools.product("+-", (1, 2), OPERATORS,
                                                     ("before", "after", "both")):
        (left_text, left), (x_text, x) = {
            "before": (name, reads.draw()), "after": (reads.draw(), name),
            "both": (reads.draw(), reads.draw())}[side]
        b = ("name", "b")
        if op3 == "^":
            tree = ("operation", op1, left, signed(("operation", "^", x, b), signs))
        elif op3 in BEFORE_A_SUM:
            tree = ("operation", op1, left, ("operation", op3, signed(x, signs), b))
        else:
            tree = ("operation", op3, ("operation", op1, left, signed(x, signs)), b)
        text = spellings.draw().format(op=op1, signs="- " * (signs - 1) + "-", x=x_text)
        out.append(("%s %s %s b" % (left_text, text, op3), tree))
    return out


@pytest.fixture(scope="module")
def joined_sign_cases(places):
    rng = random.Random(20261218)
    return cases_of_trees(places, rng, joined_sign_trees(rng), 2)


def test_joined_signs_draw_every_list_whole(joined_sign_cases):
    formulas = [case.formula for case in joined_sign_cases[0]]
    for op in OPERATORS:
        assert any(f.endswith(" %s b" % op) for f in formulas), op
    for null_text, _ in NULL_READS:
        assert any(" -%s " % null_text in f for f in formulas), null_text
        assert any(f.startswith(null_text + " ") for f in formulas), null_text
    for spelling in ("+ -a", "- -a", "+-a", "+- -a", "+ - a", "- - - a"):
        assert any(spelling in f for f in formulas), spelling


@pytest.mark.parametrize("place", list(PLACES))
def test_a_sign_joined_beside_null_is_read_as_written(places, joined_sign_cases, place, today):
    cases, values = joined_sign_cases
    assert_as_written(places, place, cases, values)


# ---------------------------------------------------------------------------
# random formulas against an evaluator of the tree as written
# ---------------------------------------------------------------------------

EXPONENTS = ["2", "2", "0.5", "2.5", "62", "3", "0.4", "0", "1"]
CHAINED = [("*", "/"), ("+", "-")]  # one precedence each, read left to right
KINDS = ["operation"] * 6 + ["minus", "power of a power", "chain", "choice"] + ["call"] * 4


class Grammar:
    """random trees of the grammar, every list drawn whole"""

    def __init__(self, rng):
        self.rng = rng
        self.kinds = Deck(rng, KINDS)
        # arithmetic more often than the comparisons and logical operators,
        # whose 0 and 1 hide what the operands were
        self.arithmetic = Deck(rng, [op for op in OPERATORS if op in ARITHMETIC])
        self.truths = Deck(rng, [op for op in OPERATORS if op not in ARITHMETIC])
        # the functions of the list more often than the fixed forms
        calls = [(name, arity) for name, arities, _ in FUNCTIONS for arity in arities]
        self.functions = Deck(rng, [c for c in calls if not c[0].startswith("$")])
        self.forms = Deck(rng, [c for c in calls if c[0].startswith("$")])
        self.literals, self.exponents = Deck(rng, LITERALS), Deck(rng, EXPONENTS)
        self.names = Deck(rng, NAMES)
        self.chained = [Deck(rng, ops) for ops in CHAINED]
        self.choices = Deck(rng, ["?", "if"])

    def after_operator(self, node):
        """an operand after an operator, now and then after a bare sign (the
        lexer joins '+ -' into '-' and '- -' into '+')"""
        return ("sign", node) if self.rng.random() < 0.25 else node

    def literal_after_operator(self):
        literal = self.literals.draw()
        return "-" + literal if self.rng.random() < 0.25 else literal

    def tree(self, depth):
        """a tree of the grammar at most `depth` operations deep"""
        rng = self.rng
        if depth == 0 or rng.random() < 0.15:
            if rng.random() < 0.6:
                return ("name", self.names.draw())
            return ("literal", self.literals.draw())
        below = lambda: self.tree(depth - 1)  # noqa: E731
        kind = self.kinds.draw()
        if kind == "operation":
            op = (self.arithmetic if rng.random() < 0.6 else self.truths).draw()
            if op == "^" and rng.random() < 0.7:
                return ("operation", op, below(), ("literal", self.exponents.draw()))
            return ("operation", op, below(), self.after_operator(below()))
        if kind == "minus":
            return ("minus", below())
        if kind == "power of a power":
            inner = ("operation", "^", below(), ("literal", self.exponents.draw()))
            return ("operation", "^", inner, ("literal", self.exponents.draw()))
        if kind == "choice":
            return ("choice", self.choices.draw(), below(), below(), below())
        if kind == "call":
            name, arity = (self.functions if rng.random() < 0.75 else self.forms).draw()
            return ("call", name, [below() for _ in range(arity)])
        ops = rng.choice(self.chained)
        return ("chain", below(), [(ops.draw(), self.literal_after_operator())
                                   for _ in range(rng.choice([2, 2, 3]))])


@pytest.fixture(scope="module")
def random_cases(places):
    rng = random.Random(20240315)
    grammar = Grammar(rng)
    trees = [grammar.tree(rng.choice([2, 3, 3, 4])) for _ in range(900)]
    return cases_of_trees(places, rng, [(bare_text(tree), tree) for tree in trees], 4)


def test_random_formulas_draw_every_list_whole(random_cases):
    formulas = " ".join(case.formula for case in random_cases[0])
    for name, _, _ in FUNCTIONS:
        assert re.search(r"(^|[^\w$])%s\(" % re.escape(name), formulas), name
    for op in OPERATORS:
        assert " %s " % op in formulas, op
    for literal in LITERALS:
        assert re.search(r"(^|[^\w.])%s($|[^\w.])" % re.escape(literal), formulas), literal
    assert " ? " in formulas and "if (" in formulas
    # a sign after each operator that the lexer joins it to, after null too
    for joined in (" + -", " - -"):
        assert joined in formulas and re.search(r"null\)*%s" % re.escape(joined), formulas)


@pytest.mark.parametrize("place", list(PLACES))
def test_random_formulas_give_their_value_as_written(places, random_cases, place, today):
    cases, values = random_cases
    assert_as_written(places, place, cases, values)
