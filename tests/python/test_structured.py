"""Payoffs, conditions and dictionaries from Python, evaluated on a stored
Hull-White archive with numpy reading the same archive as the oracle."""

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from conftest import const, generate
from structured_support import REF, STEPS, evaluation_date, make_archive  # noqa: F401

N_SCEN = 12


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("structured") / "hw.npz", N_SCEN)


def hw_df():
    return m.core_IndexPayoffMC("HW"), m.core_IndexPayoffMC("df")


# ---------- every kind against numpy ----------

PAYOFFS = [
    ("constant", lambda x, y: m.core_ConstantPayoffMC(2.5), lambda a, b: 2.5 + 0 * a),
    ("plus", lambda x, y: m.core_PlusPayoffMC(x), lambda a, b: a),
    ("minus", lambda x, y: m.core_MinusPayoffMC(x), lambda a, b: -a),
    ("identity", lambda x, y: m.core_IdentityPayoffMC(x), lambda a, b: a),
    ("linear", lambda x, y: m.core_LinearPayoffMC(x, 2.0, 1.0), lambda a, b: 2 * a + 1),
    ("x+c", lambda x, y: m.core_AdditionConstPayoffMC(x, 2), lambda a, b: a + 2),
    ("x-c", lambda x, y: m.core_SubtractionConstPayoffMC(x, 2.0), lambda a, b: a - 2),
    ("x*c", lambda x, y: m.core_MultiplicationConstPayoffMC(x, 2.0), lambda a, b: a * 2),
    ("x/c", lambda x, y: m.core_DivisionConstPayoffMC(x, 2.0), lambda a, b: a / 2),
    ("c+x", lambda x, y: m.core_AdditionConstReversePayoffMC(2.0, x), lambda a, b: 2 + a),
    ("c-x", lambda x, y: m.core_SubtractionConstReversePayoffMC(1.0, x), lambda a, b: 1 - a),
    ("c*x", lambda x, y: m.core_MultiplicationConstReversePayoffMC(2.0, x), lambda a, b: 2 * a),
    ("c/x", lambda x, y: m.core_DivisionConstReversePayoffMC(1.0, x), lambda a, b: 1 / a),
    ("x+y", lambda x, y: m.core_AdditionPayoffMC(x, y), lambda a, b: a + b),
    ("x-y", lambda x, y: m.core_SubtractionPayoffMC(x, y), lambda a, b: a - b),
    ("x*y", lambda x, y: m.core_MultiplicationPayoffMC(x, y), lambda a, b: a * b),
    ("x/y", lambda x, y: m.core_DivisionPayoffMC(x, y), lambda a, b: a / b),
    ("min", lambda x, y: m.core_MinPayoffMC(x, y), np.minimum),
    ("max", lambda x, y: m.core_MaxPayoffMC(x, y), np.maximum),
    ("nested", lambda x, y: m.core_DivisionPayoffMC(
        m.core_AdditionPayoffMC(x, y), m.core_SubtractionConstReversePayoffMC(3.0, y)),
     lambda a, b: (a + b) / (3 - b)),
    ("x<y ? x : y", lambda x, y: m.core_ConditionPayoffMC(
        m.core_RelationalConditionMC(x, "<", y), x, y), np.minimum),
    ("x in [0,0.03] ? 1 : 0", lambda x, y: m.core_ConditionPayoffMC(
        m.core_RangeConditionMC(x, 0.0, 0.03), m.core_ConstantPayoffMC(1.0),
        m.core_ConstantPayoffMC(0.0)),
     lambda a, b: ((a >= 0) & (a <= 0.03)).astype(float)),
    ("x>0.03 && y<0.99", lambda x, y: m.core_ConditionPayoffMC(
        m.core_ANDConditionMC(m.core_RelationalConditionMC(x, ">", 0.03),
                              m.core_RelationalConditionMC(y, "lt", 0.99)), x, y),
     lambda a, b: np.where((a > 0.03) & (b < 0.99), a, b)),
    ("x<=0.03 || y!=y", lambda x, y: m.core_ConditionPayoffMC(
        m.core_ORConditionMC([m.core_RelationalConditionMC(x, "le", 0.03),
                              m.core_RelationalConditionMC(y, "ne", y)]), x, y),
     lambda a, b: np.where(a <= 0.03, a, b)),
    ("x==x && 1>x", lambda x, y: m.core_ConditionPayoffMC(
        m.core_ANDConditionMC(m.core_RelationalConditionMC(x, "==", x),
                              m.core_RelationalConditionMC(1.0, "gt", x)), y, x),
     lambda a, b: np.where(a < 1.0, b, a)),
    ("0.03<x xor !(y>=0.99)", lambda x, y: m.core_ConditionPayoffMC(
        m.core_XORConditionMC(m.core_RelationalConditionMC(0.03, "<", x),
                              m.core_NOTConditionMC(m.core_RelationalConditionMC(y, ">=", 0.99))),
        m.core_ConstantPayoffMC(1.0), m.core_ConstantPayoffMC(0.0)),
     lambda a, b: ((0.03 < a) != ~(b >= 0.99)).astype(float)),
]


