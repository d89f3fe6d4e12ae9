"""Payoffs and conditions on two stored archives of different layouts: each
object placed on one archive and then on the other reads the rows of the
archive it is evaluated on (numpy over the archive's rows as the oracle), and
every condition kind agrees with numpy in both operand orders."""

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from structured_support import (REF, evaluation_date, make_archive,  # noqa: F401
                                swap_receiving)

N_SCEN = 12


def make_wide_archive(path, scenarios):
    """rows: "X" (a second short rate), "HW", "DF" (of HW); quarterly over two years"""
    ql.Settings.instance().evaluationDate = REF
    curve = m.core_ZeroYieldCurveExt(
        REF, ["1Y", "5Y"], [0.03, 0.03], m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)

    def model(name, a, sigma):
        return m.core_HullWhite1FModel(name, curve, ql.ConstantParameter(a, ql.NoConstraint()),
                                       ql.ConstantParameter(sigma, ql.NoConstraint()))
    x, hw = model("X", 0.2, 0.015), model("HW", 0.1, 0.01)
    df = m.core_DiscountFactorCalc("DF", hw)
    grid = m.core_TimeDateGrid_Equal(REF, 2, 4)
    rsg = m.core_Rsg(scenarios, 2 * (len(grid) - 1), 7, 0, False, "pseudo", "mersennetwister",
                     "invnormal")
    gen = m.core_ScenarioGenerator2([x, hw], [df], [[1.0, 0.3], [0.3, 1.0]], grid, rsg,
                                    str(path), False, "h", "{}")
    m.generate_checked(gen)
    data = np.load(path)["data"]
    assert data.shape == (scenarios, 3, 9)
    return dict(res=m.core_ScenarioResult(str(path)), data=data, grid=grid)


@pytest.fixture(scope="module")
def archives(tmp_path_factory):
    folder = tmp_path_factory.mktemp("structured_archives")
    narrow = make_archive(folder / "narrow.npz", N_SCEN)  # rows HW, DF; monthly for a year
    narrow["rows"] = {"hw": 0, "df": 1}
    wide = make_wide_archive(folder / "wide.npz", N_SCEN)
    wide["rows"] = {"x": 0, "hw": 1, "df": 2}
    return narrow, wide


def point(archive, d):
    """the grid index of the date d"""
    return [g == d for g in archive["grid"].dates()].index(True)


def one(v):
    return m.core_ConstantPayoffMC(float(v))


def test_placed_objects_follow_the_archive_they_are_evaluated_on(archives):
    hw, df = m.core_IndexPayoffMC("HW"), m.core_IndexPayoffMC("df")
    # on both grids: the wide archive's quarters are points of the narrow one's months
    observed = [archives[1]["grid"].dates()[i] for i in (1, 2, 3)]
    locals_ = m.MathExpressionLocalDictionary()
    locals_.add("lowest", m.core_MinimumDatesPayoffMC(hw, observed))
    # (object, oracle over one scenario's HW and DF rows h, d at point k; `at`
    # are the observation dates' points on that archive's grid)
    cases = [
        ("index", hw, lambda h, d, k, at: h[k]),
        ("hw/df", m.core_DivisionPayoffMC(hw, df), lambda h, d, k, at: h[k] / d[k]),
        ("hw > 0.03 ? df : 1-df", m.core_ConditionPayoffMC(
            m.core_RelationalConditionMC(hw, ">", 0.03), df,
            m.core_SubtractionConstReversePayoffMC(1.0, df)),
         lambda h, d, k, at: d[k] if h[k] > 0.03 else 1 - d[k]),
        ("max over three dates", m.core_MaximumDatesPayoffMC(hw, observed),
         lambda h, d, k, at: h[at].max()),
        ("formula", m.core_MathExpressionPayoffMC("hw * 100 - lowest + df", locals_),
         lambda h, d, k, at: h[k] * 100 - h[at].min() + d[k]),
    ]
    for archive_order in ((0, 1, 0), (1, 0, 1)):
        for which in archive_order:
            arch = archives[which]
            res, data, rows = arch["res"], arch["data"], arch["rows"]
            at = [point(arch, d) for d in observed]
            for name, obj, oracle in cases:
                for s in (0, N_SCEN - 1):
                    for k in (0, 2):
                        expected = oracle(data[s, rows["hw"]], data[s, rows["df"]], k, at)
                        got = obj.calculate_path(s, k, res)
                        assert got == pytest.approx(float(expected), rel=1e-13), (name, which, s)
            # a grid index beyond this archive's grid, though inside the other's
            with pytest.raises(IndexError):
                hw.calculate_path(0, len(arch["grid"]), res)
    # an item the archive does not hold is reported by name
    x = m.core_IndexPayoffMC("X")
    x.calculate_path(0, 0, archives[1]["res"])
    with pytest.raises(RuntimeError, match="^index does not exist in scenario - x$"):
        x.calculate_path(0, 0, archives[0]["res"])


