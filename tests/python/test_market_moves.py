"""A generation reads its models' market as it is when it starts: models, calculations and
generators built before the quotes under their curves and volatility moved write, byte for
byte, the archive that new ones built after the move write."""
import numpy as np
import pytest
import QuantLib as ql
import murtaven as m

from conftest import TODAY, const, swap_curve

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

