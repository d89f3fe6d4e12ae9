"""The main job: generate Hull-White scenarios with their calculations into a
scenario archive, read the archive back, price zero-coupon bonds over it, and
price a structured swap over it by Monte Carlo beside QuantLib's VanillaSwap,
timing the generation and the pricing.

    python3 examples/main.py [output-directory]     (default: examples/out/)

Steps: a dated monthly grid, a zero curve, a Hull-White model fitted to it, a
Mersenne-twister random generator, three path calculations (the bank-account
discount factor and the 3-month spot rate, continuously compounded and simple),
a scenario generator writing ``hw_scenarios.npz``, and the archive read back
with core_ScenarioResult.

The Monte Carlo price of a zero-coupon bond is the mean stored discount factor
at its maturity. The stored discount factor is a bank account that holds each
step's starting rate over the step, exp(-sum r(t_i) dt_i); its expectation is
not the curve's discount factor but, the sum being Gaussian under Hull-White,
exactly exp(-M + V/2) with M and V the sum's mean and variance. The Monte Carlo
mean must match that within a few standard errors (the column z counts them;
the seeded run shows -2.30 at 1 year); the last column is how far the rule's
expectation lies from the curve (about a basis point of price on a monthly grid,
0.9 to 1.6 at these maturities, growing with the step length).

Last, a 5-year structured swap (receive the stored 3-month simple rate
quarterly, pay a fixed 2.5 %, a point below the curve) is priced by Monte Carlo
over the archive and printed with its standard error beside QuantLib's
VanillaSwap on the curve: off the market, its value is many standard errors
away from zero, so the z-score against QuantLib says something. The wall times
of the generation and of the pricing are printed too.
"""

import math
import os
import sys
import time

import outputdirectory

# what --help says after the usage: the job's steps, in the order it runs them
STEPS = """\
what it does, in order:
  1. generates 5,000 Hull-White scenarios (mean reversion 0.05, volatility 0.01,
     over a zero curve from 3.20 % at 3 months to 3.65 % at 20 years) on a
     10-year monthly grid from 15 March 2024 into
     <output-directory>/hw_scenarios.npz, with three calculations: the
     bank-account discount factor (df) and the 3-month spot rate, continuously
     compounded (spot3m) and simple (libor3m)
  2. reads the archive back with core_ScenarioResult and prints what it holds
  3. prices zero-coupon bonds of 1, 2, 5 and 10 years as the mean stored
     discount factor, with its standard error, beside the exact expectation of
     that discount factor's rule (z, in standard errors) and the curve's
  4. prices a 5-year structured swap by Monte Carlo over the archive, paying
     2.5 % fixed and receiving the stored 3-month simple rate, quarterly, on
     1,000,000, and prints its value and standard error beside QuantLib's
     VanillaSwap on the same curve and the z-score between them
The wall times of the generation and of the pricing are printed with their steps.
"""


# the archive the job writes in its output directory
ARCHIVE = "hw_scenarios.npz"


def output_directory(argv):
    """The output directory named on the command line `argv` (without the
    program name), examples/out/ beside this script when none is
    (outputdirectory.read: --help exits 0, a command line refused exits 2
    with nothing left behind)."""
    return outputdirectory.read(argv, __file__, __doc__, STEPS, [ARCHIVE])


if __name__ == "__main__":
    # read before the package is imported: --help, a mistyped option and an
    # output path the job cannot write in answer without a build, under any
    # Python (scripts/run-example.sh runs the example this far before it builds)
    OUTPUT_DIRECTORY = output_directory(sys.argv[1:])

import murtaven as m  # noqa: E402  (after the command line: see above)


