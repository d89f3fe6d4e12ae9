"""A formula's value is the value of its operations as written: each
operation of the IEEE doubles rounded once, in the written order, and each
function the C library's (`x ^ y` and `pow(x, y)` the rounded product x * x
where y is 2, written or computed, any other power the C library's pow; min and max NaN when an argument is NaN;
abs the C library's fabs). The formula compiler must not rewrite a formula
into another one that a reader takes for the same but that gives another
double: zero folded into a product or a quotient (`log(a) * 0` is NaN for
a = -1, not 0; `(a + b) / 0` is inf for a = 1, b = 0, not NaN), powers merged
(`((a * 1) ^ 2.5) ^ 0.4` is NaN for a = -2, not -2), constants merged across a
bracket or a chain (`1e200 * (1e200 * (a * 1))` is 1e100 for a = 1e-300, not
inf), a sign taken out of a sum (`(-a) - b` is +0 for a = -1, b = 1, where
-(a + b) is -0), a square taken by pow (1.0204 ^ 2 is the product 1.04121616,
where glibc's pow gives 1.0412161599999998).

Two checks, each at the four places a formula runs:

- a table of forms that compilers like to rewrite, each with the inputs that
  tell the rewritten form from the written one, against the written order
  restated in Python;
- random formulas of a small grammar (the arithmetic operators, % as the C
  library's fmod, a sign, ^ and pow, min, max, abs, exp, log and sqrt, the
  literals a rewrite feeds on), written fully bracketed but for a few chains
  of one precedence (`a * 2 * 3`), over inputs among ordinary numbers, zeros
  of both signs, NaN, both infinities, huge, tiny and subnormal numbers,
  against an evaluator of the same tree as written: Python's doubles for the
  four operations (a division by zero made IEEE's inf or NaN, which Python
  refuses to give) and the process's C library, through ctypes, for every
  function. Both are compared bit for bit, NaN with NaN and a zero with its
  sign. min and max of two zeros of opposite signs may give either zero,
  so the inputs where that decides the result are left out.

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

Names take their values from the archive's items: a constant calculation
for a finite value, a formula calculation for NaN (log(-1)) and for inf and
-inf, which a constant calculation refuses.
A coupon reads an item between the grid points around its fixing date, the
one on the fixing weighted 1 and the other 0, so an infinite item is
infinite on the fixing date only (0 elsewhere: 0 * inf would be NaN).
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


C_POW, C_FMOD = c_function("pow", 2), c_function("fmod", 2)
C_EXP, C_LOG, C_SQRT = c_function("exp", 1), c_function("log", 1), c_function("sqrt", 1)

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
NAMES = "abc"


def same(x, y):
    """the same double (NaN for NaN, a zero with its sign), or the same verdict"""
    if isinstance(x, float) and isinstance(y, float):
        if math.isnan(x) or math.isnan(y):
            return math.isnan(x) and math.isnan(y)
        return x == y and math.copysign(1.0, x) == math.copysign(1.0, y)
    return type(x) is type(y) and x == y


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
    assert "not finite" in text or "overflows" in text, text
    return "huge"


# ---------------------------------------------------------------------------
# the archive whose items hold the values, and the pricings over it
# ---------------------------------------------------------------------------

def item_calculations(model):
    """the items v0, v1, ... holding VALUES at the FIXING point, finite ones at every point"""
    items = []
    for i, x in enumerate(VALUES):
        name = "v%d" % i
        if math.isnan(x):
            items.append(m.core_MathExprFunctionWrapperCalc(name, [model], "log(-1)"))
        elif math.isinf(x):
            sign = "" if x > 0 else "-"
            items.append(m.core_MathExprFunctionWrapperCalc(
                name, [model], "if (t_idx == %d, %s(1e300 * 1e300), 0)" % (FIXING, sign)))
        else:
            items.append(m.core_ConstantValueCalc(name, x))
    return items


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
    """the formula with each name a, b, c written as rename(name)"""
    return re.sub(r"\b([abc])\b", lambda found: rename(found.group(1)), formula)


def at_calculation(places, cases):
    """each formula as a calculation over the items of its names (x1, x2, x3 for a, b, c)"""
    def calculations(items):
        return [m.core_MathExprFunctionWrapperCalc(
            "f%d" % j, [items[case.values.get(n, 0)] for n in NAMES],
            named(case.formula, lambda n: "x%d" % (NAMES.index(n) + 1)))
            for j, case in enumerate(cases)]
    _, data = places.generated(calculations)
    first = FIRST_ITEM + len(VALUES)
    return [float(data[0, first + j, FIXING]) for j in range(len(cases))]


def local_payoffs(case):
    return named(case.formula, lambda n: "p%d" % case.values[n])


def global_numbers(case):
    return named(case.formula, lambda n: "g%d" % case.values[n])


def scenario_items(case):
    return named(case.formula, lambda n: "v%d" % case.values[n])


def at_payoff_alone(places, cases):
    """each formula as a payoff over local payoffs reading the items, evaluated alone"""
    return [m.core_MathExpressionPayoffMC(local_payoffs(case), places.local)
            .calculate_path(0, FIXING, places.result) for case in cases]


def condition_payoff(condition):
    return m.core_ConditionPayoffMC(condition, m.core_ConstantPayoffMC(1.0),
                                    m.core_ConstantPayoffMC(0.0))


def at_condition_alone(places, cases):
    """whether each formula holds as a condition over local payoffs reading the items"""
    return [condition_payoff(m.core_MathExpressionConditionMC(local_payoffs(case), places.local))
            .calculate_path(0, FIXING, places.result) != 0.0 for case in cases]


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
    assert all(isinstance(x, float) for x in amounts), amounts
    return [x != 0.0 for x in amounts]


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
    """a formula over the names a, b, c, each given one of VALUES by its index"""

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
        got = [float(x) for x in got]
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
# forms a compiler rewrites, against their written order restated in Python
# ---------------------------------------------------------------------------

def quotient(x, y):
    """x / y in IEEE doubles, where Python refuses a zero divisor"""
    if y == 0.0:
        if math.isnan(x) or x == 0.0:
            return NAN
        return math.copysign(INF, x) * math.copysign(1.0, y)
    return x / y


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
    # constants on either side of a bracket are not multiplied first
    ("((a + b) * 1e-200) * 1e-200", dict(a=1e100, b=0.0),
     lambda a, b: ((a + b) * 1e-200) * 1e-200),
    ("(a * 1e-200) * 1e-200", dict(a=1e100), lambda a: (a * 1e-200) * 1e-200),
    ("1e200 * (1e200 * (a * 1))", dict(a=1e-300), lambda a: 1e200 * (1e200 * (a * 1.0))),
    ("1e200 * (1e200 * a)", dict(a=1e-300), lambda a: 1e200 * (1e200 * a)),
    # a square is the rounded product, of a name or of an expression
    ("a ^ 2", dict(a=1.0204), lambda a: a * a),
    ("(a * 1) ^ 2", dict(a=1.0204), lambda a: (a * 1.0) * (a * 1.0)),
    ("pow(a, 2)", dict(a=1.0204), lambda a: a * a),
    ("pow(a * 1, 2)", dict(a=1.0204), lambda a: (a * 1.0) * (a * 1.0)),
]


@pytest.mark.parametrize("place", list(PLACES))
def test_rewritten_forms_keep_their_written_value(places, place, today):
    cases = [Case(f, {n: value_index(x) for n, x in inputs.items()})
             for f, inputs, _ in REWRITTEN]
    values = [as_written(**inputs) for _, inputs, as_written in REWRITTEN]
    assert_as_written(places, place, cases, values)


# ---------------------------------------------------------------------------
# random formulas against an evaluator of the tree as written
# ---------------------------------------------------------------------------

LITERALS = ["0", "1", "2", "0.5", "2.5", "62", "3", "0.4", "1e-200", "1e200"]
EXPONENTS = ["2", "2", "0.5", "2.5", "62", "3", "0.4", "0", "1"]
OPERATIONS = {"+": lambda x, y: x + y, "-": lambda x, y: x - y, "*": lambda x, y: x * y,
              "/": quotient, "%": C_FMOD}
FUNCTIONS = {"abs": math.fabs, "exp": C_EXP, "log": C_LOG, "sqrt": C_SQRT}
CHAINED = [("*", "/"), ("+", "-")]  # one precedence each, read left to right


class Unspecified(Exception):
    """A value the written formula does not decide: min or max between zeros
    of both signs (either is the smallest)."""


def extreme(pick, xs):
    if any(math.isnan(x) for x in xs):
        return NAN
    best = pick(xs)
    if best == 0.0 and len({math.copysign(1.0, x) for x in xs if x == 0.0}) == 2:
        raise Unspecified
    return best


def text_of(node):
    """the formula of the tree: every operation in brackets but a chain's"""
    kind = node[0]
    if kind in ("literal", "name"):
        return node[1]
    if kind == "minus":
        return "(-%s)" % text_of(node[1])
    if kind == "operation":
        return "(%s %s %s)" % (text_of(node[2]), node[1], text_of(node[3]))
    if kind == "^":
        return "(%s ^ %s)" % (text_of(node[1]), text_of(node[2]))
    if kind == "call":
        return "%s(%s)" % (node[1], ", ".join(text_of(a) for a in node[2]))
    return "(%s)" % " ".join([text_of(node[1])] +
                             ["%s %s" % (op, k) for op, k in node[2]])


