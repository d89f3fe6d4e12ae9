"""Hostile formulas at the four places a user formula runs: the formula
calculation of a generation, formula payoffs, formula conditions and formula
coupons in swap pricing. Array indexes computed from path values or constant,
characters outside ASCII, numbers a double does not hold as written, huge
formulas and long ones full of implied multiplications, an index on a number,
a whole array where a number is wanted (an operand of %, & or |, which are
not element-wise, too) and a word of the language next to an operand with no
operator between them (2 + true(hw)) each end in a Python exception with a
message, never in a crash, a wait without bound or a value read from outside
an array; names after an array's size are found, a bracket after an array read
multiplies it, and the language's syntax (if, else, switch, case, default,
and, not) reads as written beside scenario items named by its words.

The hostile cases run in a child process (this file run as a script), which
writes one JSON line per case: a crash is then reported with the case that
caused it instead of ending the test run.
"""
import json
import math
import os
import sys
import time

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from structured_support import REF, STEPS, make_archive

N_SCEN = 12
N = 1_000_000.0
DC = ql.Actual365Fixed()
W = [10.0, 20.0, 30.0]  # the array w beside v = [1, 2]

PARSING = "math expr parsing error : "
EVALUATION = "math expr evaluation error : "
EURO, EMOJI, E_ACUTE = "\u20ac", "\U0001F600", "\u00e9"
DIGITS = "7" * 400
HUGE = "hw * 2; " * 260000 + "hw +"  # about 2 MB, ends in an error
IMPLIED = "; ".join(["hw(2)"] * 20000)  # 99,999 tokens: the parser's inserts would cost the square


def implied_reason(tokens):
    return ("too many implied multiplications for the length of the formula (20000 in %d "
            "tokens, as in 'x(y)' or '(x)(y)'): write them with '*'" % tokens)


def quoted(formula):
    return formula if len(formula) <= 200 else formula[:200] + "..."


def index_fault(formula, array, size, index):
    return "%s%s\narray '%s' of size %d has no element at index %s" % (
        EVALUATION, formula, array, size, index)


# (site, formula, expected message); None: the formula evaluates
INDEXES = [("v[hw*0+2]", "2"), ("v[hw*0-2]", "-2"), ("v[hw*0+1e12]", "1000000000000"),
           ("v[(hw*0)/(hw*0)]", "nan"), ("v[hw/0]", "inf"), ("v[log(hw*0)]", "-inf"),
           ("v[hw*0-0.5]", "-0.5")]
# a constant index outside the array is refused like a computed one, when the formula compiles
CONSTANT_INDEXES = [("v[-0.5] + hw", "-0.5"), ("v[2] + hw", "2")]


def constant_index_fault(index):
    return "array 'v' of size 2 has no element at index " + index


# a bracket right after an array read multiplies it (the read was dropped:
# v[1](hw) was hw); each formula gives the value of the one written with '*'
IMPLIED_AFTER_ARRAYS = [("payoff", "v[1](hw)", "v[1] * hw"), ("payoff", "v[](2)", "v[] * 2"),
                        ("payoff", "v[1](v[0])", "v[1] * v[0]"),
                        ("condition", "v[1](hw) > 0.05", "v[1] * hw > 0.05"),
                        ("coupon", "v[1](payoff_)", "v[1] * payoff_"),
                        # a literal a hair below 1 indexes the element below it
                        ("payoff", "v[0.9999999999999999] * 10", "v[0] * 10"),
                        ("coupon", "v[0.9999999999999999] * payoff_", "v[0] * payoff_")]
# a bracket right after a call multiplies it too (the call was dropped:
# abs(hw)(2) was 2, sum(v)[2] was 2); each against the formula written with '*'
IMPLIED_AFTER_CALLS = [("payoff", "abs(hw)(2)", "abs(hw) * 2"),
                       ("payoff", "sum(v)[2]", "sum(v) * 2"),
                       ("payoff", "min(hw, 1)(4)", "min(hw, 1) * 4"),
                       ("payoff", "sum(abs(v)(2)) + w[abs(hw)(2)]",
                        "sum(abs(v) * 2) + w[abs(hw) * 2]"),
                       ("condition", "abs(hw)(2) > 1", "abs(hw) * 2 > 1"),
                       ("condition", "sum(v)[2] > 4", "sum(v) * 2 > 4"),
                       ("coupon", "sum(v)[2] * payoff_", "sum(v) * 2 * payoff_"),
                       ("coupon", "abs(payoff_){v[1]}", "abs(payoff_) * v[1]")]
