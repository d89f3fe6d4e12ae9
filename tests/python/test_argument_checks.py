"""Constructors and setters refuse non-finite numbers and values outside their
domain, with a message that names the argument."""
import math

import pytest
import QuantLib as ql

import murtaven as m

from conftest import TODAY
NAN, INF, HUGE, BIG = math.nan, math.inf, 1e308, 2.0 ** 63
RANGE = r"must be positive, finite and within the date range \(at most 299\.197 years\)"


pytestmark = pytest.mark.usefixtures("today")


def zero_curve(rates=(0.03, 0.035), bdc=ql.Following, compounding=ql.Continuous,
               extrapolation=m.Extrapolator1D_FlatForward):
    return m.core_ZeroYieldCurveExt(TODAY, ["1Y", "5Y"], list(rates), m.Interpolator1D_Linear,
                                    extrapolation, ql.NullCalendar(), ql.Actual365Fixed(), bdc,
                                    compounding)


def hw(alpha=0.05, sigma=0.01):
    return m.core_HullWhite1FModel("hw", ql.FlatForward(TODAY, 0.03, ql.Actual365Fixed()),
                                   ql.ConstantParameter(alpha, ql.NoConstraint()),
                                   ql.ConstantParameter(sigma, ql.NoConstraint()))


def two_factor_engine(integration_range):
    crv = ql.FlatForward(TODAY, 0.03, ql.Actual365Fixed())
    g2 = m.core_GTwoExtModel("g2", crv, 0.1, 0.01, 0.3, 0.008, -0.6)
    return m.TwoFactorSwaptionEngine(g2, ql.YieldTermStructureHandle(crv), integration_range, 20)


def bond_index(tenor=ql.Period(3, ql.Years), fixed=ql.Period(6, ql.Months),
               bdc=ql.ModifiedFollowing):
    return m.BondIndex("KTB", tenor, 2, ql.KRWCurrency(), ql.TARGET(), fixed, bdc,
                       ql.Actual365Fixed())


def fixed_bond(bdc=ql.ModifiedFollowing, tenor=ql.Period(6, ql.Months), compounding=ql.Compounded):
    return m.core_FixedBondMarketConvension(ql.TARGET(), ql.Actual365Fixed(), bdc, 1, tenor,
                                            compounding, "KTB")


def bond_position(tenor=ql.Period(6, ql.Months), maturity=ql.Period(3, ql.Years)):
    return m.core_FixedRateCMBondPositionCalc("b", hw(), 100.0, 0.03, tenor, maturity,
                                              ql.FlatForward(TODAY, 0.03, ql.Actual365Fixed()))


def index():
    return m.core_IndexPayoffMC("HW")


def accrual_coupon(nominal, *rate):
    return m.core_RateAccrualCouponMC(TODAY + 90, nominal, index(), TODAY, TODAY + 90,
                                      ql.NullCalendar(), ql.Actual365Fixed(), *rate)


def external(rows):
    return m.core_RsgExternal(len(rows), len(rows[0]), rows)


def rows_with(bad):
    rows = [[0.1 * i, -0.1 * i] for i in range(12)]
    rows[3][1] = bad
    return rows


YEARS_1000 = ql.Period(1000, ql.Years)

