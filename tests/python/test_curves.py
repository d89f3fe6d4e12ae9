"""Curve inputs and yield curves from Python: the system's curves are
QuantLib YieldTermStructures and are checked against QuantLib's own."""
import gc
import math
from decimal import Decimal, localcontext
import os
import re
import sys

import numpy as np
import pytest
import QuantLib as ql

import murtaven as m

from conftest import hull_white

REF = ql.Date(15, ql.January, 2024)
KRX = ql.SouthKorea(ql.SouthKorea.KRX)
TENORS = ["3M", "1Y", "2Y", "5Y", "10Y"]
RATES = [0.030, 0.032, 0.035, 0.037, 0.040]


def zero_curve(interp=m.Interpolator1D_Linear, extrap=m.Extrapolator1D_FlatForward,
               tenors=TENORS, rates=RATES):
    return m.core_ZeroYieldCurveExt(REF, tenors, rates, interp, extrap, KRX,
                                    ql.Actual365Fixed(), ql.ModifiedFollowing, ql.Continuous)


def ql_zero_curve():
    dates = [REF] + [KRX.advance(REF, ql.Period(t), ql.ModifiedFollowing) for t in TENORS]
    return ql.ZeroCurve(dates, [RATES[0]] + RATES, ql.Actual365Fixed(), KRX)


pytestmark = pytest.mark.usefixtures("restore_evaluation_date")


CCP_TENORS = ["1D", "3M", "6M", "1Y", "2Y", "5Y"]
CCP_KINDS = ["cash", "Cash", "swap", "SWAP", "Swap", "swap"]
CCP_QUOTES = [0.030, 0.031, 0.032, 0.033, 0.034, 0.035]


def ccp_curve(extrapolation, quotes=CCP_QUOTES, settle=False):
    return m.core_BootstapSwapCurveCCP(REF, CCP_TENORS, CCP_KINDS, quotes, m.Interpolator1D_Linear,
                                       extrapolation, "IRSKRW_KRCCP", settle)


# ---- kinds, extrapolations, quotes ----

def test_kind_constants():
    interp = ["BackwardFlat", "ForwardFlat", "Linear", "LogLinear", "CubicNaturalSpline",
              "LogcubicNaturalSpline", "MonotonicCubicNaturalSpline",
              "MonotonicLogCubicNaturalSpline", "KrugerCubic", "KrugerlogCubic",
              "FritschButlandCubic", "FritschButlandlogCubic", "Parabolic", "LogParabolic",
              "MonotonicParabolic", "MonotonicLogParabolic"]
    expected = {"Interpolator1D_" + n: i + 1 for i, n in enumerate(interp)}
    expected.update(Interpolator2D_BackwardflatLinear=1, Interpolator2D_Bilinear=2,
                    Interpolator2D_Bicubic=3, Extrapolator1D_FlatForward=1,
                    Extrapolator1D_FlatSpot=2, Extrapolator1D_SmithWilson=3,
                    MarketCurveRate_Cash=0, MarketCurveRate_Swap=1, MarketCurveRate_Bond=2)
    for name, value in expected.items():
        assert getattr(m, name) == value, name
    assert m.Interpolator1D.KrugerlogCubic == 10
    assert m.Extrapolator1D.SmithWilson == 3
    assert isinstance(m.Interpolator2D(), m.Interpolator2D)


@pytest.mark.parametrize("text,kind", [("spot", 2), ("Forward", 1), ("SPOT", 2)])
def test_flat_extrapolation_kinds(text, kind):
    e = m.FlatExtrapolation(text)
    assert e.type() == kind
    assert isinstance(e, m.Extrapolation) and bool(e)


@pytest.mark.parametrize("text", [" spot", "spot ", "", "FLAT"])
def test_flat_extrapolation_refuses(text):
    with pytest.raises(RuntimeError, match="^unknown rate type$"):
        m.FlatExtrapolation(text)


def test_extrapolation_handles():
    with pytest.raises(TypeError, match="argument 1 of type 'std::string'"):
        m.FlatExtrapolation(1)
    sw = m.SmithWilsonExtrapolation(1, 0)
    assert sw.type() == 3 and isinstance(sw, m.Extrapolation)
    for alpha in (0, -0.1, float("nan")):
        with pytest.raises(RuntimeError, match="^alpha must be positive$"):
            m.SmithWilsonExtrapolation(alpha, 0.042)
    for ufr in (-1.0, float("nan")):
        with pytest.raises(RuntimeError, match="^ufr must be greater than -1$"):
            m.SmithWilsonExtrapolation(0.1, ufr)
    empty = m.Extrapolation()
    assert not empty
    with pytest.raises(RuntimeError, match=r"^Boost assertion failed: px != 0$"):
        empty.type()


def test_market_curve_rate():
    q = m.MarketCurveRate("xx", 1, m.MarketCurveRate_Cash)
    assert (q.tenor, q.rate, q.rateType) == ("xx", 1.0, 0)
    assert isinstance(q.rate, float)
    with pytest.raises(RuntimeError, match="^rateType is not a market-curve rate type: 7$"):
        m.MarketCurveRate("xx", 1, 7)
    q.rate, q.tenor, q.rateType = 0.02, "1Y", m.MarketCurveRate_Bond
    assert (q.tenor, q.rate, q.rateType) == ("1Y", 0.02, 2)
    with pytest.raises(OverflowError):
        m.MarketCurveRate("1Y", 0.01, 2**31)
    with pytest.raises(TypeError):
        m.MarketCurveRate()


def test_market_curve_rate_vector():
    v = m.MarketCurveRateVector(2)
    assert [(e.tenor, e.rate, e.rateType) for e in v] == [("0D", 0.0, 1)] * 2
    v.reserve(3)  # the append below must not move the element under the view
    view = v[0]
    view.rate = 0.5
    assert v[0].rate == 0.5
    for e in v:  # iteration gives copies
        e.rate = 9.0
    assert v[1].rate == 0.0
    v.append(m.MarketCurveRate("5Y", 0.04, m.MarketCurveRate_Swap))
    popped = v.pop()
    popped.rate = 1.0
    assert len(v) == 2 and popped.tenor == "5Y"
    # the view keeps its container alive
    del v
    gc.collect()
    assert view.rate == 0.5
    with pytest.raises(ValueError, match="invalid null reference in method "
                       "'MarketCurveRateVector_append', argument 2 of type "
                       r"'std::vector< MarketCurveRate >::value_type const &'"):
        m.MarketCurveRateVector().append(None)
    with pytest.raises(IndexError):
        m.MarketCurveRateVector().front()


