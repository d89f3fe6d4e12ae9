"""Python classes of the process values, the process models, the Hull-White
model, the step-wise parameter and the model sequences."""
import json
import math

import pytest
import QuantLib as ql
import murtaven as m

from conftest import TODAY, const, flat, hull_white as hw_model, run_apart

pytestmark = pytest.mark.usefixtures("today")


# ---------------------------------------------------------------- step-wise parameter

def test_step_parameter_values_and_size():
    p = m.PiecewiseConstantParameter2([1.0, 2.0])
    assert p.size() == 2
    assert list(p.params()) == [0.0, 0.0]          # values start at zero
    p.setParam(0, 0.5)
    p.setParam(1, 0.7)
    assert [p(t) for t in (0.5, 1.0, 1.5, 2.0, 10.0)] == [0.5, 0.5, 0.7, 0.7, 0.7]
    assert isinstance(p, ql.Parameter)
    # QuantLib's own parameter holds one more value and steps at the time itself
    assert ql.PiecewiseConstantParameter([1.0, 2.0]).size() == 3

    unsorted = m.PiecewiseConstantParameter2([2.0, 1.0])
    unsorted.setParam(0, 1.0)
    unsorted.setParam(1, 2.0)
    assert [unsorted(t) for t in (0.5, 1.5, 3.0)] == [1.0, 1.0, 2.0]


def test_step_parameter_constraint_and_errors():
    assert m.PiecewiseConstantParameter2([1.0]).testParams(ql.Array(1, -5.0))
    positive = m.PiecewiseConstantParameter2([1.0], ql.PositiveConstraint())
    assert not positive.testParams(ql.Array(1, -1.0))
    with pytest.raises(ValueError, match="argument 2 of type 'Constraint const &'"):
        m.PiecewiseConstantParameter2([1.0], None)
    with pytest.raises(RuntimeError, match="times is empty"):
        m.PiecewiseConstantParameter2([])
    with pytest.raises(TypeError):
        m.PiecewiseConstantParameter2()
    with pytest.raises(TypeError):
        m.PiecewiseConstantParameter2("abc")
    assert m.PiecewiseConstantParameter2.__init__.__doc__.strip().startswith(
        "__init__(PiecewiseConstantParameter2 self, DoubleVector times, "
        "Constraint constraint=QuantLib::NoConstraint())")


# A value written at an index is refused at and past the size: QuantLib's
# Parameter.setParam writes there unchecked, past the end of the values (the
# heap damaged, then an abort or a crash). Run apart, so that a crash fails the
# test. The parameter refused goes on building a model that gives what a model
# over a fresh parameter of the same values gives.
WRITE_AT = """
    import json, sys
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, flat, const
    ql.Settings.instance().evaluationDate = TODAY
    index, value = int(sys.argv[1]), 1e300

    def fresh():
        p = m.PiecewiseConstantParameter2([1.0, 2.0])
        p.setParam(0, 0.05)
        p.setParam(1, 0.08)
        return p

    p, error = fresh(), None
    try:
        p.setParam(index, value)
    except Exception as e:
        error = [type(e).__name__, str(e)]
    params = list(p.params())
    if not error:
        p.setParam(index, 0.08)  # the last valid index: its value back for the model
    grid = m.core_TimeDateGrid_Equal(TODAY, 3, 4)

    def results(alpha):
        model = m.core_HullWhite1FModel("hw", flat(), alpha, const(0.01))
        return [list(model.para_alpha()), list(model.analyticPath(grid)),
                [model.model_discountBond(t, t + 5.0, 0.03) for t in (0.0, 1.5, 3.0)]]

    same = results(p) == results(fresh())
    print(json.dumps({"error": error, "params": params, "size": p.size(), "same": same}))
"""


# Cost on an idle 8-core machine, its 5 cases together: 4 s of processor time, 4 s of wall time.
@pytest.mark.parametrize("index, refused", [(1, False), (2, True), (199, True),
                                            (10 ** 6, True), (2 ** 64 - 1, True)])
