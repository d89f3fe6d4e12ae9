"""Daemon threads at the program's exit, and a process forked while a thread prices.

A thread the exit turns away (one reaching a notification of this library's
calls after the exit began) gets SystemExit, "the program is exiting ...", and
unwinds its own frames, so the `with` blocks and `finally` clauses it is in
give back what others wait for: the exit never waits for what a stopped
thread holds, and the threads an `atexit` function stops and joins end. A
child forked while a thread prices holds nothing of that thread: its
evaluation date is the program's, the calls on objects the thread did not use
give their lone values, and its exit waits for nothing of the parent's. Every
program runs in a process of its own, and every forked child is waited for by
its parent, until it has stood still (conftest.STILL): a hang fails the test
instead of the run, and a loaded machine only makes it slower.

What a test costs is said above it (the processor time of every process it
ran, and its wall time); the programs of a test run at most conftest.AT_ONCE
at a time, a test's forked children end one after another.
"""
import json
import os
import signal
import subprocess
import time

import numpy as np
import pytest

import murtaven as m
from conftest import TODAY, generate, hull_white, run_apart, runs_at_once
from structured_support import make_archive
from test_threads_one_swap import BEFORE_THE_IMPORT, SWAP


def assert_every_run(outcomes, status, stdout, stderr=""):
    """every run ended with `status`, `stderr` (nothing unless given) and `stdout`"""
    wrong = [(i, got) for i, got in enumerate(outcomes) if got != (status, stderr, stdout)]
    assert not wrong, "%d of %d runs: %r" % (
        len(wrong), len(outcomes), [(i, s, err[-2500:], out) for i, (s, err, out) in wrong[:2]])


# Two daemon threads pricing two swaps in loops, one of them inside `with lock`,
# and a Python observer of the other swap taking the same lock (a program's own
# lock, which this library cannot know of). Before, runs hung at the exit (6 of
# 20 on a loaded machine): the exit waited for the observer's notification, the
# observer for the lock, and the thread holding the lock slept at the exit's
# gate inside its `with`. Now that thread's `with` is left, and the program
# ends with its status, nothing on stderr.
# THREADS_WITH_A_LOCK builds them, and `pricing(call, locked)` starts a daemon
# thread making `call` in a loop until `stop` is set.
THREADS_WITH_A_LOCK = """
    import sys
    import time
    s, _ = swap_over(make_archive("a.npz", 500))
    t, _ = swap_over(make_archive("b.npz", 500))
    lock, stop = threading.Lock(), threading.Event()

    def take_the_lock():
        with lock:
            pass

    observer = ql.Observer(take_the_lock)
    observer.registerWith(t)

    def pricing(call, locked=False):
        def run():
            while not stop.is_set():
                if locked:
                    with lock:
                        call()
                else:
                    call()
        thread = threading.Thread(target=run, daemon=True)
        thread.start()
        return thread
"""

LOCK_AT_EXIT = """
    pricing(s.recalculate, locked=True)
    pricing(t.recalculate)
    time.sleep(0.5)
    sys.exit(3)
"""


# Cost on an idle 8-core machine: 25 s of processor time, 6 s of wall time.
def test_the_exit_never_waits_for_a_lock_a_thread_it_turned_away_holds(tmp_path):
    assert_every_run(runs_at_once(SWAP + THREADS_WITH_A_LOCK + LOCK_AT_EXIT, tmp_path, 20),
                     3, "")


# The README's advice for daemon threads at the exit: an `atexit` function sets
# an event the threads check and joins them. The threads of the lock above and
# a third one pricing a swap set up on the next day (its pricing moves the
# date). Registered before the import, the function runs after the package's
# own exit hook, once the exit has turned the threads away: before, the join
# waited for ever for threads sleeping at the exit's gate (10 of 10 runs).
# Registered after the import, it runs while they still run freely, and the
# threads end their loops.
STOP_ADVICE = """
    settings.evaluationDate = TODAY + 1
    other, _ = swap_over(make_archive("c.npz", 500, ref=TODAY + 1))
    settings.evaluationDate = TODAY
    threads = [pricing(s.recalculate, locked=True), pricing(t.recalculate),
               pricing(other.recalculate)]

    def after_the_exit_began():
        stop.set()
        for thread in threads:
            thread.join()
        print("joined")

    if sys.argv[1] == "after the import":
        import atexit
        atexit.register(after_the_exit_began)
    time.sleep(0.5)
    sys.exit(3)
"""


# Cost on an idle 8-core machine, its 2 cases together: 26 s of processor time, 7 s of wall time.
@pytest.mark.parametrize("registered", ["before the import", "after the import"])
def test_an_atexit_function_stops_and_joins_daemon_threads(tmp_path, registered):
    script = SWAP + THREADS_WITH_A_LOCK + STOP_ADVICE
    if registered == "before the import":
        script = BEFORE_THE_IMPORT + script
    assert_every_run(runs_at_once(script, tmp_path, 10, registered), 3, "joined\n")


# A daemon thread pricing in a loop a swap set up on the next day and observed
# from Python, turned away once the exit began: its call raises SystemExit in
# its thread (not an Exception, so that `except Exception` loops let it
# through), its `finally` runs, and a call it makes again is turned away again.
# An atexit function running after the package's prints what it met. Before,
# the call never returned: the thread met nothing.
TURNED_AWAY = """
    import json
    import sys
    import time
    settings.evaluationDate = TODAY + 1
    other, _ = swap_over(make_archive("b.npz", 500, ref=TODAY + 1))
    settings.evaluationDate = TODAY
    observer = ql.Observer(lambda: None)
    observer.registerWith(other)
    met, done = {}, threading.Event()

    def described(e):
        return [type(e).__name__, str(e)]

    def turned_away():
        try:
            try:
                while True:
                    other.recalculate()
            finally:
                met["finally ran"] = True
        except BaseException as e:
            met["first call"] = described(e)
        try:
            other.recalculate()
            met["next call"] = "returned"
        except BaseException as e:
            met["next call"] = described(e)
        done.set()

    def after_the_exit_began():
        done.wait(10)
        print(json.dumps(met))

    threading.Thread(target=turned_away, daemon=True).start()
    time.sleep(0.5)
    sys.exit(3)
"""


# Cost on an idle 8-core machine: 3 s of processor time, 1 s of wall time.
def test_a_thread_turned_away_at_the_exit_gets_system_exit_and_unwinds(tmp_path):
    for status, stderr, stdout in runs_at_once(BEFORE_THE_IMPORT + SWAP + TURNED_AWAY,
                                               tmp_path, 3):
        assert (status, stderr) == (3, ""), stderr[-3000:]
        met = json.loads(stdout)
        assert set(met) == {"finally ran", "first call", "next call"}, met
        for call in ("first call", "next call"):
            kind, message = met[call]
            assert kind == "SystemExit" and message.startswith("the program is exiting"), met


# How the fork tests fork: child_ran(method, in_child) runs in_child(w) in a
# child forked with os.fork or a multiprocessing process (fork start method),
# w the write end of a pipe, and gives back the child's exit status ("hung"
# once it has stood still: conftest.child_ended) and what it wrote.
# (multiprocessing ends its child with os._exit, so Python's exit runs only
# in the child of os.fork.)
FORK_A_CHILD = """
    import multiprocessing
    import os
    import signal
    import sys
    import time
    from conftest import child_ended

    def child_ran(method, in_child):
        r, w = os.pipe()
        sys.stdout.flush()
        if method == "os.fork":
            pid = os.fork()
            if pid == 0:
                os.close(r)
                in_child(w)
                os._exit(0)
            os.close(w)
            status = child_ended(pid)
        else:
            child = multiprocessing.get_context("fork").Process(target=in_child, args=(w,))
            child.start()
            os.close(w)
            status = child_ended(child.pid, lambda: child.exitcode)
        with os.fdopen(r) as f:
            return status, f.read()
"""

# A child forked (os.fork, or a multiprocessing process with the fork start
# method) while a daemon thread prices in a loop a swap set up on the next day,
# so that forks land in the middle of its pricings, in the middle of the date's
# move, and, with a Python observer sleeping 10 ms on that swap and on a curve
# following the date, in the middle of a notification. What the child checks:
# the evaluation date (the program's) and a seasoned coupon's accrued amount; a
# pricing of a swap no thread uses; the swap the thread was pricing, priced
# again (its lone results, or a refusal naming the fork); an exit with its own
# status. Before, the child's first call hung, whichever the fork (the date's
# wait, the swap's hold and, with the observer, the exit's wait for
# notifications all kept the parent's thread as running), and the previous
# version read the next day's accrued amount.
FORKED = """
    import json
    FORKS = %d
    checked, observed = sys.argv[1], sys.argv[2] == "observed"
    a = make_archive("a.npz", 500)
    d = a["grid"].dates()
    hw = m.core_IndexPayoffMC("HW")
    past = [TODAY - k for k in range(0, 40)]
    hw.addFixings(past, [0.03 + 0.0001 * (k %% 5) for k in range(len(past))])
    seasoned = m.core_RateCouponMC(d[2], 1e6, TODAY - 10, m.core_IndexPayoffMC("HW"),
                                   TODAY - 30, d[2], cal, dc)
    unused, unused_legs = swap_over(a)
    settings.evaluationDate = TODAY + 1
    priced, priced_legs = swap_over(make_archive("b.npz", 2000, ref=TODAY + 1), formulas=5)
    settings.evaluationDate = TODAY
    if observed:
        observer = ql.Observer(lambda: time.sleep(0.01))
        follower = ql.FlatForward(0, cal, 0.03, dc)
        observer.registerWith(priced)
        observer.registerWith(follower)
    REFUSED = "refused, naming the fork"

    def priced_again():
        try:
            priced.recalculate()
        except RuntimeError as e:
            if "forked" not in str(e):
                raise
            return REFUSED
        return results(priced, priced_legs)

    # each check: what the call gives, between the dates before and after it
    check = {
        "accrued amount": seasoned.accruedAmount,
        "pricing a swap no thread uses": lambda: (unused.recalculate(),
                                                  results(unused, unused_legs)),
        "the thread's swap": priced_again,
        "exit": None,
    }[checked]

    def outcome():
        return repr((settings.evaluationDate, check(), settings.evaluationDate))

    accepted = {outcome(), repr((TODAY, REFUSED, TODAY))} if check else None
    calls, stop = [0, 0], threading.Event()

    def price():
        while not stop.is_set():
            calls[0] += 1
            priced.recalculate()
            calls[1] += 1

    thread = threading.Thread(target=price, daemon=True)
    thread.start()

    def in_child(w):
        if not check:
            sys.exit(5)
        try:
            got = outcome()
        except BaseException as e:
            got = "raised %%r" %% e
        os.write(w, got.encode())

    def forked(method):
        # (what the child ended with, whether the fork landed in a call of the thread)
        within = calls[0] != calls[1]
        status, written = child_ran(method, in_child)
        if status == "hung":
            return "hung", within
        if check:
            return ("ok" if (status, written) in {(0, x) for x in accepted}
                    else "status %%d, %%s" %% (status, written)), within
        return ("ok" if status == 5 else "status %%d" %% status), within

    wrong, within = [], 0
    for method in ("os.fork", "multiprocessing"):
        for k in range(FORKS):
            time.sleep(0.002 * k)
            got, landed = forked(method)
            within += landed
            if got != "ok":
                wrong.append([method, k, got])
            if got == "hung":
                break
    stop.set()
    thread.join()
    print(json.dumps({"wrong": wrong, "within a call": within}))
"""