# an element-wise operation or a choice between arrays of different sizes ran
# over the shorter one (sum(v * w) was 50): refused; of one size it stays
DIFFERENT_SIZES = [("sum(v * w)", "v", 2, "w", 3, "an element-wise operation"),
                   ("sum(w > v)", "w", 3, "v", 2, "an element-wise operation"),
                   ("sum(hw > 0 ? v : w)", "v", 2, "w", 3, "a choice between them")]
SAME_SIZES = [("payoff", "sum(w * (w > 15)) * hw"), ("condition", "sum(w * w) * hw > 1"),
              ("coupon", "sum(w * (w > 15)) * payoff_")]


def different_sizes(first, first_size, second, second_size, where):
    return "arrays '%s' (size %d) and '%s' (size %d) differ in size in %s" % (
        first, first_size, second, second_size, where)


# an index on a number (it was a product with the bracket: hw[1] was hw, k[2] 4),
# a whole array where a number is wanted (v * hw was v[0] * hw): refused
NOT_AN_ARRAY = [("hw[0]", "hw", "[hw]"), ("HW[1] + 1", "HW", "[hw]"),
                ("k[2] * hw", "k", "[hw,k]")]
WHOLE_ARRAYS = [("v * hw", "[hw]"), ("v[0] * v", "[]"), ("max(v, hw)", "[hw]")]


def whole_array(name):
    return ("array '%s' is used where a number is wanted: read an element (%s[i]) or reduce it "
            "(sum(%s))" % (name, name, name))


# an array operand of %, & or |, which are not element-wise: it was refused as a whole
# array wanted as a number, or dropped (sum(v | 1) was 1); the message names the operator
NOT_ELEMENT_WISE = [("sum(v % 2) * hw", "v", "%"), ("sum(2 % v) * hw", "v", "%"),
                    ("sum(v & w) * hw", "v", "&"), ("sum(v | 1) * hw", "v", "|")]


def not_element_wise(name, operator):
    return ("array '%s' is an operand of '%s', which is not element-wise: read an element "
            "(%s[i]) or reduce it (sum(%s))" % (name, operator, name, name))


# scenario items named by words of the language (calculations of HW, x1, that write the
# language's syntax): a formula writing the same syntax was refused, as if it read the items
# ("'else' is a word of the formula language: ..."); each gives what the formula without
# the words gives. A word where the formula reads a value is still refused.
WORD_SYNTAX = ["if (hw > 0.015) 1; else 0;", "switch { case hw > 0.015 : 1; default : 0; }",
               "if (hw > 0.015, 1, 0)", "hw > 0.015 and hw < 1", "not(hw <= 0.015)",
               "(hw > 0.015) xor (hw > 1)"]
WITHOUT_WORDS = "hw > 0.015"
WORD_CALCS = [(word, WORD_SYNTAX[k % len(WORD_SYNTAX)].replace("hw", "x1"))
              for k, word in enumerate(["else", "default", "case", "switch", "if", "and", "not",
                                        "xor", "true"])]
WORDS_AS_VALUES = [("true * hw", "true"), ("hw + and * 2", "and"), ("hw - (not)", "not")]
WORD_ITEM = ("'%s' is a word of the formula language: the formula cannot read the scenario item "
             "of that name")

# a word of the language next to an operand with no operator between them: the parser read
# what followed as a second formula and gave its value (2 + true(hw) was hw): refused
MISSING_OPERATORS = [("2 + true(hw)", "true", "("), ("hw * FALSE {2}", "FALSE", "{"),
                     ("null(hw)", "null", "("), ("hw if(1, 2, 3)", "hw", "if"),
                     ("(hw) [*] { case hw > 0 : 3; }", ")", "[*]"),
                     ("abs(hw)\n[*] { case hw > 0 : 3; }", ")", "[*]")]


def missing_operator(before, after):
    return ("no operator between '%s' and '%s' (write it, as in '%s * %s'): the parser would "
            "read what follows as a second formula and give its value" % (before, after, before,
                                                                        after))


# names after an array's size are found: the two orders give the same value
SIZE_FIRST = [("payoff", "v[] * hw"), ("payoff", "hw * v[]"),
              ("condition", "v[] * hw > 0"), ("condition", "hw * v[] > 0"),
              ("coupon", "v[] * hw"), ("coupon", "hw * v[]")]
