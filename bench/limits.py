"""Measures every figure quoted in docs/limits.md ("Limits and how to live with
them"), and the smaller ones of docs/generation.md and docs/models.md (rules,
calibration).

    PYTHONPATH=build/python /usr/bin/python3 bench/limits.py [section ...]

Sections (all by default, in this order):

  equity         E[D(T) S(T)] / (S0 D_q(T)) - 1 for a Black-Scholes equity over the
                 Hull-White curve, correlated with the short rate (rho = -0.5 and 0),
                 and the same for the driftless index divided by the bank account
  bank-account   the left-point bank account's expectation against the curve, by grid
  model-time     the model's time of a dated point against the curve's, and a 10-year
                 zero-coupon bond on the last point of an equal grid
  past-the-grid  one unit paid after a grid's last date, which the swap engine discounts
                 from the last point holding its short rate, against a longer grid
  g2             swaption prices with the calibrator's two-factor integration against
                 finer integrations and QuantLib's G2 engine
  argument-order the same CIR, Vasicek and Black-Scholes models built in each library's order
  formula        what user formulas out of their domain store
  rules          the smaller rules: an equal grid's dates, the smallest sizes, a Period
                 maturity across a leap day, a bootstrap for settlement, G2's calibrated
                 parameters
  shards         eight shards of one run against the run in one process (user CPU of
                 each process's generation; system CPU and wall time beside)
  skip           what a random source's skip costs per number skipped, per engine
  sobol          Sobol sequences in thousands of dimensions: the variance of the normalised
                 sum of a sequence's normal numbers per set of direction integers (this
                 library's sources and QuantLib's own SobolRsg), and a G2 model's bank
                 account over 30 weekly years against its curve
  calibration    what each of QuantLib's optimisers gives from near and far starts,
                 QuantLib's calibrate called on the models against QuantLib's own models,
                 and how long another Python thread waits while a calibration runs
  smith-wilson   where Smith-Wilson turns a curve far above its UFR negative, by alpha
                 and UFR, and where on a 120-year curve its fits are refused

Every model is Hull-White with mean reversion 0.05 and volatility 0.01 on the zero
curve 1Y 2.0 %, 2Y 2.3 %, 5Y 2.8 %, 10Y 3.2 %, 30Y 3.4 % (Actual/365 Fixed,
continuous), from 15 March 2024. Takes a few minutes.
"""

import math
import os
import resource
import subprocess
import sys
import tempfile
import time
import zipfile

import numpy as np
import QuantLib as ql
import murtaven as m

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "examples"))
from main import left_point_expectation  # noqa: E402  (the main job's exact expectation)
from equity_remedy import build_equity  # noqa: E402

REF = ql.Date(15, ql.March, 2024)
DC = ql.Actual365Fixed()
A, SIGMA = 0.05, 0.01


def zero_curve(day_counter=DC):
    return m.core_ZeroYieldCurveExt(
        REF, ["1Y", "2Y", "5Y", "10Y", "30Y"], [0.020, 0.023, 0.028, 0.032, 0.034],
        m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        ql.NullCalendar(), day_counter, ql.Unadjusted, ql.Continuous)


def hull_white(curve, name="hw"):
    return m.core_HullWhite1FModel(name, curve, ql.ConstantParameter(A, ql.NoConstraint()),
                                   ql.ConstantParameter(SIGMA, ql.NoConstraint()))


def generate(path, models, calcs, corr, grid, n, seed=1, kind="pseudo",
             subtype="mersennetwister", skip=0):
    factors = sum(x.factors() for x in models)
    rsg = m.core_Rsg(n, (len(grid) - 1) * factors, seed, skip, False, kind, subtype, "invnormal")
    m.generate_checked(m.core_ScenarioGenerator2(models, calcs, corr, grid, rsg, path, False,
                                                 "limits", "{}"))


def mean_se(x):
    return x.mean(), x.std(ddof=1) / math.sqrt(len(x))


# ---------------------------------------------------------------- equity drift

def equity(tmp, n=100_000):
    print("== equity drift: E[D(T) S(T)] / (S0 D_q(T)) - 1, an equity (volatility 20 %%, "
          "dividend 1 %%) with Hull-White, monthly grid, %d scenarios" % n)
    grid = m.core_TimeDateGrid_Equal(REF, 10, 12)
    curve = zero_curve()
    times = grid.times()
    cases = [(rho, heston, remedy) for heston in (False, True) for rho in (-0.5, 0.0)
             for remedy in (False, True)]
    for rho, heston, remedy in cases:
        if heston and rho == 0.0:
            continue
        hw = hull_white(curve)
        df = m.core_DiscountFactorCalc("df", hw)
        models, calcs, dividend = build_equity(REF, df, curve, 100.0, 0.01, 0.2, remedy, heston)
        path = os.path.join(tmp, "equity.npz")
        generate(path, [hw] + models, [df] + calcs, [[1.0, rho], [rho, 1.0]], grid, n)
        data = np.load(path)["data"]
        os.remove(path)
        stock = data[:, 3 if remedy else 1, :]
        line = []
        for k in (60, 120):
            t = times[k]
            ratio = data[:, 2, k] * stock[:, k] / (100.0 * dividend.discount(t))
            mean, se = mean_se(ratio)
            text = "%gY %+.2f %% (std err %.2f %%" % (round(t), 100 * (mean - 1), 100 * se)
            if not heston:
                # the drift's error in closed form: exp(-rho sigma_S sigma_r int_0^T B(s, T) ds)
                exact = 0.0 if remedy else math.exp(
                    -rho * 0.2 * SIGMA * (t - (1 - math.exp(-A * t)) / A) / A) - 1
                text += ", closed form %+.2f %%" % (100 * exact)
            line.append(text + ")")
        label = ("driftless %s / df" if remedy else "%s over the curve") % (
            "Heston" if heston else "Black-Scholes")
        print("  rho %+.1f %-30s: %s" % (rho, label, "; ".join(line)))


