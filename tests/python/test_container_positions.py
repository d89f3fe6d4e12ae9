"""Positions in the system's containers (begin, end, rbegin, rend, insert,
erase and iteration) are checked on every use: no position can make the
process crash, whatever happened to its container since."""
import os
import sys
import textwrap

import pytest
import QuantLib as ql

import murtaven as m
from conftest import run_watched


def ints(*values):
    return m.IntVectorVector([[v] for v in values])


def test_positions_outside_the_container_are_refused():
    v = ints(1, 2, 3)
    with pytest.raises(IndexError, match="^position out of range$"):
        v.insert(v.end() + 5, [9])
    with pytest.raises(IndexError, match="^position out of range$"):
        v.insert(v.begin() - 1, [9])
    with pytest.raises(IndexError, match="^position out of range$"):
        v.erase(v.end())  # used to drop the last element silently
    with pytest.raises(IndexError, match="^position out of range$"):
        v.erase(v.begin(), v.end() + 1)
    empty = m.IntVectorVector()
    with pytest.raises(IndexError, match="^position out of range$"):
        empty.erase(empty.begin())
    with pytest.raises(ValueError, match="^the first position follows the last$"):
        v.erase(v.end(), v.begin())
    assert list(v) == [(1,), (2,), (3,)]


def test_positions_of_another_container_are_refused():
    v, w = ints(1, 2, 3), ints(7)
    with pytest.raises(ValueError, match="^the position belongs to another container$"):
        v.erase(w.begin())  # used to remove from w
    with pytest.raises(ValueError, match="^the position belongs to another container$"):
        v.insert(w.begin(), [9])
    with pytest.raises(ValueError, match="^the position belongs to another container$"):
        v.erase(v.begin(), w.end())
    assert list(v) == [(1,), (2,), (3,)] and list(w) == [(7,)]
    # reverse positions and positions of another class fit no form of the call
    for bad in (v.rbegin(), v.rend(), m.DoubleVectorVector([[1.0]]).begin(), None, 0):
        with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded "
                                            "function 'IntVectorVector_erase'"):
            v.erase(bad)
    assert not v.begin() == w.begin() and v.begin() != w.begin()
    with pytest.raises(ValueError, match="^positions of different containers or directions"):
        v.begin().distance(w.begin())
    with pytest.raises(ValueError, match="^positions of different containers or directions"):
        v.begin() - w.begin()


def test_positions_survive_changes_of_their_container():
    v = ints(1, 2, 3)
    first, end, last = v.begin(), v.end(), v.rbegin()
    for i in range(1000):  # reallocates many times
        v.append([i])
    assert first.value() == (1,) and last.value() == (3,) and end.value() == (0,)
    v.clear()
    for position in (first, last, end):
        with pytest.raises(IndexError, match="^position out of range$"):
            position.value()
    with pytest.raises(IndexError):
        v.insert(end, [1])
    # a position keeps its container alive, unless the container is deleted outright
    position = ints(4, 5).begin() + 1
    assert position.value() == (5,)
    doomed = ints(6)
    position = doomed.begin()
    m._murtaven.delete_IntVectorVector(doomed)
    with pytest.raises(ValueError, match="^the container of this position was deleted$"):
        position.value()


def test_insert_and_erase_return_positions_in_the_container():
    v = ints(1, 2, 3)
    at = v.insert(v.begin() + 1, [9])
    assert at.value() == (9,) and list(v) == [(1,), (9,), (2,), (3,)]
    assert v.insert(v.end(), 2, [0]) is None and len(v) == 6
    after = v.erase(v.begin())
    assert after.value() == (9,) and after == v.begin()
    after = v.erase(v.begin() + 1, v.end())
    assert list(v) == [(9,)] and after == v.end()
    assert v.end() - v.begin() == 1 and v.rend() - v.rbegin() == 1
    assert (v.rbegin() + 1) == v.rend()


def test_iteration_while_the_container_changes():
    v = ints(1, 2, 3)
    seen = []
    for x in v:  # stops at the end the iteration started with
        seen.append(x)
        v.append([0])
    assert seen == [(1,), (2,), (3,)]
    it = iter(v)
    next(it)
    v.clear()
    with pytest.raises(StopIteration):
        next(it)
    rates = m.MarketCurveRateVector([m.MarketCurveRate("1Y", 0.01, 1)])
    for q in rates:  # a copy: the container may change under it
        rates.clear()
        assert q.tenor == "1Y"


STALE = "^the quote was read from a MarketCurveRateVector that has since been resized"


def test_quote_views_refuse_use_once_their_element_moved():
    def quote(rate):
        return m.MarketCurveRate("1Y", rate, m.MarketCurveRate_Swap)

    v = m.MarketCurveRateVector([quote(0.01), quote(0.02)])
    front, back = v.front(), v[1]
    front.rate = 0.05
    assert v[0].rate == 0.05  # a view writes through
    v.pop()
    with pytest.raises(IndexError, match=STALE):
        back.rate
    for i in range(100):  # reallocates
        v.append(quote(i))
    for use in (lambda: front.rate, lambda: front.tenor, lambda: setattr(front, "rate", 1.0),
                lambda: v.append(front), lambda: v.insert(v.begin(), front)):
        with pytest.raises(IndexError, match=STALE):
            use()
    with pytest.raises(TypeError):  # a list holding a stale view fits no form
        m.MarketCurveRateVector([front])
    fresh = v[0]
    v.swap(m.MarketCurveRateVector(1))
    with pytest.raises(IndexError, match=STALE):
        fresh.rate
    assert v[0].tenor == "0D"