@pytest.mark.parametrize("name,build,oracle", PAYOFFS, ids=[p[0] for p in PAYOFFS])
def test_every_payoff_kind_matches_numpy(archive, name, build, oracle):
    res, data = archive["res"], archive["data"]
    hw, df = hw_df()
    for rows, (x, y) in (((0, 1), (hw, df)), ((1, 0), (df, hw))):
        p = build(x, y)
        for s in (0, 7, N_SCEN - 1):
            for k in (0, 3, STEPS):
                expected = oracle(data[s, rows[0], k], data[s, rows[1], k])
                assert p.calculate_path(s, k, res) == pytest.approx(float(expected), rel=1e-14,
                                                                   abs=1e-15), (name, rows, s, k)


def test_dates_payoffs_match_numpy(archive):
    res, data = archive["res"], archive["data"]
    grid = archive["grid"]
    hw, _ = hw_df()
    dates = [grid.dates()[i] for i in (2, 5, 9)]
    cases = [(m.core_MinimumDatesPayoffMC(hw, dates), np.min),
             (m.core_MaximumDatesPayoffMC(hw, ql.DateVector(dates)), np.max),
             (m.core_AverageDatesPayoffMC(hw, dates), np.mean)]
    for p, fold in cases:
        for s in range(N_SCEN):
            assert p.calculate_path(s, 4, res) == pytest.approx(fold(data[s, 0, [2, 5, 9]]),
                                                                rel=1e-14)
    # a window from the evaluation date to point 6, asked at point 4: points 0..4
    windows = [(m.core_AverageBetweenDatesPayoffMC(hw, REF, grid.dates()[6]), np.mean),
               (m.core_MinimumBetweenDatesPayoffMC(hw, REF, grid.dates()[6]), np.min),
               (m.core_MaximumBetweenDatesPayoffMC(hw, REF, grid.dates()[6], -1.0), np.max)]
    for window, fold in windows:
        for s in range(N_SCEN):
            assert window.calculate_path(s, 4, res) == pytest.approx(fold(data[s, 0, :5]),
                                                                     rel=1e-14)
    # the dated condition: HW above 3% on every listed date
    for op, fold in (("and", np.all), ("||", np.any)):
        above = m.core_DatesConditionMC(m.core_RelationalConditionMC(hw, ">", 0.03), dates, op)
        p = m.core_ConditionPayoffMC(above, m.core_ConstantPayoffMC(1.0),
                                     m.core_ConstantPayoffMC(0.0))
        for s in range(N_SCEN):
            assert p.calculate_path(s, 0, res) == float(fold(data[s, 0, [2, 5, 9]] > 0.03))


# ---------- PayoffMC: evaluation forms and results ----------

