"""Random sequence generators from Python: core_Rsg, core_RsgExternal,
core_RsgLatinHs and the IRsgWrapper handle."""

import numpy as np
import pytest
import QuantLib as ql

import murtaven as m

ENGINES = {"mersennetwister": "MersenneTwister", "knuth": "Knuth", "ranlux3": "Ranlux3",
           "ranlux4": "Ranlux4", "lecuyer": "Lecuyer"}
SOBOL_DIRECTIONS = ["unit", "jaeckel", "sobollevitan", "sobollevitanlemieux", "joekuod5",
                    "joekuod6", "joekuod7", "kuo", "kuo2", "kuo3"]

# (random kind, sub-kind, transform, moment matching, type())
KINDS = (
    [("pseudo", e, t, mm, name) for e, name in ENGINES.items()
     for t, mm in [("uniform", False), ("boxmullernormal", False), ("boxmullernormal", True),
                   ("centrallimitnormal", False), ("invnormal", False), ("invnormal", True),
                   ("possion", False)]]
    + [(k, d, t, mm, name) for k, name in [("sobol", "Sobol"), ("halton", "Halton")]
       for d in (SOBOL_DIRECTIONS if k == "sobol" else [""])
       for t, mm in [("uniform", False), ("invnormal", False), ("invnormal", True),
                     ("possion", False)]]
)


def draws(rsg, n):
    return np.array([rsg.nextSequence() for _ in range(n)])


def test_core_rsg_fields_and_replay():
    r = m.core_Rsg(1000, 10, 1, 0, False, "pseudo", "mersennetwister", "invnormal")
    assert (r.type(), r.dimension(), r.sampleNum(), r.skip(), r.seed(), r.isMomentMatching()) == \
        ("MersenneTwister", 10, 1000, 0, 1, False)
    first = r.nextSequence()
    assert isinstance(first, tuple) and len(first) == 10
    assert all(isinstance(x, float) for x in first)
    for _ in range(5):
        r.nextSequence()
    r.reset()
    assert r.nextSequence() == first
    # the same numbers as QuantLib's own Mersenne Twister / inverse-normal chain
    q = ql.InvCumulativeMersenneTwisterGaussianRsg(ql.MersenneTwisterUniformRsg(10, 1))
    assert first == q.nextSequence().value()
    assert isinstance(r, m.IRsgWrapper) and bool(r)


@pytest.mark.parametrize("kind", KINDS, ids=lambda k: "/".join(str(x) for x in k[:4]))
def test_every_kind_builds_and_rewinds(kind):
    random, sub, transform, mm, name = kind
    r = m.core_Rsg(20, 3, 5, 2, mm, random, sub, transform)
    assert r.type() == name and r.isMomentMatching() == mm and r.skip() == 2
    a = draws(r, 4)
    assert a.shape == (4, 3) and np.all(np.isfinite(a))
    r.reset()
    assert np.array_equal(draws(r, 4), a)
    # a second source with the same arguments gives the same stream
    assert np.array_equal(draws(m.core_Rsg(20, 3, 5, 2, mm, random, sub, transform), 4), a)


def test_texts_are_case_insensitive():
    ref = draws(m.core_Rsg(11, 4, 3, 0, False, "pseudo", "knuth", "invnormal"), 3)
    for random, sub, transform in [("PSEUDO", "KNUTH", "InvNormal"), ("Pseudo", "Knuth", "INVNORMAL"),
                                   ("crude", "knuth", "invnormal")]:
        assert np.array_equal(draws(m.core_Rsg(11, 4, 3, 0, False, random, sub, transform), 3), ref)


@pytest.mark.parametrize("direction", SOBOL_DIRECTIONS)
def test_sobol_is_quantlibs_sobol(direction):
    skip = 5
    r = m.core_Rsg(11, 4, 1, skip, False, "sobol", direction, "uniform")
    q = ql.SobolRsg(4, 1, getattr(ql.SobolRsg, {
        "unit": "Unit", "jaeckel": "Jaeckel", "sobollevitan": "SobolLevitan",
        "sobollevitanlemieux": "SobolLevitanLemieux", "joekuod5": "JoeKuoD5",
        "joekuod6": "JoeKuoD6", "joekuod7": "JoeKuoD7", "kuo": "Kuo", "kuo2": "Kuo2",
        "kuo3": "Kuo3"}[direction]))
    for _ in range(skip):
        q.nextSequence()
    for _ in range(8):
        assert r.nextSequence() == q.nextSequence().value()