# ---- bounded fuzz, in a child process so that a crash fails the test ----

FUZZ = textwrap.dedent("""
    import random, sys
    import QuantLib as ql
    import murtaven as m

    today = ql.Date(15, ql.March, 2024)
    ql.Settings.instance().evaluationDate = today
    curve = ql.FlatForward(today, 0.03, ql.Actual365Fixed())
    models = [m.core_HullWhite1FModel("hw%d" % i, curve, ql.ConstantParameter(0.05, ql.NoConstraint()),
                                      ql.ConstantParameter(0.01, ql.NoConstraint())) for i in range(3)]
    makers = {
        "IntVectorVector": lambda r: [r.randrange(-5, 5) for _ in range(r.randrange(3))],
        "DoubleVectorVector": lambda r: [r.random() for _ in range(r.randrange(3))],
        "ProcessModelVector": lambda r: r.choice(models + [None]),
        "MarketCurveRateVector": lambda r: m.MarketCurveRate("%dY" % r.randrange(1, 9), r.random(),
                                                             r.randrange(3)),
    }
    index = m.BondIndex("KTB", ql.Period(3, ql.Years), 2, ql.KRWCurrency(), ql.TARGET(),
                        ql.Period(6, ql.Months), ql.ModifiedFollowing, ql.Actual365Fixed())
    payoff = m.core_ConstantPayoffMC(1.0)
    makers.update({
        "StrVectorVector": lambda r: ["ab"[:r.randrange(3)] for _ in range(r.randrange(3))],
        "BoolVectorVector": lambda r: [bool(r.randrange(2)) for _ in range(r.randrange(3))],
        "BondIndexVector": lambda r: r.choice([index, None]),
        "ProcessValueVector": lambda r: r.choice(models + [None]),
        "PayoffMCVector": lambda r: r.choice([payoff, None]),
    })
    EXPECTED = (IndexError, ValueError, TypeError, StopIteration, OverflowError, RuntimeError,
                AttributeError)

    def fuzz(name, seed, steps):
        r = random.Random(seed)
        cls, make = getattr(m, name), makers[name]
        containers = [cls(), cls()]
        for _ in range(3):
            containers[1].append(make(r))
        positions, views = [], []
        def some_position():
            if positions and r.random() < 0.6:
                return r.choice(positions)
            v = r.choice(containers)
            p = r.choice([v.begin, v.end, v.rbegin, v.rend, v.iterator])()
            return p + r.randrange(-3, 4) if r.random() < 0.5 else p
        ops = [
            lambda v: positions.append(some_position()),
            lambda v: positions.append(v.insert(some_position(), make(r))),
            lambda v: v.insert(some_position(), r.randrange(3), make(r)),
            lambda v: positions.append(v.erase(some_position())),
            lambda v: positions.append(v.erase(some_position(), some_position())),
            lambda v: some_position().value(),
            lambda v: next(some_position()),
            lambda v: some_position().previous(),
            lambda v: some_position().incr(r.randrange(5)).decr(r.randrange(5)),
            lambda v: some_position() - some_position(),
            lambda v: some_position().distance(some_position()),
            lambda v: some_position() == some_position(),
            lambda v: [v.append(make(r)) for _ in range(r.randrange(40))],
            lambda v: v.clear(),
            lambda v: v.pop(),
            lambda v: v.pop_back(),
            lambda v: v.front(),
            lambda v: v.back(),
            lambda v: v.resize(r.randrange(6)),
            lambda v: v.reserve(r.randrange(100)),
            lambda v: v.swap(r.choice(containers)),
            lambda v: v.__delitem__(slice(r.randrange(-4, 4), r.randrange(-4, 4))),
            lambda v: v.__setitem__(slice(0, r.randrange(3)), [make(r) for _ in range(r.randrange(3))]),
            lambda v: list(v),
            lambda v: [v.append(make(r)) for _ in v],
            lambda v: containers.append(cls(v)),
            lambda v: containers.pop(0) if len(containers) > 2 else None,
            lambda v: views.append(r.choice([v.front, v.back, lambda: v[r.randrange(-3, 3)]])()),
            lambda v: [getattr(q, "rate", None) for q in views],
            lambda v: [setattr(q, "tenor", "2Y") for q in views],
            lambda v: [v.append(q) for q in views],
            lambda v: cls(views),
        ]
        for _ in range(steps):
            v = r.choice(containers)
            try:
                r.choice(ops)(v)
            except EXPECTED:
                pass
            del positions[:-20], views[:-5]

    for name in sys.argv[1:]:
        for seed in range(40):
            fuzz(name, seed, 400)
    print("done")
""")


# Cost on an idle 8-core machine, its 9 cases together: 4 s of processor time, 4 s of wall time.
@pytest.mark.parametrize("name", ["IntVectorVector", "DoubleVectorVector", "ProcessModelVector",
                                  "MarketCurveRateVector", "StrVectorVector", "BoolVectorVector",
                                  "BondIndexVector", "ProcessValueVector", "PayoffMCVector"])
def test_bounded_fuzz_does_not_crash(name):
    result = run_watched([sys.executable, "-c", FUZZ, name], env=dict(os.environ))
    assert result.returncode == 0, result.stderr[-2000:]
    assert result.stdout.strip() == "done"