def test_calculate_path_forms(archive):
    res, data, grid = archive["res"], archive["data"], archive["grid"]
    hw, _ = hw_df()
    times = list(grid)
    assert hw.calculate_path(2, 3, res) == data[2, 0, 3]
    assert hw.calculate_path(2, 3, res, ql.NullCalendar()) == data[2, 0, 3]
    assert hw.calculate_path(2, True, res) == data[2, 0, 1]
    assert hw.calculate_path(2, times[3], res) == pytest.approx(data[2, 0, 3], rel=1e-13)
    mid = 0.5 * (times[3] + times[4])
    assert hw.calculate_path(2, mid, res) == pytest.approx(data[2, 0, 3:5].mean(), rel=1e-13)
    assert hw.calculate_path(2, grid.dates()[3], res) == pytest.approx(data[2, 0, 3], rel=1e-13)
    assert hw.calculate_path(2, REF, res) == pytest.approx(data[2, 0, 0], rel=1e-13)
    with pytest.raises(IndexError, match="^time -1.000000 has no lower grid point"):
        hw.calculate_path(2, -1, res)  # the time form does not extrapolate
    with pytest.raises(RuntimeError, match="^date must be later than evaluationDate$"):
        hw.calculate_path(2, REF - 1, res)
    with pytest.raises(IndexError):
        hw.calculate_path(2, STEPS + 1, res)
    with pytest.raises(IndexError):
        hw.calculate_path(2, times[-1] + 0.5, res)
    with pytest.raises(RuntimeError,
                       match="^scenario is not exist - scenCount must be smaller than simul_num$"):
        hw.calculate_path(N_SCEN, 0, res)
    for bad in (("2", 0, res), (2, "x", res), (2, 0, str(archive)), (-1, 0, res), (2, None, res)):
        with pytest.raises(TypeError, match="Wrong number or type of arguments"):
            hw.calculate_path(*bad)
    with pytest.raises(RuntimeError, match="^index does not exist in scenario - equity1$"):
        m.core_IndexPayoffMC("Equity1").calculate_path(0, 0, res)


def test_payoffs_record_their_last_value(archive):
    res = archive["res"]
    hw, df = hw_df()
    p = m.core_AdditionPayoffMC(hw, df)
    assert p._get_result_value("x") == 0.0
    v = p.calculate_path(1, 2, res)
    for name in ("x", "NPV", ""):
        assert p._get_result_value(name) == v
    assert m.core_ConstantPayoffMC(True)._get_result_value("x") == 1.0
    # read back through a vector: the same payoff object
    vec = m.PayoffMCVector([p, hw])
    back = vec[0]
    assert type(back) is m.PayoffMC
    assert back.calculate_path(3, 4, res) == p._get_result_value("y")


def test_arithmetic_payoff_refusals():
    x = m.core_ConstantPayoffMC(3.0)
    cases = [
        (lambda: m.core_AdditionPayoffMC(None, None), RuntimeError, "first payoffMC is null"),
        (lambda: m.core_AdditionPayoffMC(x, None), RuntimeError, "second payoffMC is null"),
        (lambda: m.core_AdditionConstPayoffMC(None, 1.0), RuntimeError, "payoffMC is null"),
        (lambda: m.core_MinusPayoffMC(None), RuntimeError, "payoffMC is null"),
        (lambda: m.core_MinimumDatesPayoffMC(None, []), RuntimeError, "payoffMC is null"),
        (lambda: m.core_MinimumDatesPayoffMC(x, []), RuntimeError, "dates is empty"),
        (lambda: m.core_MinimumBetweenDatesPayoffMC(None, REF, REF + 1), RuntimeError,
         "payoffMC is null"),
        (lambda: m.core_MinimumBetweenDatesPayoffMC(x, REF, REF), RuntimeError,
         "startDate(March 15th, 2024) must be strictly earlier than endDate(March 15th, 2024)"),
        (lambda: m.core_AdditionConstPayoffMC(2.0, x), TypeError,
         "in method 'new_core_AdditionConstPayoffMC', argument 1 of type "
         "'ext::shared_ptr< PayoffMC > const &'"),
        (lambda: m.core_ConstantPayoffMC("1"), TypeError,
         "in method 'new_core_ConstantPayoffMC', argument 1 of type 'Real'"),
        (lambda: m.core_MinimumBetweenDatesPayoffMC(x, REF, None), TypeError,
         "Wrong number or type of arguments"),
        (lambda: m.core_ConditionPayoffMC(None, x, x), (TypeError, ValueError), ""),
        # a NaN number is refused: it would turn every result into NaN
        (lambda: m.core_ConstantPayoffMC(float("nan")), RuntimeError,
         "constant payoff value must not be NaN"),
        (lambda: m.core_LinearPayoffMC(x, 1.0, float("nan")), RuntimeError,
         "spread must not be NaN"),
        (lambda: m.core_DivisionConstReversePayoffMC(float("nan"), x), RuntimeError,
         "constant must not be NaN"),
        (lambda: m.core_MaximumBetweenDatesPayoffMC(x, REF, REF + 1, float("nan")), RuntimeError,
         "historical value must not be NaN"),
    ]
    for f, exc, text in cases:
        with pytest.raises(exc) as info:
            f()
        assert str(info.value).startswith(text)
    # accepted: a zero divisor, an empty condition, an int historical value
    m.core_DivisionConstPayoffMC(x, 0.0)
    m.core_ConditionPayoffMC(m.core_ConditionMC(), x, x)
    assert m.core_MinimumBetweenDatesPayoffMC(x, REF, REF + 1, 1) is not None


