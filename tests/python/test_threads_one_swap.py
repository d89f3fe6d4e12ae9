"""One swap used by several threads, fixings stored while pricings read them,
and calls made in the thread of a running pricing.

Calls of several threads on one swap (pricings, reads of its results, set-ups)
come one after the other: each gives what it gives alone, a read after a
set-up gives the new set-up's value, and Ctrl-C ends a wait for the swap. A
store of fixings waits for the pricings reading fixings, so none of them is
refused falsely. A call made in the thread of a running pricing (an observer,
a signal handler) that would wait for it is refused at once, naming what it
would wait for. The threads run in a process of their own, so that a crash or
a hang fails the test instead of the run.
"""
import json

import pytest

from conftest import run_apart


def ran_to_the_end(script, tmp_path, *args):
    """the script, after the swap's builders, run in a process of its own with `args`: its
    last line"""
    result = run_apart(SWAP + script, tmp_path, *args)
    assert result.returncode == 0, result.stderr[-3000:]
    return result.stdout.split("\n")[-2]

# the swap of these tests: a formula coupon received against HW paid
SWAP = """
    import threading
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY
    from structured_support import make_archive
    settings = ql.Settings.instance()
    settings.evaluationDate = TODAY
    cal, dc = ql.NullCalendar(), ql.Actual365Fixed()

    def swap_over(archive, formulas=1, received=None, coupons=None):
        # HW paid against `coupons`, or coupons over `received` (fixing date, payoff)
        # pairs, or over formulas
        d = archive["grid"].dates()
        received = received or [(d[6] + k, m.core_MathExpressionPayoffMC("HW * 2 + %d" % k))
                                for k in range(formulas)]
        coupons = coupons or [m.core_ReturnCouponMC(d[12], 1e6, day, payoff, cal, dc)
                              for day, payoff in received]
        pay = [m.core_ReturnCouponMC(d[12], 1e6, d[1], m.core_IndexPayoffMC("HW"), cal, dc)]
        legs = (m.core_VanillaLegInfo(pay, ql.KRWCurrency()),
                m.core_VanillaLegInfo(coupons, ql.KRWCurrency()))
        s = m.core_StructuredSwap(*legs)
        s._setPricingParams_Scen(archive["path"], "DF", "DF")
        return s, legs

    def results(s, legs):
        return (s.NPV(), s.errorEstimate(), s.valuationDate(), s._get_result_value("accrual"),
                legs[0]._get_result_value("leg_npv"), legs[1]._get_result_value("leg_npv"))

    def compared_while_pricing(s, reads, pricings):
        # each read called in turn while another thread prices `s` `pricings` times,
        # compared with its lone value, and again afterwards; how many were made meanwhile
        alone = {name: read() for name, read in reads.items()}
        done = threading.Event()

        def price():
            for _ in range(pricings):
                s.recalculate()
            done.set()

        pricing = threading.Thread(target=price)
        pricing.start()
        count, wrong = 0, []
        while not done.is_set():
            for name, read in reads.items():
                try:
                    got = read()
                except Exception as e:
                    got = repr(e)
                if got != alone[name]:
                    wrong.append((name, got))
                count += 1
        pricing.join()
        assert not wrong, (len(wrong), count, wrong[:5])
        assert {name: read() for name, read in reads.items()} == alone
        return count
"""

# Four threads pricing and reading one swap, released together: before, a
# crash ("malloc(): unaligned tcache chunk detected", SIGSEGV) or "NPV not
# provided". Then one thread setting the swap up on one archive or another
# and reading it while three others price and read it: the setting thread
# reads the value of the archive it set up, the others one of the two.
ONE_SWAP = """
    a, b = make_archive("a.npz", 2000), make_archive("b.npz", 1500)
    s, legs = swap_over(a)
    alone = results(s, legs)
    s._setPricingParams_Scen(b["path"], "DF", "DF")
    alone_b = results(s, legs)
    s._setPricingParams_Scen(a["path"], "DF", "DF")
    assert alone[0] != alone_b[0]
    start = threading.Barrier(4)
    failures = []

    def price(i, rounds, setting):
        try:
            for r in range(rounds):
                start.wait()
                if setting:
                    on_b = r % 2 == 1
                    s._setPricingParams_Scen((b if on_b else a)["path"], "DF", "DF")
                    got = results(s, legs)
                    if got != (alone_b if on_b else alone):
                        failures.append(("set-up", r, got))
                else:
                    # each call reads one set-up's results; the setting thread may change
                    # the set-up between two calls
                    s.recalculate()
                    got = results(s, legs)
                    if (got != alone if not sets_up else
                            any(g not in (x, y) for g, x, y in zip(got, alone, alone_b))):
                        failures.append((i, r, got))
        except BaseException as e:
            failures.append((i, repr(e)))
            start.abort()

    for sets_up, rounds in ((False, 150), (True, 60)):
        threads = [threading.Thread(target=price, args=(i, rounds, sets_up and i == 0))
                   for i in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        assert not failures, failures[:3]
        start.reset()
        s._setPricingParams_Scen(a["path"], "DF", "DF")

    # a read right after a set-up, while another thread prices the swap: the new set-up's value
    for r in range(20):
        target, value = (b, alone_b) if r % 2 == 0 else (a, alone)
        s._setPricingParams_Scen(target["path"], "DF", "DF")
        other = threading.Thread(target=s.recalculate)
        other.start()
        got = s.NPV()
        other.join()
        assert (got, s.NPV()) == (value[0], value[0]), (r, got, value[0])

    # an observer of the swap, notified once a set-up or a pricing has freed it, reads it
    seen = []
    observer = ql.Observer(lambda: seen.append(s.NPV()))
    observer.registerWith(s)
    s._setPricingParams_Scen(b["path"], "DF", "DF")
    s.recalculate()
    assert seen == [alone_b[0], alone_b[0]], seen
    print("ok")
"""


# Cost on an idle 8-core machine: 2 s of processor time, 2 s of wall time.
def test_one_swap_priced_read_and_set_up_from_several_threads(tmp_path):
    assert ran_to_the_end(ONE_SWAP, tmp_path) == "ok"


