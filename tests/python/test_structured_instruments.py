"""Coupons, legs and the structured swap from Python: argument rules and texts,
the swap's lazy pricing and results, and every coupon kind's amounts against
numpy over the archive (their mean and the last scenario's amount)."""

import math

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from structured_support import REF, STEPS, evaluation_date, make_archive  # noqa: F401

N = 1000.0
DC = ql.Actual365Fixed()
CAL = ql.NullCalendar()
NULL_REAL = ql.nullDouble()


@pytest.fixture(scope="module")
def eleven(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("eleven") / "eleven.npz", 11)


@pytest.fixture(scope="module")
def other(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("other") / "other.npz", 30)


GRID_DATES = m.core_TimeDateGrid_Equal(REF, 1, STEPS).dates()


def d(k):
    """the k-th grid date of the test archives"""
    return GRID_DATES[k]


def hw():
    return m.core_IndexPayoffMC("HW")


def floating(*extra):
    return m.core_FloatingRateCouponMC(d(3), N, 0, hw(), d(1), d(3), CAL, DC, *extra)


def overload_error(function):
    return "Wrong number or type of arguments for overloaded function '%s'" % function


def test_every_coupon_kind_against_numpy(eleven):
    data, t = eleven["data"], np.array(list(eleven["grid"]))
    r, df = data[:, 0, :], data[:, 1, :]
    tau = DC.yearFraction(d(3), d(6))
    cases = [
        ("floating", m.core_FloatingRateCouponMC(d(6), N, 0, hw(), d(3), d(6), CAL, DC, 2.0, 0.01),
         N * tau * (2.0 * r[:, 3] + 0.01)),
        ("floating in arrears",
         m.core_FloatingRateCouponMC(d(6), N, 0, hw(), d(3), d(6), CAL, DC, 1.0, 0.0, True),
         N * tau * r[:, 6]),
        ("return", m.core_ReturnCouponMC(d(6), N, d(4), m.core_IndexPayoffMC("DF"), CAL, DC),
         N * df[:, 4]),
        ("simple", m.core_SimpleCouponMC(d(6), d(4), hw(), CAL), r[:, 4]),
        ("rate", m.core_RateCouponMC(d(6), N, d(3), hw(), d(3), d(6), CAL, DC),
         N * r[:, 3] * tau),
        ("return accrual", m.core_ReturnAccrualCouponMC(d(6), N, hw(), d(3), d(6), CAL, DC),
         N * r[:, 3:7].mean(axis=1)),
        ("rate accrual", m.core_RateAccrualCouponMC(d(6), N, hw(), d(3), d(6), CAL, DC),
         N * r[:, 3:7].mean(axis=1) * tau),
    ]
    pay = m.core_VanillaLegInfo([m.core_ReturnCouponMC(d(12), 0.0, d(1), hw(), CAL, DC)],
                                ql.KRWCurrency())
    u = ql.ActualActual(ql.ActualActual.ISDA).yearFraction(REF, d(6))
    i = max(np.searchsorted(t, u) - 1, 0)
    discount = df[:, i] * np.exp(-r[:, i] * (u - t[i])) / df[:, 0]
    for what, coupon, amounts in cases:
        swap = m.core_StructuredSwap(pay, m.core_VanillaLegInfo([coupon], ql.KRWCurrency()))
        swap._setPricingParams_Scen(eleven["path"], "DF", "DF")
        swap.NPV()
        assert coupon.amount() == pytest.approx(amounts.mean(), rel=1e-12), what
        assert coupon._get_result_value("calculated_value") == pytest.approx(amounts[-1],
                                                                             rel=1e-12), what
        assert coupon.pv() == pytest.approx((amounts * discount).mean(), rel=1e-12), what
        assert swap.NPV() == pytest.approx(coupon.pv(), rel=1e-12), what