CASES = (
    [("payoff", f, index_fault(f, "v", 2, i)) for f, i in INDEXES] +
    [("condition", f + " > 1", index_fault(f + " > 1", "v", 2, i)) for f, i in INDEXES] +
    [("coupon", "payoff_ * " + f, index_fault("payoff_ * " + f, "v", 2, i)) for f, i in INDEXES] +
    [("payoff", f, "%s -> %s , variables : [hw]" % (f, constant_index_fault(i)))
     for f, i in CONSTANT_INDEXES] +
    [("condition", f + " > 1", "%s > 1 -> %s , variables : [hw]" % (f, constant_index_fault(i)))
     for f, i in CONSTANT_INDEXES] +
    [("coupon", f, "Coupon(September 13th, 2024) : %s -> %s" % (f, constant_index_fault(i)))
     for f, i in CONSTANT_INDEXES] +
    [("payoff", "v[floor(hw * 0 + 1.5)] * 10", None),
     ("coupon", "v[floor(hw * 0 + 1.5)]", None),
     ("payoff", "v[1.7] * 10", None)] +
    [(site, f, None) for site, f in SIZE_FIRST] +
    [(site, f, None) for site, implied, written in IMPLIED_AFTER_ARRAYS
     for f in (implied, written)] +
    [(site, f, None) for site, implied, written in IMPLIED_AFTER_CALLS
     for f in (implied, written)] +
    [(site, f, None) for site, f in SAME_SIZES] +
    [("payoff", f, "%s -> %s , variables : %s" % (f, different_sizes(*d), "[hw]" if "hw" in f
                                                   else "[]"))
     for f, *d in DIFFERENT_SIZES] +
    [("condition", f + " > 0", "%s > 0 -> %s , variables : %s" % (
        f, different_sizes(*d), "[hw]" if "hw" in f else "[]")) for f, *d in DIFFERENT_SIZES] +
    [("coupon", f.replace("hw", "payoff_") + " * payoff_",
      "Coupon(September 13th, 2024) : %s * payoff_ -> %s" % (f.replace("hw", "payoff_"),
                                                             different_sizes(*d)))
     for f, *d in DIFFERENT_SIZES] +
    [("payoff", f, "%s -> '%s' is not an array , variables : %s" % (f, n, bound))
     for f, n, bound in NOT_AN_ARRAY] +
    [("condition", f + " > 1", "%s > 1 -> '%s' is not an array , variables : %s" % (f, n, bound))
     for f, n, bound in NOT_AN_ARRAY] +
    [("coupon", f, "Coupon(September 13th, 2024) : %s -> '%s' is not an array" % (f, n))
     for f, n, _ in NOT_AN_ARRAY] +
    [("calculation", "x1[0] * 2", PARSING + "x1[0] * 2\n'x1' is not an array")] +
    [("payoff", f, "%s -> %s , variables : %s" % (f, whole_array("v"), bound))
     for f, bound in WHOLE_ARRAYS] +
    [("condition", f + " > 0", "%s > 0 -> %s , variables : %s" % (f, whole_array("v"), bound))
     for f, bound in WHOLE_ARRAYS] +
    [("coupon", f.replace("hw", "payoff_"), "Coupon(September 13th, 2024) : %s -> %s" % (
        f.replace("hw", "payoff_"), whole_array("v"))) for f, _ in WHOLE_ARRAYS] +
    [("payoff", f, "%s -> %s , variables : [hw]" % (f, not_element_wise(n, o)))
     for f, n, o in NOT_ELEMENT_WISE] +
    [("condition", f + " > 0", "%s > 0 -> %s , variables : [hw]" % (f, not_element_wise(n, o)))
     for f, n, o in NOT_ELEMENT_WISE] +
    [("coupon", f.replace("hw", "payoff_"), "Coupon(September 13th, 2024) : %s -> %s" % (
        f.replace("hw", "payoff_"), not_element_wise(n, o))) for f, n, o in NOT_ELEMENT_WISE] +
    [("calculation", f.replace("hw", "x1"),
      PARSING + f.replace("hw", "x1") + "\n" + missing_operator(b.replace("hw", "x1"), a))
     for f, b, a in MISSING_OPERATORS] +
    [("payoff", f, "%s -> %s" % (f, missing_operator(b, a))) for f, b, a in MISSING_OPERATORS] +
    [("condition", f + " > 1", "%s > 1 -> %s" % (f, missing_operator(b, a)))
     for f, b, a in MISSING_OPERATORS] +
    [("coupon", f.replace("hw", "payoff_"), "Coupon(September 13th, 2024) : %s -> %s" % (
        f.replace("hw", "payoff_"), missing_operator(b.replace("hw", "payoff_"), a)))
     for f, b, a in MISSING_OPERATORS if b != "true"] +  # the archive has an item named true
    [(site, f.replace("hw", "x1") if site == "calculation" else f, None)
     for site in ("calculation", "payoff", "condition", "coupon")
     for f in WORD_SYNTAX + [WITHOUT_WORDS]] +
    [(site, f, WORD_ITEM % word) for site in ("payoff", "condition", "coupon")
     for f, word in WORDS_AS_VALUES] +
    [(site, text, message)
     for text, reason in [
         ("x1 + 1 " + EURO, "character '" + EURO + "' is not allowed in a formula"),
         (EMOJI + " * 2", "character '" + EMOJI + "' is not allowed in a formula"),
         ("x1 + " + E_ACUTE, "character '" + E_ACUTE + "' is not allowed in a formula"),
         ("1e999 + x1", "number out of range in a formula ('1e999')"),
         ("1e-320 + x1", "number out of range in a formula ('1e-320')"),
         ("x1 * 1e-999", "number out of range in a formula ('1e-999')"),
         (DIGITS, "number out of range in a formula ('" + quoted(DIGITS) + "')")]
     for site, message in [
         ("calculation", PARSING + quoted(text) + "\n" + reason),
         ("payoff", quoted(text) + " -> " + reason),
         ("condition", quoted(text) + " -> " + reason),
         ("coupon", "Coupon(September 13th, 2024) : " + quoted(text) + " -> " + reason)]] +
    [("calculation", HUGE.replace("hw", "x1"),
      PARSING + quoted(HUGE.replace("hw", "x1")) + "\nERR208 - Premature end of expression[1]"),
     ("payoff", HUGE, quoted(HUGE) + " -> ERR208 - Premature end of expression[1] , "
                                     "variables : [hw]")] +
    [("calculation", IMPLIED.replace("hw", "x1"),
      PARSING + quoted(IMPLIED.replace("hw", "x1")) + "\n" + implied_reason(99999)),
     ("payoff", IMPLIED, quoted(IMPLIED) + " -> " + implied_reason(99999) + " , variables : [hw]"),
     ("condition", IMPLIED + " > 1",
      quoted(IMPLIED) + " -> " + implied_reason(100001) + " , variables : [hw]"),
     ("coupon", IMPLIED,
      "Coupon(September 13th, 2024) : " + quoted(IMPLIED) + " -> " + implied_reason(99999))]
)


