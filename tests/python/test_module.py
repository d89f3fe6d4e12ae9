"""The module frame: import, cvar, constants, IdentityMatrix, conversion rules
and the nested containers."""
import importlib
import sys

import numpy as np
import pytest
import QuantLib as ql

import murtaven as m
from murtaven import _murtaven
from conftest import run_watched


def test_package_offers_both_halves():
    assert m.Date is ql.Date
    assert m.Matrix is ql.Matrix
    assert m.IntVectorVector is not None
    assert importlib.import_module("murtaven._murtaven") is _murtaven


def test_reimport_returns_same_module():
    again = importlib.import_module("murtaven")
    assert again is m


def test_cvar_reports_linked_quantlib_and_is_read_only():
    assert m.cvar.__version__ == ql.__version__
    assert m.cvar.__hexversion__ == ql.__hexversion__
    assert str(m.cvar) == "(__version__, __hexversion__)"
    assert repr(m.cvar) == "<Swig global variables>"
    with pytest.raises(AttributeError, match=r"^Variable __version__ is read-only\.$"):
        m.cvar.__version__ = "x"
    with pytest.raises(AttributeError, match=r"^Variable __hexversion__ is read-only\.$"):
        m.cvar.__hexversion__ = 1
    with pytest.raises(AttributeError, match=r"^Unknown C global variable 'other'$"):
        m.cvar.other
    assert m.SHARED_PTR_DISOWN == 0


CONSTANTS = [
    ("Interpolator1D_BackwardFlat", 1), ("Interpolator1D_ForwardFlat", 2),
    ("Interpolator1D_Linear", 3), ("Interpolator1D_LogLinear", 4),
    ("Interpolator1D_CubicNaturalSpline", 5), ("Interpolator1D_LogcubicNaturalSpline", 6),
    ("Interpolator1D_MonotonicCubicNaturalSpline", 7),
    ("Interpolator1D_MonotonicLogCubicNaturalSpline", 8),
    ("Interpolator1D_KrugerCubic", 9), ("Interpolator1D_KrugerlogCubic", 10),
    ("Interpolator1D_FritschButlandCubic", 11), ("Interpolator1D_FritschButlandlogCubic", 12),
    ("Interpolator1D_Parabolic", 13), ("Interpolator1D_LogParabolic", 14),
    ("Interpolator1D_MonotonicParabolic", 15), ("Interpolator1D_MonotonicLogParabolic", 16),
    ("Interpolator2D_BackwardflatLinear", 1), ("Interpolator2D_Bilinear", 2),
    ("Interpolator2D_Bicubic", 3),
    ("Extrapolator1D_FlatForward", 1), ("Extrapolator1D_FlatSpot", 2),
    ("Extrapolator1D_SmithWilson", 3),
    ("MarketCurveRate_Cash", 0), ("MarketCurveRate_Swap", 1), ("MarketCurveRate_Bond", 2),
]


@pytest.mark.parametrize("name,value", CONSTANTS)
def test_system_constants(name, value):
    assert getattr(m, name) == value
    assert getattr(_murtaven, name) == value
    assert type(getattr(m, name)) is int


@pytest.mark.parametrize("misspelt", ["Interpolator1D_LogCubicNaturalSpline",
                                      "Interpolator1D_KrugerLogCubic",
                                      "Interpolator2D_BackwardFlatLinear"])
def test_constant_spellings_are_exact(misspelt):
    assert not hasattr(m, misspelt)


def _as_lists(matrix):
    return [[matrix[i][j] for j in range(matrix.columns())] for i in range(matrix.rows())]


def test_identity_matrix():
    eye = m.IdentityMatrix(3)
    assert isinstance(eye, ql.Matrix)
    assert _as_lists(eye) == np.eye(3).tolist()
    assert m.IdentityMatrix(0).rows() == 0 and m.IdentityMatrix(0).columns() == 0
    assert _as_lists(m.IdentityMatrix(True)) == [[1.0]]
    # The result is an ordinary QuantLib matrix for QuantLib's own functions.
    assert _as_lists(ql.inverse(m.IdentityMatrix(2))) == np.eye(2).tolist()