# Ctrl-C in the main thread waiting for a swap that another thread prices:
# KeyboardInterrupt within a second, before that pricing ends, and then both
# give their lone values.
CTRL_C = """
    import time
    from concurrent.futures import ThreadPoolExecutor
    from conftest import interrupted_after
    a = make_archive("a.npz", 150000)
    s, legs = swap_over(a, formulas=120)
    alone = results(s, legs)
    with ThreadPoolExecutor(1) as pool:
        running = pool.submit(lambda: (s.recalculate(), time.monotonic(), results(s, legs))[1:])
        time.sleep(0.1)
        late, sent = interrupted_after(0.1, s.NPV)
        ended, value = running.result()
    assert late < 1.0 and sent + late < ended, (late, ended - sent)
    assert value == alone and results(s, legs) == alone
    s.recalculate()
    assert results(s, legs) == alone
    print("the wait stopped after", late)
"""


# Cost on an idle 8-core machine: 3 s of processor time, 3 s of wall time.
def test_ctrl_c_ends_a_wait_for_a_swap_another_thread_prices(tmp_path):
    assert ran_to_the_end(CTRL_C, tmp_path).startswith("the wait stopped after")


# Calls made in the main thread during its own pricing of `s`: by an observer
# of the date (while the pricing moves it) and by a signal handler (while the
# pricing runs). On the same swap, a call cannot wait for the call under it
# and is refused, naming the swap; a swap set up on another date would wait
# for the pricing under it (a handler's hung for ever) and is refused, naming
# both dates. The pricing under them gives its lone value, and so does each
# swap afterwards.
SAME_THREAD = """
    import signal
    import time
    from structured_support import rate_swaps_after
    (other, _), (other_alone, _) = rate_swaps_after(TODAY, ("c.npz", "d.npz"))
    settings.evaluationDate = TODAY + 3
    a = make_archive("a.npz", 150000, ref=TODAY + 3)
    s, legs = swap_over(a, formulas=120)
    alone = results(s, legs)
    settings.evaluationDate = TODAY
    in_use = (
        "swap StructuredSwap(pay leg of 1 cash flow paid 2025-03-18 to 2025-03-18, receive leg "
        "of 120 cash flows paid 2025-03-18 to 2025-03-18) is in use by a call this thread has "
        "not finished (a call started while it runs): a swap, its legs and its coupons serve "
        "one call at a time (a pricing, a read of their results, a set-up), and a call cannot "
        "wait for another of its own thread")
    other_date = (
        "a pricing on March 16th, 2024 was started during a pricing on March 18th, 2024 in the "
        "same thread (by a signal handler or an observer): it would wait for that pricing, which "
        "cannot end before it; only a pricing on March 18th, 2024 can run then")
    during_move = (
        "a pricing on March 16th, 2024 was started while its thread moves the evaluation date "
        "to March 18th, 2024 for another pricing (by a signal handler or an observer): only a "
        "pricing on that date can run then")
    calls = {"NPV": lambda: s.NPV(), "recalculate": lambda: s.recalculate(),
             "set-up": lambda: s._setPricingParams_Scen(a["path"], "DF", "DF"),
             "other date": lambda: other.NPV()}
    expected = [("NPV", in_use), ("recalculate", in_use), ("set-up", in_use)]

    def attempt(told):
        for name, call in calls.items():
            try:
                call()
                told.append((name, "ran"))
            except RuntimeError as e:
                told.append((name, str(e)))

    # an observer of the date, called while the pricing moves it
    told = []
    follows = ql.FlatForward(0, ql.NullCalendar(), 0.03, ql.Actual365Fixed())
    observer = ql.Observer(lambda: attempt(told) if settings.evaluationDate == TODAY + 3 else None)
    observer.registerWith(follows)
    s.recalculate()
    observer.unregisterWith(follows)
    assert told == expected + [("other date", during_move)], told
    assert results(s, legs) == alone and settings.evaluationDate == TODAY

    # a signal handler run while the pricing moves the date (raised by an
    # observer of the move, run at its next bytecode)
    told = []
    signal.signal(signal.SIGUSR2, lambda *_: attempt(told))

    def raise_signal():
        if settings.evaluationDate == TODAY + 3 and not told:
            signal.pthread_kill(threading.main_thread().ident, signal.SIGUSR2)
            for _ in range(3):
                pass

    observer = ql.Observer(raise_signal)
    observer.registerWith(follows)
    s.recalculate()
    observer.unregisterWith(follows)
    assert told == expected + [("other date", during_move)], told
    assert results(s, legs) == alone and settings.evaluationDate == TODAY

    # a signal handler, run by the pricing's interrupt check
    told = []
    signal.signal(signal.SIGUSR1, lambda *_: attempt(told))
    threading.Timer(0.05, lambda: signal.pthread_kill(threading.main_thread().ident,
                                                     signal.SIGUSR1)).start()
    started = time.monotonic()
    s.recalculate()
    assert told == expected + [("other date", other_date)], told
    assert results(s, legs) == alone and settings.evaluationDate == TODAY
    print("priced in", time.monotonic() - started)
    assert other.NPV() == other_alone
    s.recalculate()
    assert results(s, legs) == alone
    print("ok")
"""


# Cost on an idle 8-core machine: 3 s of processor time, 3 s of wall time.
def test_a_call_in_the_thread_of_a_running_pricing_is_refused_at_once(tmp_path):
    assert ran_to_the_end(SAME_THREAD, tmp_path) == "ok"