def left_point_expectation(hw, grid, a, sigma):
    """E[exp(-sum_{i<k} r(t_i) dt_i)] for every grid index k, for Hull-White with
    constant mean reversion a and volatility sigma: the model's expected rates
    give the sum's mean, Cov(r_s, r_t) = sigma^2 / (2a) e^{-a(t-s)} (1 - e^{-2as})
    (s <= t) its variance."""
    times = grid.times()
    mean_rate = hw.analyticPath(grid)

    def cov(s, t):
        return sigma * sigma / (2 * a) * math.exp(-a * (t - s)) * (1 - math.exp(-2 * a * s))

    out, m_sum, v_sum = [1.0], 0.0, 0.0
    for k in range(len(times) - 1):
        dt = times[k + 1] - times[k]
        m_sum += mean_rate[k] * dt
        cross = sum(cov(times[i], times[k]) * (times[i + 1] - times[i]) for i in range(k))
        v_sum += 2 * dt * cross + cov(times[k], times[k]) * dt * dt
        out.append(math.exp(-m_sum + v_sum / 2))
    return out


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    archive = os.path.join(out_dir, ARCHIVE)

    ref = m.Date(15, m.March, 2024)
    m.Settings.instance().evaluationDate = ref

    # monthly grid over 10 years
    grid = m.core_TimeDateGrid_Equal(ref, 10, 12)

    curve = m.core_ZeroYieldCurveExt(
        ref, ["3M", "1Y", "2Y", "3Y", "5Y", "7Y", "10Y", "20Y"],
        [0.0320, 0.0330, 0.0340, 0.0345, 0.0350, 0.0355, 0.0360, 0.0365],
        m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        m.NullCalendar(), m.Actual365Fixed(), m.Unadjusted, m.Continuous)

    a, sigma = 0.05, 0.01
    hw = m.core_HullWhite1FModel("hw1f", curve, m.ConstantParameter(a, m.NoConstraint()),
                                 m.ConstantParameter(sigma, m.NoConstraint()))

    df = m.core_DiscountFactorCalc("df", hw)
    spot = m.core_SpotRateCalc("spot3m", hw, m.Period(3, m.Months), m.Continuous)
    libor = m.core_SpotRateCalc("libor3m", hw, m.Period(3, m.Months), m.Simple)

    scenarios = 5000
    steps = len(grid) - 1
    rsg = m.core_Rsg(scenarios, steps, 1, 0, False, "pseudo", "mersennetwister", "invnormal")

    generator = m.core_ScenarioGenerator2(
        [hw], [df, spot, libor], [[1.0]], grid, rsg, archive, False,
        "main-example", '{"job": "main", "model": "hw1f"}')
    start = time.perf_counter()
    m.generate_checked(generator)
    generation = time.perf_counter() - start

    result = m.core_ScenarioResult(archive)
    print("archive          :", result.filename())
    print("scenarios        :", result.simulNum())
    print("assets           :", result.assetNum(), "(%d calculations)" % result.calcNum())
    print("grid points      :", result.timegridNum(), "from", result.refDate().ISO(),
          "to", result.maxDate().ISO())
    print("random generator :", result.randomType(), "/", result.randomSubtype(),
          "seed", result.seed())
    print("generation       : %.2f s" % generation)
    for line in result._genInfo():
        print("  asset          :", line)

    # zero-coupon bonds priced on the stored discount factors
    df_row = 1  # models first, then calculations: hw1f, df, spot3m, libor3m
    expected = left_point_expectation(hw, grid, a, sigma)
    print()
    print("%-8s %12s %12s %10s %7s %12s %10s" % ("maturity", "Monte Carlo", "rule's E", "std err",
                                                 "z", "curve", "E - curve"))
    for k in (12, 24, 60, 120):
        values = result._multiPathAllTPos(k)[df_row]
        n = len(values)
        mean = sum(values) / n
        var = sum((v - mean) ** 2 for v in values) / (n - 1)
        se = math.sqrt(var / n)
        t = grid.times()[k]
        exact = curve.discount(t)
        print("%-8s %12.6f %12.6f %10.6f %7.2f %12.6f %10.6f"
              % ("%gY" % round(t, 2), mean, expected[k], se, (mean - expected[k]) / se, exact,
                 expected[k] - exact))

    print()
    price_swap(archive, curve, ref)
    return 0


def price_swap(archive, curve, ref):
    """a 5-year payer swap: Monte Carlo over the archive beside QuantLib"""
    notional, fixed_rate, dc = 1_000_000.0, 0.025, m.Actual365Fixed()
    schedule = m.Schedule(ref, ref + m.Period(5, m.Years), m.Period(3, m.Months),
                          m.NullCalendar(), m.Unadjusted, m.Unadjusted,
                          m.DateGeneration.Forward, False)
    dates = list(schedule)
    libor = m.core_IndexPayoffMC("libor3m")
    fixed = m.core_ConstantPayoffMC(fixed_rate)
    pay = [m.core_RateCouponMC(end, notional, start, fixed, start, end, m.NullCalendar(), dc)
           for start, end in zip(dates[:-1], dates[1:])]
    rec = [m.core_FloatingRateCouponMC(end, notional, 0, libor, start, end, m.NullCalendar(), dc)
           for start, end in zip(dates[:-1], dates[1:])]
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo(pay, m.KRWCurrency()),
                                 m.core_VanillaLegInfo(rec, m.KRWCurrency()))
    start = time.perf_counter()
    swap._setPricingParams_Scen(archive, "df", "df")
    npv, se = swap.NPV(), swap.errorEstimate()
    pricing = time.perf_counter() - start

    handle = m.YieldTermStructureHandle(curve)
    index = m.IborIndex("L3M", m.Period(3, m.Months), 0, m.KRWCurrency(), m.NullCalendar(),
                        m.Unadjusted, False, dc, handle)
    vanilla = m.VanillaSwap(m.VanillaSwap.Payer, notional, schedule, fixed_rate, dc, schedule,
                            index, 0.0, dc)
    vanilla.setPricingEngine(m.DiscountingSwapEngine(handle))
    print("payer swap (5Y)  : Monte Carlo %.2f (std err %.2f, %.0f std errs from zero), "
          "QuantLib VanillaSwap %.2f, z %.2f"
          % (npv, se, abs(npv) / se, vanilla.NPV(), (npv - vanilla.NPV()) / se))
    print("pricing          : %.2f s" % pricing)


if __name__ == "__main__":
    sys.exit(main(OUTPUT_DIRECTORY))
