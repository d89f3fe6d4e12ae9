"""Arithmetic, function, return, shift, fund, overwrite, formula, value, curve
and bond-position calculations as Python sees them: their argument rules,
names and kinds, and their rows in a generated archive checked with numpy."""
import math

import numpy as np
import pytest
import QuantLib as ql

import murtaven as m

from conftest import TODAY as REF, generate, hull_white, zero_curve as curve

NULL_REAL = 3.4028234663852886e38

pytestmark = pytest.mark.usefixtures("today")


def hw(name, crv, sigma=0.01):
    return hull_white(name, crv, 0.1, sigma)


def grid():
    return m.core_TimeDateGrid_Equal(REF, 2, 4)


def arr(name, values):
    return m.core_ConstantArrayCalc(name, values)


# ---------- a generation: every calculation's rows against numpy ----------

@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    settings = ql.Settings.instance()
    saved = settings.evaluationDate
    settings.evaluationDate = REF
    crv = curve()
    a, b = hw("a", crv), hw("b", crv, 0.02)
    g = grid()
    df = m.core_DiscountFactorCalc("df", a)
    formula = "max(x1, x2) * 100 + " + "+".join(["0"] * 40) + " + t * 0 + t_idx * 0"
    assert len(formula) >= 100
    calcs = {
        "sum": m.core_AdditionOperCalc(a, b),
        "diff": m.core_SubtractionOperCalc(a, b),
        "prod": m.core_MultiplicationOperCalc(a, b),
        "quot": m.core_DivisionOperCalc(df, a),
        "plus2": m.core_AdditionConstOperCalc(a, 2),
        "minus": m.core_MinusOperCalc(a),
        "rsub": m.core_SubtractionConstReverseOperCalc(1.0, df),
        "rdiv": m.core_DivisionConstReverseOperCalc(1.0, df),
        "subc": m.core_SubtractionConstOperCalc(a, 0.5),
        "mulc": m.core_MultiplicationConstOperCalc(b, 3.0),
        "divc": m.core_DivisionConstOperCalc(a, 4.0),
        "radd": m.core_AdditionConstReverseOperCalc(0.25, b),
        "rmul": m.core_MultiplicationConstReverseOperCalc(2.0, b),
        "plus": m.core_PlusOperCalc(b),
        "lin": m.core_LinearOperWrapperCalc("lin", a, 2.0, 0.5),
        "same": m.core_IdentityWrapperCalc("same", df),
        "log": m.core_UnaryFunctionWrapperCalc("log", df, "Log"),
        "max2": m.core_BinaryFunctionWrapperCalc("max2", a, b, "max"),
        "minn": m.core_MultaryFunctionWrapperCalc("minn", [a, b, df], "min"),
        "exp": m.core_UnaryFunctionWrapperCalc("exp", a, "EXP"),
        "min2": m.core_BinaryFunctionWrapperCalc("min2", a, b, "Min"),
        "maxn": m.core_MultaryFunctionWrapperCalc("maxn", [a, b, df], "max"),
        "ret": m.core_ReturnWrapperCalc("ret", df, "returns"),
        "logret": m.core_ReturnWrapperCalc("logret", df, "logreturn"),
        "cum": m.core_ReturnWrapperCalc("cum", df, "cumreturn"),
        "cumlog": m.core_ReturnWrapperCalc("cumlog", df, "cumlogreturns"),
        "dif": m.core_ReturnWrapperCalc("dif", df, "diff"),
        "lag": m.core_ShiftWrapperCalc("lag", a, 2, NULL_REAL),
        "lead": m.core_ShiftWrapperCalc("lead", a, -3, NULL_REAL),
        "lagf": m.core_ShiftWrapperCalc("lagf", a, 1, 0.5),
        "leadf": m.core_ShiftWrapperCalc("leadf", a, -2, 9.0),
        "fund": m.core_FundWrapperCalc("fund", [0.6, 0.4], [a, b]),
        "over": m.core_OverwriteWrapperCalc("over", a, 6, [9.0, 8.0, 7.0, 6.0]),
        "head": m.core_OverwriteWrapperCalc("head", b, 0, [7.0]),
        "expr": m.core_MathExprFunctionWrapperCalc("expr", [a, b], formula),
        "expr2": m.core_MathExprFunctionWrapperCalc("expr2", [a, b], "x1 + 2 * x2"),
        "const": m.core_ConstantValueCalc("const", 0.03),
        "carr": m.core_ConstantArrayCalc("carr", [1.0, 2.0, 3.0]),
        "spot": m.core_YieldCurveValueCalc("spot", crv, "spot", ql.Continuous),
        "fwd": m.core_YieldCurveValueCalc("fwd", crv, "forward_6m", ql.Simple),
        "disc": m.core_YieldCurveValueCalc("disc", crv, "DISCOUNT", ql.Continuous),
        "bond": m.core_FixedRateCMBondPositionCalc("bond", a, 100.0, 0.03, ql.Period(6, ql.Months),
                                                   ql.Period(5, ql.Years), crv),
    }
    calcs["twin"] = m.core_AdditionOperCalc(a, calcs["rmul"])
    order = ["df"] + list(calcs)
    path = tmp_path_factory.mktemp("paths") / "paths.npz"
    d = generate(path, [a, b], g, 50, seed=7, calcs=[df] + list(calcs.values()),
                 corr=[[1.0, 0.2], [0.2, 1.0]])
    names = [n.decode() for n in d["models"]["name"]]
    assert names == ["a", "b", "df"] + [c.getName() for c in calcs.values()]
    rows = {label: d["data"][:, i, :] for i, label in enumerate(["a", "b"] + order)}
    yield dict(rows=rows, d=d, calcs=calcs, curve=crv, times=d["timegrid"]["time"], formula=formula)
    settings.evaluationDate = saved


