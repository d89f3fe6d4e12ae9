"""Fixtures and builders shared by the Python tests.

Fixtures are found by name; import the builders with
``from conftest import TODAY, const, flat, zero_curve, swap_curve, hull_white, generate,
run_apart, child_env, left_alone``.
"""
import math
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
import QuantLib as ql

import murtaven as m

TODAY = ql.Date(15, ql.March, 2024)

# A run started in the background of a script without job control inherits
# Ctrl-C ignored, and Python keeps it so: every test that sends it would see
# nothing. Here, and in the programs the tests start (a handler of Python's
# is the default again after exec), Ctrl-C raises KeyboardInterrupt.
if signal.getsignal(signal.SIGINT) is signal.SIG_IGN:
    signal.signal(signal.SIGINT, signal.default_int_handler)


@pytest.fixture
def restore_evaluation_date():
    """Gives QuantLib's evaluation date back as it was before the test."""
    settings = ql.Settings.instance()
    saved = settings.evaluationDate
    yield
    settings.evaluationDate = saved


@pytest.fixture
def today(restore_evaluation_date):
    """Evaluates the test on TODAY; the previous evaluation date comes back after."""
    ql.Settings.instance().evaluationDate = TODAY
    return TODAY


def const(v):
    return ql.ConstantParameter(v, ql.NoConstraint())


def flat(rate=0.03, ref=TODAY):
    return ql.FlatForward(ref, rate, ql.Actual365Fixed())


def zero_curve(ref=TODAY):
    """The system's zero curve: linear, flat-forward beyond 30 years, continuous rates."""
    return m.core_ZeroYieldCurveExt(
        ref, ["1Y", "2Y", "5Y", "10Y", "30Y"], [0.020, 0.023, 0.028, 0.032, 0.034],
        m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
        ql.NullCalendar(), ql.Actual365Fixed(), ql.Unadjusted, ql.Continuous)


def swap_curve(quotes, ref=TODAY):
    """QuantLib's lazy bootstrap: a log-cubic discount curve over par swap rates of 1 to
    len(quotes) years, one SimpleQuote each; it is computed on its first read after a
    quote moved."""
    helpers = [ql.SwapRateHelper(ql.QuoteHandle(q), ql.Period(k + 1, ql.Years), ql.TARGET(),
                                 ql.Annual, ql.Unadjusted, ql.Thirty360(ql.Thirty360.BondBasis),
                                 ql.Euribor6M())
               for k, q in enumerate(quotes)]
    return ql.PiecewiseLogCubicDiscount(ref, helpers, ql.Actual365Fixed())


def hull_white(name="hw", curve=None, a=0.05, s=0.01):
    """A Hull-White model with constant parameters, on a flat 3% curve unless given one."""
    return m.core_HullWhite1FModel(name, curve or flat(), const(a), const(s))


def swaption_helpers():
    """QuantLib's swaption helpers the thread tests calibrate to: 1, 3 and 5 years into a
    10-year end, at 20 % volatility, over flat()"""
    curve = ql.YieldTermStructureHandle(flat())
    dc = ql.Actual365Fixed()
    return [ql.SwaptionHelper(ql.Period(i, ql.Years), ql.Period(10 - i, ql.Years),
                              ql.QuoteHandle(ql.SimpleQuote(0.2)), ql.Euribor6M(curve),
                              ql.Period(1, ql.Years), dc, dc, curve) for i in (1, 3, 5)]


def calibrate(model, helpers):
    """calibrates `model` to `helpers` from its present parameters (Levenberg-Marquardt)"""
    return m.core_ModelCalibrator().calibrate_model(
        model, helpers, ql.LevenbergMarquardt(), ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8))


