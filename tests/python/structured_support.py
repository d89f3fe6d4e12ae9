"""A small Hull-White archive for the structured-product tests: the short rate
"HW" (row 0) and its discount factor "DF" (row 1), monthly for a year."""

import pytest

import QuantLib as ql
import murtaven as m

from conftest import TODAY as REF, const, generate

STEPS = 12


@pytest.fixture(autouse=True)
def evaluation_date(restore_evaluation_date):
    """the archive's reference date as the evaluation date, the previous one back afterwards"""
    ql.Settings.instance().evaluationDate = REF


def make_archive(path, scenarios, calcs=lambda hw: []):
    """a Hull-White archive generated on REF, with the calculations calcs(hw)
    after "DF"; the evaluation date before is given back"""
    settings = ql.Settings.instance()
    saved = settings.evaluationDate
    settings.evaluationDate = REF
    curve = m.core_ZeroYieldCurveExt(
        REF, ["1Y", "5Y"], [0.03, 0.03], m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)
    hw = m.core_HullWhite1FModel("HW", curve, const(0.1), const(0.01))
    grid = m.core_TimeDateGrid_Equal(REF, 1, STEPS)
    df = m.core_DiscountFactorCalc("DF", hw)
    extra = calcs(hw)
    data = generate(path, [hw], grid, scenarios, seed=3, calcs=[df] + extra)["data"]
    settings.evaluationDate = saved
    assert data.shape == (scenarios, 2 + len(extra), STEPS + 1)
    return dict(res=m.core_ScenarioResult(str(path)), data=data, grid=grid, path=str(path))
