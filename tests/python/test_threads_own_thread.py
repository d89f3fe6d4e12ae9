"""What a thread was doing when a call of its own was refused.

A signal handler (of a timer, of a signal an observer raises) and an observer
run inside a call of their thread: a calibration, a pricing, or the pricing's
putting back of the date. A pricing they start on another date cannot wait
for the call under it, and a date they move under a pricing is not the
pricing's: each is refused, naming what the thread was doing then, not
another call that was not running. Each case runs in a process of its own,
so that a hang fails the test instead of the run.

A timer's handler moves the date only while its thread is inside the
pricing's own call (a profile function marks it), so that the pricing's
signal check, not the Python code around the call, runs it, however loaded
the machine: the pricings are made long enough for several checks.
"""
import json

import pytest

from conftest import run_apart
from test_threads_one_swap import SWAP

# argv: the case. The context's call runs again until the call nested in it
# was refused once (a signal may come before or after it); prints what the
# nested calls and the calls under them gave, and what the swaps and the date
# are afterwards.
OWN_THREAD = """
    import json
    import signal
    import sys
    import time
    from murtaven import _murtaven
    from conftest import hull_white, swaption_helpers, calibrate
    from structured_support import rate_swaps_after
    case = sys.argv[1]
    (other, _), (other_alone, _) = rate_swaps_after(TODAY, ("c.npz", "d.npz"))  # on TODAY + 1
    settings.evaluationDate = TODAY + 3
    # pricings of about 0.2 s here: several of their 50-ms signal checks
    later, _ = swap_over(make_archive("a.npz", 60000, ref=TODAY + 3), formulas=120)
    settings.evaluationDate = TODAY
    today, _ = swap_over(make_archive("b.npz", 60000), formulas=120)
    alone = {"later": later.NPV(), "today": today.NPV()}
    model, helpers = hull_white("hwc"), swaption_helpers()
    calibrated = calibrate(model, helpers)
    main = threading.main_thread().ident
    state = {"inside": False}
    nested, under = set(), set()

    def outcome(call, lone):
        try:
            got = call()
        except RuntimeError as e:
            return "refused: " + str(e)
        return "lone value" if got == lone else "another value: %r" % (got,)

    def price_other():
        # once in each call of the context
        if state["inside"]:
            state["inside"] = False
            nested.add(outcome(other.NPV, other_alone))

    # whether the main thread is inside a swap's recalculate(), the C call: a
    # handler run there runs in the pricing's signal check
    RECALCULATE = _murtaven.core_StructuredSwap_recalculate
    in_the_pricing = [False]

    def mark(frame, event, arg):
        if arg is RECALCULATE:
            in_the_pricing[0] = event == "c_call"

    def move_the_date(signum, frame):
        # not from mark() itself, which runs as the call returns
        if state["inside"] and in_the_pricing[0] and frame.f_code is not mark.__code__:
            state["inside"] = False
            settings.evaluationDate = TODAY + 7

    def calibration(context=False):
        model.setParams(ql.Array([0.05, 0.01]))   # (notifies the model's observers too)
        state["inside"] = context
        return calibrate(model, helpers)

    def priced(s, context=False):
        state["inside"] = context
        s.recalculate()
        return s.NPV()

    follows = ql.FlatForward(0, cal, 0.03, dc)     # observes the evaluation date
    timer = lambda: signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
    signal.signal(signal.SIGALRM, lambda *_: price_other())
    signal.signal(signal.SIGUSR1, lambda *_: price_other())

    def putting_back(act):
        # an observer of the date set back to TODAY after the pricing on TODAY + 3
        def observe():
            if settings.evaluationDate == TODAY:
                act()
        return observe

    def raise_signal():
        signal.pthread_kill(main, signal.SIGUSR1)
        for _ in range(3):
            pass

    # the context's call, what it should give, what observes it and the observer
    cases = {
        "observer of a calibration": (lambda: calibration(True), calibrated, model, price_other),
        "timer during a calibration": (lambda: calibration(True), calibrated, model,
                                       lambda: time.sleep(0.005)),
        "timer moving the date during a pricing on the program's date": (
            lambda: priced(today, True), alone["today"], None, None),
        "timer moving the date during a pricing on another date": (
            lambda: priced(later, True), alone["later"], None, None),
        "observer of the putting back": (lambda: priced(later, True), alone["later"], follows,
                                         putting_back(price_other)),
        "signal handler during the putting back": (lambda: priced(later, True), alone["later"],
                                                   follows, putting_back(raise_signal)),
    }
    call, lone, observed, observe = cases[case]
    if observed is not None:
        observer = ql.Observer(observe)
        observer.registerWith(observed)
    if "moving the date" in case:
        signal.signal(signal.SIGALRM, move_the_date)
        sys.setprofile(mark)
    tries = 0
    while not any(o.startswith("refused") for o in nested | under):
        tries += 1
        assert tries < 50, (nested, under)
        if case.startswith("timer"):
            timer()
        under.add(outcome(call, lone))
        signal.setitimer(signal.ITIMER_REAL, 0)
        state["inside"] = False
        settings.evaluationDate = TODAY
    if observed is not None:
        observer.unregisterWith(observed)
    sys.setprofile(None)
    print(json.dumps({"nested": sorted(nested), "under": sorted(under),
                      "after": [priced(today) == alone["today"], priced(later) == alone["later"],
                                other.NPV() == other_alone, calibration() == calibrated,
                                settings.evaluationDate == TODAY]}))
"""

