"""docs/reference.md names every public class and function the package adds to
QuantLib's, and writes each constructor of a core_ class and each module
function as Python calls it: the binding's parameter names in the binding's
order, with its defaults. The calls are read from the binding itself (the
signature lines SWIG gives every class and function, see the end of
bindings/murtaven.i), so a class, a constructor form, a renamed parameter or a
method added there fails here until the page has its line.

A call is a code span of the page's prose `Name(a, b, c=default)` whose name is
one of the package's classes or functions; a default the binding spells in C++
is written as Python passes it (PYTHON_DEFAULTS).

What the page says the build does is read from the page too and checked against
the build: the table of what each model's closed forms give (a number, the
curve's discount factor, or a refusal with its text), the Smith-Wilson
accessors, and the refusals the page quotes.
"""
import inspect
import math
import os
import re

import pytest
import QuantLib as ql

import murtaven as m
from conftest import (TODAY, calibrate, const, flat, generate, hull_white, swaption_helpers,
                      zero_curve)

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PAGE = os.path.join(ROOT, "docs", "reference.md")

# the binding's defaults that only C++ can write, as the page writes them: what
# Python passes for the same value
PYTHON_DEFAULTS = {
    "Null< Real >()": "nullDouble()",
    "ext::shared_ptr< LegExerciseOption >()": "None",
    "std::vector< Real >()": "[]",
    "QuantLib::NoConstraint()": "NoConstraint()",
}

# the names the package adds to QuantLib's
ADDED = sorted(n for n in set(dir(m)) - set(dir(ql)) if not n.startswith("_"))
CLASSES = [n for n in ADDED if inspect.isclass(getattr(m, n))]
FUNCTIONS = [n for n in ADDED if inspect.isroutine(getattr(m, n))]


def is_container(cls):
    """a std::vector of the binding, whose methods are Python's list methods"""
    return "__getslice__" in vars(cls)


def prose():
    """the page without its fenced blocks"""
    assert os.path.isfile(PAGE), "docs/reference.md is missing"
    with open(PAGE, encoding="utf-8") as f:
        text = f.read()
    return re.sub(r"^```.*?^```[ \t]*$", "", text, flags=re.MULTILINE | re.DOTALL)


def code_spans():
    """the code spans of the prose, a span broken across lines joined again"""
    return [" ".join(span.split()) for span in re.findall(r"`([^`]+)`", prose())]


def split_params(text):
    """the parameters of a signature line, split at the commas outside brackets and quotes"""
    params, depth, quoted, current = [], 0, False, ""
    for c in text:
        if c == '"':
            quoted = not quoted
        elif not quoted and c in "(<[":
            depth += 1
        elif not quoted and c in ")>]":
            depth -= 1
        elif not quoted and depth == 0 and c == ",":
            params.append(current.strip())
            current = ""
            continue
        current += c
    return params + [current.strip()] if current.strip() else params


def binding_calls(name):
    """the calls of `name` as the page writes them, one per signature line of its docstring"""
    calls = []
    for line in (getattr(m, name).__doc__ or "").splitlines():
        found = re.match(r"^\s*(\w+)\((.*)\)(?:\s*->.*)?\s*$", line)
        if not found or found.group(1) != name:
            continue
        params = []
        for param in split_params(found.group(2)):
            declared, eq, default = param.partition("=")
            param_name = declared.replace("&", " ").replace("*", " ").split()[-1]
            default = default.strip()
            params.append(param_name + ("=" + PYTHON_DEFAULTS.get(default, default) if eq else ""))
        calls.append("%s(%s)" % (name, ", ".join(params)))
    return calls


def page_calls():
    """{name: {call written on the page}} of every class or function of the package"""
    calls = {}
    for span in code_spans():
        found = re.match(r"^(\w+)\((.*)\)$", span.strip())
        if found and found.group(1) in ADDED:
            params = ", ".join(split_params(found.group(2)))
            calls.setdefault(found.group(1), set()).add("%s(%s)" % (found.group(1), params))
    return calls


def test_every_name_the_package_adds_is_on_the_page():
    named = {word for span in code_spans() for word in re.findall(r"\w+", span)}
    assert [n for n in ADDED if n not in named] == []


def test_the_page_names_no_core_class_the_package_lacks():
    named = {word for span in code_spans() for word in re.findall(r"\bcore_\w+", span)}
    assert named and sorted(n for n in named if not hasattr(m, n)) == []