def test_arithmetic_rows_equal_numpy(archive):
    r = archive["rows"]
    a, b, df = r["a"], r["b"], r["df"]
    expected = {
        "sum": a + b, "diff": a - b, "prod": a * b, "quot": df / a, "plus2": 2.0 + a,
        "minus": -1.0 * a, "rsub": 1.0 - df, "rdiv": 1.0 / df, "lin": 0.5 + 2.0 * a,
        "same": df, "max2": np.where(a < b, b, a),
        "subc": a - 0.5, "mulc": 3.0 * b, "divc": a / 4.0, "radd": 0.25 + b, "rmul": 2.0 * b,
        "plus": b,
        "fund": 0.4 * b + 0.6 * a,
    }
    mn = np.where(b < a, b, a)
    expected["minn"] = np.where(df < mn, df, mn)
    expected["min2"] = mn
    mx = np.where(a < b, b, a)
    expected["maxn"] = np.where(mx < df, df, mx)
    for name, want in expected.items():
        np.testing.assert_array_equal(r[name], want, err_msg=name)
    # numpy's logarithm may differ from the C library's in the last bit
    np.testing.assert_allclose(r["log"], np.log(df), rtol=1e-15, atol=0)
    np.testing.assert_allclose(r["exp"], np.exp(a), rtol=1e-15, atol=0)


def test_return_shift_and_overwrite_rows_equal_numpy(archive):
    r = archive["rows"]
    df, a = r["df"], r["a"]
    zero = np.zeros((df.shape[0], 1))
    np.testing.assert_array_equal(r["ret"], np.hstack([zero, df[:, 1:] / df[:, :-1] - 1.0]))
    np.testing.assert_allclose(r["logret"], np.hstack([zero, np.log(df[:, 1:] / df[:, :-1])]),
                               rtol=1e-15, atol=1e-18)
    np.testing.assert_array_equal(r["cum"], np.hstack([zero, df[:, 1:] / df[:, :1] - 1.0]))
    np.testing.assert_allclose(r["cumlog"], np.hstack([zero, np.log(df[:, 1:] / df[:, :1])]),
                               rtol=1e-15, atol=1e-18)
    np.testing.assert_array_equal(r["dif"], np.hstack([zero, df[:, 1:] - df[:, :-1]]))
    n = a.shape[1]
    np.testing.assert_array_equal(r["lag"], np.hstack([a[:, :1], a[:, :1], a[:, :n - 2]]))
    np.testing.assert_array_equal(r["lead"], np.hstack([a[:, 3:], np.repeat(a[:, -1:], 3, axis=1)]))
    fill = np.full((a.shape[0], 1), 0.5)
    np.testing.assert_array_equal(r["lagf"], np.hstack([fill, a[:, :n - 1]]))
    np.testing.assert_array_equal(r["leadf"], np.hstack([a[:, 2:], np.full((a.shape[0], 2), 9.0)]))
    over = a.copy()
    over[:, 6:9] = [9.0, 8.0, 7.0]
    np.testing.assert_array_equal(r["over"], over)
    head = r["b"].copy()
    head[:, 0] = 7.0
    np.testing.assert_array_equal(r["head"], head)