def run_case(site, formula, archive):
    """the formula at one site; returns its value or raises"""
    res, grid = archive["res"], archive["grid"]
    hw = m.core_IndexPayoffMC("HW")
    if site == "calculation":
        return m.core_MathExprFunctionWrapperCalc("e", [m.core_ConstantValueCalc("x", 1.0)],
                                                  formula).outputType()[:40]
    if site in ("payoff", "condition"):
        loc = m.MathExpressionLocalDictionary()
        m.VariableDictionary.add(loc, "v", [1.0, 2.0])
        m.VariableDictionary.add(loc, "w", W)
        m.VariableDictionary.add(loc, "k", 2.0)
        if site == "payoff":
            return m.core_MathExpressionPayoffMC(formula, loc).calculate_path(1, 4, res)
        condition = m.core_MathExpressionConditionMC(formula, loc)
        return m.core_ConditionPayoffMC(condition, m.core_ConstantPayoffMC(1.0),
                                        m.core_ConstantPayoffMC(0.0)).calculate_path(1, 4, res)
    # a formula coupon priced in a swap, the array a global of the pricing
    d = list(grid.dates())
    coupon = m.core_MathExpressionCouponMC(d[6], N, d[3], hw, d[3], d[6], formula,
                                           ql.NullCalendar(), DC)
    other = m.core_ReturnCouponMC(d[6], 0.0, d[6], hw, ql.NullCalendar(), DC)
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo([other], ql.KRWCurrency()),
                                 m.core_VanillaLegInfo([coupon], ql.KRWCurrency()))
    g = m.MathExpressionGlobalDictionary()
    g.add("v", [1.0, 2.0])
    g.add("w", W)
    g.add("k", 2.0)
    swap._setPricingParams_Scen(archive["path"], "DF", "DF", g, m.SettingVariableDictionary())
    return swap.NPV()