@pytest.mark.parametrize("arg,exc", [(2.0, TypeError), (2 ** 31, OverflowError),
                                     ("2", TypeError), (None, TypeError)])
def test_identity_matrix_refuses(arg, exc):
    with pytest.raises(exc, match=r"in method 'IdentityMatrix', argument 1 of type 'int'"):
        m.IdentityMatrix(arg)


def test_identity_matrix_negative_dim_is_a_value_error():
    with pytest.raises(ValueError, match="dim must be non-negative"):
        m.IdentityMatrix(-1)


def test_flat_functions_take_no_keywords():
    with pytest.raises(TypeError):
        _murtaven.IdentityMatrix(dim=2)


def test_flat_method_with_none_as_self_is_refused():
    with pytest.raises(ValueError, match=r"invalid null reference in method 'IntVectorVector_size', argument 1"):
        _murtaven.IntVectorVector_size(None)


# ---- nested containers ----

CONTAINERS = [
    # class, sample elements, their read-back form
    (m.IntVectorVector, [[1, 2], (3,), []], [(1, 2), (3,), ()]),
    (m.StrVectorVector, [["a", "bc"], ("d",), []], [("a", "bc"), ("d",), ()]),
    (m.BoolVectorVector, [[True, False], (True,), []], [(True, False), (True,), ()]),
    (m.DoubleVectorVector, [[1.5, 2], (3.0,), []], [(1.5, 2.0), (3.0,), ()]),
]


@pytest.mark.parametrize("cls,items,expected", CONTAINERS)
def test_container_round_trip_and_indexing(cls, items, expected):
    v = cls(items)
    assert len(v) == 3
    assert [v[i] for i in range(3)] == expected
    assert v[-1] == expected[2] and v[-3] == expected[0]
    for bad in (3, -4):
        with pytest.raises(IndexError, match="index out of range"):
            v[bad]
    assert list(v) == expected
    del v[-1]
    assert len(v) == 2


@pytest.mark.parametrize("cls,items,expected", CONTAINERS)
def test_container_slices(cls, items, expected):
    v = cls(items)
    assert type(v[3:]) is cls and len(v[3:]) == 0 and len(v[5:10]) == 0
    assert list(v[::-1]) == expected[::-1]
    assert list(v[::2]) == [expected[0], expected[2]]
    with pytest.raises(ValueError, match="slice step cannot be zero"):
        v[::0]
    w = cls(items)
    w[0:1] = [items[0], items[1], items[2]]
    assert len(w) == 5
    w = cls(items)
    w[10:] = [items[0]]
    assert len(w) == 4 and w[3] == expected[0]
    with pytest.raises(ValueError, match="attempt to assign sequence of size 1 to extended slice of size 2"):
        w[::2] = [items[0]]
    w = cls(items)
    del w[5:]
    assert len(w) == 3
    assert list(v.__getslice__(-2, 2)) == expected[:2]
    assert len(v.__getslice__(3, 5)) == 0


@pytest.mark.parametrize("cls,items,expected", CONTAINERS)
def test_slices_with_bounds_beyond_c_integers_act_as_on_a_list(cls, items, expected):
    # such bounds used to reach the container as -1: the wrong elements were
    # changed and SystemError raised
    big = (None, 0, 1, -1, 2 ** 63, -2 ** 63, 10 ** 30)
    for key in (slice(a, b, c) for a in big for b in big for c in (None, 2, -1, 2 ** 64, -2 ** 64)):
        assert list(cls(items)[key]) == expected[key], key
        v, ref = cls(items), list(expected)
        del v[key], ref[key]
        assert list(v) == ref, key
        for new in ([], [items[0]]):
            v, ref = cls(items), list(expected)
            try:
                ref[key] = [expected[0]] * len(new)
            except ValueError as e:
                with pytest.raises(ValueError, match=str(e)):
                    v[key] = new
            else:
                v[key] = new
                assert list(v) == ref, key