def test_step_parameter_write_past_the_end_is_refused(tmp_path, index, refused):
    result = run_apart(WRITE_AT, tmp_path, index)
    assert result.returncode == 0, result.stderr[-2000:]
    outcome = json.loads(result.stdout.splitlines()[-1])
    if refused:
        assert outcome["error"] == ["IndexError", "parameter index %d out of range: the parameter "
                                                  "holds 2 values" % index]
        assert outcome["params"] == [0.05, 0.08]
    else:
        assert outcome["error"] is None and outcome["params"] == [0.05, 1e300]
    assert outcome["size"] == 2 and outcome["same"]


# ---------------------------------------------------------------- Hull-White model

def test_hull_white_reports_and_parameters():
    alpha = m.PiecewiseConstantParameter2([1.0, 5.0])
    alpha.setParam(0, 0.05)
    alpha.setParam(1, 0.08)
    model = m.core_HullWhite1FModel("r1", flat(), alpha, const(0.01))
    assert isinstance(model, m.ProcessModel) and isinstance(model, m.ProcessValue)
    assert (model.getName(), model.modelType(), model.sourceName(), model.outputType(),
            model.sourceNum(), model.factors()) == ("r1", "HullWhite1F", "", "", 0, 1)
    assert model.para_alpha() == (0.05, 0.08)
    assert model.para_sigma() == (0.01,)
    alpha.setParam(0, 0.9)                        # the model keeps its own copy
    assert model.para_alpha() == (0.05, 0.08)


def test_hull_white_closed_forms_match_quantlib():
    curve = flat(0.025)
    model = hw_model(curve=curve, a=0.07, s=0.012)
    ref = ql.HullWhite(ql.YieldTermStructureHandle(curve), 0.07, 0.012)
    for now, mat, r in [(0.0, 1.0, 0.02), (1.0, 4.0, 0.03), (2.0, 2.0, 0.01)]:
        assert model.model_discountBond(now, mat, r) == pytest.approx(
            ref.discountBond(now, mat, r), abs=1e-12)
    assert model.model_spot(1.0, 2.0, 0.03) == pytest.approx(
        -math.log(ref.discountBond(1.0, 3.0, 0.03)) / 2.0, abs=1e-12)
    assert model.model_forward(1.0, 1.0, 0.5, 0.03) == pytest.approx(
        math.log(ref.discountBond(1.0, 2.0, 0.03) / ref.discountBond(1.0, 2.5, 0.03)) / 0.5,
        abs=1e-12)
    assert model.model_discount(3) == curve.discount(3.0)
    with pytest.raises(RuntimeError, match=r"^time interval\(maturity - now\) must be positive - -1$"):
        model.model_discountBond(2.0, 1.0, 0.03)
    with pytest.raises(TypeError, match="argument 2 of type 'Time'"):
        model.model_discount("x")


def steps(times, values, kind=m.PiecewiseConstantParameter2):
    p = kind(times, ql.NoConstraint())
    for i, v in enumerate(values):
        p.setParam(i, v)
    return p


def test_hull_white_step_wise_parameters():
    curve = flat(0.03)
    grid = m.core_TimeDateGrid_Equal(TODAY, 10, 4)

    def results(alpha, sigma):
        model = m.core_HullWhite1FModel("hw", curve, alpha, sigma)
        bonds = [model.model_discountBond(t, t + 5.0, 0.03) for t in (0.0, 1.5, 3.0, 6.0)]
        return list(model.analyticPath(grid)), bonds

    # steps of equal values are a constant: the constant's results, to the last bit
    assert results(steps([1.0, 4.0], [0.05, 0.05]), steps([2.0, 5.0, 6.0], [0.01] * 3)) == \
        results(const(0.05), const(0.01))
    # QuantLib's step-wise parameter (value i before times[i]) reads as ours
    # (value i up to and including times[i]): the same steps give the same
    # model, up to the rounding of steps that start one double apart
    ours = results(const(0.05), steps([2.0, 5.0, 6.0], [0.005, 0.02, 0.01]))
    theirs = results(const(0.05), steps([2.0, 5.0], [0.005, 0.02, 0.01], ql.PiecewiseConstantParameter))
    for a, b in zip(ours, theirs):
        assert a == pytest.approx(b, rel=1e-14, abs=0)
    # a step-wise volatility moves the expected rate away from the constant one's
    assert ours[0][20] != pytest.approx(results(const(0.05), const(0.005))[0][20], abs=1e-5)