# ---------- the index payoff ----------

def test_index_fixings_are_shared_with_quantlib():
    name = ql.Euribor6M().name()
    ql.IndexManager.instance().clearHistory(name)
    d = ql.Date(13, ql.March, 2024)
    first = m.core_IndexPayoffMC(name.lower())
    first.addFixing(d, 2)
    del first
    assert ql.Euribor6M().fixing(d) == 2.0
    upper = m.core_IndexPayoffMC(name.upper())
    assert upper.fixing(d) == upper.fixing(d, True) == 2.0
    with pytest.raises(RuntimeError, match="^At least one duplicated fixing provided: "):
        upper.addFixing(d, 3.0)
    upper.addFixing(d, 3.0, True)
    assert ql.IndexManager.instance().getHistory(name)[d] == 3.0
    with pytest.raises(RuntimeError, match=r"^Missing EURIBOR6M ACTUAL/360 fixing for "
                                           r"March 12th, 2024$"):
        upper.fixing(d - 1)
    d2, d3 = d - 1, d - 2
    with pytest.raises(RuntimeError, match=r"^fixings \(1\) are fewer than fixingDates \(2\)$"):
        upper.addFixings([d2, d3], [1.0])
    assert not ql.IndexManager.instance().hasHistoricalFixing(name, d2)
    upper.addFixings([d2, d3], [1.0, 2.0, 9.0])
    assert upper.fixing(d3) == 2.0
    with pytest.raises(TypeError, match="Wrong number or type of arguments"):
        upper.addFixing(d, 0.03, 1)
    assert str(m.core_IndexPayoffMC("KRWCD")) == "KRWCD index"
    assert str(m.core_IndexPayoffMC("")) == " index"
    ql.IndexManager.instance().clearHistory(name)


# ---------- conditions ----------

RELATIONS = {"<": np.less, "lt": np.less, "<=": np.less_equal, "le": np.less_equal,
             "==": lambda a, b: abs(a - b) < 2.0 ** -52, "eq": lambda a, b: abs(a - b) < 2.0 ** -52,
             "!=": lambda a, b: abs(a - b) > 2.0 ** -52, "ne": lambda a, b: abs(a - b) > 2.0 ** -52,
             ">": np.greater, "gt": np.greater, ">=": np.greater_equal, "ge": np.greater_equal}


def holds(c, res):
    """the condition's answer, asked through a conditional payoff at point 0"""
    one, zero = m.core_ConstantPayoffMC(1.0), m.core_ConstantPayoffMC(0.0)
    return m.core_ConditionPayoffMC(c, one, zero).calculate_path(0, 0, res) == 1.0


