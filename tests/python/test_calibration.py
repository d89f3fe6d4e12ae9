"""core_ModelCalibrator: the argument rules at the boundary, the refusals, and
calibrations that agree with QuantLib's own models and engines."""
import numpy as np
import pytest
import QuantLib as ql
import murtaven as m

from conftest import TODAY as REF, flat as curve, generate, zero_curve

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
