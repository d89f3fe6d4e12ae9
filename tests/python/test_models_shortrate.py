"""Python classes of the short-rate models beyond Hull-White: construction rules,
behaviour against QuantLib's own models and engines, and martingale tests of
each model generated through the scenario generator."""
import math

import numpy as np
import pytest
import QuantLib as ql
import murtaven as m

from conftest import TODAY, assert_mean_within, const, generate, zero_curve

pytestmark = pytest.mark.usefixtures("today")


def swaption(curve, kind, strike, start_years=2, length_years=5):
    cal = ql.NullCalendar()
    start = cal.advance(TODAY, start_years, ql.Years)
    end = cal.advance(start, length_years, ql.Years)
    index = ql.Euribor6M(ql.YieldTermStructureHandle(curve))
    fixed = ql.Schedule(start, end, ql.Period(ql.Annual), cal, ql.Unadjusted, ql.Unadjusted,
                        ql.DateGeneration.Forward, False)
    floating = ql.Schedule(start, end, ql.Period(ql.Semiannual), cal, ql.Unadjusted,
                           ql.Unadjusted, ql.DateGeneration.Forward, False)
    swap = ql.VanillaSwap(kind, 100.0, fixed, strike, ql.Actual365Fixed(), floating, index, 0.0,
                          ql.Actual365Fixed())
    return ql.Swaption(swap, ql.EuropeanExercise(start))


# ---------------------------------------------------------------- Vasicek

def test_vasicek_construction_and_bonds():
    v = m.core_Vasicek1FModel("vas", 0.03, 0.1, 0.05, 0.01)
    assert isinstance(v, m.ProcessModel) and isinstance(v, ql.OneFactorAffineModel)
    assert (v.getName(), v.modelType(), v.factors()) == ("vas", "Vasicek1F", 1)
    assert v.params() == (0.03, 0.1, 0.05, 0.01)
    ref = ql.Vasicek(0.03, 0.1, 0.05, 0.01)
    for t, T, r in ((0.0, 5.0, 0.03), (1.0, 11.0, 0.045)):
        assert v.model_discountBond(t, T, r) == pytest.approx(ref.discountBond(t, T, r),
                                                              rel=1e-13)
    c1, c2 = v.model_yieldcurve(), v.model_yieldcurve()
    assert isinstance(c1, ql.YieldTermStructure) and c1 is not c2
    assert c1.referenceDate() == TODAY
    assert c1.discount(7.5) == c2.discount(7.5)
    d = ql.Date(15, 3, 2034)
    assert c1.discount(d) == pytest.approx(
        ref.discountBond(0.0, ql.Actual365Fixed().yearFraction(TODAY, d), 0.03), rel=1e-12)


@pytest.mark.parametrize("args,message", [
    ((0.0, 0.1, 0.05, 0.01), "0: invalid value"),
    ((0.03, -0.1, -1.0, -1.0), "-0.1: invalid value"),
    ((0.03, 0.1, -1.0, -0.5), "-0.5: invalid value"),
    ((0.03, 0.1, 0.0, 0.01), "0: invalid value"),
])
def test_vasicek_refuses_non_positive_arguments_in_order(args, message):
    with pytest.raises(RuntimeError, match="^%s$" % message):
        m.core_Vasicek1FModel("vas", *args)


def test_vasicek_argument_types():
    with pytest.raises(TypeError):
        m.core_Vasicek1FModel("vas", 0.03, 0.1, 0.05)
    with pytest.raises(TypeError):
        m.core_Vasicek1FModel("vas", "0.03", 0.1, 0.05, 0.01)


# ---------------------------------------------------------------- CIR

def test_cir_construction_and_bonds():
    c = m.core_CIR1FModel("cir", 0.03, 0.2, 0.04, 0.08)
    assert isinstance(c, m.ProcessModel) and isinstance(c, ql.OneFactorAffineModel)
    assert (c.getName(), c.modelType(), c.factors()) == ("cir", "CIR1F", 1)
    assert c.params() == (0.03, 0.2, 0.04, 0.08)
    assert c.model_discountBond(2.0, 2.0, 0.05) == 1.0
    curve = c.model_yieldcurve()
    assert curve.referenceDate() == TODAY and curve is not c.model_yieldcurve()
    d = ql.Date(15, 3, 2029)
    assert curve.discount(d) == pytest.approx(
        c.model_discountBond(0.0, ql.Actual365Fixed().yearFraction(TODAY, d), 0.03), rel=1e-12)