# Three threads each pricing a swap over windows that read HW's past days'
# fixings at every set-up, while the main thread stores fixings of HW dated
# before every window (one at a time and in lists, new and overwritten): each
# pricing gives its lone value. Before, most were refused "Missing HW fixing
# for ..." although the fixing was stored, and some runs crashed. A store in
# the thread of a pricing reading fixings (a signal handler) is refused, and
# the pricing gives its lone value.
FIXINGS = """
    import signal
    ref = TODAY
    a = make_archive("a.npz", 300)
    d = a["grid"].dates()
    hw = m.core_IndexPayoffMC("HW")
    past = [ref - k for k in range(1, 330)]
    hw.addFixings(past, [0.03 + 0.0001 * (k % 7) for k in range(len(past))])

    def window_swap(shift):
        return swap_over(a, received=[(d[6] + shift, m.core_AverageBetweenDatesPayoffMC(
            m.core_IndexPayoffMC("HW"), ref - 300 + j + shift, d[3] + j)) for j in range(20)])

    swaps = [window_swap(shift) for shift in range(3)]
    alone = [results(*sl) for sl in swaps]
    failures = []
    done = threading.Event()

    def price(i):
        try:
            for _ in range(50):
                swaps[i][0].recalculate()
                got = results(*swaps[i])
                if got != alone[i]:
                    failures.append((i, got))
        except BaseException as e:
            failures.append((i, repr(e)))

    threads = [threading.Thread(target=price, args=(i,)) for i in range(3)]
    for t in threads:
        t.start()
    stores = 0
    while any(t.is_alive() for t in threads):
        j = stores % 60
        hw.addFixing(ref - 401 - j, 0.03 + 0.001 * (stores % 3), True)
        hw.addFixings([ref - 501 - j, ref - 502 - j], [0.02, 0.021], True)
        # a thousand days at most, clear of the day the handler stores below
        m.core_IndexPayoffMC("hw").addFixing(ref - 601 - stores % 1000, 0.025)
        stores += 1
    for t in threads:
        t.join()
    assert not failures, failures[:3]
    assert stores > 10, stores
    assert hw.fixing(ref - 401) in (0.03, 0.031, 0.032) and hw.fixing(ref - 601 - (stores - 1) % 1000) == 0.025

    told = []

    def store_in_handler(*_):
        try:
            hw.addFixing(ref - 2000, 0.03)
            told.append("stored")
        except RuntimeError as e:
            told.append(str(e))

    signal.signal(signal.SIGUSR1, store_in_handler)
    # every pricing holds the fixings for reading, whether its payoffs read any or not
    s, legs = swap_over(make_archive("big.npz", 150000), formulas=120)
    big_alone = results(s, legs)
    threading.Timer(0.05, lambda: signal.pthread_kill(threading.main_thread().ident,
                                                     signal.SIGUSR1)).start()
    s.recalculate()
    assert told == [
        "QuantLib's fixing history is in use by a pricing this thread has not finished (a store "
        "started while it runs): fixings are stored between the pricings that read them, and a "
        "store and a pricing cannot wait for each other in one thread"], told
    assert results(s, legs) == big_alone
    hw.addFixing(ref - 2000, 0.03)
    assert hw.fixing(ref - 2000) == 0.03
    print("ok", stores)
"""


# Cost on an idle 8-core machine: 3 s of processor time, 3 s of wall time.
def test_fixings_stored_while_pricings_read_them(tmp_path):
    assert ran_to_the_end(FIXINGS, tmp_path).startswith("ok")


# Waits served in the order they began. A thread pricing `s` in a loop (each
# pricing about 10 ms) while another thread reads `s`: before, the read waited
# through the whole loop (919 pricings in 10 s), the looping thread taking the
# swap again, with the GIL held, before the waiter woke; likewise a pricing on
# another date waited through every pricing on the running date. Now each
# gets its turn after the calls that came before it, and gives its lone value.
# The loops end by themselves LOOPED pricings after the waiter started, so that
# one passed over for ever is served then, and the count of the pricings it
# waited through tells (no clock).
TURNS = """
    import time
    a = make_archive("a.npz", 20000)
    swaps = [swap_over(a, formulas=20) for _ in range(3)]
    s, legs = swaps[0]
    alone = results(s, legs)
    settings.evaluationDate = TODAY + 1
    other, other_legs = swap_over(make_archive("b.npz", 2000, ref=TODAY + 1))
    other_alone = results(other, other_legs)
    settings.evaluationDate = TODAY
    LOOPED = 100
    stop = threading.Event()
    priced, cap = [0], [0]

    def loop(swap):
        while not stop.is_set() and priced[0] < cap[0]:
            swap.recalculate()
            priced[0] += 1

    def waited(call, looped):
        # `call` in a thread of its own while a thread each prices the swaps `looped` again
        # and again: the pricings of the loops made while it waited, and what it gave
        stop.clear()
        priced[0], cap[0] = 0, float("inf")
        loops = [threading.Thread(target=loop, args=(w,)) for w in looped]
        for t in loops:
            t.start()
        while priced[0] < 3 * len(loops):
            time.sleep(0.001)
        cap[0] = priced[0] + LOOPED * len(loops)
        got = []
        waiter = threading.Thread(target=lambda: got.append((priced[0], call(), priced[0])))
        waiter.start()
        waiter.join()
        stop.set()
        for t in loops:
            t.join()
        return got[0][2] - got[0][0], got[0][1]

    for looped in ([s], [s, s, s]):
        meanwhile, value = waited(s.NPV, looped)
        assert value == alone[0] and meanwhile <= 2 * len(looped), (meanwhile, value)
    for looped in ([s], [x for x, _ in swaps]):
        meanwhile, _ = waited(other.recalculate, looped)
        assert meanwhile <= 2 * len(looped) and results(other, other_legs) == other_alone, (
            meanwhile)
    assert settings.evaluationDate == TODAY and results(s, legs) == alone
    print("ok")
"""


# Cost on an idle 8-core machine: 1 s of processor time, 1 s of wall time.
def test_a_waiting_call_is_served_before_later_calls_of_a_thread_pricing_in_a_loop(tmp_path):
    assert ran_to_the_end(TURNS, tmp_path) == "ok"


# The values a pricing writes in a coupon, read from the main thread while
# another thread prices the coupon's swap again and again: before, a sixth of
# the reads gave a pricing's values midway (no error); now every read waits
# for the pricing running and gives the lone values.
COUPON_READS = """
    a = make_archive("a.npz", 20000)
    s, legs = swap_over(a, formulas=20)
    coupons = [m.as_couponMC(legs[1].coupons()[0]), m.as_couponMC(legs[0].coupons()[0])]

    def read(c):
        return (c.pv(), c.amount(), c.discount(), c.accruedAmount(), c._get_result_value("pv"),
                c._get_result_value("calculated_value"), tuple(c.accumulate_amounts()),
                tuple(c.accumulate_discounts()))

    s.NPV()
    reads = {"receive coupon": lambda: read(coupons[0]), "pay coupon": lambda: read(coupons[1])}
    # each read waits for the pricing running, then goes before the next
    count = compared_while_pricing(s, reads, 40)
    assert count > 2, count
    print("ok", count)
"""


# Cost on an idle 8-core machine: 1 s of processor time, 1 s of wall time.
def test_a_coupon_read_during_a_pricing_of_its_swap_gives_the_values_after_it(tmp_path):
    assert ran_to_the_end(COUPON_READS, tmp_path).startswith("ok")