# ---- zero and discount-factor curves ----

def test_zero_curve_matches_quantlib():
    ours, oracle = zero_curve(), ql_zero_curve()
    assert isinstance(ours, ql.YieldTermStructure) and isinstance(ours, m.YieldCurveExt)
    assert ours.referenceDate() == REF
    assert ours.dayCounter() == ql.Actual365Fixed()
    assert ours.allowsExtrapolation()
    last = oracle.maxTime()
    t = 0.0
    while t <= last:
        assert ours.discount(t) == pytest.approx(oracle.discount(t), abs=1e-14)
        t += 0.1
    # beyond the last tenor: flat forward, continuous there
    assert ours.discount(last + 1e-9) == pytest.approx(ours.discount(last), abs=1e-10)
    f1 = ours.forwardRate(last + 1, last + 2, ql.Continuous).rate()
    f2 = ours.forwardRate(last + 20, last + 21, ql.Continuous).rate()
    assert f1 == pytest.approx(f2, abs=1e-12)


def test_curve_inside_quantlib():
    curve = zero_curve(extrap=m.Extrapolator1D_SmithWilson)
    handle = ql.YieldTermStructureHandle(curve)
    assert handle.discount(3.0) == curve.discount(3.0)
    relinkable = ql.RelinkableYieldTermStructureHandle()
    relinkable.linkTo(curve)
    spread = ql.ZeroSpreadedTermStructure(relinkable, ql.QuoteHandle(ql.SimpleQuote(0.01)))
    assert spread.zeroRate(2.0, ql.Continuous).rate() == pytest.approx(
        curve.zeroRate(2.0, ql.Continuous).rate() + 0.01, abs=1e-12)
    ql.HullWhite(handle, 0.05, 0.01)

    # a bond priced by QuantLib's engine on our curve and on QuantLib's curve
    ql.Settings.instance().evaluationDate = REF
    schedule = ql.Schedule(REF, REF + ql.Period("7Y"), ql.Period("6M"), KRX, ql.ModifiedFollowing,
                           ql.ModifiedFollowing, ql.DateGeneration.Backward, False)
    bond = ql.FixedRateBond(0, 100.0, schedule, [0.035], ql.Actual365Fixed())
    bond.setPricingEngine(ql.DiscountingBondEngine(ql.YieldTermStructureHandle(zero_curve())))
    ours = bond.cleanPrice()
    bond.setPricingEngine(ql.DiscountingBondEngine(ql.YieldTermStructureHandle(ql_zero_curve())))
    assert ours == pytest.approx(bond.cleanPrice(), abs=1e-10)

    # the curve outlives its Python object while a handle holds it
    keep = ql.YieldTermStructureHandle(zero_curve())
    gc.collect()
    assert keep.discount(1.0) == pytest.approx(ql_zero_curve().discount(1.0), abs=1e-14)


def test_smith_wilson_parameters_and_notification():
    curve = zero_curve(extrap=m.Extrapolator1D_SmithWilson)
    assert (curve.smithwilsonAlpha(), curve.smithwilsonUFR()) == (0.14, 0.042)
    assert curve.forwardRate(150, 151, ql.Continuous).rate() == pytest.approx(math.log(1.042), abs=1e-4)

    # an instrument priced beyond the last tenor sees the change
    ql.Settings.instance().evaluationDate = REF
    schedule = ql.Schedule(REF, REF + ql.Period("30Y"), ql.Period("1Y"), ql.NullCalendar(),
                           ql.Unadjusted, ql.Unadjusted, ql.DateGeneration.Backward, False)
    bond = ql.FixedRateBond(0, 100.0, schedule, [0.03], ql.Actual365Fixed())
    bond.setPricingEngine(ql.DiscountingBondEngine(ql.YieldTermStructureHandle(curve)))
    before = bond.NPV()
    curve.setSmithwilsonParameter(0.2, 0.05)
    assert (curve.smithwilsonAlpha(), curve.smithwilsonUFR()) == (0.2, 0.05)
    assert bond.NPV() != before

    with pytest.raises(RuntimeError, match="^alpha must be positive$"):
        curve.setSmithwilsonParameter(0, 0.03)
    assert (curve.smithwilsonAlpha(), curve.smithwilsonUFR()) == (0.2, 0.05)


@pytest.mark.parametrize("extrap", [m.Extrapolator1D_FlatForward, m.Extrapolator1D_FlatSpot])
def test_smith_wilson_operations_on_other_kinds(extrap):
    curve = zero_curve(extrap=extrap)
    msg = "^curve's extrapolation trait must be smithwilson$"
    with pytest.raises(RuntimeError, match=msg):
        curve.setSmithwilsonParameter(0.1, 0.03)
    with pytest.raises(RuntimeError, match=msg):
        curve.smithwilsonAlpha()
    with pytest.raises(RuntimeError, match=msg):
        curve.smithwilsonUFR()


def test_flat_spot_keeps_last_zero_rate():
    curve = zero_curve(extrap=m.Extrapolator1D_FlatSpot)
    last = ql_zero_curve().maxTime()
    for t in (last + 0.5, 40.0, 90.0):
        assert curve.zeroRate(t, ql.Continuous).rate() == pytest.approx(0.040, abs=1e-12)


def test_forward_flat_curve_extrapolates_flat_forward_from_its_last_node():
    # a forward-flat curve takes its last rate (3.2 %) only at its last tenor,
    # and continues with it: the zero rate stays 3.2 % beyond
    curve = m.core_ZeroYieldCurveExt(REF, ["1Y", "2Y", "5Y", "10Y"], [0.02, 0.023, 0.028, 0.032],
                                     m.Interpolator1D_ForwardFlat, m.Extrapolator1D_FlatForward,
                                     ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted,
                                     ql.Continuous)
    last = ql.Actual365Fixed().yearFraction(REF, REF + ql.Period("10Y"))
    assert curve.discount(10.0) == pytest.approx(math.exp(-0.028 * 10.0), rel=1e-14)
    for t in (last, last + 0.01, 10.5, 15.0, 60.0):
        assert curve.discount(t) == pytest.approx(math.exp(-0.032 * t), rel=1e-12), t
        assert curve.zeroRate(t, ql.Continuous).rate() == pytest.approx(0.032, abs=1e-12), t
    for t in (last + 0.01, 10.5, 15.0):
        assert curve.forwardRate(t, t + 1.0, ql.Continuous).rate() == pytest.approx(0.032, abs=1e-12)