@pytest.mark.parametrize("args,message", [
    ((-0.01, 0.2, 0.04, 0.08), "-0.01: invalid value"),
    ((0.03, 0.0, 0.04, 0.08), "0: invalid value"),
    ((0.03, 0.2, 0.04, 0.13), "0.13: invalid value"),        # sigma^2 >= 2 alpha longterm
    ((0.03, 0.1, 0.05, 0.1), "0.1: invalid value"),          # sigma^2 = 2 alpha longterm
    ((0.03, 0.2, -0.04, 0.08), "0.08: invalid value"),       # longterm through sigma's rule
])
def test_cir_refuses_arguments_in_order(args, message):
    with pytest.raises(RuntimeError, match="^%s$" % message):
        m.core_CIR1FModel("cir", *args)


# ---------------------------------------------------------------- Black-Karasinski

def test_bk_construction_and_parameters():
    alpha = m.PiecewiseConstantParameter2([2.0, 50.0])
    alpha.setParam(0, 0.05)
    alpha.setParam(1, 0.1)
    bk = m.core_BK1FModel("bk", zero_curve(), alpha, const(0.2))
    assert isinstance(bk, m.ProcessModel)
    assert (bk.getName(), bk.modelType(), bk.factors()) == ("bk", "BK1F", 1)
    assert bk.para_alpha() == (0.05, 0.1)
    assert bk.para_sigma() == (0.2,)
    # the simulated path starts at the first period's fitted rate
    grid = m.core_TimeDateGrid_Equal(TODAY, 2, 12)
    first = -math.log(zero_curve().discount(grid.times()[1])) / grid.times()[1]
    assert bk.analyticPath(grid)[0] == pytest.approx(first, rel=1e-6)   # the fit's accuracy


@pytest.mark.parametrize("curve,alpha,sigma,error,message", [
    (None, 0.1, 0.2, RuntimeError, "px != 0"),
    (ql.FlatForward(TODAY, -0.01, ql.Actual365Fixed()), 0.1, 0.2, RuntimeError,
     "^Black-Karasinski needs a positive initial forward rate: -0.01$"),
    ("zero", -0.1, 0.2, RuntimeError, "^negative a given$"),
    ("zero", 0.1, -0.2, RuntimeError, "^negative sigma given$"),
])
def test_bk_refusals(curve, alpha, sigma, error, message):
    curve = zero_curve() if curve == "zero" else curve
    with pytest.raises(error, match=message):
        m.core_BK1FModel("bk", curve, const(alpha), const(sigma))


def test_bk_refuses_a_handle_for_the_curve():
    with pytest.raises(TypeError):
        m.core_BK1FModel("bk", ql.YieldTermStructureHandle(zero_curve()), const(0.1), const(0.2))


# ---------------------------------------------------------------- G2 extended

def test_g2_construction_and_bonds():
    crv = zero_curve()
    g2 = m.core_GTwoExtModel("g2", crv, 0.1, 0.01, 0.3, 0.008, -0.6)
    assert isinstance(g2, m.ProcessModel) and isinstance(g2, ql.ShortRateModel)
    assert (g2.getName(), g2.modelType(), g2.factors()) == ("g2", "G2EXT", 2)
    assert g2.params() == (0.1, 0.01, 0.3, 0.008)
    # the expected short rate is the shift, which starts at the curve's forward
    grid = m.core_TimeDateGrid_Equal(TODAY, 2, 12)
    assert g2.analyticPath(grid)[0] == pytest.approx(
        crv.forwardRate(0.0, 0.0, ql.Continuous, ql.NoFrequency).rate(), rel=1e-12)