def test_hull_white_analytic_path():
    curve = flat(0.03)
    a, s = 0.1, 0.015
    model = hw_model(curve=curve, a=a, s=s)
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)
    path = model.analyticPath(grid)
    assert len(path) == len(grid)
    for i in range(len(grid)):
        t = grid[i]
        fwd = curve.forwardRate(t, t, ql.Continuous, ql.NoFrequency).rate()
        assert path[i] == pytest.approx(fwd + s * s * (1 - math.exp(-a * t)) ** 2 / (2 * a * a),
                                        abs=1e-15)
    assert len(model.analyticPath(ql.TimeGrid(1.0, 4))) == 5
    with pytest.raises(ValueError, match=r"^invalid null reference in method "
                                         r"'ProcessValue_analyticPath', argument 2 of type "
                                         r"'(QuantLib::)?TimeGrid const &'$"):
        model.analyticPath(None)


def test_hull_white_construction_errors():
    with pytest.raises(RuntimeError, match="^negative a given$"):
        m.core_HullWhite1FModel("hw", flat(), const(-0.1), const(0.01))
    with pytest.raises(RuntimeError, match="^negative sigma given$"):
        m.core_HullWhite1FModel("hw", flat(), const(0.1), const(-0.01))
    with pytest.raises(RuntimeError, match="px != 0"):
        m.core_HullWhite1FModel("hw", None, const(0.1), const(0.01))
    with pytest.raises(TypeError, match="argument 2 of type 'ext::shared_ptr< YieldTermStructure > const &'"):
        m.core_HullWhite1FModel("hw", ql.YieldTermStructureHandle(flat()), const(0.1), const(0.01))
    assert m.core_HullWhite1FModel("hw", flat(), const(0.0), const(0.0)).factors() == 1


def test_calculate_path_forms_on_a_model():
    model = hw_model("r1")
    grid = ql.TimeGrid(1.0, 2)
    for arg in ([1.0, 2.0], [], [[1.0, 2.0], [3.0, 4.0]]):
        with pytest.raises(RuntimeError, match="^not support - r1$"):
            model.calculatePath(arg, grid)
    with pytest.raises(TypeError) as err:
        model.calculatePath([1.0], None)
    assert str(err.value) == (
        "Wrong number or type of arguments for overloaded function 'ProcessValue_calculatePath'.\n"
        "  Possible C/C++ prototypes are:\n"
        "    ProcessValue::calculatePath(std::vector< double,std::allocator< double > >,TimeGrid const &)\n"
        "    ProcessValue::calculatePath(std::vector< std::vector< double,std::allocator< double > >,"
        "std::allocator< std::vector< double,std::allocator< double > > > >,TimeGrid const &)\n")
    with pytest.raises(TypeError, match=r"argument 2 of type 'std::vector< double,std::allocator< double > >'"):
        model.calculatePath(None, grid)
    with pytest.raises(TypeError, match="argument 1 of type 'ProcessModel const \\*'"):
        m._murtaven.ProcessModel_factors(m.PiecewiseConstantParameter2([1.0]))


# ---------------------------------------------------------------- sequences

def test_sequences():
    model = hw_model("a")
    other = hw_model("b")
    values = m.ProcessValueVector([model, other])
    assert len(values) == 2
    assert isinstance(values[0], m.ProcessValue)
    assert values[0].getName() == "a"

    models = m.ProcessModelVector([model])
    models[0].setName("renamed")                   # one shared object
    assert model.getName() == "renamed"
    assert values[0].getName() == "renamed"

    values.append(None)
    assert len(values) == 3 and values[2] is None
    assert [v is None for v in values] == [False, False, True]
    with pytest.raises(TypeError, match="in method 'new_ProcessValueVector', argument 1"):
        m.ProcessValueVector([None])
    with pytest.raises(TypeError):
        m.ProcessModelVector([flat()])
    with pytest.raises(TypeError, match=r"ProcessModelVector_append', argument 2 of type "
                                        r"'std::vector< ext::shared_ptr< ProcessModel > >::value_type const &'"):
        models.append(m.PiecewiseConstantParameter2([1.0]))
    empty = m.ProcessModelVector()
    with pytest.raises(IndexError):
        empty.front()
