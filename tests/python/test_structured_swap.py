"""Coupons, legs and the structured swap from Python, priced over a stored
Hull-White archive and recomputed with numpy from the same archive."""

import os
import shutil
import time

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from structured_support import REF, STEPS, evaluation_date, make_archive  # noqa: F401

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
    """per-scenario pay and receive values: a coupon paid at time u (Actual/Actual
    ISDA from the evaluation date) is discounted with the discount factor at
    the last grid point before u, carried to u by the short rate there"""
    data, grid = archive["data"], archive["grid"]
    t = np.array(list(grid))
    r, d = data[:, 0, :], data[:, 1, :]
    pay = np.zeros(len(data))
    rec = np.zeros(len(data))
    for k, start, end in quarterly(grid):
        u = ql.ActualActual(ql.ActualActual.ISDA).yearFraction(REF, end)
        i = max(np.searchsorted(t, u) - 1, 0)
        df = d[:, i] * np.exp(-r[:, i] * (u - t[i])) / d[:, 0]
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
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()),
                                 m.core_VanillaLegInfo(floating, ql.KRWCurrency()))
    with pytest.raises(RuntimeError) as info:
        swap._setPricingParams_Scen(path, "nope", "DF")
    assert str(info.value) == ("discount item in scenario results file(" + path +
                               ") for leg is not found - nope")
    with pytest.raises(RuntimeError, match="^npz_load: Unable to open file "):
        swap._setPricingParams_Scen(str(tmp_path / "missing.npz"), "DF", "DF")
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
