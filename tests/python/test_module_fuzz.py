"""Every function of the extension, called with bad arguments, answers with a
Python exception that says what is wrong, never with a crash.

Each function's forms are read from its signature lines; a valid call is
built from samples chosen by parameter name and type, then each argument in
turn is replaced by bad values (NaN, infinities, huge and negative numbers,
None, objects of other types, texts with a NUL byte, null dates, periods of
undefined units, empty and NaN lists, sequences whose len() promises
elements they do not give, empty handles), and each form is called with one
argument too many. The calls run in a child process, so that a crash is
reported with the call that caused it.
Forms whose parameter types have no sample are left out (new classes are
covered once their types get one here).
"""
import json
import math
import os
import re
import sys

NAN, INF = math.nan, math.inf


class LyingSequence:
    """A sequence whose len() promises two elements and that gives none."""

    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise IndexError('no element %d after all' % i)

CONTAINERS = ('IntVectorVector', 'StrVectorVector', 'BoolVectorVector', 'DoubleVectorVector',
              'MarketCurveRateVector', 'ProcessValueVector', 'ProcessModelVector',
              'BondIndexVector', 'PayoffMCVector', 'ConditionMCVector')


def split_top(s):
    depth, cur, out = 0, '', []
    for ch in s:
        if ch in '<(':
            depth += 1
        elif ch in '>)':
            depth -= 1
        if ch == ',' and depth == 0:
            out.append(cur)
            cur = ''
        else:
            cur += ch
    if cur.strip():
        out.append(cur)
    return out


def norm_type(t):
    t = t.replace('const', ' ').replace('&', ' ').replace('*', ' ')
    t = t.replace('ext::shared_ptr<', '').replace('std::', '').replace('QuantLib::', '')
    t = t.replace('>', '').replace(' ', '')
    return t


def overloads(doc):
    res = []
    for line in doc.split('\n'):
        m = re.match(r'\s*(\w+)\((.*)\)\s*(->.*)?$', line)
        if not m:
            continue
        params = []
        for p in split_top(m.group(2)):
            p = p.strip()
            default = '=' in p
            if default:
                p = p.split('=')[0].strip()
            t, name = p.rsplit(' ', 1)
            params.append((norm_type(t), name, default))
        res.append(params)
    return res