# QuantLib's own reads of a coupon (the plain cash flow a leg gives back, which
# does not wait for a pricing): its amount and the leg's value by
# CashFlows.npv, read from the main thread while another thread prices the
# swap again and again. Before, most reads gave a scenario's amount (55,954.64
# or 69,067.89 against 60,152.53) with no error; now each gives a finished
# pricing's values, the lone ones.
QUANTLIB_READS = """
    a = make_archive("a.npz", 20000)
    s, legs = swap_over(a, formulas=20)
    received = legs[1].coupons()
    curve = ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.03, dc))

    s.NPV()
    reads = {"amount": received[0].amount,
             "CashFlows.npv": lambda: ql.CashFlows.npv(received, curve, False, TODAY, TODAY)}
    count = compared_while_pricing(s, reads, 40)
    assert count > 2, count
    print("ok", count)
"""


# Cost on an idle 8-core machine: 2 s of processor time, 2 s of wall time.
def test_quantlib_reads_of_a_coupon_during_a_pricing_give_a_finished_pricings_values(tmp_path):
    assert ran_to_the_end(QUANTLIB_READS, tmp_path).startswith("ok")


# A whole leg read in one QuantLib call (CashFlows.npv on a curve and at a yield,
# over the receive leg's 40 formula coupons) from the main thread, while another thread
# sets the swap up on one archive, then on the other, and prices it, in a loop.
# Every read gives the leg of one finished pricing: archive a's or archive b's
# (another seed), or, where every other pricing is refused (archive b makes
# every amount infinite), the zeros a refused pricing leaves. Before, about one
# read in a thousand summed some coupons of one pricing and the rest of the
# other (or zeros and values): a pricing's end published its coupons one after
# another while the read summed them.
LEG_IN_ONE_CALL = """
    import json
    import sys
    READS = %d
    refused = sys.argv[1] == "every other pricing refused"
    a = make_archive("a.npz", 2000, formulas=[("X", "x1 * 0 + 1")])
    b = make_archive("b.npz", 2000, formulas=[("X", "x1 * 0" if refused else "x1 * 0 + 1")],
                     seed=11)
    d = a["grid"].dates()
    s, legs = swap_over(a, received=[(d[6] + k, m.core_MathExpressionPayoffMC(
        "(HW * 2 + %%d) / X" %% k)) for k in range(40)])
    received = legs[1].coupons()
    curve = ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.03, dc))
    rate = ql.InterestRate(0.03, dc, ql.Compounded, ql.Annual)
    reads = {"CashFlows.npv": lambda: ql.CashFlows.npv(received, curve, False, TODAY, TODAY),
             "CashFlows.npv at a yield": lambda: ql.CashFlows.npv(received, rate, False, TODAY,
                                                                  TODAY)}

    def priced_over(archive):
        s._setPricingParams_Scen(archive["path"], "DF", "DF")
        try:
            s.NPV()
        except RuntimeError as e:
            if not (refused and "inf" in str(e)):
                raise

    # what a read may give: the leg after a pricing over each archive, alone
    alone = {}
    for archive in (b, a):
        priced_over(archive)
        for name, read in reads.items():
            alone.setdefault(name, set()).add(read())
    assert all(len(values) == 2 for values in alone.values()), alone
    assert (0.0 in alone["CashFlows.npv"]) == refused, alone

    stop, pricings, failures = threading.Event(), [0], []

    def price():
        try:
            while not stop.is_set():
                priced_over((a, b)[pricings[0] %% 2])
                pricings[0] += 1
        except Exception as e:
            failures.append(repr(e))

    thread = threading.Thread(target=price)
    thread.start()
    count, mixed = 0, []
    while count < READS and not failures:
        for name, read in reads.items():
            got = read()
            if got not in alone[name]:
                mixed.append((name, got))
        count += 1
    stop.set()
    thread.join()
    print(json.dumps({"reads": count, "mixed": len(mixed), "first": mixed[:3],
                      "pricings": pricings[0], "failures": failures}))
"""


# Cost on an idle 8-core machine, its 2 cases together: 5 s of processor time, 4 s of wall time.
@pytest.mark.parametrize("case", ["two archives", "every other pricing refused"])
def test_a_leg_read_in_one_call_sees_one_finished_pricing(tmp_path, case):
    reads = 20000
    result = run_apart(SWAP + LEG_IN_ONE_CALL % reads, tmp_path, case)
    assert result.returncode == 0, result.stderr[-3000:]
    told = json.loads(result.stdout.split("\n")[-2])
    assert told["failures"] == [] and told["mixed"] == 0, told
    assert told["reads"] == reads and told["pricings"] >= 20, told


# Swaps sharing a leg or a coupon price one after the other: before, one of
# each pair priced at once was refused ("… is in use by a call of another
# thread, which may be waiting for …"), and so were some pricings while other
# threads read a leg's value; the refusal is meant for calls nested in a call
# of their own thread. Two swaps over two legs in opposite roles, two swaps
# sharing one coupon, and six threads reading a leg while the main thread
# prices its swap: every call gives its lone value.
SHARED_LEGS = """
    from conftest import at_once_in_two_threads
    a = make_archive("a.npz", 4000)
    s, legs = swap_over(a, formulas=5)
    turned = m.core_StructuredSwap(legs[1], legs[0])
    turned._setPricingParams_Scen(a["path"], "DF", "DF")
    d = a["grid"].dates()
    shared = m.core_ReturnCouponMC(d[12], 1e6, d[6], m.core_MathExpressionPayoffMC("HW * 3"),
                                   cal, dc)
    one, _ = swap_over(a, received=[(d[7], m.core_IndexPayoffMC("HW"))])
    sharing = []
    for extra in (0, 1):
        receive = [shared] + [m.core_ReturnCouponMC(d[12], 1e6, d[5], m.core_IndexPayoffMC("HW"),
                                                    cal, dc)] * extra
        pay = [m.core_ReturnCouponMC(d[12], 2e6, d[2 + extra], m.core_IndexPayoffMC("HW"), cal,
                                     dc)]
        x = m.core_StructuredSwap(m.core_VanillaLegInfo(pay, ql.KRWCurrency()),
                                  m.core_VanillaLegInfo(receive, ql.KRWCurrency()))
        x._setPricingParams_Scen(a["path"], "DF", "DF")
        sharing.append(x)

    def priced(pair):
        alone = [x.NPV() for x in pair]

        def run(i):
            try:
                pair[i].recalculate()
                return pair[i].NPV()
            except RuntimeError as e:
                return str(e)

        for r in range(20):
            assert at_once_in_two_threads(run) == alone, (r, alone)

    priced([s, turned])
    priced(sharing)

    leg_alone = legs[1]._get_result_value("leg_npv")
    value, told = s.NPV(), []
    stop = threading.Event()

    def read_leg():
        try:
            while not stop.is_set():
                got = legs[1]._get_result_value("leg_npv")
                if got != leg_alone:
                    told.append(got)
        except RuntimeError as e:
            told.append(str(e))

    readers = [threading.Thread(target=read_leg) for _ in range(6)]
    for t in readers:
        t.start()
    try:
        for _ in range(100):
            s.recalculate()
            assert s.NPV() == value
    finally:
        stop.set()
        for t in readers:
            t.join()
    assert not told, told[:3]
    print("ok")
"""