# ---------------------------------------------------------------- left-point bank account

def bank_account(tmp, n=50_000):
    print("== bank-account discount factor: the left-point rule's E[DF(t)] against P(0, t) "
          "(exact; Monte Carlo %d scenarios)" % n)
    curve = zero_curve()
    print("  %-9s %4s %10s %10s %10s %9s %18s" % ("grid", "t", "E[DF]", "P(0,t)", "E - P",
                                                   "(E-P)/P", "Monte Carlo"))
    for label, per_year in (("yearly", 1), ("quarterly", 4), ("monthly", 12), ("weekly", 52)):
        grid = m.core_TimeDateGrid_Equal(REF, 10, per_year)
        hw = hull_white(curve)
        expected = left_point_expectation(hw, grid, A, SIGMA)
        path = os.path.join(tmp, "ba.npz")
        generate(path, [hw], [m.core_DiscountFactorCalc("df", hw)], [[1.0]], grid, n)
        dfs = np.load(path)["data"][:, 1, :]
        os.remove(path)
        for years in (1, 5, 10):
            k = years * per_year
            t = grid.times()[k]
            p = curve.discount(t)
            mean, se = mean_se(dfs[:, k])
            print("  %-9s %4s %10.6f %10.6f %10.6f %8.3f%% %10.6f +- %.6f"
                  % (label, "%gY" % years, expected[k], p, expected[k] - p,
                     100 * (expected[k] - p) / p, mean, se))


# ---------------------------------------------------------------- model time

def model_time(tmp):
    print("== model time: Actual/Actual (ISDA) from the grid's reference date; an equal "
          "grid ends at exactly maxYear")
    isda = ql.ActualActual(ql.ActualActual.ISDA)
    grid = m.core_TimeDateGrid_Equal(REF, 10, 12)
    last = grid.dates()[-1]
    t_grid = grid.times()[-1]
    t_isda, t_365 = isda.yearFraction(REF, last), DC.yearFraction(REF, last)
    print("  last point of a 10-year monthly grid: %s, time %.6f; its date's Actual/Actual "
          "(ISDA) %.6f, Actual/365 Fixed %.6f" % (last.ISO(), t_grid, t_isda, t_365))
    print("  last step %.6f against its dates' %.6f (%.1f days longer)"
          % (t_grid - grid.times()[-2], t_isda - grid.times()[-2], (t_grid - t_isda) * 365))
    curve = zero_curve()
    quantlib = curve.discount(last)          # QuantLib: the date through the curve's counter
    on_point = curve.discount(t_grid)        # what the stored factor at the last point tracks
    on_date = curve.discount(t_isda)         # the model's time of the date
    print("  10Y zero-coupon bond, Actual/365 curve: QuantLib %.6f, model at the last point "
          "%.6f (%+.1f bp of price), model at the date %.6f (%+.1f bp)"
          % (quantlib, on_point, 1e4 * (on_point - quantlib), on_date, 1e4 * (on_date - quantlib)))
    for years in (1, 5):
        d = grid.dates()[12 * years]
        print("  %dY point %s: model time %.6f, Actual/365 %.6f: bond %+.1f bp of price"
              % (years, d.ISO(), grid.times()[12 * years], DC.yearFraction(REF, d),
                 1e4 * (curve.discount(grid.times()[12 * years]) - curve.discount(d))))
    # the remedy: a curve on the model's counter and a grid that runs past the payment
    same = zero_curve(isda)
    longer = m.core_TimeDateGrid_Equal(REF, 11, 12)
    k = list(longer.dates()).index(last)
    print("  remedy (Actual/Actual (ISDA) curve, 11-year grid): point %d at %.6f, bond "
          "QuantLib %.6f, model %.6f (%+.1f bp)"
          % (k, longer.times()[k], same.discount(last), same.discount(longer.times()[k]),
             1e4 * (same.discount(longer.times()[k]) - same.discount(last))))
    # the swap engine places a payment at its date's model time: a deterministic
    # short rate on a flat curve (no left-point shift) prices one unit paid on the date
    for counter in (DC, isda):
        flat = ql.FlatForward(REF, 0.032, counter)
        prices = [_engine_unit_price(tmp, flat, years, last) for years in (10, 11)]
        print("  one unit paid on %s, flat 3.2 %% %s curve: swap engine %.6f (10-year grid), "
              "%.6f (11-year grid); QuantLib %.6f (%+.1f bp)"
              % (last.ISO(), counter.name(), prices[0], prices[1], flat.discount(last),
                 1e4 * (prices[0] - flat.discount(last))))


