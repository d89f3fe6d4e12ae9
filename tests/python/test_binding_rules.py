"""How Python values convert at the boundary of the system's bindings."""
import numpy as np
import pytest
import QuantLib as ql

import murtaven as m
from murtaven import _murtaven


def quote(*args):
    return m.MarketCurveRate(*args)


@pytest.mark.parametrize("rate,expected", [(0.5, 0.5), (3, 3.0), (True, 1.0),
                                           (np.float64(0.25), 0.25), (np.int64(3), 3.0),
                                           (np.float32(0.25), 0.25)])
def test_real_accepts_floats_ints_bools_and_numpy_numbers(rate, expected):
    q = quote("1Y", rate, m.MarketCurveRate_Swap)
    assert q.rate == expected and type(q.rate) is float


@pytest.mark.parametrize("rate", [10 ** 400, np.bool_(True), "0.5", None])
def test_real_refusals(rate):
    with pytest.raises(TypeError, match=r"in method 'new_MarketCurveRate', argument 2 of type 'Real'|"
                                        r"Wrong number or type of arguments"):
        quote("1Y", rate, m.MarketCurveRate_Swap)


def test_strings():
    # a NUL byte would cut the text in the library: refused at the binding
    with pytest.raises(ValueError, match=r"^in method 'new_MarketCurveRate', argument 1 of type "
                                         r"'std::string const &': the text contains a NUL byte$"):
        quote("1Y\x00X", 0.1, 1)
    with pytest.raises(TypeError):
        quote(b"1Y", 0.1, 1)
    with pytest.raises(TypeError):
        quote("\udcff", 0.1, 1)
    q = quote("1Y", 0.1, 1)
    with pytest.raises(ValueError, match="invalid null reference"):
        q.tenor = None


def test_bool_refuses_ints():
    args = [100, 1, 42, 0, False, "pseudo", "mersennetwister", "uniform"]
    assert m.core_Rsg(*args).dimension() == 1
    args[4] = 0
    with pytest.raises(TypeError):
        m.core_Rsg(*args)


def test_vector_arguments():
    ref = ql.Date(15, 1, 2024)
    curve = m.core_ZeroYieldCurveExt(ref, ("1Y", "2Y"), np.array([0.01, 0.02]),
                                     m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
                                     ql.NullCalendar(), ql.Actual365Fixed(), ql.Following,
                                     ql.Continuous)
    assert isinstance(curve, ql.YieldTermStructure)
    two_years = ql.Date(15, 1, 2026)
    assert curve.zeroRate(two_years, ql.Actual365Fixed(), ql.Continuous).rate() == \
        pytest.approx(0.02, abs=1e-12)
    with pytest.raises((TypeError, ValueError)):
        m.core_ZeroYieldCurveExt(None, ("1Y", "2Y"), [0.01, 0.02],
                                 m.Interpolator1D_Linear, m.Extrapolator1D_FlatForward,
                                 ql.NullCalendar(), ql.Actual365Fixed(), ql.Following,
                                 ql.Continuous)


def test_results_are_tuples_and_library_errors_are_runtime_errors():
    v = m.IntVectorVector([[1, 2]])
    assert isinstance(v[0], tuple)
    with pytest.raises(RuntimeError, match="unknown Interpolator1D"):
        m.core_ZeroYieldCurveExt(ql.Date(15, 1, 2024), ["1Y"], [0.01], 99,
                                 m.Extrapolator1D_FlatForward, ql.NullCalendar(),
                                 ql.Actual365Fixed(), ql.Following, ql.Continuous)


def test_too_many_arguments():
    with pytest.raises(TypeError, match="takes exactly one argument"):
        _murtaven.IdentityMatrix(1, 2)
    with pytest.raises(TypeError, match="new_MarketCurveRate expected 3 arguments, got 4"):
        _murtaven.new_MarketCurveRate("1Y", 0.1, 1, 2)


