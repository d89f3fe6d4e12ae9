"""Calls made inside a call of their own thread while another thread works.

An observer (of a store of fixings, of a swap after its pricing or its
set-up, of the evaluation date's move) and a signal handler run inside a call
of their thread, which holds what that call holds: a swap, a leg, a payoff,
the fixings, a place among the pricing dates. A call made there never waits
for another thread that may itself wait for what the call under it holds: it
runs at once and gives its lone value, or is refused at once, naming what it
would have waited for. One table: every such context, every call, against
another thread pricing on the program's date, pricing on the next day, or
storing fixings. Each context and other thread run in a process of their
own with a time limit on every round, so that a hang fails the test instead
of the run.
"""
import json
import re

import pytest

from conftest import run_apart
from test_threads_one_swap import SWAP

# The forms a refusal of a nested call takes: what it would have waited for,
# and why it cannot.
REFUSALS = (r"cannot wait", r"which cannot end before it", r"only a pricing on .* can run then")

# argv: the context, the other thread's work, and the calls to make (all when none is named).
# The other thread works in a loop; the main thread runs the context's call again and again,
# and the context (an observer or a signal handler) makes every call once each time, until
# five rounds have met twenty of the other thread's calls. Prints, per call, what it gave: its
# lone value, a refusal or another value; and what the other thread, the calls under the
# context and the other thread's own observer gave.
NESTED = """
    import json
    import signal
    import sys
    import time
    context, other, chosen = sys.argv[1], sys.argv[2], sys.argv[3:]
    a = make_archive("a.npz", 1000)
    d = a["grid"].dates()
    krx = ql.SouthKorea(ql.SouthKorea.KRX)       # the calendar a swap's pricing steps by
    hw = m.core_IndexPayoffMC("HW")
    past = [TODAY - k for k in range(200)]
    hw.addFixings(past, [0.03 + 0.0001 * (k % 7) for k in range(len(past))])
    window = m.core_AverageBetweenDatesPayoffMC(m.core_IndexPayoffMC("HW"), TODAY - 150, d[3])
    same_day, _ = swap_over(a, received=[(d[6], window)])  # the other thread's, on the window
    same_day.NPV()                               # the window placed: its past days listed

    def set_up_on(day, path, scenarios, formulas=1):
        settings.evaluationDate = day
        s, _ = swap_over(make_archive(path, scenarios, ref=day), formulas)
        settings.evaluationDate = TODAY
        return s

    next_day = set_up_on(TODAY + 1, "b.npz", 1000)         # the other thread's
    tomorrow = set_up_on(TODAY + 1, "c.npz", 500)          # a call's
    two_days_on = set_up_on(TODAY + 2, "e.npz", 500)       # moves the date when priced
    today, _ = swap_over(a)                                # a call's
    notifying, _ = swap_over(a)                            # priced or set up to notify
    long_one, _ = swap_over(make_archive("f.npz", 40000), formulas=120)  # a signal meets it
    index = ql.IborIndex("HW", ql.Period(1, ql.Days), 0, ql.KRWCurrency(), cal, ql.Following,
                         False, dc)
    fixings = m.core_IndexPayoffMC(index.name())           # its stores notify the index
    seasoned = m.core_RateCouponMC(d[2], 1e6, TODAY - 10, m.core_IndexPayoffMC("HW"),
                                   TODAY - 30, d[2], cal, dc)
    stores = iter(range(10 ** 9))
    main = threading.get_ident()

    def priced(s):
        s.recalculate()
        return s.NPV()

    def stored(payoff):
        # over a hundred days before every day a call reads, again and again
        return payoff.addFixing(TODAY - 1000 - next(stores) % 100, 0.03, True)

    def signalled(call):
        def run():
            threading.Timer(0.02, lambda: signal.pthread_kill(main, signal.SIGUSR1)).start()
            return call()
        return run

    def outcome(call, alone):
        try:
            got = call()
        except RuntimeError as e:
            return "refused: " + str(e)
        except Exception as e:
            return "raised: " + repr(e)
        return "lone value" if got == alone else "another value: %r" % (got,)

    calls = {
        "accruedAmount": seasoned.accruedAmount,
        "calculate_path": lambda: window.calculate_path(1, 5, a["res"], krx),
        "accrual coupon built": lambda: m.core_RateAccrualCouponMC(
            d[2], 1e6, window, TODAY - 40, d[2], cal, dc).accruedAmount(),
        "date list built": lambda: m.core_AverageDatesPayoffMC(
            window, [TODAY - 30, TODAY - 20, TODAY - 5]).calculate_path(0, 0, a["res"], krx),
        "pricing on the program date": lambda: priced(today),
        "pricing on the next day": lambda: priced(tomorrow),
        "store": lambda: stored(hw),
    }
    calls = {name: calls[name] for name in chosen or calls}
    # what the context's observer watches (None: no observer), and the main thread's call
    # under which the context runs
    contexts = {
        "store observer": (index, lambda: stored(fixings)),
        "swap observer after its pricing": (notifying, lambda: priced(notifying)),
        # a swap notifies on a set-up only once priced (QuantLib's lazy objects)
        "swap observer after its set-up": (notifying, lambda: (
            notifying.NPV(), notifying._setPricingParams_Scen(a["path"], "DF", "DF"))[0]),
        "date observer": (ql.FlatForward(0, cal, 0.03, dc), lambda: priced(two_days_on)),
        "signal handler": (None, signalled(lambda: priced(long_one))),
        "none": (None, lambda: act()),
    }
    # the other thread's call, and what its own observer of the index does (None: nothing)
    others = {
        "pricing on the same date": (lambda: priced(same_day), None),
        "pricing on the next day": (lambda: priced(next_day), None),
        "storing": (lambda: stored(hw), None),
        "storing, observed by a pricing on the next day": (lambda: stored(fixings),
                                                           lambda: priced(next_day)),
    }
    observed, under = contexts[context]
    work, nested_in_other = others[other]
    told = {name: set() for name in calls}
    in_other, under_wrong, work_wrong = set(), set(), set()
    state = {"armed": False, "inside": set(), "rounds": 0}

    def act():
        # every call once, in the main thread's call under the context; not again inside a
        # call of its own (a pricing moving the date notifies the index and the date's
        # observers again)
        if not state["armed"] or threading.get_ident() != main or main in state["inside"]:
            return
        state["inside"].add(main)
        state["rounds"] += 1
        try:
            for name, call in calls.items():
                print(context, "|", other, "|", name, file=sys.stderr, flush=True)
                told[name].add(outcome(call, alone[name]))
        finally:
            state["inside"].discard(main)

    def act_in_other():
        # the other thread's observer, inside that thread's store
        me = threading.get_ident()
        if me != main and me not in state["inside"]:
            state["inside"].add(me)
            try:
                in_other.add(outcome(nested_in_other, next_day_alone))
            finally:
                state["inside"].discard(me)

    signal.signal(signal.SIGUSR1, lambda *_: act())
    alone = {name: call() for name, call in calls.items()}
    under_alone, work_alone = under(), work()
    next_day_alone = priced(next_day)
    if observed is not None:
        observer = ql.Observer(act)
        observer.registerWith(observed)
    if nested_in_other is not None:
        other_observer = ql.Observer(act_in_other)
        other_observer.registerWith(index)
    stop, made = threading.Event(), [0]

    def loop():
        while not stop.is_set():
            got = outcome(work, work_alone)
            if got != "lone value":
                work_wrong.add(got)
            made[0] += 1

    worker = threading.Thread(target=loop)
    worker.start()
    try:
        while made[0] < 3:
            time.sleep(0.001)
        first, tries = made[0], 0
        while state["rounds"] < 5 or made[0] < first + 20:
            state["armed"] = True
            got = outcome(under, under_alone)
            state["armed"] = False
            if got != "lone value":
                under_wrong.add(got)
            tries += 1
            assert tries < 1000, (state, made)
    finally:
        stop.set()
        worker.join()
    print(json.dumps({"calls": {name: sorted(seen) for name, seen in told.items()},
                      "rounds": state["rounds"], "under": sorted(under_wrong),
                      "other": sorted(work_wrong), "in other": sorted(in_other)}))
"""

