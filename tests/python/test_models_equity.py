"""The equity model classes: construction, refusals, and their paths through
the scenario generator as numpy reads them from the archive."""
import math

import numpy as np
import pytest
import QuantLib as ql
import murtaven as m

from conftest import TODAY as REF, assert_mean_within, flat, generate, zero_curve as base_curve

pytestmark = pytest.mark.usefixtures("today")

DC = ql.Actual365Fixed()
NULL = "^Boost assertion failed: px != 0$"


def zero_curve(shift=0.0):
    """the system's zero curve, shifted by a constant spread"""
    if shift == 0.0:
        return base_curve()
    spreaded = ql.ZeroSpreadedTermStructure(ql.YieldTermStructureHandle(base_curve()),
                                            ql.QuoteHandle(ql.SimpleQuote(shift)))
    spreaded.enableExtrapolation()
    return spreaded


def vol(v):
    return ql.BlackConstantVol(REF, ql.NullCalendar(), v, DC)


# ---------------------------------------------------------------- construction

def test_gbm_const_construction_and_refusals():
    model = m.core_GBMConstModel("g", 100, 0.03, 0.01, 0.2)
    assert isinstance(model, m.ProcessModel)
    assert (model.getName(), model.modelType(), model.factors()) == ("g", "GBMCONST", 1)
    assert m.core_GBMConstModel.__init__.__doc__.strip().startswith(
        "__init__(core_GBMConstModel self, std::string const & name, Real x0, Real rf, Real div, "
        "Real vol, Compounding compounding=Continuous)")
    m.core_GBMConstModel("g", 100, 0.03, 0.01, 0.0)          # no volatility is fine
    with pytest.raises(RuntimeError, match="^Continuous or Compounded is required$"):
        m.core_GBMConstModel("g", 100, 0.03, 0.01, 0.2, ql.Simple)
    with pytest.raises(RuntimeError, match="^positive volatility is required$"):
        m.core_GBMConstModel("g", 100, 0.03, 0.01, -0.1)
    with pytest.raises(RuntimeError, match="^rf must be finite and greater than -1: -1.5$"):
        m.core_GBMConstModel("g", 100, -1.5, 0.01, 0.2, ql.Compounded)
    overload = ("Wrong number or type of arguments for overloaded function 'new_core_GBMConstModel'.\n"
                "  Possible C/C++ prototypes are:\n"
                "    GBMConst_Model::GBMConst_Model(std::string const &,Real,Real,Real,Real,Compounding)\n"
                "    GBMConst_Model::GBMConst_Model(std::string const &,Real,Real,Real,Real)\n")
    with pytest.raises(TypeError) as err:
        m.core_GBMConstModel("g", 100, 0.03, 0.01, 0.2, 2.0)
    assert str(err.value) == overload
    with pytest.raises(TypeError) as err:
        m.core_GBMConstModel("g", 100, 0.03, 0.01, 0.2, 2, 1)
    assert str(err.value) == ("new_core_GBMConstModel expected at most 6 arguments, got 7\n"
                              "Additional information:\n" + overload)
    with pytest.raises(ValueError, match="argument 1 of type 'std::string const &'"):
        m.core_GBMConstModel(None, 100, 0.03, 0.01, 0.2)


def test_gbm_construction_and_refusals():
    c, v = flat(0.03), vol(0.2)
    for curve in (c, zero_curve()):
        model = m.core_GBMModel("e", 100, curve, curve, v)
        assert (model.modelType(), model.factors()) == ("GBM", 1)
    for args in (("e", 100, None, c, v), ("e", 100, c, None, v), ("e", 100, c, c, None)):
        with pytest.raises(RuntimeError, match=NULL):
            m.core_GBMModel(*args)
    with pytest.raises(TypeError, match="argument 3 of type 'ext::shared_ptr< YieldTermStructure > const &'"):
        m.core_GBMModel("e", 100, ql.YieldTermStructureHandle(c), c, v)
    with pytest.raises(ValueError, match="argument 1 of type 'std::string const &'"):
        m.core_GBMModel(None, 100, c, c, v)


def test_gbm_drift_is_risk_free_minus_dividend():
    """The growth follows the names: risk-free 5 %, dividend 1 % grows at 4 %."""
    grid = ql.TimeGrid(10.0, 10)
    up = m.core_GBMModel("e", 100, flat(0.05), flat(0.01), vol(0.2)).analyticPath(grid)
    down = m.core_GBMModel("e", 100, flat(0.01), flat(0.05), vol(0.2)).analyticPath(grid)
    const = m.core_GBMConstModel("g", 100, 0.05, 0.01, 0.2).analyticPath(grid)
    for k in range(11):
        assert up[k] == pytest.approx(100 * math.exp(0.04 * k), rel=1e-10)
        assert down[k] == pytest.approx(100 * math.exp(-0.04 * k), rel=1e-10)
        assert const[k] == pytest.approx(100 * math.exp(0.04 * k), rel=1e-14)


# ---------------------------------------------------------------- through the generator

