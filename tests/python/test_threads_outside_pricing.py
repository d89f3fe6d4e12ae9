"""Evaluations outside a pricing while another thread prices.

A coupon's accrued amount, a constructor reading past values or the
evaluation date, `calculate_path`, a coupon's fixing time and a swap's set-up
read payoffs that a pricing running in another thread places, and QuantLib's
evaluation date, which a pricing on another date moves while it runs. Each
must give the value it gives alone: it holds what it reads at past dates as a
pricing does, waiting for the pricings that hold it, and reads the date the
program set, waiting for the pricings on another date. The threads run in a
process of their own, so that a crash or a hang fails the test instead of the
run.
"""
from test_threads_one_swap import SWAP, ran_to_the_end

# A window read at past dates (its date form walks the past days its last
# placing listed) by a seasoned coupon's accrued amount, by an accrual
# coupon's accrued amount and constructor and by a date list's constructor,
# while another thread prices, in a loop, a swap whose coupon uses the same
# window (each placing lists the past days again). Before, the reads met the
# list being replaced: about 200 other values in 5 s (0.0, 10.45, ...) and
# IndexError "Year is out of valid range: 1400..9999".
WINDOW_AT_PAST_DATES = """
    a = make_archive("a.npz", 200)             # short pricings: a placing at every turn
    d = a["grid"].dates()
    krx = ql.SouthKorea(ql.SouthKorea.KRX)       # the calendar a swap's pricing steps by
    past = [TODAY - k for k in range(1, 200)]
    m.core_IndexPayoffMC("HW").addFixings(past, [0.03 + 0.0001 * (k % 7)
                                                for k in range(len(past))])
    window = m.core_AverageBetweenDatesPayoffMC(m.core_IndexPayoffMC("HW"), TODAY - 150, d[3])
    s, _ = swap_over(a, received=[(d[6], window)])
    s.NPV()                                      # the window placed: its past days listed
    seasoned = m.core_RateCouponMC(d[2], 1e6, TODAY - 10, window, TODAY - 40, d[2], cal, dc)
    accrual = m.core_RateAccrualCouponMC(d[2], 1e6, window, TODAY - 40, d[2], cal, dc)
    reads = {
        "seasoned coupon's accrued amount": seasoned.accruedAmount,
        "accrual coupon's accrued amount": accrual.accruedAmount,
        "accrual coupon built": lambda: m.core_RateAccrualCouponMC(
            d[2], 1e6, window, TODAY - 40, d[2], cal, dc).accruedAmount(),
        "date list built": lambda: m.core_AverageDatesPayoffMC(
            window, [TODAY - 30, TODAY - 20, TODAY - 5]).calculate_path(0, 0, a["res"], krx),
    }
    print("ok", compared_while_pricing(s, reads, 2000))
"""


# Cost on an idle 8-core machine: 2 s of processor time, 2 s of wall time.
def test_a_window_read_at_past_dates_while_another_thread_prices_with_it(tmp_path):
    assert ran_to_the_end(WINDOW_AT_PAST_DATES, tmp_path).startswith("ok")


