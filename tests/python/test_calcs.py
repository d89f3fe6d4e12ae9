"""Rate calculations over an interest-rate model, the bond-yield index and its
vector, as Python sees them."""
import math

import pytest
import QuantLib as ql

import murtaven as m
from murtaven import _murtaven

from conftest import TODAY, flat, hull_white

ALPHA, SIGMA = 0.05, 0.01


@pytest.fixture
def curve(today):
    return flat(0.03, today)


@pytest.fixture
def hw(curve):
    return hull_white("hw", curve, ALPHA, SIGMA)


def bond_index(tenor=ql.Period(3, ql.Years), days=2, fixed=ql.Period(6, ql.Months),
               bdc=ql.ModifiedFollowing, dc=ql.Actual365Fixed()):
    return m.BondIndex("KTB", tenor, days, ql.KRWCurrency(), ql.TARGET(), fixed, bdc, dc)


# ---- the bond-yield index ----

def test_bond_index_conventions(today):
    idx = bond_index(ql.Period(10, ql.Years), 1, ql.Period(6, ql.Months))
    assert isinstance(idx, ql.InterestRateIndex)
    assert idx.fixedLegTenor() == ql.Period(6, ql.Months)
    assert idx.fixedLegConvention() == ql.ModifiedFollowing
    assert idx.tenor() == ql.Period(10, ql.Years)
    assert idx.dayCounter() == ql.Actual365Fixed()
    assert idx.fixingDays() == 1


def test_bond_index_maturity_counts_from_the_fixing_date(today):
    idx = bond_index()
    value = ql.Date(20, ql.March, 2024)
    fixing = ql.TARGET().advance(value, -2, ql.Days)
    assert idx.maturityDate(value) == ql.TARGET().advance(fixing, ql.Period(3, ql.Years),
                                                          ql.ModifiedFollowing)


def test_bond_index_fixings(today):
    idx = bond_index()
    with pytest.raises(RuntimeError, match=r"^not implemented$"):
        idx.fixing(ql.Date(15, ql.April, 2024))
    same = m.as_bond_index(idx)
    assert isinstance(same, m.BondIndex)
    assert same.name() == idx.name()
    same.addFixing(ql.Date(14, ql.March, 2024), 0.0345)
    try:
        assert idx.fixing(ql.Date(14, ql.March, 2024)) == pytest.approx(0.0345, abs=0)
    finally:
        idx.clearFixings()


def test_as_bond_index_narrows_or_gives_none():
    assert m.as_bond_index(ql.Euribor6M()) is None
    assert m.as_bond_index(None) is None
    with pytest.raises(TypeError, match=r"^in method 'as_bond_index', argument 1 of type "
                                        r"'ext::shared_ptr< InterestRateIndex > const &'$"):
        m.as_bond_index(ql.Date())


def test_bond_index_refuses_bad_arguments():
    with pytest.raises(ValueError, match="settlementDays must be non-negative"):
        bond_index(days=-1)
    with pytest.raises(ValueError, match="invalid null reference"):
        _murtaven.BondIndex_fixedLegTenor(None)
    with pytest.raises(TypeError):
        m.BondIndex("KTB", "3Y", 2, ql.KRWCurrency(), ql.TARGET(), ql.Period(6, ql.Months),
                    ql.ModifiedFollowing, ql.Actual365Fixed())


def test_bond_index_vector():
    idx = bond_index()
    v = m.BondIndexVector()
    v.append(None)
    v.append(idx)
    assert len(v) == 2
    assert v[0] is None
    assert v[1].name() == idx.name()
    assert [x is None for x in v] == [True, False]
    assert v.pop().name() == idx.name()
    with pytest.raises(TypeError, match=r"^in method 'new_BondIndexVector', argument 1 of type "
                                        r"'std::vector< ext::shared_ptr< BondIndex > > const &'$"):
        m.BondIndexVector([None])
    assert len(m.BondIndexVector([idx, idx])) == 2


# ---- rate calculations ----