def test_zero_curve_failures(capfd):
    with pytest.raises(RuntimeError, match="^periods size is not same data size$"):
        zero_curve(tenors=["1M", "1Y", "2Y"], rates=[0.01, 0.02])
    out = capfd.readouterr().out
    assert out.startswith("YieldCurveExt input - dump \n")
    assert "\nperiods_ : 0\n" in out
    assert "\ndata_ : 2, 0.01, 0.02\n" in out
    assert "\ncalendar : South-Korea exchange\n" in out
    assert out.endswith("YieldCurveExt message : periods size is not same data size\n\n")

    with pytest.raises(RuntimeError, match="^periods is empty$"):
        zero_curve(tenors=[], rates=[])
    with pytest.raises(RuntimeError, match=r"^unknown Interpolator1D \(99\)$"):
        zero_curve(interp=99)
    assert capfd.readouterr().out.endswith("interpolator1DType : ")
    with pytest.raises(RuntimeError, match=r"^unknown Extrapolator1D \(0\)$"):
        zero_curve(extrap=0)
    with pytest.raises(RuntimeError, match="period string length must be at least 2"):
        zero_curve(tenors=["1"], rates=[0.01])
    with pytest.raises(ValueError, match="invalid null reference in method "
                       "'new_core_ZeroYieldCurveExt', argument 6 of type 'Calendar'"):
        m.core_ZeroYieldCurveExt(REF, ["1Y"], [0.01], 3, 1, None, ql.Actual365Fixed(),
                                 ql.ModifiedFollowing, ql.Continuous)
    with pytest.raises(ValueError, match="invalid null reference"):
        m._murtaven.YieldCurveExt_smithwilsonAlpha(None)
    capfd.readouterr()


def test_discount_factor_curve():
    dfs = [0.95, 0.90, 0.78]
    curve = m.core_DiscountFactorCurveExt(REF, ["1Y", "2Y", "5Y"], dfs, m.Interpolator1D_Linear,
                                          m.Extrapolator1D_FlatForward, "KTB")
    for tenor, df in zip(["1Y", "2Y", "5Y"], dfs):
        d = KRX.advance(REF, ql.Period(tenor), ql.ModifiedFollowing)
        assert curve.discount(d) == pytest.approx(df, abs=1e-14)
    with pytest.raises(RuntimeError, match="^unknown familyname :KRW"):
        m.core_DiscountFactorCurveExt(REF, ["1Y"], [0.95], 3, 1, "KRW")


# ---- CCP bootstrap ----

def test_ccp_curve_reprices_its_swaps():
    curve = ccp_curve(m.FlatExtrapolation("forward"))
    assert isinstance(curve, ql.YieldTermStructure)
    assert curve.referenceDate() == REF
    ql.Settings.instance().evaluationDate = REF
    for tenor, rate in [("1Y", 0.033), ("2Y", 0.034), ("5Y", 0.035)]:
        end = KRX.advance(REF, ql.Period(tenor), ql.ModifiedFollowing)
        schedule = ql.Schedule(REF, end, ql.Period("3M"), KRX, ql.ModifiedFollowing,
                               ql.ModifiedFollowing, ql.DateGeneration.Forward, False)
        bond = ql.FixedRateBond(0, 100.0, schedule, [rate], ql.Actual365Fixed())
        bond.setPricingEngine(ql.DiscountingBondEngine(ql.YieldTermStructureHandle(curve)))
        assert bond.cleanPrice() == pytest.approx(100.0, abs=1e-10), tenor


def test_ccp_settlement_date():
    friday = ql.Date(19, ql.January, 2024)
    curve = m.core_BootstapSwapCurveCCP(friday, CCP_TENORS, CCP_KINDS, CCP_QUOTES, 3,
                                        m.FlatExtrapolation("spot"), "IRSKRW_KRCCP", True)
    assert curve.referenceDate() == ql.Date(22, ql.January, 2024)


def test_ccp_shares_the_callers_extrapolation():
    sw = m.SmithWilsonExtrapolation(0.1, 0.04)
    first = ccp_curve(sw)
    assert first.smithwilsonAlpha() == 0.1
    before = first.discount(30.0)
    # one object refitted to a second curve: the first extrapolates with it too
    ccp_curve(sw, quotes=[q + 0.01 for q in CCP_QUOTES])
    assert first.discount(30.0) != before
    assert first.discount(2.0) == pytest.approx(ccp_curve(m.SmithWilsonExtrapolation(0.1, 0.04)).discount(2.0),
                                                abs=1e-14)


def test_ccp_failures():
    ff = m.FlatExtrapolation("forward")
    with pytest.raises(RuntimeError, match="^tenors num is not equal to rateTypes num$"):
        m.core_BootstapSwapCurveCCP(REF, ["3M", "6M"], ["cash"], [0.01, 0.02], 3, ff, "IRSKRW_KRCCP", False)
    with pytest.raises(RuntimeError, match="^rateTypes num is not equal to quotes num$"):
        m.core_BootstapSwapCurveCCP(REF, ["3M", "6M"], ["cash", "swap"], [0.01], 3, ff, "IRSKRW_KRCCP", False)
    with pytest.raises(RuntimeError, match="^unknown type : FRA$"):
        m.core_BootstapSwapCurveCCP(REF, ["3M", "6M"], ["cash", "FRA"], [0.01, 0.02], 3, ff,
                                    "IRSKRW_KRCCP", False)
    with pytest.raises(RuntimeError, match="^quotes is empty$"):
        m.core_BootstapSwapCurveCCP(REF, [], [], [], 3, ff, "IRSKRW_KRCCP", False)
    with pytest.raises(RuntimeError, match="^not enough points to interpolate"):
        m.core_BootstapSwapCurveCCP(REF, ["1Y"], ["swap"], [0.01], 3, ff, "IRSKRW_KRCCP", False)
    with pytest.raises(RuntimeError, match=r"^Boost assertion failed: px != 0$"):
        m.core_BootstapSwapCurveCCP(REF, ["3M", "6M"], ["cash", "swap"], [0.01, 0.02], 3,
                                    m.Extrapolation(), "IRSKRW_KRCCP", False)
    with pytest.raises(TypeError, match="argument 8 of type 'bool'"):
        m.core_BootstapSwapCurveCCP(REF, ["3M", "6M"], ["cash", "swap"], [0.01, 0.02], 3, ff,
                                    "IRSKRW_KRCCP", 1)


