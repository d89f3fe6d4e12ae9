"""A generation reads its models' market as it is when it starts: models, calculations and
generators built before the quotes under their curves and volatility moved write, byte for
byte, the archive that new ones built after the move write. It reads that market before it
gives the GIL up: generations over a curve whose quotes just moved, Python reads of the curve
and calibrations on it meanwhile each give their lone values, and quotes moved during a
generation do not reach its archive."""
import os

import numpy as np
import pytest
import QuantLib as ql
import murtaven as m

from conftest import TODAY, const, run_apart, swap_curve

pytestmark = pytest.mark.usefixtures("today")

DC = ql.Actual365Fixed()
SCENARIOS = 64


class Market:
    """A discount curve over quotes (flat over one, or bootstrapped over 30 par swap
    rates), a dividend curve and a volatility over a quote each; move() moves them all."""

    def __init__(self, kind):
        if kind == "flat":
            self.rates = [ql.SimpleQuote(0.03)]
            self.curve = ql.FlatForward(TODAY, ql.QuoteHandle(self.rates[0]), DC)
        else:
            self.rates = [ql.SimpleQuote(0.02 + 0.0005 * k) for k in range(30)]
            self.curve = swap_curve(self.rates)
        self.dividend_rate = ql.SimpleQuote(0.01)
        self.dividend = ql.FlatForward(TODAY, ql.QuoteHandle(self.dividend_rate), DC)
        self.volatility = ql.SimpleQuote(0.2)
        self.vol = ql.BlackConstantVol(TODAY, ql.NullCalendar(),
                                       ql.QuoteHandle(self.volatility), DC)

    def move(self):
        for q in self.rates:
            q.setValue(q.value() + 0.01)
        self.dividend_rate.setValue(0.015)
        self.volatility.setValue(0.25)


MODELS = {
    "hull-white": lambda mk: m.core_HullWhite1FModel("m", mk.curve, const(0.05), const(0.01)),
    "black-karasinski": lambda mk: m.core_BK1FModel("m", mk.curve, const(0.1), const(0.3)),
    "g2": lambda mk: m.core_GTwoExtModel("m", mk.curve, 0.1, 0.01, 0.3, 0.008, -0.6),
    "black-scholes": lambda mk: m.core_GBMModel("m", 100.0, mk.curve, mk.dividend, mk.vol),
    "heston": lambda mk: m.core_HestonModel("m", 100.0, mk.curve, mk.dividend, 0.04, 1.0, 0.04,
                                            0.5, -0.5),
}
# the models with bond formulas (Black-Karasinski has none)
BONDS = {"hull-white", "g2"}


def generator(name, market, path):
    """The model `name` on the market, with calculations reading the curve and the model's
    bond formulas (where it has them), and a generator writing to `path`."""
    model = MODELS[name](market)
    calcs = [m.core_YieldCurveValueCalc("curve", market.curve, "discount", ql.Continuous)]
    if name in BONDS:
        calcs += [m.core_SpotRateCalc("spot", model, 5.0, ql.Continuous),
                  m.core_DiscountFactorCalc("df", model)]
    grid = m.core_TimeDateGrid_Equal(TODAY, 5, 4)
    rsg = m.core_Rsg(SCENARIOS, (len(grid) - 1) * model.factors(), 7, 0, False, "pseudo",
                     "mersennetwister", "invnormal")
    return m.core_ScenarioGenerator2([model], calcs, [[1.0]], grid, rsg, str(path), False, "h",
                                     "{}")


def written(g, path):
    m.generate_checked(g)
    with open(path, "rb") as f:
        return f.read()


@pytest.mark.parametrize("curve", ["flat", "bootstrapped"])
@pytest.mark.parametrize("name", sorted(MODELS))
def test_a_generator_built_before_a_market_move_writes_what_new_objects_write(tmp_path, name,
                                                                              curve):
    market = Market(curve)
    old = tmp_path / "old.npz"
    built_before = generator(name, market, old)
    first = written(built_before, old)
    market.move()
    after_move = written(built_before, old)
    new = tmp_path / "new.npz"
    assert after_move == written(generator(name, market, new), new)
    assert after_move != first
    # Hull-White's paths start at the moved curve's instantaneous forward
    if name == "hull-white":
        start = np.load(old)["data"][:, 0, 0]
        f0 = market.curve.forwardRate(0.0, 0.0, ql.Continuous, ql.NoFrequency).rate()
        assert np.all(start == start[0]) and start[0] == pytest.approx(f0, abs=1e-6)