# Cost on an idle 8-core machine: 1 s of processor time, 1 s of wall time.
def test_swaps_sharing_a_leg_or_a_coupon_wait_for_each_other(tmp_path):
    assert ran_to_the_end(SHARED_LEGS, tmp_path) == "ok"


# The main thread's store of fixings waits for another thread's long pricing;
# a signal handler that runs meanwhile prices a swap that shares nothing with
# it. Before, the handler's pricing waited behind its own thread's store for
# ever; now it reads the fixings as they are (the store has stored nothing
# yet) and gives its lone value, and the store then completes.
HANDLER_DURING_STORE = """
    import signal
    import time
    big = make_archive("big.npz", 150000)
    s, legs = swap_over(big, formulas=120)
    t, t_legs = swap_over(make_archive("c.npz", 500))
    alone, t_alone = results(s, legs), results(t, t_legs)
    told, stored = [], []
    signal.signal(signal.SIGUSR1, lambda *_: told.append(
        ((t.recalculate(), results(t, t_legs))[1], len(stored))))
    pricing = threading.Thread(target=s.recalculate)
    pricing.start()
    time.sleep(0.1)
    assert pricing.is_alive()
    threading.Timer(0.1, lambda: signal.pthread_kill(threading.main_thread().ident,
                                                     signal.SIGUSR1)).start()
    hw = m.core_IndexPayoffMC("HW")
    hw.addFixing(TODAY - 5, 0.0301)
    stored.append(True)
    pricing.join()
    # the handler ran while the store waited
    assert told == [(t_alone, 0)], told
    assert hw.fixing(TODAY - 5) == 0.0301 and results(s, legs) == alone
    print("ok")
"""


# Cost on an idle 8-core machine: 2 s of processor time, 2 s of wall time.
def test_a_signal_handler_prices_while_its_threads_store_of_fixings_waits(tmp_path):
    assert ran_to_the_end(HANDLER_DURING_STORE, tmp_path) == "ok"


# A program exiting (status 3) while its daemon threads wait for a swap
# another daemon thread prices in a loop, for the date of that pricing, as a
# store of fixings, or in calculate_path over a payoff that pricing holds, or
# while a daemon thread runs calculate_path or a generation alone. Before,
# every one ended in "terminate called without an active exception" (status
# 134): Python's finalization ends a daemon thread taking the GIL back with
# pthread_exit, and the GIL was taken back in a noexcept destructor. Now the
# program ends with its own status, whatever its daemon threads do.
DAEMONS_AT_EXIT = """
    import sys
    import time
    a = make_archive("a.npz", 20000)
    formula = m.core_MathExpressionPayoffMC("HW * 2")
    s, legs = swap_over(a, received=[(a["grid"].dates()[6], formula)] + [
        (a["grid"].dates()[6] + k, m.core_MathExpressionPayoffMC("HW + %d" % k))
        for k in range(1, 20)])
    settings.evaluationDate = TODAY + 1
    other, _ = swap_over(make_archive("b.npz", 2000, ref=TODAY + 1))
    settings.evaluationDate = TODAY
    hw = m.core_IndexPayoffMC("HW")
    calls = {
        "swap": s.NPV,
        "date": other.recalculate,
        "store": lambda: hw.addFixing(TODAY - 9, 0.03, True),
        "calculate_path": lambda: formula.calculate_path(0, 3, a["res"]),
        "calculate_path alone": lambda: formula.calculate_path(0, 3, a["res"]),
        "generation": lambda: make_archive("g.npz", 3000),
    }

    def forever(call):
        def run():
            while True:
                call()
        threading.Thread(target=run, daemon=True).start()

    kind = sys.argv[1]
    if kind not in ("calculate_path alone", "generation"):
        forever(s.recalculate)
        time.sleep(0.05)
    forever(calls[kind])
    time.sleep(0.5)
    sys.exit(3)
"""


# Cost on an idle 8-core machine, its 6 cases together: 14 s of processor time, 14 s of wall time.
@pytest.mark.parametrize("kind", ["swap", "date", "store", "calculate_path",
                                  "calculate_path alone", "generation"])
def test_a_program_exits_with_its_status_whatever_its_daemon_threads_do(tmp_path, kind):
    for run in range(2):
        result = run_apart(SWAP + DAEMONS_AT_EXIT, tmp_path, kind)
        assert (result.returncode, result.stderr) == (3, ""), (run, result.stderr[-3000:])


# A program exiting (status 3) while a daemon thread's calls notify a Python
# observer whose callback sleeps 10 ms: the date a pricing moves (a curve that
# follows it observed; the swap set up on another date than the program's),
# the swap after each pricing, a store of fixings (a QuantLib index of the
# payoff's name observed), a curve's new Smith-Wilson parameters, a
# calibration (the model observed). Before, most runs aborted with "FATAL:
# exception not rethrown": Python ended the thread inside the callback, and
# QuantLib's notifyObservers caught the unwind and dropped it (and the
# exiting thread's calibration below met the daemon's, still running). Now
# the exit lets the notification running end and the thread starts no other.
# While no exit runs, the observer hears what it heard before: one call in the
# main thread notifies it as many times as it notifies, and the daemon's calls
# notify it. An atexit function that runs after the package's (registered
# before the import) makes the call again in the exiting thread, which
# notifies as usual, after a pricing on the program's date that puts back the
# date a stopped pricing may have left moved.
BEFORE_THE_IMPORT = """
    import atexit
    atexit.register(lambda: after_the_exit_began())
"""

