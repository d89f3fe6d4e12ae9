"""Scenario generation plus archive write, side by side with two references:

  murtaven  core_ScenarioGenerator2 over a Hull-White model (QuantLib's Mersenne
            twister, inverse-normal transform), writing the .npz archive;
  numpy     the same exact Hull-White discretisation vectorised over the
            scenarios (numpy's MT19937 normals), saved with np.savez;
  QuantLib  QuantLib-Python's GaussianMultiPathGenerator over a
            HullWhiteProcess, paths collected into an array and np.savez'd.

Then the same three for a Hull-White model correlated with a Black-Scholes
equity (constant volatility, flat curves): murtaven's HW + GBM generator, numpy
with correlated normals and the exact log-normal step, and QuantLib-Python's
generator over a StochasticProcessArray of a HullWhiteProcess and a
BlackScholesMertonProcess with the same correlation.

All single-threaded. Prints the wall times and the ratios to murtaven.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_scenario.py [scenarios] [years] [steps-per-year]
"""

import math
import os
import sys
import tempfile
import time

import numpy as np
import QuantLib as ql
import murtaven as m

A, SIGMA, RATE = 0.05, 0.01, 0.03
S0, DIV, VOL, RHO = 100.0, 0.01, 0.2, 0.3


def run_murtaven(path, ref, scenarios, years, per_year, equity=False):
    curve = ql.FlatForward(ref, RATE, ql.Actual365Fixed())
    grid = m.core_TimeDateGrid_Equal(ref, years, per_year)
    models = [m.core_HullWhite1FModel("hw", curve, ql.ConstantParameter(A, ql.NoConstraint()),
                                      ql.ConstantParameter(SIGMA, ql.NoConstraint()))]
    corr = [[1.0]]
    if equity:
        models.append(m.core_GBMModel("eq", S0, curve, ql.FlatForward(ref, DIV, ql.Actual365Fixed()),
                                      ql.BlackConstantVol(ref, ql.NullCalendar(), VOL,
                                                          ql.Actual365Fixed())))
        corr = [[1.0, RHO], [RHO, 1.0]]
    rsg = m.core_Rsg(scenarios, (len(grid) - 1) * len(models), 1, 0, False, "pseudo",
                     "mersennetwister", "invnormal")
    gen = m.core_ScenarioGenerator2(models, [], corr, grid, rsg, path, False, "", "")
    start = time.perf_counter()
    if gen.generate() != 0:
        raise RuntimeError("generation failed")
    return time.perf_counter() - start


def run_numpy(path, scenarios, years, per_year, equity=False):
    start = time.perf_counter()
    n = years * per_year
    times = np.arange(n + 1) / per_year
    dt = np.diff(times)
    alpha = RATE + SIGMA ** 2 / (2 * A ** 2) * (1 - np.exp(-A * times)) ** 2
    decay = np.exp(-A * dt)
    vol = SIGMA * np.sqrt((1 - np.exp(-2 * A * dt)) / (2 * A))
    rng = np.random.Generator(np.random.MT19937(1))
    paths = np.empty((scenarios, 2 if equity else 1, n + 1))
    r = np.full(scenarios, RATE)
    paths[:, 0, 0] = r
    s = np.full(scenarios, S0)
    if equity:
        paths[:, 1, 0] = s
        drift = (RATE - DIV - 0.5 * VOL ** 2) * dt
        sd = VOL * np.sqrt(dt)
    for i in range(n):
        z = rng.standard_normal(scenarios)
        r = (r - alpha[i]) * decay[i] + alpha[i + 1] + vol[i] * z
        paths[:, 0, i + 1] = r
        if equity:
            w = RHO * z + math.sqrt(1 - RHO ** 2) * rng.standard_normal(scenarios)
            s = s * np.exp(drift[i] + sd[i] * w)
            paths[:, 1, i + 1] = s
    np.savez(path, data=paths, average_data=paths.mean(axis=0), timegrid=times)
    return time.perf_counter() - start


def run_quantlib(path, ref, scenarios, years, per_year, equity=False):
    start = time.perf_counter()
    dc = ql.Actual365Fixed()
    curve = ql.YieldTermStructureHandle(ql.FlatForward(ref, RATE, dc))
    processes = [ql.HullWhiteProcess(curve, A, SIGMA)]
    corr = [[1.0]]
    if equity:
        processes.append(ql.BlackScholesMertonProcess(
            ql.QuoteHandle(ql.SimpleQuote(S0)), ql.YieldTermStructureHandle(ql.FlatForward(ref, DIV, dc)),
            curve, ql.BlackVolTermStructureHandle(ql.BlackConstantVol(ref, ql.NullCalendar(), VOL, dc))))
        corr = [[1.0, RHO], [RHO, 1.0]]
    n = years * per_year
    grid = ql.TimeGrid(float(years), n)
    rng = ql.GaussianRandomSequenceGenerator(
        ql.UniformRandomSequenceGenerator(n * len(processes), ql.UniformRandomGenerator(1)))
    gen = ql.GaussianMultiPathGenerator(ql.StochasticProcessArray(processes, corr),
                                        list(grid), rng, False)
    paths = np.empty((scenarios, len(processes), n + 1))
    for s in range(scenarios):
        sample = gen.next().value()
        for k in range(len(processes)):
            paths[s, k, :] = [sample[k][i] for i in range(n + 1)]
    np.savez(path, data=paths, average_data=paths.mean(axis=0))
    return time.perf_counter() - start


def compare(title, ref, scenarios, years, per_year, equity):
    with tempfile.TemporaryDirectory() as d:
        ours = min(run_murtaven(os.path.join(d, "m.npz"), ref, scenarios, years, per_year, equity)
                   for _ in range(3))
        numpy_t = min(run_numpy(os.path.join(d, "n.npz"), scenarios, years, per_year, equity)
                      for _ in range(3))
        ql_t = run_quantlib(os.path.join(d, "q.npz"), ref, scenarios, years, per_year, equity)
        size = os.path.getsize(os.path.join(d, "m.npz"))
    paths = scenarios * (2 if equity else 1)
    print("%s: %d scenarios x %d grid points (archive %.1f MB)"
          % (title, scenarios, years * per_year + 1, size / 1e6))
    print("%-10s %9s %8s %12s" % ("", "seconds", "ratio", "us per path"))
    for name, t in (("murtaven", ours), ("numpy", numpy_t), ("QuantLib", ql_t)):
        print("%-10s %9.3f %8.2f %12.2f" % (name, t, t / ours, 1e6 * t / paths))


def main(scenarios=10000, years=10, per_year=12):
    ref = ql.Date(15, ql.March, 2024)
    ql.Settings.instance().evaluationDate = ref
    compare("Hull-White", ref, scenarios, years, per_year, False)
    print()
    compare("Hull-White + GBM (rho %.1f)" % RHO, ref, scenarios, years, per_year, True)


if __name__ == "__main__":
    main(*(int(a) for a in sys.argv[1:]))