@pytest.fixture
def generator_args():
    ref = ql.Date(15, ql.March, 2024)
    grid = m.core_TimeDateGrid_Equal(ref, 1, 4)
    curve = ql.FlatForward(ref, 0.03, ql.Actual365Fixed())
    hw = m.core_HullWhite1FModel("hw1f", curve, ql.ConstantParameter(0.05, ql.NoConstraint()),
                                 ql.ConstantParameter(0.01, ql.NoConstraint()))
    rsg = m.core_Rsg(100, len(grid) - 1, 1, 0, False, "pseudo", "mersennetwister", "invnormal")
    return hw, grid, rsg


ARG3 = "in method 'new_core_ScenarioGenerator2', argument 3 of type 'QuantLib::Matrix const &'"


@pytest.mark.parametrize("corr,exc,text", [
    ("1", TypeError, ARG3),
    ([1, 2], TypeError, "Matrix expected"),
    ([[1], [2, 3]], TypeError, "Matrix must have equal-length rows"),
    ([["a"]], TypeError, "doubles expected"),
    (None, ValueError, "invalid null reference " + ARG3),
    ([[10 ** 400]], OverflowError, "int too large to convert to float"),
    # converted fine, then refused by the library with its own text:
    ([[2 ** 70]], RuntimeError, r"unit diagonal - element \(0, 0\) is 1.18059e\+21"),
    ([], RuntimeError, r"correlation matrix_size\(0\) must be same to model_size\(1\)"),
])
def test_matrix_arguments(generator_args, tmp_path, corr, exc, text):
    hw, grid, rsg = generator_args
    with pytest.raises(exc, match=text):
        m.core_ScenarioGenerator2([hw], [], corr, grid, rsg, str(tmp_path / "x.npz"), False, "h", "{}")


@pytest.mark.parametrize("corr", [[[1.0]], ((1,),), [[True]], np.eye(1), [np.ones(1)],
                                  [[np.int64(1)]]])
def test_matrix_accepts_rows_and_quantlib_matrices(generator_args, tmp_path, corr):
    hw, grid, rsg = generator_args
    for c in (corr, ql.Matrix(1, 1, 1.0)):
        gen = m.core_ScenarioGenerator2([hw], [], c, grid, rsg, str(tmp_path / "x.npz"), False, "h", "{}")
        assert gen.generate() == 0


NUL = "the text contains a NUL byte"


def test_texts_with_a_nul_byte_are_refused(generator_args, tmp_path):
    hw, grid, rsg = generator_args
    ql_curve = ql.FlatForward(ql.Date(15, ql.March, 2024), 0.03, ql.Actual365Fixed())
    q = quote("1Y", 0.1, 1)

    def set_tenor():
        q.tenor = "1Y\x00"

    def generator(name="ab\x00cd.npz", model="hw1f", hash_code="h"):
        model = m.core_HullWhite1FModel(model, ql_curve, ql.ConstantParameter(0.05, ql.NoConstraint()),
                                        ql.ConstantParameter(0.01, ql.NoConstraint()))
        return m.core_ScenarioGenerator2([model], [], [[1.0]], grid, rsg, str(tmp_path / name),
                                         False, hash_code, "{}")

    for call in (generator, lambda: generator("x.npz", "hw\x001f"),
                 lambda: generator("x.npz", hash_code="h\x00ash"),
                 lambda: m.core_ScenarioResult(str(tmp_path / "ab\x00cd.npz")),
                 lambda: m.core_Rsg(100, 4, 1, 0, False, "pseudo", "mersenne\x00twister", "invnormal"),
                 lambda: m.UserCalendar("cal\x00"),
                 lambda: hw.setName("a\x00b"),
                 lambda: m.StrVectorVector([["a", "b\x00"]]),
                 lambda: m.StrVectorVector().append(["\x00"]),
                 lambda: m.core_ZeroYieldCurveExt(ql.Date(15, 1, 2024), ["1Y", "2\x00Y"], [0.01, 0.02],
                                                  m.Interpolator1D_Linear,
                                                  m.Extrapolator1D_FlatForward, ql.NullCalendar(),
                                                  ql.Actual365Fixed(), ql.Following, ql.Continuous),
                 set_tenor):
        with pytest.raises(ValueError, match=NUL):
            call()
    assert q.tenor == "1Y" and hw.getName() == "hw1f"
    assert list(tmp_path.iterdir()) == []  # no archive "ab", nor any other file