def test_gbm_mean_is_the_forward(tmp_path):
    """E[S(T)] = S0 D_q(T) / D_r(T) at 1, 5 and 10 years."""
    rf, div = zero_curve(), zero_curve(-0.012)
    grid = m.core_TimeDateGrid_Equal(REF, 10, 12)
    model = m.core_GBMModel("eq", 100, rf, div, vol(0.2))
    data = generate(tmp_path / "gbm.npz", [model], grid, 4000)["data"][:, 0, :]
    assert np.all(data[:, 0] == 100)
    for k in (12, 60, 120):
        t = grid[k]
        assert_mean_within(data[:, k], 100 * div.discount(t) / rf.discount(t), label=k)


def test_gbm_and_hull_white_are_correlated_as_asked(tmp_path):
    """One-step residuals: the GBM's log return less its drift over sigma sqrt(dt),
    the short rate less QuantLib's Hull-White expectation over its standard
    deviation; their correlation is the caller's rho within 4 standard errors."""
    rho, a, s, sigma, r, q = -0.6, 0.08, 0.012, 0.25, 0.03, 0.01
    curve = flat(r)
    hw = m.core_HullWhite1FModel("hw", curve, ql.ConstantParameter(a, ql.NoConstraint()),
                                 ql.ConstantParameter(s, ql.NoConstraint()))
    eq = m.core_GBMModel("eq", 100, curve, flat(q), vol(sigma))
    grid = m.core_TimeDateGrid_Equal(REF, 5, 12)
    n = 1000
    data = generate(tmp_path / "hwgbm.npz", [hw, eq], grid, n, corr=[[1.0, rho], [rho, 1.0]])["data"]
    times = np.array(grid.times())
    dt = np.diff(times)
    ref = ql.HullWhiteProcess(ql.YieldTermStructureHandle(curve), a, s)
    rates, prices = data[:, 0, :], data[:, 1, :]
    z_eq = (np.log(prices[:, 1:] / prices[:, :-1]) - (r - q - 0.5 * sigma ** 2) * dt) / (sigma * np.sqrt(dt))
    z_hw = np.empty_like(z_eq)
    for i in range(len(dt)):
        mean = np.array([ref.expectation(times[i], x, dt[i]) for x in rates[:, i]])
        z_hw[:, i] = (rates[:, i + 1] - mean) / ref.stdDeviation(times[i], 0.0, dt[i])
    for z in (z_eq, z_hw):                       # both are the standard normals drawn
        assert abs(z.mean()) < 4 / math.sqrt(z.size) and abs(z.std() - 1) < 0.02
    est = np.corrcoef(z_eq.ravel(), z_hw.ravel())[0, 1]
    se = (1 - rho ** 2) / math.sqrt(z_eq.size)
    assert abs(est - rho) < 4 * se, (est, se)


@pytest.mark.parametrize("compounding, growth", [
    (ql.Continuous, 0.05 - 0.01),
    (ql.Compounded, math.log(1.05) - math.log(1.01)),
])
def test_gbm_const_without_volatility_stores_its_analytic_path(tmp_path, compounding, growth):
    grid = m.core_TimeDateGrid_Equal(REF, 3, 12)
    model = m.core_GBMConstModel("g", 100, 0.05, 0.01, 0.0, compounding)
    d = generate(tmp_path / "g.npz", [model], grid, 20)
    times = np.array(grid.times())
    np.testing.assert_allclose(d["analytic_data"][0], 100 * np.exp(growth * times), rtol=1e-13)
    for path in d["data"][:, 0, :]:
        np.testing.assert_allclose(path, d["analytic_data"][0], rtol=1e-13)


@pytest.mark.parametrize("compounding, growth", [
    (ql.Continuous, 0.03 - 0.01),
    (ql.Compounded, math.log(1.03) - math.log(1.01)),
], ids=["continuous", "compounded"])
def test_gbm_const_steps_are_lognormal_and_its_mean_is_the_forward(tmp_path, compounding, growth):
    """Each step's log return less (g - sigma^2 / 2) dt over sigma sqrt(dt) is the
    standard normal drawn; the mean price is x0 e^{g t}, within 4 standard errors."""
    sigma, n = 0.25, 2000
    grid = m.core_TimeDateGrid_Equal(REF, 5, 12)
    model = m.core_GBMConstModel("g", 100, 0.03, 0.01, sigma, compounding)
    data = generate(tmp_path / "gc.npz", [model], grid, n)["data"][:, 0, :]
    times = np.array(grid.times())
    dt = np.diff(times)
    z = (np.diff(np.log(data), axis=1) - (growth - 0.5 * sigma ** 2) * dt) / (sigma * np.sqrt(dt))
    assert abs(z.mean()) < 4 / math.sqrt(z.size) and abs(z.std() - 1) < 0.02
    for k in (12, 60):
        assert_mean_within(data[:, k], 100 * math.exp(growth * times[k]), label=k)


# ---------------------------------------------------------------- Heston

def heston(name="h", rf=None, div=None, v0=0.04, kappa=1.5, theta=0.04, sigma=0.6, rho=-0.7):
    return m.core_HestonModel(name, 100, rf or zero_curve(), div or zero_curve(-0.012), v0, kappa,
                              theta, sigma, rho)