# Cost on an idle 8-core machine, its 8 cases together: 31 s of processor time, 23 s of wall time.
@pytest.mark.parametrize("observed", ["observed", "not observed"])
@pytest.mark.parametrize("checked", ["accrued amount", "pricing a swap no thread uses",
                                     "the thread's swap", "exit"])
def test_a_child_forked_while_a_thread_prices_holds_nothing_of_that_thread(
        tmp_path, checked, observed):
    forks = 10
    result = run_apart(SWAP + FORK_A_CHILD + FORKED % forks, tmp_path, checked, observed)
    assert result.returncode == 0, result.stderr[-3000:]
    told = json.loads(result.stdout.split("\n")[-2])
    assert told["wrong"] == [], (told, result.stderr[-3000:])
    assert told["within a call"] >= forks, told


# The exit waits for the notifications other threads are running for a grace
# of EXIT_GRACE seconds (docs/threads.md), then exits with the program's own
# status. A daemon thread reprices a swap whose Python observer puts an event
# in a queue of 5 that the main thread stops emptying before it exits: that
# notification never ends. Before, the exit waited for it for ever (3 of 3
# runs still running after 30 s); now it is left behind, as Python leaves
# daemon threads, with one line on stderr. An observer that takes a second
# ends within the grace: it runs to its end, writes what it writes, and the
# program exits with its status, nothing on stderr.
EXIT_GRACE = 3

FULL_QUEUE = """
    import queue
    import sys
    import time
    s, _ = swap_over(make_archive("a.npz", 500))
    events = queue.Queue(maxsize=5)
    observer = ql.Observer(lambda: events.put("priced"))
    observer.registerWith(s)

    def forever():
        while True:
            s.recalculate()

    threading.Thread(target=forever, daemon=True).start()
    for _ in range(20):
        events.get()
    time.sleep(0.5)
    print(time.monotonic(), flush=True)  # the exit begins
    sys.exit(0)
"""

# The end of the exit programs whose daemon thread prices the swap `s` in a
# loop: the program exits once its observer of `s` has been entered.
PRICING_S_UNTIL_THE_EXIT = """
    def forever():
        while True:
            s.recalculate()

    threading.Thread(target=forever, daemon=True).start()
    entered.wait()
    sys.exit(3)
"""

SLOW_OBSERVER = """
    import sys
    import time
    s, _ = swap_over(make_archive("a.npz", 500))
    entered = threading.Event()

    def slow():
        if not entered.is_set():
            entered.set()
            time.sleep(1)
            print("the observer ended", flush=True)

    observer = ql.Observer(slow)
    observer.registerWith(s)
"""


# Cost on an idle 8-core machine: 6 s of processor time, 22 s of wall time.
def test_the_exit_waits_for_another_threads_notification_a_bounded_grace(tmp_path):
    for run in range(3):
        directory = tmp_path / ("queue-%d" % run)
        directory.mkdir()
        result = run_apart(SWAP + FULL_QUEUE, directory)
        ended = time.monotonic()
        assert result.returncode == 0, (run, result.stderr[-3000:])
        assert result.stderr.count("\n") == 1 and "left behind" in result.stderr, result.stderr
        # from the exit's start (the monotonic clock is the system's): it waited
        # its grace, and its line says it then left the notification behind
        took = ended - float(result.stdout.split()[-1])
        assert EXIT_GRACE <= took, took
    outcomes = runs_at_once(SWAP + SLOW_OBSERVER + PRICING_S_UNTIL_THE_EXIT, tmp_path, 5)
    assert_every_run(outcomes, 3, "the observer ended\n")


# A child forked while another thread of the parent generates in a loop (over
# the model "HW", the calculation "DF" over it and one random source) or
# calibrates in a loop (the model "hwc", a Python observer of it sleeping 2 ms
# so that the main thread gets its turn). In the child, one generation over the
# object of the row: what a generation held is free there, and the child's
# generation writes the bytes the same generation writes alone; a model a
# calibration left midway (and a calculation over it) is refused naming the
# fork, and the source it never held is free. Before, every such generation in
# the child was refused as "in use by a running generation" (or "calibration"),
# though nothing ran there.
FORKED_AMID = """
    import json
    import threading
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, hull_white, swaption_helpers, calibrate
    FORKS = %d
    activity, held = sys.argv[1], sys.argv[2]
    ql.Settings.instance().evaluationDate = TODAY
    grid = m.core_TimeDateGrid_Equal(TODAY, 1, 60)

    def source(seed=5):
        return m.core_Rsg(2000, 60, seed, 0, False, "pseudo", "mersennetwister", "invnormal")

    def generator(models, calcs, rsg, path):
        return m.core_ScenarioGenerator2(models, calcs, [[1.0]], grid, rsg, path, False, "h",
                                         "{}")

    model = hull_white("HW" if activity == "generation" else "hwc")
    calc = m.core_DiscountFactorCalc("DF", model)
    rsg = source()
    # the child's generation: over the object of the row, and fresh ones besides
    childs = {"model": lambda: generator([model], [], source(9), "child.npz"),
              "calculation": lambda: generator([model], [calc], source(9), "child.npz"),
              "random source": lambda: generator([hull_white("fresh")], [], rsg, "child.npz")}[held]

    def generated():
        m.generate_checked(childs())
        with open("child.npz", "rb") as f:
            written = f.read()
        os.remove("child.npz")
        return written

    if activity == "generation":
        alone = generated()
        parents = generator([model], [calc], rsg, "parent.npz")

        def run():
            assert parents.generate() == 0
    else:
        alone = generated() if held == "random source" else None
        helpers = swaption_helpers()
        inside = threading.Event()
        observer = ql.Observer(lambda: (inside.set(), time.sleep(0.002)))
        observer.registerWith(model)

        def run():
            model.setParams(ql.Array([0.05, 0.01]))
            calibrate(model, helpers)

    calls, stop = [0, 0], threading.Event()

    def loop():
        while not stop.is_set():
            calls[0] += 1
            run()
            calls[1] += 1

    def in_child(w):
        try:
            got = "archive alone" if generated() == alone else "another archive"
        except BaseException as e:
            got = "refused, naming the fork" if "forked" in str(e) else "raised %%r" %% e
        os.write(w, got.encode())

    def forked(method):
        # (what the child wrote, or how it ended, and whether the fork landed in a call)
        if activity == "calibration":
            inside.clear()
            inside.wait()
        within = calls[0] != calls[1]
        status, written = child_ran(method, in_child)
        return (written if status == 0 else "status %%s" %% status), within

    thread = threading.Thread(target=loop, daemon=True)
    thread.start()
    outcomes = []
    for method in ("os.fork", "multiprocessing"):
        for k in range(FORKS):
            time.sleep(0.003 * k)
            outcomes.append(forked(method))
    stop.set()
    thread.join()
    print(json.dumps(outcomes))
"""


# Cost on an idle 8-core machine, its 6 cases together: 13 s of processor time, 10 s of wall time.
@pytest.mark.parametrize("held", ["model", "calculation", "random source"])
@pytest.mark.parametrize("activity", ["generation", "calibration"])
def test_a_child_forked_amid_a_generation_or_a_calibration_finds_nothing_running(
        tmp_path, activity, held):
    forks = 6
    result = run_apart(FORK_A_CHILD + FORKED_AMID % forks, tmp_path,
                       activity, held)
    assert result.returncode == 0, result.stderr[-3000:]
    outcomes = json.loads(result.stdout.split("\n")[-2])
    refused = activity == "calibration" and held != "random source"
    expected = "refused, naming the fork" if refused else "archive alone"
    assert [got for got, _ in outcomes] == [expected] * len(outcomes), outcomes
    assert sum(within for _, within in outcomes) >= forks, outcomes


# Children forked one after another (not waited for) while a daemon thread
# generates 40,000 scenarios, each ending with Python's exit: sys.exit(0), or
# the end of the script, which the child reaches past the parent's part. The
# parent's generation succeeds, and its archive is a whole ZIP, byte for byte
# the one the same generation writes with no fork. Before, a child's exit
# flushed its copy of the writer's buffer into the parent's archive at the
# offset the parent had reached: the generation failed ("npz_save: unexpected
# file length of out.npz") or wrote an archive that was no ZIP, in 6 runs of 6
# here; children ending with os._exit, which flushes nothing, left it whole.
EXITS_OF_CHILDREN = """
    import json
    import os
    import sys
    import threading
    import time
    import zipfile
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, children_held, hull_white, let_go_one_by_one
    ending, scenarios, forks = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    ql.Settings.instance().evaluationDate = TODAY
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)

    def generator(path):
        rsg = m.core_Rsg(scenarios, len(grid) - 1, 7, 0, False, "pseudo", "mersennetwister",
                         "invnormal")
        return m.core_ScenarioGenerator2([hull_white()], [], [[1.0]], grid, rsg, path, False,
                                         "h", "{}")

    m.generate_checked(generator("alone.npz"))
    gen, generated = generator("out.npz"), []
    thread = threading.Thread(target=lambda: generated.append(gen.generate()), daemon=True)
    thread.start()
    while not any(".partial-" in name for name in os.listdir(".")):
        time.sleep(0.001)
    landed = [0]

    def between():
        landed[0] += thread.is_alive()
        time.sleep(0.002)

    sys.stdout.flush()
    children = children_held(forks, between)
    if children is None:
        if ending == "sys.exit":
            sys.exit(0)
    else:
        statuses = sorted(set(str(status) for status in let_go_one_by_one(children)))
        thread.join()
        left = sorted(os.listdir("."))
        with open("alone.npz", "rb") as f:
            alone = f.read()
        same = whole = False
        if "out.npz" in left:
            with open("out.npz", "rb") as f:
                same = f.read() == alone
            whole = zipfile.is_zipfile("out.npz")
            if whole:
                with zipfile.ZipFile("out.npz") as z:
                    whole = z.testzip() is None
        print(json.dumps([generated, gen.lastError(), statuses, same, whole, left, landed[0]]))
"""


