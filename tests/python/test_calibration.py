"""core_ModelCalibrator: the argument rules at the boundary, the refusals, and
calibrations that agree with QuantLib's own models and engines."""
import os
import re
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest
import QuantLib as ql
import murtaven as m

from conftest import (TODAY as REF, StandStill, calibrate, const, flat as curve, generate,
                      hull_white, swaption_helpers, zero_curve)

pytestmark = pytest.mark.usefixtures("today")

DC = ql.Actual365Fixed()
FN = "core_ModelCalibrator_calibrate_model"


def helpers(crv):
    handle = ql.YieldTermStructureHandle(crv)
    index = ql.Euribor6M(handle)
    return [ql.SwaptionHelper(ql.Period(e, ql.Years), ql.Period(10 - e, ql.Years),
                              ql.QuoteHandle(ql.SimpleQuote(v)), index, ql.Period(1, ql.Years),
                              DC, DC, handle)
            for e, v in ((1, 0.22), (2, 0.21), (3, 0.20), (5, 0.185), (7, 0.17))]


def positive(v):
    return ql.ConstantParameter(v, ql.PositiveConstraint())


def hw(crv, a=0.1, s=0.01):
    return m.core_HullWhite1FModel("hw", crv, positive(a), positive(s))


def g2(crv):
    return m.core_GTwoExtModel("g2", crv, 0.1, 0.01, 0.3, 0.008, -0.6)


def criteria():
    return ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8)


def test_hull_white_calibrates_as_quantlib_hull_white_and_drives_the_paths(tmp_path):
    crv = curve()
    hs = helpers(crv)
    ref = ql.HullWhite(ql.YieldTermStructureHandle(crv), 0.1, 0.01)
    for h in hs:
        h.setPricingEngine(ql.JamshidianSwaptionEngine(ref))
    ref.calibrate(hs, ql.LevenbergMarquardt(), criteria())
    expected = list(ref.params())

    model = hw(crv)
    result = m.core_ModelCalibrator().calibrate_model(model, hs, ql.LevenbergMarquardt(), criteria())
    assert isinstance(result, tuple) and len(result) == 2
    assert result == pytest.approx(expected, abs=1e-6)
    assert result == model.para_alpha() + model.para_sigma()
    # the helpers now price with the calibrated model
    check = ql.HullWhite(ql.YieldTermStructureHandle(crv), *result)
    for h in hs:
        value = h.modelValue()
        h.setPricingEngine(ql.JamshidianSwaptionEngine(check))
        assert value == pytest.approx(h.modelValue(), rel=1e-10)

    # leaving out the optional arguments equals passing them empty
    again = hw(crv)
    assert m.core_ModelCalibrator().calibrate_model(
        again, hs, ql.LevenbergMarquardt(), criteria(), ql.NoConstraint(), [], []) == result

    # the generated paths follow the calibrated values
    grid = m.core_TimeDateGrid_Equal(REF, 2, 12)
    fresh = hw(crv, *result)
    data = [generate(tmp_path / f"{k}.npz", [model_], grid, 20, seed=3)["data"]
            for k, model_ in enumerate((model, fresh))]
    assert np.array_equal(data[0], data[1])


@pytest.mark.parametrize("make", [
    lambda: m.core_Vasicek1FModel("vas", 0.03, 0.1, 0.04, 0.01),
    lambda: m.core_CIR1FModel("cir", 0.03, 0.2, 0.04, 0.05),
])
def test_vasicek_and_cir_calibrations_return_their_parameters(make):
    model = make()
    start = model.params()
    result = m.core_ModelCalibrator().calibrate_model(
        model, helpers(curve()), ql.LevenbergMarquardt(), criteria(), ql.NoConstraint(), [],
        [True, False, False, False])
    assert result == model.params()
    assert result[0] == 0.03 and result[1:] != start[1:]


def test_black_karasinski_cannot_be_priced_and_is_left_alone():
    crv = curve()
    model = m.core_BK1FModel("bk", crv, positive(0.1), positive(0.2))
    with pytest.raises(RuntimeError, match="^the model bk cannot price calibration helper 0: "
                                           "not implemeted$"):
        m.core_ModelCalibrator().calibrate_model(model, helpers(crv), ql.LevenbergMarquardt(),
                                                 criteria())
    assert (model.para_alpha(), model.para_sigma()) == ((0.1,), (0.2,))


def test_refusals_before_and_inside_the_calibration():
    crv = curve()
    hs = helpers(crv)
    cal = m.core_ModelCalibrator()
    lm, end = ql.LevenbergMarquardt(), criteria()
    vol = ql.BlackConstantVol(REF, ql.NullCalendar(), 0.2, DC)
    for model in (None, m.core_GBMConstModel("g", 100, 0.03, 0.01, 0.2),
                  m.core_GBMModel("e", 100, crv, crv, vol),
                  m.core_HestonModel("h", 100, crv, crv, 0.04, 1, 0.04, 0.5, 0)):
        for hl in ([], hs):
            with pytest.raises(RuntimeError, match="^CalibratedModel type is required$"):
                cal.calibrate_model(model, hl, lm, end)