def run_worker(first):
    """the child: runs the cases from the first given, one JSON line each on the saved stdout"""
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
    out = os.fdopen(os.dup(1), "w")
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    ql.Settings.instance().evaluationDate = REF
    archive = make_archive(os.path.abspath("hw.npz"), N_SCEN, WORD_CALCS)
    for k in range(first, len(CASES)):
        site, formula, _ = CASES[k]
        out.write("START %d\n" % k)
        out.flush()
        try:
            value = run_case(site, formula, archive)
            result = {"value": value if not isinstance(value, float) or math.isfinite(value)
                      else repr(value)}
        except Exception as e:
            result = {"error": type(e).__name__, "message": str(e)}
        out.write("CASE %d %s\n" % (k, json.dumps(result)))
    out.write("DONE\n")
    out.flush()


# Cost on an idle 8-core machine, every case's child together: 5 s of processor time, 5 s
# of wall time.
@pytest.fixture(scope="module")
def outcomes(tmp_path_factory):
    """each case's result; a case that ends the child is recorded as its crash, and
    a new child goes on with the next case"""
    env = dict(os.environ)
    package = os.path.dirname(os.path.dirname(os.path.abspath(m.__file__)))
    env["PYTHONPATH"] = os.pathsep.join([package] + env.get("PYTHONPATH", "").split(os.pathsep))
    found, first, setup = {}, 0, None
    while first < len(CASES):
        from conftest import run_watched
        result = run_watched([sys.executable, os.path.abspath(__file__), str(first)],
                             cwd=tmp_path_factory.mktemp("hostile"), env=env)
        lines = result.stdout.splitlines()
        started = None
        for line in lines:
            if line.startswith("START "):
                started = int(line.split()[1])
            elif line.startswith("CASE "):
                _, k, payload = line.split(" ", 2)
                found[int(k)] = json.loads(payload)
                started = None
        if lines[-1:] == ["DONE"]:
            break
        if started is None:  # the child failed before its first case
            setup = "the child ended (%d): %s" % (result.returncode, result.stderr[-2000:])
            break
        found[started] = {"crash": result.returncode, "stderr": result.stderr[-2000:]}
        first = started + 1
    return dict(found=found, setup=setup)


def test_the_child_process_sets_up(outcomes):
    assert outcomes["setup"] is None, outcomes["setup"]


@pytest.mark.parametrize("k", range(len(CASES)),
                         ids=["%s-%d" % (c[0], k) for k, c in enumerate(CASES)])
def test_hostile_formula(outcomes, k):
    site, formula, message = CASES[k]
    assert k in outcomes["found"], outcomes["setup"]
    got = outcomes["found"][k]
    if message is None:
        assert "error" not in got, got
        return
    assert got.get("error") == "RuntimeError", (formula[:60], got)
    assert got["message"] == message


def test_computed_indexes_inside_the_array_read_as_before(outcomes):
    payoff = CASES.index(("payoff", "v[floor(hw * 0 + 1.5)] * 10", None))
    assert outcomes["found"][payoff] == {"value": 20.0}
    truncated = CASES.index(("payoff", "v[1.7] * 10", None))
    assert outcomes["found"][truncated] == {"value": 20.0}


@pytest.mark.parametrize("site, implied, written", IMPLIED_AFTER_ARRAYS)
def test_a_bracket_after_an_array_read_multiplies_it(outcomes, archive, site, implied, written):
    got, expected = [outcomes["found"][CASES.index((site, f, None))] for f in (implied, written)]
    assert got == expected and "value" in got, (got, expected)
    rate = archive["data"][1, 0, 4]  # the child's archive is generated alike
    if (site, implied) == ("payoff", "v[1](hw)"):
        assert got["value"] == 2 * rate
    if site == "payoff" and implied.startswith("v[0.99"):
        assert got["value"] == 10.0