def test_coupon_interface_before_pricing():
    c = floating()
    assert isinstance(c, m.CouponMC) and isinstance(c, ql.CashFlow)
    assert c.pv() == 0.0 and c.discount() == 0.0 and c.amount() == 0.0
    assert c.accumulate_amounts() == () and c.accumulate_discounts() == ()
    assert c._get_result_value("NPV") == c._get_result_value("pv") == 0.0
    assert c._get_result_value("no such result") == NULL_REAL
    assert c.get_result_arr("amount") == ()
    assert isinstance(c.accrualDays(), int) and c.accrualDays() == d(3) - d(1)
    assert c.accrualPeriod() == pytest.approx(DC.yearFraction(d(1), d(3)))
    assert c.fixingDate() == d(1) and c.notional() == N and c.dayCounter() == DC
    assert c.fixingDate_t() == pytest.approx(DC.yearFraction(REF, d(1)))
    ql.Settings.instance().evaluationDate = d(2)
    assert c.fixingDate_t() < 0.0  # read at each call
    # a coupon is a QuantLib cash flow for QuantLib's own leg functions
    assert ql.CashFlows.maturityDate([c]) == d(3)
    assert not c.hasOccurred(d(2))


def test_coupon_methods_name_their_self_type():
    from murtaven import _murtaven as flat
    const = {"pv", "accumulate_amounts", "accumulate_discounts"}
    for method in ("accruedAmount", "pv", "discount", "fixingDate", "fixingDate_t", "notional",
                   "accrualStartDate", "accrualEndDate", "accrualPeriod", "accrualDays",
                   "dayCounter", "accumulate_amounts", "accumulate_discounts"):
        self_type = "CouponMC const *" if method in const else "CouponMC *"
        with pytest.raises(TypeError) as info:
            getattr(flat, "CouponMC_" + method)(1)
        assert str(info.value) == "in method 'CouponMC_%s', argument 1 of type '%s'" % (
            method, self_type)
    with pytest.raises(TypeError, match=r"argument 1 of type 'CouponMC const \*'"):
        flat.CouponMC__get_result_value(1, "pv")


