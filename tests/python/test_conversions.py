"""How Python arguments convert at the binding boundary: sequences that cannot
give the elements they promise, memory running out during a conversion,
positions used without one, and Python's usual inputs (NumPy numbers and
arrays, os.PathLike file names).

The calls that could end the process run in a child process, one per table:
a crash fails the cases it reached instead of the whole run.
"""
import json
import math
import os
import pathlib
import re
import sys

import numpy as np
import pytest
import QuantLib as ql

import murtaven as m
from murtaven import _murtaven
from conftest import TODAY, flat, hull_white, run_watched, swaption_helpers

LIE = "the sequence ran out"


class Liar:
    """A sequence whose len() promises two elements more than it gives."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items) + 2

    def __getitem__(self, i):
        if 0 <= i < len(self.items):
            return self.items[i]
        raise IndexError(LIE)


class Raising:
    """A sequence of two elements whose reading raises the given exception."""

    def __init__(self, error):
        self.error = error

    def __len__(self):
        return 2

    def __getitem__(self, i):
        raise self.error


class NoLength(Raising):
    def __len__(self):
        raise self.error


# ---------------------------------------------------------------- builders

def grid():
    return m.core_TimeDateGrid_Equal(TODAY, 1, 4)


def rsg(samples=20, dimension=4):
    return m.core_Rsg(samples, dimension, 1, 0, False, "pseudo", "mersennetwister", "invnormal")


def generator(corr=((1.0,),), calcs=(), path="x.npz", models=None):
    return m.core_ScenarioGenerator2(models or [hull_white()], calcs, corr, grid(), rsg(), path,
                                     False, "h", "{}")


def coupon():
    d = grid().dates()
    return m.core_RateCouponMC(d[3], 1000.0, d[2], m.core_IndexPayoffMC("hw"), d[2], d[3],
                               ql.NullCalendar(), ql.Actual365Fixed())


def calibrate(helpers=None, weights=(), fixed=()):
    handle = ql.YieldTermStructureHandle(flat())
    if helpers is None:
        helpers = [ql.SwaptionHelper(ql.Period(1, ql.Years), ql.Period(4, ql.Years),
                                     ql.QuoteHandle(ql.SimpleQuote(0.2)), ql.Euribor6M(handle),
                                     ql.Period(1, ql.Years), ql.Actual365Fixed(),
                                     ql.Actual365Fixed(), handle)]
    return m.core_ModelCalibrator().calibrate_model(
        hull_white(), helpers, ql.LevenbergMarquardt(), ql.EndCriteria(50, 10, 1e-8, 1e-8, 1e-8),
        ql.NoConstraint(), weights, fixed)


def zero_curve(tenors=("1Y", "5Y"), rates=(0.03, 0.035)):
    return m.core_ZeroYieldCurveExt(TODAY, tenors, rates, m.Interpolator1D_Linear,
                                    m.Extrapolator1D_FlatForward, ql.NullCalendar(),
                                    ql.Actual365Fixed(), ql.Following, ql.Continuous)


def bond_index():
    return m.BondIndex("KTB", ql.Period(3, ql.Years), 2, ql.KRWCurrency(), ql.TARGET(),
                       ql.Period(6, ql.Months), ql.ModifiedFollowing, ql.Actual365Fixed())


# ---------------------------------------------------------------- the child process

def child(table):
    """Runs the cases of a table, one START line before and one END line after each."""
    ql.Settings.instance().evaluationDate = TODAY
    cases = globals()[table]
    SETUP.get(table, lambda: None)()
    for name, _, call in cases:
        print("START", name, flush=True)
        try:
            call()
            outcome = "no error"
        except BaseException as e:  # KeyboardInterrupt is one of the cases
            outcome = "%s: %s" % (type(e).__name__, e)
        print("END", json.dumps([name, outcome]), flush=True)


# Cost on an idle 8-core machine: a table's child takes under 3 s of processor time and of
# wall time (the memory table the most).
def run_table(table, tmp_path_factory):
    cwd = tmp_path_factory.mktemp(table.lower())
    here = os.path.dirname(os.path.abspath(__file__))
    code = "import sys; sys.path.insert(0, %r); import test_conversions as t; t.child(%r)" % (
        here, table)
    result = run_watched([sys.executable, "-c", code], cwd=cwd)
    outcomes, started = {}, None
    for line in result.stdout.splitlines():
        if line.startswith("START "):
            started = line[6:]
        elif line.startswith("END "):
            name, outcome = json.loads(line[4:])
            outcomes[name] = outcome
    crash = "the process ended (%d) in case %r: %s" % (result.returncode, started,
                                                      result.stderr[-1500:])
    return outcomes, crash


def check_case(outcomes_and_crash, name, expected):
    outcomes, crash = outcomes_and_crash
    assert name in outcomes, crash
    assert re.fullmatch(expected, outcomes[name], re.S), outcomes[name]


SETUP = {}

# ---------------------------------------------------------------- lying sequences

RAN_OUT = "IndexError: " + LIE
NO_FORM = r"TypeError: Wrong number or type of arguments for overloaded function '\w+'\..*"

# Every element type a vector argument of the module takes: a failed element
# fetch passes the sequence's own exception on. Where the function has several
# forms the sequence only fits none of them.
LYING = [
    ("double", RAN_OUT, lambda: m.core_ConstantArrayCalc("c", Liar([0.5]))),
    ("double, no element given", RAN_OUT, lambda: m.core_ConstantArrayCalc("c", Liar([]))),
    ("double by reference", NO_FORM, lambda: m.PiecewiseConstantParameter2(Liar([1.0]))),
    ("double among other arguments", RAN_OUT,
     lambda: m.core_OverwriteWrapperCalc("o", hull_white(), 0, Liar([0.1]))),
    ("real weights", NO_FORM, lambda: calibrate(weights=Liar([1.0]))),
    ("bool", NO_FORM, lambda: calibrate(fixed=Liar([False]))),
    ("int", RAN_OUT, lambda: m.IntVectorVector().append(Liar([1]))),
    ("string", RAN_OUT, lambda: zero_curve(tenors=Liar(["1Y"]))),
    ("curve rates", RAN_OUT, lambda: zero_curve(rates=Liar([0.03]))),
    ("fund weights", RAN_OUT, lambda: m.core_FundWrapperCalc("f", Liar([1.0]), [hull_white()])),
    ("Date", RAN_OUT, lambda: m.core_TimeDateGrid_Dates(TODAY, Liar([TODAY + 30]))),
    ("time grid times", RAN_OUT, lambda: m.core_TimeDateGrid_Times(TODAY, Liar([0.5]))),
    ("inner vector of doubles", RAN_OUT, lambda: m.core_RsgExternal(2, 1, [[0.1], Liar([0.2])])),
    ("outer vector of doubles", RAN_OUT, lambda: m.core_RsgExternal(2, 1, Liar([[0.1]]))),
    ("DoubleVectorVector append", RAN_OUT, lambda: m.DoubleVectorVector().append(Liar([0.5]))),
    ("DoubleVectorVector assign", RAN_OUT, lambda: m.DoubleVectorVector().assign(2, Liar([0.5]))),
    ("vector of strings", RAN_OUT, lambda: m.StrVectorVector().append(Liar(["a"]))),
    ("vector of bools", RAN_OUT, lambda: m.BoolVectorVector().append(Liar([True]))),
    ("ProcessModel", RAN_OUT, lambda: m.core_ScenarioGenerator(
        Liar([hull_white()]), [[1.0]], grid(), rsg(), False, "x.npz", False)),
    ("ProcessValue", RAN_OUT, lambda: m.core_FundWrapperCalc("f", [1.0], Liar([hull_white()]))),
    ("additional calculation", RAN_OUT, lambda: generator(calcs=Liar([]))),
    ("CashFlow", RAN_OUT, lambda: m.core_VanillaLegInfo(Liar([coupon()]), ql.KRWCurrency())),
    ("ConditionMC", NO_FORM, lambda: m.core_ANDConditionMC(Liar([m.core_ConditionMC()]))),
    ("CalibrationHelper", NO_FORM, lambda: calibrate(helpers=Liar([]))),
    ("matrix", RAN_OUT, lambda: generator(corr=Liar([[1.0]]))),
    ("matrix row", RAN_OUT, lambda: generator(corr=[Liar([])])),
    ("PayoffMC", NO_FORM, lambda: m.PayoffMCVector(Liar([m.core_IndexPayoffMC("hw")]))),
    ("BondIndex", NO_FORM, lambda: m.BondIndexVector(Liar([bond_index()]))),
    ("MarketCurveRate", NO_FORM,
     lambda: m.MarketCurveRateVector(Liar([m.MarketCurveRate("1Y", 0.03, 1)]))),
    ("path of one or many", NO_FORM,
     lambda: hull_white().calculatePath(Liar([0.1]), ql.TimeGrid(1.0, 2))),
    ("dictionary value", NO_FORM, lambda: m.VariableDictionary().add("x", Liar([1.0]))),
    # the exception raised, whatever it is
    ("an element raises", "KeyboardInterrupt: stop",
     lambda: m.core_ConstantArrayCalc("c", Raising(KeyboardInterrupt("stop")))),
    ("len() raises", "ValueError: no length",
     lambda: m.core_ConstantArrayCalc("c", NoLength(ValueError("no length")))),
    ("a nested element raises", "LookupError: gone",
     lambda: m.core_RsgExternal(2, 1, [[0.1], Raising(LookupError("gone"))])),
    # an element of the wrong kind is still the argument's TypeError
    ("element of the wrong type",
     r"TypeError: in method 'new_core_ConstantArrayCalc', argument 2 of type 'std::vector< double.*",
     lambda: m.core_ConstantArrayCalc("c", [0.5, "x"])),
]


@pytest.fixture(scope="module")
def lying(tmp_path_factory):
    return run_table("LYING", tmp_path_factory)


@pytest.mark.parametrize("name,expected", [(n, e) for n, e, _ in LYING])
def test_a_sequence_that_cannot_give_an_element_raises_its_exception(lying, name, expected):
    check_case(lying, name, expected)


# ---------------------------------------------------------------- memory

BIG = {}
N_BIG = 1 << 24  # 128 MB of doubles


def limit_memory():
    """Builds the large inputs, then leaves the process 48 MB more than it uses."""
    import resource
    BIG["list"] = [0.5] * N_BIG
    BIG["array"] = np.full(N_BIG, 0.5)
    hull_white(), grid(), rsg()  # loads what the calls need
    with open("/proc/self/status") as f:
        size_kb = int(next(l for l in f if l.startswith("VmSize:")).split()[1])
    resource.setrlimit(resource.RLIMIT_AS, ((size_kb << 10) + (48 << 20), resource.RLIM_INFINITY))


SETUP["MEMORY"] = limit_memory

MEMORY = [
    ("list to vector", "MemoryError: ", lambda: m.core_ConstantArrayCalc("c", BIG["list"])),
    ("array to vector", "MemoryError: ", lambda: m.core_ConstantArrayCalc("c", BIG["array"])),
    ("row to matrix", "MemoryError: ", lambda: generator(corr=[BIG["array"]])),
]


@pytest.fixture(scope="module")
def memory(tmp_path_factory):
    return run_table("MEMORY", tmp_path_factory)


@pytest.mark.parametrize("name,expected", [(n, e) for n, e, _ in MEMORY])
def test_running_out_of_memory_during_a_conversion_raises_memory_error(memory, name, expected):
    check_case(memory, name, expected)


# ---------------------------------------------------------------- positions

def ensure(condition):
    if not condition:
        raise AssertionError


def position():
    return m.DoubleVectorVector([[1.0], [2.0]]).begin()


POSITION_ARGS = {"incr": (1,), "decr": (1,), "advance": (1,), "__add__": (1,), "__iadd__": (1,),
                 "__isub__": (1,), "__sub__": (1,), "distance": (None,), "equal": (None,)}
NULL_SELF = "ValueError: invalid null reference in method '%s', argument 1 of type 'swig::SwigPyIterator( const)? \\*'"


def position_functions():
    return sorted(n for n in dir(_murtaven) if n.startswith("SwigPyIterator_")
                  and n not in ("SwigPyIterator_swigregister", "SwigPyIterator___eq__",
                                "SwigPyIterator___ne__"))


POSITIONS = [
    (fn, NULL_SELF % fn,
     (lambda fn: lambda: getattr(_murtaven, fn)(
         None, *[position() if a is None else a for a in POSITION_ARGS.get(fn[15:], ())]))(fn))
    for fn in position_functions()
] + [
    ("difference with three arguments",
     r"TypeError: SwigPyIterator___sub__ expected at most 2 arguments, got 3\b.*",
     lambda: _murtaven.SwigPyIterator___sub__(position(), 1, 2)),
    ("difference with one argument", NO_FORM, lambda: _murtaven.SwigPyIterator___sub__(position())),
    ("sum with one argument", r"TypeError: SwigPyIterator___add__ expected 2 arguments, got 1",
     lambda: _murtaven.SwigPyIterator___add__(position())),
    ("position minus a text", NO_FORM, lambda: position() - "x"),
    # comparisons answer NotImplemented, so that Python falls back to identity
    ("equality without an object", "no error",
     lambda: ensure(_murtaven.SwigPyIterator___eq__(None, position()) is NotImplemented)),
    ("position compared with anything else", "no error",
     lambda: ensure(position() != None and not position() == "x")),  # noqa: E711
    ("position plus a text",
     r"TypeError: in method 'SwigPyIterator___add__', argument 2 of type 'ptrdiff_t'",
     lambda: position() + "x"),
]


@pytest.fixture(scope="module")
def positions(tmp_path_factory):
    return run_table("POSITIONS", tmp_path_factory)


@pytest.mark.parametrize("name,expected", [(n, e) for n, e, _ in POSITIONS])
def test_position_functions_refuse_a_missing_object_or_argument(positions, name, expected):
    check_case(positions, name, expected)


# ---------------------------------------------------------------- NumPy numbers

def outcome_of(call, *args):
    try:
        return "ok", call(*args)
    except Exception as e:
        return type(e).__name__, str(e)


def stored_array(values):
    d = m.VariableDictionary()
    d.add("x", values)
    return d.get_arr("x")


# (what, call, Python arguments, the same with NumPy numbers); the two calls
# must give the same result, or be refused with the same exception and text.
NUMBERS = [
    ("int", lambda *a: m.core_Rsg(*a, 1, 0, False, "pseudo", "mersennetwister", "invnormal")
     .dimension(), (20, 12), (np.int64(20), np.uint16(12))),
    ("Size", lambda *a: len(m.core_TimeDateGrid_Equal(TODAY, *a)), (2, 12),
     (np.int32(2), np.uint64(12))),
    ("Real", lambda *a: m.MarketCurveRate("1Y", *a).rate, (0.25, 1), (np.float32(0.25), np.int8(1))),
    ("Real from an integer", lambda r: m.MarketCurveRate("1Y", r, 1).rate, (3,), (np.int64(3),)),
    ("Real, NaN refused", lambda r: m.MarketCurveRate("1Y", r, 1).rate, (math.nan,),
     (np.float32("nan"),)),
    ("int beyond its range", lambda n: m.IdentityMatrix(n), (2 ** 40,), (np.int64(2 ** 40),)),
    ("negative Size", lambda n: m.core_TimeDateGrid_Equal(TODAY, n, 12), (-1,), (np.int64(-1),)),
    ("int below its range", lambda n: m.IdentityMatrix(n), (-2 ** 40,), (np.int64(-2 ** 40),)),
    ("enumeration", lambda c: m.core_SpotRateCalc("s", hull_white(), 1.0, c).getName(),
     (ql.Simple,), (np.int64(ql.Simple),)),
    ("list of doubles", stored_array, ([0.5, 2.0, 3.0],), ([np.float32(0.5), np.int64(2), 3.0],)),
    ("list of ints", lambda v: m.IntVectorVector([v])[0], ([1, 2],), ([np.int64(1), np.uint8(2)],)),
]


@pytest.mark.parametrize("what,call,python,numpy", NUMBERS, ids=[c[0] for c in NUMBERS])
def test_numpy_numbers_convert_as_the_equal_python_numbers(today, what, call, python, numpy):
    expected = outcome_of(call, *python)
    assert outcome_of(call, *numpy) == expected


def test_numpy_numbers_that_are_not_integers_are_still_refused_as_integers():
    for bad in (np.float64(2.0), np.bool_(True), np.float32(1.0)):
        with pytest.raises(TypeError, match=r"in method 'IdentityMatrix', argument 1 of type 'int'"):
            m.IdentityMatrix(bad)


# ---------------------------------------------------------------- NumPy arrays and paths

def test_numpy_arrays_take_the_place_of_lists(today, tmp_path):
    rows = np.arange(24.0).reshape(12, 2) / 10
    from_lists = m.core_RsgExternal(12, 2, rows.tolist())
    from_array = m.core_RsgExternal(12, 2, rows)
    assert [from_array.nextSequence() for _ in range(12)] == \
        [from_lists.nextSequence() for _ in range(12)]
    assert m.IntVectorVector(np.arange(6).reshape(2, 3))[1] == (3, 4, 5)
    assert m.DoubleVectorVector(rows[:2])[1] == (0.2, 0.3)
    times = np.linspace(0.25, 3.0, 12)
    assert m.core_TimeDateGrid_Times(TODAY, times).dates() == \
        m.core_TimeDateGrid_Times(TODAY, times.tolist()).dates()
    d = m.VariableDictionary()
    d.add("x", rows)
    d.add("y", rows[0])
    assert np.array_equal(d.get_arr2d("x"), rows) and d.get_arr("y") == (0.0, 0.1)


# SWIG's records of the types the module converts are made while it loads,
# those of QuantLib's vectors and their elements shared with QuantLib's
# module: QuantLib's own wrapped vectors pass where lists do, and the
# elements a container hands back as it is iterated are objects of their class.
def test_quantlib_wrapped_vectors_take_the_place_of_lists(today):
    assert m.DoubleVectorVector([ql.DoubleVector([0.5, 1.5])])[0] == (0.5, 1.5)
    assert m.BoolVectorVector([ql.BoolVector([True, False])])[0] == (True, False)
    assert m.StrVectorVector([ql.StrVector(["1Y", "2Y"])])[0] == ("1Y", "2Y")
    dates = [TODAY + 30 * k for k in (1, 2, 3)]
    wrapped = m.core_TimeDateGrid_Dates(TODAY, ql.DateVector(dates)).dates()
    assert wrapped == m.core_TimeDateGrid_Dates(TODAY, dates).dates()
    assert all(isinstance(d, ql.Date) for d in wrapped)

    def calibrated(helpers, weights, fixed):
        return m.core_ModelCalibrator().calibrate_model(
            hull_white(), helpers, ql.LevenbergMarquardt(), ql.EndCriteria(400, 100, 1e-8, 1e-8, 1e-8),
            ql.NoConstraint(), weights, fixed)

    helpers = swaption_helpers()
    assert calibrated(ql.CalibrationHelperVector(helpers), ql.DoubleVector([1.0, 2.0, 1.0]),
                      ql.BoolVector([False, True])) == calibrated(helpers, [1.0, 2.0, 1.0], [False, True])


ITERATED = [
    ("ProcessValueVector", lambda: hull_white(), m.ProcessValue),
    ("ProcessModelVector", lambda: hull_white(), m.ProcessModel),
    ("PayoffMCVector", lambda: m.core_IndexPayoffMC("HW"), m.PayoffMC),
    ("ConditionMCVector", lambda: m.core_RangeConditionMC(m.core_IndexPayoffMC("HW"), 0.0, 0.03),
     m.ConditionMC),
    ("BondIndexVector", lambda: m.BondIndex("KTB", ql.Period(3, ql.Years), 2, ql.KRWCurrency(),
                                            ql.TARGET(), ql.Period(6, ql.Months),
                                            ql.ModifiedFollowing, ql.Actual365Fixed()), m.BondIndex),
    ("MarketCurveRateVector", lambda: m.MarketCurveRate("1Y", 0.01, 1), m.MarketCurveRate),
]


@pytest.mark.parametrize("name,element,cls", ITERATED, ids=[c[0] for c in ITERATED])
def test_iterated_elements_are_objects_of_their_class(today, name, element, cls):
    assert [type(x) for x in getattr(m, name)([element(), element()])] == [cls, cls]


def test_a_numpy_correlation_matrix_gives_the_archive_of_the_equal_lists(today, tmp_path):
    models = [hull_white("a"), hull_white("b", a=0.1)]
    corr = np.array([[1.0, 0.3], [0.3, 1.0]])
    archives = []
    for name, c in (("lists.npz", corr.tolist()), ("array.npz", corr),
                    ("float32.npz", corr.astype(np.float32)), ("matrix.npz", ql.Matrix(corr.tolist()))):
        gen = m.core_ScenarioGenerator2(models, [], c, grid(), rsg(dimension=8), str(tmp_path / name),
                                        False, "h", "{}")
        m.generate_checked(gen)
        archives.append(np.load(tmp_path / name)["data"])
    assert all(np.array_equal(a, archives[0]) for a in archives[1:2] + archives[3:])
    # float32 rounds 0.3: the scenarios move, but only a little
    assert np.allclose(archives[2], archives[0], atol=1e-6)


class Where:
    """An os.PathLike of our own"""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


def test_file_names_take_any_path_like(today, tmp_path):
    target = tmp_path / "sub dir" / "out.npz"
    target.parent.mkdir()
    for path in (target, Where(str(target))):
        m.generate_checked(generator(path=path))
        assert np.load(target)["data"].shape[0] == 20
        reader = m.core_ScenarioResult(path)
        assert reader.filename() == str(target)
        os.remove(target)
    m.core_ScenarioGenerator([hull_white()], [[1.0]], grid(), rsg(), True, target, False)
    assert target.exists()


@pytest.mark.parametrize("path,exc,text", [
    (Where(b"x.npz"), TypeError, r"^in method 'new_core_ScenarioResult', argument 1 of type 'std::string'$"),
    (b"x.npz", TypeError, r"^in method 'new_core_ScenarioResult', argument 1 of type 'std::string'$"),
    (Where(None), TypeError, r"expected Where.__fspath__\(\) to return str or bytes, not NoneType"),
    (pathlib.Path("a\x00b"), ValueError, "the text contains a NUL byte"),
    (None, TypeError, r"^in method 'new_core_ScenarioResult', argument 1 of type 'std::string'$"),
])
def test_file_names_refused(path, exc, text):
    with pytest.raises(exc, match=text):
        m.core_ScenarioResult(path)


if __name__ == "__main__":
    child(sys.argv[1])