@pytest.mark.parametrize("name", [n for n in ADDED if n.startswith("core_")] + FUNCTIONS)
def test_each_constructor_form_and_function_has_its_call(name):
    """every form of the binding is written, and no other: a renamed or reordered
    parameter, a default changed or a form added or removed fails"""
    expected = binding_calls(name)
    assert expected, name
    assert sorted(page_calls().get(name, ())) == sorted(expected)


def test_every_other_call_written_is_a_form_of_the_binding():
    wrong = {name: sorted(calls - set(binding_calls(name)))
             for name, calls in page_calls().items()}
    assert {name: calls for name, calls in wrong.items() if calls} == {}


def methods(cls):
    """the methods a class declares, SWIG's own (`__repr__`, ...) left out"""
    return [name for name, f in vars(cls).items() if callable(f) and not name.startswith("__")]


@pytest.mark.parametrize("name", [n for n in CLASSES if not is_container(getattr(m, n))
                                  and methods(getattr(m, n))])
def test_every_method_a_class_declares_is_named_with_its_call(name):
    """a method is named as it is called, `name(`, in a code span (QuantLib's
    methods, which the classes inherit, are QuantLib's reference)"""
    spans = code_spans()
    assert [method for method in methods(getattr(m, name))
            if not any(re.search(r"(?<!\w)%s\(" % re.escape(method), s) for s in spans)] == []


# ------------------------------------------------------- what the page says the build does
# The statements below are read from the page (its closed-form table, its quoted texts), so
# that the page and the build cannot drift apart.

def flowing_prose():
    """the prose with every run of white space one blank, as a sentence reads"""
    return " ".join(prose().split())


def page_table(first_header):
    """{first cell: [cells]} of the page's table whose header begins `| first_header |`,
    and its header cells"""
    lines = [line.strip() for line in prose().splitlines()]
    start = [i for i, line in enumerate(lines) if line.startswith("| %s |" % first_header)]
    assert len(start) == 1, first_header
    cells = lambda line: [c.strip() for c in line.strip("|").split("|")]
    rows = {}
    for line in lines[start[0] + 2:]:
        if not line.startswith("|"):
            break
        first, *rest = cells(line)
        rows[first] = rest
    return cells(lines[start[0]])[1:], rows


def refused(call):
    """the text `call` is refused with (RuntimeError), or None when it gives something"""
    try:
        call()
    except RuntimeError as error:
        return str(error)
    return None


# every model class, built over `curve` (where it takes one)
MODELS = {
    "core_HullWhite1FModel": lambda curve: hull_white("hw", curve),
    "core_Vasicek1FModel": lambda curve: m.core_Vasicek1FModel("vasicek", 0.01, 0.2, 0.03, 0.04),
    "core_CIR1FModel": lambda curve: m.core_CIR1FModel("cir", 0.01, 0.2, 0.03, 0.04),
    "core_BK1FModel": lambda curve: m.core_BK1FModel("bk", curve, const(0.05), const(0.1)),
    "core_GTwoExtModel": lambda curve: m.core_GTwoExtModel("g2", curve, 0.1, 0.01, 0.3, 0.008,
                                                           -0.6),
    "core_GBMModel": lambda curve: m.core_GBMModel(
        "bs", 100.0, curve, flat(0.01), ql.BlackConstantVol(TODAY, ql.NullCalendar(), 0.2,
                                                            ql.Actual365Fixed())),
    "core_GBMConstModel": lambda curve: m.core_GBMConstModel("gbm", 100.0, 0.03, 0.01, 0.2),
    "core_HestonModel": lambda curve: m.core_HestonModel("heston", 100.0, curve, flat(0.01), 0.04,
                                                         1.0, 0.04, 0.3, -0.5),
}

# each closed form of the table, called with a time `now` of 1, a rate of 3 %
CLOSED_FORMS = {
    "model_discountBond": (1.0, 3.0, 0.03),
    "model_discount": (2.0,),
    "model_spot": (1.0, 2.0, 0.03),
    "model_forward": (1.0, 1.0, 0.5, 0.03),
}


def closed_form_table():
    """{(model class, closed form): the page's cell}"""
    header, rows = page_table("model")
    assert sorted(re.findall(r"`(\w+)`", " ".join(header))) == sorted(CLOSED_FORMS)
    forms = re.findall(r"`(\w+)`", " ".join(header))
    return {(name, form): cell for models, cells in rows.items()
            for name in re.findall(r"`(\w+)`", models) for form, cell in zip(forms, cells)}


