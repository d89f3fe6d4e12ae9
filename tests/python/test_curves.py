"""Curve inputs and yield curves from Python: the system's curves are
QuantLib YieldTermStructures and are checked against QuantLib's own."""
import gc
import math

import pytest
import QuantLib as ql

import murtaven as m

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
