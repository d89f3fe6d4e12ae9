"""The window payoffs (minimum, maximum, average between two dates) where they
are fixed: on the window's grid dates, between them, before the window, with a
past read from fixings, and the dates past the archive's end, against numpy
reading the same archive."""

import re

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from structured_support import (REF, date_text, evaluation_date,  # noqa: F401
                                make_archive, numpy_discount, swap_receiving)

N_SCEN = 20
N = 1000.0
CAL = ql.NullCalendar()
DC = ql.Actual365Fixed()

FOLDS = [(m.core_MinimumBetweenDatesPayoffMC, np.min, "minimum"),
         (m.core_MaximumBetweenDatesPayoffMC, np.max, "maximum"),
         (m.core_AverageBetweenDatesPayoffMC, np.mean, "average")]


@pytest.fixture(scope="module")
def archive(tmp_path_factory):
    return make_archive(tmp_path_factory.mktemp("windows") / "hw.npz", N_SCEN)


@pytest.fixture
def hw_history():
    """the HW fixings of the test alone"""
    ql.IndexManager.instance().clearHistory("HW")
    yield
    ql.IndexManager.instance().clearHistory("HW")


def hw():
    return m.core_IndexPayoffMC("HW")


def refusal(name, fixing, start):
    return "^%s$" % re.escape("HW.%s(start, end) has no observation on or before %s: its window "
                              "starts %s" % (name, date_text(fixing), date_text(start)))


def at_date(archive, d):
    """HW interpolated at the date (Actual/Actual ISDA from the grid's start),
    as the reader and the payoffs place a date between grid times"""
    t = np.array(list(archive["grid"]))
    u = ql.ActualActual(ql.ActualActual.ISDA).yearFraction(REF, d)
    return np.array([np.interp(u, t, row) for row in archive["data"][:, 0, :]])


def placements(archive):
    """windows fixed where they have observed something: (where, window end,
    fixing, the HW values observed per scenario, the grid index of the fixing
    when on one). The windows start on grid date 3; the grid's last date lies
    a little before its last time, so a window ending there observes its end
    interpolated."""
    G, h = archive["grid"].dates(), archive["data"][:, 0, :]
    last = np.concatenate([h[:, 3:12], at_date(archive, G[12])[:, None]], axis=1)
    between = np.concatenate([h[:, 3:5], at_date(archive, G[4] + 10)[:, None]], axis=1)
    return [("on its first day", G[6], G[3], h[:, 3:4], 3),
            ("inside, on a grid date", G[6], G[4], h[:, 3:5], 4),
            ("inside, between grid dates", G[6], G[4] + 10, between, None),
            ("at its end", G[6], G[6], h[:, 3:7], 6),
            ("after its end", G[6], G[8], h[:, 3:7], 8),
            ("at its end, the grid's last date", G[12], G[12], last, 12)]


@pytest.mark.parametrize("make,fold,name", FOLDS, ids=[f[2] for f in FOLDS])
def test_a_window_fixed_on_a_grid_date_has_observed_that_date(archive, make, fold, name):
    res, G, times = archive["res"], archive["grid"].dates(), list(archive["grid"])
    for where, end, fixing, observed, k in placements(archive):
        w = make(hw(), G[3], end)
        expected = fold(observed, axis=1)
        for s in range(N_SCEN):
            value = w.calculate_path(s, fixing, res)
            assert value == pytest.approx(expected[s], rel=1e-14), (where, s)
            if k is not None:  # the index and time forms read the same points
                assert value == w.calculate_path(s, k, res), (where, s)
                assert value == w.calculate_path(s, times[k], res), (where, s)
        coupon = m.core_ReturnCouponMC(G[12], N, fixing, w, CAL, DC)
        swap = swap_receiving(archive, [coupon])
        assert swap.NPV() == pytest.approx((N * expected * numpy_discount(archive, G[12])).mean(),
                                           rel=1e-12), where
        assert coupon.amount() == pytest.approx(N * expected.mean(), rel=1e-12), where


