"""An equity that drifts at the simulated short rate, built from calculations.

    python3 examples/equity_remedy.py [output-directory]     (default: examples/out/)

The equity models drift at their curves' forwards, whatever the short rate does.
Correlated with a short-rate model, such an equity discounted with the simulated
bank account is then not a martingale: E[D(T) S(T)] misses S0 D_q(T) by
exp(-rho sigma_S sigma_r int_0^T B(s, T) ds) under Hull-White.

The remedy uses what is built: simulate a driftless index (a Black-Scholes model
over a zero risk-free curve and the dividend curve, so it only loses the
dividend yield) and divide it by the bank-account discount factor with the
division calculation. The quotient grows at the simulated short rate less the
dividend yield, and D(T) S(T) is the driftless index itself: a martingale for
any correlation, on any grid.

The run generates the equity over the curve and the remedy, with a
Black-Scholes and with a Heston index, each correlated with Hull-White
(rho = -0.5), and prints E[D(T) S(T)] against S0 D_q(T) at 5 and 10 years.
"""

import math
import os
import sys

import outputdirectory

# what --help says after the usage: the runs, in the order they are made
STEPS = """\
what it does, in order:
  1. generates 20,000 scenarios of Hull-White (mean reversion 0.05, volatility
     0.01, over a zero curve from 2.0 % at 1 year to 3.4 % at 30 years) and an
     equity correlated with it (rho = -0.5; spot 100, volatility 20 %,
     dividend yield 1 %) on a 10-year monthly grid from 15 March 2024, three
     times: a Black-Scholes equity over the curve, into
     <output-directory>/equity_curve.npz, then the driftless Black-Scholes and
     the driftless Heston index divided by the bank-account discount factor,
     each into <output-directory>/equity_remedy.npz (the second replaces the
     first)
  2. prints, for each, E[D(T) S(T)] at 5 and 10 years with its standard error
     beside S0 D_q(T) and the gap in standard errors (z): the equity over the
     curve misses it by its drift's error, the remedy's lie within a few
     standard errors
"""


# the archives the runs write in the output directory
ARCHIVES = ["equity_curve.npz", "equity_remedy.npz"]


def output_directory(argv):
    """The output directory named on the command line `argv` (without the
    program name), examples/out/ beside this script when none is
    (outputdirectory.read: --help exits 0, a command line refused exits 2
    with nothing left behind)."""
    return outputdirectory.read(argv, __file__, __doc__, STEPS, ARCHIVES)


if __name__ == "__main__":
    # read before the package is imported: --help, a mistyped option and an
    # output path the runs cannot write in answer without a build, under any
    # Python
    OUTPUT_DIRECTORY = output_directory(sys.argv[1:])

import murtaven as m  # noqa: E402  (after the command line: see above)


def build_equity(ref, df, curve, s0, dividend, vol, remedy, heston=False):
    """The equity of a generation beside a short-rate model with the bank-account
    discount factor `df`: ([models], [calculations], dividend curve). A
    Black-Scholes model, or with `heston` a Heston model whose variance starts at
    and reverts to vol^2. The stored equity is the model "eq" itself over
    `curve`, or with the remedy the calculation "eq": the driftless model "eq0"
    divided by `df`."""
    dc = m.Actual365Fixed()
    div_curve = m.FlatForward(ref, dividend, dc)

    def model(name, risk_free):
        if heston:
            return m.core_HestonModel(name, s0, risk_free, div_curve, vol * vol, 1.0, vol * vol,
                                      0.3, -0.5)
        return m.core_GBMModel(name, s0, risk_free, div_curve,
                               m.BlackConstantVol(ref, m.NullCalendar(), vol, dc))

    if not remedy:
        return [model("eq", curve)], [], div_curve
    driftless = model("eq0", m.FlatForward(ref, 0.0, dc))
    equity = m.core_DivisionOperCalc(driftless, df)
    equity.setName("eq")
    return [driftless], [equity], div_curve


def martingale_check(out_dir, scenarios=20_000, rho=-0.5, remedy=True, heston=False, seed=1):
    """Generates Hull-White and the equity on a monthly 10-year grid and returns,
    at 5 and 10 years, (t, the scenarios' D(t) S(t), S0 D_q(t))."""
    os.makedirs(out_dir, exist_ok=True)
    archive = os.path.join(out_dir, ARCHIVES[1] if remedy else ARCHIVES[0])
    ref = m.Date(15, m.March, 2024)
    m.Settings.instance().evaluationDate = ref
    grid = m.core_TimeDateGrid_Equal(ref, 10, 12)
    curve = m.core_ZeroYieldCurveExt(
        ref, ["1Y", "2Y", "5Y", "10Y", "30Y"], [0.020, 0.023, 0.028, 0.032, 0.034],
        m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        m.NullCalendar(), m.Actual365Fixed(), m.Unadjusted, m.Continuous)
    hw = m.core_HullWhite1FModel("hw", curve, m.ConstantParameter(0.05, m.NoConstraint()),
                                 m.ConstantParameter(0.01, m.NoConstraint()))
    df = m.core_DiscountFactorCalc("df", hw)
    s0 = 100.0
    models, calcs, div_curve = build_equity(ref, df, curve, s0, 0.01, 0.2, remedy, heston)
    factors = 1 + models[0].factors()
    rsg = m.core_Rsg(scenarios, (len(grid) - 1) * factors, seed, 0, False, "pseudo",
                     "mersennetwister", "invnormal")
    generator = m.core_ScenarioGenerator2([hw] + models, [df] + calcs, [[1.0, rho], [rho, 1.0]],
                                          grid, rsg, archive, False, "equity", "{}")
    m.generate_checked(generator)

    result = m.core_ScenarioResult(archive)
    names = [line.split(",")[1] for line in result._genInfo()]
    out = []
    for k in (60, 120):
        paths = result._multiPathAllTPos(k)
        discounted = [d * s for d, s in zip(paths[names.index("df")], paths[names.index("eq")])]
        t = grid.times()[k]
        out.append((t, discounted, s0 * div_curve.discount(t)))
    return out


def mean_and_error(samples):
    """the mean of the samples and its standard error"""
    n = len(samples)
    mean = sum(samples) / n
    return mean, math.sqrt(sum((v - mean) ** 2 for v in samples) / (n - 1) / n)


def main(out_dir):
    for remedy, heston, label in ((False, False, "Black-Scholes over the curve"),
                                  (True, False, "driftless Black-Scholes / df"),
                                  (True, True, "driftless Heston / df")):
        print(label)
        for t, discounted, target in martingale_check(out_dir, remedy=remedy, heston=heston):
            mean, se = mean_and_error(discounted)
            print("  %gY  E[D S] %.3f (std err %.3f), S0 D_q %.3f, z %+.2f"
                  % (round(t), mean, se, target, (mean - target) / se))
    return 0


if __name__ == "__main__":
    sys.exit(main(OUTPUT_DIRECTORY))
