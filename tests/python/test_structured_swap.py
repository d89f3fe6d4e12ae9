"""Coupons, legs and the structured swap from Python, priced over a stored
Hull-White archive and recomputed with numpy from the same archive."""

import os
import shutil
import time

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from structured_support import (REF, STEPS, evaluation_date, make_archive,  # noqa: F401
                                numpy_discount)

N_SCEN = 40
N = 1_000_000.0
DC = ql.Actual365Fixed()


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("swap") / "hw.npz", N_SCEN)


def quarterly(grid):
    dates = grid.dates()
    return [(k, dates[k - 3], dates[k]) for k in range(3, STEPS + 1, 3)]


def legs(grid, rate=0.03, dc=DC):
    hw = m.core_IndexPayoffMC("HW")
    fixed = [m.core_RateCouponMC(end, N, start, m.core_ConstantPayoffMC(rate), start, end,
                                 ql.NullCalendar(), dc) for _, start, end in quarterly(grid)]
    floating = [m.core_FloatingRateCouponMC(end, N, 0, hw, start, end, ql.NullCalendar(), dc)
                for _, start, end in quarterly(grid)]
    return fixed, floating


def numpy_swap(archive, rate=0.03, dc=DC):
    """per-scenario pay and receive values, each coupon discounted by numpy_discount"""
    data, grid = archive["data"], archive["grid"]
    r = data[:, 0, :]
    pay = np.zeros(len(data))
    rec = np.zeros(len(data))
    for k, start, end in quarterly(grid):
        df = numpy_discount(archive, end)
        tau = dc.yearFraction(start, end)
        pay += df * N * rate * tau
        rec += df * N * tau * r[:, k - 3]
    return pay, rec


# the coupons accrue on their own day counter: Actual/360 and 30/360 count the
# quarters differently from Actual/365 Fixed
@pytest.mark.parametrize("dc", [DC, ql.Actual360(), ql.Thirty360(ql.Thirty360.BondBasis)],
                         ids=["act365f", "act360", "30-360"])
def test_swap_value_equals_numpy_over_the_archive(archive, dc):
    fixed, floating = legs(archive["grid"], dc=dc)
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()),
                                 m.core_StructuredLegInfo(floating, ql.KRWCurrency()))
    assert isinstance(swap, ql.Instrument)
    swap._setPricingParams_Scen(archive["path"], "DF", "df")
    pay, rec = numpy_swap(archive, dc=dc)
    npv = rec - pay
    assert swap.NPV() == pytest.approx(npv.mean(), abs=1e-8 * N)
    assert swap.errorEstimate() == pytest.approx(npv.std(ddof=1) / np.sqrt(N_SCEN), rel=1e-8)
    assert swap._get_result_value("npv") == swap.NPV()
    assert swap._get_result_value("accrual") == 0.0
    assert swap._get_result_value("npv_clean") == swap.NPV()


def test_swap_value_over_several_blocks_of_scenarios(tmp_path_factory):
    # the engine prices blocks of 256 scenarios: 600 make two whole blocks and a part
    archive = make_archive(tmp_path_factory.mktemp("blocks") / "hw.npz", 600)
    fixed, floating = legs(archive["grid"])
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()),
                                 m.core_StructuredLegInfo(floating, ql.KRWCurrency()))
    swap._setPricingParams_Scen(archive["path"], "DF", "DF")
    pay, rec = numpy_swap(archive)
    npv = rec - pay
    assert swap.NPV() == pytest.approx(npv.mean(), abs=1e-8 * N)
    assert swap.errorEstimate() == pytest.approx(npv.std(ddof=1) / np.sqrt(600), rel=1e-8)


@pytest.mark.parametrize("name, refusal", [
    ("x_", "global variable should not end with underbar('_')"),
    ("Rate_", "global variable should not end with underbar('_')"),
    ("", "global variable name must not be empty")])