def cap_helper(crv):
    handle = ql.YieldTermStructureHandle(crv)
    return ql.CapHelper(ql.Period(5, ql.Years), ql.QuoteHandle(ql.SimpleQuote(0.2)),
                        ql.Euribor6M(handle), ql.Annual, DC, False, handle)


@pytest.mark.parametrize("kind", ["hw", "g2"])
def test_refusals_inside_the_calibration_change_nothing(kind):
    crv = curve()
    if kind == "hw":
        model, n, values = hw(crv), 2, lambda x: x.para_alpha() + x.para_sigma()
    else:
        model, n, values = g2(crv), 4, lambda x: x.params()
    hs = helpers(crv)[:3]
    start = values(model)
    cases = [
        (([],), "^no instruments provided$"),
        ((hs, ql.NoConstraint(), [1.0, 2.0]),
         r"^mismatch between number of instruments \(3\) and weights \(2\)$"),
        ((hs, ql.NoConstraint(), [], [False] * 5),
         rf"^mismatch between number of parameters \({n}\) and fixed-parameter specs \(5\)$"),
        ((hs, ql.NoConstraint(), [], [True] * n), "^numberOfFreeParameters==0$"),
        ((hs + [cap_helper(crv)],), "^wrong argument type$"),
    ]
    cal, lm, end = m.core_ModelCalibrator(), ql.LevenbergMarquardt(), criteria()
    for args, text in cases:
        with pytest.raises(RuntimeError, match=text):
            cal.calibrate_model(model, args[0], lm, end, *args[1:])
        assert values(model) == start
    with pytest.raises(TypeError, match="Wrong number or type of arguments"):
        cal.calibrate_model(model, hs, lm, end, ql.NoConstraint(), [], [1, 0] * (n // 2))


def test_argument_rules():
    crv = curve()
    cal = m.core_ModelCalibrator()
    model = hw(crv)
    lm, end = ql.LevenbergMarquardt(), criteria()
    with pytest.raises(TypeError) as err:
        cal.calibrate_model(model, [], lm)
    assert str(err.value).startswith(
        f"Wrong number or type of arguments for overloaded function '{FN}'.\n"
        "  Possible C/C++ prototypes are:\n"
        "    ModelCalibrator::calibrate_model(ext::shared_ptr< ProcessModel > const &,"
        "std::vector< ext::shared_ptr< CalibrationHelper >,std::allocator< ext::shared_ptr< "
        "CalibrationHelper > > > const &,OptimizationMethod &,EndCriteria const &,"
        "Constraint const &,std::vector< Real,std::allocator< Real > > const &,"
        "std::vector< bool,std::allocator< bool > > const &)\n")
    assert str(err.value).count("\n") == 6
    with pytest.raises(TypeError, match=f"^{FN} expected at most 8 arguments, got 9\n"):
        cal.calibrate_model(model, [], lm, end, ql.NoConstraint(), [], [], 1)
    with pytest.raises(TypeError, match="Wrong number or type of arguments"):
        cal.calibrate_model(model, helpers(crv), lm, end, ql.NoConstraint(), [], [1, 0])
    with pytest.raises(TypeError, match="Wrong number or type of arguments"):
        cal.calibrate_model(m.core_DiscountFactorCalc("df", model), [], lm, end)
    with pytest.raises(ValueError, match=f"^invalid null reference in method '{FN}', argument 4 "
                                         "of type 'OptimizationMethod &'$"):
        cal.calibrate_model(model, [], None, end)
    with pytest.raises(ValueError, match=f"^invalid null reference in method '{FN}', argument 5 "
                                         "of type 'EndCriteria const &'$"):
        cal.calibrate_model(model, [], lm, None)
    assert cal.calibrate_model.__doc__.strip().startswith(
        "calibrate_model(core_ModelCalibrator self, ext::shared_ptr< ProcessModel > const & "
        "processModel, CalibrationHelperVector helpers, OptimizationMethod method, EndCriteria "
        "criteria, Constraint constraint=Constraint(), DoubleVector weights=std::vector< Real >(), "
        "BoolVector fixParameters=std::vector< bool >()) -> DoubleVector")


def test_g2_calibrates_as_quantlib_g2():
    crv = zero_curve()
    hs = helpers(crv)
    ref = ql.G2(ql.YieldTermStructureHandle(crv), 0.1, 0.01, 0.3, 0.008, -0.6)
    for h in hs:
        h.setPricingEngine(ql.G2SwaptionEngine(ref, 3.0, 20))
    ref.calibrate(hs, ql.LevenbergMarquardt(), criteria(), ql.NoConstraint(), [],
                  [False, False, False, False, True])
    model = g2(crv)
    result = m.core_ModelCalibrator().calibrate_model(model, hs, ql.LevenbergMarquardt(), criteria())
    assert len(result) == 4 and result == model.params()
    assert result == pytest.approx(list(ref.params())[:4], abs=1e-4)


# ---------------------------------------------------------------- the model's domain

TRUTH = (0.07, 0.012)


def quoted_helpers(crv):
    """Twelve swaptions, 1Y x 1Y to 10Y x 10Y, quoted at the implied volatilities of
    QuantLib's Jamshidian prices under its Hull-White at TRUTH."""
    handle = ql.YieldTermStructureHandle(crv)
    index = ql.Euribor6M(handle)
    truth = ql.JamshidianSwaptionEngine(ql.HullWhite(handle, *TRUTH))
    result = []
    for expiry in (1, 2, 5, 10):
        for length in (1, 5, 10):
            quote = ql.SimpleQuote(0.2)
            helper = ql.SwaptionHelper(ql.Period(expiry, ql.Years), ql.Period(length, ql.Years),
                                       ql.QuoteHandle(quote), index, ql.Period(1, ql.Years),
                                       DC, DC, handle)
            helper.setPricingEngine(truth)
            quote.setValue(helper.impliedVolatility(helper.modelValue(), 1e-12, 1000, 1e-4, 4.0))
            result.append(helper)
    return result


def tight_criteria():
    return ql.EndCriteria(2000, 200, 1e-12, 1e-12, 1e-12)


@pytest.mark.parametrize("start, recovered", [
    ((0.15, 0.006), True), ((0.5, 0.02), True), ((0.3, 0.002), False), ((0.01, 0.03), True)])
def test_unconstrained_hull_white_stays_in_its_domain_as_quantlib_hull_white(
        tmp_path, start, recovered):
    """Parameters without a constraint, as the README builds them: the calibration
    walks QuantLib's path (its Hull-White keeps a and sigma positive) and ends where
    the constructor accepts the model; from (0.3, 0.002) QuantLib stops at the
    boundary a -> 0, and ours stays inside as well."""
    crv = zero_curve()
    ref = ql.HullWhite(ql.YieldTermStructureHandle(crv), *start)
    theirs_helpers = quoted_helpers(crv)
    for h in theirs_helpers:
        h.setPricingEngine(ql.JamshidianSwaptionEngine(ref))
    ref.calibrate(theirs_helpers, ql.LevenbergMarquardt(), tight_criteria())
    theirs = list(ref.params())

    model = m.core_HullWhite1FModel("hw", crv, const(start[0]), const(start[1]))
    ours = m.core_ModelCalibrator().calibrate_model(model, quoted_helpers(crv),
                                                    ql.LevenbergMarquardt(), tight_criteria())
    assert ours == model.para_alpha() + model.para_sigma()
    assert ours[0] >= 0.0 and ours[1] >= 0.0
    if recovered:
        assert theirs == pytest.approx(TRUTH, abs=1e-4)
        assert ours == pytest.approx(theirs, rel=1e-9, abs=1e-12)
    # the constructor accepts the result, and the next generation runs on it
    fresh = m.core_HullWhite1FModel("hw", crv, const(ours[0]), const(ours[1]))
    grid = m.core_TimeDateGrid_Equal(REF, 2, 12)
    data = [generate(tmp_path / f"{k}.npz", [x], grid, 20, seed=3)["data"]
            for k, x in enumerate((model, fresh))]
    assert np.array_equal(data[0], data[1])


def steps(first, second):
    """A step-wise parameter holding `first` for three years, then `second`."""
    p = m.PiecewiseConstantParameter2([3.0, 10.0])
    p.setParam(0, first)
    p.setParam(1, second)
    return p


class Kind:
    """A short-rate model: its name, its constructor fed with the calibrated values
    (the constructor says what the model's domain is) and how they are read back."""

    def __init__(self, name, build, values):
        self.name, self.build, self.values = name, build, values

    def make(self, crv, p):
        return self.build(self.name, crv, p)


def alpha_sigma(x):
    return x.para_alpha() + x.para_sigma()


KINDS = {
    "hull-white": Kind("hw", lambda n, crv, p: m.core_HullWhite1FModel(n, crv, const(p[0]),
                                                                       const(p[1])),
                       alpha_sigma),
    "step-wise hull-white": Kind("steps", lambda n, crv, p: m.core_HullWhite1FModel(
        n, crv, steps(*p[:2]), steps(*p[2:])), alpha_sigma),
    "vasicek": Kind("vas", lambda n, crv, p: m.core_Vasicek1FModel(n, *p), lambda x: x.params()),
    "cir": Kind("cir", lambda n, crv, p: m.core_CIR1FModel(n, *p), lambda x: x.params()),
    "g2": Kind("g2", lambda n, crv, p: m.core_GTwoExtModel(n, crv, *p, -0.6),
               lambda x: x.params()),
}


def foreign_helpers(crv):
    """quoted_helpers priced by QuantLib's Hull-White: a calibration that is refused
    must give them back their engine."""
    hs = quoted_helpers(crv)
    engine = ql.JamshidianSwaptionEngine(ql.HullWhite(ql.YieldTermStructureHandle(crv), 0.3, 0.02))
    for h in hs:
        h.setPricingEngine(engine)
    return hs


@pytest.mark.parametrize("kind, start, refused", [
    # pushed against a = 0 at the start of the steps; stops on the boundary
    ("step-wise hull-white", (0.15, 0.1, 0.006, 0.006), None),
    # the later steps wander where the bond formula has no finite root: refused
    # (the failure names the model and the helper before QuantLib's text)
    ("step-wise hull-white", (0.5, 0.5, 0.02, 0.02),
     r"^calibration of steps failed at calibration helper 11 \(swaption exercised 2034-03-15 "
     r"into a swap ending 2044-03-17\): root not bracketed: "),
    ("vasicek", (0.001, 0.01, 0.001, 0.05), None),
    # the Feller condition, which the parameters test against stale values, held
    ("cir", (0.05, 0.1, 0.05, 0.09), None),
    ("cir", (0.001, 0.5, 0.01, 0.09), None),
    ("g2", (1.0, 0.05, 0.01, 0.001), None),
])
def test_far_starts_end_inside_the_domain_or_are_refused_unchanged(kind, start, refused):
    """Unconstrained or loosely constrained parameters far from the fit: the result is one
    the model's constructor accepts and drives the model, or the calibration fails and
    the model, its derived state and the helpers are as they were."""
    crv = zero_curve()
    k = KINDS[kind]
    model = k.make(crv, start)
    hs = foreign_helpers(crv)
    price = hs[0].modelValue()
    before = k.values(model)
    grid = m.core_TimeDateGrid_Equal(REF, 2, 12)
    path = list(model.analyticPath(grid))
    cal = m.core_ModelCalibrator()
    if refused:
        with pytest.raises(RuntimeError, match=refused):
            cal.calibrate_model(model, hs, ql.LevenbergMarquardt(), tight_criteria())
        assert k.values(model) == before
        assert hs[0].modelValue() == price
        assert list(model.analyticPath(grid)) == path
        return
    result = cal.calibrate_model(model, hs, ql.LevenbergMarquardt(), tight_criteria())
    assert result == k.values(model) and result != before
    fresh = k.build("again", crv, result)
    assert list(model.analyticPath(grid)) == list(fresh.analyticPath(grid))


@pytest.mark.parametrize("kind, start, moved, text", [
    ("hull-white", (0.1, 0.01), (-0.05, 0.01), "alpha = -0.05"),
    ("step-wise hull-white", (0.1, 0.05, 0.01, 0.012), (0.1, 0.05, -0.01, 0.012),
     "sigma(0) = -0.01"),
    ("vasicek", (0.03, 0.1, 0.04, 0.01), (0.03, -0.1, 0.04, 0.01), "alpha = -0.1"),
    ("vasicek", (0.03, 0.1, 0.04, 0.01), (0.0, 0.1, 0.04, 0.01), "r0 = 0"),
    # the Feller condition: 0.5 squared against 2 * 0.2 * 0.04
    ("cir", (0.03, 0.2, 0.04, 0.05), (0.03, 0.2, 0.04, 0.5),
     "sigma = 0.5, its square not below 2 alpha longterm = 0.016"),
    ("g2", (0.1, 0.01, 0.3, 0.008), (0.1, 0.01, -0.3, 0.008), "alpha2 = -0.3"),
])
def test_set_params_refuses_what_the_constructor_refuses(kind, start, moved, text):
    """QuantLib's setParams on our models keeps them where their constructor would:
    values outside are refused, naming the first, and the model keeps its own."""
    crv = zero_curve()
    k = KINDS[kind]
    with pytest.raises(RuntimeError):
        k.make(crv, moved)
    model = k.make(crv, start)
    before = k.values(model)
    with pytest.raises(RuntimeError) as err:
        model.setParams(ql.Array(list(moved)))
    assert str(err.value) == f"new parameters of {k.name} outside the model's domain ({text})"
    assert k.values(model) == before
    # values inside the domain go in and drive the model as the constructor's would
    inside = list(start[:-1]) + [start[-1] * 1.1]
    model.setParams(ql.Array(inside))
    assert list(k.values(model)) == inside
    grid = m.core_TimeDateGrid_Equal(REF, 2, 12)
    assert list(model.analyticPath(grid)) == list(k.make(crv, inside).analyticPath(grid))



START = {"hull-white": (0.1, 0.01), "vasicek": (0.03, 0.1, 0.04, 0.01),
         "cir": (0.03, 0.2, 0.04, 0.05), "g2": (0.1, 0.01, 0.3, 0.008)}


@pytest.mark.parametrize("kind", list(START))
def test_set_params_takes_every_form_quantlibs_binding_takes(kind):
    """The models declare setParams themselves, and take the parameters as QuantLib's
    own binding does (a ql.Array, a list, a tuple), and as a NumPy array or numbers
    NumPy gives: each sets what QuantLib's base-class call sets on a twin model. What
    is not a sequence of numbers is refused before the model is touched."""
    crv = zero_curve()
    k = KINDS[kind]
    inside = [v * 1.1 for v in START[kind][:-1]] + [START[kind][-1] * 0.9]
    twin = k.make(crv, START[kind])
    ql.CalibratedModel.setParams(twin, inside)
    expected = k.values(twin)
    assert list(expected) == pytest.approx(inside, rel=1e-15)
    full = inside
    forms = [ql.Array(full), full, tuple(full), np.array(full), [np.float64(v) for v in full]]
    for form in forms:
        model = k.make(crv, START[kind])
        model.setParams(form)
        assert k.values(model) == expected, type(form)
    model = k.make(crv, START[kind])
    before = k.values(model)
    for wrong, error in [("0.1", TypeError), (None, ValueError), (full[:-1] + ["a"], TypeError),
                         ([full], TypeError), (5, TypeError)]:
        with pytest.raises(error):
            model.setParams(wrong)
        assert k.values(model) == before, wrong
    # outside the domain, as a list too: refused, the model unchanged
    with pytest.raises(RuntimeError, match="^new parameters of .* outside the model's domain"):
        model.setParams([-v for v in full])
    assert k.values(model) == before


# ---------------------------------------------------------------- QuantLib's calibrate on our models

def six_swaptions(crv):
    """1Y x 5Y to 5Y x 10Y, Euribor 6M, Actual/365."""
    handle = ql.YieldTermStructureHandle(crv)
    index = ql.Euribor6M(handle)
    return [ql.SwaptionHelper(ql.Period(e, ql.Years), ql.Period(n, ql.Years),
                              ql.QuoteHandle(ql.SimpleQuote(v)), index, ql.Period(1, ql.Years),
                              DC, DC, handle)
            for e, n, v in ((1, 5, 0.22), (2, 5, 0.21), (5, 5, 0.185), (10, 5, 0.16),
                            (1, 10, 0.2), (5, 10, 0.18))]


METHODS = {"levenberg-marquardt": ql.LevenbergMarquardt, "simplex": lambda: ql.Simplex(0.1),
           "bfgs": ql.BFGS, "conjugate gradient": ql.ConjugateGradient,
           "steepest descent": ql.SteepestDescent}


def priced_by(kind, model, helpers_, crv):
    """The helpers priced by the engine core_ModelCalibrator gives the model."""
    handle = ql.YieldTermStructureHandle(crv)
    engine = (m.TwoFactorSwaptionEngine(model, handle, 3.0, 20) if kind == "g2" else
              ql.JamshidianSwaptionEngine(model, handle))
    for h in helpers_:
        h.setPricingEngine(engine)
    return helpers_


def test_calibrate_takes_the_sequences_quantlibs_binding_takes():
    """A tuple of helpers, a tuple of weights and a list of booleans calibrate the
    model as lists do, and as QuantLib's base-class call does on a twin."""
    crv = curve()
    fits = []
    for kind in ("ours, lists", "ours, tuples", "QuantLib's"):
        model = hw(crv, 0.1, 0.01)
        hs = priced_by("hull-white", model, six_swaptions(crv), crv)
        weights, fixed = [1.0, 2.0, 1.0, 1.0, 0.5, 1.0], [False, True]  # sigma held
        if kind == "ours, lists":
            model.calibrate(hs, ql.LevenbergMarquardt(), criteria(), ql.NoConstraint(), weights,
                            fixed)
        elif kind == "ours, tuples":
            model.calibrate(tuple(hs), ql.LevenbergMarquardt(), criteria(), ql.NoConstraint(),
                            tuple(weights), fixed)
        else:
            ql.CalibratedModel.calibrate(model, hs, ql.LevenbergMarquardt(), criteria(),
                                         ql.NoConstraint(), weights, fixed)
        fits.append(alpha_sigma(model))
    assert fits[0] == fits[1] == fits[2]
    assert fits[0][0] != 0.1 and fits[0][1] == 0.01


def theirs(kind, start, crv, helpers_, method):
    """QuantLib's own twin of the model (G2 with its correlation held) calibrated from
    `start` on its own engine; None for the models without one."""
    handle = ql.YieldTermStructureHandle(crv)
    if kind == "hull-white":
        model, engine, fixed = ql.HullWhite(handle, *start), ql.JamshidianSwaptionEngine, []
    elif kind == "g2":
        model = ql.G2(handle, *start, -0.6)
        engine, fixed = (lambda x: ql.G2SwaptionEngine(x, 3.0, 20)), [False] * 4 + [True]
    else:
        return None
    for h in helpers_:
        h.setPricingEngine(engine(model))
    model.calibrate(helpers_, method, criteria(), ql.NoConstraint(), [], fixed)
    return list(model.params())[:len(start)]


def calibrated_directly(kind, start, crv, method):
    """QuantLib's calibrate called on the model itself, as a QuantLib user would;
    the model, and what it returned or the error."""
    k = KINDS[kind]
    model = k.make(crv, start)
    try:
        model.calibrate(priced_by(kind, model, six_swaptions(crv), crv), method, criteria())
    except RuntimeError as error:
        return model, error
    return model, list(k.values(model))


def assert_drives_as_built(kind, model, values, crv):
    fresh = KINDS[kind].build("again", crv, values)
    grid = m.core_TimeDateGrid_Equal(REF, 2, 12)
    assert list(model.analyticPath(grid)) == list(fresh.analyticPath(grid))


@pytest.mark.parametrize("kind, start, method", [
    ("hull-white", (2.0, 0.05), "levenberg-marquardt"),
    ("g2", (0.1, 0.01, 0.3, 0.008), "bfgs"),
])
def test_quantlib_calibrate_on_our_models_reaches_quantlibs_own_fit(kind, start, method):
    """QuantLib's calibrate on our models keeps the optimiser inside the model's domain
    (Hull-White built with NoConstraint, whose steps would leave it) and lets the
    finite differences across its boundary pass (G2's sigma2 at zero): the fit is
    QuantLib's own model's and core_ModelCalibrator's, and the next setParams outside
    the domain is refused again."""
    crv = curve()
    model, ours = calibrated_directly(kind, start, crv, METHODS[method]())
    assert not isinstance(ours, Exception), str(ours)
    assert ours == pytest.approx(theirs(kind, start, crv, six_swaptions(crv), METHODS[method]()),
                                 rel=1e-4, abs=1e-7)
    expected = {"hull-white": (0.0728869, 0.0083645),
                "g2": (0.081214, 0.008751, 0.299774, 1.28e-08)}[kind]
    assert ours == pytest.approx(expected, rel=1e-4, abs=1e-10)
    again = KINDS[kind].make(crv, start)
    assert list(m.core_ModelCalibrator().calibrate_model(
        again, six_swaptions(crv), METHODS[method](), criteria())) == ours
    assert_drives_as_built(kind, model, ours, crv)
    outside = [-v for v in ours]
    with pytest.raises(RuntimeError, match="^new parameters of .* outside the model's domain"):
        model.setParams(ql.Array(outside))
    assert list(KINDS[kind].values(model)) == ours


@pytest.mark.parametrize("kind, method, start", [
    ("hull-white", "levenberg-marquardt", (1.0, 0.1)),
    ("hull-white", "simplex", (2.0, 0.05)),
    ("hull-white", "bfgs", (0.05, 0.01)),
    ("hull-white", "conjugate gradient", (1.0, 0.1)),
    ("hull-white", "steepest descent", (1.0, 0.1)),
    ("step-wise hull-white", "levenberg-marquardt", (0.15, 0.1, 0.006, 0.006)),
    ("step-wise hull-white", "bfgs", (0.05, 0.05, 0.01, 0.01)),
    ("step-wise hull-white", "conjugate gradient", (0.05, 0.05, 0.01, 0.01)),
    # finite differences step across sigma = 0
    ("vasicek", "bfgs", (0.001, 0.01, 0.001, 0.05)),
    ("vasicek", "conjugate gradient", (0.001, 0.01, 0.001, 0.05)),
    # and across the Feller condition
    ("cir", "levenberg-marquardt", (0.05, 0.1, 0.05, 0.09)),
    ("cir", "bfgs", (0.05, 0.1, 0.05, 0.09)),
    ("cir", "conjugate gradient", (0.03, 0.2, 0.04, 0.05)),
    ("g2", "conjugate gradient", (1.0, 0.05, 0.01, 0.001)),
    ("g2", "steepest descent", (1.0, 0.05, 0.01, 0.001)),
])
def test_quantlib_calibrate_on_our_models_per_optimiser(kind, method, start):
    """Each model and optimiser, from starts whose trial points cross the domain's
    boundary: QuantLib's calibrate on the model ends where core_ModelCalibrator ends
    (the same engines, the same steps), inside the domain, and where QuantLib has the
    model, where QuantLib's own model ends."""
    crv = curve()
    model, ours = calibrated_directly(kind, start, crv, METHODS[method]())
    assert not isinstance(ours, Exception), str(ours)
    again = KINDS[kind].make(crv, start)
    assert list(m.core_ModelCalibrator().calibrate_model(
        again, six_swaptions(crv), METHODS[method](), criteria())) == ours
    assert ours != list(start)
    assert_drives_as_built(kind, model, ours, crv)
    reference = theirs(kind, start, crv, six_swaptions(crv), METHODS[method]())
    if reference is not None:
        assert ours == pytest.approx(reference, rel=1e-4, abs=1e-7)


def test_quantlib_calibrate_that_fails_leaves_the_model_at_its_start():
    """A step inside the domain where the bond prices have no root (as QuantLib's own
    Hull-White fails there): QuantLib's text, and the model, its process and its step
    coefficients as they were; the same model calibrates afterwards."""
    crv = curve()
    model, error = calibrated_directly("hull-white", (0.5, 0.02), crv, ql.BFGS())
    assert isinstance(error, RuntimeError)
    assert str(error).startswith("root not bracketed: f[-10,10] -> ")
    assert alpha_sigma(model) == (0.5, 0.02)
    assert_drives_as_built("hull-white", model, (0.5, 0.02), crv)
    model.calibrate(priced_by("hull-white", model, six_swaptions(crv), crv),
                    ql.LevenbergMarquardt(), criteria())
    assert alpha_sigma(model) == pytest.approx((0.0728870, 0.0083645), rel=1e-5)


def ten_swaptions(crv):
    """Ten swaptions into 5Y, expiries 1Y to 10Y, volatilities rising with the
    expiry: G2's first mean reversion goes to zero."""
    handle = ql.YieldTermStructureHandle(crv)
    index = ql.Euribor6M(handle)
    return [ql.SwaptionHelper(ql.Period(e, ql.Years), ql.Period(5, ql.Years),
                              ql.QuoteHandle(ql.SimpleQuote(0.18 + 0.004 * e)), index,
                              ql.Period(1, ql.Years), DC, DC, handle)
            for e in range(1, 11)]


def test_g2_fit_whose_mean_reversion_goes_to_zero_converges_as_quantlib_g2():
    """The finite differences around a -> 0 price a negative mean reversion: both
    calibrations go on to QuantLib's G2 fit (which lies on the boundary, so a is
    compared absolutely)."""
    crv = curve()
    start = (0.1, 0.01, 0.3, 0.008)
    reference = theirs("g2", start, crv, ten_swaptions(crv), ql.BFGS())
    model = g2(crv)
    ours = list(m.core_ModelCalibrator().calibrate_model(model, ten_swaptions(crv), ql.BFGS(),
                                                         criteria()))
    assert ours[0] == pytest.approx(reference[0], abs=1e-5)
    assert ours[1:] == pytest.approx(reference[1:], rel=1e-4)
    direct = g2(crv)
    direct.calibrate(priced_by("g2", direct, ten_swaptions(crv), crv), ql.BFGS(), criteria())
    assert list(direct.params()) == ours


def test_a_failure_inside_quantlib_names_the_model_and_the_helper():
    """Differential evolution draws its first points across the whole parameter space,
    where the bond prices are not numbers: the failure names the model and the helper
    (its place and its swaption's dates, as QuantLib reads them) before QuantLib's text,
    and changes nothing."""
    crv = curve()
    model = m.core_HullWhite1FModel("hw", crv, const(0.1), const(0.01))
    hs = helpers(crv)
    for h in hs:
        h.setPricingEngine(ql.JamshidianSwaptionEngine(ql.HullWhite(ql.YieldTermStructureHandle(crv))))
    price = hs[0].modelValue()
    with pytest.raises(RuntimeError) as err:
        m.core_ModelCalibrator().calibrate_model(model, hs, ql.DifferentialEvolution(), criteria())
    found = re.fullmatch(r"calibration of hw failed at calibration helper (\d+) \(swaption "
                         r"exercised (\S+) into a swap ending (\S+)\): root not bracketed: "
                         r"f\[-10,10\] -> \[.*\]", str(err.value))
    assert found, str(err.value)
    helper = hs[int(found.group(1))]
    assert found.group(2, 3) == (helper.swaptionExpiryDate().ISO(),
                                 helper.swaptionMaturityDate().ISO())
    assert model.para_alpha() + model.para_sigma() == (0.1, 0.01)
    assert hs[0].modelValue() == price


# A G2 calibration to 150 swaptions with the simplex runs for several seconds;
# Ctrl-C comes one second in. A Python observer of the model runs at every
# step (it may meet the signal first) and again when the model is put back.
CTRL_C_CALIBRATION = """
    import sys, time
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, flat
    ql.Settings.instance().evaluationDate = TODAY
    crv = flat()
    handle = ql.YieldTermStructureHandle(crv)
    index = ql.Euribor6M(handle)
    helpers = [ql.SwaptionHelper(ql.Period(e, ql.Months), ql.Period(n, ql.Years),
                                 ql.QuoteHandle(ql.SimpleQuote(0.2 + 0.001 * (e % 7))), index,
                                 ql.Period(1, ql.Years), ql.Actual365Fixed(), ql.Actual365Fixed(),
                                 handle)
               for e in range(6, 96, 6) for n in range(1, 11)]
    foreign = ql.JamshidianSwaptionEngine(ql.HullWhite(handle, 0.3, 0.02))
    for h in helpers:
        h.setPricingEngine(foreign)
    prices = [h.modelValue() for h in helpers]
    model = m.core_GTwoExtModel("g2", crv, 0.1, 0.01, 0.3, 0.008, -0.6)
    before = model.params()
    calls = []
    if sys.argv[1] == "observed":
        observer = ql.Observer(lambda: calls.append(1))
        observer.registerWith(model)
    print(len(helpers), flush=True)
    try:
        m.core_ModelCalibrator().calibrate_model(model, helpers, ql.Simplex(0.01),
                                                 ql.EndCriteria(100000, 10000, 1e-16, 1e-16, 1e-16))
        print("finished")
    except KeyboardInterrupt:
        # when it stopped, on the system's monotonic clock
        print("interrupted", time.monotonic(), model.params() == before,
              [h.modelValue() for h in helpers] == prices, len(calls))
"""


# Cost on an idle 8-core machine, its 2 cases together: 4 s of processor time, 4 s of wall time.
@pytest.mark.parametrize("observed", ["observed", "alone"])
def test_ctrl_c_stops_a_calibration_and_puts_the_model_back(tmp_path, observed):
    env = dict(os.environ)
    here = os.path.dirname(os.path.abspath(__file__))
    package = os.path.dirname(os.path.dirname(os.path.abspath(m.__file__)))
    env["PYTHONPATH"] = os.pathsep.join([here, package] +
                                        env.get("PYTHONPATH", "").split(os.pathsep))
    child = subprocess.Popen([sys.executable, "-c", textwrap.dedent(CTRL_C_CALIBRATION),
                              observed], cwd=tmp_path, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    try:
        assert child.stdout.readline().strip() == "150"
        time.sleep(1.0)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        still = StandStill(child.pid)
        while child.poll() is None:
            assert not still.reached(), "the calibration stood still after Ctrl-C"
            time.sleep(0.05)
        out, err = child.communicate()
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, err[-2000:]
    word, stopped, params_back, engines_back, calls = out.split()
    assert word == "interrupted"
    assert float(stopped) - sent < 3.0   # a step of the simplex, then stopped
    assert params_back == "True" and engines_back == "True"
    assert (int(calls) > 0) == (observed == "observed")


# A Python observer of the model, taking a lock of its own, raises at its
# third call: the calibration fails with its exception, the model is put back
# (the observer told once more) and the lock is free, whichever thread
# calibrates and whichever calibration. Before, in a thread other than the main
# one, the put back called the observer with the exception still set: its
# `with lock:` failed with SystemError and left the lock taken.
@pytest.mark.parametrize("calibration", ["core_ModelCalibrator", "QuantLib's calibrate"])
@pytest.mark.parametrize("thread", ["main", "worker"])
def test_a_failed_observer_leaves_nothing_set_for_the_next_one(thread, calibration):
    model = hull_white(curve=curve())
    before = list(model.params())
    hs = swaption_helpers()
    lock, calls, met = threading.Lock(), [], []

    def observe():
        with lock:
            calls.append(1)
            if len(calls) == 3:
                raise ValueError("observer")

    observer = ql.Observer(observe)
    observer.registerWith(model)

    def run():
        try:
            if calibration == "core_ModelCalibrator":
                calibrate(model, hs)
            else:
                for h in hs:
                    h.setPricingEngine(ql.JamshidianSwaptionEngine(model))
                model.calibrate(hs, ql.LevenbergMarquardt(),
                                ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8))
        except BaseException as e:
            met.append(repr(e))

    if thread == "main":
        run()
    else:
        worker = threading.Thread(target=run)
        worker.start()
        worker.join()
    assert met == ["ValueError('observer')"]
    assert not lock.locked() and len(calls) == 4
    assert list(model.params()) == before