@pytest.mark.parametrize("kind", [ql.VanillaSwap.Payer, ql.VanillaSwap.Receiver])
def test_g2_swaptions_match_quantlibs_g2(kind):
    crv = zero_curve()
    h = ql.YieldTermStructureHandle(crv)
    ours = m.core_GTwoExtModel("g2", crv, 0.1, 0.01, 0.3, 0.008, -0.6)
    theirs = ql.G2(h, 0.1, 0.01, 0.3, 0.008, -0.6)
    s1, s2 = swaption(crv, kind, 0.03), swaption(crv, kind, 0.03)
    s1.setPricingEngine(m.TwoFactorSwaptionEngine(ours, h, 3.0, 20))
    s2.setPricingEngine(ql.G2SwaptionEngine(theirs, 3.0, 20))
    assert s2.NPV() > 0.0
    assert s1.NPV() == pytest.approx(s2.NPV(), rel=1e-8)


@pytest.mark.parametrize("args,message", [
    ((0.0, 0.01, 0.3, 0.008, -0.6), "^0: invalid value$"),
    ((0.1, 0.01, 0.3, -0.01, -0.6), "^-0.01: invalid value$"),
    ((0.1, 0.01, 0.3, 0.008, 1.2), r"^correlation must lie within \[-1, 1\]: 1.2$"),
])
def test_g2_refuses_arguments(args, message):
    with pytest.raises(RuntimeError, match=message):
        m.core_GTwoExtModel("g2", zero_curve(), *args)


def test_g2_refuses_missing_curves():
    with pytest.raises(RuntimeError, match="px != 0"):
        m.core_GTwoExtModel("g2", None, 0.1, 0.01, 0.3, 0.008, -0.6)
    with pytest.raises(TypeError):
        m.core_GTwoExtModel("g2", ql.YieldTermStructureHandle(zero_curve()), 0.1, 0.01, 0.3,
                            0.008, -0.6)


# ---------------------------------------------------------------- binding conventions

def test_constructor_conventions():
    # integers convert to Real
    assert m.core_Vasicek1FModel("v", 1, 1, 1, 1).params() == (1.0, 1.0, 1.0, 1.0)
    with pytest.raises(RuntimeError, match="^0.1: invalid value$"):
        m.core_CIR1FModel("cir", 0.02, 0.1, 0.03, 0.1)        # 0.01 is not below 0.006
    assert m.core_CIR1FModel("cir", 0.02, 0.1, 0.03, 0.05).params() == (0.02, 0.1, 0.03, 0.05)
    g2 = m.core_GTwoExtModel("g2", zero_curve(), 0.1, 0.01, 0.2, 0.02, -0.5)
    assert g2.params() == (0.1, 0.01, 0.2, 0.02)
    with pytest.raises(RuntimeError, match="^0: invalid value$"):
        m.core_GTwoExtModel("g2", zero_curve(), 0.1, 0.01, 0.2, 0.0, -0.5)
    # accessors refuse models of other classes
    with pytest.raises(TypeError, match="in method 'core_CIR1FModel_params', argument 1 of type "
                                        "'CIR1F_Model const \\*'"):
        m.core_CIR1FModel.params(m.core_Vasicek1FModel("v", 0.03, 0.1, 0.05, 0.01))
    with pytest.raises(TypeError, match="in method 'new_core_GTwoExtModel', argument 2 of type "
                                        "'ext::shared_ptr< QuantLib::YieldTermStructure > const &'"):
        m.core_GTwoExtModel("g2", 1.0, 0.1, 0.01, 0.2, 0.02, -0.5)
    assert m.core_GTwoExtModel.params.__doc__ == "params(core_GTwoExtModel self) -> DoubleVector"
    assert m.core_CIR1FModel.model_yieldcurve.__doc__ == (
        "model_yieldcurve(core_CIR1FModel self) -> ext::shared_ptr< YieldTermStructure >")


# ---------------------------------------------------------------- QuantLib's engines

@pytest.mark.parametrize("kind", [ql.VanillaSwap.Payer, ql.VanillaSwap.Receiver])
def test_jamshidian_engine_accepts_the_one_factor_models(kind):
    crv = zero_curve()
    h = ql.YieldTermStructureHandle(crv)
    pairs = [
        (m.core_HullWhite1FModel("hw", crv, const(0.05), const(0.01)), ql.HullWhite(h, 0.05, 0.01)),
        (m.core_Vasicek1FModel("vas", 0.03, 0.1, 0.05, 0.01), ql.Vasicek(0.03, 0.1, 0.05, 0.01)),
    ]
    # QuantLib's module does not declare its CoxIngersollRoss as a
    # OneFactorAffineModel; ours prices, and agrees with the C++ oracle tests
    cir = m.core_CIR1FModel("cir", 0.03, 0.2, 0.04, 0.08)
    s = swaption(crv, kind, 0.03)
    s.setPricingEngine(ql.JamshidianSwaptionEngine(cir, h))
    assert s.NPV() > 0.0
    for ours, theirs in pairs:
        s1, s2 = swaption(crv, kind, 0.03), swaption(crv, kind, 0.03)
        s1.setPricingEngine(ql.JamshidianSwaptionEngine(ours, h))
        s2.setPricingEngine(ql.JamshidianSwaptionEngine(theirs, h))
        assert s2.NPV() > 0.0
        assert s1.NPV() == pytest.approx(s2.NPV(), rel=1e-10)