def _engine_unit_price(tmp, curve, years, pay, dated=False):
    """one unit paid on `pay` by the swap engine over a deterministic short rate on a
    monthly grid of `years` years: an equal grid, or with `dated` the month ends' dates"""
    hw = m.core_HullWhite1FModel("hw", curve, ql.ConstantParameter(A, ql.NoConstraint()),
                                 ql.ConstantParameter(1e-9, ql.NoConstraint()))
    grid = (m.core_TimeDateGrid_Dates(REF, [REF + ql.Period(i, ql.Months)
                                            for i in range(1, 12 * years + 1)])
            if dated else m.core_TimeDateGrid_Equal(REF, years, 12))
    path = os.path.join(tmp, "unit.npz")
    generate(path, [hw], [m.core_DiscountFactorCalc("df", hw)], [[1.0]], grid, 20)
    start = pay - ql.Period(1, ql.Years)
    # fixed on the grid's first date: the constant payoff reads nothing there
    leg = [m.core_RateCouponMC(pay, 1.0, REF, m.core_ConstantPayoffMC(rate), start, pay,
                               ql.NullCalendar(), DC) for rate in (0.0, 1.0)]
    swap = m.core_StructuredSwap(m.core_VanillaLegInfo(leg[:1], ql.KRWCurrency()),
                                 m.core_VanillaLegInfo(leg[1:], ql.KRWCurrency()))
    swap._setPricingParams_Scen(path, "df", "df")
    return swap.NPV() / DC.yearFraction(start, pay)


# ---------------------------------------------------------------- past the grid's last date

def past_the_grid(tmp):
    print("== a payment after the grid's last date: the swap engine discounts it from the last "
          "point, holding the short rate there; one unit on a 1-year grid against a 5-year grid "
          "that covers it (monthly dates, the same points for a year; Hull-White of volatility "
          "1e-9 on the zero curve: the rule's own error)")
    curve = zero_curve()
    last = REF + ql.Period(12, ql.Months)
    for days in (30, 90, 200, 365, 730):
        pay = last + days
        held, covered = (_engine_unit_price(tmp, curve, years, pay, dated=True)
                         for years in (1, 5))
        print("  paid %4d days after %s (%s): 1-year grid %.6f, 5-year grid %.6f: %+.1f bp of "
              "price (%+.2f %%)" % (days, last.ISO(), pay.ISO(), held, covered,
                                    1e4 * (held - covered), 100 * (held / covered - 1)))


# ---------------------------------------------------------------- G2 calibration engine

def g2(tmp):
    print("== G2 helpers: the calibrator's integration (range 3, 20 intervals) against finer "
          "ones and QuantLib's G2SwaptionEngine")
    ql.Settings.instance().evaluationDate = REF
    curve = ql.FlatForward(REF, 0.03, DC)
    h = ql.YieldTermStructureHandle(curve)
    params = (0.1, 0.01, 0.3, 0.008, -0.6)
    model = m.core_GTwoExtModel("g2", curve, *params)
    reference = ql.G2(h, *params)
    index = ql.Euribor6M(h)
    settings = ((3.0, 20), (3.0, 1000), (6.0, 20), (6.0, 200), (8.0, 1000))
    print("  %-8s" % "swaption" + "".join("%12s" % ("(%g, %d)" % s) for s in settings) +
          "%12s %10s" % ("QuantLib", "(3,20)/QL"))
    for expiry, length, vol in ((1, 9, 0.22), (5, 5, 0.185), (10, 10, 0.16)):
        helper = ql.SwaptionHelper(ql.Period(expiry, ql.Years), ql.Period(length, ql.Years),
                                   ql.QuoteHandle(ql.SimpleQuote(vol)), index,
                                   ql.Period(1, ql.Years), DC, DC, h)
        prices = []
        for rng, intervals in settings:
            helper.setPricingEngine(m.TwoFactorSwaptionEngine(model, h, rng, intervals))
            prices.append(helper.modelValue())
        helper.setPricingEngine(ql.G2SwaptionEngine(reference, 8.0, 1000))
        prices.append(helper.modelValue())
        print("  %-8s" % ("%dYx%dY" % (expiry, length)) + "".join("%12.8f" % p for p in prices) +
              " %+9.3f%%" % (100 * (prices[0] / prices[-1] - 1)))


# ---------------------------------------------------------------- argument orders

def argument_order(tmp):
    print("== argument orders")
    r0, speed, mean, vol = 0.03, 0.2, 0.04, 0.08
    ours = m.core_CIR1FModel("cir", r0, speed, mean, vol)
    same = ql.CoxIngersollRoss(r0, mean, speed, vol)      # QuantLib: r0, theta, k, sigma
    swapped = ql.CoxIngersollRoss(r0, speed, mean, vol)   # this library's order given to QuantLib
    print("  CIR P(0, 10): core_CIR1FModel(r0, speed 0.2, mean 0.04, sigma) %.6f; "
          "QuantLib CoxIngersollRoss(r0, theta 0.04, k 0.2, sigma) %.6f; "
          "the same four numbers in this library's order %.6f"
          % (ours.discountBond(0.0, 10.0, r0), same.discount(10.0), swapped.discount(10.0)))
    vasicek = m.core_Vasicek1FModel("v", r0, speed, mean, 0.01)
    print("  Vasicek P(0, 10): core_Vasicek1FModel(r0, speed 0.2, mean 0.04, sigma) %.6f; "
          "QuantLib Vasicek(r0, a 0.2, b 0.04, sigma) %.6f"
          % (vasicek.discountBond(0.0, 10.0, r0), ql.Vasicek(r0, speed, mean, 0.01).discount(10.0)))
    grid = ql.TimeGrid(10.0, 10)
    rf, div = ql.FlatForward(REF, 0.03, DC), ql.FlatForward(REF, 0.01, DC)
    v = ql.BlackConstantVol(REF, ql.NullCalendar(), 0.2, DC)
    right = m.core_GBMModel("eq", 100.0, rf, div, v).analyticPath(grid)[-1]
    wrong = m.core_GBMModel("eq", 100.0, div, rf, v).analyticPath(grid)[-1]
    print("  Black-Scholes forward at 10Y, r 3 %%, q 1 %%: core_GBMModel(x0, rf, div, vol) "
          "%.4f; the curves in BlackScholesMertonProcess's order (div, rf) %.4f" % (right, wrong))