def test_global_names_no_pricing_takes_are_refused_when_added(archive, name, refusal):
    """x_ was stored, then every pricing with the dictionary failed, the name used or not"""
    g = m.MathExpressionGlobalDictionary()
    g.add("rate", 0.03)
    for add in (lambda: g.add(name, 1.0), lambda: g.add(name, [1.0, 2.0]),
                lambda: m.VariableDictionary.add(g, name, True)):
        with pytest.raises(RuntimeError) as info:
            add()
        assert str(info.value) == refusal
    # the dictionary prices as one that never saw the name: a fixed rate read from it
    _, floating = legs(archive["grid"])
    fixed = [m.core_MathExpressionCouponMC(end, N, start, m.core_IndexPayoffMC("HW"), start, end,
                                           "notional_ * accrual_period_ * rate",
                                           ql.NullCalendar(), DC)
             for _, start, end in quarterly(archive["grid"])]
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()),
                                 m.core_StructuredLegInfo(floating, ql.KRWCurrency()))
    swap._setPricingParams_Scen(archive["path"], "DF", "DF", g, m.SettingVariableDictionary())
    pay, rec = numpy_swap(archive)
    assert swap.NPV() == pytest.approx((rec - pay).mean(), abs=1e-8 * N)


def test_leg_and_coupon_results_by_name(archive):
    fixed, floating = legs(archive["grid"])
    pay_leg = m.core_VanillaLegInfo(fixed, ql.KRWCurrency())
    rec_leg = m.core_VanillaLegInfo(floating, ql.KRWCurrency())
    swap = m.core_StructuredSwap(pay_leg, rec_leg)
    swap._setPricingParams_Scen(archive["path"], "DF", "DF",
                                m.MathExpressionGlobalDictionary(), m.SettingVariableDictionary())
    assert pay_leg.resultNames() == ()
    with pytest.raises(RuntimeError, match="^leg_npv not provided$"):
        pay_leg._get_result_value("leg_npv")
    swap.NPV()
    pay, rec = numpy_swap(archive)
    assert pay_leg.resultNames() == ("leg_accrual", "leg_clean", "leg_npv")
    assert pay_leg._get_result_value("LEG_NPV") == pytest.approx(pay.mean(), abs=1e-8 * N)
    assert rec_leg._get_result_value("leg_npv") == pytest.approx(rec.mean(), abs=1e-8 * N)
    assert rec_leg._get_result_value("leg_accrual") == 0.0
    assert rec_leg._get_result_value("leg_clean") == rec_leg._get_result_value("leg_npv")
    # a coupon: mean amount, pv, discount; the leg hands coupons back as cash flows
    data = archive["data"]
    k, start, end = quarterly(archive["grid"])[1]
    coupon = floating[1]
    tau = DC.yearFraction(start, end)
    assert coupon.amount() == pytest.approx((N * tau * data[:, 0, k - 3]).mean(), rel=1e-12)
    assert coupon._get_result_value("NPV") == coupon._get_result_value("pv") == coupon.pv()
    assert coupon._get_result_value("amount") == coupon.amount()
    assert coupon.discount() == pytest.approx(coupon.pv() / coupon.amount(), rel=1e-15)
    assert coupon._get_result_value("other") == ql.nullDouble()
    assert coupon.accumulate_amounts() == ()
    assert coupon.date() == end and coupon.accrualStartDate() == start
    back = rec_leg.coupons()[1]
    assert isinstance(back, ql.CashFlow)
    assert m.as_couponMC(back).pv() == coupon.pv()
    assert ql.CashFlows.npv([fixed[0]], ql.YieldTermStructureHandle(ql.FlatForward(REF, 0.0, DC)), False) == pytest.approx(
        fixed[0].amount())