def test_the_closed_form_table_names_every_model_once():
    named = [name for name, form in closed_form_table() if form == "model_discount"]
    models = sorted(n for n in CLASSES if issubclass(getattr(m, n), m.ProcessModel)
                    and n.startswith("core_"))
    assert sorted(named) == models == sorted(MODELS)


@pytest.mark.parametrize("form", sorted(CLOSED_FORMS))
@pytest.mark.parametrize("name", sorted(MODELS))
def test_each_closed_form_gives_what_the_page_says(today, name, form):
    """a number (finite), the fitting curve's discount factor, or the refusal the page
    quotes, word for word"""
    curve = zero_curve()
    model = MODELS[name](curve)
    call = lambda: getattr(model, form)(*CLOSED_FORMS[form])
    cell = closed_form_table()[name, form]
    quoted = re.fullmatch(r'refused: "([^"]+)"', cell)
    if quoted:
        assert refused(call) == quoted.group(1)
    elif cell == "the curve's discount factor":
        assert call() == curve.discount(*CLOSED_FORMS[form])
    else:
        assert cell == "a number", "a cell the test does not read: %r" % cell
        assert math.isfinite(call())


def test_vasicek_and_cir_bonds_from_now_are_their_own_curves(today):
    """the page sends `model_discount(t)` of Vasicek and CIR to their own curve"""
    assert "`model_yieldcurve().discount(t)`" in flowing_prose()
    for name in ("core_Vasicek1FModel", "core_CIR1FModel"):
        model = MODELS[name](None)
        r0 = model.params()[0]
        assert model.model_yieldcurve().discount(2.0) == model.model_discountBond(0.0, 2.0, r0)


def smith_wilson_curves():
    """(curve, its Smith-Wilson alpha and ufr or None) of each kind of curve, with each
    kind of extrapolation"""
    ref, dc = TODAY, ql.Actual365Fixed()
    tenors = ["3M", "1Y", "2Y", "5Y"]

    def zero(kind):
        return m.core_ZeroYieldCurveExt(ref, tenors, [0.02, 0.023, 0.028, 0.032],
                                        m.Interpolator1D_Linear, kind, ql.NullCalendar(), dc,
                                        ql.Unadjusted, ql.Continuous)

    def discount(kind):
        return m.core_DiscountFactorCurveExt(ref, tenors, [0.995, 0.977, 0.945, 0.852],
                                             m.Interpolator1D_Linear, kind, "irskrw_krccp")

    def bootstrap(extrapolation):
        return m.core_BootstapSwapCurveCCP(ref, tenors, ["cash", "swap", "swap", "swap"],
                                           [0.030, 0.031, 0.032, 0.034], m.Interpolator1D_Linear,
                                           extrapolation, "irskrw_krccp", False)

    default = re.search(r"`Extrapolator1D_SmithWilson` starts at alpha ([\d.]+) and ufr ([\d.]+)",
                        flowing_prose())
    assert default, "the page gives Extrapolator1D_SmithWilson's starting parameters"
    default = (float(default.group(1)), float(default.group(2)))
    return [(zero(m.Extrapolator1D_FlatForward), None), (zero(m.Extrapolator1D_FlatSpot), None),
            (zero(m.Extrapolator1D_SmithWilson), default),
            (discount(m.Extrapolator1D_FlatForward), None),
            (discount(m.Extrapolator1D_SmithWilson), default),
            (bootstrap(m.FlatExtrapolation("forward")), None),
            (bootstrap(m.FlatExtrapolation("spot")), None),
            (bootstrap(m.SmithWilsonExtrapolation(0.1, 0.035)), (0.1, 0.035))]


def test_the_smith_wilson_accessors_refuse_another_extrapolation_as_the_page_says(today):
    found = re.search(r'`smithwilsonUFR\(\)`; on a curve whose extrapolation is not Smith-Wilson '
                      r'all three are refused \("([^"]+)"\)', flowing_prose())
    assert found, "the page says what the Smith-Wilson accessors do on another extrapolation"
    text = found.group(1)
    times = [0.5, 3.0, 10.0, 40.0]
    for curve, parameters in smith_wilson_curves():
        before = [curve.discount(t) for t in times]
        calls = [curve.smithwilsonAlpha, curve.smithwilsonUFR,
                 lambda: curve.setSmithwilsonParameter(0.2, 0.05)]
        if parameters is None:
            assert [refused(call) for call in calls] == [text] * 3
            assert [curve.discount(t) for t in times] == before
            continue
        assert (curve.smithwilsonAlpha(), curve.smithwilsonUFR()) == parameters
        curve.setSmithwilsonParameter(0.2, 0.05)
        assert (curve.smithwilsonAlpha(), curve.smithwilsonUFR()) == (0.2, 0.05)
        after = [curve.discount(t) for t in times]
        assert after[:2] == before[:2] and after[3] != before[3]