# ---------------------------------------------------------------- shards

def _shard(args):
    """child process: one archive of a run; prints the generation's user CPU,
    system CPU and wall seconds"""
    path, n, seed, skip, kind, subtype, years, per_year = args
    curve = zero_curve()
    hw = hull_white(curve)
    grid = m.core_TimeDateGrid_Equal(REF, int(years), int(per_year))
    before, start = resource.getrusage(resource.RUSAGE_SELF), time.perf_counter()
    generate(path, [hw], [m.core_DiscountFactorCalc("df", hw)], [[1.0]], grid, int(n),
             int(seed), kind, subtype, int(skip))
    wall, after = time.perf_counter() - start, resource.getrusage(resource.RUSAGE_SELF)
    print(after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime, wall)


def _run(job):
    """one archive in its own process; returns its generation's (user CPU,
    system CPU, wall) seconds"""
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--shard"] +
                         [str(x) for x in job], stdout=subprocess.PIPE, check=True).stdout
    return tuple(float(x) for x in out.decode().split()[-3:])


def _data_stream(path):
    """the archive's "data" array: an open stream at its first value, and its shape"""
    archive = zipfile.ZipFile(path)
    stream = archive.open("data.npy")
    version = np.lib.format.read_magic(stream)
    shape, _, _ = np.lib.format._read_array_header(stream, version)
    return stream, shape


def _same_data(one, parts, chunk=1 << 24):
    """whether the parts' data, one after another, is byte for byte the one run's
    (streamed, so a large run needs no memory)"""
    whole, shape = _data_stream(one)
    rows = 0
    for p in parts:
        part, part_shape = _data_stream(p)
        if part_shape[1:] != shape[1:]:
            return False
        rows += part_shape[0]
        while True:
            block = part.read(chunk)
            if not block:
                break
            if whole.read(len(block)) != block:
                return False
    return rows == shape[0] and not whole.read(1)


def shards(tmp, total=1_000_000, count=8, years=10, per_year=12):
    """The processes run one after another and each reports its own clocks.
    The speed-ups are of user CPU, the time the generation itself computes:
    the process's CPU time would count the kernel's time too (writing and
    paging the archive), which depends on the machine's memory and disks and
    is several times the user time for the one large archive. Wall times are
    printed beside; with a free core per shard the sharded run takes as long
    as its slowest shard."""
    size = total // count
    print("== shards: %d Hull-White scenarios (with a discount factor, %d-year grid, %d points a "
          "year) in one process and as %d consecutive shards of %d (one process each, one after "
          "another; user CPU seconds of the generation, system CPU and wall seconds beside; "
          "speed-up = one process / slowest shard, in user CPU)"
          % (total, years, per_year, count, size))

    def show(label, one, parts, extra=""):
        slowest = [max(t[k] for t in parts) for k in range(3)]
        print("  %-38s one process user %5.1f s (system %4.1f, wall %5.1f); shards user %s s "
              "(slowest: system %4.1f, wall %4.1f): %.1fx in user CPU, %.1fx in wall time%s"
              % (label, one[0], one[1], one[2], " ".join("%.1f" % t[0] for t in parts),
                 slowest[1], slowest[2], one[0] / slowest[0], one[2] / slowest[2], extra))

    t_one = {}
    for kind, subtype, label in (("pseudo", "mersennetwister", "Mersenne twister, consecutive"),
                                 ("sobol", "jaeckel", "Sobol, consecutive")):
        one = os.path.join(tmp, "one.npz")
        t_one[kind] = _run((one, total, 1, 0, kind, subtype, years, per_year))
        parts = [os.path.join(tmp, "part%d.npz" % i) for i in range(count)]
        t_parts = [_run((p, size, 1, i * size, kind, subtype, years, per_year))
                   for i, p in enumerate(parts)]
        show(label, t_one[kind], t_parts,
             "; shards joined bit-identical to the one run: %s" % _same_data(one, parts))
        for p in parts + [one]:
            os.remove(p)
    parts = [os.path.join(tmp, "seed%d.npz" % i) for i in range(count)]
    t_seeds = [_run((p, size, 1 + i, 0, "pseudo", "mersennetwister", years, per_year))
               for i, p in enumerate(parts)]
    show("Mersenne twister, seeds 1..%d (not one run)" % count, t_one["pseudo"], t_seeds)
    size_one = os.path.getsize(parts[0])
    print("  archive size %.1f MB per %d scenarios (%.2f GB per %d): this library's writer "
          "(no ZIP64) stops at 4 GiB, about %d scenarios of this run"
          % (size_one / 1e6, size, size_one * count / 1e9, total,
             int(size * (4 << 30) / size_one)))
    for p in parts:
        os.remove(p)


# ---------------------------------------------------------------- the cost of a skip