# Cost on an idle 8-core machine, its 2 cases together: 14 s of processor time, 12 s of wall time.
@pytest.mark.parametrize("ending", ["sys.exit", "end of script"])
def test_a_forked_childs_exit_leaves_the_archive_its_parent_generates_whole(tmp_path, ending):
    forks = 6
    outcomes = runs_at_once(EXITS_OF_CHILDREN, tmp_path, 2, ending, 40000, forks, at_once=1)
    landed = 0
    for i, (status, err, out) in enumerate(outcomes):
        assert (status, err) == (0, ""), (i, status, err[-2500:])
        # a failed generation also prints its error first
        got = json.loads(out.split("\n")[-2])
        assert got[:6] == [[0], "", ["0"], True, True, ["alone.npz", "out.npz"]], (i, got)
        landed += got[6]
    # the forks landed in generations under way
    assert landed >= len(outcomes), landed


# A daemon thread inside a notification whose Python observer still runs
# Python when the grace ends: it computes, polls an event nobody sets, sleeps
# at every step of a calibration, or prices other swaps in a loop. Before,
# Python ended the thread inside QuantLib's notification once it finalized,
# and the process aborted ("FATAL: exception not rethrown", status -6) in most
# runs. Now the exit raises SystemExit in the thread, which leaves the
# notification, and the program ends with its own status, one line on stderr
# saying the observer was stopped, and no fatal error.
STILL_RUNNING_PYTHON = """
    import sys
    import time
    from conftest import flat, hull_white, swaption_helpers, calibrate
    kind = sys.argv[1]
    s, _ = swap_over(make_archive("a.npz", 500))
    t, _ = swap_over(make_archive("b.npz", 4000), formulas=10)
    entered, never = threading.Event(), threading.Event()

    def observe():
        if entered.is_set():
            return
        entered.set()
        end = time.monotonic() + 6
        while time.monotonic() < end:
            if kind == "computes":
                sum(range(1000))
            elif kind == "polls every 0.05 s":
                never.wait(0.05)
            elif kind == "polls every second":
                never.wait(1)
            elif kind == "prices other swaps":
                t.recalculate()

    def forever():
        while True:
            s.recalculate()

    if kind == "calibration sleeping at each step":
        model = hull_white(curve=flat())
        helpers = swaption_helpers()
        calibrating = threading.Event()
        # told once a calibration runs (22 steps), 0.2 s a step
        observer = ql.Observer(lambda: (calibrating.is_set() and entered.set(), time.sleep(0.2)))
        observer.registerWith(model)

        def forever():
            while True:
                model.setParams(ql.Array([0.05, 0.01]))
                calibrating.set()
                calibrate(model, helpers)
    else:
        observer = ql.Observer(observe)
        observer.registerWith(s)

    threading.Thread(target=forever, daemon=True).start()
    entered.wait()
    sys.exit(3)
"""

STOPPED_LINE = ("murtaven: the exit waited 3 s for the observers other threads are notifying, "
                "then raised SystemExit in the 1 thread still inside a notification, which then "
                "left it\n")
LEFT_BEHIND_LINE = ("murtaven: the exit waited 3 s for the observers other threads are notifying, "
                    "then raised SystemExit in the 1 thread still inside a notification, for 2 s; "
                    "1 thread is still inside one and left behind, as Python leaves daemon "
                    "threads\n")


# Cost on an idle 8-core machine, its 5 cases together: 84 s of processor time, 43 s of wall time.
@pytest.mark.parametrize("kind", ["computes", "polls every 0.05 s", "polls every second",
                                  "calibration sleeping at each step", "prices other swaps"])
def test_an_exit_never_aborts_behind_an_observer_still_running_python(tmp_path, kind):
    outcomes = runs_at_once(SWAP + STILL_RUNNING_PYTHON, tmp_path, 8, kind)
    aborted = [err[-1500:] for status, err, _ in outcomes if status != 3 or "FATAL" in err]
    assert not aborted, "%d of %d runs: %r" % (len(aborted), len(outcomes), aborted[:2])
    assert {err for _, err, _ in outcomes} == {STOPPED_LINE}, outcomes[:2]


# A daemon thread inside a call of this library that notifies Python observers
# when the program exits, in the ways the exit was still left to abort:
# - an observer of the evaluation date working 4 s at every change: stopped at
#   the grace's end, the pricing's move failed, and its putting the date back
#   called the observer again, which ran on while Python finalized
#   ("terminate called after throwing an instance of
#   'murtaven::PythonException'", every run);
# - an observer of a swap pricing another swap, which waits for a long
#   pricing on another date: the wait took the GIL back every 50 ms, and
#   Python ended the thread inside QuantLib's notification ("FATAL: exception
#   not rethrown", every run);
# - setParams in a loop on a model with a Python observer, a notification the
#   exit did not count ("FATAL", every run), and QuantLib's own calibrate on
#   the model;
# - a set-up, setPricingEngine(), unfreeze() and a curve's
#   setSmithwilsonParameter whose observer the exit stopped: the call ended on
#   QuantLib's RuntimeError, with a traceback on stderr.
# Now each program ends with its status, the daemon's call on SystemExit, and
# stderr empty (the observer ended within the grace) or the exit's one line.
# An atexit function running after the package's prints what the daemon met.
IN_A_CALL_AT_EXIT = """
    import json
    import sys
    import time
    from conftest import flat, hull_white, swaption_helpers
    case = sys.argv[1]
    entered, never, ended = threading.Event(), threading.Event(), threading.Event()
    met, armed, then = {}, [True], None

    def in_daemon():
        return threading.current_thread() is not threading.main_thread()

    def busy(seconds, polling):
        # an observer running Python for `seconds`
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if polling:
                never.wait(0.05)
            else:
                sum(range(1000))

    def first_in_daemon():
        # an observer polling 6 s the first time the daemon's call notifies it
        if in_daemon() and armed[0] and not entered.is_set():
            entered.set()
            busy(6, True)

    prepare, observe = (lambda: None), first_in_daemon
    if case.startswith("date observer"):
        settings.evaluationDate = TODAY + 1
        other, _ = swap_over(make_archive("b.npz", 500, ref=TODAY + 1))
        settings.evaluationDate = TODAY
        observed, call = ql.FlatForward(0, cal, 0.03, dc), other.recalculate

        def observe():
            # at every change of the date the daemon's pricings make
            if in_daemon():
                entered.set()
                busy(4, case.endswith("polling"))
    elif case == "observer pricing behind another date":
        s, _ = swap_over(make_archive("a.npz", 500))
        u, _ = swap_over(make_archive("c.npz", 500))
        settings.evaluationDate = TODAY + 1
        b = make_archive("b.npz", 100000, ref=TODAY + 1, times=[i / 12 for i in range(1, 14)])
        d = b["grid"].dates()
        heavy = [(d[6], m.core_MathExpressionPayoffMC(
            "exp(sin(HW * 2) + cos(HW * %d)) + sqrt(abs(HW))" % k)) for k in range(2000)]
        long, _ = swap_over(b, received=heavy)  # 10 s or more to price
        settings.evaluationDate = TODAY
        observed, call = s, s.recalculate
        moved = threading.Event()  # the long pricing has moved the date
        mover = ql.Observer(lambda: settings.evaluationDate == TODAY + 1 and moved.set())
        follower = ql.FlatForward(0, cal, 0.03, dc)
        mover.registerWith(follower)

        def observe():
            if in_daemon() and not entered.is_set():
                entered.set()
                moved.wait()
                u.recalculate()  # waits for the long pricing on the next day

        def then():
            threading.Thread(target=long.recalculate, daemon=True).start()
            moved.wait()
            time.sleep(0.3)
    elif case in ("setParams in a loop", "QuantLib's calibrate"):
        model = hull_white(curve=flat())
        observed = model
        if case == "setParams in a loop":
            observe = lambda: (entered.set(), time.sleep(0.01))
            call = lambda: model.setParams(ql.Array([0.05, 0.01]))
        else:
            helpers = swaption_helpers()
            for h in helpers:
                h.setPricingEngine(ql.JamshidianSwaptionEngine(model))
            call = lambda: model.calibrate(helpers, ql.LevenbergMarquardt(),
                                           ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8))
    else:
        a = make_archive("a.npz", 500)
        s, _ = swap_over(a)
        sw = m.core_ZeroYieldCurveExt(TODAY, ["1Y", "5Y"], [0.03, 0.035], m.Interpolator1D_Linear,
                                      m.Extrapolator1D_SmithWilson, cal, dc, ql.Following,
                                      ql.Continuous)
        engine = ql.DiscountingSwapEngine(ql.YieldTermStructureHandle(flat()))
        set_up = lambda: s._setPricingParams_Scen(a["path"], "DF", "DF")
        # what the daemon does first, so that the call notifies; the call
        prepare, call = {
            "set-up": (s.NPV, set_up),
            "setPricingEngine": (lambda: (set_up(), s.NPV()), lambda: s.setPricingEngine(engine)),
            "unfreeze": (s.freeze, s.unfreeze),
            "setSmithwilsonParameter": (lambda: None,
                                        lambda: sw.setSmithwilsonParameter(0.1, 0.04)),
        }[case]
        observed = sw if case == "setSmithwilsonParameter" else s
"""

# The end of the programs whose daemon thread makes `call` in a loop (after
# `prepare`, which `armed` marks) with `observer` of `observed`: the program
# exits once the daemon's call entered it (and `then` ran), and an atexit
# function running after the package's prints what the daemon's call ended on.
DAEMON_CALLING_UNTIL_THE_EXIT = """
    observer = ql.Observer(observe)
    observer.registerWith(observed)

    def daemon():
        try:
            while True:
                armed[0] = False
                prepare()
                armed[0] = True
                call()
        except BaseException as e:
            met["call ended on"] = type(e).__name__
        ended.set()

    def after_the_exit_began():
        ended.wait(10)
        print(json.dumps(met))

    threading.Thread(target=daemon, daemon=True).start()
    entered.wait()
    if then:
        then()
    sys.exit(3)
"""


# Cost on an idle 8-core machine, its 9 cases together: 42 s of processor time, 33 s of wall time.
@pytest.mark.parametrize("case", [
    "date observer computing", "date observer polling", "observer pricing behind another date",
    "setParams in a loop", "QuantLib's calibrate", "set-up", "setPricingEngine", "unfreeze",
    "setSmithwilsonParameter"])