def test_output_types_and_sources(hw, today):
    calcs = [
        (m.core_SpotRateCalc("a", hw, ql.Period(3, ql.Months), ql.Continuous), "spotrate"),
        (m.core_ForwardRateCalc("b", hw, 1.0, 0.5, ql.Simple), "forwardrate"),
        (m.core_DiscountFactorCalc("c", hw), "discountfactor"),
        (m.core_DiscountBondCalc("d", hw, ql.Period(1, ql.Years)), "discountbond"),
        (m.core_DiscountBondReturnCalc("e", hw, 2.0, True), "discountbondreturn"),
        (m.core_OvernightCalc("f", hw, ql.Sofr()), "overnightindex"),
        (m.core_IborCalc("g", hw, ql.Euribor6M()), "ibor"),
        (m.core_SwapRateCalc("h", hw, ql.EuriborSwapIsdaFixA(ql.Period(5, ql.Years))), "swaprate"),
        (m.core_BondRateCalc("i", hw, bond_index()), "bondrate"),
    ]
    for calc, kind in calcs:
        assert isinstance(calc, m.ProcessValue)
        assert calc.outputType() == kind
        assert calc.sourceName() == "hw"
        assert calc.modelType() == hw.modelType()
        assert calc.sourceNum() == 1
    assert m.core_DiscountFactorCalc("", hw).getName() == ""
    # an overnight index is an Ibor index
    assert m.core_IborCalc("g", hw, ql.Sofr()).outputType() == "ibor"
    # a calculation can feed another one and outlive its Python object
    inner = m.core_DiscountBondCalc("x", hw, 1.0)
    outer = m.ProcessValueVector([inner])
    del inner
    assert outer[0].outputType() == "discountbond"


def test_overload_dispatch(hw):
    spot = m.core_SpotRateCalc
    assert spot("s", hw, ql.Period(3, ql.Months), ql.Continuous).outputType() == "spotrate"
    assert spot("s", hw, 0.25, ql.Continuous).outputType() == "spotrate"
    assert spot("s", hw, 1, ql.Compounded).outputType() == "spotrate"
    text = ("Wrong number or type of arguments for overloaded function 'new_core_SpotRateCalc'.\n"
            "  Possible C/C++ prototypes are:\n"
            "    SpotRateCalc::SpotRateCalc(std::string,ext::shared_ptr< ProcessValue > const &,"
            "Period const &,Compounding)\n"
            "    SpotRateCalc::SpotRateCalc(std::string,ext::shared_ptr< ProcessValue > const &,"
            "Real,Compounding)\n")
    with pytest.raises(TypeError) as err:
        spot("s", hw, "3M", ql.Continuous)
    assert str(err.value) == text
    bad = [
        lambda: m.core_ForwardRateCalc("f", hw, ql.Period(1, ql.Years), 2.0, ql.Continuous),
        lambda: m.core_ForwardRateCalc("f", hw, 1.0, ql.Period(1, ql.Years), ql.Continuous),
        lambda: m.core_DiscountBondCalc("d", hw, None),
        lambda: m.core_DiscountBondReturnCalc("r", hw, 0.5, 1),
        lambda: m.core_SpotRateCalc("s", hw, 1.0),
    ]
    for call in bad:
        with pytest.raises(TypeError, match="Wrong number or type of arguments"):
            call()
    with pytest.raises(TypeError, match=r"^in method 'new_core_OvernightCalc', argument 3 of type "
                                        r"'ext::shared_ptr< OvernightIndex > const &'$"):
        m.core_OvernightCalc("o", hw, ql.Euribor6M())
    with pytest.raises(TypeError, match=r"new_core_DiscountFactorCalc expected 2 arguments, got 3"):
        _murtaven.new_core_DiscountFactorCalc("d", hw, 1.0)


def test_construction_failures(hw, today):
    calc = m.core_DiscountBondCalc("d", hw, 1.0)
    for pv in (calc, None):
        for build in (lambda: m.core_SpotRateCalc("s", pv, 1.0, ql.Simple),
                      lambda: m.core_DiscountFactorCalc("x", pv),
                      lambda: m.core_SwapRateCalc("w", pv, ql.EuriborSwapIsdaFixA(ql.Period(5, ql.Years)))):
            with pytest.raises(RuntimeError, match=r"^interest rate model is required$"):
                build()
    with pytest.raises(RuntimeError, match=r"^couponPeriod is longer than maturityPeriod$"):
        m.core_SwapRateCalc("w", hw, ql.EuriborSwapIsdaFixA(ql.Period(6, ql.Months)))
    odd = ql.SwapIndex("x", ql.Period(1, ql.Months), 2, ql.EURCurrency(), ql.TARGET(),
                       ql.Period(4, ql.Weeks), ql.ModifiedFollowing, ql.Actual360(), ql.Euribor1M())
    with pytest.raises(RuntimeError, match="undecidable comparison between 1M and 4W"):
        m.core_SwapRateCalc("w", hw, odd)
    with pytest.raises(RuntimeError, match=r"px != 0"):
        m.core_BondRateCalc("b", hw, m.as_bond_index(ql.Euribor6M()))
    # a fixed leg without length has no finite coupon count: the index refuses it
    with pytest.raises(RuntimeError, match=r"^fixedLegTenor must be positive: 0D$"):
        m.core_BondRateCalc("b", hw, bond_index(fixed=ql.Period(0, ql.Days)))
    with pytest.raises(RuntimeError, match=r"px != 0"):
        m.core_SwapRateCalc("w", hw, None)
    with pytest.raises(RuntimeError, match=r"^unknown compounding convention \(9\)$"):
        m.core_SpotRateCalc("s", hw, 1.0, 9)
    # an empty Ibor index is accepted and fails once used
    empty = m.core_IborCalc("l", hw, None)
    grid = m.core_TimeDateGrid_Equal(TODAY, 1, 4)
    with pytest.raises(RuntimeError, match=r"px != 0"):
        empty.calculatePath([0.03, 0.03], grid)


