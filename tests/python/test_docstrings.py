"""The signatures help() shows: SWIG's autodoc of the declarations, one family each.

The docstring is the declaration a user reads, so a renamed parameter, a changed
declared type or a default turned into an overload shows up here first. Below,
every public class, constructor, method and function of the module is walked:
each must show its parameters with their declared types.
"""
import inspect
import pydoc
import re

import pytest

import murtaven
from murtaven import _murtaven

SIGNATURES = [
    # containers, matrix and market conventions
    ("IntVectorVector_pop", "IntVectorVector_pop(IntVectorVector self) -> IntVector"),
    ("new_PayoffMCVector",
     "\nPayoffMCVector()\nPayoffMCVector(PayoffMCVector other)\n"
     "PayoffMCVector(std::vector< ext::shared_ptr< PayoffMC > >::size_type size)\n"
     "new_PayoffMCVector(std::vector< ext::shared_ptr< PayoffMC > >::size_type size, "
     "std::vector< ext::shared_ptr< PayoffMC > >::value_type const & value) -> PayoffMCVector\n"),
    ("IdentityMatrix", "IdentityMatrix(int dim) -> Matrix"),
    ("as_bond_index", "as_bond_index(ext::shared_ptr< InterestRateIndex > const & index) "
                      "-> ext::shared_ptr< BondIndex >"),
    # time grids, curves and parameters
    ("TimeDateGrid_closestIndex", "TimeDateGrid_closestIndex(TimeDateGrid self, Time t) -> Size"),
    ("new_SmithWilsonExtrapolation",
     "new_SmithWilsonExtrapolation(QuantLib::Real alpha, QuantLib::Real ufr) "
     "-> SmithWilsonExtrapolation"),
    ("new_core_ZeroYieldCurveExt",
     "new_core_ZeroYieldCurveExt(Date ref_date, StrVector periods_str, DoubleVector zero_rates, "
     "Interpolator1D::Type interpolator1DType, Extrapolator1D::Type extrapolator1DType, "
     "Calendar calendar, DayCounter dayCounter, BusinessDayConvention bdc, "
     "Compounding compounding) -> core_ZeroYieldCurveExt"),
    ("new_PiecewiseConstantParameter2",
     "PiecewiseConstantParameter2(DoubleVector times, "
     "Constraint constraint=QuantLib::NoConstraint())"),
    # process values and models
    ("ProcessValue_calculatePath",
     "\nProcessValue_calculatePath(ProcessValue self, DoubleVector arr, TimeGrid timeGrid) -> Array\n"
     "ProcessValue_calculatePath(ProcessValue self, DoubleVectorVector arr2d, "
     "TimeGrid timeGrid) -> Array\n"),
    ("new_core_HullWhite1FModel",
     "new_core_HullWhite1FModel(std::string const & name, ext::shared_ptr< YieldTermStructure > "
     "const & fittingCurve, Parameter alphaPara, Parameter sigmaPara) -> core_HullWhite1FModel"),
    ("new_core_GBMConstModel",
     "core_GBMConstModel(std::string const & name, Real x0, Real rf, Real div, Real vol, "
     "Compounding compounding=Continuous)"),
    # generation, archive reading and calibration
    ("new_core_ScenarioGenerator2",
     "new_core_ScenarioGenerator2(ProcessModelVector models, AdditionalCalcVector calcs, "
     "Matrix corr, TimeGrid timeGrid, IRsgWrapper rsg, std::string const & filename, "
     "bool processMomentMatch, std::string const & hashCode, std::string const & json_input) "
     "-> core_ScenarioGenerator2"),
    ("core_ScenarioResult_seed", "core_ScenarioResult_seed(core_ScenarioResult self) -> int"),
    ("core_ScenarioResult_skip", "core_ScenarioResult_skip(core_ScenarioResult self) -> int"),
    ("core_ModelCalibrator_calibrate_model",
     "core_ModelCalibrator_calibrate_model(core_ModelCalibrator self, "
     "ext::shared_ptr< ProcessModel > const & processModel, CalibrationHelperVector helpers, "
     "OptimizationMethod method, EndCriteria criteria, Constraint constraint=Constraint(), "
     "DoubleVector weights=std::vector< Real >(), "
     "BoolVector fixParameters=std::vector< bool >()) -> DoubleVector"),
    # path calculations
    ("new_core_SpotRateCalc",
     "\ncore_SpotRateCalc(std::string name, ext::shared_ptr< ProcessValue > const & pv, "
     "Period maturityTenor, Compounding compounding)\n"
     "new_core_SpotRateCalc(std::string name, ext::shared_ptr< ProcessValue > const & pv, "
     "Real maturity_t, Compounding compounding) -> core_SpotRateCalc\n"),
    ("new_core_AdditionConstOperCalc",
     "new_core_AdditionConstOperCalc(ext::shared_ptr< ProcessValue > const & pv, Real v) "
     "-> core_AdditionConstOperCalc"),
    ("new_core_ShiftWrapperCalc",
     "new_core_ShiftWrapperCalc(std::string name, ext::shared_ptr< ProcessValue > const & pv, "
     "int shift, Real fill_value) -> core_ShiftWrapperCalc"),
    # payoffs, conditions and dictionaries
    ("new_core_AdditionConstPayoffMC",
     "new_core_AdditionConstPayoffMC(ext::shared_ptr< PayoffMC > const & po, Real v) "
     "-> core_AdditionConstPayoffMC"),
    ("new_core_MinimumBetweenDatesPayoffMC",
     "core_MinimumBetweenDatesPayoffMC(ext::shared_ptr< PayoffMC > const & payoffMC, "
     "Date startDate, Date endDate, Real hist_minimum=Null< Real >())"),
    ("new_core_AverageBetweenDatesPayoffMC",
     "core_AverageBetweenDatesPayoffMC(ext::shared_ptr< PayoffMC > const & payoffMC, "
     "Date startDate, Date endDate, Real hist_minimum=Null< Real >())"),
    ("new_core_RelationalConditionMC",
     "\ncore_RelationalConditionMC(ext::shared_ptr< PayoffMC > const po1, "
     "std::string const & operand, Real v)\n"
     "core_RelationalConditionMC(Real v, std::string const & operand, "
     "ext::shared_ptr< PayoffMC > const po2)\n"
     "new_core_RelationalConditionMC(ext::shared_ptr< PayoffMC > const po1, "
     "std::string const & operand, ext::shared_ptr< PayoffMC > const po2) "
     "-> core_RelationalConditionMC\n"),
    ("ConditionMC__get_result_bool",
     'ConditionMC__get_result_bool(ConditionMC self, std::string const & name="default") -> bool'),
    ("new_core_MathExpressionPayoffMC",
     "core_MathExpressionPayoffMC(std::string expr, "
     "MathExpressionLocalDictionary dictionary=MathExpressionLocalDictionary())"),
    # coupons, legs and structured instruments
    ("CouponMC_fixingDate_t", "CouponMC_fixingDate_t(CouponMC self) -> Real"),
    ("new_core_FloatingRateCouponMC",
     "core_FloatingRateCouponMC(Date paymentDate, Real nominal, Natural fixingDays, "
     "ext::shared_ptr< PayoffMC > const & indexPayoffMC, Date startDate, Date endDate, "
     "Calendar calendar, DayCounter dayCounter, Real gearing=1.0, Spread spread=0.0, "
     "bool isInArrears=False)"),
    ("new_core_ReturnAccrualCouponMC",
     "core_ReturnAccrualCouponMC(Date paymentDate, Real nominal, "
     "ext::shared_ptr< PayoffMC > const & payoffMC, Date accrualStartDate, Date accrualEndDate, "
     "Calendar calendar, DayCounter dayCounter, Real accruedRate=Null< Real >())"),
    ("new_core_StructuredLegInfo",
     "core_StructuredLegInfo(Leg coupons, Currency currency, ext::shared_ptr< LegExerciseOption > "
     "const & option=ext::shared_ptr< LegExerciseOption >())"),
    ("core_StructuredSwap__setPricingParams_Scen",
     "core_StructuredSwap__setPricingParams_Scen(core_StructuredSwap self, std::string filename, "
     "std::string pay_discount_name, std::string rec_discount_name, "
     "MathExpressionGlobalDictionary globalVariableDictionary=MathExpressionGlobalDictionary(), "
     "SettingVariableDictionary settingVariableDictionary=SettingVariableDictionary())"),
    ("new_core_StructuredBond",
     "new_core_StructuredBond(ext::shared_ptr< LegInfo > const & legInfo) -> core_StructuredBond"),
]