# ---- discount factors that are not positive ----
#
# Smith-Wilson's own arithmetic turns a curve far above its ultimate forward
# rate negative some way beyond its last tenor: the zero curve of 2, 5, 10 and
# 15 % at 1, 5, 10 and 20 years (the default alpha 0.14 and ufr 4.2 %) after
# 30.14 years, and the bootstrapped curve of quotes rising from 0.5 % to 12 %
# extrapolated with alpha 0.1 and ufr 2 % after 20.78 years. The curve refuses
# every read from such a discount factor, naming the time, the value and the
# parameters, and gives the others bit for bit as before.
#
# The values these refusals print to six digits (and the generations' below)
# lie at least 3.7e-13 from where their sixth digit would turn on the zero
# curve, 8e-11 on the bootstrap: far beyond what moves them where a
# processor's exponentials differ in their last bits or long double is no
# wider than double (1e-17 on the zero curve's four nodes; the bootstrap's
# solver stops within 1e-12 of its quotes, which its fit carries one to one),
# so the texts are kept whole. The value refused is checked against the exact
# fit within what an accepted fit promises.

STEEP_REF = ql.Date(15, ql.March, 2024)
STEEP_TENORS = ["1Y", "5Y", "10Y", "20Y"]
STEEP_RATES = [0.02, 0.05, 0.10, 0.15]
RISING_TENORS = ["3M", "6M", "1Y", "2Y", "3Y", "5Y", "10Y", "20Y"]
RISING_QUOTES = [0.005, 0.01, 0.02, 0.03, 0.05, 0.07, 0.10, 0.12]


def steep_zero_curve():
    return m.core_ZeroYieldCurveExt(STEEP_REF, STEEP_TENORS, STEEP_RATES, m.Interpolator1D_Linear,
                                    m.Extrapolator1D_SmithWilson, ql.NullCalendar(),
                                    ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)


def rising_bootstrap():
    return m.core_BootstapSwapCurveCCP(STEEP_REF, RISING_TENORS, ["cash"] + ["swap"] * 7,
                                       RISING_QUOTES, m.Interpolator1D_Linear,
                                       m.SmithWilsonExtrapolation(0.1, 0.02), "irskrw_krccp",
                                       False)


def smith_wilson(times, dfs, alpha, ufr):
    """An independent Smith-Wilson fit, in the textbook's terms: the discount
    function exp(-w u) + sum_j zeta_j W(u, t_j) through `dfs` at `times`, with
    w = ln(1 + ufr) and W(u, t) = exp(-w (u + t)) (alpha min(u, t) -
    exp(-alpha max(u, t)) sinh(alpha min(u, t)))."""
    w = math.log1p(ufr)
    t = np.asarray(times, dtype=float)

    def wilson(u, v):
        u, v = np.asarray(u, dtype=float)[:, None], v[None, :]
        low, high = np.minimum(u, v), np.maximum(u, v)
        return np.exp(-w * (u + v)) * (alpha * low - np.exp(-alpha * high) * np.sinh(alpha * low))

    zeta = np.linalg.solve(wilson(t, t), np.asarray(dfs) - np.exp(-w * t))
    return lambda u: float(np.exp(-w * u) + wilson([u], t) @ zeta)


# What an accepted Smith-Wilson fit promises from its last time on: within
# 1e-8 of the exact fit, relative to the discount factor where that exceeds 1
# (esg/termstructures/extrapolation.hpp). It holds on any processor, and where
# long double is no wider than double: a fit that cannot keep it is refused.
PROMISE = 1e-8


def rising_bootstrap_times(curve):
    """the bootstrap's quarterly nodes (KRX, Modified Following) up to its
    20-year quote"""
    last = KRX.advance(STEEP_REF, ql.Period("20Y"), ql.ModifiedFollowing)
    dates = [KRX.advance(STEEP_REF, ql.Period(3 * k, ql.Months), ql.ModifiedFollowing)
             for k in range(1, 81)]
    times = [curve.timeFromReference(d) for d in dates if d <= last]
    assert len(times) == 80 and times[-1] == curve.maxTime()
    return times


def steep_zero_exact(curve):
    """the fit in 60 digits through the zero curve's nodes, at the discount
    factors the curve gives there"""
    dc, cal = ql.Actual365Fixed(), ql.NullCalendar()
    times = [dc.yearFraction(STEEP_REF, cal.advance(STEEP_REF, ql.Period(p))) for p in STEEP_TENORS]
    return decimal_smith_wilson(times, [curve.discount(t) for t in times], 0.14, 0.042)


def rising_bootstrap_exact(curve):
    """the fit in 60 digits through the bootstrap's nodes, at the discount
    factors the curve gives there"""
    times = rising_bootstrap_times(curve)
    return decimal_smith_wilson(times, [curve.discount(t) for t in times], 0.1, 0.02)


def exactly(text):
    """a pattern that matches `text` and nothing else"""
    return "^%s$" % re.escape(text)


def refused_factor(error, source):
    """the discount factor a curve's refusal from `source` names, which must be
    the whole of the refusal's text"""
    found = re.fullmatch(r"non-positive discount factor (\S+) at time \S+ from " + re.escape(source),
                         str(error))
    assert found, str(error)
    return float(found.group(1))


def printed_near(printed, exact):
    """that a value printed to six digits lies within an accepted fit's promise
    of `exact`, and the half unit of its sixth digit"""
    rounding = 0.5 * 10.0 ** (math.floor(math.log10(abs(printed))) - 5)
    return abs(printed - exact) <= PROMISE * max(1.0, abs(exact)) + rounding