def test_formula_row_equals_the_arithmetic_and_its_kind_is_stored_cut(archive):
    r, d = archive["rows"], archive["d"]
    np.testing.assert_array_equal(r["expr"], np.where(r["a"] < r["b"], r["b"], r["a"]) * 100)
    # the formula equals the arithmetic calculation path by path
    np.testing.assert_array_equal(r["expr2"], r["twin"])
    kinds = {n.decode(): k.decode() for n, k in zip(d["models"]["name"], d["models"]["output_type"])}
    kind = "mathexprfunction_[" + archive["formula"] + "]"
    assert archive["calcs"]["expr"].outputType() == kind
    assert kinds["expr"] == kind[:27] + "..."
    assert kinds["a+b"] == "addition"
    assert kinds["same"] == archive["calcs"]["same"].outputType() == kinds["df"]


def test_value_curve_and_bond_rows(archive):
    r, crv, times = archive["rows"], archive["curve"], archive["times"]
    n = len(times)
    np.testing.assert_array_equal(r["const"], np.full_like(r["a"], 0.03))
    carr = np.zeros(n)
    carr[:3] = [1.0, 2.0, 3.0]
    np.testing.assert_array_equal(r["carr"], np.tile(carr, (r["a"].shape[0], 1)))
    spot = [crv.zeroRate(t, ql.Continuous, ql.Annual, True).rate() for t in times]
    fwd = [crv.forwardRate(t, t + 0.5, ql.Simple, ql.Annual, True).rate() for t in times]
    disc = [crv.discount(t, True) for t in times]
    for name, want in (("spot", spot), ("fwd", fwd), ("disc", disc)):
        np.testing.assert_array_equal(r[name], np.tile(want, (r["a"].shape[0], 1)), err_msg=name)
    # the bond on the curve moved by the model's path since the first point
    a = r["a"]
    z = [crv.zeroRate(0.5 * k, ql.Continuous, ql.Annual, False).rate() for k in range(1, 11)]
    delta = a - a[:, :1]
    want = sum(1.5 * np.exp(-0.5 * k * (z[k - 1] + delta)) for k in range(1, 10)) \
        + 101.5 * np.exp(-5.0 * (z[9] + delta))
    np.testing.assert_allclose(r["bond"], want, rtol=1e-14)


def test_bond_position_equals_quantlib_on_the_moved_curve():
    # every flow discounted on QuantLib's own curve spread by the model's move
    dates = [REF + ql.Period(n, ql.Years) for n in (0, 1, 5, 30, 50)]
    crv = ql.ZeroCurve(dates, [0.02, 0.025, 0.031, 0.035, 0.036], ql.Actual365Fixed())
    path = [0.01, 0.03, -0.02, 0.2, -0.3]
    cases = [(ql.Period(1, ql.Months), 1.0 / 12, ql.Period(30, ql.Years), 30.0),
             (ql.Period(3, ql.Months), 0.25, ql.Period(100, ql.Months), 100.0 / 12),
             (ql.Period(1, ql.Years), 1.0, ql.Period(30, ql.Months), 2.5)]
    for tenor, tau, maturity, t_end in cases:
        bond = m.core_FixedRateCMBondPositionCalc("b", arr("r", [0.0]), 100.0, 0.05, tenor, maturity, crv)
        values = list(bond.calculatePath(path, grid()))
        n = int(math.floor(t_end / tau + 1e-9))
        coupon = 100.0 * 0.05 * tau
        for value, x in zip(values, path):
            moved = ql.ZeroSpreadedTermStructure(ql.YieldTermStructureHandle(crv),
                                                 ql.QuoteHandle(ql.SimpleQuote(x - path[0])),
                                                 ql.Continuous, ql.Annual)
            want = sum(coupon * moved.discount(k * tau) for k in range(1, n)) \
                + (100.0 + coupon) * moved.discount(t_end)
            assert value == pytest.approx(want, rel=1e-13), (tenor, maturity, x)