# ---------------------------------------------------------------- generation

def vasicek():
    model = m.core_Vasicek1FModel("vas", 0.03, 0.15, 0.045, 0.012)
    return model, model.model_yieldcurve(), False


def cir():
    model = m.core_CIR1FModel("cir", 0.02, 0.3, 0.045, 0.1)
    return model, model.model_yieldcurve(), True


def bk():
    crv = zero_curve()
    return m.core_BK1FModel("bk", crv, const(0.1), const(0.3)), crv, True


def g2():
    crv = zero_curve()
    return m.core_GTwoExtModel("g2", crv, 0.1, 0.01, 0.3, 0.008, -0.6), crv, False


def hull_white():
    crv = zero_curve()
    return m.core_HullWhite1FModel("hw", crv, const(0.08), const(0.012)), crv, False


MODELS = {
    "hull-white": hull_white,
    "g2": g2,
    "black-karasinski": bk,
    "vasicek": vasicek,
    "cir": cir,
}


@pytest.mark.parametrize("build", MODELS.values(), ids=list(MODELS))
def test_generated_discount_factors_are_martingales(tmp_path, build):
    """The mean stored discount factor equals the model's bond price within 4
    standard errors plus the left-point rule's bias of the bank account; the
    paths are finite, and positive where the model guarantees it."""
    model, bonds, positive = build()
    grid = m.core_TimeDateGrid_Equal(TODAY, 10, 12)
    df = m.core_DiscountFactorCalc("df", model)
    n = 3000
    data = generate(tmp_path / "mart.npz", [model], grid, n, calcs=[df])["data"]
    rates, dfs = data[:, 0, :], data[:, 1, :]
    assert np.isfinite(data).all()
    if positive:
        assert (rates > 0.0).all()
    times = np.array(grid.times())
    for k in (12, 60, 120):
        exact = bonds.discount(float(times[k]))
        bias = exact * 0.5 * (times[1] - times[0]) * 0.03
        assert_mean_within(dfs[:, k], exact, bias, label=k)


def test_moment_matched_g2_generation_keeps_factors_with_their_rates(tmp_path, monkeypatch):
    """In a moment-matched run each scenario's rate calculations read the
    matched factors of that scenario: the spot rate moves with the short rate
    across scenarios, and the matched short rate averages to the shift."""
    monkeypatch.chdir(tmp_path)  # the pass-1 file lives in the working directory
    model, _, _ = g2()
    grid = m.core_TimeDateGrid_Equal(TODAY, 3, 12)
    spot = m.core_SpotRateCalc("spot", model, ql.Period(1, ql.Years), ql.Continuous)
    data = generate(tmp_path / "mm.npz", [model], grid, 400, seed=3, calcs=[spot], mm=True)["data"]
    rates, spots = data[:, 0, :], data[:, 1, :]
    phi = np.array(model.analyticPath(grid))
    np.testing.assert_allclose(rates.mean(axis=0), phi, atol=1e-12)
    for k in (12, 36):
        assert spots[:, k].std() > 1e-3
        assert np.corrcoef(rates[:, k], spots[:, k])[0, 1] > 0.9