@pytest.mark.parametrize("cls,items,expected", CONTAINERS)
def test_empty_container_guards(cls, items, expected):
    v = cls()
    for op in (v.front, v.back, v.pop_back):
        with pytest.raises(IndexError):
            op()
    with pytest.raises(IndexError, match="pop from empty container"):
        v.pop()
    assert len(v) == 0
    v.append(items[0])
    assert v.front() == v.back() == expected[0]
    assert v.pop() == expected[0] and len(v) == 0


def test_container_count_constructor():
    v = m.IntVectorVector(3)
    assert len(v) == 3 and all(x == () for x in v)


@pytest.mark.parametrize("cls,bad", [
    (m.IntVectorVector, [[1.5]]),
    (m.IntVectorVector, [[2 ** 31]]),
    (m.BoolVectorVector, [[1]]),
    (m.DoubleVectorVector, [[10 ** 400]]),
    (m.DoubleVectorVector, [[np.bool_(True)]]),
])
def test_container_element_rules(cls, bad):
    with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function 'new_"):
        cls(bad)


def test_container_conversions():
    assert m.DoubleVectorVector([np.array([1.0, 2.0])])[0] == (1.0, 2.0)
    assert m.DoubleVectorVector([[np.float64(0.5), True]])[0] == (0.5, 1.0)
    assert m.DoubleVectorVector([[np.int64(3), np.float32(0.5)]])[0] == (3.0, 0.5)
    # A str where an inner sequence is expected is the sequence of its characters.
    assert m.StrVectorVector(["1Y"])[0] == ("1", "Y")
    assert m.IntVectorVector([ql.IntVector([4, 5])])[0] == (4, 5)
    with pytest.raises(TypeError):
        m.StrVectorVector([[b"ab"]])
    with pytest.raises(ValueError, match="invalid null reference in method 'new_IntVectorVector', argument 1"):
        m.IntVectorVector(None)
    with pytest.raises(TypeError, match="in method 'new_IntVectorVector', argument 1"):
        m.IntVectorVector([None])


def test_container_size_arguments():
    v = m.IntVectorVector()
    with pytest.raises(OverflowError, match="in method 'IntVectorVector_reserve', argument 2"):
        v.reserve(-1)
    with pytest.raises(TypeError, match="in method 'IntVectorVector_reserve', argument 2"):
        v.reserve(3.0)
    v.reserve(True)


def test_container_swap_and_positions():
    a, b = m.IntVectorVector([[1]]), m.IntVectorVector([[2], [3]])
    a.swap(b)
    assert len(a) == 2 and len(b) == 1
    with pytest.raises(TypeError, match="in method 'IntVectorVector_swap', argument 2"):
        a.swap([[1]])
    with pytest.raises(ValueError, match="invalid null reference in method 'IntVectorVector_swap', argument 2"):
        a.swap(None)
    with pytest.raises(TypeError, match="Wrong number or type of arguments for overloaded function 'IntVectorVector_erase'"):
        a.erase(a.rbegin())


@pytest.mark.parametrize("cls,items,expected", CONTAINERS)
def test_runs_past_the_end_select_nothing(cls, items, expected):
    v = cls(items)
    for start in (3, 4):
        assert len(v[start:]) == 0 and len(v.__getslice__(start, 10)) == 0
        del v[start:]
        v.__delslice__(start, 10)
        assert len(v) == 3
    assert len(v.__getslice__(2, 1)) == 0
    v.__delslice__(2, 1)
    assert list(v) == expected