class Samples:
    def __init__(self, archive):
        import QuantLib as ql
        import murtaven as m
        self.ql, self.m = ql, m
        today = ql.Date(15, ql.March, 2024)
        ql.Settings.instance().evaluationDate = today
        self.today = today
        self.grid = m.core_TimeDateGrid_Equal(today, 1, 12)
        d = self.grid.dates()
        self.d = d
        self.crv = ql.FlatForward(today, 0.03, ql.Actual365Fixed())
        self.handle = ql.YieldTermStructureHandle(self.crv)
        self.hw = m.core_HullWhite1FModel('HW', self.crv, ql.ConstantParameter(0.1, ql.NoConstraint()),
                                          ql.ConstantParameter(0.01, ql.NoConstraint()))
        self.df = m.core_DiscountFactorCalc('DF', self.hw)
        self.archive = archive
        self.result = m.core_ScenarioResult(archive)
        self.idx = m.core_IndexPayoffMC('HW')
        self.cond = m.core_RangeConditionMC(self.idx, 0.0, 1.0)
        self.coupon = m.core_RateCouponMC(d[6], 1000.0, d[3], self.idx, d[3], d[6],
                                          ql.NullCalendar(), ql.Actual365Fixed())
        self.leg = m.core_VanillaLegInfo([self.coupon], ql.KRWCurrency())
        self.leg2 = m.core_VanillaLegInfo(
            [m.core_FloatingRateCouponMC(d[6], 1000.0, 0, self.idx, d[3], d[6], ql.NullCalendar(),
                                         ql.Actual365Fixed())], ql.KRWCurrency())
        self.option = m.core_StructuredLegExerciseOption([d[2], d[4]], [d[2], d[4]])
        self.rsg = m.core_Rsg(20, 12, 1, 0, False, 'pseudo', 'mersennetwister', 'invnormal')
        self.bond_index = m.BondIndex('KTB', ql.Period(3, ql.Years), 2, ql.KRWCurrency(), ql.TARGET(),
                                      ql.Period(6, ql.Months), ql.ModifiedFollowing,
                                      ql.Actual365Fixed())
        self.zero = m.core_ZeroYieldCurveExt(today, ['1Y', '5Y'], [0.03, 0.035], m.Interpolator1D_Linear,
                                             m.Extrapolator1D_SmithWilson, ql.NullCalendar(),
                                             ql.Actual365Fixed(), ql.Following, ql.Continuous)
        self.swaption_helpers = [
            ql.SwaptionHelper(ql.Period(e, ql.Years), ql.Period(10 - e, ql.Years),
                              ql.QuoteHandle(ql.SimpleQuote(v)), ql.Euribor6M(self.handle),
                              ql.Period(1, ql.Years), ql.Actual365Fixed(), ql.Actual365Fixed(),
                              self.handle)
            for e, v in ((1, 0.22), (2, 0.21))]

    def by_name(self, fn, name, t):
        ql, d = self.ql, self.d
        table = {
            # numbers
            'maturity_t': 1.0, 'start_t': 1.0, 'r0': 0.03, 'alpha': 0.1, 'sigma': 0.01,
            'x0': 100.0, 'vol': 0.2, 'correlation': -0.5, 'rho': -0.5, 'v0': 0.04,
            'ufr': 0.04, 'notional': 100.0, 'nominal': 1000.0, 'fixedRate': 0.03,
            'multiple': 1.0, 'spread': 0.0, 'gearing': 1.0, 'hist_minimum': 0.0,
            'a': 0.0, 'b': 1.0, 'v': 1.0, 't': 0.5, 'now': 0.0, 'rate': 0.03,
            'forward_period_t': 1.0, 'spot_maturity_t': 1.0, 'fill_value': 0.0,
            'fixing': 0.03, 'accruedRate': 0.0, 'longterm': 0.04, 'div': 0.01, 'rf': 0.03,
            'volRevertingSpeed': 1.0, 'longTermVol': 0.04, 'volOfVol': 0.5,
            'alpha1': 0.1, 'sigma1': 0.01, 'alpha2': 0.3, 'sigma2': 0.008, 'tf': True,
            # integers
            'sampleNum': 20, 'dimension': 12, 'seed': 1, 'skip': 0, 'maxYear': 1,
            'nPerYear': 12, 'scenCount': 0, 't_pos': 1, 'assetCount': 0, 'start_pos': 0,
            'shift': 1, 'settlementDays': 2, 'fixingDays': 0, 'dim': 2, 'i': 1,
            'frequency_month': 1, 'frequency_day': 1, 'range': 6.0, 'intervals': 40,
            # texts
            'name': 'HW', 'fileName': self.archive, 'filename': self.archive,
            'randomType': 'pseudo', 'subType': 'mersennetwister',
            'randomTransformType': 'invnormal', 'func_type': 'exp', 'return_type': 'return',
            'frequency': 'month', 'output_type': 'spot', 'expr': 'HW + 1',
            'expression': 'HW * 2', 'operand': 'and', 'rateType': 'forward',
            'familyName': 'KTB', 'familyname': 'KTB', 'family_name': 'KTB',
            'hashCode': 'h', 'json_input': '{}', 'pay_discount_name': 'DF',
            'rec_discount_name': 'DF', 'str': 'x', 'tenor': '1Y',
            # vectors
            'times': [0.5, 1.0], 'weights': [0.5, 0.5], 'values': [1.0, 2.0],
            'arr': [0.01, 0.02], 'fixings': [0.01], 'zero_rates': [0.02, 0.03],
            'discountFactors': [0.98, 0.95], 'quotes': [0.03, 0.03, 0.035], 'amounts': [],
            'periods_str': ['1Y', '5Y'], 'tenors_str': ['3M', '6M', '1Y'],
            'rateTypes': ['cash', 'swap', 'swap'], 'dates': [d[2], d[4]],
            'settlementDates': [d[2], d[4]], 'fixingDates': [d[2]],
            'arr2d': [[0.1 * i - 0.6 + 0.01 * j for j in range(12)] for i in range(10)],
            'corr': [[1.0]], 'weights_': [],
            # dates
            'paymentDate': d[6], 'fixingDate': d[3], 'startDate': d[1], 'endDate': d[3],
            'accrualStartDate': d[3], 'accrualEndDate': d[6], 'refDate': self.today,
            'ref_date': self.today, 'date': d[2], 'd': d[2],
            # periods
            'maturityTenor': ql.Period(1, ql.Years), 'startTenor': ql.Period(1, ql.Years),
            'couponTenor': ql.Period(6, ql.Months), 'maturity': ql.Period(3, ql.Years),
            'fixedLegTenor': ql.Period(6, ql.Months),
        }
        special = {
            ('new_core_DatesConditionMC', 'operand'): 'and',
            ('new_core_RelationalConditionMC', 'operand'): '>',
            ('new_core_ReturnWrapperCalc', 'return_type'): 'return',
            ('new_core_BinaryFunctionWrapperCalc', 'func_type'): 'min',
            ('new_core_MultaryFunctionWrapperCalc', 'func_type'): 'max',
            ('new_core_MathExprFunctionWrapperCalc', 'expr'): 'HW + DF',
            ('new_core_GBMConstModel', 'x0'): 100.0,
            ('new_core_RsgExternal', 'dimension'): 12,
            ('new_core_ScenarioGenerator', 'filename'): 'out.npz',
            ('new_core_ScenarioGenerator2', 'filename'): 'out.npz',
            ('new_core_FlatExtrapolation', 'rateType'): 'forward',
            ('new_core_CIR1FModel', 'sigma'): 0.05,
            ('new_core_BondIndex', 'tenor'): ql.Period(3, ql.Years),
            ('new_BondIndex', 'tenor'): ql.Period(3, ql.Years),
            ('new_MarketCurveRate', 'rate'): 0.03,
            ('new_MarketCurveRate', 'tenor'): '1Y',
            ('MarketCurveRate_tenor_set', 'tenor'): '1Y',
            ('VariableDictionary_add', 'arr'): [1.0, 2.0],
            ('new_core_ScenarioResult', 'fileName'): self.archive,
            ('PayoffMC_calculate_path', 'date'): d[2],
            ('core_IndexPayoffMC_fixing', 'fixingDate'): self.today - 1,
            ('core_IndexPayoffMC_addFixing', 'fixingDate'): self.today - 1,
            ('new_core_FixedRateCMBondPositionCalc', 'maturity'): ql.Period(3, ql.Years),
            ('new_core_SimpleCouponMC', 'fixingDate'): d[4],
            ('new_core_AutoCallableCouponMC', 'fixingDate'): d[4],
            ('new_core_ReturnCouponMC', 'fixingDate'): d[4],
            ('new_core_MathExpressionCouponMC', 'fixingDate'): d[3],
            ('new_core_MathExpressionCouponMC', 'expression'): 'HW * 2',
            ('core_ScenarioResult__multiPathAllTPosInterpolateTime', 't'): 0.5,
        }
        if (fn, name) in special:
            return special[(fn, name)]
        if name in table:
            v = table[name]
            return v
        return self.by_type(t, name)

    def by_type(self, t, name):
        ql, m, d = self.ql, self.m, self.d
        hw = self.hw
        types = {
            'Real': 0.5, 'double': 0.5, 'Rate': 0.03, 'Spread': 0.0, 'Time': 0.5,
            'Size': 1, 'Natural': 1, 'Integer': 1, 'long': 1, 'int': 1, 'bool': False,
            'ptrdiff_t': 1, 'size_t': 1, 'SwigPyIterator': m.DoubleVectorVector([[1.0], [2.0]]).begin(),
            'string': 'x', 'Date': d[2], 'Period': ql.Period(1, ql.Years),
            'Calendar': ql.NullCalendar(), 'DayCounter': ql.Actual365Fixed(),
            'Currency': ql.KRWCurrency(), 'BusinessDayConvention': ql.Following,
            'Compounding': ql.Continuous, 'DoubleVector': [0.5, 1.0],
            'StrVector': ['1Y', '5Y'], 'DateVector': [d[2], d[4]],
            'DoubleVectorVector': [[0.1, 0.2]], 'BoolVector': [], 'IntVector': [1],
            'Matrix': [[1.0]], 'TimeGrid': self.grid, 'TimeDateGrid': self.grid,
            'IRsgWrapper': self.rsg, 'core_Rsg': self.rsg,
            'ProcessModelVector': [hw], 'AdditionalCalcVector': [self.df],
            'ProcessValueVector': [hw, self.df], 'ProcessValue': hw, 'ProcessModel': hw,
            'YieldTermStructure': self.crv, 'YieldTermStructureHandle': self.handle,
            'range': 6.0, 'intervals': 40, 'BlackVolTermStructure':
                ql.BlackConstantVol(self.today, ql.NullCalendar(), 0.2, ql.Actual365Fixed()),
            'Parameter': ql.ConstantParameter(0.1, ql.NoConstraint()),
            'Extrapolation': m.FlatExtrapolation('forward'),
            'Interpolator1D::Type': m.Interpolator1D_Linear,
            'Extrapolator1D::Type': m.Extrapolator1D_FlatForward,
            'IborIndex': ql.Euribor6M(self.handle), 'OvernightIndex': ql.Sofr(self.handle),
            'SwapIndex': ql.EuriborSwapIsdaFixA(ql.Period(5, ql.Years), self.handle),
            'BondIndex': self.bond_index, 'InterestRateIndex': self.bond_index,
            'PayoffMC': self.idx, 'CouponMC': self.coupon, 'ConditionMC': self.cond,
            'core_ConditionMC': self.cond, 'ConditionMCVector': [self.cond, self.cond],
            'PayoffMCVector': [self.idx], 'Leg': [self.coupon], 'LegInfo': self.leg,
            'LegExerciseOption': self.option,
            'MathExpressionLocalDictionary': m.MathExpressionLocalDictionary(),
            'MathExpressionGlobalDictionary': m.MathExpressionGlobalDictionary(),
            'SettingVariableDictionary': m.SettingVariableDictionary(),
            'VariableDictionary': m.VariableDictionary(),
            'CalibrationHelperVector': self.swaption_helpers,
            'OptimizationMethod': ql.LevenbergMarquardt(),
            'EndCriteria': ql.EndCriteria(50, 10, 1e-8, 1e-8, 1e-8),
            'Constraint': ql.NoConstraint(), 'core_ScenarioResult': self.result,
            'CashFlow': self.coupon, 'MarketCurveRate': m.MarketCurveRate('1Y', 0.03, 1),
            'MarketCurveRate::Type': 1, 'UserCalendar': m.UserCalendar('x'),
            'PiecewiseConstantParameter2': m.PiecewiseConstantParameter2([1.0]),
            'YieldCurveExt': self.zero, 'SmithWilsonExtrapolation': m.SmithWilsonExtrapolation(0.1, 0.04),
            'FlatExtrapolation': m.FlatExtrapolation('forward'),
            'Extrapolator1D': m.Extrapolator1D(), 'Interpolator1D': m.Interpolator1D(),
            'Interpolator2D': m.Interpolator2D(), 'MarketConvension': m.core_MarketConvension(),
            'IEvolverBase': m.IEvolverBase(),
        }
        if t in types:
            return types[t]
        lazy = {
            'core_HullWhite1FModel': lambda: hw,
            'core_Vasicek1FModel': lambda: m.core_Vasicek1FModel('v', 0.03, 0.1, 0.04, 0.01),
            'core_CIR1FModel': lambda: m.core_CIR1FModel('c', 0.03, 0.2, 0.04, 0.05),
            'core_BK1FModel': lambda: m.core_BK1FModel('bk', self.crv,
                                                       ql.ConstantParameter(0.1, ql.NoConstraint()),
                                                       ql.ConstantParameter(0.2, ql.NoConstraint())),
            'TwoFactorAffineModel': lambda: m.core_GTwoExtModel('g2', self.crv, 0.1, 0.01, 0.3, 0.008, -0.6),
            'core_GTwoExtModel': lambda: m.core_GTwoExtModel('g2', self.crv, 0.1, 0.01, 0.3, 0.008, -0.6),
            'core_ScenarioGenerator': lambda: m.core_ScenarioGenerator([hw], [[1.0]], self.grid, self.rsg,
                                                                       False, 'gen1.npz', False),
            'core_ScenarioGenerator2': lambda: m.core_ScenarioGenerator2([hw], [self.df], [[1.0]], self.grid,
                                                                         self.rsg, 'gen2.npz', False, 'h', '{}'),
            'core_ModelCalibrator': lambda: m.core_ModelCalibrator(),
            'core_IndexPayoffMC': lambda: m.core_IndexPayoffMC('HW'),
            'core_StructuredSwap': lambda: m.core_StructuredSwap(self.leg, self.leg2),
            'core_StructuredLegExerciseOption': lambda: self.option,
        }
        if t in lazy:
            return lazy[t]()
        raise KeyError('no sample for type %s (%s)' % (t, name))

    def bad_values(self, t, name):
        ql, m = self.ql, self.m
        num = [NAN, INF, -INF, 1e308, -1e308, -1.0, 0.0, 5e-324, 2.0 ** 63]
        ints = [-1, 0, 2 ** 31, 2 ** 32 + 1, 2 ** 63 - 1, 2 ** 63, 2 ** 64, -2 ** 63, 10 ** 40, 1.5]
        if name == 'skip':
            ints = [-1, 2 ** 64, 10 ** 40, 1.5]  # a long skip runs (interruptibly) for minutes
        generic = [None, object(), 'x', [None], LyingSequence(), [LyingSequence()]]
        if t in ('Real', 'double', 'Rate', 'Spread', 'Time'):
            return num + generic
        if t in ('Size', 'Natural', 'Integer', 'long', 'int', 'ptrdiff_t', 'size_t'):
            return ints + generic + [NAN]
        if t in ('Compounding', 'BusinessDayConvention', 'MarketCurveRate::Type',
                 'Interpolator1D::Type', 'Extrapolator1D::Type'):
            return [-1, 99, 2 ** 31 - 1, 2 ** 31] + generic
        if t == 'SwigPyIterator':
            vector = m.DoubleVectorVector([[1.0]])
            return [vector.rbegin(), m.IntVectorVector([[1]]).begin()] + generic
        if t == 'bool':
            return [2, NAN] + generic
        if t == 'string':
            return ['', 'a\0b', 'x' * 100000, '\u00fc', '\udcff', b'x'] + generic[:2] + [1]
        if t == 'Date':
            return [ql.Date(), ql.Date.minDate(), ql.Date.maxDate(), ql.Date(1, 1, 1901)] + generic
        if t == 'Period':
            return [ql.Period(), ql.Period(0, ql.Days), ql.Period(-1, ql.Years),
                    ql.Period(1000, ql.Years), ql.Period(1, ql.Hours), ql.Period(1, 42),
                    ql.Period(2 ** 31 - 1, ql.Days)] + generic
        if t in ('DoubleVector',):
            return [[], [NAN], [INF], [1e308], [-1.0], [0.0] * 10000, [0.5, 0.5, 0.5]] + generic
        if t in ('StrVector',):
            return [[], [''], ['a\0b'], ['1Y'] * 3, ['nonsense', '1Y'], ['-1Y', '1Y']] + generic
        if t in ('DateVector',):
            return [[], [ql.Date()], [ql.Date.maxDate()], [self.d[4], self.d[2]],
                    [self.d[2], self.d[2]]] + generic
        if t in ('DoubleVectorVector',):
            return [[], [[]], [[NAN]], [[1.0], [1.0, 2.0]], [[INF] * 12] * 10] + generic
        if t == 'Matrix':
            return [[], [[NAN]], [[2.0]], [[1.0, 0.5]], [[1.0, 2.0], [2.0, 1.0]], [[-1.0]]] + generic
        if t in ('Calendar',):
            return generic
        if t in ('DayCounter',):
            return generic
        if t in ('Currency',):
            return generic
        if t == 'YieldTermStructureHandle':
            return [ql.YieldTermStructureHandle()] + generic
        if t in ('YieldTermStructure',):
            return [ql.ImpliedTermStructure(ql.YieldTermStructureHandle(), self.today),
                    ql.FlatForward(self.today, NAN, ql.Actual365Fixed()),
                    ql.FlatForward(self.today + 400, 0.03, ql.Actual365Fixed())] + generic
        if t in ('IborIndex', 'OvernightIndex', 'SwapIndex'):
            return [ql.Euribor6M(), ql.Sofr(), ql.EuriborSwapIsdaFixA(ql.Period(5, ql.Years))] + generic
        if t in ('ProcessModelVector', 'AdditionalCalcVector', 'ProcessValueVector'):
            return [[], [None], [self.hw, self.hw], [self.df]] + generic
        if t in ('Parameter',):
            return [ql.ConstantParameter(NAN, ql.NoConstraint()), ql.Parameter(),
                    ql.PiecewiseConstantParameter([1.0], ql.NoConstraint())] + generic
        if t in ('IRsgWrapper', 'core_Rsg'):
            return [m.IRsgWrapper(), m.core_Rsg(20, 2, 1, 0, False, 'pseudo', 'mersennetwister',
                                                'invnormal')] + generic
        if t in ('ConditionMC', 'core_ConditionMC'):
            return [m.core_ConditionMC()] + generic
        if t in ('ConditionMCVector',):
            return [[], [m.core_ConditionMC()], [self.cond]] + generic
        if t in ('PayoffMCVector', 'Leg'):
            return [[]] + generic
        if t in ('Extrapolation',):
            return [m.Extrapolation()] + generic
        if t in ('TimeGrid', 'TimeDateGrid'):
            return [ql.TimeGrid(), ql.TimeGrid(1.0, 4)] + generic
        if t in ('CalibrationHelperVector',):
            return [[]] + generic
        return generic