def test_an_exit_never_aborts_behind_a_thread_in_a_call_that_notifies(tmp_path, case):
    outcomes = runs_at_once(BEFORE_THE_IMPORT + SWAP + IN_A_CALL_AT_EXIT +
                            DAEMON_CALLING_UNTIL_THE_EXIT, tmp_path, 3, case)
    # a 10 ms observer ends within the grace, and the next call is turned away
    line = "" if case == "setParams in a loop" else STOPPED_LINE
    assert_every_run(outcomes, 3, '{"call ended on": "SystemExit"}\n', line)


# Observers that do not stop on the exit's SystemExit: one catching it (or
# everything) and going on, and one catching only Exception around a
# QuantLib call that notifies a sleeping Python observer (the SystemExit lands
# there, and QuantLib turns it into its RuntimeError). The exit raises it again
# every 20 ms for 2 s, then leaves the thread behind and says so; such a
# thread may still abort the process as Python finalizes. Before, the line
# counted notifications and said they were stopped.
SWALLOWING = """
    import sys
    import time
    kind = sys.argv[1]
    s, _ = swap_over(make_archive("a.npz", 500))
    entered = threading.Event()
    quote = ql.SimpleQuote(1.0)
    sleeper = ql.Observer(lambda: in_daemon() and time.sleep(0.02))
    sleeper.registerWith(quote)

    def in_daemon():
        return threading.current_thread() is not threading.main_thread()

    def observe():
        if not in_daemon():
            return
        entered.set()
        while True:
            if kind == "catching SystemExit":
                try:
                    time.sleep(0.02)
                except SystemExit:
                    pass
            elif kind == "a bare except":
                try:
                    time.sleep(0.02)
                except:  # noqa: E722
                    pass
            else:
                try:
                    quote.setValue(quote.value() + 1)
                except Exception:
                    pass

    observer = ql.Observer(observe)
    observer.registerWith(s)
"""


# Cost on an idle 8-core machine, its 3 cases together: 7 s of processor time, 18 s of wall time.
@pytest.mark.parametrize("kind", ["catching SystemExit", "a bare except",
                                  "except Exception around a QuantLib notification"])
def test_an_observer_swallowing_the_exits_system_exit_is_left_behind(tmp_path, kind):
    program = SWAP + SWALLOWING + PRICING_S_UNTIL_THE_EXIT
    for status, err, _ in runs_at_once(program, tmp_path, 3, kind):
        assert err.startswith(LEFT_BEHIND_LINE), err[-1500:]
        # it may abort as Python finalizes, and then says so only
        assert (status, err) == (3, LEFT_BEHIND_LINE) or (
            status == -6 and err == LEFT_BEHIND_LINE + "FATAL: exception not rethrown\n"), \
            (status, err[-1500:])


# A sub-interpreter that imports the package and ends: the exit belongs to the
# main interpreter. Before, its end ran the exit's function, and the main
# interpreter's threads were turned away from then on.
SUB_INTERPRETER = """
    import _xxsubinterpreters as interpreters
    s, _ = swap_over(make_archive("a.npz", 500))
    told = []
    observer = ql.Observer(lambda: told.append(1))
    observer.registerWith(s)
    s.NPV()
    sub = interpreters.create()
    interpreters.run_string(sub, "import murtaven")
    interpreters.destroy(sub)
    met = []

    def prices():
        try:
            for _ in range(5):
                s.recalculate()
        except BaseException as e:
            met.append(repr(e))

    thread = threading.Thread(target=prices)
    thread.start()
    thread.join()
    print(met, len(told))
"""


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_a_sub_interpreters_end_is_not_the_programs_exit(tmp_path):
    result = run_apart(SWAP + SUB_INTERPRETER, tmp_path)
    assert (result.returncode, result.stderr, result.stdout) == (0, "", "[] 5\n")


# A child forked inside a call of the program's one thread, where the user's
# code runs: an observer of the date as a pricing moves it or puts it back, or
# as the program sets it; an observer of a swap told after its pricing, of a
# QuantLib index told by a store of fixings, of a model told at every step of
# its calibration; a signal handler run by a pricing's interrupt check. The
# child goes on with the call under the fork, then makes one more call. Every
# call gives its lone value (or is refused at once, naming the fork), and the
# child ends with its status within seconds. Before, a child forked as a
# pricing moved the date counted that pricing as another thread's: its next
# pricing waited for ever.
FORK_IN_A_CALL = """
    import json
    from conftest import flat, hull_white, swaption_helpers, calibrate
    where = sys.argv[1]
    a = make_archive("a.npz", 2000)
    today_swap, today_legs = swap_over(a)
    settings.evaluationDate = TODAY + 1
    next_swap, next_legs = swap_over(make_archive("b.npz", 20000, ref=TODAY + 1), formulas=5)
    settings.evaluationDate = TODAY
    index = ql.IborIndex("HW", ql.Period(1, ql.Days), 0, ql.KRWCurrency(), cal, ql.Following,
                         False, dc)
    fixings = m.core_IndexPayoffMC(index.name())
    model = hull_white(curve=flat())
    helpers = swaption_helpers()

    def calibrated():
        model.setParams(ql.Array([0.05, 0.01]))
        calibrate(model, helpers)
        return list(model.params())

    def priced(s, legs):
        s.recalculate()
        return results(s, legs)

    def date_set():
        settings.evaluationDate = TODAY + 2
        moved = settings.evaluationDate == TODAY + 2
        settings.evaluationDate = TODAY
        return moved

    alone = {"today": priced(today_swap, today_legs), "next": priced(next_swap, next_legs),
             "calibration": calibrated(), "date set": True}
    # where the fork happens: what is observed (None: a signal handler), when the
    # observer forks, and the call under the fork with the lone value it gives
    on = lambda date: lambda: settings.evaluationDate == date
    follower = ql.FlatForward(0, cal, 0.03, dc)  # observes the date
    observed, when, under, lone = {
        "date, a pricing's move": (follower, on(TODAY + 1), lambda: priced(next_swap, next_legs),
                                   "next"),
        "date, a pricing putting it back": (follower, on(TODAY),
                                            lambda: priced(next_swap, next_legs), "next"),
        "date, the program setting it": (follower, on(TODAY + 2), date_set, "date set"),
        "swap": (next_swap, lambda: True, lambda: priced(next_swap, next_legs), "next"),
        "store": (index, lambda: True,
                  lambda: fixings.addFixing(TODAY - 3, 0.03, True) or True, "date set"),
        "calibrated model": (model, lambda: True, calibrated, "calibration"),
        "signal handler": (None, lambda: True, lambda: priced(next_swap, next_legs), "next"),
    }[where]
    then = {"the call under the fork": None,
            "a swap on the program's date": (lambda: priced(today_swap, today_legs), "today"),
            "a swap on the next day": (lambda: priced(next_swap, next_legs), "next"),
            "setting the date": (date_set, "date set")}
    armed, child = [False], [None]

    def fork_once(*_):
        if armed[0] and child[0] is None and when():
            # disarmed first: the handler may run again inside os.fork (its Python
            # fork callbacks) before the fork returns
            armed[0] = False
            child[0] = os.fork()

    if observed is None:
        signal.signal(signal.SIGALRM, fork_once)
    else:
        observer = ql.Observer(fork_once)
        observer.registerWith(observed)

    def outcome(call, expected):
        try:
            got = call()
        except RuntimeError as e:
            return "refused, naming the fork" if "forked" in str(e) else str(e)
        return "lone" if got == alone[expected] else repr(got)

    told = {}
    for name, next_call in then.items():
        r, w = os.pipe()
        sys.stdout.flush()
        armed[0], child[0] = True, None
        if observed is None:
            signal.setitimer(signal.ITIMER_REAL, 0.01, 0.01)
        for _ in range(1000):
            got = outcome(under, lone)
            if child[0] is not None:
                break
        signal.setitimer(signal.ITIMER_REAL, 0)
        armed[0] = False
        if child[0] is None:
            raise AssertionError("no fork under " + where)
        if child[0] == 0:
            os.close(r)
            got = [got, outcome(*next_call) if next_call else "-"]
            os.write(w, json.dumps(got).encode())
            sys.exit(7)
        os.close(w)
        status = child_ended(child[0])
        with os.fdopen(r) as f:
            told[name] = [status, got] + json.loads(f.read() or "[]")
    print(json.dumps(told))
"""


# Cost on an idle 8-core machine, its 7 cases together: 15 s of processor time, 15 s of wall time.
@pytest.mark.parametrize("where", [
    "date, a pricing's move", "date, a pricing putting it back", "date, the program setting it",
    "swap", "store", "calibrated model", "signal handler"])
def test_a_child_forked_inside_a_call_of_its_one_thread_goes_on(tmp_path, where):
    result = run_apart(SWAP + FORK_A_CHILD + FORK_IN_A_CALL, tmp_path, where)
    assert result.returncode == 0, result.stderr[-3000:]
    told = json.loads(result.stdout.split("\n")[-2])
    # the child's status, the call under the fork in the parent and in the child, the
    # child's next call: one thread had nothing of another's, so every call is its lone
    expected = {name: [7, "lone", "lone", "-" if name == "the call under the fork" else "lone"]
                for name in told}
    assert len(told) == 4 and told == expected, (told, result.stderr[-3000:])


# Ctrl-C while the exit waits for a daemon thread's swap observer (computing
# 1 s or 6 s, or blocked for good outside Python), sent 0.3 s after
# sys.exit(3), and a second Ctrl-C 1 s after the first. Before, the signal
# ended the exit's wait and skipped its stop: Python finalized under the
# observer, and the process aborted (status 134, "FATAL: exception not
# rethrown"). Now Ctrl-C cuts the grace short, not the stop: the observer is
# stopped (or left behind) as after the grace, the exit's line says what cut
# the wait, Python reports the KeyboardInterrupt as an atexit function's, and
# the program ends with its own status.
CTRL_C_AT_EXIT = """
    import os
    import signal
    import sys
    import time
    kind, signals = sys.argv[1], [float(x) for x in sys.argv[2:]]
    s, _ = swap_over(make_archive("a.npz", 500))
    entered, never = threading.Event(), threading.Event()

    def observe():
        if threading.current_thread() is threading.main_thread() or entered.is_set():
            return
        entered.set()
        if kind == "blocked":
            never.wait()  # outside Python for good
        else:
            end = time.monotonic() + float(kind)
            while time.monotonic() < end:
                sum(range(1000))

    observer = ql.Observer(observe)
    observer.registerWith(s)

    def ctrl_c():
        for delay in signals:
            time.sleep(delay)
            os.kill(os.getpid(), signal.SIGINT)

    def forever():
        while True:
            s.recalculate()

    threading.Thread(target=forever, daemon=True).start()
    entered.wait()
    threading.Thread(target=ctrl_c, daemon=True).start()
    sys.exit(3)
"""

