"""A 10-year structured swap (40 quarterly coupons on a stored 3-month simple
rate against 40 fixed ones) priced over a stored Hull-White archive, side by
side with the same valuation done by numpy over the rows numpy.load read.

Both discount each coupon with the stored discount factor at the last grid
point before its payment time, carried to that time by the short rate there.
Prints, best of a few runs:
  - the swap's first NPV (engine set-up, archive checks and pricing),
  - a repricing (recalculate: the archive checks, then the pricing loop),
  - the archive checks alone, as a reader's open does them (identity and the
    CRC-32 of every member), so that the pricing loop is the difference,
  - numpy.load of the rows and numpy's vectorised pricing of the loaded rows,
and both values with their difference.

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
RUNS = 5


def best_of(f):
    best = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        result = f()
        best = min(best, time.perf_counter() - start)
    return best, result


def numpy_value(data, grid, ref, periods, dc):
    r, d, rate = data[:, 0, :], data[:, 1, :], data[:, 2, :]
    t = np.array(list(grid))
    aa = ql.ActualActual(ql.ActualActual.ISDA)
    npv = np.zeros(data.shape[0])
    for k, (s, e) in enumerate(periods, start=1):
        u = aa.yearFraction(ref, e)
        i = max(np.searchsorted(t, u) - 1, 0)
        df = d[:, i] * np.exp(-r[:, i] * (u - t[i])) / d[:, 0]
        tau = dc.yearFraction(s, e)
        npv += df * N * tau * (rate[:, k - 1] - FIXED)
    return npv.mean()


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
        t_first = time.perf_counter() - start
        t_reprice, _ = best_of(swap.recalculate)
        t_checks, _ = best_of(lambda: m.core_ScenarioResult(path))

        t_load, data = best_of(lambda: np.load(path)["data"])
        t_numpy, reference = best_of(lambda: numpy_value(data, grid, ref, periods, dc))

    loop = t_reprice - t_checks
    print("scenarios %d, 80 coupons (best of %d)" % (scenarios, RUNS))
    print("murtaven first NPV       %8.4f s   NPV %.6f (std err %.2f)"
          % (t_first, value, swap.errorEstimate()))
    print("murtaven repricing       %8.4f s   (archive checks %.4f s + pricing loop %.4f s)"
          % (t_reprice, t_checks, loop))
    print("numpy load               %8.4f s" % t_load)
    print("numpy pricing, loaded    %8.4f s   NPV %.6f" % (t_numpy, reference))
    print("pricing loop / numpy pricing %.2f" % (loop / t_numpy))
    print("difference %.3e" % (value - reference))


if __name__ == "__main__":
    main(int(sys.argv[1]) if len(sys.argv) > 1 else 10000)
