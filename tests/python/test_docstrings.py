"""The signatures help() shows: SWIG's autodoc of the declarations, one family each.

The docstring is the declaration a user reads, so a renamed parameter, a changed
declared type or a default turned into an overload shows up here first.
"""
import pytest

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