OBSERVED_AT_EXIT = """
    import sys
    import time
    from conftest import flat, hull_white, swaption_helpers, calibrate
    s, _ = swap_over(make_archive("a.npz", 500))
    settings.evaluationDate = TODAY + 1
    other, _ = swap_over(make_archive("b.npz", 500, ref=TODAY + 1))
    settings.evaluationDate = TODAY
    index = ql.IborIndex("HW", ql.Period(1, ql.Days), 0, ql.KRWCurrency(), cal, ql.Following,
                         False, dc)
    fixings = m.core_IndexPayoffMC(index.name())
    sw = m.core_ZeroYieldCurveExt(TODAY, ["1Y", "5Y"], [0.03, 0.035], m.Interpolator1D_Linear,
                                  m.Extrapolator1D_SmithWilson, cal, dc, ql.Following,
                                  ql.Continuous)
    model = hull_white(curve=flat())
    helpers = swaption_helpers()
    # what the observer watches, the call, how many times one call notifies it (None: some)
    observed, call, once = {
        "date": (ql.FlatForward(0, cal, 0.03, dc), other.recalculate, 2),
        "swap": (other, other.recalculate, 1),
        "store": (index, lambda: fixings.addFixing(TODAY - 3, 0.03, True), 1),
        "smith-wilson": (sw, lambda: sw.setSmithwilsonParameter(0.1, 0.04), 1),
        "calibration": (model, lambda: calibrate(model, helpers),
            None),
    }[sys.argv[1]]
    heard = []
    observer = ql.Observer(lambda: (heard.append(threading.get_ident()), time.sleep(0.01)))
    observer.registerWith(observed)

    def heard_in_main_thread(call):
        before = heard.count(threading.main_thread().ident)
        call()
        return heard.count(threading.main_thread().ident) - before

    def told(times):
        assert times == once if once else times > 0, times

    told(heard_in_main_thread(call))

    def after_the_exit_began():
        time.sleep(0.1)  # the daemon thread stops at its next notification
        s.recalculate()
        assert settings.evaluationDate == TODAY, settings.evaluationDate
        told(heard_in_main_thread(call))
        print("notified after the exit began")
        time.sleep(0.1)  # a daemon thread that still runs is back in its loop

    def forever():
        while True:
            call()

    threading.Thread(target=forever, daemon=True).start()
    time.sleep(0.5)
    assert len(heard) > heard.count(threading.main_thread().ident)
    sys.exit(3)
"""


# Cost on an idle 8-core machine, its 5 cases together: 10 s of processor time, 22 s of wall time.
@pytest.mark.parametrize("observed", ["date", "swap", "store", "smith-wilson", "calibration"])
def test_a_program_exits_with_its_status_while_a_daemon_thread_notifies_a_python_observer(
        tmp_path, observed):
    for run in range(3):
        result = run_apart(BEFORE_THE_IMPORT + SWAP + OBSERVED_AT_EXIT, tmp_path, observed)
        assert (result.returncode, result.stderr) == (3, ""), (run, result.stderr[-3000:])
        assert result.stdout == "notified after the exit began\n"


# Ctrl-C while the exit waits for a daemon thread's notification that never
# ends (an observer of the swap waiting for an event no one sets): the wait is
# cut short, the stop follows (the thread is left behind, its observer never
# running Python again), then the KeyboardInterrupt is raised, which Python
# reports as any atexit function's exception, and the program exits with its
# status. Before, the exit waited for nothing.
EXIT_INTERRUPTED = """
    import os
    import signal
    import sys
    s, _ = swap_over(make_archive("a.npz", 500))
    entered, never = threading.Event(), threading.Event()
    observer = ql.Observer(lambda: (entered.set(), never.wait()))
    observer.registerWith(s)
    threading.Thread(target=s.recalculate, daemon=True).start()
    entered.wait()
    ctrl_c = threading.Timer(0.5, lambda: os.kill(os.getpid(), signal.SIGINT))
    ctrl_c.daemon = True
    ctrl_c.start()
    sys.exit(3)
"""


# Cost on an idle 8-core machine: under 1 s of processor time, 3 s of wall time.
def test_ctrl_c_ends_the_exits_wait_for_a_daemon_threads_notification(tmp_path):
    result = run_apart(SWAP + EXIT_INTERRUPTED, tmp_path)
    assert (result.returncode, result.stderr) == (3, (
        "murtaven: the exit waited for the observers other threads are notifying until "
        "KeyboardInterrupt cut its wait short, then raised SystemExit in the 1 thread still inside "
        "a notification, for 2 s; 1 thread is still inside one and left behind, as Python leaves "
        "daemon threads\n"
        "Exception ignored in atexit callback: <built-in function "
        "_close_notifications_for_exit>\nKeyboardInterrupt: \n")), result.stderr


# QuantLib's Instrument methods on a swap another thread prices in a loop. The
# swap's own (setPricingEngine, freeze, unfreeze, isExpired) hold it as its
# other calls do: before, setPricingEngine replaced the engine under the
# running pricing ("pure virtual method called", abort); each pricing gives
# its lone value or, under another engine, QuantLib's refusal. QuantLib's
# base class (ql.Instrument.setPricingEngine called on the swap) bypasses the
# swap's waits: before, it destroyed the engine under the running pricing the
# same way (status 134); now the pricing finishes on the engine it started
# with, and a pricing may give values of neither set-up. Either way the swap
# set up again prices alone.
ENGINE_WHILE_PRICING = """
    import sys
    import time
    own = sys.argv[1] == "the swap's own"
    a = make_archive("a.npz", 20000)
    s, legs = swap_over(a, formulas=20)
    alone = results(s, legs)
    engine = ql.DiscountingSwapEngine(ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.03,
                                                                                 dc)))
    s.setPricingEngine(engine)
    try:
        s.NPV()
    except RuntimeError as e:
        refusal = str(e)
    s._setPricingParams_Scen(a["path"], "DF", "DF")
    set_engine = s.setPricingEngine if own else lambda e: ql.Instrument.setPricingEngine(s, e)
    told = set()
    stop = threading.Event()

    def price():
        while not stop.is_set():
            try:
                s.recalculate()
                told.add("lone" if results(s, legs) == alone else "other")
            except RuntimeError as e:
                told.add(str(e))

    pricing = threading.Thread(target=price)
    pricing.start()
    try:
        for r in range(150):
            # set up, the swap waits for the pricing running; the next has started when
            # the engine is replaced
            s._setPricingParams_Scen(a["path"], "DF", "DF")
            time.sleep(0.003)
            set_engine(engine if r % 2 == 0 else None)
            if own:
                s.freeze()
                assert not s.isExpired()
                s.unfreeze()
    finally:
        stop.set()
        pricing.join()
    # the swap's own waits give every pricing the engine it finds; past the base
    # class, some pricings still find the scenario engine and give their lone value
    allowed = {"lone", refusal, "null pricing engine"} | (set() if own else {"other"})
    assert told <= allowed and (own or "lone" in told), told
    s._setPricingParams_Scen(a["path"], "DF", "DF")
    s.recalculate()
    assert results(s, legs) == alone
    print("ok", refusal)
"""