def test_swap_refusals(archive, tmp_path):
    fixed, floating = legs(archive["grid"])
    path = archive["path"]
    pay_leg = m.core_VanillaLegInfo(fixed, ql.KRWCurrency())
    swap = m.core_StructuredSwap(pay_leg, m.core_VanillaLegInfo(floating, ql.KRWCurrency()))
    swap._setPricingParams_Scen(path, "DF", "DF")
    priced = (swap.NPV(), pay_leg._get_result_value("leg_npv"))
    with pytest.raises(RuntimeError) as info:
        swap._setPricingParams_Scen(path, "nope", "DF")
    assert str(info.value) == ("discount item in scenario results file(" + path +
                               ") for leg is not found - nope")
    with pytest.raises(RuntimeError, match="^npz_load: Unable to open file "):
        swap._setPricingParams_Scen(str(tmp_path / "missing.npz"), "DF", "DF")
    # a refused set-up changes nothing: the previous set-up and its results stay
    assert (swap.NPV(), pay_leg._get_result_value("leg_npv")) == priced
    plain = ql.SimpleCashFlow(1.0, archive["grid"].dates()[3])
    bad = m.core_StructuredSwap(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()),
                                m.core_VanillaLegInfo([plain], ql.KRWCurrency()))
    bad._setPricingParams_Scen(path, "DF", "DF")
    with pytest.raises(RuntimeError, match="^CouponMC class is required for mc simulation$"):
        bad.NPV()
    # an empty receive leg behind a pay leg with future coupons fails in the pricing
    empty = m.core_StructuredSwap(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()), None)
    empty._setPricingParams_Scen(path, "DF", "DF")
    with pytest.raises(RuntimeError, match=r"^Boost assertion failed: px != 0$"):
        empty.NPV()
    # the floating coupon takes an index payoff only, checked first
    with pytest.raises(RuntimeError, match="^IndexPayoffMC type is required$"):
        m.core_FloatingRateCouponMC(REF + 90, N, 0, m.core_ConstantPayoffMC(1.0), REF, REF + 90,
                                    ql.NullCalendar(), DC, 0.0)
    with pytest.raises(RuntimeError, match="^Null gearing not allowed - 0$"):
        m.core_FloatingRateCouponMC(REF + 90, N, 0, m.core_IndexPayoffMC("HW"), REF, REF + 90,
                                    ql.NullCalendar(), DC, 0.0)
    with pytest.raises(RuntimeError, match="^coupons is empty$"):
        m.core_VanillaLegInfo([], ql.KRWCurrency())
    with pytest.raises(RuntimeError, match="^coupons must be pre-ordered by paymentDate$"):
        m.core_VanillaLegInfo([fixed[1], fixed[0]], ql.KRWCurrency())
    option = m.core_StructuredLegExerciseOption([REF + 30, REF + 60], [REF + 32, REF + 62])
    assert option.amounts() == (0.0, 0.0)
    with pytest.raises(RuntimeError, match="^exerciseDates must be increasing$"):
        m.core_StructuredLegExerciseOption([REF + 30, REF + 30], [REF + 32, REF + 62])
    optioned = m.core_StructuredSwap(
        m.core_StructuredLegInfo(fixed, ql.KRWCurrency(), option),
        m.core_VanillaLegInfo(floating, ql.KRWCurrency()))
    optioned._setPricingParams_Scen(path, "DF", "DF")
    with pytest.raises(RuntimeError, match="does not apply leg exercise options"):
        optioned.NPV()
    # legs are not checked when the swap is built; an empty one fails when it is valued
    for instrument in (m.core_StructuredSwap(None, None), m.core_StructuredBond(None)):
        with pytest.raises(RuntimeError, match="px != 0"):
            instrument.NPV()


def _last_value(raw, path):
    data = np.load(path)["data"]
    return raw.index(data[0].tobytes()) + data.nbytes - 1


def _flip(path, where, keep_modified):
    """complements the byte where(raw, path) of the archive in place; with
    keep_modified its modification time is put back as it was"""
    before = os.stat(path)
    raw = open(path, "rb").read()
    at = where(raw, path)
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(bytes([raw[at] ^ 0xFF]))
    later = before.st_mtime_ns + (0 if keep_modified else 10**10)
    os.utime(path, ns=(before.st_atime_ns, later))


_CHANGED = "scenario file changed since it was opened - {path}"


@pytest.mark.parametrize("change, refusal", [
    (lambda path, other: _flip(path, _last_value, keep_modified=True), _CHANGED),
    (lambda path, other: _flip(path, _last_value, keep_modified=False), _CHANGED),
    # the local header's CRC, the central directory's and the end record's member count
    (lambda path, other: _flip(path, lambda raw, p: 14, keep_modified=True), _CHANGED),
    (lambda path, other: _flip(path, lambda raw, p: raw.rindex(b"PK\x01\x02") + 16,
                               keep_modified=True), _CHANGED),
    (lambda path, other: _flip(path, lambda raw, p: len(raw) - 12, keep_modified=True), _CHANGED),
    (lambda path, other: os.replace(other, path), _CHANGED),
    (lambda path, other: os.remove(path),
     "npz_load: Unable to open file {path} (No such file or directory)"),
    # the status-change time alone moves: priced on with the same values
    (lambda path, other: os.chmod(path, 0o400), None),
    (lambda path, other: (os.remove(other), os.link(path, other), os.remove(other)), None),
], ids=["bytes changed, time kept", "bytes changed", "local header, time kept",
        "central directory, time kept", "end record, time kept", "replaced", "removed",
        "permissions changed", "hard link made and removed"])