def observed_cases(G):
    """(window start, end, read at, the dates observed on the paths): its start, the grid dates
    strictly inside it and its end, those on or before the reading, and the reading itself
    when it falls inside the window on none of them; the first rows are those the nearest
    grid point read wrongly"""
    return [(G[3], G[4] + 20, G[4] + 20, [G[3], G[4], G[4] + 20]),
            (G[3], G[4] + 6, G[8], [G[3], G[4], G[4] + 6]),
            (G[3] + 20, G[6], G[8], [G[3] + 20, G[4], G[5], G[6]]),
            (G[3] + 20, G[6], G[3] + 25, [G[3] + 20, G[3] + 25]),
            (G[3], G[6], G[4] + 10, [G[3], G[4], G[4] + 10]),
            (G[3], G[4] + 12, G[4] + 10, [G[3], G[4], G[4] + 10]),
            (G[3] + 20, G[6], G[3] + 20, [G[3] + 20]),
            (G[3] + 20, G[6] + 5, G[5], [G[3] + 20, G[4], G[5]]),
            (G[3] + 20, G[6] + 5, G[6] + 2, [G[3] + 20, G[4], G[5], G[6], G[6] + 2]),
            (G[3] + 2, G[3] + 9, G[3] + 5, [G[3] + 2, G[3] + 5]),
            (G[3] + 2, G[3] + 9, G[7], [G[3] + 2, G[3] + 9]),
            (G[3] - 9, G[3], G[3] + 1, [G[3] - 9, G[3]]),
            (REF, G[1] + 3, G[1], [REF, G[1]]),
            # read before the end in its grid interval: nothing dated after the reading
            (G[3] + 2, G[4] + 14, G[4], [G[3] + 2, G[4]]),
            (G[3] + 2, G[4] + 6, G[4] + 4, [G[3] + 2, G[4], G[4] + 4]),
            (G[3] + 2, G[5] + 5, G[4] + 4, [G[3] + 2, G[4], G[4] + 4])]


@pytest.mark.parametrize("make,fold,name", FOLDS, ids=[f[2] for f in FOLDS])
def test_a_window_observes_its_ends_and_the_grid_dates_between_them_at_their_dates(
        archive, make, fold, name):
    """each observation at its own date, against numpy interpolating the archive there:
    by date, by time, and as a coupon's fixing in a swap"""
    res, G = archive["res"], archive["grid"].dates()
    isda = ql.ActualActual(ql.ActualActual.ISDA)
    for start, end, read, dates in observed_cases(G):
        where = (date_text(start), date_text(end), date_text(read))
        expected = fold(np.stack([at_date(archive, d) for d in dates], axis=1), axis=1)
        w = make(hw(), start, end)
        t = isda.yearFraction(REF, read)
        for s in range(N_SCEN):
            value = w.calculate_path(s, read, res)
            assert value == pytest.approx(expected[s], rel=1e-14), (where, s)
            assert w.calculate_path(s, t, res) == pytest.approx(value, rel=1e-14), (where, s)
        coupon = m.core_ReturnCouponMC(G[12], N, read, w, CAL, DC)
        swap = swap_receiving(archive, [coupon])
        assert swap.NPV() == pytest.approx((N * expected * numpy_discount(archive, G[12])).mean(),
                                           rel=1e-12), where
        assert coupon.amount() == pytest.approx(N * expected.mean(), rel=1e-12), where


@pytest.fixture(scope="module")
def times_archives(tmp_path_factory):
    """archives on grids of times, whose dates are whole days a day or two before
    their times: tenths of a year (just short of each) and quarters"""
    folder = tmp_path_factory.mktemp("times")
    grids = {"tenths": [0.1 * k - 0.0001 for k in range(1, 21)],
             "quarters": [0.25 * (k + 1) for k in range(11)]}
    return {name: make_archive(folder / (name + ".npz"), N_SCEN, times=times)
            for name, times in grids.items()}


def day_after_cases(T, Q):
    """(grid, window start, end, read at, the grid points inside observed) read the day
    after a grid date inside the window (T on the tenths, Q on the quarters), by time
    before that date's grid point but for Q[3] + 1"""
    return [("tenths", T[10], T[13], T[11] + 1, [11]),
            ("tenths", T[10], T[13], T[12] + 1, [11, 12]),
            ("quarters", Q[2], Q[7] + 1, Q[3] + 1, [3]),
            ("quarters", Q[2], Q[7] + 1, Q[5] + 1, [3, 4, 5]),
            ("quarters", Q[2], Q[7] + 1, Q[7] + 1, [3, 4, 5, 6, 7])]  # its end