INTERRUPTED_EXIT = ("Exception ignored in atexit callback: <built-in function "
                    "_close_notifications_for_exit>\nKeyboardInterrupt: \n")
CUT_SHORT = ("murtaven: the exit waited for the observers other threads are notifying until "
             "KeyboardInterrupt cut its wait short, then raised SystemExit in the 1 thread still "
             "inside a notification")


# Cost on an idle 8-core machine, its 4 cases together: 17 s of processor time, 7 s of wall time.
@pytest.mark.parametrize("kind, signals, line", [
    ("1", [0.3], CUT_SHORT + ", which then left it\n"),
    ("6", [0.3], CUT_SHORT + ", which then left it\n"),
    ("6", [0.3, 1.0], CUT_SHORT + ", which then left it\n"),
    ("blocked", [0.3, 1.0], CUT_SHORT + ", for 2 s; 1 thread is still inside one and left "
                                        "behind, as Python leaves daemon threads\n"),
])
def test_ctrl_c_during_the_exits_wait_cuts_the_grace_short_not_the_stop(
        tmp_path, kind, signals, line):
    for status, err, _ in runs_at_once(SWAP + CTRL_C_AT_EXIT, tmp_path, 4, kind, *signals):
        assert status == 3 and "FATAL" not in err, (status, err[-1500:])
        # the exit's line, then Python's report of the atexit function's KeyboardInterrupt
        assert err == line + INTERRUPTED_EXIT, err[-1500:]


# A daemon thread's call whose Python observer moves a ql.SimpleQuote in a
# loop, the quote's own Python observer sleeping 10 ms: the exit's SystemExit
# mostly lands in that inner observer, and QuantLib's setValue turns it into
# "could not notify one or more observers". Before, the daemon's call ended
# with that RuntimeError and an "Exception in thread" traceback on stderr (10
# of 10 for the swap). Now a call of a thread the exit stopped ends with
# SystemExit whatever its notification ended on.
NESTED_QUANTLIB_NOTIFICATION = """
    import json
    import sys
    import time
    from conftest import flat, hull_white, swaption_helpers, calibrate
    case = sys.argv[1]
    quote = ql.SimpleQuote(1.0)
    sleeper = ql.Observer(lambda: time.sleep(0.01))
    sleeper.registerWith(quote)
    entered, ended, met = threading.Event(), threading.Event(), {}
    prepare, armed, then = (lambda: None), [True], None

    def observe():
        if threading.current_thread() is threading.main_thread() or entered.is_set():
            return
        entered.set()
        end = time.monotonic() + 6
        while time.monotonic() < end:
            quote.setValue(quote.value() + 1)

    if case == "swap":
        s, _ = swap_over(make_archive("a.npz", 500))
        observed, call = s, s.recalculate
    elif case == "store":
        observed = ql.IborIndex("HW", ql.Period(1, ql.Days), 0, ql.KRWCurrency(), cal,
                                ql.Following, False, dc)
        fixings = m.core_IndexPayoffMC(observed.name())  # the index's stored fixings
        call = lambda: fixings.addFixing(TODAY - 3, 0.03, True)
    else:
        observed = model = hull_white(curve=flat())
        helpers = swaption_helpers()
        call = {"setParams": lambda: model.setParams(ql.Array([0.05, 0.01])),
                "calibrator": lambda: calibrate(model, helpers)}[case]
"""


# Cost on an idle 8-core machine, its 4 cases together: 13 s of processor time, 16 s of wall time.
@pytest.mark.parametrize("case", ["swap", "setParams", "calibrator", "store"])
def test_a_stopped_call_ends_on_system_exit_whatever_its_notification_ended_on(tmp_path, case):
    outcomes = runs_at_once(BEFORE_THE_IMPORT + SWAP + NESTED_QUANTLIB_NOTIFICATION +
                            DAEMON_CALLING_UNTIL_THE_EXIT, tmp_path, 4, case)
    assert_every_run(outcomes, 3, '{"call ended on": "SystemExit"}\n', STOPPED_LINE)


# A daemon thread left behind by the exit: inside its pricing's move of the
# date to the next day, inside a calibration, or inside a store of fixings, its
# Python observer blocked on a full queue.Queue. Then an atexit function running after the
# package's makes calls that would wait for that thread: before, the first
# waited for ever (5 of 5 killed at 40 s). Now each is refused at once, naming
# what it would wait for, and a call needing nothing the thread holds runs.
# Behind a calibration, a pricing on another date names the calibration (it
# was called "a pricing" before).
AFTER_THE_EXIT = """
    import json
    import queue
    import sys
    from conftest import flat, hull_white, swaption_helpers, calibrate
    inside = sys.argv[1]
    a = make_archive("a.npz", 500)
    today_swap, _ = swap_over(a)
    settings.evaluationDate = TODAY + 1
    next_swap, _ = swap_over(make_archive("b.npz", 500, ref=TODAY + 1))
    settings.evaluationDate = TODAY
    full, entered = queue.Queue(maxsize=1), threading.Event()
    full.put(0)
    index = ql.IborIndex("HW", ql.Period(1, ql.Days), 0, ql.KRWCurrency(), cal, ql.Following,
                         False, dc)
    fixings = m.core_IndexPayoffMC(index.name())  # the index's stored fixings

    def observe():
        if threading.current_thread() is threading.main_thread():
            return
        if inside != "a move of the date" or settings.evaluationDate == TODAY + 1:
            entered.set()
            full.put(1)  # blocks for good

    model, helpers = hull_white(curve=flat()), swaption_helpers()
    if inside == "a move of the date":
        observed = ql.FlatForward(0, cal, 0.03, dc)
        daemon = next_swap.recalculate
    elif inside == "a calibration":
        observed = model
        daemon = lambda: calibrate(model, helpers)
    else:
        observed = index
        daemon = lambda: fixings.addFixing(TODAY - 3, 0.03, True)
    observer = ql.Observer(observe)
    observer.registerWith(observed)
    calls = {
        "a pricing on the program's date": today_swap.recalculate,
        "the next day's swap": next_swap.recalculate,
        "a store of fixings": lambda: fixings.addFixing(TODAY - 4, 0.03, True),
        "a calibration": lambda: calibrate(model, helpers),
        "a set-up": lambda: today_swap._setPricingParams_Scen(a["path"], "DF", "DF"),
    }

    def after_the_exit_began():
        told = {}
        for name, call in calls.items():
            try:
                call()
                told[name] = "ran"
            except RuntimeError as e:
                told[name] = str(e)
        print(json.dumps(told))

    threading.Thread(target=daemon, daemon=True).start()
    entered.wait()
    sys.exit(3)
"""

MOVE_LEFT = ("would wait for another thread's move of the evaluation date, which the program's "
             "exit left behind inside a notification: that move never ends, and no call can wait "
             "for it")
HELD_LEFT = ("of a thread the program's exit left behind inside a notification: it never ends, "
             "and no call can wait for it")
FIXINGS_LEFT = "QuantLib's fixing history is in use by a store " + HELD_LEFT


# Cost on an idle 8-core machine, its 3 cases together: 2 s of processor time, 17 s of wall time.
@pytest.mark.parametrize("inside, expected", [
    ("a move of the date", {
        "a pricing on the program's date": "a pricing on March 15th, 2024 " + MOVE_LEFT,
        "the next day's swap": "is in use by a call " + HELD_LEFT,
        "a store of fixings": "ran",
        "a calibration": "a calibration on March 15th, 2024 " + MOVE_LEFT,
        "a set-up": "an evaluation on March 15th, 2024 " + MOVE_LEFT}),
    ("a calibration", {
        "a pricing on the program's date": "ran",
        "the next day's swap": "a pricing on March 16th, 2024 would wait for a calibration on "
                               "March 15th, 2024 of another thread, which the program's exit "
                               "left behind inside a notification: that calibration never ends, "
                               "and no call can wait for it",
        "a store of fixings": "ran",
        "a calibration": "model hw is in use by a running calibration",
        "a set-up": "ran"}),
    ("a store of fixings", {
        "a pricing on the program's date": FIXINGS_LEFT,
        "the next day's swap": FIXINGS_LEFT,
        "a store of fixings": FIXINGS_LEFT,
        "a calibration": "ran",
        "a set-up": "ran"}),
])
def test_no_call_after_the_exit_waits_for_a_thread_it_left_behind(tmp_path, inside, expected):
    result = run_apart(BEFORE_THE_IMPORT + SWAP + AFTER_THE_EXIT, tmp_path, inside)
    assert (result.returncode, result.stderr) == (3, LEFT_BEHIND_LINE), result.stderr[-3000:]
    told = json.loads(result.stdout.split("\n")[-2])
    swap = told["the next day's swap"]
    if swap.startswith("swap StructuredSwap("):
        told["the next day's swap"] = swap[swap.index(") is in use") + 2:]
    assert told == expected


# A call made while Python finalizes (a __del__ of an object a module imported
# after the package holds, or a weakref callback run then) behind daemon threads
# pricing in loops: a swap set up on the next day, and with it one on the
# program's date. Python ends a daemon thread inside its call when it next takes
# the GIL back; nothing of this library ran there to give back its entry among
# the pricing dates or the date it moved. Before, the call waited for ever for
# that pricing (every case was killed hung). Now what the ended threads held is given
# back, the date put back, and the call gives its lone value; the program ends
# with its own status, nothing on stderr.
WHILE_PYTHON_FINALIZES = """
    import sys
    import time
    import types
    import weakref
    how, priced, daemons = sys.argv[1:4]
    s, _ = swap_over(make_archive("a.npz", 500))
    settings.evaluationDate = TODAY + 1
    other, _ = swap_over(make_archive("b.npz", 500, ref=TODAY + 1))
    settings.evaluationDate = TODAY
    swap = {"today's swap": s, "the daemon's swap": other}[priced]
    lone = swap.NPV()
    loops = [other] + ([s] if daemons == "both" else [])

    def price_then():
        swap.recalculate()
        print(swap.NPV() == lone, settings.evaluationDate == TODAY, flush=True)

    class Pricer:
        def __del__(self):
            price_then()

    class Watched:
        pass

    late = types.ModuleType("imported_after_the_package")
    if how == "__del__":
        late.held = Pricer()
    else:
        late.held = Watched()
        late.ref = weakref.ref(late.held, lambda _: price_then())
    sys.modules[late.__name__] = late

    def loop(x):
        while True:
            x.recalculate()

    for x in loops:
        threading.Thread(target=loop, args=(x,), daemon=True).start()
    time.sleep(0.3)
    sys.exit(3)
"""


