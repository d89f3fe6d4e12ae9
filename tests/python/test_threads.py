"""Long calls let other Python threads run, and Ctrl-C still stops them.

A generation, a long random-sequence skip and the rest of the long calls give
up the GIL while the library works. Each test runs one such call beside a
pure-Python thread that takes 5 ms naps, and the calling thread gives the GIL
up only by blocking while it measures (the switch interval is set beyond any
test's length): with the GIL held for the whole call none of the naps ends
inside it, whatever the call's length or the machine's load; with it released
the thread naps on, and several of its naps end inside the call.

Two generations over one model in two threads: the second is refused while
the first runs, and what either writes is what it writes alone.

Swaps set up on different evaluation dates priced from a thread pool: a
pricing on another date waits for those running, each value is its lone
pricing's, and the evaluation date is the user's after all, whatever the
observers of the date do.
"""
import math
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest
import QuantLib as ql

import murtaven as m
from conftest import TODAY, hull_white, run_apart
from structured_support import make_archive

# scenarios of 120 monthly steps: a few tenths of a second of generation here,
# some forty naps of the other thread
SCENARIOS = 40000
# about a second of generation here: the interruption comes long before its end
ENDLESS = 400000
# how long after a call began a helper process sends Ctrl-C
SIGNAL_DELAY = 0.2
# sequences of 100 numbers discarded by a skip of about the same length
SKIP = 100000
# scenarios of an archive, and coupons per payment date, whose pricing takes a
# few tenths of a second here
PRICED = 100000
COUPONS_PER_DATE = 96
# the length of one nap
NAP = 0.005
# the switch interval while naps are counted: longer than any test, so that
# the calling thread keeps the GIL until it blocks. Otherwise a nap ending
# during a call that holds the GIL is let through before the measure ends,
# and on a loaded machine, which keeps the calling thread waiting for a
# processor after the call, several are (up to four were seen)
HELD_FOR = 600.0
# the fewest naps ending inside a call that show the other thread ran beside
# it: a call holding the GIL lets none end inside it. A call releasing it lets
# about forty end here; a loaded machine stretches each nap (five naps in a
# 0.11 s pricing were seen under load), so the count, not a share of the
# call's time, is what is asked
FEWEST_NAPS = 3
# a call that ran while the machine kept the napping thread waiting may be
# made again, fresh: a call holding the GIL never lets a nap end inside it, so
# the attempts make the test hold on a loaded machine and still fail such a call
ATTEMPTS = 3


class LongSwitchInterval:
    """While in scope, a thread running Python keeps the GIL until it blocks."""

    def __enter__(self):
        self._before = sys.getswitchinterval()
        sys.setswitchinterval(HELD_FOR)
        return self

    def __exit__(self, *exc):
        sys.setswitchinterval(self._before)


class Napper:
    """Records when the naps of a pure-Python thread end while in scope (or,
    in the calling thread, through nap_until): a nap ends only once its
    thread has the GIL back."""

    def __init__(self):
        self.ends = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self.nap_until, args=(self._stop.is_set,))
        self._switch = LongSwitchInterval()

    def nap_until(self, done):
        while not done():
            time.sleep(NAP)
            self.ends.append(time.monotonic())

    def __enter__(self):
        self._switch.__enter__()
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._switch.__exit__(*exc)


class Timed:
    """Measures when its scope starts and ends."""

    def __enter__(self):
        self.start = time.monotonic()
        return self

    def __exit__(self, *exc):
        self.end = time.monotonic()


def naps_inside(napper, call):
    """the naps of `napper` that ended while `call` was measured"""
    return sum(call.start <= t <= call.end for t in napper.ends)


def assert_ran_beside(napper, call):
    """The other thread napped on while the call ran: more naps ended inside
    it than a call holding the GIL lets through."""
    naps = naps_inside(napper, call)
    assert naps >= FEWEST_NAPS, (naps, call.end - call.start)


def naps_beside(call_once):
    """the naps a napping thread ended inside `call_once()`, the call's
    seconds and what it returned"""
    with Napper() as napper, Timed() as call:
        result = call_once()
    return naps_inside(napper, call), call.end - call.start, result


def naps_of_the_caller(call_once):
    """the naps the calling thread ended while `call_once()` ran in another
    thread, the call's seconds and what it returned"""
    results = []
    worker = threading.Thread(target=lambda: results.append(call_once()))
    napper = Napper()
    with LongSwitchInterval(), Timed() as call:
        worker.start()
        napper.nap_until(lambda: not worker.is_alive())
        worker.join()
    return naps_inside(napper, call), call.end - call.start, results[0]


def assert_runs_beside(make_call, measure=naps_beside):
    """Makes the call `make_call()` returns (fresh at each attempt), counting
    naps with `measure`, until one lets FEWEST_NAPS naps end inside it, at
    most ATTEMPTS times; what that call returned."""
    seen = []
    for _ in range(ATTEMPTS):
        naps, seconds, result = measure(make_call())
        seen.append((naps, seconds))
        if naps >= FEWEST_NAPS:
            return result
    raise AssertionError("too few naps ended inside each call (naps, seconds): %r" % seen)