def value(node, names):
    """the tree's value as written, over the names' values"""
    kind = node[0]
    if kind == "literal":
        return float(node[1])
    if kind == "name":
        return names[node[1]]
    if kind == "minus":
        return -value(node[1], names)
    if kind == "operation":
        return OPERATIONS[node[1]](value(node[2], names), value(node[3], names))
    if kind == "^" or (kind == "call" and node[1] == "pow"):
        base, exponent = node[1:] if kind == "^" else node[2]
        x = value(base, names)
        # an exponent of 2, written or computed, squares: the rounded product,
        # which pow need not give
        y = value(exponent, names)
        return x * x if y == 2.0 else C_POW(x, y)
    if kind == "call":
        xs = [value(a, names) for a in node[2]]
        if node[1] in ("min", "max"):
            return extreme(min if node[1] == "min" else max, xs)
        return FUNCTIONS[node[1]](*xs)
    x = value(node[1], names)
    for op, k in node[2]:
        x = OPERATIONS[op](x, float(k))
    return x


def random_tree(rng, depth):
    """a tree of the grammar at most `depth` operations deep"""
    if depth == 0 or rng.random() < 0.15:
        if rng.random() < 0.6:
            return ("name", rng.choice(NAMES))
        return ("literal", rng.choice(LITERALS))
    below = lambda: random_tree(rng, depth - 1)  # noqa: E731
    kind = rng.choices(["operation", "minus", "^", "pow", "power of a power", "extreme",
                        "function", "chain"], [6, 1, 2, 1, 1, 1.5, 2, 1])[0]
    if kind == "operation":
        return ("operation", rng.choice("+-*/%"), below(), below())
    if kind == "minus":
        return ("minus", below())
    if kind == "power of a power":
        inner = ("^", below(), ("literal", rng.choice(EXPONENTS)))
        return ("^", inner, ("literal", rng.choice(EXPONENTS)))
    if kind in ("^", "pow"):
        exponent = ("literal", rng.choice(EXPONENTS)) if rng.random() < 0.7 else below()
        return ("^", below(), exponent) if kind == "^" else ("call", "pow", [below(), exponent])
    if kind == "extreme":
        arguments = [below() for _ in range(rng.choice([2, 2, 3]))]
        return ("call", rng.choice(["min", "max"]), arguments)
    if kind == "function":
        return ("call", rng.choice(list(FUNCTIONS)), [below()])
    ops = rng.choice(CHAINED)
    return ("chain", below(), [(rng.choice(ops), rng.choice(LITERALS))
                               for _ in range(rng.choice([2, 2, 3]))])


def random_cases(seed, formulas, inputs_each):
    """formulas of the grammar, each over several draws of its names' values
    (those that leave the value unspecified left out), and their values as
    written"""
    rng = random.Random(seed)
    cases, values = [], []
    for _ in range(formulas):
        tree = random_tree(rng, rng.choice([2, 3, 3, 4]))
        formula = text_of(tree)
        if formula.startswith("(") and formula.endswith(")") and tree[0] != "call":
            formula = formula[1:-1]
        for _ in range(inputs_each):
            chosen = {n: rng.randrange(len(VALUES)) for n in NAMES}
            try:
                x = value(tree, {n: VALUES[i] for n, i in chosen.items()})
            except Unspecified:
                continue
            used = {n: i for n, i in chosen.items() if re.search(r"\b%s\b" % n, formula)}
            cases.append(Case(formula, used))
            values.append(x)
    return cases, values


@pytest.mark.parametrize("place", list(PLACES))
def test_random_formulas_give_their_value_as_written(places, place, today):
    cases, values = random_cases(20240315, 600, 5)
    assert_as_written(places, place, cases, values)