# Cost on an idle 8-core machine, its 4 cases together: 18 s of processor time, 5 s of wall time.
@pytest.mark.parametrize("how, priced, daemons", [
    ("__del__", "today's swap", "next day"),
    ("__del__", "the daemon's swap", "next day"),
    ("weakref callback", "today's swap", "both"),
    ("weakref callback", "the daemon's swap", "both"),
])
def test_a_call_while_python_finalizes_never_waits_for_a_thread_python_ended(
        tmp_path, how, priced, daemons):
    assert_every_run(runs_at_once(SWAP + WHILE_PYTHON_FINALIZES, tmp_path, 4, how, priced,
                                  daemons), 3, "True True\n")


# A SIGINT handler that prices today's swap, sent 0.3 s into the exit's wait,
# while a daemon thread's observer of the evaluation date (its pricing moving
# the date to the next day) polls every 0.05 s until the exit stops it, or
# computes for 6 s, or blocks outside Python for good. The handler runs inside
# the exit's wait, and its pricing waits for the daemon's move. Before, the stop
# never began: the poller's program waited for ever, and the computing one's
# exit waited for its 6 s. Now the handler's wait drives the exit by its clock:
# the stop begins 3 s in, the observer leaves and the handler prices its lone
# value, or, behind the blocked one, its pricing is refused once the stop has
# ended. The exit's line says so (an observer that ran its 6 s would have left
# on its own, and no stop would be told), and the program ends with its status.
HANDLER_IN_THE_EXITS_WAIT = """
    import os
    import signal
    import sys
    import time
    kind = sys.argv[1]
    s, _ = swap_over(make_archive("a.npz", 500))
    lone = s.NPV()
    settings.evaluationDate = TODAY + 1
    other, _ = swap_over(make_archive("b.npz", 500, ref=TODAY + 1))
    settings.evaluationDate = TODAY
    entered, never = threading.Event(), threading.Event()

    def observe():
        if threading.current_thread() is threading.main_thread() or entered.is_set():
            return
        entered.set()
        if kind == "blocked":
            never.wait()
        elif kind == "polls":
            while True:
                time.sleep(0.05)
        else:
            end = time.monotonic() + 6
            while time.monotonic() < end:
                sum(range(1000))

    observer = ql.Observer(observe)
    observer.registerWith(ql.FlatForward(0, cal, 0.03, dc))

    def handler(signum, frame):
        try:
            s.recalculate()
            print("handler:", s.NPV() == lone, flush=True)
        except RuntimeError as e:
            print("handler:", str(e), flush=True)

    def ctrl_c_in_the_exit():
        threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()

    def after_the_exit_began():
        pass  # BEFORE_THE_IMPORT's hook: the exit's line and the handler's tell it all

    signal.signal(signal.SIGINT, handler)
    threading.Thread(target=other.recalculate, daemon=True).start()
    entered.wait()
    import atexit
    atexit.register(ctrl_c_in_the_exit)  # runs before the package's exit
    sys.exit(3)
"""


# Cost on an idle 8-core machine, its 3 cases together: 22 s of processor time, 14 s of wall time.
@pytest.mark.parametrize("kind, told, line", [
    ("polls", "True", STOPPED_LINE),
    ("computes", "True", STOPPED_LINE),
    ("blocked", "a pricing on March 15th, 2024 " + MOVE_LEFT, LEFT_BEHIND_LINE),
])
def test_a_signal_handler_calling_in_the_exits_wait_keeps_the_exits_bound(tmp_path, kind, told,
                                                                          line):
    outcomes = runs_at_once(BEFORE_THE_IMPORT + SWAP + HANDLER_IN_THE_EXITS_WAIT, tmp_path, 4,
                            kind)
    assert_every_run(outcomes, 3, "handler: %s\n" % told, line)


# A call made while Python finalizes that is the process's first to convert a
# list of objects of its kind (the helpers of a calibration, the models of a
# generation). SWIG looks such a type up on first use, importing its runtime's
# module for the lookup, which fails once Python has cleared its modules.
# Before, the lookup read a null table: a segmentation fault (status 139) in
# every run. Now the call runs and gives what it gives before finalization.
FIRST_CONVERSION_WHILE_FINALIZING = """
    import sys
    import types
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, flat, hull_white, swaption_helpers
    ql.Settings.instance().evaluationDate = TODAY
    what, when = sys.argv[1:3]
    model = hull_white()
    helpers = swaption_helpers()
    for h in helpers:
        h.setPricingEngine(ql.JamshidianSwaptionEngine(model, ql.YieldTermStructureHandle(flat())))
    criteria = ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8)

    def call():
        if what == "a model's calibrate":
            model.calibrate(helpers, ql.LevenbergMarquardt(), criteria)
            return list(model.params())
        if what == "the calibrator":
            return list(m.core_ModelCalibrator().calibrate_model(
                model, helpers, ql.LevenbergMarquardt(), criteria))
        grid = m.core_TimeDateGrid_Equal(TODAY, 1, 12)
        rsg = m.core_Rsg(20, 12, 7, 0, False, "pseudo", "mersennetwister", "invnormal")
        m.generate_checked(m.core_ScenarioGenerator2([model], [], [[1.0]], grid, rsg, "g.npz",
                                                     False, "h", "{}"))
        return "generated"

    class Caller:
        def __del__(self):
            print(repr(call()), flush=True)

    if when == "now":
        print(repr(call()), flush=True)
    else:
        late = types.ModuleType("imported_after_the_package")
        late.held = Caller()
        sys.modules[late.__name__] = late
    sys.exit(3)
"""


# Cost on an idle 8-core machine, its 3 cases together: 4 s of processor time, 4 s of wall time.
@pytest.mark.parametrize("what", ["a model's calibrate", "the calibrator", "a generation"])
def test_a_call_while_python_finalizes_converts_its_first_list(tmp_path, what):
    told = {}
    for when in ("now", "while finalizing"):
        (tmp_path / when).mkdir()
        result = run_apart(FIRST_CONVERSION_WHILE_FINALIZING, tmp_path / when, what, when)
        assert (result.returncode, result.stderr) == (3, ""), result.stderr[-3000:]
        told[when] = result.stdout
    assert told["while finalizing"] == told["now"] != ""
    if what == "a generation":
        now, then = (np.load(tmp_path / when / "g.npz") for when in ("now", "while finalizing"))
        assert sorted(now.files) == sorted(then.files)
        assert all(np.array_equal(now[k], then[k]) for k in now.files if now[k].dtype != object)


# The C library registers a function-local static's destructor at the
# static's first use, under its lock on exit functions: a child forked while
# another thread is in there finds the lock held for good, and its exit()
# never returns. Before, a daemon thread's first pricing made such statics
# (the fixings' hold, QuantLib's calendar, exprtk's words), and about 1 program
# in 20 forking 30 children at once had a child hung in exit(). Now the
# library makes them while it loads, and no call registers an exit function:
# a library preloaded into the program sees every registration made after the
# import whose stack runs through this library.
def exit_function_watch():
    built = os.environ.get("MURTAVEN_EXIT_FUNCTION_WATCH")
    if not built:
        package = os.path.dirname(os.path.abspath(m.__file__))
        built = os.path.join(package, "..", "..", "tests", "libexit_function_watch.so")
    assert os.path.exists(built), "build the exit_function_watch target first: " + built
    return os.path.abspath(built)


FIRST_CALLS = """
    import os
    import sys
    import time
    import numpy as np
    from conftest import calibrate, const, flat, generate, hull_white, swaption_helpers
    where, watch = sys.argv[1], sys.argv[2]
    os.environ[watch] = os.path.abspath("registered.txt")

    def first_calls():
        a = make_archive("a.npz", 200, formulas=[("F", "max(x1, 0) * 2 + if(x1 > 0.1, 1, 0)")])
        s, _ = swap_over(a, formulas=3)
        s.recalculate()
        fixed = m.core_IndexPayoffMC("HW")
        fixed.addFixings([TODAY - k for k in range(1, 5)], [0.03] * 4)
        d = a["grid"].dates()
        seasoned = m.core_RateCouponMC(d[2], 1e6, TODAY - 3, fixed, TODAY - 4, d[2], cal, dc)
        t, _ = swap_over(a, coupons=[seasoned])
        t.recalculate()
        seasoned.accruedAmount()
        curve = m.core_ZeroYieldCurveExt(
            TODAY, ["1Y", "5Y", "10Y"], [0.02, 0.03, 0.035], m.Interpolator1D_Linear,
            m.Extrapolator1D_SmithWilson, cal, dc, ql.Unadjusted, ql.Continuous)
        curve.discount(40.0)
        m.core_BootstapSwapCurveCCP(
            TODAY, ["3M", "6M", "1Y"], ["cash", "swap", "swap"], [0.03, 0.032, 0.035],
            m.Interpolator1D_Linear, m.FlatExtrapolation("forward"), "IRSKRW_KRCCP",
            False).discount(1.0)
        m.core_DiscountFactorCurveExt(TODAY, ["1Y", "2Y"], [0.97, 0.94], m.Interpolator1D_Linear,
                                      m.Extrapolator1D_FlatForward, "IRSUSD").discount(1.0)
        g2 = m.core_GTwoExtModel("g2", flat(), 0.1, 0.01, 0.3, 0.008, -0.6)
        cir = m.core_CIR1FModel("cir", 0.03, 0.2, 0.04, 0.05)
        vas = m.core_Vasicek1FModel("vas", 0.03, 0.1, 0.04, 0.01)
        grid = m.core_TimeDateGrid_Equal(TODAY, 1, 12)
        generate("b.npz", [g2, cir, vas], grid, 20,
                 calcs=[m.core_SpotRateCalc("s", g2, ql.Period(1, ql.Years), ql.Simple),
                        m.core_DiscountBondCalc("b", cir, ql.Period(2, ql.Years))],
                 corr=[[1.0, 0, 0], [0, 1.0, 0], [0, 0, 1.0]])
        model = hull_white()
        helpers = swaption_helpers()
        for h in helpers:
            h.setPricingEngine(ql.JamshidianSwaptionEngine(model, ql.YieldTermStructureHandle(flat())))
        calibrate(model, helpers)
        read = m.core_ScenarioResult("b.npz")
        read._multiPath(3), read._multiPathAllTPosInterpolateDate(TODAY + 100), read._genInfo()
        stocks = [m.core_GBMConstModel("gbm", 100.0, 0.02, 0.0, 0.2),
                  m.core_HestonModel("heston", 100.0, flat(), flat(0.0), 0.04, 1.0, 0.04, 0.3, -0.5)]
        bk = m.core_BK1FModel("bk", flat(), const(0.1), const(0.1))
        sobol = m.core_Rsg(16, 12 * 3, 7, 0, False, "sobol", "joekuod7", "invnormal")
        m.generate_checked(m.core_ScenarioGenerator2(
            stocks + [bk], [m.core_ReturnWrapperCalc("r", stocks[0], "logreturn")], np.eye(3), grid,
            m.core_Rsg(16, 12 * 4, 7, 0, True, "pseudo", "mersennetwister", "invnormal"),
            "c.npz", True, "h", "{}"))

    if where == "a daemon thread":
        failed = []

        def calls_told():
            try:
                first_calls()
            except BaseException as e:
                failed.append(e)

        thread = threading.Thread(target=calls_told, daemon=True)
        thread.start()
        thread.join()
        if failed:
            raise failed[0]
    else:
        first_calls()
    del os.environ[watch]
    print(open("registered.txt").read() if os.path.exists("registered.txt") else "none")
"""