def test_relational_conditions_by_operator_text_and_operand_kinds(archive):
    res = archive["res"]
    for op, oracle in RELATIONS.items():
        for l, r in ((1.0, 2.0), (2.0, 1.0), (1.5, 1.5), (0.1 + 0.2, 0.3), (1.0, 1.0 + 2.0 ** -52)):
            pl, pr = m.core_ConstantPayoffMC(l), m.core_ConstantPayoffMC(r)
            for c in (m.core_RelationalConditionMC(pl, op, pr),
                      m.core_RelationalConditionMC(pl, op, r),
                      m.core_RelationalConditionMC(l, op, pr)):
                assert isinstance(c, m.core_ConditionMC) and c
                assert c._get_result_bool() is False  # before any check
                assert holds(c, res) == bool(oracle(l, r)), (l, op, r)
                assert c._get_result_bool("any") == bool(oracle(l, r))
    for bad in ("LT", " <", "=", "<>", "AND"):
        with pytest.raises(RuntimeError) as info:
            m.core_RelationalConditionMC(m.core_ConstantPayoffMC(1.0), bad, 1.0)
        assert str(info.value) == ("unknown operand for RelationalCondition - " + bad +
                                   " availables are [<, <=, ==, !=, >, >=]")
    for args in ((1.0, "<", 2.0), (m.core_ConstantPayoffMC(1.0), 1, 2.0)):
        with pytest.raises(TypeError, match="Wrong number or type of arguments"):
            m.core_RelationalConditionMC(*args)
    empty = m.core_RelationalConditionMC(None, "<", None)  # built; fails when evaluated
    with pytest.raises(RuntimeError):
        holds(empty, res)


def test_logical_conditions_on_constants(archive):
    res = archive["res"]
    t = m.core_RelationalConditionMC(1.0, "<", m.core_ConstantPayoffMC(2.0))
    f = m.core_RelationalConditionMC(1.0, ">", m.core_ConstantPayoffMC(2.0))
    table = [(m.core_ANDConditionMC(t, f), False), (m.core_ANDConditionMC([t, t, t]), True),
             (m.core_ORConditionMC(f, t), True), (m.core_ORConditionMC([f, f]), False),
             (m.core_XORConditionMC(t, t), False), (m.core_XORConditionMC(f, t), True),
             (m.core_NOTConditionMC(f), True),
             (m.core_RangeConditionMC(m.core_ConstantPayoffMC(1.0), 1.0, 1.0), True),
             (m.core_RangeConditionMC(m.core_ConstantPayoffMC(0.5), 1.0, 0.0), False)]
    for c, expected in table:
        assert holds(c, res) == expected


def test_condition_kinds_and_refusals():
    c1 = m.core_RelationalConditionMC(m.core_ConstantPayoffMC(1.0), "<", 2.0)
    empty = m.core_ConditionMC()
    assert not empty and not m.ConditionMC() and c1
    with pytest.raises(RuntimeError):
        empty._get_result_bool()
    cases = [
        (lambda: m.core_ANDConditionMC([c1]), RuntimeError, "at least 2 conditions is required"),
        (lambda: m.core_ORConditionMC([]), RuntimeError, "at least 2 conditions is required"),
        (lambda: m.core_ANDConditionMC([c1, empty]), RuntimeError, "condition[1] is null"),
        (lambda: m.core_XORConditionMC(empty, c1), RuntimeError, "first condition is null"),
        (lambda: m.core_XORConditionMC(c1, empty), RuntimeError, "second condition is null"),
        (lambda: m.core_NOTConditionMC(None), ValueError, "invalid null reference"),
        (lambda: m.core_RangeConditionMC(None, 0.0, 1.0), RuntimeError, "payoffMC is null"),
        # a NaN bound or comparison constant would make the condition silently false
        (lambda: m.core_RangeConditionMC(m.core_ConstantPayoffMC(1.0), float("nan"), 1.0),
         RuntimeError, "range lower bound must not be NaN"),
        (lambda: m.core_RelationalConditionMC(m.core_ConstantPayoffMC(1.0), ">=", float("nan")),
         RuntimeError, "comparison constant must not be NaN"),
        (lambda: m.core_RelationalConditionMC(float("nan"), "ne", m.core_ConstantPayoffMC(1.0)),
         RuntimeError, "comparison constant must not be NaN"),
        (lambda: m.core_RelationalConditionMC(m.core_ConstantPayoffMC(1.0), "~", float("nan")),
         RuntimeError, "unknown operand for RelationalCondition - ~"),
        (lambda: m.core_DatesConditionMC(c1, [], "or"), RuntimeError, "dates is empty"),
        (lambda: m.core_DatesConditionMC(c1, [], "xor"), RuntimeError,
         "unknown operand for DatesCondition - xor availables are [&&, ||]"),
        (lambda: m.core_DatesConditionMC(c1, [REF], "AND"), RuntimeError,
         "unknown operand for DatesCondition - AND availables are [&&, ||]"),
        (lambda: m.core_DatesConditionMC(empty, [REF], "&&"), RuntimeError, "condition is null"),
    ]
    for f, exc, text in cases:
        with pytest.raises(exc) as info:
            f()
        assert str(info.value).startswith(text), str(info.value)
    m.core_ANDConditionMC(c1, empty)  # the pair form checks nothing
    m.core_ANDConditionMC(c1, c1)
    assert m.core_DatesConditionMC(c1, [REF], "and") and m.core_DatesConditionMC(c1, [REF], "||")
    assert m.core_RangeConditionMC(m.core_ConstantPayoffMC(1.0), 2.0, 1.0)
    assert m.core_RangeConditionMC(m.core_ConstantPayoffMC(1.0), float("-inf"), float("inf"))