@pytest.mark.parametrize("random,sub,transform", [
    ("pseudo", "mersennetwister", "invnormal"), ("pseudo", "ranlux3", "boxmullernormal"),
    ("pseudo", "lecuyer", "centrallimitnormal"), ("sobol", "joekuod7", "invnormal"),
    ("halton", "", "invnormal")])
def test_normals_have_mean_zero_and_variance_one(random, sub, transform):
    x = draws(m.core_Rsg(5000, 6, 11, 0, False, random, sub, transform), 5000).ravel()
    se = 1.0 / np.sqrt(x.size)
    assert abs(x.mean()) < 4 * se
    assert abs(x.var() - 1.0) < 4 * np.sqrt(2.0) * se


@pytest.mark.parametrize("random,sub,transform", [
    ("pseudo", "mersennetwister", "invnormal"), ("pseudo", "knuth", "boxmullernormal"),
    ("pseudo", "ranlux4", "invnormal"), ("sobol", "kuo", "invnormal"), ("halton", "", "invnormal")])
@pytest.mark.parametrize("seed,skip", [(7, 0), (7, 5), (0, 3)])
def test_moment_matching_gives_zero_sample_means(random, sub, transform, seed, skip):
    n, dim = 200, 7
    x = draws(m.core_Rsg(n, dim, seed, skip, True, random, sub, transform), n)
    assert np.max(np.abs(x.mean(axis=0))) < 1e-10
    assert abs(x.var() - 1.0) < 4 * np.sqrt(2.0 / x.size)


@pytest.mark.parametrize("args,message", [
    ((10, 5, 1, 0, False, "pseudo", "mersennetwister", "invnormal"), "sampleNum must be bigger than 10"),
    ((5, 0, -1, -1, False, "pseudo", "mersennetwister", "invnormal"), "sampleNum must be bigger than 10"),
    ((11, 0, 1, 0, False, "pseudo", "mersennetwister", "invnormal"), "dimension must be strict positive"),
    ((11, 1, 1, -1, False, "pseudo", "mersennetwister", "invnormal"), "skip must be positive"),
    ((11, 1, -1, 0, False, "pseudo", "mersennetwister", "invnormal"), "seed must be positive"),
    ((11, 1, 2 ** 32, 0, False, "pseudo", "lecuyer", "uniform"), "seed must be at most 4294967295"),
    ((11, 1, 1, 2 ** 32, False, "pseudo", "mersennetwister", "invnormal"),
     "skip must be at most 4294967295"),
    ((11, 1, 1, 2 ** 32, True, "halton", "", "invnormal"), "skip must be at most 4294967295"),
    ((11, 2, 1, 0, False, "faure", "", "uniform"), "unknown randomType : 3"),
    ((5, 0, 1, 0, False, "abc", "", "uniform"),
     "unknown randomtype : abc\navailable - pseudo, sobol, halton, faure"),
    ((5, 0, 1, 0, False, "pseudo", "", "poisson"),
     "unknown random transform type : poisson\navailable - uniform, boxmullernormal, "
     "centrallimitnormal, invnormal, possion, studentt"),
    ((11, 2, 1, 0, False, "pseudo", "mt", "uniform"),
     "unknown psuedo randomtype : mt\navailable - mersennetwister, knuth, ranlux3, ranlux4, lecuyer"),
    ((11, 2, 1, 0, False, "sobol", "kuo4", "boxmullernormal"),
     "unknown sobol directionInteger type : kuo4\navailable - unit, jaeckel, sobollevitan, "
     "sobollevitanlemieux, joekuod5, joekuod6, joekuod7, kuo, kuo2, kuo3"),
    ((11, 2, 1, 0, False, "sobol", "jaeckel", "boxmullernormal"), "low-discrepancy not supported"),
    ((11, 2, 1, 0, False, "halton", "x", "studentt"), "low-discrepancy not supported"),
    ((11, 2, 1, 0, False, "pseudo", "mersennetwister", "studentt"), "Not Implemented"),
    ((11, 2, 1, 0, True, "pseudo", "mersennetwister", "uniform"), "Moment Matching is not supported"),
    ((11, 2, 1, 0, True, "sobol", "jaeckel", "possion"), "Moment Matching is not supported"),
])
def test_core_rsg_refusals(args, message):
    with pytest.raises(RuntimeError) as e:
        m.core_Rsg(*args)
    assert str(e.value) == message