def test_swap_refuses_an_archive_changed_since_it_was_opened(archive, tmp_path, change, refusal):
    path, other = str(tmp_path / "priced.npz"), str(tmp_path / "other.npz")
    shutil.copyfile(archive["path"], path)
    make_archive(other, 11)
    fixed, floating = legs(archive["grid"])
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()),
                                 m.core_VanillaLegInfo(floating, ql.KRWCurrency()))
    swap._setPricingParams_Scen(path, "DF", "DF")
    pay, rec = numpy_swap(archive)
    value = swap.NPV()
    assert value == pytest.approx((rec - pay).mean(), abs=1e-8 * N)
    reader = m.core_ScenarioResult(path)
    rows = reader._multiPath(N_SCEN - 1)
    before = os.stat(path)
    time.sleep(0.02)  # past the tick of the file system's clock
    change(path, other)
    if refusal is None:
        after = os.stat(path)
        assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)
        assert after.st_ctime_ns != before.st_ctime_ns
        for _ in range(2):
            swap.recalculate()
            assert swap.NPV() == value
            assert reader._multiPath(N_SCEN - 1) == rows
        return
    for price in (swap.recalculate, swap.NPV):  # refused each time, never the earlier value
        with pytest.raises(RuntimeError) as info:
            price()
        assert str(info.value) == refusal.format(path=path)


def test_bond_builds_without_a_pricing_set_up(archive):
    fixed, _ = legs(archive["grid"])
    bond = m.core_StructuredBond(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()))
    assert isinstance(bond, ql.Instrument)
    with pytest.raises(RuntimeError, match="null pricing engine"):
        bond.NPV()


def test_coupon_kinds_and_their_accessors(archive):
    grid = archive["grid"]
    d = list(grid.dates())
    hw = m.core_IndexPayoffMC("HW")
    cal = ql.TARGET()
    floating = m.core_FloatingRateCouponMC(d[6], N, 2, hw, d[3], d[6], cal, DC)
    assert floating.fixingDate() == cal.advance(d[3], -2, ql.Days, ql.Preceding)
    assert m.core_FloatingRateCouponMC(d[6], N, 2, hw, d[3], d[6], cal, DC, 1.0, 0.0,
                                       True).fixingDate() == cal.advance(d[6], -2, ql.Days,
                                                                         ql.Preceding)
    ret = m.core_ReturnCouponMC(d[6], N, d[4], hw, ql.NullCalendar(), DC)
    assert (ret.accrualStartDate(), ret.accrualEndDate(), ret.fixingDate()) == (d[6], d[6], d[4])
    simple = m.core_SimpleCouponMC(d[6], d[5], hw, ql.NullCalendar())
    assert (simple.notional(), simple.accrualStartDate(), simple.fixingDate()) == (1.0, d[5], d[5])
    assert simple.dayCounter() == ql.Actual365Fixed()
    accrual = m.core_ReturnAccrualCouponMC(d[6], N, hw, d[3], d[6], ql.NullCalendar(), DC)
    assert accrual.fixingDate() == d[6]
    assert accrual.accrualPeriod() == pytest.approx(DC.yearFraction(d[3], d[6]))
    assert accrual.accrualDays() == DC.dayCount(d[3], d[6])
    formula = m.core_MathExpressionCouponMC(d[6], N, d[3], hw, d[3], d[6],
                                            "notional_ * accrual_period_ * payoff_",
                                            ql.NullCalendar(), DC)
    assert (formula.accrualStartDate(), formula.accrualEndDate()) == (d[6], d[6])
    call = m.core_AutoCallableCouponMC(d[2], m.core_RelationalConditionMC(hw, ">", 0.03), ret)
    assert (call.date(), call.notional(), call.fixingDate()) == (d[6], N, d[2])
    with pytest.raises(ValueError):
        m.core_AutoCallableCouponMC(d[2], None, ret)
    with pytest.raises(RuntimeError, match="px != 0"):
        m.core_AutoCallableCouponMC(d[2], m.core_RelationalConditionMC(hw, ">", 0.03), None)
    fresh = m.core_RateCouponMC(d[6], N, d[3], hw, d[3], d[6], ql.NullCalendar(), DC)
    assert (fresh.pv(), fresh.discount(), fresh.accumulate_amounts()) == (0.0, 0.0, ())
    assert fresh.fixingDate_t() == pytest.approx(DC.yearFraction(REF, d[3]))
    with pytest.raises(RuntimeError, match="^paymentDate"):
        m.core_SimpleCouponMC(d[3], d[5], hw, ql.NullCalendar())
    # the formula coupon pays the formula on the archive: one swap leg of it
    swap = m.core_StructuredSwap(
        m.core_VanillaLegInfo([m.core_ReturnCouponMC(d[6], 0.0, d[6], hw, ql.NullCalendar(), DC)],
                              ql.KRWCurrency()),
        m.core_VanillaLegInfo([formula], ql.KRWCurrency()))
    swap._setPricingParams_Scen(archive["path"], "DF", "DF")
    swap.NPV()
    data = archive["data"]
    assert formula.amount() == pytest.approx(
        (N * DC.yearFraction(d[3], d[6]) * data[:, 0, 3]).mean(), rel=1e-12)