def make_archive(path):
    import QuantLib as ql
    import murtaven as m
    today = ql.Date(15, ql.March, 2024)
    ql.Settings.instance().evaluationDate = today
    crv = ql.FlatForward(today, 0.03, ql.Actual365Fixed())
    hw = m.core_HullWhite1FModel('HW', crv, ql.ConstantParameter(0.1, ql.NoConstraint()),
                                 ql.ConstantParameter(0.01, ql.NoConstraint()))
    grid = m.core_TimeDateGrid_Equal(today, 1, 12)
    rsg = m.core_Rsg(20, 12, 1, 0, False, 'pseudo', 'mersennetwister', 'invnormal')
    gen = m.core_ScenarioGenerator2([hw], [m.core_DiscountFactorCalc('DF', hw)], [[1.0]], grid, rsg,
                                    path, False, 'h', '{}')
    m.generate_checked(gen)


def cases(samples):
    """(function, form, argument position, bad value index): position -1 is the valid
    call, the number of parameters the call with one argument too many"""
    import murtaven._murtaven as lm
    out = []
    for fn in sorted(dir(lm)):
        if fn.startswith(('_', 'delete_')) or fn.endswith(('_swigregister', '_swiginit')) \
                or fn.startswith(CONTAINERS) or re.match(r'^new_\w*Vector$', fn):
            continue  # containers: test_container_positions.py and test_module.py
        f = getattr(lm, fn)
        if not callable(f) or not f.__doc__:
            continue
        for form, params in enumerate(overloads(f.__doc__)):
            try:
                for t, name, _ in params:
                    samples.by_type(t, name) if name == 'self' else samples.by_name(fn, name, t)
            except KeyError:
                continue
            out.append((fn, form, -1, 0))
            out.append((fn, form, len(params), 0))
            for pos, (t, name, _) in enumerate(params):
                n = 2 if name == 'self' else len(samples.bad_values(t, name))
                out.extend((fn, form, pos, b) for b in range(n))
    return out