# ---------- construction, names and kinds ----------

def test_arithmetic_names_kinds_and_argument_rules():
    x = arr("x", [1.0, 2.0, 4.0])
    g = grid()
    assert m.core_AdditionConstOperCalc(x, 2).getName() == "x+2.000000"
    assert m.core_AdditionConstOperCalc(x, True).getName() == "x+1.000000"
    assert list(m.core_SubtractionConstReverseOperCalc(1, x).calculatePath([1.0, 2.0, 4.0], g)) == [0, -1, -3]
    assert list(m.core_SubtractionConstOperCalc(x, 1).calculatePath([1.0, 2.0, 4.0], g)) == [0, 1, 3]
    assert list(m.core_DivisionConstReverseOperCalc(1, x).calculatePath([1.0, 0.0], g))[1] == math.inf
    minus = m.core_MinusOperCalc(x)
    assert (minus.getName(), minus.outputType(), minus.sourceName()) == ("(-1)*x", "multiplication", "x")
    plus = m.core_PlusOperCalc(x)
    assert (plus.getName(), plus.outputType(), plus.modelType()) == ("(+1)*x", "constantarray", "constantarray")
    with pytest.raises(TypeError, match=r"in method 'new_core_AdditionConstOperCalc', argument 1 of type "
                                        r"'ext::shared_ptr< ProcessValue > const &'"):
        m.core_AdditionConstOperCalc(2.0, x)
    for build in (lambda: m.core_AdditionOperCalc(x, None), lambda: m.core_MinusOperCalc(None),
                  lambda: m.core_IdentityWrapperCalc("i", None)):
        with pytest.raises(RuntimeError, match=r"^processvalue is null$"):
            build()
    s = m.core_AdditionOperCalc(x, x)
    x.setName("y")
    assert s.getName() == "x+x" and s.sourceName() == "y, y"
    assert isinstance(s, m.ProcessValue) and not isinstance(m.core_MinusOperCalc(x), m.core_MultiplicationConstOperCalc)