CASES = [
    # rate calculations: maturities and tenors, compounding
    ("spot maturity inf", lambda: m.core_SpotRateCalc("s", hw(), INF, ql.Simple),
     rf"^spot maturity {RANGE}: inf$"),
    ("spot maturity nan", lambda: m.core_SpotRateCalc("s", hw(), NAN, ql.Simple),
     r"^spot maturity must be positive: nan$"),
    ("spot tenor 1000Y", lambda: m.core_SpotRateCalc("s", hw(), YEARS_1000, ql.Simple),
     rf"^spot maturity {RANGE}: 1000$"),
    ("spot tenor unit", lambda: m.core_SpotRateCalc("s", hw(), ql.Period(1, 42), ql.Simple),
     r"^maturityTenor has no valid time unit: 42$"),
    ("spot tenor hours", lambda: m.core_SpotRateCalc("s", hw(), ql.Period(3, ql.Hours), ql.Simple),
     r"^maturityTenor must be given in days, weeks, months or years, not in time unit 4$"),
    ("spot compounding", lambda: m.core_SpotRateCalc("s", hw(), 1.0, 99),
     r"^unknown compounding convention \(99\)$"),
    ("forward tenor 1e6", lambda: m.core_ForwardRateCalc("f", hw(), 1.0, 1e6, ql.Simple),
     rf"^forward tenor {RANGE}: 1e\+06$"),
    ("forward start nan", lambda: m.core_ForwardRateCalc("f", hw(), NAN, 1.0, ql.Simple),
     r"^forward start must be non-negative, finite and within the date range"),
    ("forward start -1", lambda: m.core_ForwardRateCalc("f", hw(), -1.0, 1.0, ql.Simple),
     r"^forward start must be non-negative, .*: -1$"),
    ("forward end", lambda: m.core_ForwardRateCalc("f", hw(), 250.0, 100.0, ql.Simple),
     rf"^forward start \+ tenor {RANGE}: 350$"),
    ("forward start tenor", lambda: m.core_ForwardRateCalc("f", hw(), YEARS_1000,
                                                           ql.Period(1, ql.Years), ql.Simple),
     r"^forward start must be non-negative, .*: 1000$"),
    ("forward compounding", lambda: m.core_ForwardRateCalc("f", hw(), 1.0, 1.0, -1),
     r"^unknown compounding convention \(-1\)$"),
] + [
    (f"{kind} maturity {value}", build, rf"^discount bond maturity must be positive")
    for value in (NAN, -1.0, 0.0, BIG, INF)
    for kind, build in (
        ("bond", lambda value=value: m.core_DiscountBondCalc("d", hw(), value)),
        ("bond return", lambda value=value: m.core_DiscountBondReturnCalc("r", hw(), value, False)),
        ("bond return cm", lambda value=value: m.core_DiscountBondReturnCalc("r", hw(), value, True)))
] + [
    # the short-rate model's parameters
    ("hw sigma inf", lambda: hw(sigma=INF), r"^sigma value 0 must be finite: inf$"),
    ("hw sigma nan", lambda: hw(sigma=NAN), r"^sigma value 0 must be finite: nan$"),
    ("hw sigma 1e308", lambda: hw(sigma=HUGE),
     r"^sigma value 0 is too large \(the variance of the short rate over the date range "
     r"overflows beyond 4\.4\d+e\+151\): 1e\+308$"),
    ("hw alpha inf", lambda: hw(alpha=INF), r"^alpha value 0 must be finite: inf$"),
    ("hw alpha nan", lambda: hw(alpha=NAN), r"^alpha value 0 must be finite: nan$"),
    ("two-factor engine range inf", lambda: two_factor_engine(INF),
     r"^range must be positive and finite: inf$"),
    ("two-factor engine range 0", lambda: two_factor_engine(0.0),
     r"^range must be positive and finite: 0$"),
    ("step parameter time", lambda: m.PiecewiseConstantParameter2([1.0, NAN, 3.0]),
     r"^times\[1\] must be finite: nan$"),
    # curves and their inputs
    ("zero rate nan", lambda: zero_curve((0.03, NAN)), r"^zero_rates\[1\] must be finite: nan$"),
    ("zero rate inf", lambda: zero_curve((INF, 0.03)), r"^zero_rates\[0\] must be finite: inf$"),
    ("curve bdc", lambda: zero_curve(bdc=99), r"^bdc is not a business-day convention: 99$"),
    ("curve compounding", lambda: zero_curve(compounding=99),
     r"^compounding is not a compounding convention: 99$"),
    ("discount factor inf", lambda: m.core_DiscountFactorCurveExt(
        TODAY, ["1Y", "2Y"], [0.97, INF], m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        "KTB"), r"^discountFactors\[1\] must be finite: inf$"),
    ("sw alpha inf", lambda: m.SmithWilsonExtrapolation(INF, 0.042),
     r"^alpha must be finite and at most 100: inf$"),
    ("sw alpha 1e308", lambda: m.SmithWilsonExtrapolation(HUGE, 0.042),
     r"^alpha must be finite and at most 100: 1e\+308$"),
    ("sw ufr inf", lambda: m.SmithWilsonExtrapolation(0.1, INF),
     r"^ufr must be finite and at most 1: inf$"),
    ("sw ufr 1e308", lambda: m.SmithWilsonExtrapolation(0.1, HUGE),
     r"^ufr must be finite and at most 1: 1e\+308$"),
    ("quote nan", lambda: m.MarketCurveRate("1Y", NAN, m.MarketCurveRate_Swap),
     r"^rate must be finite: nan$"),
    ("quote kind", lambda: m.MarketCurveRate("1Y", 0.03, 99),
     r"^rateType is not a market-curve rate type: 99$"),
    ("quote rate setter", lambda: setattr(m.MarketCurveRate("1Y", 0.03, 1), "rate", INF),
     r"^rate must be finite: inf$"),
    ("quote kind setter", lambda: setattr(m.MarketCurveRate("1Y", 0.03, 1), "rateType", 7),
     r"^rateType is not a market-curve rate type: 7$"),
    ("ccp quotes", lambda: m.core_BootstapSwapCurveCCP(
        TODAY, ["3M", "6M", "1Y"], ["cash", "swap", "swap"], [0.03, NAN, 0.035],
        m.Interpolator1D_Linear, m.FlatExtrapolation("forward"), "IRSKRW_KRCCP", False),
     r"^quotes\[1\] must be finite: nan$"),
    # grids and random sources
    ("closest index", lambda: m.core_TimeDateGrid_Equal(TODAY, 1, 4).closestIndex(NAN),
     r"^t must not be NaN$"),
    ("closest time", lambda: m.core_TimeDateGrid_Equal(TODAY, 1, 4).closestTime(NAN),
     r"^t must not be NaN$"),
    ("external nan", lambda: external(rows_with(NAN)), r"^arr2d\[3\]\[1\] must be finite: nan$"),
    ("external inf", lambda: external(rows_with(-INF)), r"^arr2d\[3\]\[1\] must be finite: -inf$"),
    # constants of path calculations (results of the arithmetic may still be IEEE values)
    ("constant value", lambda: m.core_ConstantValueCalc("c", NAN), r"^v must be finite: nan$"),
    ("constant array", lambda: m.core_ConstantArrayCalc("c", [1.0, INF]),
     r"^values\[1\] must be finite: inf$"),
    ("added constant", lambda: m.core_AdditionConstOperCalc(hw(), INF), r"^v must be finite: inf$"),
    ("divided constant", lambda: m.core_DivisionConstReverseOperCalc(NAN, hw()),
     r"^v must be finite: nan$"),
    ("linear multiple", lambda: m.core_LinearOperWrapperCalc("l", hw(), NAN, 0.0),
     r"^multiple must be finite: nan$"),
    ("linear spread", lambda: m.core_LinearOperWrapperCalc("l", hw(), 1.0, -INF),
     r"^spread must be finite: -inf$"),
    ("bond position tenor hours", lambda: bond_position(tenor=ql.Period(1, ql.Hours)),
     r"^couponTenor must be given in days, weeks, months or years, not in time unit 4$"),
    ("bond position maturity unit", lambda: bond_position(maturity=ql.Period(3, 42)),
     r"^maturity has no valid time unit: 42$"),
    ("shift fill", lambda: m.core_ShiftWrapperCalc("s", hw(), 1, NAN),
     r"^fill_value must be finite: nan$"),
    ("overwrite values", lambda: m.core_OverwriteWrapperCalc("o", hw(), 0, [0.0, NAN]),
     r"^arr\[1\] must be finite: nan$"),
    # accrual and formula coupons
    ("accrual coupon nominal", lambda: accrual_coupon(NAN), r"^nominal must be finite: nan$"),
    ("accrual coupon rate", lambda: accrual_coupon(1000.0, -INF),
     r"^accruedRate must be finite: -inf$"),
    ("formula coupon nominal", lambda: m.core_MathExpressionCouponMC(
        TODAY + 90, INF, TODAY, index(), TODAY, TODAY + 90, "HW", ql.NullCalendar(),
        ql.Actual365Fixed()), r"^nominal must be finite: inf$"),
    # conventions and indexes
    ("bond convention bdc", lambda: fixed_bond(bdc=99),
     r"^businessDayConvention is not a business-day convention: 99$"),
    ("bond convention tenor", lambda: fixed_bond(tenor=ql.Period(0, ql.Months)),
     r"^couponTenor must be positive: 0M$"),
    ("bond convention compounding", lambda: fixed_bond(compounding=99),
     r"^compounding is not a compounding convention: 99$"),
    ("bond index bdc", lambda: bond_index(bdc=-3),
     r"^fixedLegConvention is not a business-day convention: -3$"),
    ("bond index tenor", lambda: bond_index(tenor=ql.Period(-1, ql.Years)),
     r"^tenor must be positive: -1Y$"),
]