def test_core_rsg_argument_types():
    with pytest.raises(TypeError, match="argument 5 of type 'bool'"):
        m.core_Rsg(1000, 10, 1, 0, 0, "pseudo", "mersennetwister", "invnormal")
    with pytest.raises(OverflowError):
        m.core_Rsg(2 ** 70, 10, 1, 0, False, "pseudo", "mersennetwister", "invnormal")
    with pytest.raises(TypeError):
        m.core_Rsg(1000, 10, 1, 0, False, "pseudo", "mersennetwister")
    assert m.core_Rsg(11, 1, 1, 0, False, "halton", "whatever", "uniform").type() == "Halton"


def test_external_replays_rows():
    rows = [[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]]
    e = m.core_RsgExternal(3, 2, rows)
    assert (e.type(), e.skip(), e.sampleNum(), e.dimension()) == ("External", 0, 3, 2)
    for _ in range(2):
        assert [list(e.nextSequence()) for _ in range(3)] == rows
        for _ in range(2):  # the exhausted state is sticky
            with pytest.raises(RuntimeError, match="^not enough external array size - 3$"):
                e.nextSequence()
        e.reset()
    # a DoubleVectorVector and a numpy array are accepted as well
    assert m.core_RsgExternal(3, 2, m.DoubleVectorVector(rows)).nextSequence() == (0.1, 0.2)
    assert m.core_RsgExternal(3, 2, np.array(rows)).nextSequence() == (0.1, 0.2)
    assert not hasattr(e, "seed") and not hasattr(e, "isMomentMatching")
    with pytest.raises(TypeError, match="in method 'core_Rsg_seed', argument 1 of type 'RsgPtr \\*'"):
        m._murtaven.core_Rsg_seed(e)


@pytest.mark.parametrize("n,dim,rows,message", [
    (3, 2, [], "arr2d size must be positive"),
    (3, 4, [[1] * 5, [1] * 3, [1] * 2], "arr2d[1] size must be greater than or equal to dimension(4)"),
    (3, 2, [[1, 2]] * 4, "array size(4) must be same to sampleNum(3)"),
    (3, 2, [[1, 2], [1, 2, 3], [1, 2]], "array[1] size must be same to dimension(2)"),
    (-1, 1, [[1.0]], "array size(1) must be same to sampleNum(-1)"),
])
def test_external_shape_refusals(n, dim, rows, message):
    with pytest.raises(RuntimeError) as e:
        m.core_RsgExternal(n, dim, rows)
    assert str(e.value) == message


def test_latin_hypercube_one_value_per_stratum_in_every_dimension():
    n, dim = 64, 5
    base = m.core_Rsg(n, dim, 3, 0, False, "pseudo", "mersennetwister", "uniform")
    lhs = m.core_RsgLatinHs(base, dim, "uniform")
    assert (lhs.type(), lhs.dimension(), lhs.sampleNum(), lhs.skip()) == ("LatinHS", dim, n, 0)
    x = draws(lhs, n)
    for j in range(dim):
        assert sorted(np.floor(x[:, j] * n).astype(int)) == list(range(n))
    # normals: the same strata through the inverse normal, and reset replays
    z = m.core_RsgLatinHs(m.core_Rsg(n, dim, 3, 0, False, "pseudo", "mersennetwister", "uniform"),
                          dim, "InvNormal")
    zs = draws(z, n)
    assert np.allclose(zs, [[ql.InverseCumulativeNormal()(v) for v in row] for row in x])
    z.reset()
    assert np.array_equal(draws(z, n), zs)


def test_latin_hypercube_dimension_rules():
    base = m.core_Rsg(20, 2, 3, 0, False, "pseudo", "knuth", "uniform")
    with pytest.raises(RuntimeError, match="^LHS dimension must be larger than baseRsg dimension$"):
        m.core_RsgLatinHs(base, 1, "uniform")
    with pytest.raises(RuntimeError) as e:
        m.core_RsgLatinHs(base, 3, "uniform")
    assert str(e.value) == "dimension is not valid with baseRsg's dimension - multiple by each other"
    # a whole multiple of the base's dimension draws one base sequence per block
    wide = m.core_RsgLatinHs(base, 6, "uniform")
    x = draws(wide, 20)
    assert x.shape == (20, 6)
    for j in range(6):
        assert sorted(np.floor(x[:, j] * 20).astype(int)) == list(range(20))
    with pytest.raises(RuntimeError, match="needs a uniform baseRsg"):
        m.core_RsgLatinHs(m.core_Rsg(20, 2, 3, 0, False, "pseudo", "knuth", "invnormal"), 2, "uniform")