# Cost on an idle 8-core machine, its 2 cases together: 5 s of processor time, 5 s of wall time.
@pytest.mark.parametrize("methods", ["the swap's own", "QuantLib's base class"])
def test_quantlibs_instrument_methods_on_a_swap_another_thread_prices(tmp_path, methods):
    assert ran_to_the_end(ENGINE_WHILE_PRICING, tmp_path, methods).startswith("ok")


# A leg read in one QuantLib call over a curve that calls Python (a spread
# over a DerivedQuote's function): Python may switch threads inside the read,
# so another thread's pricing publishes between two coupons and the read mixes
# two pricings. Read under a lock that the pricing thread takes too, as
# docs/threads.md says, every read gives one pricing's leg. The pricing thread
# alternates set-ups between two archives (another seed).
PYTHON_CURVE = """
    import contextlib
    import json
    import sys
    import time
    READS = %d
    locked = sys.argv[1] == "under a lock"
    a = make_archive("a.npz", 2000)
    b = make_archive("b.npz", 2000, seed=11)
    d = a["grid"].dates()
    s, legs = swap_over(a, received=[(d[6] + k, m.core_MathExpressionPayoffMC(
        "HW * 2 + %%d" %% k)) for k in range(40)])
    received = legs[1].coupons()
    spread = ql.DerivedQuote(ql.QuoteHandle(ql.SimpleQuote(0.001)), lambda x: x * 1.0)
    curve = ql.YieldTermStructureHandle(ql.ZeroSpreadedTermStructure(
        ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.03, dc)), ql.QuoteHandle(spread)))
    lock = threading.Lock() if locked else contextlib.nullcontext()

    def read():
        with lock:
            return ql.CashFlows.npv(received, curve, False, TODAY, TODAY)

    def priced_over(archive):
        with lock:
            s._setPricingParams_Scen(archive["path"], "DF", "DF")
            s.NPV()

    alone = set()
    for archive in (b, a):
        priced_over(archive)
        alone.add(read())
    assert len(alone) == 2, alone
    stop, pricings = threading.Event(), [0]

    def price():
        while not stop.is_set():
            priced_over((a, b)[pricings[0] %% 2])
            pricings[0] += 1
            time.sleep(0.0005)  # Python's lock is not fair: the reader gets its turns

    thread = threading.Thread(target=price)
    thread.start()
    count, mixed = 0, 0
    while (count < READS or pricings[0] < 40) and not (mixed and not locked):
        mixed += read() not in alone
        count += 1
        if locked:
            time.sleep(0.0001)  # and the pricing thread gets its own
    stop.set()
    thread.join()
    print(json.dumps({"reads": count, "mixed": mixed, "pricings": pricings[0]}))
"""


# Cost on an idle 8-core machine, its 2 cases together: 8 s of processor time, 8 s of wall time.
@pytest.mark.parametrize("read", ["in one call", "under a lock"])
def test_a_leg_read_over_a_curve_calling_python(tmp_path, read):
    reads = 60000 if read == "in one call" else 5000
    result = run_apart(SWAP + PYTHON_CURVE % reads, tmp_path, read)
    assert result.returncode == 0, result.stderr[-3000:]
    told = json.loads(result.stdout.split("\n")[-2])
    if read == "under a lock":
        assert told["mixed"] == 0 and told["reads"] >= reads, told
    else:
        # the mixing the page describes: seen within the reads
        assert told["mixed"] > 0, told


# A coupon shared by swaps X and Y holds the values of the last pricing that
# finished with it: after X is priced over one archive and then Y over
# another, a one-call read of X's leg sums X's own coupon from X's pricing and
# the shared one from Y's, while X's leg_npv stays X's own.
SHARED_COUPON = """
    a, b = make_archive("a.npz", 2000), make_archive("b.npz", 2000, seed=11)
    d = a["grid"].dates()
    shared = m.core_ReturnCouponMC(d[12], 1e6, d[6], m.core_MathExpressionPayoffMC("HW * 3"),
                                   cal, dc)
    own = m.core_ReturnCouponMC(d[11], 1e6, d[5], m.core_IndexPayoffMC("HW"), cal, dc)
    x, x_legs = swap_over(a, coupons=[own, shared])
    y, y_legs = swap_over(b, coupons=[shared])
    curve = ql.YieldTermStructureHandle(ql.FlatForward(TODAY, 0.03, dc))
    received = x_legs[1].coupons()

    def one_call():
        return ql.CashFlows.npv(received, curve, False, TODAY, TODAY)

    def npv_of(amounts):
        flows = [ql.SimpleCashFlow(v, c.date()) for v, c in zip(amounts, (own, shared))]
        return ql.CashFlows.npv(flows, curve, False, TODAY, TODAY)

    x.recalculate()
    x_amounts, x_leg_npv = (own.amount(), shared.amount()), x_legs[1]._get_result_value("leg_npv")
    assert one_call() == npv_of(x_amounts)
    y.recalculate()
    y_shared = shared.amount()
    assert y_shared != x_amounts[1]
    assert (own.amount(), shared.amount()) == (x_amounts[0], y_shared)
    assert one_call() == npv_of((x_amounts[0], y_shared)) != npv_of(x_amounts)
    assert x_legs[1]._get_result_value("leg_npv") == x_leg_npv
    x.recalculate()
    assert one_call() == npv_of(x_amounts)
    print("ok")
"""


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_a_coupon_shared_by_two_swaps_holds_the_last_pricing_that_finished_with_it(tmp_path):
    assert ran_to_the_end(SHARED_COUPON, tmp_path) == "ok"