def test_paths_match_quantlib_hull_white(hw, curve):
    ql_hw = ql.HullWhite(ql.YieldTermStructureHandle(curve), ALPHA, SIGMA)
    grid = ql.TimeGrid([0.5, 1.0, 2.0])
    rates = [0.03, 0.025, 0.04, 0.01]
    bond = m.core_DiscountBondCalc("p", hw, ql.Period(2, ql.Years)).calculatePath(rates, grid)
    spot = m.core_SpotRateCalc("s", hw, 2.0, ql.Compounded).calculatePath(rates, grid)
    df = m.core_DiscountFactorCalc("d", hw).calculatePath(rates, grid)
    assert len(bond) == 4
    bank = 0.0
    for i, t in enumerate(grid):
        p = ql_hw.discountBond(t, t + 2.0, rates[i])
        assert bond[i] == pytest.approx(p, rel=1e-12)
        assert spot[i] == pytest.approx(p ** -0.5 - 1.0, rel=1e-12)
        assert df[i] == pytest.approx(math.exp(-bank), rel=1e-14)
        if i + 1 < len(grid):
            bank += rates[i] * (grid[i + 1] - t)
    # a shorter input gives a shorter result; a single value is refused
    assert len(m.core_DiscountBondCalc("p", hw, 1.0).calculatePath(rates[:2], grid)) == 2
    with pytest.raises(RuntimeError, match=r"^too small array size, 2 more required1$"):
        m.core_DiscountBondCalc("p", hw, 1.0).calculatePath([0.03], grid)
    with pytest.raises(RuntimeError, match=r"^1 array is required$"):
        m.core_DiscountBondCalc("p", hw, 1.0).calculatePath([rates, rates], grid)


def test_rates_at_the_first_point_are_the_curves(hw, curve, today):
    grid = m.core_TimeDateGrid_Equal(today, 2, 4)
    r0 = [0.03, 0.03]  # the flat curve's instantaneous forward, the model's r0
    spot = m.core_SpotRateCalc("s", hw, ql.Period(1, ql.Years), ql.Simple).calculatePath(r0, grid)
    assert spot[0] == pytest.approx(curve.zeroRate(1.0, ql.Simple, ql.Annual).rate(), abs=1e-12)
    euribor = ql.Euribor6M()
    d0 = today
    end = euribor.fixingCalendar().advance(d0, euribor.tenor(), euribor.businessDayConvention(),
                                           euribor.endOfMonth())
    tau = euribor.dayCounter().yearFraction(d0, end)
    # the bond lies on the grid's Actual/Actual (ISDA) axis; tau only accrues
    length = ql.ActualActual(ql.ActualActual.ISDA).yearFraction(d0, end)
    ibor = m.core_IborCalc("l", hw, euribor).calculatePath(r0, grid)
    assert ibor[0] == pytest.approx((1 / curve.discount(length) - 1) / tau, abs=1e-12)


def test_bond_return_outside_a_generation_is_refused():
    fresh = m.core_HullWhite1FModel("other", ql.FlatForward(0, ql.TARGET(), 0.02, ql.Actual365Fixed()),
                                    ql.ConstantParameter(ALPHA, ql.PositiveConstraint()),
                                    ql.ConstantParameter(SIGMA, ql.PositiveConstraint()))
    ret = m.core_DiscountBondReturnCalc("r", fresh, 5.0, False)
    with pytest.raises(RuntimeError, match="scenario generation"):
        ret.calculatePath([0.02, 0.02, 0.02], ql.TimeGrid([0.5, 1.0]))


def test_analytic_path_and_dated_grids(hw, today):
    grid = m.core_TimeDateGrid_Equal(today, 2, 4)
    expected_rate = list(hw.analyticPath(grid))
    spot = m.core_SpotRateCalc("s", hw, 1.0, ql.Continuous)
    assert list(spot.analyticPath(grid)) == pytest.approx(list(spot.calculatePath(expected_rate, grid)),
                                                          abs=1e-15)
    ibor = m.core_IborCalc("l", hw, ql.Euribor3M())
    assert len(ibor.calculatePath(expected_rate, grid)) == len(expected_rate)
    # the Ibor period starts at each grid date: a grid without dates is refused
    with pytest.raises(IndexError):
        ibor.calculatePath([0.03, 0.03], ql.TimeGrid([0.5]))
