"""Market-convention records from Python."""
import pytest
import QuantLib as ql
import murtaven as m


def fixed_bond(settlement_days=1):
    return m.core_FixedBondMarketConvension(ql.SouthKorea(), ql.Actual365Fixed(),
                                            ql.ModifiedFollowing, settlement_days,
                                            ql.Period("6M"), ql.Compounded, "KTB")


def test_handles_and_kinds():
    assert not bool(m.MarketConvension())
    assert not bool(m.core_MarketConvension())
    bond = fixed_bond()
    assert bool(bond)
    assert isinstance(bond, m.core_MarketConvension) and isinstance(bond, m.MarketConvension)
    assert bond.__deref__() is not None
    with pytest.raises(RuntimeError, match=r"^Boost assertion failed: px != 0$"):
        m.core_MarketConvension().__deref__()


@pytest.mark.parametrize("index", [ql.Euribor6M(), ql.USDLibor(ql.Period("3M")), None])
def test_vanilla_swap_needs_the_system_index(index):
    with pytest.raises(RuntimeError, match="^IborIndexExt is required$"):
        m.core_VanillaSwapMarketConvension(ql.TARGET(), ql.Actual360(), ql.ModifiedFollowing, 2,
                                           ql.Period("1Y"), index, "eur")


def test_argument_errors():
    with pytest.raises(OverflowError, match="in method 'new_core_FixedBondMarketConvension', "
                       "argument 4 of type 'Natural'"):
        fixed_bond(-1)
    with pytest.raises(ValueError, match="invalid null reference in method "
                       "'new_core_FixedBondMarketConvension', argument 1 of type 'Calendar'"):
        m.core_FixedBondMarketConvension(None, ql.Actual365Fixed(), ql.ModifiedFollowing, 1,
                                         ql.Period("6M"), ql.Compounded, "KTB")