@pytest.mark.parametrize("transform, named", [
    ("boxmullernormal", "boxmullernormal"), ("CentralLimitNormal", "centrallimitnormal"),
    ("possion", "possion"), ("studentt", "studentt"),
])
@pytest.mark.parametrize("dim", [2, 4])
def test_latin_hypercube_refuses_the_transforms_it_cannot_apply(transform, named, dim):
    base = m.core_Rsg(20, 2, 3, 0, False, "pseudo", "knuth", "uniform")
    with pytest.raises(RuntimeError) as e:
        m.core_RsgLatinHs(base, dim, transform)
    assert str(e.value) == ("latin hypercube sampling does not take the transform %s\n"
                            "available - uniform, invnormal" % named)


def test_latin_hypercube_shares_its_base():
    base = m.core_Rsg(20, 2, 3, 0, False, "pseudo", "knuth", "uniform")
    first = base.nextSequence()
    lhs = m.core_RsgLatinHs(base, 2, "uniform")
    del base
    lhs.nextSequence()
    lhs.reset()  # resets the base, which the latin hypercube source keeps alive
    x = lhs.nextSequence()
    assert np.allclose(np.array(x) * 20 % 1, first)


def test_empty_handle():
    h = m.IRsgWrapper()
    assert not h and h.__nonzero__() is False
    for call in (h.type, h.nextSequence, h.dimension, h.sampleNum, h.skip, h.reset, h.__deref__):
        with pytest.raises(RuntimeError, match="^Boost assertion failed: px != 0$"):
            call()
    with pytest.raises(RuntimeError, match="^Boost assertion failed: px != 0$"):
        m.core_RsgLatinHs(h, 10, "uniform")
    with pytest.raises(ValueError, match="invalid null reference in method 'new_core_RsgLatinHs', "
                                         "argument 1 of type 'ext::shared_ptr< QuantLib::IRsgWrapper > const &'"):
        m.core_RsgLatinHs(None, 10, "uniform")


def test_docstrings():
    assert m._murtaven.new_core_RsgExternal.__doc__ == (
        "\nnew_core_RsgExternal(long sampleNum, long dimension, DoubleVectorVector arr2d) -> core_RsgExternal\n"
        "\n        Parameters\n        ----------\n        sampleNum : long\n        dimension : long\n"
        "        arr : 2d array\n\n")
    assert m._murtaven.new_core_RsgLatinHs.__doc__ == (
        "\nnew_core_RsgLatinHs(IRsgWrapper baseRsg, long dimension, "
        "std::string const & randomTransformType) -> core_RsgLatinHs\n\n        Parameters\n"
        "        ----------\n        baseRsg : Rsg\n        dimension : long\n"
        "        randomTransformType : string ( Uniform, InvNormal )\n\n")
    assert m._murtaven.new_core_Rsg.__doc__ == (
        "\nnew_core_Rsg(long sampleNum, long dimension, long seed, long skip, bool isMomentMatching, "
        "std::string const & randomType, std::string const & subType, "
        "std::string const & randomTransformType) -> core_Rsg\n\n        Parameters\n"
        "        ----------\n        sampleNum : long\n        dimension : long\n"
        "        seed : long\n        skip : long\n        isMomentMatching : bool\n"
        "        randomType : string ( pseudo, sobol, halton, faure )\n        subType : string\n"
        "                ( pseudo - mersenneTwister, knuth, ranlux3, ranlux4, lecuyer )\n"
        "                ( sobol - unit, jaeckel, sobollevitan, sobollevitanlemieux, joekuod5, "
        "joekuod6, joekuod7, kuo, kuo2, kuo3 )\n"
        "                ( halton - not support )\n                ( faure - not support )\n"
        "        randomTransformType : string ( uniform, boxMullerNormal, centralLimitNormal, "
        "InvNormal, Possion, StudentT )\n\n")
    assert m._murtaven.IRsgWrapper_nextSequence.__doc__ == \
        "IRsgWrapper_nextSequence(IRsgWrapper self) -> DoubleVector"