STEEP_CASES = {
    # the curve, its fit in 60 digits, the times it is read at (the last ones
    # beyond its last tenor, before the turn), and a time past the turn with
    # its refusal
    "zero": (steep_zero_curve, steep_zero_exact, (1.0, 7.5, 20.0, 25.0, 30.0, 30.14),
             40.0, "non-positive discount factor -0.0052202 at time 40 from the Smith-Wilson "
                   "extrapolation (alpha 0.14, ufr 0.042)"),
    "bootstrap": (rising_bootstrap, rising_bootstrap_exact, (1.0, 7.5, 20.0, 20.5, 20.77),
                  25.0, "non-positive discount factor -0.0503965 at time 25 from the "
                        "Smith-Wilson extrapolation (alpha 0.1, ufr 0.02)"),
}


@pytest.mark.parametrize("kind", sorted(STEEP_CASES))
def test_a_negative_smith_wilson_discount_factor_is_refused(today, kind):
    build, exact_fit, reads, past, text = STEEP_CASES[kind]
    curve = build()
    exact = exact_fit(curve)
    before = [curve.discount(t) for t in reads]
    # the factors beyond the last tenor and the value refused are Smith-Wilson's
    # own: they lie within what an accepted fit promises of the exact fit
    beyond = [(t, d) for t, d in zip(reads, before) if t > curve.maxTime()]
    assert beyond
    for t, d in beyond:
        assert d == pytest.approx(exact(t), rel=PROMISE, abs=PROMISE), t
    with pytest.raises(RuntimeError, match=exactly(text)) as refusal:
        curve.discount(past)
    source = "the Smith-Wilson extrapolation (alpha %g, ufr %g)" % (
        curve.smithwilsonAlpha(), curve.smithwilsonUFR())
    assert exact(past) < 0.0 and printed_near(refused_factor(refusal.value, source), exact(past))

    uses = {"zero rate": lambda t: curve.zeroRate(t, ql.Continuous),
            "forward rate": lambda t: curve.forwardRate(curve.maxTime(), t, ql.Continuous),
            "Hull-White bond": lambda t: hull_white("hw", curve).model_discountBond(0.0, t, 0.03)}
    for name, use in uses.items():
        with pytest.raises(RuntimeError, match=exactly(text)):
            use(past)
        # the reads before the turn give what they gave, bit for bit, after a refusal too
        assert [curve.discount(t).hex() for t in reads] == [d.hex() for d in before], name

    # a QuantLib engine pricing a payment past the turn meets the curve's refusal at its date
    maturity = STEEP_REF + ql.Period(int(past), ql.Years)
    bond = ql.ZeroCouponBond(0, ql.NullCalendar(), 100.0, maturity)
    bond.setPricingEngine(ql.DiscountingBondEngine(ql.YieldTermStructureHandle(curve)))
    with pytest.raises(RuntimeError, match="^non-positive discount factor -") as direct:
        curve.discount(maturity)
    with pytest.raises(RuntimeError, match=exactly(str(direct.value))):
        bond.NPV()


GENERATION_REFUSALS = {
    "zero": "non-positive discount factor -2.61523e-05 at time 30.1621 from the Smith-Wilson "
            "extrapolation (alpha 0.14, ufr 0.042)",
    "bootstrap": "non-positive discount factor -0.000842977 at time 20.8306 from the "
                 "Smith-Wilson extrapolation (alpha 0.1, ufr 0.02)"}


def monthly_generator(path, model, years, calc=None):
    """a generation of `model` with `calc`, its discount factor unless given"""
    grid = m.core_TimeDateGrid_Equal(STEEP_REF, years, 12)
    rsg = m.core_Rsg(200, len(grid) - 1, 7, 0, False, "pseudo", "mersennetwister", "invnormal")
    return m.core_ScenarioGenerator2([model], [calc or m.core_DiscountFactorCalc("df", model)],
                                     [[1.0]], grid, rsg, str(path), False, "h", "{}")


@pytest.mark.parametrize("kind, years, short", [("zero", 40, 30), ("bootstrap", 25, 20)])
def test_a_generation_past_the_turn_is_refused_and_leaves_no_archive(today, tmp_path, kind, years,
                                                                      short):
    """The generator prepares its model on the grid when it is built: the
    refusal comes then, before a file is opened."""
    build = STEEP_CASES[kind][0]
    path = tmp_path / "s.npz"
    model = hull_white("hw", build())
    with pytest.raises(RuntimeError, match=exactly(GENERATION_REFUSALS[kind])):
        monthly_generator(path, model, years)
    assert os.listdir(tmp_path) == []
    # over a grid that ends before the turn, the model refused writes what a new one writes
    m.generate_checked(monthly_generator(path, model, short))
    written = path.read_bytes()
    m.generate_checked(monthly_generator(path, hull_white("hw", build()), short))
    assert path.read_bytes() == written
    assert np.isfinite(np.load(path)["data"]).all()


def test_a_curve_value_calculation_past_the_turn_is_refused_by_its_generation(today, tmp_path,
                                                                              capfd):
    """A calculation reads its curve only as the generation runs: its
    generator is built, and the generation fails."""
    path = tmp_path / "s.npz"
    calc = m.core_YieldCurveValueCalc("v", steep_zero_curve(), "discount", ql.Continuous)
    generator = monthly_generator(path, hull_white("hw"), 40, calc)
    assert generator.generate() == -1
    text = ("calculation v: non-positive discount factor -2.62253e-05 at time 30.1622 from the "
            "Smith-Wilson extrapolation (alpha 0.14, ufr 0.042)")
    assert generator.lastError() == text
    assert capfd.readouterr().out == text + "\n"
    with pytest.raises(RuntimeError, match=exactly(text)):
        m.generate_checked(generator)
    assert os.listdir(tmp_path) == []