@pytest.mark.parametrize("function, signature", SIGNATURES, ids=[f for f, _ in SIGNATURES])
def test_docstring_is_the_declared_signature(function, signature):
    assert getattr(_murtaven, function).__doc__ == signature



# ---------- every public callable shows its parameters ----------

# "name(Type param, Type param=default) -> Result": a line naming the callable
# and giving each parameter a declared type and a name
SIGNATURE_LINE = re.compile(r"^\s*(?P<name>[\w:]+)\((?P<params>.*)\)(?:\s*->\s*\S.*)?$")
DECLARED = re.compile(r"^\S.*\s[*&]?\s*\w+(=.+)?$")  # a type, then a name
PROXY = "murtaven.murtaven"


def declared_params(text):
    depth, current, params = 0, "", []
    for c in text:
        depth += c in "(<"
        depth -= c in ")>"
        if c == "," and depth == 0:
            params.append(current.strip())
            current = ""
        else:
            current += c
    return params + [current.strip()] if current.strip() else params


def signature_lines(doc, names):
    """the signature lines of doc naming one of names, each with declared parameters"""
    found = []
    for line in (doc or "").splitlines():
        m = SIGNATURE_LINE.match(line)
        if m and m.group("name") in names:
            params = declared_params(m.group("params"))
            assert all(DECLARED.match(p) for p in params), line
            found.append(params)
    return found