class CtrlCFromAnotherProcess:
    """A helper process that sends Ctrl-C (SIGINT) to this one SIGNAL_DELAY
    seconds after go(), and tells when (the monotonic clock is the
    system's). It is started, and ready, before the call it interrupts: its
    start-up, which a loaded machine stretches to seconds, does not count
    against the call's length."""

    def __init__(self):
        self._process = subprocess.Popen(
            [sys.executable, "-c", "import os, signal, sys, time; print('ready', flush=True); "
             "sys.stdin.readline(); time.sleep(%r); print(time.monotonic(), flush=True); "
             "os.kill(%d, signal.SIGINT)" % (SIGNAL_DELAY, os.getpid())],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        assert self._process.stdout.readline() == "ready\n"

    def go(self):
        self._process.stdin.write("go\n")
        self._process.stdin.flush()

    def sent(self):
        """when the signal was sent (it has been, once the interrupted call ended)"""
        return float(self._process.communicate()[0])

    def cancel(self):
        """for a test that failed before the signal was due"""
        self._process.kill()
        self._process.communicate()


def generator(path, scenarios, seed=1, mm=False):
    grid = m.core_TimeDateGrid_Equal(TODAY, 10, 12)
    rsg = m.core_Rsg(scenarios, len(grid) - 1, seed, 0, mm, "pseudo", "mersennetwister",
                     "invnormal")
    model = hull_white()
    calcs = [m.core_DiscountFactorCalc("DF", model)] if mm else []
    return m.core_ScenarioGenerator2([model], calcs, [[1.0]], grid, rsg, str(path), mm, "h", "{}")


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_another_thread_runs_during_a_generation(tmp_path, today):
    path = tmp_path / "s.npz"
    assert assert_runs_beside(lambda: generator(path, SCENARIOS).generate) == 0
    assert m.core_ScenarioResult(str(path)).simulNum() == SCENARIOS


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_a_generation_in_a_thread_leaves_the_caller_running(tmp_path, today):
    path = tmp_path / "s.npz"
    made = assert_runs_beside(lambda: generator(path, SCENARIOS).generate, naps_of_the_caller)
    assert made == 0
    assert m.core_ScenarioResult(str(path)).simulNum() == SCENARIOS


def test_generations_in_threads_write_the_archives_they_write_one_at_a_time(tmp_path, today):
    # with the GIL released they really run side by side: no state is shared
    together = [generator(tmp_path / ("t%d.npz" % i), 5000, seed=i + 1, mm=True) for i in range(3)]
    threads = [threading.Thread(target=g.generate) for g in together]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i in range(3):
        assert generator(tmp_path / ("s%d.npz" % i), 5000, seed=i + 1, mm=True).generate() == 0
        with np.load(tmp_path / ("t%d.npz" % i)) as t, np.load(tmp_path / ("s%d.npz" % i)) as s:
            assert t["data"].shape == (5000, 2, 121)
            assert np.array_equal(t["data"], s["data"])


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_another_thread_runs_during_a_long_skip():
    rsg = assert_runs_beside(lambda: lambda: m.core_Rsg(20, 100, 1, SKIP, False, "pseudo",
                                                        "mersennetwister", "invnormal"))
    assert rsg.skip() == SKIP


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_ctrl_c_stops_a_generation_within_a_second_while_another_thread_runs(tmp_path, today):
    path = tmp_path / "s.npz"
    gen = generator(path, ENDLESS)
    ctrl_c = CtrlCFromAnotherProcess()
    try:
        with Napper() as napper, Timed() as call:
            ctrl_c.go()
            with pytest.raises(KeyboardInterrupt):
                m.generate_checked(gen)
            stopped = time.monotonic()
    except BaseException:
        ctrl_c.cancel()
        raise
    assert stopped - ctrl_c.sent() < 1.0
    assert_ran_beside(napper, call)
    assert gen.lastError() == "interrupted"
    assert list(tmp_path.iterdir()) == []


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_ctrl_c_stops_a_generation_of_dear_values_within_a_second(tmp_path, today):
    # each value of this formula costs a fraction of a millisecond: the check
    # for a signal comes by time, not after a count of values
    grid = m.core_TimeDateGrid_Equal(TODAY, 10, 12)
    model = hull_white()
    dear = m.core_MathExprFunctionWrapperCalc("F", [model],
                                              "min(" + ",".join(["x1*t"] * 20000) + ")")
    rsg = m.core_Rsg(5000, len(grid) - 1, 1, 0, False, "pseudo", "mersennetwister", "invnormal")
    gen = m.core_ScenarioGenerator2([model], [dear], [[1.0]], grid, rsg,
                                    str(tmp_path / "s.npz"), False, "h", "{}")
    ctrl_c = CtrlCFromAnotherProcess()
    try:
        ctrl_c.go()
        with pytest.raises(KeyboardInterrupt):
            m.generate_checked(gen)
        stopped = time.monotonic()
    except BaseException:
        ctrl_c.cancel()
        raise
    assert stopped - ctrl_c.sent() < 3.0
    assert gen.lastError() == "interrupted"
    assert list(tmp_path.iterdir()) == []


# every call that prices a swap over an archive, given the swap just set up:
# the first read of any result, and recalculate() once it was priced
PRICINGS = {
    "NPV": lambda swap: swap.NPV,
    "errorEstimate": lambda swap: swap.errorEstimate,
    "valuationDate": lambda swap: swap.valuationDate,
    "additional result": lambda swap: lambda: swap._get_result_value("npv"),
    "recalculate": lambda swap: (swap.NPV(), swap.recalculate)[1],
}


# Cost on an idle 8-core machine, its 5 cases together: 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("pricing", list(PRICINGS))
def test_another_thread_runs_during_a_pricing_over_an_archive(tmp_path, today, pricing):
    archive = make_archive(tmp_path / "hw.npz", PRICED)
    dates = archive["grid"].dates()

    def leg(payoff):
        return [m.core_RateCouponMC(dates[k], 1e6, dates[k - 3], payoff, dates[k - 3], dates[k],
                                    ql.NullCalendar(), ql.Actual365Fixed())
                for k in (3, 6, 9, 12) for _ in range(COUPONS_PER_DATE)]

    swaps = []

    def fresh_pricing():
        swap = m.core_StructuredSwap(
            m.core_VanillaLegInfo(leg(m.core_ConstantPayoffMC(0.03)), ql.KRWCurrency()),
            m.core_StructuredLegInfo(leg(m.core_IndexPayoffMC("HW")), ql.KRWCurrency()))
        swap._setPricingParams_Scen(archive["path"], "DF", "DF")
        swaps.append(swap)
        return PRICINGS[pricing](swap)

    assert_runs_beside(fresh_pricing)
    swap = swaps[-1]
    # QuantLib's own NPV of the same instrument, now calculated, agrees
    value = ql.Instrument.NPV(swap)
    assert swap.NPV() == value == swap._get_result_value("npv")
    assert math.isfinite(value) and math.isfinite(swap.errorEstimate())


# Calibrating notifies the model's observers at every step, and setting a
# swap's pricing up notifies the swap's; an observer may be a Python callable,
# so both calls keep the GIL. A pricing moves QuantLib's evaluation date to the
# engine's when they differ, which notifies the date's observers: that move is
# made with the GIL held. Run apart, so that a crash fails this test instead
# of ending the run.
PYTHON_OBSERVERS = """
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, flat, hull_white
    from structured_support import make_archive
    ql.Settings.instance().evaluationDate = TODAY
    calls = {"model": 0, "swap": 0, "date": 0}

    def observe(what, observable):
        observer = ql.Observer(lambda: calls.__setitem__(what, calls[what] + 1))
        observer.registerWith(observable)
        return observer

    curve = ql.YieldTermStructureHandle(flat())
    helpers = [ql.SwaptionHelper(ql.Period(i, ql.Years), ql.Period(10 - i, ql.Years),
                                 ql.QuoteHandle(ql.SimpleQuote(0.2)), ql.Euribor6M(curve),
                                 ql.Period(1, ql.Years), ql.Thirty360(ql.Thirty360.BondBasis),
                                 ql.Actual360(), curve) for i in range(1, 10)]
    model = hull_white(curve=flat())
    on_model = observe("model", model)
    m.core_ModelCalibrator().calibrate_model(model, helpers, ql.LevenbergMarquardt(),
                                             ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8))

    archive = make_archive("hw.npz", 20)
    d = archive["grid"].dates()
    legs = [m.core_VanillaLegInfo([m.core_RateCouponMC(
        d[12], 1.0, d[0], m.core_ConstantPayoffMC(0.03), d[0], d[12], ql.NullCalendar(),
        ql.Actual365Fixed())], ql.KRWCurrency()) for _ in range(2)]
    swap = m.core_StructuredSwap(*legs)
    on_swap = observe("swap", swap)
    for _ in range(2):  # a priced swap tells its observers of the new set-up
        swap._setPricingParams_Scen(archive["path"], "DF", "DF")
        swap.NPV()
    swap_calls = calls["swap"]
    # a curve that moves with the evaluation date, observed from Python; the
    # date moves on after a set-up, so the pricing moves it back and forth
    swap._setPricingParams_Scen(archive["path"], "DF", "DF")
    moving = ql.FlatForward(0, ql.NullCalendar(), 0.03, ql.Actual365Fixed())
    on_date = observe("date", moving)
    ql.Settings.instance().evaluationDate = TODAY + 1
    calls["date"] = 0
    swap.NPV()
    date_calls = calls["date"]
    # a recalculation moves the date as a pricing does, then tells the swap's observers once
    calls["swap"] = calls["date"] = 0
    swap.recalculate()
    print(calls["model"], swap_calls, date_calls, calls["date"], calls["swap"])
"""


def assert_races_counted(result, layouts, repeats):
    """Each layout's "counts <layout> <written> <refused>" line of a race script:
    one of each pair always completes, and overlapping runs were refused."""
    assert result.returncode == 0, result.stderr[-3000:]
    # a refused generate() prints its failure too: only the counts lines are read
    counts = {words[1]: list(map(int, words[2:]))
              for words in map(str.split, result.stdout.splitlines())
              if words[:1] == ["counts"]}
    assert sorted(counts) == sorted(layouts)
    for name, (completed, refused) in counts.items():
        assert completed + refused == 2 * repeats and completed >= repeats, name
        assert refused >= 1, name


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_python_observers_are_called_with_the_gil(tmp_path):
    result = run_apart(PYTHON_OBSERVERS, tmp_path)
    assert result.returncode == 0, result.stderr[-2000:]
    model_calls, swap_calls, date_calls, recalculation_date_calls, recalculation_swap_calls = \
        map(int, result.stdout.split()[-5:])
    assert model_calls > 0 and swap_calls == 1 and date_calls == 2
    assert recalculation_date_calls == 2 and recalculation_swap_calls == 1


# Two threads run generators over one model at once, as the shard recipe run in
# threads does: with a calculation each, one calculation shared, and the
# shards on two grids. Each generation either writes the archive it writes
# alone or is refused at once, naming what it found in use, and leaves no
# file. Run apart: holding nothing, they corrupted each other's state and
# crashed.
SHARED_MODEL = """
    import os, sys, threading
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, hull_white, race_rounds
    ql.Settings.instance().evaluationDate = TODAY
    scenarios, repeats = int(sys.argv[1]), int(sys.argv[2])
    model = hull_white()
    shared = m.core_DiscountFactorCalc("DF", model)
    monthly = m.core_TimeDateGrid_Equal(TODAY, 10, 12)
    quarterly = m.core_TimeDateGrid_Equal(TODAY, 10, 4)
    layouts = {
        "each": lambda i: (monthly, m.core_DiscountFactorCalc("DF", model)),
        "shared": lambda i: (monthly, shared),
        "grids": lambda i: ((monthly, quarterly)[i], m.core_DiscountFactorCalc("DF", model)),
    }
    in_use = {"model hw is in use by a running generation",
              "calculation DF is in use by a running generation"}

    def shard(i, layout, path):
        # shard i of one run: the same seed, skipping the shards before it
        grid, calc = layout(i)
        rsg = m.core_Rsg(scenarios, len(grid) - 1, 1, i * scenarios, False, "pseudo",
                         "mersennetwister", "invnormal")
        return m.core_ScenarioGenerator2([model], [calc], [[1.0]], grid, rsg, path, False,
                                         "h", "{}")

    def read(path):
        with open(path, "rb") as f:
            return f.read()

    for name, layout in layouts.items():
        alone = []
        for i in range(2):
            assert shard(i, layout, "alone.npz").generate() == 0
            alone.append(read("alone.npz"))
            os.remove("alone.npz")

        def run(i):
            try:
                g = shard(i, layout, "run-%d.npz" % i)
                return "written" if g.generate() == 0 else g.lastError()
            except RuntimeError as e:  # the set-up was refused
                return str(e)

        race_rounds(name, run, alone, in_use, repeats)
"""


# Cost on an idle 8-core machine: 2 s of processor time, 2 s of wall time.
def test_two_generations_over_one_model_in_threads_never_mix(tmp_path):
    # a few hundredths of a second of generation each: the two overlap
    scenarios, repeats = 10000, 5
    result = run_apart(SHARED_MODEL, tmp_path, scenarios, repeats)
    assert_races_counted(result, ["each", "grids", "shared"], repeats)


# Two generators, each with its own model, draw from one random source (or
# from two Latin hypercube sources over one base) in two threads at once. One
# after the other each writes what it writes alone (every generation rewinds
# the source); at once, each either writes that or is refused at once, naming
# the source, and leaves no file. Run apart: holding nothing, they crashed.
SHARED_SOURCE = """
    import os, sys, threading
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, hull_white, race_rounds
    ql.Settings.instance().evaluationDate = TODAY
    scenarios, repeats = int(sys.argv[1]), int(sys.argv[2])
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)

    def source(transform="invnormal"):
        return m.core_Rsg(scenarios, len(grid) - 1, 1, 0, False, "pseudo", "mersennetwister",
                          transform)

    def latin(base):
        return m.core_RsgLatinHs(base, len(grid) - 1, "invnormal")

    def one_source():
        shared = source()
        return shared, shared

    def latin_over_one_base():
        base = source("uniform")
        return latin(base), latin(base)

    layouts = {"source": (one_source, "random source MersenneTwister"),
               "latin": (latin_over_one_base, "random source MersenneTwister")}

    def generator(i, rsg, path):
        model = hull_white("hw%d" % i, s=0.01 * (i + 1))
        return m.core_ScenarioGenerator2([model], [], [[1.0]], grid, rsg, path, False, "h", "{}")

    def read(path):
        with open(path, "rb") as f:
            written = f.read()
        os.remove(path)
        return written

    for name, (sources, held) in layouts.items():
        refusal = held + " is in use by a running generation"
        alone = []
        for i in range(2):
            assert generator(i, sources()[i], "alone.npz").generate() == 0
            alone.append(read("alone.npz"))
        rsgs = sources()
        generators = [generator(i, rsgs[i], "run-%d.npz" % i) for i in range(2)]
        for i in (0, 1, 0):
            assert generators[i].generate() == 0, generators[i].lastError()
            assert read("run-%d.npz" % i) == alone[i], (name, "one after the other", i)

        def run(i):
            g = generators[i]
            return "written" if g.generate() == 0 else g.lastError()

        race_rounds(name, run, alone, [refusal], repeats)
"""


# Cost on an idle 8-core machine: 3 s of processor time, 3 s of wall time.
def test_two_generations_over_one_random_source_in_threads_never_mix(tmp_path):
    # 20000 scenarios of 60 monthly steps: the two overlap
    scenarios, repeats = 20000, 6
    result = run_apart(SHARED_SOURCE, tmp_path, scenarios, repeats)
    assert_races_counted(result, ["latin", "source"], repeats)


# A source's own draws and rewinds from Python, while a generation in another
# thread draws from it: each call either runs (before or after the run) or is
# refused naming the generation, and the archive is the one written alone.
SOURCE_CALLS_DURING_A_GENERATION = """
    import os, sys, threading
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, hull_white, run_apart
    ql.Settings.instance().evaluationDate = TODAY
    scenarios = int(sys.argv[1])
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)
    rsg = m.core_Rsg(scenarios, len(grid) - 1, 1, 0, False, "pseudo", "mersennetwister",
                     "invnormal")
    g = m.core_ScenarioGenerator2([hull_white("hw")], [], [[1.0]], grid, rsg, "run.npz",
                                  False, "h", "{}")
    assert g.generate() == 0
    with open("run.npz", "rb") as f:
        alone = f.read()
    os.remove("run.npz")

    outcome = []
    thread = threading.Thread(target=lambda: outcome.append(g.generate()))
    thread.start()
    refused = 0
    while thread.is_alive():
        for call in (rsg.nextSequence, rsg.reset):
            try:
                call()
            except RuntimeError as error:
                assert str(error) == ("random source MersenneTwister is in use by a "
                                      "running generation"), str(error)
                refused += 1
    thread.join()
    assert outcome == [0], g.lastError()
    with open("run.npz", "rb") as f:
        assert f.read() == alone
    print("refused", refused)
"""


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_a_source_drawn_from_python_during_a_generation_is_refused(tmp_path):
    result = run_apart(SOURCE_CALLS_DURING_A_GENERATION, tmp_path, 20000)
    assert result.returncode == 0, result.stderr[-3000:]
    assert int(result.stdout.split()[-1]) >= 1, result.stdout



# A portfolio of swaps over archives generated on days after the evaluation
# date, each swap set up on its archive's date, priced again and again from a
# pool of as many threads as swaps; a Python observer on a curve that follows
# the evaluation date counts the date's moves, or raises at every third, or
# there is none. QuantLib's evaluation date is one for the process: pricings
# on different dates wait for each other, and pricings on one date run
# together, the date moved once for them and put back once. A pricing whose
# move the observer failed fails as setting the date does; the date is the
# user's after all, and the swaps then price as they do alone. Run apart:
# moving the date under a running pricing failed it, left the date moved,
# and called the observer without the GIL.
PORTFOLIO = """
    import sys
    from concurrent.futures import ThreadPoolExecutor
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY
    from structured_support import make_archive
    days = [int(day) for day in sys.argv[1].split(",")]
    observer_kind, rounds = sys.argv[2], int(sys.argv[3])
    settings = ql.Settings.instance()

    def swap_on(day, path):
        archive = make_archive(path, 400, ref=TODAY + day)
        settings.evaluationDate = TODAY + day
        d = archive["grid"].dates()
        periods = [(d[k - 3], d[k]) for k in (3, 6, 9, 12)]
        dc, cal = ql.Actual365Fixed(), ql.NullCalendar()
        fixed = [m.core_RateCouponMC(end, 1e6, start, m.core_ConstantPayoffMC(0.03), start, end,
                                     cal, dc) for start, end in periods]
        floating = [m.core_FloatingRateCouponMC(end, 1e6, 0, m.core_IndexPayoffMC("HW"), start,
                                                end, cal, dc) for start, end in periods]
        swap = m.core_StructuredSwap(m.core_VanillaLegInfo(fixed, ql.KRWCurrency()),
                                     m.core_VanillaLegInfo(floating, ql.KRWCurrency()))
        swap._setPricingParams_Scen(path, "DF", "DF")
        return swap

    swaps = [swap_on(day, "s%d.npz" % i) for i, day in enumerate(days)]
    settings.evaluationDate = TODAY
    alone = [swap.NPV() for swap in swaps]
    moves, raising = [0], [observer_kind == "raising"]

    def update():
        moves[0] += 1
        if raising[0] and moves[0] % 3 == 0:
            raise ValueError("observer")

    if observer_kind != "none":
        moving = ql.FlatForward(0, ql.NullCalendar(), 0.03, ql.Actual365Fixed())
        observer = ql.Observer(update)
        observer.registerWith(moving)

    def price(i):  # swap i priced again and again: its value, or the first thing unexpected
        for _ in range(rounds):
            try:
                swaps[i].recalculate()
                value = swaps[i].NPV()
            except ValueError as e:  # the observer's own exception
                if raising[0] and str(e) == "observer":
                    continue
                return str(e)
            except RuntimeError as e:
                return str(e)
            if value != alone[i]:
                return value
        return alone[i]

    with ThreadPoolExecutor(len(swaps)) as pool:
        assert list(pool.map(price, range(len(swaps)))) == alone
    assert settings.evaluationDate == TODAY, settings.evaluationDate
    print("moves", moves[0])
    raising[0] = False
    for swap, value in zip(swaps, alone):
        swap.recalculate()
        assert swap.NPV() == value and settings.evaluationDate == TODAY
"""


# Cost on an idle 8-core machine, its 4 cases together: 3 s of processor time, 3 s of wall time.
@pytest.mark.parametrize("days, observer", [("1,2", "none"), ("1,2", "counting"),
                                            ("1,2", "raising"), ("1,1,2,2", "counting")])
def test_a_portfolio_on_several_dates_priced_from_a_thread_pool(tmp_path, days, observer):
    rounds = 150
    result = run_apart(PORTFOLIO, tmp_path, days, observer, rounds)
    assert result.returncode == 0, result.stderr[-3000:]
    if observer != "counting":
        return
    moves = int(result.stdout.split()[-1])
    dates = days.split(",")
    # two pricings a round (recalculate(), then NPV()), each moving the date
    # and putting it back when it runs alone
    one_at_a_time = 2 * 2 * rounds * len(dates)
    if len(set(dates)) == len(dates):
        assert moves == one_at_a_time
    else:  # pricings on one date ran together
        assert moves < one_at_a_time


# A swap set up one day after the evaluation date, priced while a Python
# observer of a curve that follows the evaluation date raises when the date
# moves to the pricing's or when it is put back: the pricing fails with the
# observer's own exception (KeyboardInterrupt stays KeyboardInterrupt: it came
# out as RuntimeError "could not notify one or more observers: ... failed to
# notify Python observer"), the date is the user's again, and once the
# observer is quiet the swap prices as it does alone. When the pricing itself
# fails too (its archive touched since the set-up), its failure is the one
# told, but for a KeyboardInterrupt of the observer putting the date back.
# Run apart: the failure left the date moved, or ended the process.
RAISING_OBSERVER = """
    import os
    import sys
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY
    from structured_support import make_archive, rate_swap
    raise_on = {"moving": TODAY + 1, "putting back": TODAY}[sys.argv[1]]
    call = sys.argv[2]
    raised = {"ValueError": ValueError, "KeyboardInterrupt": KeyboardInterrupt}[sys.argv[3]]
    pricing_fails = sys.argv[4] == "True"
    observers = int(sys.argv[5])
    settings = ql.Settings.instance()
    archive = make_archive("s.npz", 50, ref=TODAY + 1)

    def swap_set_up():
        settings.evaluationDate = TODAY + 1
        swap = rate_swap(archive, 1.0)
        settings.evaluationDate = TODAY
        return swap

    alone = swap_set_up().NPV()
    swap = swap_set_up()
    if pricing_fails:
        os.utime("s.npz", (1, 1))
    quiet = [False]

    def update():
        if not quiet[0] and settings.evaluationDate == raise_on:
            raise raised("observer")

    moving = ql.FlatForward(0, ql.NullCalendar(), 0.03, ql.Actual365Fixed())
    kept = [ql.Observer(update) for _ in range(observers)]
    for observer in kept:
        observer.registerWith(moving)
    told = raised if not pricing_fails or raised is KeyboardInterrupt else RuntimeError
    try:
        getattr(swap, call)()
    except BaseException as e:
        assert type(e) is told, repr(e)
        assert str(e) == ("observer" if told is raised
                          else "scenario file changed since it was opened - s.npz"), str(e)
    else:
        raise AssertionError("the failure was not told")
    assert settings.evaluationDate == TODAY, settings.evaluationDate
    quiet[0] = True
    if pricing_fails:
        swap = swap_set_up()
    swap.recalculate()
    assert swap.NPV() == alone and settings.evaluationDate == TODAY
"""


# Cost on an idle 8-core machine, its 8 cases together: 5 s of processor time, 5 s of wall time.
@pytest.mark.parametrize("raised", ["ValueError", "KeyboardInterrupt"])
@pytest.mark.parametrize("when", ["moving", "putting back"])
@pytest.mark.parametrize("call", ["NPV", "recalculate"])
def test_a_raising_observer_of_the_date_fails_the_pricing_and_the_date_comes_back(
        tmp_path, when, call, raised):
    result = run_apart(RAISING_OBSERVER, tmp_path, when, call, raised, False, 1)
    assert result.returncode == 0, result.stderr[-3000:]


# Cost on an idle 8-core machine, its 2 cases together: 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("raised", ["ValueError", "KeyboardInterrupt"])
def test_an_observers_interrupt_wins_over_a_failed_pricing(tmp_path, raised):
    result = run_apart(RAISING_OBSERVER, tmp_path, "putting back", "recalculate", raised, True, 1)
    assert result.returncode == 0, result.stderr[-3000:]


# Cost on an idle 8-core machine, its 2 cases together: 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("raised", ["ValueError", "KeyboardInterrupt"])
def test_of_two_raising_observers_the_first_exception_is_told(tmp_path, raised):
    # QuantLib calls the second with the first's exception set, and Python
    # then raises SystemError, caused by it: the cause is the one told
    result = run_apart(RAISING_OBSERVER, tmp_path, "moving", "NPV", raised, False, 2)
    assert result.returncode == 0, result.stderr[-3000:]


# An observer of the date that prices swaps set up on two other dates: each
# pricing's move of the date notified the observer, which started the
# pricings again, nested deeper at each move (the user's date move ran for a
# time growing exponentially with Python's recursion limit). A pricing on
# another date started by an observer while a move is notified is refused;
# the user's move and each pricing end at once, the date is the one set, and
# once the observer is gone each swap prices as it does alone.
OBSERVER_PRICING_OTHER_DATES = """
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY
    from structured_support import rate_swaps_after
    settings = ql.Settings.instance()
    (s1, s2), alone = rate_swaps_after(TODAY)
    follows = ql.FlatForward(0, ql.NullCalendar(), 0.03, ql.Actual365Fixed())
    # (s1 priced by the observer of its own pricing's move is refused as a call
    # of the thread on a swap in use; s2 first meets the date's refusal)
    observer = ql.Observer(lambda: (s2.recalculate(), s1.recalculate()))
    observer.registerWith(follows)
    try:  # QuantLib's own setter tells the observer's failure its way
        settings.evaluationDate = TODAY + 5
    except RuntimeError as e:
        assert str(e).startswith("could not notify one or more observers"), str(e)
    assert settings.evaluationDate == TODAY + 5
    try:
        s1.recalculate()
    except RuntimeError as e:
        assert str(e) == (
            "a pricing on March 17th, 2024 was started while its thread moves the evaluation "
            "date to March 16th, 2024 for another pricing (by a signal handler or an observer): "
            "only a pricing on that date can run then"), str(e)
    else:
        raise AssertionError("the pricing on another date was not refused")
    assert settings.evaluationDate == TODAY + 5
    observer.unregisterWith(follows)
    for swap, value in zip((s1, s2), alone):
        swap.recalculate()
        assert swap.NPV() == value and settings.evaluationDate == TODAY + 5
    print("ended")
"""


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_an_observer_of_the_date_pricing_on_other_dates_ends(tmp_path):
    result = run_apart(OBSERVER_PRICING_OTHER_DATES, tmp_path)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split()[-1:] == ["ended"]


# An observer of the date that moves it on whenever it is set to the day a
# swap was set up on: the pricing ran on the moved date while the engine took
# it for its own (26284.36 against 85083.53 alone, reported as a success). It
# is refused, naming both dates, the date is the user's again, and once the
# observer is gone the swap prices as it does alone.
OBSERVER_MOVING_THE_DATE = """
    import sys
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY
    from structured_support import date_text, make_archive, rate_swap
    settings = ql.Settings.instance()
    day = TODAY + 3
    archive = make_archive("s.npz", 50, ref=day)

    def swap_set_up():
        settings.evaluationDate = day
        swap = rate_swap(archive)
        settings.evaluationDate = TODAY
        return swap

    alone = swap_set_up().NPV()
    swap = swap_set_up()

    def update():
        if settings.evaluationDate == day:
            settings.evaluationDate = day - 2

    follows = ql.FlatForward(0, ql.NullCalendar(), 0.03, ql.Actual365Fixed())
    observer = ql.Observer(update)
    observer.registerWith(follows)
    try:
        getattr(swap, sys.argv[1])()
    except RuntimeError as e:
        assert str(e) == ("the evaluation date is %s during a pricing on %s: an observer of the "
                          "date or another thread moved it, and a pricing runs on its own date "
                          "only" % (date_text(day - 2), date_text(day))), str(e)
    else:
        raise AssertionError("a pricing on another date was reported as a success")
    assert settings.evaluationDate == TODAY, settings.evaluationDate
    observer.unregisterWith(follows)
    swap.recalculate()
    assert swap.NPV() == alone and settings.evaluationDate == TODAY
    print("refused")
"""


# Cost on an idle 8-core machine, its 2 cases together: 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("call", ["NPV", "recalculate"])
def test_a_pricing_whose_date_an_observer_moves_is_refused(tmp_path, call):
    result = run_apart(OBSERVER_MOVING_THE_DATE, tmp_path, call)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split()[-1:] == ["refused"]


# A swap of window coupons over many scenarios, priced for a second or two:
# Ctrl-C a quarter of a second into each call that prices (it came after the
# whole pricing) stops it within a second with KeyboardInterrupt; the date is
# the user's, and the swap's next pricing is a fresh swap's. A pricing waiting
# for another date's is stopped too, before that one ends, which goes on.
CTRL_C_PRICING = """
    import os
    import signal
    import sys
    import threading
    import time
    from concurrent.futures import ThreadPoolExecutor
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY
    from structured_support import make_archive
    settings = ql.Settings.instance()
    cal, dc = ql.NullCalendar(), ql.Actual365Fixed()
    archives = {TODAY + 1: make_archive("a.npz", 150000, ref=TODAY + 1),
                TODAY + 2: make_archive("b.npz", 50, ref=TODAY + 2)}

    def swap_on(day, path, windows):
        settings.evaluationDate = day
        d = archives[day]["grid"].dates()
        coupons = [m.core_ReturnCouponMC(d[12], 1e6, d[0] + 2 * k + 40,
                                         m.core_AverageBetweenDatesPayoffMC(
                                             m.core_IndexPayoffMC("HW"), d[0] + 2 * k,
                                             d[0] + 2 * k + 40), cal, dc)
                   for k in range(windows)]
        pay = [m.core_ReturnCouponMC(d[12], 1e6, d[1], m.core_IndexPayoffMC("HW"), cal, dc)]
        receive = m.core_VanillaLegInfo(coupons, ql.KRWCurrency())
        swap = m.core_StructuredSwap(m.core_VanillaLegInfo(pay, ql.KRWCurrency()), receive)
        swap._setPricingParams_Scen(path, "DF", "DF")
        settings.evaluationDate = TODAY
        swap.receive = receive
        return swap

    def long_swap():
        return swap_on(TODAY + 1, "a.npz", 90)

    sent = []

    def interrupt_after(delay):
        def send():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(delay, send)
        timer.start()
        return timer

    def stopped(call):
        timer = interrupt_after(0.25)
        try:
            call()
        except KeyboardInterrupt:
            return time.monotonic() - sent[-1]
        finally:
            timer.join()
        raise AssertionError("the pricing ended before Ctrl-C")

    started = time.monotonic()
    alone = long_swap().NPV()
    print("alone", time.monotonic() - started)
    calls = {"NPV": lambda s: s.NPV, "errorEstimate": lambda s: s.errorEstimate,
             "valuationDate": lambda s: s.valuationDate,
             "additional result": lambda s: lambda: s._get_result_value("npv"),
             "recalculate": lambda s: s.recalculate}
    for name, call in calls.items():
        swap = long_swap()
        late = stopped(call(swap))
        assert late < 1.0, (name, late)
        assert settings.evaluationDate == TODAY, (name, settings.evaluationDate)
        try:  # left as after a failed pricing, not priced and then interrupted
            swap.receive._get_result_value("leg_npv")
        except RuntimeError as e:
            assert str(e) == "leg_npv not provided", str(e)
        else:
            raise AssertionError("the pricing ran to its end: " + name)
        assert swap.NPV() == alone, name
        print(name, "stopped after", late)

    # waiting for another date's pricing
    other = swap_on(TODAY + 2, "b.npz", 1)
    other_alone = other.NPV()
    first = long_swap()
    with ThreadPoolExecutor(1) as pool:
        running = pool.submit(lambda: (first.recalculate(), time.monotonic(), first.NPV())[1:])
        time.sleep(0.1)
        late = stopped(other.recalculate)
        ended, value = running.result()
    assert late < 1.0 and sent[-1] + late < ended, (late, ended - sent[-1])
    assert value == alone and settings.evaluationDate == TODAY
    assert other.NPV() == other_alone and settings.evaluationDate == TODAY
    print("the wait stopped after", late)
"""


# Cost on an idle 8-core machine: 15 s of processor time, 15 s of wall time.
def test_ctrl_c_stops_a_pricing_within_a_second(tmp_path):
    result = run_apart(CTRL_C_PRICING, tmp_path)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "the wait stopped after" in result.stdout


# An observer of the date that waits for a pricing in another thread while a
# pricing moves the date: that pricing waits for the move, which waits for the
# observer, for ever. Ctrl-C ends it: the observer's KeyboardInterrupt fails
# the pricing that moved the date, which is put back, and the other thread's
# pricing then runs and gives its lone value.
OBSERVER_WAITING_FOR_A_POOL = """
    import os
    import signal
    import threading
    from concurrent.futures import ThreadPoolExecutor
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY
    from structured_support import rate_swaps_after
    settings = ql.Settings.instance()
    (s1, s2), alone = rate_swaps_after(TODAY)
    pool = ThreadPoolExecutor(1)
    waited = []

    def update():
        if settings.evaluationDate == TODAY + 1 and not waited:
            waited.append(pool.submit(lambda: (s2.recalculate(), s2.NPV())[1]))
            waited[0].result()

    follows = ql.FlatForward(0, ql.NullCalendar(), 0.03, ql.Actual365Fixed())
    observer = ql.Observer(update)
    observer.registerWith(follows)
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    try:
        s1.recalculate()
    except KeyboardInterrupt:
        pass
    else:
        raise AssertionError("the pricing ended without Ctrl-C")
    assert waited[0].result() == alone[1]
    assert settings.evaluationDate == TODAY, settings.evaluationDate
    observer.unregisterWith(follows)
    s1.recalculate()
    assert s1.NPV() == alone[0] and settings.evaluationDate == TODAY
    print("ended")
"""


# Cost on an idle 8-core machine: under 1 s of processor time, 1 s of wall time.
def test_ctrl_c_ends_an_observer_waiting_for_a_pricing_in_another_thread(tmp_path):
    result = run_apart(OBSERVER_WAITING_FOR_A_POOL, tmp_path)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split()[-1:] == ["ended"]