# What a pricing of swap X leaves when it stops, a row per way it stops. One
# rule before its work begins (Ctrl-C in any wait, a refusal in place of a
# wait): X's legs and coupons are as they were, the previous pricing's. One in
# its work (Ctrl-C while it prices, a refusal of its numbers): no results.
# Before, a pricing stopped while waiting for a formula another swap's pricing
# held left no results, while the other waits left the previous ones. After
# every row X, set up again, prices its lone value.
STOPS = """
    import json
    import sys
    import time
    from conftest import interrupted_after
    way = sys.argv[1]
    # X over a short archive (or a long one, to be stopped while it prices); the
    # refusing archive makes X's formula coupon infinite
    a = make_archive("a.npz", 2000, formulas=[("X", "x1 * 0 + 1")])
    long = make_archive("long.npz", 150000, formulas=[("X", "x1 * 0 + 1")])
    refusing = make_archive("r.npz", 2000, formulas=[("X", "x1 * 0")], seed=11)
    settings.evaluationDate = TODAY + 1
    next_day = make_archive("n.npz", 150000, ref=TODAY + 1)
    dn = next_day["grid"].dates()
    z, _ = swap_over(next_day, received=[(dn[6] + k % 150, m.core_MathExpressionPayoffMC(
        "HW * 2 + %d" % k)) for k in range(300)])
    settings.evaluationDate = TODAY
    d = a["grid"].dates()
    formula = m.core_MathExpressionPayoffMC("HW * 2 / X")
    shared = m.core_ReturnCouponMC(d[12], 1e6, d[7], m.core_IndexPayoffMC("HW"), cal, dc)
    mine = m.core_ReturnCouponMC(d[12], 1e6, d[6], formula, cal, dc)
    x, legs = swap_over(a, coupons=[mine, shared] + [m.core_ReturnCouponMC(
        d[12], 1e6, d[6] + k % 150, m.core_MathExpressionPayoffMC("HW * 5 + %d" % k), cal, dc)
        for k in range(200)])
    # what another thread prices meanwhile: a swap sharing X's coupon, or its formula
    sharing_coupon, _ = swap_over(long, coupons=[shared] + [
        m.core_ReturnCouponMC(d[12], 1e6, d[6] + k % 150, m.core_MathExpressionPayoffMC(
            "HW * 3 + %d" % k), cal, dc) for k in range(300)])
    sharing_formula, _ = swap_over(long, coupons=[m.core_ReturnCouponMC(
        d[12], 1e6, d[6] + k % 150, formula if k == 0 else m.core_MathExpressionPayoffMC(
            "HW * 3 + %d / X" % k), cal, dc) for k in range(300)])

    def left():
        # X's legs' values (or their refusal) and its own coupon's amount and pv (the
        # shared one holds the other swap's pricing, which finished last)
        out = []
        for leg in legs:
            try:
                out.append(leg._get_result_value("leg_npv"))
            except RuntimeError as e:
                out.append(str(e))
        return out + [[mine.amount(), mine.pv()]]

    def stopped_waiting_for(swap):
        other = threading.Thread(target=swap.recalculate)
        other.start()
        time.sleep(0.2)
        interrupted_after(0.2, x.recalculate)
        other.join()

    def refused_by_an_observer_of_the_date():
        told = []
        follower = ql.FlatForward(0, cal, 0.03, dc)

        def observe():
            if settings.evaluationDate == TODAY + 1:
                try:
                    x.recalculate()
                except RuntimeError as e:
                    told.append(str(e))

        settings.evaluationDate = TODAY + 1
        short, _ = swap_over(make_archive("s.npz", 500, ref=TODAY + 1))
        settings.evaluationDate = TODAY
        observer = ql.Observer(observe)
        observer.registerWith(follower)
        short.recalculate()
        observer.unregisterWith(follower)
        assert told and "while its thread moves the evaluation date" in told[0], told

    def stopped_while_pricing():
        x._setPricingParams_Scen(long["path"], "DF", "DF")
        interrupted_after(0.3, x.recalculate)

    def refused_in_its_work():
        x._setPricingParams_Scen(refusing["path"], "DF", "DF")
        try:
            x.recalculate()
        except RuntimeError as e:
            assert "inf" in str(e), e
        else:
            raise AssertionError("priced")

    stop = {
        "Ctrl-C waiting for another date's pricing": lambda: stopped_waiting_for(z),
        "Ctrl-C waiting for a coupon another swap's pricing holds":
            lambda: stopped_waiting_for(sharing_coupon),
        "Ctrl-C waiting for a formula another swap's pricing holds":
            lambda: stopped_waiting_for(sharing_formula),
        "refused at once, by an observer of the date pricing it on another date":
            refused_by_an_observer_of_the_date,
        "Ctrl-C while it prices its scenarios": stopped_while_pricing,
        "refused in its work, an amount not finite": refused_in_its_work,
    }[way]
    x.recalculate()
    before = left()
    stop()
    after = left()
    x._setPricingParams_Scen(a["path"], "DF", "DF")
    x.recalculate()
    print(json.dumps({"as they were": after == before, "after": after,
                      "lone again": left() == before}))
"""


# Cost on an idle 8-core machine, its 6 cases together: 11 s of processor time, 11 s of wall time.
@pytest.mark.parametrize("way, as_they_were", [
    ("Ctrl-C waiting for another date's pricing", True),
    ("Ctrl-C waiting for a coupon another swap's pricing holds", True),
    ("Ctrl-C waiting for a formula another swap's pricing holds", True),
    ("refused at once, by an observer of the date pricing it on another date", True),
    ("Ctrl-C while it prices its scenarios", False),
    ("refused in its work, an amount not finite", False),
])
def test_what_a_stopped_pricing_leaves(tmp_path, way, as_they_were):
    told = json.loads(ran_to_the_end(STOPS, tmp_path, way))
    assert told["lone again"], told
    if as_they_were:
        assert told["as they were"], told
    else:
        no_results = ["leg_npv not provided"] * 2 + [[0.0, 0.0]]
        assert told["after"] == no_results, told