def skip(tmp, sequences=100_000, dimension=120):
    """A skip draws and discards every skipped sequence (Sobol jumps): the
    cost of building a source with a skip, less that of building it without,
    per number skipped. The transform is the inverse normal a generation uses;
    the clock is the process's CPU time, the better of three builds."""
    print("== skip: ns per number skipped (%d sequences of dimension %d, inverse-normal "
          "transform, CPU time, best of 3)" % (sequences, dimension))

    def cost(kind, subtype, count):
        best = float("inf")
        for _ in range(3):
            start = time.process_time()
            m.core_Rsg(20, dimension, 1, count, False, kind, subtype, "invnormal")
            best = min(best, time.process_time() - start)
        return best

    for kind, subtype, label in (("pseudo", "mersennetwister", "Mersenne twister"),
                                 ("pseudo", "knuth", "Knuth"),
                                 ("pseudo", "lecuyer", "L'Ecuyer"),
                                 ("pseudo", "ranlux3", "Ranlux3"),
                                 ("pseudo", "ranlux4", "Ranlux4"),
                                 ("halton", "", "Halton"),
                                 ("sobol", "jaeckel", "Sobol (jumps)")):
        spent = cost(kind, subtype, sequences) - cost(kind, subtype, 0)
        print("  %-18s %7.1f ns per number" % (label, 1e9 * spent / (sequences * dimension)))


# ---------------------------------------------------------------- Sobol in many dimensions

SOBOL_SETS = ("jaeckel", "sobollevitan", "sobollevitanlemieux", "joekuod5", "joekuod6",
              "joekuod7", "kuo", "kuo2", "kuo3", "unit")


def _normalised_sum_variance(rows, dimension):
    """the variance over the sequences of sum(z) / sqrt(dimension): 1 for independent
    standard normal numbers"""
    z = np.asarray(rows)
    return (z.sum(axis=1) / math.sqrt(dimension)).var()


def sobol(tmp, n=8192):
    print("== Sobol in many dimensions: variance of sum(z) / sqrt(dimension) over %d sequences "
          "(1 for independent normals; a standard error of about %.3f)" % (n, math.sqrt(2.0 / n)))
    dimensions = (520, 1560, 3120)
    print("  %-20s" % "direction integers" + "".join("%9d" % d for d in dimensions))
    for subtype in SOBOL_SETS:
        line = []
        for dimension in dimensions:
            rsg = m.core_Rsg(n, dimension, 1, 0, False, "sobol", subtype, "invnormal")
            line.append(_normalised_sum_variance([rsg.nextSequence() for _ in range(n)],
                                                 dimension))
        print("  %-20s" % subtype + "".join("%9.3f" % v for v in line))
    dimension = dimensions[-1]
    for label, kind in (("Jaeckel", ql.SobolRsg.Jaeckel), ("JoeKuoD7", ql.SobolRsg.JoeKuoD7)):
        found = []
        for seed in (1, 2, 3):
            rsg = ql.InvCumulativeSobolGaussianRsg(ql.SobolRsg(dimension, seed, kind))
            found.append(_normalised_sum_variance([rsg.nextSequence().value() for _ in range(n)],
                                                  dimension))
        print("  QuantLib's SobolRsg(%d, seed, %s), inverse normal, seeds 1, 2, 3: %s" % (
            dimension, label, ", ".join("%.3f" % v for v in found)))
    # G2 with the calibration page's parameters, weekly for 30 years: 3,120 dimensions
    curve = ql.FlatForward(REF, 0.03, DC)
    grid = m.core_TimeDateGrid_Equal(REF, 30, 52)
    points = [grid.closestIndex(float(years)) for years in (10, 20, 30)]
    print("  G2 bank account E[DF(t)] - P(0, t) in standard errors, weekly grid (%d dimensions), "
          "%d scenarios:" % (2 * (len(grid) - 1), n))
    for subtype in ("joekuod7", "jaeckel"):
        scores = []
        for seed in range(1, 6):
            g2 = m.core_GTwoExtModel("g2", curve, 0.1, 0.01, 0.3, 0.008, -0.6)
            path = os.path.join(tmp, "sobol.npz")
            generate(path, [g2], [m.core_DiscountFactorCalc("df", g2)], [[1.0]], grid, n, seed,
                     "sobol", subtype)
            data = np.load(path)["data"]
            os.remove(path)
            row = []
            for k in points:
                mean, se = mean_se(data[:, 1, k])
                row.append((mean, curve.discount(grid.times()[k]), (mean - curve.discount(
                    grid.times()[k])) / se))
            scores.append(row)
        first = scores[0]
        print("    %-9s seed 1: %s; 30Y over seeds 1-5: %s" % (
            subtype, ", ".join("%dY %.4f against %.4f (%+.1f)" % (years, mean, exact, z)
                               for years, (mean, exact, z) in zip((10, 20, 30), first)),
            " ".join("%+.1f" % row[-1][2] for row in scores)))


# ---------------------------------------------------------------- calibration

def _swaption_helpers(curve):
    h = ql.YieldTermStructureHandle(curve)
    index = ql.Euribor6M(h)
    return [ql.SwaptionHelper(ql.Period(e, ql.Years), ql.Period(l, ql.Years),
                              ql.QuoteHandle(ql.SimpleQuote(v)), index, ql.Period(1, ql.Years),
                              DC, DC, h)
            for e, l, v in ((1, 5, 0.22), (2, 5, 0.21), (5, 5, 0.185), (10, 5, 0.16),
                            (1, 10, 0.2), (5, 10, 0.18))]