# Cost on an idle 8-core machine, its 2 cases together: 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("where", ["the main thread", "a daemon thread"])
def test_no_call_of_the_library_registers_an_exit_function(tmp_path, where):
    result = run_apart(SWAP + FIRST_CALLS, tmp_path, where, "EXIT_FUNCTION_WATCH",
                       env={"LD_PRELOAD": exit_function_watch()})
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout == "none\n", result.stdout[-5000:]


def named_statics(records):
    """the watch's records of statics made, each headed by the name of the
    static's guard, which the library's own symbol table gives"""
    symbols = {}

    def name(library, offset):
        if library not in symbols:
            listed = subprocess.run(["nm", "-C", "--defined-only", library],
                                    capture_output=True, text=True).stdout.splitlines()
            symbols[library] = {int(line.split(" ", 1)[0], 16): line.split(" ", 2)[2]
                                for line in listed if line[:1] in "0123456789abcdef"}
        return symbols[library].get(int(offset, 16), "?")

    def function(frame):
        # a frame's function, for a static of a library without its symbol table
        library, _, symbol = frame.partition(" ")
        return subprocess.run(["c++filt", symbol], capture_output=True, text=True).stdout.strip()

    named = []
    for record in records.strip().split("\n\n"):
        first, _, stack = record.partition("\n")
        _, library, offset = first.split(" ")
        static = name(library, offset)
        if static == "?":
            static = "a static of " + function(stack.partition("\n")[0])
        named.append("%s in %s\n%s" % (static, os.path.basename(library), stack))
    return named


# Nor does any call first make a static (its guard taken to run its
# initializer): every static of this library, and those of QuantLib,
# exprtk and the C++ library that its calls reach, are made while it loads
# or are constant-initialized. Before, 15 statics of the library and of the
# extension were first made inside a daemon's first generation, archive read
# and pricing, among them the list of scratch files a forked child's exit
# reads.
# Cost on an idle 8-core machine, its 2 cases together: 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("where", ["the main thread", "a daemon thread"])
def test_no_call_of_the_library_first_makes_a_static(tmp_path, where):
    result = run_apart(SWAP + FIRST_CALLS, tmp_path, where, "STATIC_WATCH",
                       env={"LD_PRELOAD": exit_function_watch()})
    assert result.returncode == 0, result.stderr[-3000:]
    made = [] if result.stdout == "none\n" else named_statics(result.stdout)
    assert made == [], "%d statics first made inside calls:\n%s\n\nwhere:\n%s" % (
        len(made), "\n".join(sorted(set(x.partition("\n")[0] for x in made))),
        "\n\n".join(made)[:6000])


# Threads meeting in their first calls: eight threads behind a barrier each
# make the process's first call of one kind of conversion at once. Every
# program ends. Before, a conversion's first use made a static whose
# initializer imported Python's numbers module, giving the GIL away inside
# it: the next thread waited for the static holding the GIL, and the process
# never ended (every run of the integer kinds). The module makes what its
# conversions use while it loads.
FIRST_CONVERSIONS_AT_ONCE = """
    import sys
    import threading
    import QuantLib as ql
    import murtaven as m
    if "numpy" in sys.argv[1]:
        # (numpy imports Python's numbers module, which the others leave to the call)
        import numpy as np
    ref = ql.Date(15, 3, 2024)
    ql.Settings.instance().evaluationDate = ref
    cal, dc = ql.NullCalendar(), ql.Actual365Fixed()
    grid = m.core_TimeDateGrid_Equal(ref, 1, 12) if sys.argv[1] == "a returned list" else None
    first = {
        "integers": lambda: m.core_TimeDateGrid_Equal(ref, 1, 12),
        "numpy integers": lambda: m.core_TimeDateGrid_Equal(ref, np.int64(1), np.uint8(12)),
        "reals": lambda: m.core_Vasicek1FModel("v", 0.03, 0.1, 0.04, 0.01),
        "numpy reals": lambda: m.core_Vasicek1FModel("v", np.float32(0.03), np.float64(0.1),
                                                     0.04, np.float32(0.01)),
        "a list of numbers": lambda: m.core_TimeDateGrid_Times(ref, [0.5 * k for k in range(12)]),
        "a list of texts": lambda: m.core_ZeroYieldCurveExt(
            ref, ["1Y", "5Y"], [0.02, 0.03], m.Interpolator1D_Linear,
            m.Extrapolator1D_FlatForward, cal, dc, ql.Unadjusted, ql.Continuous),
        "a list of objects": lambda: m.core_VanillaLegInfo(
            [m.core_ReturnCouponMC(ref + 365, 1e6, ref + 180, m.core_IndexPayoffMC("HW"), cal, dc)],
            ql.KRWCurrency()),
        "a matrix": lambda: m.core_ScenarioGenerator2(
            [m.core_Vasicek1FModel("v", 0.03, 0.1, 0.04, 0.01)], [], [[1.0]],
            m.core_TimeDateGrid_Equal(ref, 1, 2),
            m.core_Rsg(16, 2, 7, 0, False, "pseudo", "mersennetwister", "invnormal"),
            "unused.npz", False, "h", "{}"),
        "a returned list": lambda: (grid.dates(), grid.times()),
    }[sys.argv[1]]
    at_once = threading.Barrier(8)

    def call():
        at_once.wait()
        first()

    threads = [threading.Thread(target=call) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print("ended")
"""


# Cost on an idle 8-core machine, its 9 cases together: 18 s of processor time, 5 s of wall time.
@pytest.mark.parametrize("kind", ["integers", "numpy integers", "reals", "numpy reals",
                                  "a list of numbers", "a list of texts", "a list of objects",
                                  "a matrix", "a returned list"])
def test_threads_whose_first_calls_meet_end(tmp_path, kind):
    assert_every_run(runs_at_once(FIRST_CONVERSIONS_AT_ONCE, tmp_path, 4, kind), 0, "ended\n")


# The race itself: a daemon thread starts the process's first pricing, and
# the main thread forks 4 children at once, which then exit one after another
# (conftest.children_held: what a child meets is what the fork caught), the
# programs one after another too. Every child ends with its own status. A
# child counts as hung once it has stood still (conftest.STILL): a loaded
# machine makes the children slow, never still (before, a hung one sat in
# exit() for ever).
FIRST_PRICING_FORKED = """
    import sys
    from conftest import children_held, let_go_one_by_one

    s, _ = swap_over(make_archive("a.npz", 1000), formulas=5)
    sys.stdout.flush()
    threading.Thread(target=s.recalculate, daemon=True).start()
    children = children_held(4)
    if children is None:
        sys.exit(5)
    print(sorted(set(str(status) for status in let_go_one_by_one(children))))
"""


# Cost on an idle 8-core machine: 21 s of processor time, 19 s of wall time.
def test_children_forked_during_a_threads_first_pricing_end_with_their_status(tmp_path):
    assert_every_run(runs_at_once(SWAP + FIRST_PRICING_FORKED, tmp_path, 8, at_once=1), 0,
                     "['5']\n")


# The same race over the other first calls whose statics a child meets: a
# daemon thread makes the process's first generation, archive read or
# pricing while the main thread forks children that exit (the exit reads
# the list of scratch files in progress) or make the same kind of call
# first. A static caught half made by the fork would keep its guard taken in
# the child for good, and the child's first use of it would wait for ever:
# before, the list of scratch files was first made inside the process's
# first generation, and its readers inside their first calls. Now every
# static of the library is made while it loads. Four children, let go one
# after another, the programs one after another.
FIRST_CALL_FORKED = """
    import os
    import sys
    import numpy as np
    from conftest import children_held, hull_white, let_go_one_by_one
    kind, then, archive = sys.argv[1], sys.argv[2], sys.argv[3]
    grid = m.core_TimeDateGrid_Equal(TODAY, 1, 12)
    model = hull_white()
    # Python's own first imports (numpy's reader, a codec) are made here: a
    # child forked while another thread imports a module waits for that
    # module's lock for ever, a fault of fork() in Python, not of this library
    dict(np.load(archive))
    if kind == "a pricing":
        s, _ = swap_over({"grid": grid, "path": archive}, formulas=5)

    def call(name):
        if kind == "a generation":
            rsg = m.core_Rsg(2000, 12, 7, 0, False, "pseudo", "mersennetwister", "invnormal")
            m.generate_checked(m.core_ScenarioGenerator2([model], [], [[1.0]], grid, rsg, name,
                                                         False, "h", "{}"))
        elif kind == "an archive read":
            read = m.core_ScenarioResult(archive)
            read._multiPath(17), read._multiPathTPosInterpolateDate(3, TODAY + 100)
        else:
            s.recalculate()

    sys.stdout.flush()
    threading.Thread(target=call, args=("parent.npz",), daemon=True).start()
    children = children_held(4)
    if children is None:
        if then == "make the same call":
            if kind == "a pricing":
                # the parent's swap is refused here: its thread held it at the fork
                s, _ = swap_over({"grid": grid, "path": archive}, formulas=5)
            call("child-%d.npz" % os.getpid())
        sys.exit(5)
    print(sorted(set(str(status) for status in let_go_one_by_one(children))))
"""


# Cost on an idle 8-core machine, its 6 cases together: 58 s of processor time, 52 s of wall time.
@pytest.mark.parametrize("then", ["exit", "make the same call"])
@pytest.mark.parametrize("kind", ["a generation", "an archive read", "a pricing"])
def test_children_forked_during_a_threads_first_call_end_with_their_status(tmp_path, kind, then):
    archive = make_archive(tmp_path / "a.npz", 200)["path"]
    assert_every_run(runs_at_once(SWAP + FIRST_CALL_FORKED, tmp_path, 4, kind, then, archive,
                                  at_once=1), 0, "['5']\n")