def is_swig_plumbing(cls, name, f):
    """Python code SWIG adds to every proxy or container, taking only self:
    the repr, the destructor hook, and iteration over the container"""
    return name in ("__repr__", "__swig_destroy__", "__iter__") or \
        (cls.__name__ == "SwigPyIterator" and name == "__next__" and f.__doc__ is None)


def proxy_classes():
    return sorted((n, c) for n, c in vars(murtaven.murtaven).items()
                  if inspect.isclass(c) and c.__module__ == PROXY and not n.startswith("_"))


def constructible(cls):
    init = vars(cls)["__init__"]
    return "No constructor defined" not in inspect.getsource(init)


def methods():
    for class_name, cls in proxy_classes():
        for name, f in vars(cls).items():
            if callable(f) and not isinstance(f, type) and name != "__init__" \
                    and not is_swig_plumbing(cls, name, f):
                yield "%s.%s" % (class_name, name), cls, name, f


def test_every_flat_function_has_its_signature_line():
    missing = [name for name, f in vars(_murtaven).items()
               if callable(f) and not name.startswith("_")
               and not name.endswith(("_swigregister", "_swiginit"))
               and not signature_lines(f.__doc__, {name, re.sub("^new_", "", name)})]
    assert missing == []


def test_every_class_shows_how_it_is_built():
    for name, cls in proxy_classes():
        assert "Proxy of C++" not in (cls.__doc__ or ""), name
        if constructible(cls):
            forms = signature_lines(cls.__init__.__doc__, {"__init__", "new_" + name})
            assert forms, name
            # the class's own docstring: one line per constructor, without self
            assert signature_lines(cls.__doc__, {name}) == \
                [f[1:] if f and f[0].endswith(" self") else f for f in forms], name
        else:
            assert cls.__doc__.startswith("No constructor"), name


def test_every_method_and_function_shows_its_parameters():
    missing = []
    for label, cls, name, f in methods():
        # a method's line names it (or its flat function, as the lines written
        # by hand do) and declares self with its class
        lines = signature_lines(getattr(f, "__doc__", None), {name, cls.__name__ + "_" + name})
        if not lines or not all(p and p[0].endswith(" self") for p in lines):
            missing.append(label)
    for name, f in vars(murtaven.murtaven).items():
        if inspect.isfunction(f) and f.__module__ == PROXY and not name.startswith("_"):
            if not signature_lines(f.__doc__, {name}):
                missing.append(name)
    assert missing == []


def test_inspect_reads_the_parameter_names():
    # one form: the names of the declaration, the C++ defaults as declared
    assert str(inspect.signature(murtaven.core_ScenarioResult._multiPathTPosInterpolateTime)) == \
        "(self, scenCount, t, /)"
    assert str(inspect.signature(murtaven.core_ScenarioGenerator2)) == \
        "(models, calcs, corr, timeGrid, rsg, filename, processMomentMatch, hashCode, " \
        "json_input, /)"
    assert str(inspect.signature(murtaven.core_HullWhite1FModel)) == \
        "(name, fittingCurve, alphaPara, sigmaPara, /)"
    assert str(inspect.signature(murtaven.ConditionMC._get_result_bool)) == \
        '(self, name="default", /)'
    assert str(inspect.signature(murtaven.IdentityMatrix)) == "(dim, /)"
    # several forms: the docstring lists them, the call dispatches in C++
    assert str(inspect.signature(murtaven.core_SpotRateCalc)) == "(*args)"
    # the calls themselves are unchanged: argument errors keep the wrapper's texts
    with pytest.raises(TypeError, match="new_core_HullWhite1FModel expected 4 arguments, got 1"):
        murtaven.core_HullWhite1FModel("hw")


@pytest.mark.parametrize("cls, constructor, method", [
    ("core_ScenarioGenerator2",
     "core_ScenarioGenerator2(ProcessModelVector models, AdditionalCalcVector calcs, Matrix corr, "
     "TimeGrid timeGrid, IRsgWrapper rsg, std::string const & filename, bool processMomentMatch, "
     "std::string const & hashCode, std::string const & json_input)",
     "generate(self, /)"),
    ("core_Rsg",
     "core_Rsg(long sampleNum, long dimension, long seed, long skip, bool isMomentMatching, "
     "std::string const & randomType, std::string const & subType, "
     "std::string const & randomTransformType)",
     "nextSequence(self, /)"),
    ("core_HullWhite1FModel",
     "core_HullWhite1FModel(std::string const & name, ext::shared_ptr< YieldTermStructure > "
     "const & fittingCurve, Parameter alphaPara, Parameter sigmaPara)",
     "model_discountBond(self, now, maturity, rate, /)"),
    ("core_ScenarioResult", "core_ScenarioResult(std::string fileName)",
     "maxTime(self, /)"),
])
def test_help_shows_the_parameters(cls, constructor, method):
    text = pydoc.render_doc(getattr(murtaven, cls), renderer=pydoc.plaintext)
    lines = [line.lstrip(" |") for line in text.splitlines()]
    assert constructor in lines
    assert method in lines