@pytest.mark.parametrize("make,fold,name", FOLDS, ids=[f[2] for f in FOLDS])
def test_a_window_read_the_day_after_a_grid_date_has_observed_it_on_a_grid_of_times(
        times_archives, make, fold, name):
    """the start and the day read at interpolated at their dates, the grid dates between
    at their grid points, against numpy reading the archives; the first case also as a
    coupon's fixing in a swap"""
    archives = times_archives
    cases = day_after_cases(archives["tenths"]["grid"].dates(),
                            archives["quarters"]["grid"].dates())
    for i, (grid, start, end, read, inside) in enumerate(cases):
        archive, where = archives[grid], (grid, date_text(end), date_text(read))
        observed = [at_date(archive, start), *archive["data"][:, 0, inside].T,
                    at_date(archive, read)]
        expected = fold(np.stack(observed, axis=1), axis=1)
        w = make(hw(), start, end)
        for s in range(N_SCEN):
            assert w.calculate_path(s, read, archive["res"]) == pytest.approx(
                expected[s], rel=1e-14), (where, s)
        if i == 0:
            coupon = m.core_ReturnCouponMC(end, N, read, w, CAL, DC)
            swap = swap_receiving(archive, [coupon])
            assert swap.NPV() == pytest.approx(
                (N * expected * numpy_discount(archive, end)).mean(), rel=1e-12)
            assert coupon.amount() == pytest.approx(N * expected.mean(), rel=1e-12)


@pytest.mark.parametrize("make,fold,name", FOLDS, ids=[f[2] for f in FOLDS])
def test_a_window_starting_before_the_archive_observes_its_first_date_once(archive, make, fold,
                                                                           name):
    """five past days stand for the caller's historical value; the paths from the
    archive's first date on: that date, the grid date inside and the end"""
    res, G = archive["res"], archive["grid"].dates()
    w = make(hw(), REF - 5, G[1] + 3, 0.5)
    observed = np.stack([at_date(archive, d) for d in (REF, G[1], G[1] + 3)], axis=1)
    for s in range(N_SCEN):
        if name == "average":
            expected = (0.5 + observed[s].sum()) / (5 + 3)
        else:
            expected = fold([0.5, fold(observed[s])])
        assert w.calculate_path(s, G[2], res) == pytest.approx(expected, rel=1e-14), s
    # a window read inside before its start's grid date has observed the day read at
    late = make(hw(), G[3] + 20, G[6], 0.5)
    expected = fold(np.stack([at_date(archive, d) for d in (G[3] + 20, G[3] + 25)], axis=1),
                    axis=1)
    for s in range(N_SCEN):
        value = late.calculate_path(s, G[3] + 25, res)
        if name == "average":
            assert value == pytest.approx((0.5 + 2 * expected[s]) / 2, rel=1e-14), s
        else:
            assert value == pytest.approx(fold([0.5, expected[s]]), rel=1e-14), s


@pytest.mark.parametrize("make,fold,name", FOLDS, ids=[f[2] for f in FOLDS])
def test_a_window_that_has_observed_nothing_is_refused(archive, make, fold, name):
    res, data, G = archive["res"], archive["data"], archive["grid"].dates()
    for fixing in (G[2], G[2] + 10):
        w = make(hw(), G[3], G[6])
        with pytest.raises(RuntimeError, match=refusal(name, fixing, G[3])):
            w.calculate_path(0, fixing, res)
        swap = swap_receiving(archive, [m.core_ReturnCouponMC(G[12], N, fixing, w, CAL, DC)])
        with pytest.raises(RuntimeError, match=refusal(name, fixing, G[3])):
            swap.NPV()
        # the payoff is whole: fixed inside its window it observes the window
        assert w.calculate_path(1, G[4], res) == pytest.approx(fold(data[1, 0, 3:5]), rel=1e-14)
    # read before its start in the start's grid interval it has observed nothing either
    w = make(hw(), G[4] + 6, G[6])
    with pytest.raises(RuntimeError, match=refusal(name, G[4] + 4, G[4] + 6)):
        w.calculate_path(0, G[4] + 4, res)
    assert w.calculate_path(0, G[4] + 6, res) == pytest.approx(
        at_date(archive, G[4] + 6)[0], rel=1e-14)
    given = make(hw(), G[3], G[6], -0.5)
    if name != "average":
        # a caller's historical value stands for what the path has not observed
        assert given.calculate_path(0, G[2], res) == -0.5
    else:
        # a historical sum with no day counted has no average (it was the sum over 0 days)
        with pytest.raises(RuntimeError, match=refusal(name, G[2], G[3])):
            given.calculate_path(0, G[2], res)


