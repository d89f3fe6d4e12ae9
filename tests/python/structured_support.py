"""A small Hull-White archive for the structured-product tests: the short rate
"HW" (row 0) and its discount factor "DF" (row 1), monthly for a year unless
given a grid of times."""

import calendar

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from conftest import TODAY as REF, const, generate

STEPS = 12


@pytest.fixture(autouse=True)
def evaluation_date(restore_evaluation_date):
    """the archive's reference date as the evaluation date, the previous one back afterwards"""
    ql.Settings.instance().evaluationDate = REF


def make_archive(path, scenarios, formulas=(), ref=REF, times=None, seed=3):
    """a Hull-White archive generated on `ref` from `seed`, with a formula calculation of HW
    (x1) after DF for each (name, formula) given, monthly or on the grid of `times` given;
    the evaluation date before is given back"""
    settings = ql.Settings.instance()
    saved = settings.evaluationDate
    settings.evaluationDate = ref
    curve = m.core_ZeroYieldCurveExt(
        ref, ["1Y", "5Y"], [0.03, 0.03], m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)
    hw = m.core_HullWhite1FModel("HW", curve, const(0.1), const(0.01))
    grid = (m.core_TimeDateGrid_Equal(ref, 1, STEPS) if times is None
            else m.core_TimeDateGrid_Times(ref, times))
    df = m.core_DiscountFactorCalc("DF", hw)
    extra = [m.core_MathExprFunctionWrapperCalc(name, [hw], f) for name, f in formulas]
    data = generate(path, [hw], grid, scenarios, seed=seed, calcs=[df] + extra)["data"]
    settings.evaluationDate = saved
    assert data.shape == (scenarios, 2 + len(extra), len(grid))
    return dict(res=m.core_ScenarioResult(str(path)), data=data, grid=grid, path=str(path))


def rate_swap(archive, notional=1e6):
    """a swap over the archive, set up on the evaluation date (which must be the archive's):
    a year of a fixed 3 % paid against HW received, one coupon each"""
    d = archive["grid"].dates()
    legs = [m.core_VanillaLegInfo([m.core_RateCouponMC(
        d[12], notional, d[0], payoff, d[0], d[12], ql.NullCalendar(), ql.Actual365Fixed())],
        ql.KRWCurrency()) for payoff in (m.core_ConstantPayoffMC(0.03), m.core_IndexPayoffMC("HW"))]
    swap = m.core_StructuredSwap(*legs)
    swap._setPricingParams_Scen(archive["path"], "DF", "DF")
    return swap


def swap_receiving(archive, coupons):
    """a swap receiving the coupons over the archive, discounted with "DF"; nothing paid
    (a coupon of no notional on HW, fixed on grid date 1 and paid on grid date 12)"""
    G = archive["grid"].dates()
    pay = m.core_VanillaLegInfo([m.core_ReturnCouponMC(
        G[12], 0.0, G[1], m.core_IndexPayoffMC("HW"), ql.NullCalendar(), ql.Actual365Fixed())],
        ql.KRWCurrency())
    swap = m.core_StructuredSwap(pay, m.core_VanillaLegInfo(coupons, ql.KRWCurrency()))
    swap._setPricingParams_Scen(archive["path"], "DF", "DF")
    return swap


def rate_swaps_after(day, paths=("a.npz", "b.npz")):
    """rate swaps over archives generated one and two days after `day`, each set up on its own
    day, and their values priced alone once the evaluation date is `day` again"""
    settings = ql.Settings.instance()
    swaps = []
    for shift, path in enumerate(paths, 1):
        archive = make_archive(path, 50, ref=day + shift)
        settings.evaluationDate = day + shift
        swaps.append(rate_swap(archive))
    settings.evaluationDate = day
    return swaps, [s.NPV() for s in swaps]


def numpy_discount(archive, date):
    """per scenario, the archive's discount to a payment on `date` as the swap
    engine takes it: the discount factor (row 1) at the last grid point before
    the date, carried to it by the short rate (row 0) there"""
    data, t = archive["data"], np.array(list(archive["grid"]))
    u = ql.ActualActual(ql.ActualActual.ISDA).yearFraction(REF, date)
    i = max(np.searchsorted(t, u) - 1, 0)
    return data[:, 1, i] * np.exp(-data[:, 0, i] * (u - t[i])) / data[:, 1, 0]


def date_text(d):
    """a date as QuantLib's messages write it: "May 14th, 2024" """
    n = d.dayOfMonth()
    suffix = "th" if 11 <= n <= 13 else {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th")
    return "%s %d%s, %d" % (calendar.month_name[d.month()], n, suffix, d.year())