def test_condition_vector_hands_out_owned_handles():
    c1 = m.core_RelationalConditionMC(m.core_ConstantPayoffMC(1.0), "<", 2.0)
    c2 = m.core_RelationalConditionMC(m.core_ConstantPayoffMC(1.0), ">", 2.0)
    v = m.ConditionMCVector([c1, c2])
    first = v[0]
    assert type(first) is m.ConditionMC
    for _ in range(200):
        v.append(c2)
    v.clear()
    assert first  # still holds the condition: never a view into freed storage
    assert first._get_result_bool() is False
    # a bare handle passes where any condition is declared, not where a kind is
    v.append(c1)
    m.core_XORConditionMC(c1, v[0])
    m.core_ANDConditionMC([c1, v[0]])
    v.append(c2)
    m.core_ANDConditionMC(v)
    with pytest.raises(TypeError, match="Wrong number or type of arguments"):
        m.core_ANDConditionMC(c1, v[0])
    with pytest.raises(ValueError):
        v.append(None)
    with pytest.raises(TypeError):
        m.ConditionMCVector([c1, None])
    with pytest.raises(IndexError):
        m.ConditionMCVector().front()


# ---------- dictionaries ----------

def test_variable_dictionaries():
    d = m.VariableDictionary()
    d.add("Rate", 1)
    assert d.get_value("RATE") == 1.0
    with pytest.raises(RuntimeError, match="^boost::bad_any_cast: failed conversion using "
                                           "boost::any_cast$"):
        d.get_boolean("rate")
    d.add("flag", True)
    assert d.get_boolean("FLAG") is True
    d.add("e", [])
    assert d.get_arr("e") == ()
    d.add("m", [[1.0, 2.0], [3.0]])
    assert d.get_arr2d("M") == ((1.0, 2.0), (3.0,))
    with pytest.raises(TypeError, match="Wrong number or type of arguments"):
        d.add("s", "text")
    with pytest.raises(RuntimeError, match="^missing not provided$"):
        d.get_value("Missing")
    assert d.remove("Missing") is None
    d.add("x", 1.0)
    d.add("X", [1.0, 2.0])
    assert d.get_arr("x") == (1.0, 2.0)
    d.clear()
    with pytest.raises(RuntimeError, match="^x not provided$"):
        d.get_arr("x")

    s = m.SettingVariableDictionary()
    s.add("Mode", "fast")
    assert s.get_string("MODE") == "fast"
    with pytest.raises(TypeError, match="argument 3 of type 'std::string const &'"):
        s.add("x", 1.0)
    m.VariableDictionary.add(s, "x", 1.0)
    assert s.get_value("x") == 1.0

    loc = m.MathExpressionLocalDictionary()
    p = m.core_ConstantPayoffMC(2.0)
    c = m.core_RelationalConditionMC(p, "<", 3.0)
    loc.add("P", p)
    loc.add("none", None)
    loc.add("c", c)
    assert loc.get_payoffMC("p")._get_result_value("x") == 2.0
    assert loc.get_payoffMC("none") is None
    assert type(loc.get_conditionMC("C")) is m.ConditionMC
    with pytest.raises(TypeError, match="Wrong number or type of arguments"):
        loc.add("v", 1.0)

    # a wrong self: the dictionaries' getters name a plain pointer, the local ones a const one
    for method, text in ((m.VariableDictionary.get_value, "'VariableDictionary *'"),
                         (m.VariableDictionary.get_arr2d, "'VariableDictionary *'"),
                         (m.SettingVariableDictionary.get_string, "'SettingVariableDictionary *'"),
                         (m.MathExpressionLocalDictionary.get_payoffMC,
                          "'MathExpressionLocalDictionary const *'")):
        with pytest.raises(TypeError) as info:
            method(1, "x")
        assert str(info.value).endswith("argument 1 of type " + text)
    assert str(info.value) == ("in method 'MathExpressionLocalDictionary_get_payoffMC', "
                               "argument 1 of type 'MathExpressionLocalDictionary const *'")

    g = m.MathExpressionGlobalDictionary()
    g.add("flag", True)  # accepted here; a pricing refuses it
    g.add("rate", 0.01)
    assert g.get_value("rate") == 0.01