CONTEXTS = ["store observer", "swap observer after its pricing", "swap observer after its set-up",
            "date observer", "signal handler"]
OTHERS = ["pricing on the same date", "pricing on the next day", "storing"]


def nested_outcomes(tmp_path, context, other, *calls):
    """what the calls gave under `context` while the other thread did `other`"""
    result = run_apart(SWAP + NESTED, tmp_path, context, other, *calls)
    assert result.returncode == 0, result.stderr[-4000:]
    return json.loads(result.stdout.split("\n")[-2])


def refusals_among(outcomes):
    """the refusals among each call's outcomes, every other outcome its lone value, every
    refusal one of REFUSALS"""
    texts = set()
    for name, seen in outcomes.items():
        for got in seen:
            if got != "lone value":
                assert got.startswith("refused: "), (name, got)
                text = got[len("refused: "):]
                assert any(re.search(form, text) for form in REFUSALS), (name, text)
                texts.add(text)
    return texts


# Every context against every other thread, all the calls in one process. Before, an
# observer of a store of fixings hung for ever while another thread priced on the next day:
# its accrued amount, calculate_path, the constructors and the pricing on the program's date
# waited for that pricing, which waited for the store under them; and while another thread
# priced on the program's date, its pricing on the next day waited for those pricings, which
# waited for the store.
# Cost on an idle 8-core machine, its 15 cases together: 23 s of processor time, 21 s of wall time.
@pytest.mark.parametrize("other", OTHERS)
@pytest.mark.parametrize("context", CONTEXTS)
def test_a_call_nested_in_a_call_of_its_thread_runs_or_is_refused_at_once(tmp_path, context,
                                                                           other):
    told = nested_outcomes(tmp_path, context, other)
    assert told["rounds"] >= 5 and (told["under"], told["other"]) == ([], []), told
    print("refused:", sorted(refusals_among(told["calls"])))


# The mirror: the main thread's read at past dates while another thread's store of fixings
# notifies an observer that prices a swap set up on the next day. The read waits for the
# store and gives its lone value; the observer's pricing gives its own or is refused. Before,
# both hung for ever: the read waited for the store, and the pricing under the store for the
# read, which holds the program's date.
# Cost on an idle 8-core machine, its 3 cases together: 2 s of processor time, 2 s of wall time.
@pytest.mark.parametrize("call", ["accruedAmount", "calculate_path", "accrual coupon built"])
def test_a_read_meets_a_store_whose_observer_prices_on_another_date(tmp_path, call):
    told = nested_outcomes(tmp_path, "none", "storing, observed by a pricing on the next day",
                           call)
    assert told["calls"] == {call: ["lone value"]} and told["in other"], told
    assert (told["under"], told["other"]) == ([], []), told
    print("refused:", sorted(refusals_among({"observer": told["in other"]})))