DURING_A_CALIBRATION = (
    "a pricing on March 16th, 2024 was started during a calibration on March 15th, 2024 in the "
    "same thread (by a signal handler or an observer): it would wait for that calibration, which "
    "cannot end before it; only a pricing on March 15th, 2024 can run then")
PUTTING_BACK = (
    "a pricing on March 16th, 2024 was started while its thread puts the evaluation date back to "
    "March 15th, 2024 after the pricings on March 18th, 2024 (by a signal handler or an "
    "observer): only a pricing on that date can run then")


def moved_by_a_handler(clock):
    return ("the evaluation date is March 22nd, 2024 during a pricing on %s: a signal handler "
            "run in the pricing's own thread moved it while the pricing ran, and a pricing runs "
            "on its own date only" % clock)


CASES = {
    # the case: what the nested calls may give, what the calls under them may give
    "observer of a calibration": ({DURING_A_CALIBRATION}, set()),
    "timer during a calibration": ({DURING_A_CALIBRATION, "lone value"}, set()),
    "timer moving the date during a pricing on the program's date": (
        set(), {moved_by_a_handler("March 15th, 2024"), "lone value"}),
    "timer moving the date during a pricing on another date": (
        set(), {moved_by_a_handler("March 18th, 2024"), "lone value"}),
    "observer of the putting back": ({PUTTING_BACK}, set()),
    "signal handler during the putting back": ({PUTTING_BACK}, set()),
}


# Before, the pricings refused inside a calibration were said to be started
# "during a pricing on March 15th, 2024", those refused while the date was put
# back "while its thread moves the evaluation date to March 15th, 2024 for
# another pricing", and a pricing whose date a signal handler of its own thread
# moved was told "an observer of the date or another thread moved it".
# Cost on an idle 8-core machine, its 6 cases together: 9 s of processor time, 9 s of wall time.
@pytest.mark.parametrize("case", list(CASES))
def test_a_refusal_in_a_call_of_its_own_thread_names_what_the_thread_was_doing(tmp_path, case):
    result = run_apart(SWAP + OWN_THREAD, tmp_path, case)
    assert result.returncode == 0, result.stderr[-3000:]
    told = json.loads(result.stdout.split("\n")[-2])
    nested, under = CASES[case]
    refused = lambda texts: {t if t == "lone value" else "refused: " + t for t in texts}
    assert set(told["nested"]) <= refused(nested), told
    assert set(told["under"]) <= refused(under) | {"lone value"}, told
    assert any(o.startswith("refused") for o in told["nested"] + told["under"]), told
    assert told["after"] == [True] * 5, told