def test_heston_construction_and_refusals():
    model = heston()
    assert isinstance(model, m.ProcessModel)
    assert (model.getName(), model.modelType(), model.factors()) == ("h", "Heston", 2)
    assert m.core_HestonModel.__init__.__doc__.strip().startswith(
        "__init__(core_HestonModel self, std::string name, double x0, "
        "ext::shared_ptr< YieldTermStructure > const & rfCurve, "
        "ext::shared_ptr< YieldTermStructure > const & divCurve, double v0, "
        "double volRevertingSpeed, double longTermVol, double volOfVol, double rho)")
    c = flat(0.02)
    with pytest.raises(TypeError, match="in method 'new_core_HestonModel', argument 1 of type 'std::string'"):
        m.core_HestonModel(None, 100, c, c, 0.04, 1, 0.04, 0.5, 0)
    for args in ((None, c), (c, None)):
        with pytest.raises(RuntimeError, match=NULL):
            m.core_HestonModel("h", 100, *args, 0.04, 1, 0.04, 0.5, 0)
    with pytest.raises(RuntimeError, match=r"^volOfVol must be positive and finite: 0$"):
        m.core_HestonModel("h", 100, c, c, 0.04, 1, 0.04, 0, 0)
    with pytest.raises(RuntimeError, match=r"^rho must be within \[-1, 1\]: 1.5$"):
        m.core_HestonModel("h", 100, c, c, 0.04, 1, 0.04, 0.5, 1.5)


def test_heston_analytic_path_is_the_forward():
    rf, div = zero_curve(), zero_curve(-0.012)
    grid = m.core_TimeDateGrid_Equal(REF, 30, 12)
    a = heston(rf=rf, div=div).analyticPath(grid)
    b = heston(rf=rf, div=div, v0=0.3, kappa=0.2, theta=0.5, sigma=1.5, rho=0.9).analyticPath(grid)
    assert list(a) == list(b)
    for k in range(0, len(grid), 12):
        t = grid[k]
        assert a[k] == pytest.approx(100 * div.discount(t) / rf.discount(t), rel=1e-12)


def test_heston_mean_is_the_forward_and_moment_matching_recentres_it(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    rf, div = zero_curve(), zero_curve(-0.012)
    grid = m.core_TimeDateGrid_Equal(REF, 10, 12)
    # 2 kappa theta < sigma^2: the Feller condition is broken
    model = heston(rf=rf, div=div, kappa=0.5, theta=0.04, sigma=1.0)
    data = generate(tmp_path / "h.npz", [model], grid, 4000)["data"][:, 0, :]
    assert np.all(np.isfinite(data)) and np.all(data > 0)
    for k in (12, 60, 120):
        t = grid[k]
        assert_mean_within(data[:, k], 100 * div.discount(t) / rf.discount(t), label=k)
    d = generate(tmp_path / "hmm.npz", [model], grid, 200, mm=True)
    np.testing.assert_allclose(d["mm_average_data"][0], d["analytic_data"][0], rtol=1e-12)
    times = np.array(grid.times())
    exact = 100 * np.array([div.discount(t) / rf.discount(t) for t in times])
    np.testing.assert_allclose(d["analytic_data"][0], exact, rtol=1e-12)


def test_heston_price_is_correlated_with_the_short_rate(tmp_path):
    """The caller's correlation reaches the Heston price's own factor, the part
    of its noise independent of the variance: with the variance correlation
    rho_v, the log return's correlation with the Hull-White residual is
    rho sqrt(1 - rho_v^2) (up to the small non-normality of a calm variance)."""
    rho, rho_v, a, s = 0.5, -0.5, 0.08, 0.012
    curve = flat(0.03)
    hw = m.core_HullWhite1FModel("hw", curve, ql.ConstantParameter(a, ql.NoConstraint()),
                                 ql.ConstantParameter(s, ql.NoConstraint()))
    eq = m.core_HestonModel("h", 100, curve, flat(0.01), 0.04, 2.0, 0.04, 0.05, rho_v)
    grid = m.core_TimeDateGrid_Equal(REF, 2, 52)
    data = generate(tmp_path / "hh.npz", [hw, eq], grid, 1000, corr=[[1.0, rho], [rho, 1.0]])["data"]
    times = np.array(grid.times())
    dt = np.diff(times)
    ref = ql.HullWhiteProcess(ql.YieldTermStructureHandle(curve), a, s)
    rates = data[:, 0, :]
    logret = np.diff(np.log(data[:, 1, :]), axis=1)
    z_hw = np.empty_like(logret)
    for i in range(len(dt)):
        mean = np.array([ref.expectation(times[i], x, dt[i]) for x in rates[:, i]])
        z_hw[:, i] = (rates[:, i + 1] - mean) / ref.stdDeviation(times[i], 0.0, dt[i])
    est = np.corrcoef(logret.ravel(), z_hw.ravel())[0, 1]
    expected = rho * math.sqrt(1 - rho_v ** 2)
    se = (1 - expected ** 2) / math.sqrt(logret.size)
    assert abs(est - expected) < 4 * se + 0.005, (est, expected, se)
