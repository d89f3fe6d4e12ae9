"""Payoffs shared by pricings that run at once.

Two swaps, each with coupons and legs of its own, over the same payoff
objects, priced at once from two threads while a third evaluates the same
payoffs one scenario at a time: every value is the one each gives alone,
whatever the payoffs keep while they evaluate (a formula its variables, a
window or a date list its placing on the grid). An observer of the date that
prices, in the pricing's own thread, a swap sharing them gives its lone value
too, and Ctrl-C ends a pricing waiting for payoffs another thread's pricing
holds. The threads run in a process of their own, so that a hang fails the
test instead of the run.
"""
import pytest

from conftest import run_apart

SHARED = """
    import sys
    import threading
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY
    from structured_support import make_archive
    kind, rounds = sys.argv[1], int(sys.argv[2])
    settings = ql.Settings.instance()
    cal, dc = ql.NullCalendar(), ql.Actual365Fixed()
    day = TODAY + 1
    archive = make_archive("a.npz", 400, ref=day)
    d = archive["grid"].dates()

    def formula(text, **entries):
        local = m.MathExpressionLocalDictionary()
        for name, entry in entries.items():
            if isinstance(entry, float):
                m.VariableDictionary.add(local, name, entry)
            else:
                local.add(name, entry)
        return m.core_MathExpressionPayoffMC(text, local)

    def hw():
        return m.core_IndexPayoffMC("HW")

    def window(k, inner=None):
        return m.core_AverageBetweenDatesPayoffMC(inner or hw(), d[0] + 3 * k, d[0] + 3 * k + 150)

    settings.evaluationDate = day
    payoffs = {
        "formula": lambda k: formula("HW * 2 + k", k=0.001 * k),
        "window": window,
        "formula condition": lambda k: m.core_ConditionPayoffMC(
            m.core_MathExpressionConditionMC("HW > 0.03 + %d / 1000" % k), hw(),
            m.core_ConstantPayoffMC(0.0)),
        "window over a formula": lambda k: window(k, formula("HW * 2 + k", k=0.001 * k)),
        "formula over windows": lambda k: formula("a - b", a=window(k), b=window(k + 5)),
        "date condition": lambda k: m.core_ConditionPayoffMC(
            m.core_DatesConditionMC(m.core_RelationalConditionMC(hw(), ">", 0.03),
                                    [d[1] + k, d[3] + k], "or"), hw(), m.core_ConstantPayoffMC(0.0)),
        "index": lambda k: hw(),
        "date list": lambda k: m.core_AverageDatesPayoffMC(hw(), [d[1] + k, d[2] + 2 * k]),
    }[kind]
    shared = [payoffs(k) for k in range(20)]

    def swap(shift):
        # fixings three days apart, inside the windows
        coupons = [m.core_ReturnCouponMC(d[12], 1e6, d[0] + 110 + 3 * k + shift, p, cal, dc)
                   for k, p in enumerate(shared)]
        pay = [m.core_ReturnCouponMC(d[12], 1e6, d[1], hw(), cal, dc)]
        s = m.core_StructuredSwap(m.core_VanillaLegInfo(pay, ql.KRWCurrency()),
                                  m.core_VanillaLegInfo(coupons, ql.KRWCurrency()))
        s._setPricingParams_Scen(archive["path"], "DF", "DF")
        return s

    swaps = [swap(0), swap(7)]
    readings = [(p, 13 + k % 5, d[6] + k) for k, p in enumerate(shared)]

    def read():
        return [p.calculate_path(s, date, archive["res"]) for p, s, date in readings]

    alone = [s.NPV() for s in swaps]
    read_alone = read()
    settings.evaluationDate = TODAY
    start = threading.Barrier(3)
    failures = []

    def run(i):
        try:
            for _ in range(rounds):
                start.wait()
                if i < 2:
                    swaps[i].recalculate()
                    got, want = swaps[i].NPV(), alone[i]
                else:
                    got, want = read(), read_alone
                if got != want:
                    failures.append((i, got, want))
        except BaseException as e:
            failures.append((i, repr(e)))
            start.abort()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[:3]

    # an observer of the date that prices, in the pricing's own thread, the
    # other swap while the date moves for the first: both give their lone values
    nested = []

    def update():
        if settings.evaluationDate == day and not nested:
            nested.append(None)
            swaps[1].recalculate()
            nested[0] = swaps[1].NPV()

    follows = ql.FlatForward(0, ql.NullCalendar(), 0.03, ql.Actual365Fixed())
    observer = ql.Observer(update)
    observer.registerWith(follows)
    swaps[0].recalculate()
    assert (swaps[0].NPV(), nested) == (alone[0], [alone[1]]), (swaps[0].NPV(), nested, alone)
    assert settings.evaluationDate == TODAY
    print("ok")
"""


# Cost on an idle 8-core machine, its 8 cases together: 6 s of processor time, 6 s of wall time.
@pytest.mark.parametrize("kind", ["formula", "window", "formula condition",
                                  "window over a formula", "formula over windows",
                                  "date condition", "index", "date list"])
def test_pricings_at_once_over_shared_payoffs_give_their_lone_values(tmp_path, kind):
    result = run_apart(SHARED, tmp_path, kind, 10)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.split()[-1] == "ok"


CTRL_C_WAIT = """
    import time
    from concurrent.futures import ThreadPoolExecutor
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, interrupted_after
    from structured_support import make_archive
    settings = ql.Settings.instance()
    settings.evaluationDate = TODAY
    cal, dc = ql.NullCalendar(), ql.Actual365Fixed()
    archive = make_archive("a.npz", 150000)
    d = archive["grid"].dates()
    shared = [m.core_MathExpressionPayoffMC("HW * 2 + %d" % k) for k in range(120)]

    def swap(payoffs):
        coupons = [m.core_ReturnCouponMC(d[12], 1e6, d[2] + k, p, cal, dc)
                   for k, p in enumerate(payoffs)]
        pay = [m.core_ReturnCouponMC(d[12], 1e6, d[1], m.core_IndexPayoffMC("HW"), cal, dc)]
        s = m.core_StructuredSwap(m.core_VanillaLegInfo(pay, ql.KRWCurrency()),
                                  m.core_VanillaLegInfo(coupons, ql.KRWCurrency()))
        s._setPricingParams_Scen(archive["path"], "DF", "DF")
        return s

    long, short = swap(shared), swap(shared[:1])
    started = time.monotonic()
    long_alone = long.NPV()
    print("long pricing", time.monotonic() - started)
    short_alone = short.NPV()
    with ThreadPoolExecutor(1) as pool:
        running = pool.submit(lambda: (long.recalculate(), time.monotonic(), long.NPV())[1:])
        time.sleep(0.1)
        late, sent = interrupted_after(0.1, short.recalculate)
        ended, value = running.result()
    assert late < 1.0 and sent + late < ended, (late, ended - sent)
    assert value == long_alone and short.NPV() == short_alone
    print("the wait stopped after", late)
"""


# Cost on an idle 8-core machine: 2 s of processor time, 2 s of wall time.
def test_ctrl_c_ends_a_pricing_waiting_for_shared_payoffs(tmp_path):
    result = run_apart(CTRL_C_WAIT, tmp_path)
    assert result.returncode == 0, result.stderr[-3000:]
    assert "the wait stopped after" in result.stdout