# ---------- numbers that are not finite, seasoned coupons, and what a failed pricing leaves

CAL = ql.NullCalendar()


def hw():
    return m.core_IndexPayoffMC("HW")


def swap_over(path, pay, receive):
    """a swap of the two lists of coupons priced over the archive at `path`; an
    empty list is a coupon of no notional"""
    nothing = [m.core_ReturnCouponMC(REF + 300, 0.0, REF + 30, hw(), CAL, DC)]
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo(pay or nothing, ql.KRWCurrency()),
                                 m.core_VanillaLegInfo(receive or nothing, ql.KRWCurrency()))
    swap._setPricingParams_Scen(path, "DF", "DF")
    return swap


@pytest.fixture
def hw_fixings():
    """stores past values of the item HW (QuantLib's fixings of that name);
    none before the test nor after it"""
    ql.IndexManager.instance().clearHistory("HW")
    yield lambda dates, values: hw().addFixings(list(dates), list(values))
    ql.IndexManager.instance().clearHistory("HW")


def not_finite_refusal(coupon, side, value, scenario, source):
    return "the amount of the coupon paid %s of the %s leg is %s on scenario %d (%s)" % (
        coupon.date().ISO(), side, "nan" if np.isnan(value) else value, scenario, source)


def refused_each_time(swap, refusal):
    """the swap's every read is the refusal, never a number"""
    for read in (swap.NPV, swap.errorEstimate, swap.recalculate,
                 lambda: swap._get_result_value("accrual")):
        with pytest.raises(RuntimeError) as info:
            read()
        assert str(info.value) == refusal


# the payoff, its name, and its value on the short rate h at the fixing point
NOT_FINITE = [
    ("log(-HW)", lambda: m.core_MathExpressionPayoffMC("log(-HW)"),
     "MathExpressionPayoffMC(log(-HW))", lambda h: np.log(-h)),
    ("1/(HW - HW)", lambda: m.core_MathExpressionPayoffMC("1/(HW - HW)"),
     "MathExpressionPayoffMC(1/(HW - HW))", lambda h: 1.0 / (h - h)),
    ("sqrt(HW - 0.03)", lambda: m.core_MathExpressionPayoffMC("sqrt(HW - 0.03)"),
     "MathExpressionPayoffMC(sqrt(HW - 0.03))", lambda h: np.sqrt(h - 0.03)),
    ("HW / (HW - HW)", lambda: m.core_DivisionPayoffMC(hw(), m.core_SubtractionPayoffMC(hw(), hw())),
     "HW/HW-HW", lambda h: h / (h - h)),
]


@pytest.mark.parametrize("side", ["pay", "receive"])
@pytest.mark.parametrize("payoff, name, oracle", [c[1:] for c in NOT_FINITE],
                         ids=[c[0] for c in NOT_FINITE])