def generate(path, models, grid, n, seed=7, calcs=(), corr=((1.0,),), mm=False):
    """Generates n scenarios of the models (pseudo-random normal draws, one block per
    factor) and returns the archive as numpy reads it."""
    factors = sum(x.factors() for x in models)
    rsg = m.core_Rsg(n, (len(grid) - 1) * factors, seed, 0, False, "pseudo", "mersennetwister",
                     "invnormal")
    gen = m.core_ScenarioGenerator2(list(models), list(calcs), [list(row) for row in corr], grid,
                                    rsg, str(path), mm, "h", "{}")
    m.generate_checked(gen)
    return np.load(path)


def left_alone(path):
    """Sets the file's access and modification times an hour back: a file nobody has
    written lately, whose damage the archive reader does not take for a write under way."""
    hour_ago = time.time() - 3600
    os.utime(path, (hour_ago, hour_ago))


def assert_mean_within(samples, exact, bias=0.0, k=4.0, label=None):
    """The Monte Carlo assertion of the tests: the mean of `samples` equals
    `exact` within `k` standard errors plus `bias`, a known discretisation shift
    the caller bounds (0 when the scheme is exact)."""
    samples = np.asarray(samples, dtype=float)
    mean = samples.mean()
    se = samples.std(ddof=1) / math.sqrt(samples.size)
    assert abs(mean - exact) <= k * se + bias, (label, mean, exact, se, bias)


def at_once_in_two_threads(run):
    """[run(0), run(1)] with both started together, each in a thread of its own"""
    outcome = [None, None]
    start = threading.Barrier(2)

    def one(i):
        start.wait()
        outcome[i] = run(i)

    threads = [threading.Thread(target=one, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return outcome


def race_rounds(name, run, alone, refusals, repeats):
    """Runs run(0) and run(1) at once (at_once_in_two_threads) `repeats` times,
    each returning "written" when it wrote run-<i>.npz, else its refusal: a
    written archive holds the bytes alone[i] its run writes alone (and is
    removed), a refused run gave one of `refusals` and left no file. Prints
    "counts <name> <written> <refused>" for assert_races_counted."""
    written = refused = 0
    for r in range(repeats):
        for i, result in enumerate(at_once_in_two_threads(run)):
            path = "run-%d.npz" % i
            if result == "written":
                with open(path, "rb") as f:
                    assert f.read() == alone[i], (name, r, i)
                os.remove(path)
                written += 1
            else:
                assert result in refusals, (name, r, i, result)
                refused += 1
        assert os.listdir(".") == [], (name, r, os.listdir("."))
    print("counts", name, written, refused)


def interrupted_after(delay, call):
    """Makes `call` in the main thread while Ctrl-C (SIGINT) is sent to the
    process `delay` seconds on; the time from the signal to the
    KeyboardInterrupt, and the moment the signal was sent. A call that ends
    before it fails the test."""
    import signal
    import time
    sent = []

    def send():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(delay, send).start()
    try:
        call()
    except KeyboardInterrupt:
        return time.monotonic() - sent[0], sent[0]
    raise AssertionError("the call ended before Ctrl-C")


def child_env(*first):
    """os.environ for a child Python run in another directory: PYTHONPATH opens
    with `first` and the folder this package was imported from, and the
    caller's own entries follow made absolute (a relative one, as in the
    README's `PYTHONPATH=build/python`, would name nothing from there)."""
    env = dict(os.environ)
    package = os.path.dirname(os.path.dirname(os.path.abspath(m.__file__)))
    given = [os.path.abspath(p) for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(list(first) + [package] + given)
    return env


def run_apart(script, directory, *args, timeout=300, env=None):
    """Runs `script` in a Python process of its own in `directory`, where it
    imports the package and this folder's modules, with the variables of `env`
    added to the environment; the finished process (a process still running
    after `timeout` seconds fails the test)."""
    env = dict(child_env(os.path.dirname(os.path.abspath(__file__))), **(env or {}))
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)] + [str(a) for a in args],
                          cwd=directory, env=env, capture_output=True, text=True, timeout=timeout)