def test_wrapper_and_function_argument_rules():
    x, y = arr("x", [1.0, 2.0]), arr("y", [3.0, 1.0])
    assert m.core_UnaryFunctionWrapperCalc("u", x, "Log").outputType() == "unaryfunction_Log"
    with pytest.raises(RuntimeError, match=r"^unknown unary function type : ln\navailable - log, exp$"):
        m.core_UnaryFunctionWrapperCalc("u", x, "ln")
    assert m.core_MultaryFunctionWrapperCalc("m", [x, y], "max").outputType() == "multaryfunction_max"
    with pytest.raises(RuntimeError, match=r"^processvalue size must be greater than 2$"):
        m.core_MultaryFunctionWrapperCalc("m", [x], "max")
    with pytest.raises(RuntimeError, match=r"^processvalue list is empty$"):
        m.core_MultaryFunctionWrapperCalc("m", [], "max")
    with pytest.raises(ValueError, match=r"invalid null reference in method 'new_core_MultaryFunctionWrapperCalc', "
                                         r"argument 2 of type 'ProcessValueVector const &'"):
        m.core_MultaryFunctionWrapperCalc("m", None, "max")
    with pytest.raises(TypeError, match=r"argument 2 of type 'ProcessValueVector const &'"):
        m.core_MultaryFunctionWrapperCalc("m", [x, None], "max")
    assert m.core_ReturnWrapperCalc("r", x, "logreturns").outputType() == "return"
    with pytest.raises(OverflowError, match=r"in method 'new_core_OverwriteWrapperCalc', argument 3 of type 'Size'"):
        m.core_OverwriteWrapperCalc("o", x, -1, [1.0])
    with pytest.raises(OverflowError, match=r"argument 3 of type 'Size'"):
        m.core_OverwriteWrapperCalc("o", x, 2 ** 31, [1.0])
    with pytest.raises(TypeError, match=r"argument 3 of type 'Size'"):
        m.core_OverwriteWrapperCalc("o", x, 2.0, [1.0])
    empty = m.core_OverwriteWrapperCalc("o", x, 0, [])
    with pytest.raises(RuntimeError, match=r"^vaules is empty$"):
        empty.calculatePath([1.0, 2.0], grid())
    with pytest.raises(TypeError):
        m.core_ShiftWrapperCalc("s", x, 2)
    with pytest.raises(OverflowError):
        m.core_ShiftWrapperCalc("s", x, 2 ** 31, 0.0)
    with pytest.raises(RuntimeError, match=r"^shift\(3\) is greater than timegrid size\(2\)$"):
        m.core_ShiftWrapperCalc("s", x, 3, 0.0).calculatePath([1.0, 2.0], grid())
    assert m.core_FundWrapperCalc("f", [0.5, 0.5], [x, y]).outputType() == "fund"
    with pytest.raises(RuntimeError, match=r"^weights is empty$"):
        m.core_FundWrapperCalc("f", [], [x])
    with pytest.raises(RuntimeError, match=r"^processvalues and weights must be same size$"):
        m.core_FundWrapperCalc("f", [1.0], [x, y])
    with pytest.raises(RuntimeError, match=r"^processvalue list is empty$"):
        m.core_FundWrapperCalc("f", [1.0], [])
    nested = m.core_FundWrapperCalc("f", [1.0, 1.0], [m.core_LinearOperWrapperCalc("l1", x, 2.0, 0.0),
                                                      m.core_LinearOperWrapperCalc("l2", y, 1.0, 1.0)])
    # given arrays stand for the fund's own inputs; the analytic path runs the whole tree
    assert list(nested.calculatePath([[1.0, 2.0], [3.0, 1.0]], grid())) == [4.0, 3.0]
    assert list(nested.analyticPath(grid()))[:3] == [6.0, 6.0, 1.0]


def test_formula_calculation_from_python():
    x, y = arr("x", [1.0, 2.0]), arr("y", [3.0, 1.0])
    e = m.core_MathExprFunctionWrapperCalc("e", [x, y], "max(x1, x2)")
    assert e.outputType() == "mathexprfunction_[max(x1, x2)]"
    assert list(e.calculatePath([[1.0, 2.0], [3.0, 1.0]], grid())) == [3.0, 2.0]
    with pytest.raises(RuntimeError, match=r"^math expr parsing error : x1 \+ x3\n.*Undefined symbol.*x3"):
        m.core_MathExprFunctionWrapperCalc("e", [x, y], "x1 + x3")
    with pytest.raises(RuntimeError, match=r"^math expr parsing error : repeat x1 until \(0\)\n"
                                           r"loops are not allowed in a formula \('repeat'\)$"):
        m.core_MathExprFunctionWrapperCalc("e", [x], "repeat x1 until (0)")
    with pytest.raises(RuntimeError, match=r"^array size\(1\) must be same to inputs size\(2\)$"):
        e.calculatePath([1.0, 2.0], grid())