@pytest.mark.parametrize("make,fold,name", FOLDS, ids=[f[2] for f in FOLDS])
def test_a_windows_past_is_read_from_the_fixings_at_each_pricing(archive, hw_history, make, fold,
                                                                  name):
    """priced with wrong past fixings and refused for another reason (a missing
    fixing of another coupon), then priced again with the fixings corrected: the
    same swap equals a fresh one and numpy"""
    data, G = archive["data"], archive["grid"].dates()
    past = [REF - 3, REF - 2, REF - 1]
    right = [0.021, 0.034, 0.027]
    index = hw()
    index.addFixings(past, [0.9, -0.9, 0.9])

    def coupons():
        # the window reaches 3 days into the past and is fixed on grid date 2
        # (grid points 0, 1 and 2); the other coupon reads HW on REF - 10
        return [m.core_ReturnCouponMC(G[12], N, G[2], make(hw(), past[0], G[3]), CAL, DC),
                m.core_ReturnCouponMC(G[12], N, REF - 10, hw(), CAL, DC)]

    swap = swap_receiving(archive, coupons())
    with pytest.raises(RuntimeError, match="^Missing HW fixing for March 5th, 2024$"):
        swap.NPV()
    index.addFixings(past, right, True)
    index.addFixing(REF - 10, 0.025)
    observed = np.concatenate([np.tile(right, (N_SCEN, 1)), data[:, 0, 0:3]], axis=1)
    amounts = N * (fold(observed, axis=1) + 0.025)
    expected = (amounts * numpy_discount(archive, G[12])).mean()
    assert swap.NPV() == pytest.approx(expected, rel=1e-12)
    assert swap.NPV() == swap_receiving(archive, coupons()).NPV()
    # a caller's historical value is kept as given: no fixing is read for it
    ql.IndexManager.instance().clearHistory("HW")
    given = make(hw(), past[0], G[3], 0.5)
    for s in range(N_SCEN):
        value = given.calculate_path(s, G[2], archive["res"])
        if name == "average":
            assert value == pytest.approx((0.5 + data[s, 0, 0:3].sum()) / 6, rel=1e-14)
        else:
            assert value == fold([0.5, fold(data[s, 0, 0:3])])


def test_payoffs_are_not_read_past_the_archives_last_date(archive):
    res, G = archive["res"], archive["grid"].dates()
    beyond = "^%s$" % re.escape("date must be smaller than or equal to scenario maxDate(%s)"
                                % date_text(G[-1]))
    with pytest.raises(RuntimeError, match=beyond):
        res._multiPathTPosInterpolateDate(1, G[-1] + 10)
    x = hw()
    above = m.core_ConditionPayoffMC(m.core_RelationalConditionMC(x, ">", 0.03),
                                     m.core_ConstantPayoffMC(1.0), m.core_ConstantPayoffMC(0.0))
    for late in (G[-1] + 1, G[-1] + 10):
        for read in (lambda: x.calculate_path(1, late, res),
                     lambda: m.core_MaximumBetweenDatesPayoffMC(x, G[3], G[6]).calculate_path(
                         1, late, res),
                     lambda: above.calculate_path(1, late, res)):
            with pytest.raises(RuntimeError, match=beyond):
                read()
    # nor by time before its first: the first two points' line would be extrapolated
    for early in (-1.0, -1e-9):
        for read in (lambda: x.calculate_path(1, early, res),
                     lambda: m.core_AverageBetweenDatesPayoffMC(x, G[0], G[3]).calculate_path(
                         1, early, res),
                     lambda: above.calculate_path(1, early, res)):
            with pytest.raises(IndexError, match="^time %s has no lower grid point to "
                               "interpolate with$" % re.escape("%f" % early)):
                read()
    assert x.calculate_path(1, 0.0, res) == archive["data"][1, 0, 0]
    # the last date itself is read (a little before the grid's last time)
    last = at_date(archive, G[-1])[1]
    assert x.calculate_path(1, G[-1], res) == pytest.approx(last, rel=1e-14)
    assert above.calculate_path(1, G[-1], res) == float(last > 0.03)