def test_coupon_constructors_follow_the_argument_rules():
    eight, eleven = floating(), floating(1.0, 0.0, False)
    for f in ("fixingDate", "accrualStartDate", "accrualEndDate", "accrualPeriod", "notional"):
        assert getattr(eight, f)() == getattr(eleven, f)()
    assert floating(2.0).accrualPeriod() == eight.accrualPeriod()
    assert floating(1.0, 0.0, True).fixingDate() == d(3)
    for bad in [(d(3), N, 0, hw(), d(1), d(3), CAL),                      # 7 arguments
                (d(3), N, 0, hw(), d(1), d(3), CAL, DC, 1.0, 0.0, 1),     # an int for a bool
                (d(3), N, -1, hw(), d(1), d(3), CAL, DC),                 # a negative Natural
                (d(3), N, 2.0, hw(), d(1), d(3), CAL, DC),                # a float for a Natural
                (d(3), N, 0, hw(), d(1), d(3), None, DC)]:                # no calendar
        with pytest.raises(TypeError, match=overload_error("new_core_FloatingRateCouponMC")):
            m.core_FloatingRateCouponMC(*bad)
    with pytest.raises(TypeError):
        m.core_FloatingRateCouponMC(d(3), N, 0, hw(), d(1), d(3), CAL, DC, 1.0, 0.0, False, 1)
    # the index payoff test comes first, before gearing and date checks
    for payoff in (None, m.core_ConstantPayoffMC(0.01), m.core_AdditionConstPayoffMC(hw(), 0.01)):
        with pytest.raises(RuntimeError, match="^IndexPayoffMC type is required$"):
            m.core_FloatingRateCouponMC(d(1), N, 0, payoff, d(3), d(1), CAL, DC, 0.0)
    with pytest.raises(RuntimeError, match="^Null gearing not allowed - 0$"):
        floating(0.0)
    with pytest.raises(RuntimeError, match="^negative notional is not allowed - -1$"):
        m.core_FloatingRateCouponMC(d(3), -1.0, 0, hw(), d(1), d(3), CAL, DC)
    assert m.core_FloatingRateCouponMC(d(3), 0.0, 0, hw(), d(1), d(3), CAL, DC).notional() == 0.0

    for args in [(d(3), N, d(1), hw(), CAL), (d(3), N, d(1), hw(), CAL, DC, DC)]:
        with pytest.raises(TypeError):
            m.core_ReturnCouponMC(*args)
    with pytest.raises(ValueError, match="invalid null reference in method "
                                         "'new_core_ReturnCouponMC', argument 5 of type 'Calendar'"):
        m.core_ReturnCouponMC(d(3), N, d(1), hw(), None, DC)
    with pytest.raises(RuntimeError, match="^payoffMC is null$"):
        m.core_ReturnCouponMC(d(3), N, d(1), None, CAL, DC)
    late = m.core_ReturnCouponMC(d(3), N, d(5), hw(), CAL, DC)   # fixing after payment
    assert late.accrualStartDate() == late.accrualEndDate() == d(3)
    with pytest.raises(RuntimeError) as info:
        m.core_SimpleCouponMC(d(3), d(5), hw(), CAL)
    assert str(info.value) == ("paymentDate(June 14th, 2024) must be later or equal to than "
                               "endDate(August 14th, 2024)")
    simple = m.core_SimpleCouponMC(d(3), d(2), hw(), CAL)
    assert simple.notional() == 1.0 and simple.dayCounter() == ql.Actual365Fixed()
    assert simple.fixingDate() == simple.accrualStartDate() == d(2)

    # accrual coupons: 7 arguments pass Null<Real>() as the accrued rate
    seven = m.core_ReturnAccrualCouponMC(d(6), N, hw(), d(3), d(6), CAL, DC)
    eight = m.core_RateAccrualCouponMC(d(6), N, hw(), d(3), d(6), CAL, DC, 0.0)
    assert seven.fixingDate() == eight.fixingDate() == d(6)

    inner = m.core_RateCouponMC(d(6), N, d(3), hw(), d(3), d(6), CAL, DC)
    call = m.core_AutoCallableCouponMC(d(4), m.core_RangeConditionMC(hw(), 0.0, 1.0), inner)
    assert call.date() == d(6) and call.fixingDate() == d(4)
    assert (call.notional(), call.accrualStartDate(), call.accrualEndDate()) == (N, d(3), d(6))
    with pytest.raises(ValueError, match="invalid null reference in method "
                                         "'new_core_AutoCallableCouponMC', argument 2"):
        m.core_AutoCallableCouponMC(d(4), None, inner)
    with pytest.raises(RuntimeError, match="px != 0"):
        m.core_AutoCallableCouponMC(d(4), m.core_RangeConditionMC(hw(), 0.0, 1.0), None)


def test_legs_and_exercise_options():
    a, b = floating(), m.core_FloatingRateCouponMC(d(3), N, 0, hw(), d(2), d(3), CAL, DC)
    assert tuple(cf.date() for cf in m.core_VanillaLegInfo([a, b], ql.KRWCurrency()).coupons()) \
        == (d(3), d(3))
    with pytest.raises(ValueError, match="invalid null reference in method "
                                         "'new_core_VanillaLegInfo', argument 2"):
        m.core_VanillaLegInfo([a], None)
    option = m.core_StructuredLegExerciseOption([d(1), d(2)], [d(1) + 2, d(2) + 2])
    for leg in (m.core_StructuredLegInfo([a], ql.KRWCurrency()),
                m.core_StructuredLegInfo([a], ql.KRWCurrency(), None),
                m.core_StructuredLegInfo([a], ql.KRWCurrency(), option)):
        assert isinstance(leg, m.LegInfo)
        assert leg.resultNames() == () and leg.currency() == ql.KRWCurrency()
        with pytest.raises(RuntimeError, match="^leg_npv not provided$"):
            leg._get_result_value("LEG_NPV")
    refusals = [
        (([d(1)], [d(1), d(2)]), "exerciseDates size must be same to settlementDates size"),
        (([], []), "exerciseDates is empty"),
        (([d(1), d(1)], [d(1), d(2)]), "exerciseDates must be increasing"),
        (([d(1), d(2)], [d(2), d(1)]), "settlementDates must be increasing"),
        (([d(1), d(2)], [d(1), d(2)], [1.0]), "exerciseDates size must be same to amounts size"),
    ]
    for args, message in refusals:
        with pytest.raises(RuntimeError, match="^" + message + "$"):
            m.core_StructuredLegExerciseOption(*args)