def test_a_scenario_value_that_is_not_finite_is_refused_naming_where(archive, side, payoff, name,
                                                                    oracle):
    fixed, floating = legs(archive["grid"])
    d = archive["grid"].dates()
    bad = m.core_ReturnCouponMC(d[5], N, d[4], payoff(), CAL, DC)
    # between the first and second quarterly coupons of its leg
    pay, receive = (fixed[:1] + [bad] + fixed[1:], floating) if side == "pay" else (
        fixed, floating[:1] + [bad] + floating[1:])
    with np.errstate(all="ignore"):
        amounts = N * oracle(archive["data"][:, 0, 4])
    first = np.flatnonzero(~np.isfinite(amounts))[0]
    swap = swap_over(archive["path"], pay, receive)
    refused_each_time(swap, not_finite_refusal(bad, side, amounts[first], first,
                                                "payoff " + name))


def test_the_refusal_names_a_scenario_past_the_first_pass(tmp_path_factory):
    # 600 scenarios are priced 256 a pass: the first one whose value is NaN lies in a later pass
    archive = make_archive(tmp_path_factory.mktemp("late") / "hw.npz", 600)
    data = archive["data"]
    # a grid point whose short rate is lowest on a scenario after the first 300
    k = next(k for k in range(1, STEPS + 1) if data[300:, 0, k].min() < data[:300, 0, k].min())
    h = data[:, 0, k]
    floor = h[:300].min() - 1e-9
    assert np.all(np.abs(h - floor) > 1e-10) and np.any(h < floor)
    first = np.flatnonzero(h < floor)[0]
    formula = "sqrt(HW - %r)" % floor
    d = archive["grid"].dates()
    bad = m.core_ReturnCouponMC(d[12], N, d[k], m.core_MathExpressionPayoffMC(formula), CAL, DC)
    swap = swap_over(archive["path"], [], [bad])
    refused_each_time(swap, not_finite_refusal(bad, "receive", float("nan"), first,
                                                "payoff MathExpressionPayoffMC(%s)" % formula))


def test_sums_over_the_scenarios_that_overflow_are_refused_naming_which(archive):
    """finite scenario values whose squares' sum overflows gave "the value over
    <n> scenarios is not finite: <a finite value>, error estimate nan" """
    d, n = archive["grid"].dates(), archive["data"].shape[0]

    def receiving(*formulas):
        return swap_over(archive["path"], [], [
            m.core_ReturnCouponMC(d[5], 1.0, d[4], m.core_MathExpressionPayoffMC(f), CAL, DC)
            for f in formulas])

    value = (1e304 * numpy_discount(archive, d[5])).mean()
    refused_each_time(receiving("1e304 * (HW / HW)"), (
        "the error estimate over %d scenarios is not finite: nan (the value is %g); the sum of "
        "the squares of their values overflows" % (n, value)))
    refused_each_time(receiving("1.7e308 * (HW / HW)"), (
        "the value over %d scenarios is not finite: inf; the sum of their values overflows" % n))
    # a leg's sum on one scenario overflows before any sum over the scenarios
    refused_each_time(receiving("1.7e308 * (HW / HW)", "1.7e308 * (HW / HW)"), (
        "the receive leg's value is inf on scenario 0: the sum of its discounted amounts "
        "overflows"))


@pytest.fixture(scope="module")
def equity_archives(tmp_path_factory):
    """two archives with an item EQ: 100 + the short rate, and the short rate less 1"""
    folder = tmp_path_factory.mktemp("equity")
    return [make_archive(folder / name, N_SCEN, [("EQ", formula)])
            for name, formula in (("eq.npz", "100 + x1"), ("negative.npz", "x1 - 1"))]


def shown(leg):
    """what a leg and its coupons show: the leg's result names and each coupon's numbers"""
    coupons = [m.as_couponMC(c) for c in leg.coupons()]
    return (leg.resultNames(),
            [(c.amount(), c.pv(), c.discount(), c._get_result_value("calculated_value"),
              c.accumulate_amounts(), c.accumulate_discounts())
             for c in coupons])