def _calibrate_directly(curve, criteria):
    """QuantLib's own calibrate called on the library's models, their helpers priced by
    the model's engine, against QuantLib's own models and core_ModelCalibrator."""
    h = ql.YieldTermStructureHandle(curve)

    def direct(model, engine, method):
        helpers = _swaption_helpers(curve)
        for helper in helpers:
            helper.setPricingEngine(engine)
        model.calibrate(helpers, method, criteria)
        return list(model.params())

    def theirs(model, engine, method, fixed=()):
        helpers = _swaption_helpers(curve)
        for helper in helpers:
            helper.setPricingEngine(engine)
        model.calibrate(helpers, method, criteria, ql.NoConstraint(), [], list(fixed))
        return list(model.params())[:4]

    def show(values):
        return "(" + ", ".join("%.6g" % v for v in values) + ")"

    print("  QuantLib's calibrate called on the model, its helpers priced by the model's engine:")
    hw = m.core_HullWhite1FModel("hw", curve, ql.ConstantParameter(2.0, ql.NoConstraint()),
                                 ql.ConstantParameter(0.05, ql.NoConstraint()))
    ref = ql.HullWhite(h, 2.0, 0.05)
    print("    Hull-White from (2.0, 0.05), Levenberg-Marquardt: %s; QuantLib's HullWhite %s"
          % (show(direct(hw, ql.JamshidianSwaptionEngine(hw, h), ql.LevenbergMarquardt())),
             show(theirs(ref, ql.JamshidianSwaptionEngine(ref, h), ql.LevenbergMarquardt()))))
    fixed = [False] * 4 + [True]
    for label, make, rng, intervals in (("BFGS", ql.BFGS, 3.0, 20),
                                        ("Levenberg-Marquardt", ql.LevenbergMarquardt, 6.0, 200)):
        g2 = m.core_GTwoExtModel("g2", curve, 0.1, 0.01, 0.3, 0.008, -0.6)
        ours = direct(g2, m.TwoFactorSwaptionEngine(g2, h, rng, intervals), make())
        ref = ql.G2(h, 0.1, 0.01, 0.3, 0.008, -0.6)
        try:
            quantlib = show(theirs(ref, ql.G2SwaptionEngine(ref, rng, intervals), make(), fixed))
        except RuntimeError as error:
            quantlib = "fails: %s" % str(error)[:60]
        line = "    G2 from (0.1, 0.01, 0.3, 0.008), rho -0.6, %s, engine range %g, %d intervals: %s" \
               % (label, rng, intervals, show(ours))
        if rng == 3.0:
            again = m.core_GTwoExtModel("g2", curve, 0.1, 0.01, 0.3, 0.008, -0.6)
            core = m.core_ModelCalibrator().calibrate_model(again, _swaption_helpers(curve), make(),
                                                            criteria)
            line += "; core_ModelCalibrator %s" % ("the same" if list(core) == ours else show(core))
        print(line + "; QuantLib's G2 " + quantlib)


def calibration(tmp):
    import threading
    print("== calibration: Hull-White built with NoConstraint, six swaption helpers on a flat "
          "3 % curve; the fitted (a, sigma) or the refusal, per optimiser and start")
    ql.Settings.instance().evaluationDate = REF
    curve = ql.FlatForward(REF, 0.03, DC)
    criteria = ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8)
    methods = (("Levenberg-Marquardt", ql.LevenbergMarquardt), ("Simplex", lambda: ql.Simplex(0.1)),
               ("BFGS", ql.BFGS), ("conjugate gradient", ql.ConjugateGradient),
               ("steepest descent", ql.SteepestDescent),
               ("differential evolution", ql.DifferentialEvolution))

    def fit(method, start, *constraint):
        model = m.core_HullWhite1FModel("hw", curve, ql.ConstantParameter(start[0], ql.NoConstraint()),
                                        ql.ConstantParameter(start[1], ql.NoConstraint()))
        try:
            result = m.core_ModelCalibrator().calibrate_model(
                model, _swaption_helpers(curve), method, criteria, *constraint)
            return "(%.4f, %.5f)" % tuple(result)
        except RuntimeError as error:
            return "refused: %s" % str(error).splitlines()[0][:160]

    for label, make in methods:
        for start in ((0.05, 0.01), (1.0, 0.1), (0.5, 0.02), (2.0, 0.05)):
            print("  %-22s from %-12s %s" % (label, start, fit(make(), start)))
    print("  %-22s from %-12s %s (constraint BoundaryConstraint(1e-4, 1))"
          % ("differential evolution", (0.05, 0.01),
             fit(ql.DifferentialEvolution(), (0.05, 0.01), ql.BoundaryConstraint(1e-4, 1.0))))
    _calibrate_directly(curve, criteria)
    # a calibration keeps the GIL: a thread sleeping 10 ms at a time waits for it
    gaps, done = [], threading.Event()

    def ticker():
        last = time.perf_counter()
        while not done.is_set():
            time.sleep(0.01)
            now = time.perf_counter()
            gaps.append(now - last)
            last = now

    thread = threading.Thread(target=ticker)
    thread.start()
    time.sleep(0.1)
    start = time.perf_counter()
    fit(ql.DifferentialEvolution(), (0.05, 0.01), ql.BoundaryConstraint(1e-4, 1.0))
    spent = time.perf_counter() - start
    time.sleep(0.1)
    done.set()
    thread.join()
    print("  a calibration of %.2f s: another thread's sleep(0.01) returned after %.2f s at most"
          % (spent, max(gaps)))