@pytest.mark.parametrize("site, implied, written", IMPLIED_AFTER_CALLS)
def test_a_bracket_after_a_call_multiplies_it(outcomes, archive, site, implied, written):
    got, expected = [outcomes["found"][CASES.index((site, f, None))] for f in (implied, written)]
    assert got == expected and "value" in got, (got, expected)
    rate = archive["data"][1, 0, 4]  # the child's archive is generated alike
    values = {"abs(hw)(2)": 2 * abs(rate), "sum(v)[2]": 6.0,
              "min(hw, 1)(4)": 4 * min(rate, 1), "sum(abs(v)(2)) + w[abs(hw)(2)]": 6.0 + W[0],
              "abs(hw)(2) > 1": 0.0, "sum(v)[2] > 4": 1.0}
    if implied in values:
        assert got["value"] == values[implied]


@pytest.mark.parametrize("site, formula", SAME_SIZES)
def test_element_wise_operations_on_arrays_of_one_size_read_every_element(outcomes, archive,
                                                                         site, formula):
    got = outcomes["found"][CASES.index((site, formula, None))]
    assert "value" in got, got
    w, rate = np.array(W), archive["data"][1, 0, 4]
    if site == "payoff":
        assert got["value"] == pytest.approx(np.sum(w * (w > 15)) * rate, rel=1e-15)
    elif site == "condition":
        assert got["value"] == float(np.sum(w * w) * rate > 1)


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("formulas") / "hw.npz", N_SCEN, WORD_CALCS)


def test_calculations_named_by_words_store_their_formulas(archive):
    """each stores the indicator its syntax spells out, read by numpy"""
    data = archive["data"]
    for row, (word, formula) in enumerate(WORD_CALCS, start=2):
        np.testing.assert_array_equal(data[:, row, :], (data[:, 0, :] > 0.015) * 1.0,
                                      err_msg=word)
    assert 0 < np.sum(data[:, 0, :] > 0.015) < data[:, 0, :].size  # both branches taken


@pytest.mark.parametrize("site", ["payoff", "condition", "coupon"])
@pytest.mark.parametrize("formula", WORD_SYNTAX)
def test_the_syntax_of_the_language_reads_as_written_beside_items_named_by_it(
        outcomes, archive, site, formula):
    got, plain = [outcomes["found"][CASES.index((site, f, None))] for f in (formula,
                                                                             WITHOUT_WORDS)]
    assert got == plain and "value" in got, (got, plain)
    if site == "payoff":
        assert got["value"] == float(archive["data"][1, 0, 4] > 0.015)


@pytest.mark.parametrize("site", ["payoff", "condition", "coupon"])
def test_names_after_an_array_size_are_found(outcomes, archive, site):
    """the size of v (2) times hw, whichever stands first; a payoff gives twice
    the stored short rate"""
    first, second = [outcomes["found"][CASES.index((s, f, None))] for s, f in SIZE_FIRST
                     if s == site]
    assert first == second and "value" in first, (first, second)
    if site == "payoff":
        rate = archive["data"][1, 0, 4]  # the child's archive is generated alike
        assert first["value"] == 2 * rate


def test_one_shot_evaluations_compile_a_formula_once(archive, restore_evaluation_date):
    """calculate_path places the formula at every call; a placing like the last
    keeps the compiled formula, so later calls cost nothing like the first"""
    ql.Settings.instance().evaluationDate = REF
    res = archive["res"]
    formula = "; ".join("hw * %d" % i for i in range(25000))  # about 250 kB
    p = m.core_MathExpressionPayoffMC(formula)
    c = m.core_ConditionPayoffMC(m.core_MathExpressionConditionMC(formula + " > 0"),
                                 m.core_ConstantPayoffMC(1.0), m.core_ConstantPayoffMC(0.0))
    # the calling thread's processor time, which a loaded machine does not
    # stretch as it does the wall clock's
    start = time.thread_time()
    first = p.calculate_path(0, 3, res)
    assert c.calculate_path(0, 3, res) == (first > 0)
    once = time.thread_time() - start
    start = time.thread_time()
    for s in range(N_SCEN):
        for k in (0, 3, STEPS):
            v = p.calculate_path(s, k, res)
            assert v == pytest.approx(archive["data"][s, 0, k] * 24999, rel=1e-15)
            assert c.calculate_path(s, k, res) == (v > 0)
    again = time.thread_time() - start
    # 36 evaluations of each: compiling every time would cost about 36 times the first
    assert again < 2 * once, (once, again)


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    run_worker(int(sys.argv[1]))