# Calls reading QuantLib's evaluation date while another thread prices, in a
# loop, a swap set up on the next day (its pricing moves the date to that day
# while it runs): `calculate_path` of a window over today's archive, a
# seasoned coupon's accrued amount (the elapsed part of its period) and its
# fixing's time, coupons built and a swap set up on today's archive. Before,
# most gave the next day's values with no error (0.032619 against a lone
# 0.032644 for the window), or were refused ("the scenario archive's
# reference date (March 15th, 2024) differs from the evaluation date (March
# 16th, 2024)").
OTHER_DATE = """
    from structured_support import rate_swap
    a = make_archive("a.npz", 500)
    d = a["grid"].dates()
    hw = m.core_IndexPayoffMC("HW")
    past = [TODAY - k for k in range(0, 40)]     # today's fixing stored too
    hw.addFixings(past, [0.03 + 0.0001 * (k % 5) for k in range(len(past))])
    window = m.core_AverageBetweenDatesPayoffMC(m.core_IndexPayoffMC("HW"), TODAY - 20, d[3])
    seasoned = m.core_RateCouponMC(d[2], 1e6, TODAY - 10, m.core_IndexPayoffMC("HW"),
                                   TODAY - 30, d[2], cal, dc)
    settings.evaluationDate = TODAY + 1
    other, _ = swap_over(make_archive("b.npz", 20000, ref=TODAY + 1), formulas=10)
    settings.evaluationDate = TODAY
    reads = {
        "calculate_path": lambda: window.calculate_path(1, 5, a["res"]),
        "accrued amount": seasoned.accruedAmount,
        "fixing time": seasoned.fixingDate_t,
        "coupons built and a swap set up": lambda: rate_swap(a).NPV(),
    }
    count = compared_while_pricing(other, reads, 60)
    assert settings.evaluationDate == TODAY

    # Ctrl-C ends a read's wait for a long pricing on the other date; the read then gives
    # its lone value
    import time
    from concurrent.futures import ThreadPoolExecutor
    from conftest import interrupted_after
    settings.evaluationDate = TODAY + 1
    long_one, _ = swap_over(make_archive("c.npz", 150000, ref=TODAY + 1), formulas=120)
    settings.evaluationDate = TODAY
    alone = seasoned.accruedAmount()
    with ThreadPoolExecutor(1) as pool:
        running = pool.submit(long_one.recalculate)
        time.sleep(0.1)
        late, _ = interrupted_after(0.1, seasoned.accruedAmount)
        running.result()
    assert late < 1.0, late
    assert seasoned.accruedAmount() == alone and settings.evaluationDate == TODAY
    print("ok", count)
"""


# Cost on an idle 8-core machine: 2 s of processor time, 2 s of wall time.
def test_calls_reading_the_date_while_another_thread_prices_on_another_date(tmp_path):
    assert ran_to_the_end(OTHER_DATE, tmp_path).startswith("ok")


# Calibrations while another thread prices, in a loop, a swap set up on the
# next day: core_ModelCalibrator and the model's own calibrate, Hull-White to
# five swaptions whose dates follow the evaluation date. Each must give its
# lone parameters. Before, every one made while the pricing held the next day
# calibrated to that day's swaptions (3.5e-3 relative off), and the lone
# values came back once the pricings stopped.
CALIBRATIONS_OTHER_DATE = """
    from conftest import flat, hull_white
    curve = ql.YieldTermStructureHandle(flat())
    helpers = [ql.SwaptionHelper(ql.Period(i, ql.Years), ql.Period(10 - i, ql.Years),
                                 ql.QuoteHandle(ql.SimpleQuote(v)), ql.Euribor6M(curve),
                                 ql.Period(1, ql.Years), dc, dc, curve)
               for i, v in ((1, 0.22), (2, 0.21), (3, 0.2), (5, 0.185), (7, 0.17))]
    criteria = ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8)

    def by_the_calibrator():
        model = hull_white(a=0.1, s=0.01)
        return tuple(m.core_ModelCalibrator().calibrate_model(
            model, helpers, ql.LevenbergMarquardt(), criteria))

    def by_the_model():
        model = hull_white(a=0.1, s=0.01)
        for h in helpers:
            h.setPricingEngine(ql.JamshidianSwaptionEngine(model))
        model.calibrate(helpers, ql.LevenbergMarquardt(), criteria)
        return model.para_alpha() + model.para_sigma()

    settings.evaluationDate = TODAY + 1
    other, _ = swap_over(make_archive("b.npz", 20000, ref=TODAY + 1), formulas=10)
    settings.evaluationDate = TODAY
    reads = {"core_ModelCalibrator": by_the_calibrator, "the model's calibrate": by_the_model}
    count = compared_while_pricing(other, reads, 40)
    assert settings.evaluationDate == TODAY
    print("ok", count)
"""


# Cost on an idle 8-core machine: 1 s of processor time, 1 s of wall time.
def test_calibrations_while_another_thread_prices_on_another_date(tmp_path):
    assert ran_to_the_end(CALIBRATIONS_OTHER_DATE, tmp_path).startswith("ok")