WORD_ENTRY = "'%s' is a word of the formula language: no formula could read an entry of that name"
WORD_ITEM = ("'%s' is a word of the formula language: the formula cannot read the scenario item "
             "of that name")


@pytest.mark.parametrize("word", ["true", "NULL", "sum", "If"])
def test_dictionaries_refuse_words_of_the_formula_language(word):
    """an entry so named was accepted and never read: a formula reads the word"""
    loc, g = m.MathExpressionLocalDictionary(), m.MathExpressionGlobalDictionary()
    for add in (lambda: loc.add(word, m.core_ConstantPayoffMC(1.0)),
                lambda: m.VariableDictionary.add(loc, word, 1.0),
                lambda: g.add(word, 2.0), lambda: g.add(word, [1.0, 2.0])):
        with pytest.raises(RuntimeError) as info:
            add()
        assert str(info.value) == WORD_ENTRY % word
    s = m.SettingVariableDictionary()  # settings are no formula's names
    s.add(word, "yes")
    assert s.get_string(word) == "yes"


def test_scenario_items_named_by_words_are_refused_where_a_formula_writes_them(tmp_path):
    """a model named null read NaN in a formula and a calculation named true 1"""
    curve = m.core_ZeroYieldCurveExt(
        REF, ["1Y", "5Y"], [0.03, 0.03], m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)
    model = m.core_HullWhite1FModel("null", curve, const(0.1), const(0.01))
    grid = m.core_TimeDateGrid_Equal(REF, 1, STEPS)
    data = generate(tmp_path / "w.npz", [model], grid, N_SCEN, seed=3,
                    calcs=[m.core_DiscountFactorCalc("true", model)])["data"]
    res = m.core_ScenarioResult(str(tmp_path / "w.npz"))
    for formula, word in [("NULL * 2", "null"), ("1 - true", "true")]:
        for payoff in (m.core_MathExpressionPayoffMC(formula),
                       m.core_ConditionPayoffMC(m.core_MathExpressionConditionMC(formula),
                                                m.core_ConstantPayoffMC(1.0),
                                                m.core_ConstantPayoffMC(0.0))):
            with pytest.raises(RuntimeError) as info:
                payoff.calculate_path(1, 4, res)
            assert str(info.value) == WORD_ITEM % word
    # a call of a function is no reading of an item; other items read as before
    assert m.core_MathExpressionPayoffMC("max(0, 1) * 2").calculate_path(1, 4, res) == 2.0
    assert m.core_IndexPayoffMC("null").calculate_path(1, 4, res) == data[1, 0, 4]


# ---------- formulas ----------