def run_worker():
    """the child: runs every case, writes one line per case to the saved stdout"""
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (6 << 30, 6 << 30))
    import murtaven._murtaven as lm
    make_archive('archive.npz')
    out = os.fdopen(os.dup(1), 'w')
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)  # texts some constructors print on failure
    samples = Samples('archive.npz')
    todo = cases(samples)
    out.write('CASES %d %d\n' % (len(todo), len({c[0] for c in todo})))
    for k, (fn, form, pos, bad) in enumerate(todo):
        out.write('START %s\n' % json.dumps([fn, form, pos, bad]))
        out.flush()
        f = getattr(lm, fn)
        params = overloads(f.__doc__)[form]
        args = [samples.by_type(t, name) if name == 'self' else samples.by_name(fn, name, t)
                for t, name, _ in params]
        if pos == len(params):
            args.append(None)
        elif pos >= 0:
            t, name, _ = params[pos]
            args[pos] = [None, object()][bad] if name == 'self' else \
                samples.bad_values(t, name)[bad]
        try:
            f(*args)
        except SystemError as e:
            out.write('BAD %s\n' % json.dumps([fn, form, pos, bad, 'SystemError: ' + str(e)]))
        except Exception as e:
            if not str(e).strip():
                out.write('BAD %s\n' % json.dumps([fn, form, pos, bad,
                                                   type(e).__name__ + ' with no message']))
    out.write('DONE\n')
    out.flush()