def bootstrap_on(quotes, kind):
    return m.core_BootstapSwapCurveCCP(TODAY, ["3M", "1Y", "2Y", "5Y"],
                                       ["cash", "swap", "swap", "swap"], quotes, kind,
                                       m.FlatExtrapolation("forward"), "irskrw_krccp", False)


# refusals the page quotes: (the page's text, `<...>` standing for what the call fills in,
# the call, the text it is refused with)
REFUSALS = [
    ("-0.005: invalid value", lambda: m.core_Vasicek1FModel("v", -0.005, 0.1, 0.03, 0.01),
     "-0.005: invalid value"),
    ("-0.005: invalid value", lambda: m.core_Vasicek1FModel("v", 0.03, 0.1, -0.005, 0.01),
     "-0.005: invalid value"),
    ("-0.005: invalid value", lambda: m.core_CIR1FModel("c", -0.005, 0.1, 0.03, 0.01),
     "-0.005: invalid value"),
    ("0.01: invalid value", lambda: m.core_CIR1FModel("c", 0.03, 0.1, -0.005, 0.01),
     "0.01: invalid value"),
    ("negative a given", lambda: hull_white(a=-0.05), "negative a given"),
    ("negative sigma given", lambda: hull_white(s=-0.01), "negative sigma given"),
    ("negative a given", lambda: m.core_BK1FModel("bk", flat(), const(-0.05), const(0.1)),
     "negative a given"),
    ("negative sigma given", lambda: m.core_BK1FModel("bk", flat(), const(0.05), const(-0.1)),
     "negative sigma given"),
    ("Black-Karasinski needs a positive initial forward rate: -0.01",
     lambda: m.core_BK1FModel("bk", flat(-0.01), const(0.05), const(0.1)),
     "Black-Karasinski needs a positive initial forward rate: -0.01"),
    ("<value>: invalid value",
     lambda: m.core_GTwoExtModel("g2", flat(), 0.1, 0.01, 0.3, -0.008, 0.5),
     "-0.008: invalid value"),
    ("correlation must lie within [-1, 1]: <value>",
     lambda: m.core_GTwoExtModel("g2", flat(), 0.1, 0.01, 0.3, 0.008, -1.5),
     "correlation must lie within [-1, 1]: -1.5"),
    ("the model <name> cannot price calibration helper 0: not implemeted",
     lambda: calibrate(m.core_BK1FModel("bk", flat(), const(0.05), const(0.1)),
                       swaption_helpers()),
     "the model bk cannot price calibration helper 0: not implemeted"),
    ("invalid value (-0.006) at index 0",
     lambda: bootstrap_on([-0.006, -0.004, 0.001, 0.005], m.Interpolator1D_LogLinear),
     "invalid value (-0.006) at index 0"),
    ("forward tenor must be positive: <value>",
     lambda: m.core_ForwardRateCalc("f", hull_white(), 1.0, 0.0, ql.Continuous),
     "forward tenor must be positive: 0"),
    ("forward tenor must be positive: <value>",
     lambda: m.core_ForwardRateCalc("f", hull_white(), 1.0, -0.5, ql.Continuous),
     "forward tenor must be positive: -0.5"),
]


@pytest.mark.parametrize("quoted, call, text", REFUSALS,
                         ids=["%d %s" % (i, q) for i, (q, _, _) in enumerate(REFUSALS)])
def test_each_refusal_the_page_quotes_is_the_builds(today, quoted, call, text):
    assert '"%s"' % quoted in flowing_prose()
    pattern = ".+".join(re.escape(part) for part in re.split(r"<[^>]+>", quoted))
    assert re.fullmatch(pattern, text)
    assert refused(call) == text


def test_quantlibs_vasicek_takes_what_the_models_refuse():
    assert "QuantLib's `Vasicek` takes a negative `r0` or long-run mean" in flowing_prose()
    assert math.isfinite(ql.Vasicek(-0.005, 0.1, -0.005, 0.01).discount(5.0))