def test_formulas_equal_the_objects_they_spell_out(archive):
    res, data = archive["res"], archive["data"]
    hw, df = hw_df()
    loc = m.MathExpressionLocalDictionary()
    loc.add("p1", m.core_MultiplicationConstPayoffMC(hw, 2.0))
    loc.add("above", m.core_RelationalConditionMC(hw, ">", 0.03))
    m.VariableDictionary.add(loc, "rate", 0.5)  # its own add takes payoffs and conditions
    formula = m.core_MathExpressionPayoffMC("(hw + df) / (3 - df) + p1 * above - rate", loc)
    obj = m.core_SubtractionConstPayoffMC(m.core_AdditionPayoffMC(
        m.core_DivisionPayoffMC(m.core_AdditionPayoffMC(hw, df),
                                m.core_SubtractionConstReversePayoffMC(3.0, df)),
        m.core_ConditionPayoffMC(m.core_RelationalConditionMC(hw, ">", 0.03),
                                 m.core_MultiplicationConstPayoffMC(hw, 2.0),
                                 m.core_ConstantPayoffMC(0.0))), 0.5)
    cond = m.core_MathExpressionConditionMC("hw > 0.03 and df < 0.99")
    chosen = m.core_ConditionPayoffMC(cond, m.core_ConstantPayoffMC(1.0), m.core_ConstantPayoffMC(0.0))
    for s in range(N_SCEN):
        for k in (0, 6, STEPS):
            a, b = data[s, 0, k], data[s, 1, k]
            v = formula.calculate_path(s, k, res)
            assert v == pytest.approx(obj.calculate_path(s, k, res), rel=1e-14, abs=1e-16)
            assert v == pytest.approx((a + b) / (3 - b) + 2 * a * (a > 0.03) - 0.5, rel=1e-13)
            assert formula._get_result_value("x") == v
            assert chosen.calculate_path(s, k, res) == float(a > 0.03 and b < 0.99)
            assert cond._get_result_bool() == bool(a > 0.03 and b < 0.99)


def test_formula_text_is_checked_when_placed(archive):
    res = archive["res"]
    # built without complaint, refused when placed on the archive
    cases = [("KOSPI * 2", "unknown variable - KOSPI"),
             ("hw +", "hw + -> ERR208 - Premature end of expression[1] , variables : [hw]"),
             ("while (hw > 0) { 1 }",
              "while (hw > 0) { 1 } -> loops are not allowed in a formula ('while')"),
             ("for (var i := 0; i < 10; i += 1) { hw }",
              "for (var i := 0; i < 10; i += 1) { hw } -> loops are not allowed in a formula "
              "('for')"),
             ("hw := 1", "hw := 1 -> assignments are not allowed in a formula (':=')"),
             ("", " -> ERR001 - Empty expression! , variables : []")]
    for text, message in cases:
        p = m.core_MathExpressionPayoffMC(text)
        with pytest.raises(RuntimeError) as info:
            p.calculate_path(0, 0, res)
        assert str(info.value) == message
    assert m.core_MathExpressionPayoffMC("hw > 0.03 ? 1 : 2").calculate_path(0, 0, res) in (1, 2)
    # the dictionary is copied at construction
    loc = m.MathExpressionLocalDictionary()
    p = m.core_MathExpressionPayoffMC("x + 1", loc)
    m.VariableDictionary.add(loc, "x", 1.0)
    with pytest.raises(RuntimeError, match="^unknown variable - x$"):
        p.calculate_path(0, 0, res)
    assert m.core_MathExpressionPayoffMC("x + 1", loc).calculate_path(0, 0, res) == 2.0
    for args in (("x", None), ("x", m.MathExpressionGlobalDictionary()), (), ("a", loc, 1)):
        with pytest.raises(TypeError, match="Wrong number or type of arguments"):
            m.core_MathExpressionPayoffMC(*args)
        with pytest.raises(TypeError, match="Wrong number or type of arguments"):
            m.core_MathExpressionConditionMC(*args)
    c = m.core_MathExpressionConditionMC("hw > 0")
    assert isinstance(c, m.core_ConditionMC)
    m.core_ANDConditionMC(c, c)