# Cost on an idle 8-core machine, its 3 cases together: 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("code", [
    "import murtaven, QuantLib; assert murtaven.Date is QuantLib.Date",
    "import QuantLib, murtaven; assert murtaven.Date is QuantLib.Date",
    "import murtaven._murtaven as x; import QuantLib; assert x.IdentityMatrix(1) is not None",
])
def test_import_order_does_not_matter(code):
    done = run_watched([sys.executable, "-c", code])
    assert done.returncode == 0, done.stderr


# imports the package from `package`; prints what it raised
IMPORT_PACKAGE = """
import sys
sys.path.insert(0, %r)
%s
try:
    import murtaven
except ImportError as error:
    print(type(error).__name__, error, sep=": ")
    print("caused by", type(error.__cause__).__name__, error.__cause__, sep=": ")
else:
    print("imported")
"""

# a Python that finds no QuantLib module wherever one is installed, as another
# Python found first on the PATH (pyenv's, a virtual environment's)
NO_QUANTLIB = """
class NoQuantLib:
    def find_spec(self, name, path=None, target=None):
        if name.partition(".")[0] == "QuantLib":
            raise ModuleNotFoundError("No module named %r" % name, name=name)
        return None


sys.meta_path.insert(0, NoQuantLib())
"""


# Cost on an idle 8-core machine, its 2 cases together: under 1 s of processor time, under 1 s of wall time.
@pytest.mark.parametrize("python, flags, hides, advice", [
    (sys.executable, [], NO_QUANTLIB,
     "install Debian's quantlib-python package and run Debian's /usr/bin/python3"),
    # Debian's own Python without its site-packages, where Debian's module lives
    ("/usr/bin/python3", ["-S"], "",
     "site-packages are disabled (-S), and Debian's quantlib-python package installs it there: "
     "run Debian's /usr/bin/python3 without -S"),
], ids=["another Python", "site-packages disabled"])
def test_without_quantlib_the_import_says_what_it_needs(python, flags, hides, advice):
    import os
    package = os.path.dirname(os.path.dirname(os.path.abspath(m.__file__)))
    done = run_watched([python] + flags + ["-E", "-c", IMPORT_PACKAGE % (package, hides)])
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [
        "ImportError: murtaven needs QuantLib's Python module, which this Python (%s) cannot "
        "import (No module named 'QuantLib'): %s" % (python, advice),
        "caused by: ModuleNotFoundError: No module named 'QuantLib'"], done.stdout


# imports the package from `package` with Python's numbers module, which the
# extension looks up as it loads, raising `error` when imported; prints what the
# import raised and the package's line it came through, then imports again
# without the fault and converts NumPy's numbers
FAULTY_NUMBERS = """
import sys, traceback
import numpy as np
import QuantLib
sys.path.insert(0, %r)
numbers = sys.modules.pop("numbers")


class FaultyNumbers:
    def find_spec(self, name, path=None, target=None):
        if name == "numbers":
            raise %s
        return None


sys.meta_path.insert(0, FaultyNumbers())
try:
    import murtaven
except BaseException as error:
    print(type(error).__name__, error, sep=": ")
    print([frame.line for frame in traceback.extract_tb(error.__traceback__)
           if frame.filename.endswith("__init__.py")][-1])
else:
    print("imported")
sys.meta_path.pop(0)
sys.modules["numbers"] = numbers
import murtaven
print(murtaven.MarketCurveRate("1Y", np.float32(0.25), np.int8(1)).rate)
"""


# Cost on an idle 8-core machine, its 2 cases together: 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("error, told", [
    # Ctrl-C landing in the extension's look-up of the numbers
    ("KeyboardInterrupt()", "KeyboardInterrupt: "),
    ("ImportError('no numbers here')", "ImportError: no numbers here"),
])
def test_a_failure_as_the_extension_loads_fails_the_import_and_a_retry_imports(error, told):
    import os
    package = os.path.dirname(os.path.dirname(os.path.abspath(m.__file__)))
    done = run_watched([sys.executable, "-c", FAULTY_NUMBERS % (package, error)])
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [told, "from . import _murtaven", "0.25"], done.stdout
