"""A small Hull-White archive for the structured-product tests: the short rate
"HW" (row 0) and its discount factor "DF" (row 1), monthly for a year."""

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

REF = ql.Date(15, ql.March, 2024)
STEPS = 12


@pytest.fixture(autouse=True)
def evaluation_date(restore_evaluation_date):
    """the archive's reference date as the evaluation date, the previous one back afterwards"""
    ql.Settings.instance().evaluationDate = REF


def make_archive(path, scenarios):
    """a Hull-White archive generated on REF; the evaluation date before is given back"""
    settings = ql.Settings.instance()
    saved = settings.evaluationDate
    settings.evaluationDate = REF
    curve = m.core_ZeroYieldCurveExt(
        REF, ["1Y", "5Y"], [0.03, 0.03], m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)
    hw = m.core_HullWhite1FModel("HW", curve, ql.ConstantParameter(0.1, ql.NoConstraint()),
                                 ql.ConstantParameter(0.01, ql.NoConstraint()))
    df = m.core_DiscountFactorCalc("DF", hw)
    grid = m.core_TimeDateGrid_Equal(REF, 1, STEPS)
    rsg = m.core_Rsg(scenarios, len(grid) - 1, 3, 0, False, "pseudo", "mersennetwister",
                     "invnormal")
    gen = m.core_ScenarioGenerator2([hw], [df], [[1.0]], grid, rsg, str(path), False, "h", "{}")
    m.generate_checked(gen)
    settings.evaluationDate = saved
    data = np.load(path)["data"]
    assert data.shape == (scenarios, 2, STEPS + 1)
    return dict(res=m.core_ScenarioResult(str(path)), data=data, grid=grid, path=str(path))
