"""Fixtures and builders shared by the Python tests.

Fixtures are found by name; import the builders with
``from conftest import TODAY, const, flat, zero_curve, swap_curve, hull_white, generate,
run_apart, runs_at_once, run_watched, child_env, left_alone``.
"""
import contextlib
import math
import os
import signal
import subprocess
import sys
import tempfile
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


# How a test waits for a process it started: never by a wall-clock bound, which
# a loaded machine misses, but until the process and every process it started
# have stood still for STILL seconds: no thread of them seen running, and at
# most IDLE_TICKS of processor time used between them (a wait that wakes to
# poll, 20 times a second, for ever, is still). Then the process counts as
# hung: the Python stacks of every process of it go to its stderr (a program
# run by run_apart dumps them on DUMP_STACKS), and they are all killed. A slow
# process is never still; the longest wait of a test's own (an exit's grace,
# an observer polling for 6 s) is far below STILL.
STILL = 30
IDLE_TICKS = 3
DUMP_STACKS = signal.SIGRTMIN + 3
# The processors this process may run on: tests size the processes they run at
# once to them.
CORES = len(os.sched_getaffinity(0))
# Programs of a test run at once: each keeps about two threads busy (the main
# one and a thread pricing or generating), so half the processors.
AT_ONCE = max(1, CORES // 2)


def process_tree(pid):
    """`pid` and every process it started that still exists"""
    found, pending = [], [pid]
    while pending:
        p = pending.pop()
        found.append(p)
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/children" % (p, task)) as f:
                    pending.extend(int(c) for c in f.read().split())
        except OSError:  # it ended meanwhile
            pass
    return found


def activity(pids):
    """(whether a thread of the processes runs, their processor time in ticks with
    that of the children they have waited for)"""
    running, ticks = False, 0
    for p in pids:
        try:
            for task in os.listdir("/proc/%d/task" % p):
                with open("/proc/%d/task/%s/stat" % (p, task)) as f:
                    running = running or f.read().rsplit(")", 1)[1].split()[0] == "R"
            with open("/proc/%d/stat" % p) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            ticks += sum(int(x) for x in fields[11:15])
        except (OSError, IndexError):  # it ended meanwhile
            pass
    return running, ticks


class StandStill:
    """Watches the process `pid` and the processes it started for a hang."""

    def __init__(self, pid):
        self.pid, self.first, self.since = pid, None, time.monotonic()

    def reached(self):
        """whether they have stood still for STILL seconds, looking now"""
        running, ticks = activity(process_tree(self.pid))
        if running or self.first is None or abs(ticks - self.first) > IDLE_TICKS:
            self.first, self.since = ticks, time.monotonic()
        return time.monotonic() - self.since > STILL

    def end(self):
        """their Python stacks on stderr, then killed"""
        for p in process_tree(self.pid):
            with contextlib.suppress(OSError):
                os.kill(p, DUMP_STACKS)
        time.sleep(1)
        for p in process_tree(self.pid):
            with contextlib.suppress(OSError):
                os.kill(p, signal.SIGKILL)


def run_watched(argv, cwd=None, env=None, text=True):
    """Runs `argv` to its end, its output captured (as text unless `text` is
    false): the finished process (subprocess.CompletedProcess). One that
    stands still for STILL seconds fails the test, its stderr (with the stacks
    it dumped) in the message."""
    mode = "w+" if text else "w+b"
    with tempfile.TemporaryFile(mode) as out, tempfile.TemporaryFile(mode) as err:
        process = subprocess.Popen(argv, cwd=cwd, env=env, stdout=out, stderr=err, text=text)
        still = StandStill(process.pid)
        try:
            while process.poll() is None:
                if still.reached():
                    still.end()
                    process.wait()
                    err.seek(0)
                    told = err.read()[-6000:]
                    pytest.fail("%s stood still for %d s (hung); its stderr:\n%s" % (
                        argv[:2], STILL, told if text else told.decode(errors="replace")))
                time.sleep(0.05)
        finally:
            # a test stopped meanwhile (Ctrl-C) leaves none of its processes behind
            if process.poll() is None:
                for p in process_tree(process.pid):
                    with contextlib.suppress(OSError):
                        os.kill(p, signal.SIGKILL)
                process.wait()
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(argv, process.returncode, out.read(), err.read())


# the user a child goes on as where root's rights would pass a folder's modes by
NOBODY = 65534
# the lines of a child's script that make it go on as NOBODY (it needs os and
# sys); where the system lets root change no user it exits naming why
AS_NOBODY = """try:
    os.setgroups([])
    os.setgid(%d)
    os.setuid(%d)
except OSError as error:
    sys.exit("cannot run as another user: %%s" %% error)""" % (NOBODY, NOBODY)


def skip_where_the_user_stayed(done):
    """skips the test where a child running AS_NOBODY could not change its user"""
    if done.returncode == 1 and done.stderr.startswith("cannot run as another user"):
        pytest.skip(done.stderr)


def child_ended(pid, exitcode=None):
    """For a program of run_apart that forks: waits for its child `pid`, and
    gives its exit status, or "hung" once the child and the processes it
    started have stood still for STILL seconds (StandStill.end). `exitcode()`
    gives the status, or None while the child runs, where another module
    waits for it (multiprocessing)."""
    if exitcode is None:
        def exitcode():
            done, status = os.waitpid(pid, os.WNOHANG)
            return os.waitstatus_to_exitcode(status) if done else None
    still = StandStill(pid)
    while True:
        status = exitcode()
        if status is not None:
            return status
        if still.reached():
            still.end()
            while exitcode() is None:
                time.sleep(0.01)
            return "hung"
        time.sleep(0.01)


def children_held(count, between=None):
    """For a program of run_apart: forks `count` children one after another
    (`between()` runs after each fork), each of which waits until the parent
    lets it go (let_go_one_by_one). In the parent, the children; in a child,
    None once it is let go. Children forked together but ending one at a
    time: many siblings exiting at once fault their shared pages in turn
    under one lock, which costs ten times the processor time of one."""
    held = []
    for _ in range(count):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(w)
            for _, sibling in held:
                os.close(sibling)
            os.read(r, 1)
            os.close(r)
            return None
        os.close(r)
        held.append((pid, w))
        if between is not None:
            between()
    return held


def let_go_one_by_one(held):
    """Lets the children of children_held go one after another, each once the
    one before it has ended: their exit statuses (child_ended)."""
    statuses = []
    for pid, w in held:
        os.write(w, b"\0")
        os.close(w)
        statuses.append(child_ended(pid))
    return statuses


# Opens every program run_apart runs: its stacks on DUMP_STACKS, for a hang.
DUMPS_STACKS = ("import faulthandler as _faulthandler\n"
                "_faulthandler.register(%d, all_threads=True)\n" % DUMP_STACKS)


def run_apart(script, directory, *args, env=None):
    """Runs `script` in a Python process of its own in `directory`, where it
    imports the package and this folder's modules, with the variables of `env`
    added to the environment; the finished process (run_watched: one that
    stands still fails the test)."""
    env = dict(child_env(os.path.dirname(os.path.abspath(__file__))), **(env or {}))
    return run_watched([sys.executable, "-c", DUMPS_STACKS + textwrap.dedent(script)]
                       + [str(a) for a in args], cwd=directory, env=env)


def runs_at_once(script, tmp_path, runs, *args, at_once=AT_ONCE):
    """`runs` runs of the script (run_apart), `at_once` at a time, each in a
    directory run-<i> of its own: their (status, stderr, stdout)"""
    from concurrent.futures import ThreadPoolExecutor

    def one(i):
        directory = tmp_path / ("run-%d" % i)
        directory.mkdir()
        result = run_apart(script, directory, *args)
        return result.returncode, result.stderr, result.stdout

    with ThreadPoolExecutor(at_once) as pool:
        return list(pool.map(one, range(runs)))