def test_value_curve_and_position_argument_rules():
    crv = curve()
    g = grid()
    c = m.core_ConstantValueCalc("c", 0.03)
    assert (c.outputType(), c.sourceName(), c.sourceNum()) == ("constantvalue", "0.030000", 0)
    with pytest.raises(RuntimeError, match=r"^values is empty$"):
        m.core_ConstantArrayCalc("a", [])
    par = m.core_YieldCurveValueCalc("p", crv, "par", ql.Continuous)
    assert par.outputType() == "par" and par.modelType() == "yieldcurve"
    with pytest.raises(RuntimeError, match=r"\navailable - spot, forward_\(1Y, 3M, \.\.\. , ex - forward_3m\), discount$"):
        par.calculatePath([0.0, 0.0], g)
    with pytest.raises(TypeError, match=r"argument 2 of type 'ext::shared_ptr< YieldTermStructure > const &'"):
        m.core_YieldCurveValueCalc("h", ql.YieldTermStructureHandle(crv), "spot", ql.Continuous)
    with pytest.raises(RuntimeError, match=r"^yield curve is null$"):
        m.core_YieldCurveValueCalc("n", None, "spot", ql.Continuous)
    with pytest.raises(TypeError, match=r"argument 4 of type 'Compounding'"):
        m.core_YieldCurveValueCalc("n", crv, "spot", "continuous")
    spot = m.core_YieldCurveValueCalc("s", crv, "spot", ql.Continuous)
    times = [g[i] for i in range(len(g))]
    assert list(spot.analyticPath(g)) == [crv.zeroRate(t, ql.Continuous, ql.Annual, True).rate() for t in times]

    a = hw("a", crv)
    bond = m.core_FixedRateCMBondPositionCalc("b", a, 100.0, 0.03, ql.Period(1, ql.Years), ql.Period(3, ql.Years),
                                              ql.FlatForward(REF, 0.03, ql.Actual365Fixed(), ql.Continuous))
    assert bond.outputType() == "fixedratecmbond" and bond.sourceName() == "a"
    value = 3 * math.exp(-0.03) + 3 * math.exp(-0.06) + 103 * math.exp(-0.09)
    assert list(bond.calculatePath([0.01, 0.01], g)) == pytest.approx([value, value], rel=1e-15)
    with pytest.raises(RuntimeError, match=r"^no cashflow exist : 0$"):
        m.core_FixedRateCMBondPositionCalc("b", a, 100.0, 0.03, ql.Period(6, ql.Months), ql.Period(3, ql.Months), crv)
    with pytest.raises(RuntimeError, match=r"^processvalue is null$"):
        m.core_FixedRateCMBondPositionCalc("b", None, 100.0, 0.03, ql.Period(1, ql.Years), ql.Period(3, ql.Years), crv)
    with pytest.raises(ValueError, match=r"invalid null reference in method 'new_core_FixedRateCMBondPositionCalc', "
                                         r"argument 5 of type 'Period const &'"):
        m.core_FixedRateCMBondPositionCalc("b", a, 100.0, 0.03, None, ql.Period(3, ql.Years), crv)


def test_every_class_is_a_direct_process_value():
    names = ["Plus", "Minus", "Addition", "Subtraction", "Multiplication", "Division"]
    names += [op + "Const" for op in names[2:]] + [op + "ConstReverse" for op in names[2:]]
    classes = ["core_%sOperCalc" % n for n in names]
    classes += ["core_" + n for n in (
        "IdentityWrapperCalc", "LinearOperWrapperCalc", "UnaryFunctionWrapperCalc",
        "BinaryFunctionWrapperCalc", "MultaryFunctionWrapperCalc", "OverwriteWrapperCalc",
        "ReturnWrapperCalc", "MathExprFunctionWrapperCalc", "ShiftWrapperCalc", "FundWrapperCalc",
        "ConstantValueCalc", "ConstantArrayCalc", "YieldCurveValueCalc",
        "FixedRateCMBondPositionCalc")]
    assert len(classes) == 28
    for name in classes:
        cls = getattr(m, name)
        assert cls.__bases__ == (m.ProcessValue,), name


def test_identity_presents_its_input():
    a = hw("a", curve())
    same = m.core_IdentityWrapperCalc("same", a)
    assert (same.sourceName(), same.outputType(), same.modelType()) == \
        (a.sourceName(), a.outputType(), a.modelType())
    assert same.getName() == "same"
    assert list(same.calculatePath([0.5, 0.25], grid())) == [0.5, 0.25]



def test_constructors_stand_in_the_module_in_family_order():
    import murtaven._murtaven as ext
    order = [k for k in vars(ext) if k.startswith("new_")]
    families = [["new_core_ModelCalibrator"],
                ["new_core_PlusOperCalc", "new_core_DivisionConstReverseOperCalc"],
                ["new_core_SpotRateCalc", "new_core_BondRateCalc"],
                ["new_core_IdentityWrapperCalc", "new_core_MathExprFunctionWrapperCalc",
                 "new_core_ConstantValueCalc", "new_core_FixedRateCMBondPositionCalc",
                 "new_core_ShiftWrapperCalc", "new_core_FundWrapperCalc"]]
    positions = [order.index(name) for family in families for name in family]
    assert positions == sorted(positions)