# Cost on an idle 8-core machine: 3 s of processor time, 3 s of wall time.
def test_no_call_with_bad_arguments_crashes_or_fails_silently(tmp_path):
    import murtaven
    env = dict(os.environ)
    package = os.path.dirname(os.path.dirname(os.path.abspath(murtaven.__file__)))
    env['PYTHONPATH'] = os.pathsep.join([package] + env.get('PYTHONPATH', '').split(os.pathsep))
    from conftest import run_watched
    result = run_watched([sys.executable, os.path.abspath(__file__)], cwd=tmp_path, env=env)
    lines = result.stdout.splitlines()
    assert lines and lines[0].startswith('CASES'), result.stderr[-2000:]
    n_cases, n_functions = map(int, lines[0].split()[1:])
    assert n_cases > 3000 and n_functions > 200
    last = [l for l in lines if l.startswith('START')][-1:]
    assert lines[-1] == 'DONE', 'the process ended (%d) in %s: %s' % (
        result.returncode, last, result.stderr[-2000:])
    assert [l for l in lines if l.startswith('BAD')] == []


def numpy_form(value, name):
    """The argument as NumPy or os.PathLike gives it (numbers, lists and lists of
    lists of numbers; file names), or None where it has no such form."""
    import pathlib
    import numpy as np

    def number(x):
        return isinstance(x, (int, float)) and not isinstance(x, bool)
    if isinstance(value, str):
        return pathlib.Path(value) if name in ('filename', 'fileName') else None
    if isinstance(value, bool) or not (number(value) or isinstance(value, list) and value):
        return None
    if isinstance(value, int):
        return np.int64(value) if -2 ** 63 <= value < 2 ** 63 else None
    if isinstance(value, float):  # np.float64 is a float: the other kinds hold it exactly
        return np.float32(value) if float(np.float32(value)) == value else np.longdouble(value)
    rows = value if all(isinstance(r, list) for r in value) else [value]
    if any(len(r) != len(rows[0]) or not all(number(x) for x in r) for r in rows):
        return None
    return np.array(value)