RELATIONS = [("<", np.less), ("<=", np.less_equal), (">", np.greater), (">=", np.greater_equal),
             ("==", lambda a, b: np.abs(a - b) < 2.0 ** -52),
             ("!=", lambda a, b: np.abs(a - b) > 2.0 ** -52)]


def test_every_condition_kind_matches_numpy_in_both_operand_orders(archives):
    arch = archives[1]
    res, data, grid = arch["res"], arch["data"], arch["grid"]
    x, hw = m.core_IndexPayoffMC("X"), m.core_IndexPayoffMC("HW")
    dates = [grid.dates()[i] for i in (2, 4, 7)]
    level = 0.03

    def rel(op, l, r):
        return m.core_RelationalConditionMC(l, op, r)
    # (what, condition built from (p, q), oracle from (a, b, rows of p over the grid))
    cases = []
    for op, f in RELATIONS:
        cases += [(op + " payoffs", lambda p, q, op=op: rel(op, p, q),
                   lambda a, b, pa, f=f: f(a, b)),
                  (op + " constant", lambda p, q, op=op: rel(op, p, level),
                   lambda a, b, pa, f=f: f(a, level)),
                  (op + " reverse constant", lambda p, q, op=op: rel(op, level, p),
                   lambda a, b, pa, f=f: f(level, a))]
    cases += [
        ("and pair", lambda p, q: m.core_ANDConditionMC(rel(">", p, level), rel("<", q, level)),
         lambda a, b, pa: (a > level) & (b < level)),
        ("or list", lambda p, q: m.core_ORConditionMC([rel(">", p, q), rel(">", q, 0.05),
                                                      rel("<", p, 0.0)]),
         lambda a, b, pa: (a > b) | (b > 0.05) | (a < 0.0)),
        ("xor", lambda p, q: m.core_XORConditionMC(rel(">", p, level), rel(">", q, level)),
         lambda a, b, pa: (a > level) != (b > level)),
        ("not", lambda p, q: m.core_NOTConditionMC(rel("<=", p, q)),
         lambda a, b, pa: ~(a <= b)),
        ("range", lambda p, q: m.core_RangeConditionMC(p, 0.02, 0.035),
         lambda a, b, pa: (0.02 <= a) & (a <= 0.035)),
        ("range unbounded above", lambda p, q: m.core_RangeConditionMC(p, level, float("inf")),
         lambda a, b, pa: a >= level),
        ("dates and", lambda p, q: m.core_DatesConditionMC(rel(">", p, level), dates, "&&"),
         lambda a, b, pa: np.all(pa[[2, 4, 7]] > level)),
        ("dates or", lambda p, q: m.core_DatesConditionMC(rel(">", p, level), dates, "or"),
         lambda a, b, pa: np.any(pa[[2, 4, 7]] > level)),
        ("formula", lambda p, q: None, lambda a, b, pa: (a > b) & (a > level)),
    ]
    one_, zero_ = one(1.0), one(0.0)
    for rows, (p, q), names in (((0, 1), (x, hw), ("x", "hw")), ((1, 0), (hw, x), ("hw", "x"))):
        for what, build, oracle in cases:
            c = build(p, q)
            if c is None:
                c = m.core_MathExpressionConditionMC("%s > %s and %s > 0.03" % (names + names[:1]))
            chosen = m.core_ConditionPayoffMC(c, one_, zero_)
            for s in range(N_SCEN):
                for k in (0, 3, 8):
                    a, b = data[s, rows[0], k], data[s, rows[1], k]
                    expected = bool(oracle(a, b, data[s, rows[0]]))
                    assert chosen.calculate_path(s, k, res) == float(expected), (what, rows, s, k)
                    assert c._get_result_bool() == expected


def test_past_observations_read_the_fixings_of_quantlibs_own_index(archives):
    """a fixing stored through QuantLib's own index is the past value of the
    payoff of that name, whatever the case of the name"""
    narrow = archives[0]
    res, data = narrow["res"], narrow["data"]
    euribor = ql.Euribor6M()
    name = euribor.name()  # "Euribor6M Actual/360"
    ql.IndexManager.instance().clearHistory(name)
    try:
        past = [ql.Date(1, ql.March, 2024), ql.Date(2, ql.February, 2024)]
        euribor.addFixing(past[0], 0.04)
        future = narrow["grid"].dates()[2]
        p = m.core_AverageDatesPayoffMC(m.core_IndexPayoffMC(name.upper()), past[:1] + [future])
        with pytest.raises(RuntimeError, match="^index does not exist in scenario - "):
            p.calculate_path(0, 0, res)  # the archive holds no such item
        hw_named = m.core_IndexPayoffMC(name.lower())
        assert hw_named.fixing(past[0]) == 0.04
        with pytest.raises(RuntimeError) as info:
            m.core_MaximumDatesPayoffMC(hw_named, past)
        assert str(info.value) == "Missing %s fixing for February 2nd, 2024" % name.lower()
        # the scenario item "HW" with a stored past value of its own
        hw = m.core_IndexPayoffMC("hw")
        ql.IndexManager.instance().clearHistory("HW")
        m.core_IndexPayoffMC("HW").addFixing(past[1], 0.01)
        mixed = m.core_AverageDatesPayoffMC(hw, [past[1], future])
        for s in range(N_SCEN):
            assert mixed.calculate_path(s, 0, res) == pytest.approx(
                (0.01 + data[s, 0, 2]) / 2, rel=1e-14)
    finally:
        ql.IndexManager.instance().clearHistory(name)
        ql.IndexManager.instance().clearHistory("HW")