# A generation under way when the program ends, in whatever thread, leaves no
# partial archive (nor, moment-matched, the pass file in the working
# directory): its thread's generation is stopped (a signal handler's exit in
# the thread generating), waited for (a thread that is no daemon, a daemon an
# atexit function joins: their archives are whole), or runs on while the
# process ends (a daemon), whose files the end of the process removes. A
# watcher ends the program 0.3 s after the partial archive appeared and
# prints whether the generation was still running then. Before, every daemon
# left a "big.npz.partial-…" of tens of megabytes, which only the next
# generation in the folder removed.
EXIT_MIDWAY = """
    import atexit
    import os
    import signal
    import sys
    import threading
    import time
    ending, where, mm, scenarios = sys.argv[1], sys.argv[2], sys.argv[3] == "mm", int(sys.argv[4])
    if ending == "joined at exit":
        # registered before the import: runs after the package's own exit function
        atexit.register(lambda: generating.join())
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, hull_white
    ql.Settings.instance().evaluationDate = TODAY
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)
    rsg = m.core_Rsg(scenarios, len(grid) - 1, 7, 0, False, "pseudo", "mersennetwister",
                     "invnormal")
    gen = m.core_ScenarioGenerator2([hull_white()], [], [[1.0]], grid, rsg, "big.npz", mm, "h",
                                    "{}")
    finished, under_way = threading.Event(), threading.Event()

    def generate():
        gen.generate()
        finished.set()

    def watch():
        while not any(".partial-" in name for name in os.listdir(".")):
            time.sleep(0.01)
        time.sleep(0.3)
        print("finished" if finished.is_set() else "midway", flush=True)
        if ending in ("signal handler", "Ctrl-C"):
            os.kill(os.getpid(), signal.SIGALRM if ending == "signal handler" else signal.SIGINT)
        under_way.set()

    signal.signal(signal.SIGALRM, lambda signum, frame: sys.exit(3))
    threading.Thread(target=watch, daemon=True).start()
    if where == "main thread":
        generate()
        print("not stopped")
    else:
        generating = threading.Thread(target=generate, daemon=(where == "daemon thread"))
        generating.start()
        under_way.wait()
        if ending in ("sys.exit", "joined at exit"):
            sys.exit(3)
        elif ending == "os._exit":
            os._exit(3)
        elif ending == "SIGTERM":
            os.kill(os.getpid(), signal.SIGTERM)
        if ending != "end of script":
            threading.Event().wait()  # until the signal ends the program
"""

# Scenarios of a generation the exit cuts short: about 1 GB had it run to its
# end, which no loaded machine reaches before the exit comes.
CUT_SHORT_SCENARIOS = 2000000
# Scenarios of one the exit waits for: a few seconds, about 100 MB. The exit
# comes midway unless the machine is so loaded that the watcher wakes late,
# and the archive is whole either way.
WHOLE_SCENARIOS = 200000
KEYBOARD_INTERRUPT = -2  # a process an unhandled Ctrl-C ended kills itself with SIGINT


# Cost on an idle 8-core machine, its 9 cases together: 43 s of processor time, 12 s of wall time.
@pytest.mark.parametrize("ending, where, mm, status, archive", [
    ("sys.exit", "daemon thread", False, 3, "none or whole"),
    ("sys.exit", "daemon thread", True, 3, "none or whole"),
    ("end of script", "daemon thread", False, 0, "none or whole"),
    ("signal handler", "daemon thread", False, 3, "none or whole"),
    ("Ctrl-C", "daemon thread", True, KEYBOARD_INTERRUPT, "none or whole"),
    ("signal handler", "main thread", False, 3, "none"),
    ("signal handler", "main thread", True, 3, "none"),
    ("sys.exit", "thread", False, 3, "whole"),
    ("joined at exit", "daemon thread", False, 3, "whole"),
])
def test_an_exit_leaves_no_partial_archive_of_a_generation_under_way(
        tmp_path, ending, where, mm, status, archive):
    scenarios = WHOLE_SCENARIOS if archive == "whole" else CUT_SHORT_SCENARIOS
    outcomes = runs_at_once(EXIT_MIDWAY, tmp_path, 4, ending, where, "mm" if mm else "plain",
                            scenarios)
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)
    for i, (got, err, out) in enumerate(outcomes):
        assert got == status, (i, got, err[-2500:])
        # a generation the main thread's handler stopped says so on standard output
        stopped = "interrupted\n" if where == "main thread" else ""
        assert out in ["midway\n" + stopped] + (["finished\n"] if archive == "whole" else []), \
            (i, out)
        if ending == "Ctrl-C":
            assert err.endswith("KeyboardInterrupt\n"), (i, err[-2500:])
        else:
            assert err == "", (i, err[-2500:])
        directory = tmp_path / ("run-%d" % i)
        left = sorted(p.name for p in directory.iterdir())
        assert left in ([], ["big.npz"]) if archive == "none or whole" else \
            left == ([] if archive == "none" else ["big.npz"]), (i, left)
        if left:
            with np.load(directory / "big.npz") as whole:
                assert whole["data"].shape == (scenarios, 1, len(grid)), i
        # the next generation in the folder
        again = generate(directory / "big.npz", [hull_white()], grid, 20)
        assert again["data"].shape == (20, 1, len(grid)), i
        assert [p.name for p in directory.iterdir()] == ["big.npz"], i


# A generation under way in a daemon thread when the program ends without
# Python's exit (os._exit, or SIGTERM left to its default action) leaves its
# partial archive and, moment-matched, its pass file: no code of the process
# runs to remove them. The next generation in that folder removes both.
# Cost on an idle 8-core machine, its 2 cases together: 4 s of processor time, 2 s of wall time.
@pytest.mark.parametrize("ending, status", [("os._exit", 3), ("SIGTERM", -signal.SIGTERM)])
def test_an_end_without_pythons_exit_leaves_scratch_files_the_next_generation_removes(
        tmp_path, ending, status):
    outcomes = runs_at_once(EXIT_MIDWAY, tmp_path, 2, ending, "daemon thread", "mm",
                            CUT_SHORT_SCENARIOS)
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)
    for i, outcome in enumerate(outcomes):
        assert outcome == (status, "", "midway\n"), (i, outcome[0], outcome[1][-2500:])
        directory = tmp_path / ("run-%d" % i)
        left = sorted(p.name for p in directory.iterdir())
        assert (len(left) == 2 and left[0].startswith("big.npz.partial-")
                and left[1].startswith("murtaven_scenario_temp_")), (i, left)
        again = generate(directory / "big.npz", [hull_white()], grid, 20)
        assert again["data"].shape == (20, 1, len(grid)), i
        assert [p.name for p in directory.iterdir()] == ["big.npz"], i


# A thread changing the working directory back and forth while generations with
# a relative path run, one after another (every other pair moment-matched, so
# that a pass file is made too). Each starts in a folder of its own, "a" or "b"
# in turn; the thread flips between the two from the moment its partial archive
# appears there until it returns, and looks for a pass file in the other one.
# Every generation succeeds, its archive in the folder it started in, byte for
# byte the one the same generation writes alone, its pass file never in the
# other folder, and no scratch file is left once the program has ended. Before,
# a generation that ended while the thread had the other folder current failed
# ("npz_save: cannot move the archive to g-3.npz") and left its partial archive.
CHDIR_DURING = """
    import json
    import os
    import sys
    import threading
    import time
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, hull_white
    generations, scenarios = int(sys.argv[1]), int(sys.argv[2])
    ql.Settings.instance().evaluationDate = TODAY
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)
    folders = [os.path.abspath(name) for name in ("a", "b")]
    for folder in folders:
        os.mkdir(folder)
    started, ended, settled = threading.Event(), threading.Event(), threading.Event()
    now = {}
    flips, elsewhere = [0] * generations, []

    def flip():
        while True:
            started.wait()
            started.clear()
            i = now["i"]
            if i is None:
                return
            here, there = folders[i % 2], folders[1 - i % 2]
            # from the generation's start on: its partial archive is there
            while not ended.is_set() and not any(
                    name.startswith("g-%d.npz.partial-" % i) for name in os.listdir(here)):
                time.sleep(0.0005)
            while not ended.is_set():
                os.chdir(there)
                flips[i] += 1
                if any(name.startswith("murtaven_scenario_temp_") for name in os.listdir(there)):
                    elsewhere.append(i)
                os.chdir(here)
            settled.set()

    threading.Thread(target=flip, daemon=True).start()
    results = []
    for i in range(generations):
        os.chdir(folders[i % 2])
        rsg = m.core_Rsg(scenarios, len(grid) - 1, 7, 0, False, "pseudo", "mersennetwister",
                         "invnormal")
        gen = m.core_ScenarioGenerator2([hull_white()], [], [[1.0]], grid, rsg, "g-%d.npz" % i,
                                        i % 4 >= 2, "h", "{}")
        now["i"] = i
        ended.clear()
        settled.clear()
        started.set()
        got = gen.generate()
        ended.set()
        settled.wait()
        results.append([got, gen.lastError()])
    now["i"] = None
    started.set()
    print(json.dumps([results, flips, elsewhere]))
"""


# Cost on an idle 8-core machine: 5 s of processor time, 3 s of wall time.
def test_a_chdir_while_generations_run_moves_none_of_their_files(tmp_path):
    generations, scenarios = 40, 20000
    result = run_apart(CHDIR_DURING, tmp_path, generations, scenarios)
    assert (result.returncode, result.stderr) == (0, ""), result.stderr[-3000:]
    # a failed generation also prints its error
    results, flips, elsewhere = json.loads(result.stdout.split("\n")[-2])
    assert results == [[0, ""]] * generations, [(i, r) for i, r in enumerate(results)
                                                 if r != [0, ""]][:3]
    assert elsewhere == []
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)
    alone = {}
    for mm in (False, True):
        generate(tmp_path / "alone.npz", [hull_white()], grid, scenarios, mm=mm)
        alone[mm] = (tmp_path / "alone.npz").read_bytes()
    for k, folder in enumerate(("a", "b")):
        names = sorted(p.name for p in (tmp_path / folder).iterdir())
        mine = range(k, generations, 2)
        assert names == sorted("g-%d.npz" % i for i in mine), (folder, names)
        for i in mine:
            assert (tmp_path / folder / ("g-%d.npz" % i)).read_bytes() == alone[i % 4 >= 2], i
    # the thread flipped during the generations under way, in most of them
    assert sum(n > 0 for n in flips) >= generations // 4, flips