@pytest.mark.parametrize("build,message", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_bad_values_are_refused_naming_the_argument(build, message, capfd):
    with pytest.raises(RuntimeError, match=message):
        build()
    capfd.readouterr()  # the custom-convention curve dumps its inputs on failure


def test_values_at_the_edge_of_the_domain_are_accepted():
    assert m.core_SpotRateCalc("s", hw(), 299.0, ql.Simple).getName() == "s"
    assert m.core_ForwardRateCalc("f", hw(), 0.0, 299.0, ql.Simple).getName() == "f"
    m.SmithWilsonExtrapolation(100.0, 1.0)
    hw(alpha=0.0, sigma=4e151)
    assert m.core_TimeDateGrid_Equal(TODAY, 1, 4).closestIndex(-INF) == 0


def test_a_division_by_zero_stays_an_ieee_result():
    grid = m.core_TimeDateGrid_Equal(TODAY, 1, 4)
    path = m.core_DivisionConstOperCalc(m.core_ConstantValueCalc("one", 1.0), 0.0).analyticPath(grid)
    assert all(math.isinf(x) for x in path)


def test_a_refused_setter_leaves_the_curve_as_it_was():
    curve = zero_curve(extrapolation=m.Extrapolator1D_SmithWilson)
    curve.setSmithwilsonParameter(0.2, 0.04)
    far = curve.discount(80.0)
    for alpha, ufr in ((INF, 0.04), (HUGE, 0.04), (0.2, INF), (0.2, HUGE)):
        with pytest.raises(RuntimeError, match=r"^(alpha|ufr) must be finite and at most"):
            curve.setSmithwilsonParameter(alpha, ufr)
    assert (curve.smithwilsonAlpha(), curve.smithwilsonUFR()) == (0.2, 0.04)
    assert curve.discount(80.0) == far


def test_nothing_reaches_an_archive(tmp_path):
    # every refusal above comes before a generator can exist; a generator
    # built from accepted values writes only finite numbers
    np = pytest.importorskip("numpy")
    model = hw()
    calcs = [m.core_SpotRateCalc("s", model, 30.0, ql.Continuous),
             m.core_DiscountBondCalc("d", model, 0.25)]
    grid = m.core_TimeDateGrid_Equal(TODAY, 1, 4)
    rsg = m.core_Rsg(20, len(grid) - 1, 1, 0, False, "pseudo", "mersennetwister", "invnormal")
    out = tmp_path / "ok.npz"
    gen = m.core_ScenarioGenerator2([model], calcs, [[1.0]], grid, rsg, str(out), False, "h", "{}")
    m.generate_checked(gen)
    with np.load(out) as archive:
        for name in archive.files:
            data = archive[name]
            if data.dtype.kind == "f":
                assert np.isfinite(data).all(), name


@pytest.mark.parametrize("moment_matching", [False, True])
def test_a_model_whose_paths_overflow_fails_the_generation(tmp_path, moment_matching):
    # each parameter is finite, but the paths on the grid are not: nothing is stored
    crv = ql.FlatForward(TODAY, 0.03, ql.Actual365Fixed())
    cases = [
        (m.core_CIR1FModel("cir", HUGE, 0.2, 0.04, 0.05), 1),
        (m.core_GBMConstModel("gbm", 100.0, HUGE, 0.0, 0.2), 1),
        (m.core_GTwoExtModel("g2", crv, 0.1, HUGE, 0.3, 0.008, -0.6), 2),
    ]
    grid = m.core_TimeDateGrid_Equal(TODAY, 1, 4)
    for model, factors in cases:
        rsg = m.core_Rsg(20, factors * (len(grid) - 1), 1, 0, moment_matching, "pseudo",
                         "mersennetwister", "invnormal")
        out = tmp_path / (model.getName() + ".npz")
        gen = m.core_ScenarioGenerator2([model], [], [[1.0]], grid, rsg, str(out),
                                        moment_matching, "h", "{}")
        with pytest.raises(RuntimeError, match=rf"^model {model.getName()} produced a "
                                               r"non-finite value \(-?(nan|inf)\) at grid point \d+ "
                                               r"of scenario 0: its parameters are out of range "
                                               r"for this grid$"):
            m.generate_checked(gen)
        assert list(tmp_path.iterdir()) == []


def test_a_value_that_overflows_in_one_scenario_is_reported_there_under_moment_matching(tmp_path):
    # one step of a year, a drift that overflows the price only where the draw
    # passes 2.5: the first such scenario is named with or without matching,
    # which would spread the value to every scenario through the mean
    grid = m.core_TimeDateGrid_Equal(TODAY, 1, 1)
    drift = math.log(1.7976931348623157e308 / 100.0) - 2.5 + 0.5
    refusals = []
    for moment_matching in (False, True):
        rsg = m.core_Rsg(2000, 1, 5, 0, False, "pseudo", "mersennetwister", "invnormal")
        gen = m.core_ScenarioGenerator2([m.core_GBMConstModel("gbm", 100.0, drift, 0.0, 1.0)], [],
                                        [[1.0]], grid, rsg, str(tmp_path / "s.npz"),
                                        moment_matching, "h", "{}")
        with pytest.raises(RuntimeError) as refused:
            m.generate_checked(gen)
        refusals.append(str(refused.value))
    draws = m.core_Rsg(2000, 1, 5, 0, False, "pseudo", "mersennetwister", "invnormal")
    first = next(s for s in range(2000) if draws.nextSequence()[0] > 2.5)
    assert first > 0
    assert refusals == 2 * ["model gbm produced a non-finite value (inf) at grid point 1 of "
                            "scenario %d: its parameters are out of range for this grid" % first]
    assert list(tmp_path.iterdir()) == []