def run_numpy_worker():
    """the child: calls every valid form once with Python's arguments and once with
    their NumPy and os.PathLike forms; writes the forms whose outcomes differ"""
    import murtaven._murtaven as lm
    make_archive('archive.npz')
    out = os.fdopen(os.dup(1), 'w')
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    samples = Samples('archive.npz')

    def outcome(f, args):
        try:
            f(*args)
            return 'ok'
        except Exception as e:
            return type(e).__name__

    def arguments(fn, params):
        return [samples.by_type(t, name) if name == 'self' else samples.by_name(fn, name, t)
                for t, name, _ in params]
    converted = 0
    for fn, form, pos, _ in cases(samples):
        if pos != -1:
            continue
        f = getattr(lm, fn)
        params = overloads(f.__doc__)[form]
        args = arguments(fn, params)
        forms = [numpy_form(a, name) for a, (_, name, _) in zip(args, params)]
        if all(x is None for x in forms):
            continue
        converted += sum(x is not None for x in forms)
        expected = outcome(f, args)
        args = [a if x is None else x for a, x in zip(arguments(fn, params), forms)]
        got = outcome(f, args)
        if got != expected:
            out.write('BAD %s\n' % json.dumps([fn, form, expected, got]))
    out.write('CONVERTED %d\n' % converted)
    out.flush()


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_numpy_and_path_like_arguments_are_taken_wherever_python_ones_are(tmp_path):
    import murtaven
    env = dict(os.environ)
    package = os.path.dirname(os.path.dirname(os.path.abspath(murtaven.__file__)))
    env['PYTHONPATH'] = os.pathsep.join([package] + env.get('PYTHONPATH', '').split(os.pathsep))
    from conftest import run_watched
    result = run_watched([sys.executable, os.path.abspath(__file__), 'numpy'], cwd=tmp_path,
                         env=env)
    lines = result.stdout.splitlines()
    assert lines and lines[-1].startswith('CONVERTED'), result.stderr[-2000:]
    assert int(lines[-1].split()[1]) > 150
    assert [l for l in lines if l.startswith('BAD')] == []


if __name__ == '__main__':
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    if sys.argv[1:] == ['numpy']:
        run_numpy_worker()
    else:
        run_worker()