def test_a_black_karasinski_rate_calculation_fails_as_the_page_says(today, tmp_path):
    quoted = "calculation <name> on model <model name>: not implemeted"
    assert '"%s"' % quoted in flowing_prose()
    bk = m.core_BK1FModel("bk", flat(), const(0.05), const(0.1))
    spot = m.core_SpotRateCalc("spot", bk, 1.0, ql.Continuous)
    grid = m.core_TimeDateGrid_Equal(TODAY, 1, 4)
    path = tmp_path / "bk.npz"
    assert refused(lambda: generate(path, [bk], grid, 11, calcs=[spot])) == (
        "calculation spot on model bk: not implemeted")
    assert not path.exists()


@pytest.mark.parametrize("kind", sorted(n for n in ADDED if n.startswith("Interpolator1D_")))
def test_the_log_interpolations_and_only_they_refuse_negative_zero_rates(today, kind):
    """the page: the kinds with `log` in their names refuse a bootstrap on negative quotes"""
    assert "(every `Interpolator1D_` constant with `Log` or `log` in its name)" in flowing_prose()
    make = lambda: bootstrap_on([-0.006, -0.004, 0.001, 0.005], getattr(m, kind))
    if "log" in kind.lower():
        assert refused(make) == "invalid value (-0.006) at index 0"
    else:
        assert math.isfinite(make().discount(3.0))


def test_a_tenor_is_a_period_for_a_bond_index_and_a_text_for_a_quote():
    page = flowing_prose()
    assert ("a `BondIndex`'s is the bond's maturity, a QuantLib `Period`" in page and
            "a `MarketCurveRate`'s is a text (`\"3Y\"`), kept as given" in page and
            "Each refuses the other kind with `TypeError`" in page)
    three_years = ql.Period(3, ql.Years)
    index = lambda tenor: m.BondIndex("ktb", tenor, 1, ql.KRWCurrency(), ql.SouthKorea(),
                                      ql.Period(6, ql.Months), ql.ModifiedFollowing,
                                      ql.Actual365Fixed())
    quote = lambda tenor: m.MarketCurveRate(tenor, 0.03, m.MarketCurveRate_Swap)
    assert index(three_years).tenor() == three_years and quote("3Y").tenor == "3Y"
    for make, wrong in ((index, "3Y"), (quote, three_years)):
        with pytest.raises(TypeError):
            make(wrong)


def test_a_piecewise_parameter_holds_one_value_per_time_the_last_also_beyond():
    assert ("`PiecewiseConstantParameter2(times, constraint=NoConstraint())` | a step-wise model "
            "parameter (a QuantLib `Parameter`) of one value per time: value i holds up to and "
            "including `times[i]`, the last also beyond the last time") in flowing_prose()
    p = m.PiecewiseConstantParameter2([1.0, 2.0])
    assert p.size() == 2
    p.setParam(0, 0.1)
    p.setParam(1, 0.2)
    assert [p(t) for t in (0.0, 1.0, 1.5, 2.0, 30.0)] == [0.1, 0.1, 0.2, 0.2, 0.2]


def test_a_zero_forward_tenor_is_the_instantaneous_forward_as_the_page_says(today):
    """The Period form takes a zero `maturityTenor` as a short length the page names; the
    years form refuses 0 and takes that length, giving the same forward: QuantLib's curve's
    over that length at the first point, next to its instantaneous forward."""
    page = flowing_prose()
    taken = re.search(r"a zero `maturityTenor`: the instantaneous forward, taken over ([0-9.]+) "
                      r"years", page)
    written = re.search(r"a `maturity_t` of 0 or below is refused \(\"forward tenor must be "
                        r"positive: <value>\"\): write ([0-9.]+) for the instantaneous forward",
                        page)
    assert taken and written and taken.group(1) == written.group(1)
    tau = float(taken.group(1))
    # 18 months lies between the curve's nodes, where its forward is smooth
    curve = zero_curve(today)
    hw = hull_white(curve=curve)
    grid = m.core_TimeDateGrid_Equal(today, 2, 4)
    periods = m.core_ForwardRateCalc("f", hw, ql.Period(18, ql.Months), ql.Period(0, ql.Months),
                                     ql.Continuous)
    years = m.core_ForwardRateCalc("f", hw, 1.5, tau, ql.Continuous)
    assert list(periods.analyticPath(grid)) == list(years.analyticPath(grid))
    first = years.analyticPath(grid)[0]
    assert first == pytest.approx(curve.forwardRate(1.5, 1.5 + tau, ql.Continuous).rate(),
                                  rel=1e-8)
    # the forward climbs 0.006 a year there: its mean over tau lies 3e-7 above its start
    instantaneous = curve.forwardRate(1.5, 1.5, ql.Continuous, ql.NoFrequency, True).rate()
    assert first == pytest.approx(instantaneous, abs=1e-6)