def test_a_curve_turned_negative_after_the_generator_was_built_fails_its_generation(
        today, tmp_path, capfd):
    """New Smith-Wilson parameters reach the model through the curve's
    notification; the generation then reports the refusal as its failure."""
    curve = steep_zero_curve()
    curve.setSmithwilsonParameter(0.5, 0.042)          # positive to 40 years
    path = tmp_path / "s.npz"
    model = hull_white("hw", curve)
    generator = monthly_generator(path, model, 40)
    curve.setSmithwilsonParameter(0.14, 0.042)
    assert generator.generate() == -1
    text = GENERATION_REFUSALS["zero"]
    assert generator.lastError() == text
    assert capfd.readouterr().out == text + "\n"
    with pytest.raises(RuntimeError, match=exactly(text)):
        m.generate_checked(generator)
    assert os.listdir(tmp_path) == []
    # the parameters put back, the same generator writes what a new one writes
    curve.setSmithwilsonParameter(0.5, 0.042)
    m.generate_checked(generator)
    written = path.read_bytes()
    m.generate_checked(monthly_generator(path, hull_white("hw", curve), 40))
    assert path.read_bytes() == written


# ---- Smith-Wilson over many nodes ----
#
# A quarterly curve to 60 years and more makes a badly conditioned Wilson
# matrix (a condition of 8e9 to 1e12 in these cases). Solved by Cholesky, the
# fit agrees with numpy's solve of the same system beyond the last tenor within
# what an accepted fit promises (numpy's solve lies within 6e-14 of a 60-digit
# one there, and the fit within 2e-15 with x87's long double; an explicit
# inverse ended 4e-9 and 5e-6 from numpy on the two 60-year curves, and could
# not fit the 120-year one at all), meets the curve at its last tenor, and
# writes nothing to standard error.

LONG_QUARTERLY = {
    # years, flat zero rate, alpha, ufr, years beyond the last tenor to compare
    # (before the turn through zero)
    "60Y 3 %, alpha 0.05, ufr 3.6 %": (60, 0.03, 0.05, 0.036, (0.25, 1, 5, 20, 40)),
    "60Y 9 %, alpha 0.05, ufr 1 %": (60, 0.09, 0.05, 0.01, (0.25, 1, 5, 10, 15)),
    "120Y 5 %, the default alpha and ufr": (120, 0.05, 0.14, 0.042, (0.25, 1, 5, 20, 40)),
}


@pytest.mark.parametrize("case", sorted(LONG_QUARTERLY))
def test_a_long_quarterly_smith_wilson_fit_matches_numpy_and_meets_its_curve(today, capfd, case):
    years, rate, alpha, ufr, beyond = LONG_QUARTERLY[case]
    dc, cal = ql.Actual365Fixed(), ql.NullCalendar()
    tenors = ["%dM" % (3 * k) for k in range(1, 4 * years + 1)]
    curve = m.core_ZeroYieldCurveExt(STEEP_REF, tenors, [rate] * len(tenors),
                                     m.Interpolator1D_Linear, m.Extrapolator1D_SmithWilson, cal, dc,
                                     ql.Unadjusted, ql.Continuous)
    curve.setSmithwilsonParameter(alpha, ufr)
    times = [dc.yearFraction(STEEP_REF, cal.advance(STEEP_REF, ql.Period(p))) for p in tenors]
    last = curve.maxTime()
    assert times[-1] == last
    fit = smith_wilson(times, [math.exp(-rate * t) for t in times], alpha, ufr)
    for t in beyond:
        assert curve.discount(last + t) == pytest.approx(fit(last + t), rel=PROMISE, abs=PROMISE), t
    # the extrapolation takes over from the interpolation without a step
    # (6e-7 of the discount factor for the 9 % curve with an explicit inverse)
    assert curve.discount(math.nextafter(last, math.inf)) == pytest.approx(
        curve.discount(last), rel=1e-11, abs=0.0)
    assert capfd.readouterr().err == ""


# ---- Smith-Wilson at the edges of double precision ----
#
# Against a fit in 60 digits, the textbook's Wilson system solved by Gaussian
# elimination in Decimal: a fit the curve accepts keeps its promise beyond the
# last tenor (measured within 4.2e-14 of it where long double is wider than
# double, 8.7e-12 where it is not) and continues the curve there without a
# step, at the edges as over the range users work in;
# a fit double precision cannot make is refused, naming alpha, the ufr and why,
# and the curve keeps the fit it had. A ufr of 100 % makes a Wilson matrix of
# entries down to 1e-72, whose factorization once zeroed pivots and accepted
# steps of 113 % at the last tenor; a ufr far below the curve's rates leaves
# P (1 + ufr)^t no digits beside 1; a tiny alpha makes every Wilson function
# the same to double precision.

def decimal_smith_wilson(times, dfs, alpha, ufr):
    """the discount function exp(-w u) + sum_j zeta_j W(u, t_j) through `dfs` at
    `times`, w = ln(1 + ufr), W(u, t) = exp(-w (u + t)) (alpha min(u, t) -
    exp(-alpha max(u, t)) sinh(alpha min(u, t))), in 60 digits"""
    with localcontext() as ctx:
        ctx.prec = 60
        a, w = Decimal(alpha), (1 + Decimal(ufr)).ln()
        t = [Decimal(x) for x in times]
        grow = [(a * x).exp() for x in t]
        decay = [(-w * x).exp() for x in t]

        def wilson(i, j):
            lo, hi = (i, j) if t[i] <= t[j] else (j, i)
            return decay[i] * decay[j] * (a * t[lo] - (grow[lo] - 1 / grow[lo]) / (2 * grow[hi]))

        # W is symmetric and stays so as it is eliminated: the upper triangle
        # and the right-hand side are all that is kept
        n = len(t)
        rows = [[None] * i + [wilson(i, j) for j in range(i, n)] + [Decimal(dfs[i]) - decay[i]]
                for i in range(n)]
        for k in range(n):
            pivot = rows[k]
            for i in range(k + 1, n):
                f = pivot[i] / pivot[k]
                rows[i][i:] = [x - f * y for x, y in zip(rows[i][i:], pivot[i:])]
        zeta = [Decimal(0)] * n
        for i in reversed(range(n)):
            zeta[i] = (rows[i][n] - sum(rows[i][j] * zeta[j] for j in range(i + 1, n))) / rows[i][i]

    def discount(u):
        with localcontext() as ctx:
            ctx.prec = 60
            u = Decimal(u)
            total = (-w * u).exp()
            for x, g, d, z in zip(t, grow, decay, zeta):
                g_lo, g_hi, lo = (g, (a * u).exp(), x) if x <= u else ((a * u).exp(), g, u)
                total += z * d * (-w * u).exp() * (a * lo - (g_lo - 1 / g_lo) / (2 * g_hi))
            return float(total)
    return discount


