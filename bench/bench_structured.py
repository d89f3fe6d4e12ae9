"""A 10-year structured swap (40 quarterly coupons on a stored 3-month simple
rate against 40 fixed ones) priced over a stored Hull-White archive, side by
side with the same valuation done by numpy over numpy.load of the archive.

Both discount each coupon with the stored discount factor at the last grid
point before its payment time, carried to that time by the short rate there.
Prints the wall times, both values and their difference.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_structured.py [scenarios]
"""

import os
import sys
import tempfile
import time

import numpy as np
import QuantLib as ql
import murtaven as m

N, FIXED = 1_000_000.0, 0.03


def main(scenarios):
    ref = ql.Date(15, ql.March, 2024)
    ql.Settings.instance().evaluationDate = ref
    dc = ql.Actual365Fixed()
    curve = ql.FlatForward(ref, 0.03, dc)
    hw = m.core_HullWhite1FModel("HW", curve, ql.ConstantParameter(0.05, ql.NoConstraint()),
                                 ql.ConstantParameter(0.01, ql.NoConstraint()))
    calcs = [m.core_DiscountFactorCalc("DF", hw),
             m.core_SpotRateCalc("L3M", hw, ql.Period(3, ql.Months), ql.Simple)]
    grid = m.core_TimeDateGrid_Equal(ref, 10, 4)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "swap.npz")
        rsg = m.core_Rsg(scenarios, len(grid) - 1, 1, 0, False, "pseudo", "mersennetwister",
                         "invnormal")
        m.generate_checked(m.core_ScenarioGenerator2([hw], calcs, [[1.0]], grid, rsg, path,
                                                     False, "bench", "{}"))
        dates = list(grid.dates())
        periods = list(zip(dates[:-1], dates[1:]))

        start = time.perf_counter()
        libor, fixed = m.core_IndexPayoffMC("L3M"), m.core_ConstantPayoffMC(FIXED)
        pay = [m.core_RateCouponMC(e, N, s, fixed, s, e, ql.NullCalendar(), dc) for s, e in periods]
        rec = [m.core_FloatingRateCouponMC(e, N, 0, libor, s, e, ql.NullCalendar(), dc)
               for s, e in periods]
        swap = m.core_StructuredSwap(m.core_VanillaLegInfo(pay, ql.KRWCurrency()),
                                     m.core_VanillaLegInfo(rec, ql.KRWCurrency()))
        swap._setPricingParams_Scen(path, "DF", "DF")
        value = swap.NPV()
        t_murtaven = time.perf_counter() - start

        start = time.perf_counter()
        data = np.load(path)["data"]
        r, d, rate = data[:, 0, :], data[:, 1, :], data[:, 2, :]
        t = np.array(list(grid))
        aa = ql.ActualActual(ql.ActualActual.ISDA)
        npv = np.zeros(scenarios)
        for k, (s, e) in enumerate(periods, start=1):
            u = aa.yearFraction(ref, e)
            i = max(np.searchsorted(t, u) - 1, 0)
            df = d[:, i] * np.exp(-r[:, i] * (u - t[i])) / d[:, 0]
            tau = dc.yearFraction(s, e)
            npv += df * N * tau * (rate[:, k - 1] - FIXED)
        reference = npv.mean()
        t_numpy = time.perf_counter() - start

    print("scenarios %d, 80 coupons" % scenarios)
    print("murtaven  %8.3f s   NPV %.6f (std err %.2f)" % (t_murtaven, value, swap.errorEstimate()))
    print("numpy     %8.3f s   NPV %.6f   ratio numpy/murtaven %.2f"
          % (t_numpy, reference, t_numpy / t_murtaven))
    print("difference %.3e" % (value - reference))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10000)