def test_g2_rate_calculations_through_the_generator(tmp_path):
    """Every rate calculation runs on a G2 generation; the discounted one-year
    bond is a martingale: E[D(t) P(t, t + 1)] = P(0, t + 1)."""
    model, crv, _ = g2()
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)
    calcs = [
        m.core_DiscountFactorCalc("df", model),
        m.core_DiscountBondCalc("bond", model, ql.Period(1, ql.Years)),
        m.core_SpotRateCalc("spot", model, ql.Period(3, ql.Months), ql.Continuous),
        m.core_ForwardRateCalc("fwd", model, 1.0, 0.5, ql.Simple),
        m.core_DiscountBondReturnCalc("ret", model, 2.0, True),
        m.core_IborCalc("ibor", model, ql.Euribor6M()),
        m.core_SwapRateCalc("swap", model, ql.EuriborSwapIsdaFixA(ql.Period(5, ql.Years))),
    ]
    n = 3000
    data = generate(tmp_path / "calcs.npz", [model], grid, n, seed=11, calcs=calcs)["data"]
    assert np.isfinite(data).all()
    times = np.array(grid.times())
    dfs, bonds = data[:, 1, :], data[:, 2, :]
    for k in (12, 36, 60):
        # the bond's maturity on the model's time axis: one year of dates from t_k
        d = grid.dates()[k]
        T = times[k] + ql.ActualActual(ql.ActualActual.ISDA).yearFraction(
            d, ql.NullCalendar().advance(d, ql.Period(1, ql.Years)))
        bias = 0.5 * (times[1] - times[0]) * 0.03 * crv.discount(float(T))
        assert_mean_within(dfs[:, k] * bonds[:, k], crv.discount(float(T)), bias, label=k)


def test_g2_calibrates_through_quantlibs_interface():
    """QuantLib's calibrate over the system's engine; the fitted values are what
    params() reports and what a fresh model with them simulates."""
    crv = ql.FlatForward(TODAY, 0.03, ql.Actual365Fixed())
    h = ql.YieldTermStructureHandle(crv)
    model = m.core_GTwoExtModel("g2", crv, 0.1, 0.01, 0.3, 0.008, -0.6)
    index = ql.Euribor6M(h)
    helpers = []
    for expiry, vol in ((1, 0.22), (2, 0.21), (3, 0.20), (5, 0.185), (7, 0.17)):
        helper = ql.SwaptionHelper(ql.Period(expiry, ql.Years), ql.Period(10 - expiry, ql.Years),
                                   ql.QuoteHandle(ql.SimpleQuote(vol)), index,
                                   ql.Period(1, ql.Years), ql.Actual365Fixed(),
                                   ql.Actual365Fixed(), h)
        helper.setPricingEngine(m.TwoFactorSwaptionEngine(model, h, 3.0, 20))
        helpers.append(helper)

    def error():
        return sum(x.calibrationError() ** 2 for x in helpers)

    before = error()
    model.calibrate(helpers, ql.LevenbergMarquardt(), ql.EndCriteria(200, 50, 1e-8, 1e-8, 1e-8))
    assert error() < 0.5 * before
    fitted = model.params()
    assert fitted == tuple(ql.CalibratedModel.params(model))
    assert fitted != (0.1, 0.01, 0.3, 0.008)
    fresh = m.core_GTwoExtModel("g2", crv, *fitted, -0.6)
    grid = m.core_TimeDateGrid_Equal(TODAY, 2, 12)
    assert list(model.analyticPath(grid)) == list(fresh.analyticPath(grid))


@pytest.mark.parametrize("kind", ["hull-white", "g2"])
def test_moment_matched_bond_returns_keep_each_scenarios_shock(tmp_path, kind):
    """A bond return is the step's accrual r(t)·dt less a shock made of the
    step's draws. Model moment matching shifts the rates, not the draws: the
    shock of every scenario is the one the same seed gives without matching."""
    grid = m.core_TimeDateGrid_Equal(TODAY, 2, 4)
    dt = np.diff(np.array(grid.times()))
    shocks = []
    for mm in (False, True):
        model = MODELS[kind]()[0]
        calcs = [m.core_DiscountBondReturnCalc("ret", model, 5.0, False)]
        data = generate(tmp_path / ("mm.npz" if mm else "plain.npz"), [model], grid, 40,
                        seed=5, calcs=calcs, mm=mm)["data"]
        rate, ret = data[:, 0, :], data[:, 1, :]
        shocks.append(ret[:, 1:] - rate[:, :-1] * dt)
    assert np.ptp(shocks[1][:, 0]) > 0  # the scenarios differ
    np.testing.assert_allclose(shocks[1], shocks[0], rtol=0, atol=1e-12)