# ---------------------------------------------------------------- formulas out of their domain

def formula(tmp):
    print("== user formulas out of their domain: what the archive stores")
    hw = hull_white(zero_curve())
    texts = ["log(-1) + x1", "(x1 - x1) / (x1 - x1)", "1 / (x1 - x1)"]
    calcs = [m.core_MathExprFunctionWrapperCalc("f%d" % i, [hw], text)
             for i, text in enumerate(texts)]
    path = os.path.join(tmp, "formula.npz")
    generate(path, [hw], calcs, [[1.0]], m.core_TimeDateGrid_Equal(REF, 1, 12), 20)
    data = np.load(path)["data"]
    for i, text in enumerate(texts):
        print("  %-24s %s" % (text, sorted(set(str(v) for v in data[:, 1 + i, :].ravel()))))


def _turn(curve, years=100):
    """the first monthly time up to `years` whose discount factor the curve
    refuses, or the lowest discount factor when it refuses none"""
    try:
        return "lowest %.3g" % min(curve.discount(k / 12) for k in range(1, 12 * years + 1))
    except RuntimeError as error:
        text = str(error)
        if " at time " not in text:
            raise
        return "turns at %s" % text.split(" at time ")[1].split(" ")[0]


def smith_wilson(tmp):
    print("== Smith-Wilson below zero: where curves far above their UFR turn")
    steep = m.core_ZeroYieldCurveExt(REF, ["1Y", "5Y", "10Y", "20Y"], [0.02, 0.05, 0.10, 0.15],
                                     m.Interpolator1D_Linear, m.Extrapolator1D_SmithWilson,
                                     ql.NullCalendar(), DC, ql.Unadjusted, ql.Continuous)
    rising = m.core_BootstapSwapCurveCCP(REF, ["3M", "6M", "1Y", "2Y", "3Y", "5Y", "10Y", "20Y"],
                                         ["cash"] + ["swap"] * 7,
                                         [0.005, 0.01, 0.02, 0.03, 0.05, 0.07, 0.10, 0.12],
                                         m.Interpolator1D_Linear,
                                         m.SmithWilsonExtrapolation(0.1, 0.02), "irskrw_krccp",
                                         False)
    for name, curve in (("zero curve 2/5/10/15 % at 1/5/10/20Y", steep),
                        ("bootstrap of quotes 0.5 % to 12 % at 20Y", rising)):
        print("  %s: last forward %.1f %%, monthly to 100 years"
              % (name, 100 * curve.forwardRate(19.5, 20.0, ql.Continuous).rate()))
        for alpha in (0.02, 0.05, 0.1, 0.14, 0.5, 1.0, 5.0):
            cells = []
            for ufr in (0.02, 0.042, 0.15, 0.2):
                curve.setSmithwilsonParameter(alpha, ufr)
                cells.append("ufr %g %s" % (ufr, _turn(curve)))
            print("    alpha %-4g %s" % (alpha, "; ".join(cells)))
    # where fits are refused: the annual curve of zero rates rising from 1 % to 4 % to 120 years
    tenors = ["%dY" % k for k in range(1, 121)]
    long_curve = m.core_ZeroYieldCurveExt(REF, tenors, [0.01 + 0.03 * k / 119 for k in range(120)],
                                          m.Interpolator1D_Linear, m.Extrapolator1D_SmithWilson,
                                          ql.NullCalendar(), DC, ql.Unadjusted, ql.Continuous)
    for label, pairs in (("ufr (alpha 0.14)", [(0.14, u) for u in (1.0, -0.1, -0.13, -0.14, -0.2)]),
                         ("alpha (ufr 0.042)", [(a, 0.042) for a in (1e-5, 2e-8, 1e-8, 1e-10, 1e-20)])):
        cells = []
        for alpha, ufr in pairs:
            try:
                long_curve.setSmithwilsonParameter(alpha, ufr)
                cells.append("%g fitted" % (ufr if label.startswith("ufr") else alpha))
            except RuntimeError as error:
                cells.append("%g refused (%s)" % (ufr if label.startswith("ufr") else alpha,
                                                   "not positive definite" if "positive" in str(error)
                                                   else "off by more than 1e-08"))
        print("  zero rates 1 %% to 4 %% at 1 to 120Y, %s: %s" % (label, "; ".join(cells)))


# ---------------------------------------------------------------- rules worth knowing