def test_dated_objects_read_an_archive_generated_before_the_evaluation_date(archives):
    """the archive starts a month before the evaluation date: list, window and
    dated-condition objects all read the path at the grid's own dates"""
    narrow = archives[0]
    res, data, grid = narrow["res"], narrow["data"], narrow["grid"]
    ql.Settings.instance().evaluationDate = grid.dates()[1]
    hw = m.core_IndexPayoffMC("HW")
    on = [grid.dates()[i] for i in (3, 6)]
    average = m.core_AverageDatesPayoffMC(hw, on)
    maximum = m.core_MaximumDatesPayoffMC(hw, on + [grid.dates()[8]])
    above = m.core_ConditionPayoffMC(
        m.core_DatesConditionMC(m.core_RelationalConditionMC(hw, ">", 0.03), on, "or"),
        one(1.0), one(0.0))
    for s in range(N_SCEN):
        h = data[s, 0]
        assert average.calculate_path(s, 0, res) == pytest.approx(h[[3, 6]].mean(), rel=1e-14)
        assert average.calculate_path(s, 0, res) == pytest.approx(
            np.mean([hw.calculate_path(s, d, res) for d in on]), rel=1e-14)
        assert maximum.calculate_path(s, 0, res) == pytest.approx(h[[3, 6, 8]].max(), rel=1e-14)
        assert above.calculate_path(s, 0, res) == float(np.any(h[[3, 6]] > 0.03))


def test_a_reading_on_a_grid_point_takes_the_stored_value_as_it_is(tmp_path, evaluation_date):
    """items stored as +inf and -inf everywhere: a reading on a grid point (the reference
    date, a grid date) is the item, and one between two points too; the weight of 0 a
    reading on a point gives the other point takes no part (0 * inf would make it NaN).
    Each reader: a payoff at a date, the start of a window, a date list, a coupon's
    formula and payoff_, a return coupon's amount; and a finite item read on a grid
    date by a date list is the stored double, every bit."""
    archive = make_archive(tmp_path / "inf.npz", N_SCEN,
                           formulas=[("big", "1e300 * 1e300"), ("nbig", "-(1e300 * 1e300)")])
    res, data, d = archive["res"], archive["data"], archive["grid"].dates()
    assert np.all(data[:, 2] == np.inf) and np.all(data[:, 3] == -np.inf)
    local = m.MathExpressionLocalDictionary()
    local.add("pb", m.core_IndexPayoffMC("big"))
    local.add("pn", m.core_IndexPayoffMC("nbig"))

    def both():
        """2 when big reads +inf and nbig -inf; NaN for either makes it less"""
        return m.core_MathExpressionPayoffMC("(pb > 0) + (pn < 0)", local)

    def received(coupon):
        """the coupon's amount on scenario 0, or the pricing's refusal"""
        try:
            swap_receiving(archive, [coupon]).NPV()
        except RuntimeError as error:
            return str(error)
        return coupon._get_result_value("calculated_value")

    for name, day in [("reference date", d[0]), ("grid date", d[5]), ("between", d[5] + 10)]:
        assert both().calculate_path(0, day, res) == 2.0, name
        assert m.core_MinimumBetweenDatesPayoffMC(both(), day, d[12]).calculate_path(
            0, d[12], res) == 2.0, name
        assert m.core_MinimumDatesPayoffMC(both(), [day, d[12]]).calculate_path(
            0, d[0], res) == 2.0, name
        assert received(m.core_MathExpressionCouponMC(
            d[12], 1.0, day, m.core_IndexPayoffMC("big"), day, d[12],
            "(big > 0) + (payoff_ > 0) + (nbig < 0)", ql.NullCalendar(),
            ql.Actual365Fixed())) == 3.0, name
        assert received(m.core_ReturnCouponMC(
            d[12], 1.0, day, m.core_IndexPayoffMC("big"), ql.NullCalendar(),
            ql.Actual365Fixed())) == (
            "the amount of the coupon paid %s of the receive leg is inf on scenario 0 "
            "(payoff big)" % d[12].ISO()), name

    # (the grid's last date lies a little before its last time: read between points)
    hw = m.core_IndexPayoffMC("HW")
    for k in range(1, 12):
        at = m.core_MinimumDatesPayoffMC(hw, [d[k]])
        assert [at.calculate_path(s, d[0], res) for s in range(N_SCEN)] == list(data[:, 0, k]), k