def test_swap_prices_lazily_and_reports_its_results(eleven, other):
    fixed = [m.core_RateCouponMC(d(k), N, d(k - 3), m.core_ConstantPayoffMC(0.03), d(k - 3), d(k),
                                 CAL, DC) for k in (3, 6, 9, 12)]
    paid_today = m.core_ReturnCouponMC(REF, N, REF, hw(), CAL, DC)
    floats = [paid_today] + [m.core_FloatingRateCouponMC(d(k), N, 0, hw(), d(k - 3), d(k), CAL, DC)
                             for k in (3, 6, 9, 12)]
    pay, rec = m.core_VanillaLegInfo(fixed, ql.KRWCurrency()), m.core_VanillaLegInfo(
        floats, ql.KRWCurrency())
    swap = m.core_StructuredSwap(pay, rec)
    assert isinstance(swap, ql.Instrument)
    with pytest.raises(RuntimeError, match="null pricing engine"):
        swap.NPV()
    with pytest.raises(TypeError, match=overload_error(
            "core_StructuredSwap__setPricingParams_Scen")):
        swap._setPricingParams_Scen(eleven["path"], "DF")
    with pytest.raises(TypeError):
        swap._setPricingParams_Scen(eleven["path"], "DF", "DF", None)
    with pytest.raises(TypeError):
        swap._setPricingParams_Scen(eleven["path"], "DF", "DF", m.MathExpressionGlobalDictionary(),
                                    m.MathExpressionGlobalDictionary())
    assert swap._setPricingParams_Scen(eleven["path"], "DF", "DF",
                                       m.MathExpressionGlobalDictionary()) is None
    npv = swap.NPV()
    assert swap.NPV() == npv
    swap.recalculate()
    assert swap.NPV() == npv
    assert rec._get_result_value("leg_npv") - pay._get_result_value("leg_npv") == \
        pytest.approx(npv, abs=1e-9 * N)
    for leg in (pay, rec):
        assert leg._get_result_value("leg_clean") == \
            leg._get_result_value("leg_npv") - leg._get_result_value("leg_accrual")
    # the coupon paid on the evaluation date is past: no record, NaN means, no value
    assert math.isnan(paid_today.pv()) and math.isnan(paid_today.discount())
    assert math.isnan(paid_today._get_result_value("amount"))
    se = swap.errorEstimate()
    assert se > 0.0
    # another archive, another value; the error estimate follows
    swap._setPricingParams_Scen(other["path"], "DF", "DF")
    assert swap.NPV() != npv and swap.errorEstimate() != se
    # QuantLib's composite instrument takes the swap; QuantLib's engines do not fit it
    composite = ql.CompositeInstrument()
    composite.add(swap)
    assert composite.NPV() == pytest.approx(swap.NPV())
    swap.setPricingEngine(ql.DiscountingSwapEngine(
        ql.YieldTermStructureHandle(ql.FlatForward(REF, 0.03, DC))))
    with pytest.raises(RuntimeError, match="^wrong argument type$"):
        swap.NPV()