# Generations over models sharing a bootstrapped curve whose quotes just moved, in child
# processes: QuantLib computes the curve on its first read after the move, and a generation
# must have read it before it lets other threads run. Each case compares what every thread
# got with what a lone run gives on a twin curve (its own quotes, moved and read in the same
# order: a bootstrap starts from the values it had before). Cases:
#   two: two generations (own models, calculations and sources) started together;
#   read: one generation, and the main thread reading the curve meanwhile;
#   calibrate: a G2 generation, and the main thread calibrating a Hull-White model on
#     swaptions over the same curve meanwhile, then again once the generation ended;
#   move: one generation, and the main thread moving the quotes again (and reading the
#     curve) once the generation has started writing: its archive is the one of the market
#     before that move.
MOVED_MARKET = """
    import os, sys, threading, time
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, const, swap_curve, at_once_in_two_threads
    ql.Settings.instance().evaluationDate = TODAY
    case, rounds, scenarios = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    DC = ql.Actual365Fixed()
    grid = m.core_TimeDateGrid_Equal(TODAY, 10, 12)

    def rates(r):
        return [0.02 + 0.0005 * k + 0.001 * r for k in range(30)]

    class Market:
        def __init__(self):
            self.quotes = [ql.SimpleQuote(v) for v in rates(0)]
            self.curve = swap_curve(self.quotes)
            self.curve.discount(1.0)

        def move(self, r):
            for q, v in zip(self.quotes, rates(r)):
                q.setValue(v)

    def generator(i, market, path):
        if case == "calibrate":
            model = m.core_GTwoExtModel("g2", market.curve, 0.1, 0.01, 0.3, 0.008, -0.6)
        else:
            model = m.core_HullWhite1FModel("hw%d" % i, market.curve, const(0.05),
                                            const(0.01 * (i + 1)))
        calcs = [m.core_DiscountFactorCalc("df%d" % i, model)]
        rsg = m.core_Rsg(scenarios, (len(grid) - 1) * model.factors(), 1 + i, 0, False,
                         "pseudo", "mersennetwister", "invnormal")
        return m.core_ScenarioGenerator2([model], calcs, [[1.0]], grid, rsg, path, False, "h",
                                         "{}")

    def written(g, path):
        assert g.generate() == 0, g.lastError()
        with open(path, "rb") as f:
            data = f.read()
        os.remove(path)
        return data

    def lone(i, market):
        return written(generator(i, market, "lone.npz"), "lone.npz")

    def calibrated(market, hs):
        model = m.core_HullWhite1FModel("cal", market.curve,
                                        ql.ConstantParameter(0.05, ql.PositiveConstraint()),
                                        ql.ConstantParameter(0.01, ql.PositiveConstraint()))
        return m.core_ModelCalibrator().calibrate_model(
            model, hs, ql.LevenbergMarquardt(), ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8))

    def helpers(market):
        handle = ql.YieldTermStructureHandle(market.curve)
        index = ql.Euribor6M(handle)
        return [ql.SwaptionHelper(ql.Period(e, ql.Years), ql.Period(10 - e, ql.Years),
                                  ql.QuoteHandle(ql.SimpleQuote(v)), index,
                                  ql.Period(1, ql.Years), DC, DC, handle)
                for e, v in ((1, 0.22), (2, 0.21), (3, 0.20), (5, 0.185), (7, 0.17))]

    def in_thread(run):
        outcome = []
        t = threading.Thread(target=lambda: outcome.append(run()))
        t.start()
        return t, outcome

    wrong = 0
    for r in range(1, rounds + 1):
        market, twin = Market(), Market()
        generators = [generator(i, market, "run-%d.npz" % i) for i in range(2)]
        twin.move(r)
        expected = [lone(i, twin) for i in range(2)]
        market.move(r)
        if case == "two":
            got = at_once_in_two_threads(lambda i: written(generators[i], "run-%d.npz" % i))
            wrong += got != expected
            continue
        t, outcome = in_thread(lambda: written(generators[0], "run-0.npz"))
        if case == "read":
            values = []
            while t.is_alive():
                values.append(market.curve.discount(5.0))
            wrong += any(v != twin.curve.discount(5.0) for v in values)
        elif case == "calibrate":
            twin_helpers, hs = helpers(twin), helpers(market)
            alone = calibrated(twin, twin_helpers)
            during = calibrated(market, hs)
            t.join()
            wrong += during != alone or calibrated(market, hs) != alone
        else:
            # the partial archive is opened once the generation has read its market
            while t.is_alive() and not any(f.startswith("run-0.npz.partial")
                                           for f in os.listdir(".")):
                time.sleep(0.001)
            market.move(r + rounds)
            market.curve.discount(5.0)
        t.join()
        wrong += outcome[0] != expected[0]
    print("wrong", wrong, "in", rounds, "rounds")
"""


# Cost on an idle 8-core machine, its 4 cases together: 20 s of processor time, 19 s of wall time.
@pytest.mark.parametrize("case, rounds, scenarios", [
    ("two", 8, 4000),
    ("read", 6, 4000),
    ("calibrate", 4, 4000),
    ("move", 4, 40000),
])
def test_generations_over_a_curve_that_moved_give_their_lone_values(tmp_path, case, rounds,
                                                                     scenarios):
    result = run_apart(MOVED_MARKET, tmp_path, case, rounds, scenarios)
    assert result.returncode == 0, result.stderr[-3000:]
    assert result.stdout.splitlines()[-1] == "wrong 0 in %d rounds" % rounds, result.stdout[-3000:]
    assert os.listdir(tmp_path) == []