def rising_curve(years, per_year=1):
    """zero rates rising from 1 % to 4 % at `per_year` tenors a year up to
    `years` years (Actual/365 Fixed, no calendar), with the times and discount
    factors the fit is made of"""
    dc, cal = ql.Actual365Fixed(), ql.NullCalendar()
    n = years * per_year
    tenors = ["%dM" % (12 // per_year * k) for k in range(1, n + 1)]
    curve = m.core_ZeroYieldCurveExt(STEEP_REF, tenors,
                                     [0.01 + 0.03 * k / (n - 1) for k in range(n)],
                                     m.Interpolator1D_Linear, m.Extrapolator1D_SmithWilson, cal, dc,
                                     ql.Unadjusted, ql.Continuous)
    times = [dc.yearFraction(STEEP_REF, cal.advance(STEEP_REF, ql.Period(p))) for p in tenors]
    assert times[-1] == curve.maxTime()
    return curve, times, [curve.discount(t) for t in times]


ACCEPTED_FITS = {
    # tenors a year, years, alpha, ufr: the edges first
    "ufr 100 %": (1, 120, 0.14, 1.0),
    "ufr 70 %": (1, 120, 0.14, 0.7),
    "alpha 5, ufr 100 %": (1, 120, 5.0, 1.0),
    "ufr -10 %": (1, 120, 0.14, -0.1),
    "alpha 1e-5": (1, 120, 1e-5, 0.042),
    # and the range users work in
    "alpha 0.02, ufr 1 %": (1, 120, 0.02, 0.01),
    "alpha 0.02, ufr 15 %": (1, 120, 0.02, 0.15),
    "alpha 5, ufr 15 %": (1, 120, 5.0, 0.15),
    "monthly, alpha 0.05, ufr 4.2 %": (12, 10, 0.05, 0.042),
    "monthly, alpha 1, ufr 15 %": (12, 10, 1.0, 0.15),
    "quarterly, alpha 0.1, ufr 2 %": (4, 30, 0.1, 0.02),
}


def long_double_is_wider():
    """whether long double arithmetic keeps more digits than double here: not
    under valgrind, which computes it in double"""
    one = np.longdouble(1)
    unit = one / np.longdouble(2 ** 63)   # the last place of x87's 64 bits
    return (one + unit) - one == unit


@pytest.mark.parametrize("case", list(ACCEPTED_FITS))
def test_an_accepted_smith_wilson_fit_lies_on_a_60_digit_one(today, case):
    per_year, years, alpha, ufr = ACCEPTED_FITS[case]
    curve, times, dfs = rising_curve(years, per_year)
    try:
        curve.setSmithwilsonParameter(alpha, ufr)
    except RuntimeError as refusal:
        # where long double is no wider than double, the fit's refinement gains
        # nothing, and its bound refuses the fits at the edges sooner (a ufr of
        # -10 %, whose fit was 3.8e-10 off there)
        assert not long_double_is_wider() and BEYOND in str(refusal), str(refusal)
        assert (curve.smithwilsonAlpha(), curve.smithwilsonUFR()) == (0.14, 0.042)
        return
    exact = decimal_smith_wilson(times, dfs, alpha, ufr)
    last = curve.maxTime()
    compared = 0
    for after in (1 / 365, 0.5, 1, 2, 5, 10, 20, 40, 80, 200):
        p = exact(last + after)
        if p > 1e-4:   # the fits below zero turn negative further out
            assert curve.discount(last + after) == pytest.approx(p, rel=PROMISE, abs=PROMISE), after
            compared += 1
    assert compared >= 4
    # on from the last tenor without a step: a unit in the last place of the time
    # moves the factor by its forward times 1.4e-14
    assert curve.discount(math.nextafter(last, math.inf)) == pytest.approx(
        curve.discount(last), rel=2e-14, abs=0.0)


CANNOT = "cannot be made in double precision: "
BEYOND = "its discount factors beyond the last time could be off by more than 1e-08 ("


def too_close_somewhere(alpha, ufr, times):
    """The refusals a fit of an alpha so small may give. Where double precision
    gives out in the factorization of a Wilson matrix this badly conditioned
    depends on the last bits of its exponentials (at times 16 and 17, or 17
    and 18, on two processors, and 11 and 12 where long double is no wider than
    double): any two neighbouring times, or the bound beyond the last one."""
    opening = "the Smith-Wilson fit with alpha %g and ufr %g " % (alpha, ufr) + CANNOT
    texts = {opening + BEYOND + "its times lie too close together for its alpha)"}
    for i in range(len(times) - 1):
        texts.add(opening + "its Wilson matrix is not positive definite: times %d and %d (%g and "
                  "%g, %g apart) lie too close together for its alpha"
                  % (i, i + 1, times[i], times[i + 1], times[i + 1] - times[i]))
    return texts

REFUSED_FITS = {
    # years, alpha, ufr, the refusal
    "ufr -20 %": (120, 0.14, -0.2,
                  "the Smith-Wilson fit with alpha 0.14 and ufr -0.2 " + CANNOT + BEYOND +
                  "its ufr lies too far below the curve's rates: P (1 + ufr)^t at the last time "
                  "is 1.8928e-14)"),
    "ufr -99 %": (30, 0.14, -0.99,
                  "the Smith-Wilson fit with alpha 0.14 and ufr -0.99 " + CANNOT + BEYOND +
                  "its ufr lies too far below the curve's rates: P (1 + ufr)^t at the last time "
                  "is 2.75523e-61)"),
    "alpha 1e-9": (120, 1e-9, 0.042,
                   "the Smith-Wilson fit with alpha 1e-09 and ufr 0.042 " + CANNOT + BEYOND +
                   "its times lie too close together for its alpha)"),
    "alpha 1e-12": (120, 1e-12, 0.042, too_close_somewhere),
    "alpha 1e-20": (120, 1e-20, 0.042,
                    "the Smith-Wilson fit with alpha 1e-20 and ufr 0.042 " + CANNOT +
                    "its Wilson matrix is not positive definite: times 0 and 1 (1 and 2, 1 "
                    "apart) lie too close together for its alpha"),
    "alpha 1e-60": (120, 1e-60, 0.042,
                    "the Smith-Wilson fit with alpha 1e-60 and ufr 0.042 " + CANNOT +
                    "its Wilson matrix is not positive definite: times 0 and 1 (1 and 2, 1 "
                    "apart) lie too close together for its alpha"),
    "alpha 5e-324": (120, 5e-324, 0.042,
                     "the Smith-Wilson fit with alpha 4.94066e-324 and ufr 0.042 " + CANNOT +
                     "its Wilson matrix is not positive definite: time 0 (1) lies too close to "
                     "0 for its alpha"),
}


@pytest.mark.parametrize("case", list(REFUSED_FITS))
def test_a_smith_wilson_fit_double_precision_cannot_make_is_refused_and_the_curve_keeps_its_own(
        today, case):
    years, alpha, ufr, text = REFUSED_FITS[case]
    curve, times, _ = rising_curve(years)
    texts = text(alpha, ufr, times) if callable(text) else {text}
    last = curve.maxTime()
    reads = (0.5, last / 2, last, last + 1 / 12, last + 30, last + 100)
    before = [curve.discount(t).hex() for t in reads]
    with pytest.raises(RuntimeError) as refusal:
        curve.setSmithwilsonParameter(alpha, ufr)
    assert str(refusal.value) in texts
    assert (curve.smithwilsonAlpha(), curve.smithwilsonUFR()) == (0.14, 0.042)
    assert [curve.discount(t).hex() for t in reads] == before
    # and a fit that can be made is made after it
    curve.setSmithwilsonParameter(0.1, 0.03)
    assert [curve.discount(t).hex() for t in reads[:3]] == before[:3]
    assert curve.discount(last + 30) != float.fromhex(before[4])


# ---- a last discount factor at the edge of the range of doubles ----
#
# Zero rates of 2, 3 and 3 % at 1, 5 and 10 years and thousands of percent at
# 30: exp(-750) underflows to 0, which the fit would carry into every weight
# (its factors beyond read NaN), and exp(-745) keeps one digit of its own below
# the normal range of doubles, which the fit continues while it computes the
# rest in full (its scale taken from that digit once set the refused factor
# 15 % off).

def edge_curve(last_rate):
    return m.core_ZeroYieldCurveExt(STEEP_REF, ["1Y", "5Y", "10Y", "30Y"],
                                    [0.02, 0.03, 0.03, last_rate], m.Interpolator1D_Linear,
                                    m.Extrapolator1D_SmithWilson, ql.NullCalendar(),
                                    ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)


@pytest.mark.parametrize("rate, factor", [(25.0, "0"), (-25.0, "inf")])
def test_a_smith_wilson_fit_through_a_discount_factor_of_0_or_inf_is_refused_naming_it(
        today, capfd, rate, factor):
    with pytest.raises(RuntimeError, match=exactly(
            "discount factor 3 of the fit must be positive and finite: " + factor)):
        edge_curve(rate)
    capfd.readouterr()   # the inputs the constructor shows on failure
    # the next curve is made as any other
    assert edge_curve(0.04).discount(40.0) > 0.0


def test_a_smith_wilson_fit_continues_a_subnormal_last_discount_factor_as_the_exact_fit(today):
    rates = [0.02, 0.03, 0.03, 24.82]
    curve = edge_curve(rates[-1])
    dc, cal = ql.Actual365Fixed(), ql.NullCalendar()
    times = [dc.yearFraction(STEEP_REF, cal.advance(STEEP_REF, ql.Period(p)))
             for p in ("1Y", "5Y", "10Y", "30Y")]
    last = curve.maxTime()
    assert times[-1] == last and 0.0 < curve.discount(last) < sys.float_info.min
    with localcontext() as ctx:
        ctx.prec = 60
        dfs = [(-Decimal(r) * Decimal(t)).exp() for r, t in zip(rates, times)]
    exact = decimal_smith_wilson(times, dfs, 0.14, 0.042)
    source = "the Smith-Wilson extrapolation (alpha 0.14, ufr 0.042)"
    for t in (last + 1 / 365, 31.0, 40.0):
        with pytest.raises(RuntimeError) as refusal:
            curve.discount(t)
        assert exact(t) < 0.0 and printed_near(refused_factor(refusal.value, source), exact(t)), t


# ---- discount factors far above 1 ----
#
# Zero rates of 3 %, 3 % and -60 % at 1, 5 and 30 years give a discount factor
# of 6.6e7 at 30 years. The fit's error bound beyond the last tenor (with a ufr
# of 0 or more, on the factors themselves) grows with them: the fit is refused
# naming the largest factor (it was said to have times too close together for
# its alpha), and -55 % (1.5e7) is fitted, within what an accepted fit promises
# of the exact one.

def far_above_1_curve(last_rate):
    return m.core_ZeroYieldCurveExt(STEEP_REF, ["1Y", "5Y", "30Y"], [0.03, 0.03, last_rate],
                                    m.Interpolator1D_Linear, m.Extrapolator1D_SmithWilson,
                                    ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted,
                                    ql.Continuous)


def test_a_smith_wilson_fit_of_discount_factors_far_above_1_is_refused_naming_the_largest(
        today, capfd):
    with pytest.raises(RuntimeError, match=exactly(
            "the Smith-Wilson fit with alpha 0.14 and ufr 0.042 " + CANNOT + BEYOND +
            "its discount factors lie too far above 1: discount factor 2 of the fit is "
            "6.64199e+07)")):
        far_above_1_curve(-0.6)
    capfd.readouterr()   # the inputs the constructor shows on failure
    curve = far_above_1_curve(-0.55)
    dc, cal = ql.Actual365Fixed(), ql.NullCalendar()
    times = [dc.yearFraction(STEEP_REF, cal.advance(STEEP_REF, ql.Period(p)))
             for p in ("1Y", "5Y", "30Y")]
    last = curve.maxTime()
    assert times[-1] == last and curve.discount(last) > 1e7
    exact = decimal_smith_wilson(times, [curve.discount(t) for t in times], 0.14, 0.042)
    for after in (0.5, 10, 50, 200):
        p = exact(last + after)
        assert curve.discount(last + after) == pytest.approx(p, rel=PROMISE, abs=PROMISE), after