class FailingAtSetUp:
    """a coupon reading EQ, set up over an archive without it"""
    refusal = "unknown variable - EQ"

    def __init__(self, archive, equity, hw_fixings):
        self.grid, self.good, self.bad = archive["grid"], equity[0]["path"], archive["path"]

    def coupons(self):
        d = self.grid.dates()
        return [m.core_ReturnCouponMC(d[6], N, d[3], m.core_MathExpressionPayoffMC("EQ / 100"),
                                      CAL, DC)]

    def mend(self, swap):
        swap._setPricingParams_Scen(self.good, "DF", "DF")

    def fail(self, swap):
        swap._setPricingParams_Scen(self.bad, "DF", "DF")


class FailingOnAScenario(FailingAtSetUp):
    """the square root of EQ, set up over an archive where EQ is negative"""

    def __init__(self, archive, equity, hw_fixings):
        super().__init__(archive, equity, hw_fixings)
        self.bad = equity[1]["path"]
        self.refusal = ("the amount of the coupon paid %s of the receive leg is nan on scenario 0 "
                        "(payoff MathExpressionPayoffMC(sqrt(EQ)))" % self.grid.dates()[6].ISO())

    def coupons(self):
        d = self.grid.dates()
        return [m.core_ReturnCouponMC(d[6], N, d[3], m.core_MathExpressionPayoffMC("sqrt(EQ)"),
                                      CAL, DC)]


class FailingAtTheFinish(FailingAtSetUp):
    """an accrual coupon whose past part is worked out when built, and whose
    accrued amount, read at the finish, reads the fixings again: gone by then"""
    refusal = "Missing HW fixing for March 13th, 2024"
    fixings = ([REF - 2, REF - 1], [0.02, 0.03])

    def __init__(self, archive, equity, hw_fixings):
        super().__init__(archive, equity, hw_fixings)
        self.good = self.bad = archive["path"]
        self.store = hw_fixings

    def coupons(self):
        self.store(*self.fixings)
        d = self.grid.dates()
        return [m.core_ReturnAccrualCouponMC(d[3], N, hw(), REF - 2, d[3], CAL, DC)]

    def mend(self, swap):
        ql.IndexManager.instance().clearHistory("HW")
        self.store(*self.fixings)
        super().mend(swap)

    def fail(self, swap):
        ql.IndexManager.instance().clearHistory("HW")
        super().fail(swap)


@pytest.mark.parametrize("failing", [FailingAtSetUp, FailingOnAScenario, FailingAtTheFinish],
                         ids=["at set-up", "on a scenario", "at the finish"])
def test_a_failed_pricing_leaves_its_legs_and_coupons_as_fresh_ones(archive, equity_archives,
                                                                   hw_fixings, failing):
    case = failing(archive, equity_archives, hw_fixings)
    legs_of_swap = [m.core_VanillaLegInfo(c, ql.KRWCurrency())
                    for c in (legs(archive["grid"])[0], case.coupons())]
    swap = m.core_StructuredSwap(*legs_of_swap)
    case.mend(swap)
    assert np.isfinite(swap.NPV())
    before = [shown(leg) for leg in legs_of_swap]
    assert before[1][0] == ("leg_accrual", "leg_clean", "leg_npv")
    case.fail(swap)
    refused_each_time(swap, case.refusal)
    for leg in legs_of_swap:
        with pytest.raises(RuntimeError, match="^leg_npv not provided$"):
            leg._get_result_value("leg_npv")
    # the same coupons built afresh show the same
    for leg, coupons in zip(legs_of_swap, (legs(archive["grid"])[0], case.coupons())):
        assert shown(leg) == shown(m.core_VanillaLegInfo(coupons, ql.KRWCurrency()))
    # priced again where it priced: the first pricing's numbers
    case.mend(swap)
    swap.NPV()
    assert [shown(leg) for leg in legs_of_swap] == before


@pytest.mark.parametrize("kind, rate", [(m.core_ReturnAccrualCouponMC, False),
                                        (m.core_RateAccrualCouponMC, True)],
                         ids=["return accrual", "rate accrual"])