def rules(tmp):
    print("== rules: the smaller figures of docs/generation.md and docs/models.md")
    isda = ql.ActualActual(ql.ActualActual.ISDA)
    grid = m.core_TimeDateGrid_Equal(REF, 10, 12)
    print("  equal monthly grid from %s: dates %s ...; times %s ...; last point %s at %.6f"
          % (REF.ISO(), ", ".join(d.ISO() for d in grid.dates()[1:4]),
             ", ".join("%.6f" % t for t in grid.times()[1:4]), grid.dates()[-1].ISO(),
             grid.times()[-1]))
    print("  their Actual/Actual (ISDA) year fractions: %s"
          % ", ".join("%.6f" % isda.yearFraction(REF, d) for d in grid.dates()[1:4]))
    leap = m.core_TimeDateGrid_Equal(ql.Date(29, ql.February, 2024), 10, 365)
    print("  equal grid from 2024-02-29, 10 years at 365 points a year: %d points (10 x 365 + 1 "
          "= 3651 less the dates that repeat the one before)" % len(leap))
    for label, make in (("10 scenarios", lambda: m.core_Rsg(10, 12, 1, 0, False, "pseudo",
                                                            "mersennetwister", "invnormal")),
                        ("5 times", lambda: m.core_TimeDateGrid_Times(
                            REF, [0.5 * i for i in range(1, 6)]))):
        try:
            make()
            print("  %s: accepted" % label)
        except RuntimeError as error:
            print("  %s: refused (%s)" % (label, error))
    # a Period maturity is that many years of model time; the date a year later
    # lies at its Actual/Actual (ISDA) time, which differs across a leap day
    curve = zero_curve()
    for start, years, months in ((ql.Date(15, ql.March, 2027), 1, 0),
                                 (ql.Date(15, ql.March, 2025), 1, 0),
                                 (ql.Date(15, ql.September, 2027), 0, 6)):
        t = isda.yearFraction(REF, start)
        end = start + ql.Period(12 * years + months, ql.Months)
        tau = years + months / 12.0
        t_end = isda.yearFraction(REF, end)
        p_period = curve.discount(t + tau) / curve.discount(t)
        p_date = curve.discount(t_end) / curve.discount(t)
        print("  from %s: P(t, t + %.1f) %.6f, P(t, %s) %.6f (time t + %.6f): difference %.2e"
              % (start.ISO(), tau, p_period, end.ISO(), p_date, t_end - t, p_period - p_date))
    # what a generation's discount-bond calculation stores at that point
    hw = hull_white(curve)
    bond = m.core_DiscountBondCalc("p1y", hw, ql.Period(1, ql.Years))
    k = [d for d in grid.dates()].index(ql.Date(15, ql.March, 2027))
    path = os.path.join(tmp, "bond.npz")
    generate(path, [hw], [bond], [[1.0]], grid, 20)
    data = np.load(path)["data"]
    os.remove(path)
    print("  core_DiscountBondCalc(1Y) at %s (point %d, time %.6f): model P(t, t + 1.0) on the "
          "first scenario %.6f" % (grid.dates()[k].ISO(), k, grid.times()[k], data[0, 1, k]))
    # a curve bootstrapped for settlement starts on the next business day, and
    # its nodes run to the last quote's tenor counted from there
    def settled(kinds):
        return m.core_BootstapSwapCurveCCP(REF, ["3M", "1Y", "2Y", "5Y"], kinds,
                                           [0.030, 0.031, 0.032, 0.034], m.Interpolator1D_Linear,
                                           m.FlatExtrapolation("forward"), "irskrw_krccp", True)

    settlement = settled(["cash", "swap", "swap", "swap"])
    day = ql.Date(15, ql.March, 2029)
    t = DC.yearFraction(REF, day)
    print("  bootstrap with forSettlement from %s: reference date %s, last node %s at %.5f; at %s "
          "discount(date) %.6f, discount(t = %.5f from %s) %.6f"
          % (REF.ISO(), settlement.referenceDate().ISO(), settlement.maxDate().ISO(),
             settlement.maxTime(), day.ISO(), settlement.discount(day), t, REF.ISO(),
             settlement.discount(t)))
    try:
        settled(["cash"] * 4)
        print("  the same quotes all cash: built")
    except RuntimeError as error:
        print("  the same quotes all cash: refused (%s)" % error)
    # G2: the calibrated parameters
    ql.Settings.instance().evaluationDate = REF
    flat = ql.FlatForward(REF, 0.03, DC)
    h = ql.YieldTermStructureHandle(flat)
    g2 = m.core_GTwoExtModel("g2", flat, 0.1, 0.01, 0.3, 0.008, -0.6)
    index = ql.Euribor6M(h)
    helpers = [ql.SwaptionHelper(ql.Period(e, ql.Years), ql.Period(l, ql.Years),
                                 ql.QuoteHandle(ql.SimpleQuote(v)), index, ql.Period(1, ql.Years),
                                 DC, DC, h)
               for e, l, v in ((1, 4, 0.21), (2, 3, 0.2), (1, 9, 0.22), (5, 5, 0.185),
                               (10, 10, 0.16))]
    fitted = m.core_ModelCalibrator().calibrate_model(g2, helpers, ql.LevenbergMarquardt(),
                                                      ql.EndCriteria(200, 20, 1e-8, 1e-8, 1e-8))
    print("  G2 calibration returns %d parameters %s; the model's params() after it %s"
          % (len(fitted), ["%.6f" % x for x in fitted], ["%.6f" % x for x in g2.params()]))


SECTIONS = {"equity": equity, "bank-account": bank_account, "model-time": model_time,
            "past-the-grid": past_the_grid, "g2": g2, "argument-order": argument_order, "formula": formula, "rules": rules,
            "shards": shards, "skip": skip, "sobol": sobol, "calibration": calibration,
            "smith-wilson": smith_wilson}

if __name__ == "__main__":
    if sys.argv[1:2] == ["--shard"]:
        _shard(sys.argv[2:])
        sys.exit(0)
    ql.Settings.instance().evaluationDate = REF
    chosen = sys.argv[1:] or list(SECTIONS)
    with tempfile.TemporaryDirectory() as tmp:
        for name in chosen:
            start = time.perf_counter()
            SECTIONS[name](tmp)
            print("  (%.0f s)" % (time.perf_counter() - start))
            sys.stdout.flush()