def test_a_zero_day_accrual_period_in_the_past_accrues_nothing(archive, hw_fixings, kind, rate):
    hw_fixings([REF - 5], [0.02])
    pay = archive["grid"].dates()[12]
    coupon = kind(pay, N, hw(), REF - 5, REF - 5, CAL, DC)
    assert coupon.accruedAmount() == 0.0
    swap = swap_over(archive["path"], [], [coupon])
    # as a period on or after today: the payoff at the grid point nearest it, the first
    amounts = N * archive["data"][:, 0, 0] * (DC.yearFraction(REF - 5, REF - 5) if rate else 1.0)
    values = amounts * numpy_discount(archive, pay)
    assert swap.NPV() == pytest.approx(values.mean(), rel=1e-12, abs=1e-9)
    assert swap.errorEstimate() == pytest.approx(values.std(ddof=1) / np.sqrt(N_SCEN), rel=1e-8,
                                                 abs=1e-9)
    assert swap._get_result_value("accrual") == 0.0
    assert coupon.amount() == pytest.approx(amounts.mean(), rel=1e-12, abs=1e-9)


def _rate(d, k):
    return (m.core_RateCouponMC(d[3], N, d[k], hw(), REF - 30, d[3], CAL, DC),
            lambda h: N * h * DC.yearFraction(REF - 30, d[3]), lambda h: h)


def _floating_in_arrears(d, k):
    # gearing and spread enter the amount, not the accrued rate
    return (m.core_FloatingRateCouponMC(d[3], N, 0, hw(), REF - 30, d[3], CAL, DC, 2.0, 0.01,
                                        True),
            lambda h: N * DC.yearFraction(REF - 30, d[3]) * (2.0 * h + 0.01), lambda h: h)


@pytest.mark.parametrize("build, k", [(_rate, 0), (_rate, 2), (_floating_in_arrears, 3)],
                         ids=["rate fixed today", "rate fixed ahead", "floating in arrears"])
def test_a_seasoned_coupon_whose_fixing_lies_ahead_is_priced(archive, build, k):
    d = archive["grid"].dates()
    coupon, amount, fixing = build(d, k)
    swap = swap_over(archive["path"], [], [coupon])
    h = archive["data"][:, 0, k]  # the fixing date is grid point k
    values = amount(h) * numpy_discount(archive, d[3])
    assert swap.NPV() == pytest.approx(values.mean(), rel=1e-12)
    assert swap.errorEstimate() == pytest.approx(values.std(ddof=1) / np.sqrt(N_SCEN), rel=1e-8)
    # the accrued amount: the elapsed share with the fixing's mean over the scenarios
    accrued = N * fixing(h).mean() * DC.yearFraction(REF - 30, REF)
    assert swap._get_result_value("accrual") == pytest.approx(accrued, rel=1e-12)
    assert coupon.accruedAmount() == pytest.approx(accrued, rel=1e-12)


@pytest.mark.parametrize("calendar", [ql.SouthKorea(ql.SouthKorea.KRX), ql.TARGET(),
                                      ql.NullCalendar()], ids=["KRX", "TARGET", "null"])
def test_an_accrual_coupon_reads_each_past_business_day_once(archive, hw_fixings, calendar):
    # from Saturday 24 February: 1 March is a holiday of the exchange, not of TARGET
    start, end, paid = REF - 20, archive["grid"].dates()[3], archive["grid"].dates()[6]
    past = [start + i for i in range(20)]
    values = np.random.default_rng(5).uniform(0.01, 0.05, len(past))
    hw_fixings(past + [start - 1, REF + 3], list(values) + [0.5, 0.9])  # never read: not in it
    coupon = m.core_ReturnAccrualCouponMC(paid, N, hw(), start, end, calendar, DC)
    swap = swap_over(archive["path"], [], [coupon])
    business = [v for day, v in zip(past, values) if calendar.isBusinessDay(day)]
    total = DC.yearFraction(start, end)
    accrued_rate = np.mean(business) * DC.yearFraction(start, REF) / total
    # the rest of the period from the path: the grid points nearest its dates, 0 and 3
    path_mean = archive["data"][:, 0, 0:4].mean(axis=1)
    amounts = N * (path_mean * DC.yearFraction(REF, end) / total + accrued_rate)
    assert swap._get_result_value("accrual") == pytest.approx(N * accrued_rate, rel=1e-12)
    assert swap.NPV() == pytest.approx((amounts * numpy_discount(archive, paid)).mean(), rel=1e-12)
