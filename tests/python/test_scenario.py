"""Scenario generation from Python, the archive as numpy and zipfile see it,
and reading it back with core_ScenarioResult."""

import errno
import io
import math
import os
import re
import shutil
import struct
import sys
import tempfile
import time
import zipfile
import zlib

import numpy as np
import pytest

import QuantLib as ql
import murtaven as m

from conftest import (AS_NOBODY, TODAY as REF, assert_mean_within, hull_white, left_alone,
                      run_apart, run_watched, skip_where_the_user_stayed, zero_curve as curve)
MEMBERS = ["gen_info", "timegrid", "models", "data", "average_data", "analytic_data",
           "correlation", "correlation_chol", "input_json"]


pytestmark = pytest.mark.usefixtures("today")


def hw(name, sigma=0.01, crv=None):
    return hull_white(name, crv or curve(), 0.1, sigma)


def rsg(n, dim, seed=5):
    return m.core_Rsg(n, dim, seed, 0, False, "pseudo", "mersennetwister", "invnormal")


def generator(path, models, calcs, corr, grid, n, mm=False, hashcode="h1", json='{"k": 1}'):
    dim = (len(grid) - 1) * len(models)
    return m.core_ScenarioGenerator2(models, calcs, corr, grid, rsg(n, dim), str(path), mm,
                                     hashcode, json)


@pytest.fixture
def job(tmp_path):
    """two Hull-White models and a discount-factor calculation, 200 scenarios, 5 years monthly"""
    grid = m.core_TimeDateGrid_Equal(REF, 5, 12)
    crv = curve()
    m1, m2 = hw("HW1", crv=crv), hw("hw2", 0.015, crv)
    df = m.core_DiscountFactorCalc("DF", m1)
    corr = [[1.0, 0.3], [0.3, 1.0]]
    path = tmp_path / "scen.npz"
    gen = generator(path, [m1, m2], [df], corr, grid, 200)
    assert gen.generate() == 0
    return dict(path=path, grid=grid, curve=crv, gen=gen, corr=corr)


# ---------- the archive through numpy and zipfile ----------

def test_archive_as_numpy_and_zipfile_see_it(job):
    path = job["path"]
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        assert z.namelist() == [n + ".npy" for n in MEMBERS]
        for info in z.infolist():
            assert (info.compress_type, info.flag_bits, info.extra, info.comment) == (0, 0, b"", b"")
            assert (info.create_version, info.create_system, info.extract_version) == (20, 0, 20)
            assert info.date_time == (1980, 0, 0, 0, 0, 0)
            assert info.external_attr == 0
            assert info.compress_size == info.file_size
    raw = path.read_bytes()
    # local headers back to back, each equal to its central record
    pos, offsets = 0, []
    while raw[pos:pos + 4] == b"PK\x03\x04":
        offsets.append(pos)
        n, e = struct.unpack_from("<HH", raw, pos + 26)
        size = struct.unpack_from("<I", raw, pos + 22)[0]
        member = raw[pos + 30 + n:pos + 30 + n + size]
        assert zlib.crc32(member) == struct.unpack_from("<I", raw, pos + 14)[0]
        # npy header: magic, version 1.0, 16-byte multiple, one line feed at the end
        hl = struct.unpack_from("<H", member, 8)[0]
        assert member[:8] == b"\x93NUMPY\x01\x00"
        assert (10 + hl) % 16 == 0
        header = member[10:10 + hl]
        assert header.endswith(b"\n") and header.count(b"\n") == 1
        assert 1 <= len(header) - len(header.rstrip(b" \n")) <= 16
        pos += 30 + n + e + size
    cd_size, cd_offset = struct.unpack_from("<II", raw, len(raw) - 10)
    assert raw[-22:-18] == b"PK\x05\x06" and cd_offset == pos
    assert cd_offset + cd_size + 22 == len(raw)
    rec = cd_offset
    for off in offsets:
        assert raw[rec + 6:rec + 32] == raw[off + 4:off + 30]
        assert struct.unpack_from("<I", raw, rec + 42)[0] == off
        rec += 46 + struct.unpack_from("<H", raw, rec + 28)[0]

    d = np.load(path)
    g = d["gen_info"][0]
    A, M, C, T, S = (int(g[k]) for k in ("asset_num", "model_num", "calc_num", "timegrid_num",
                                         "simul_num"))
    assert (A, M, C, T, S) == (3, 2, 1, 61, 200)
    assert d["data"].dtype == np.float64 and d["data"].shape == (S, A, T)
    assert d["average_data"].shape == (A, T)
    assert d["analytic_data"].shape == (M, T)
    assert d["correlation"].shape == d["correlation_chol"].shape == (M, M)
    assert g["version"] == b"1.1.0" and g["hashcode"] == b"h1"
    assert g["random_type"] == b"mersennetwister" and g["random_subtype"] == b"invnormal"
    assert g["ref_date"] == b"20240315"
    tg = d["timegrid"]
    assert len(tg) == T and tg["time"][0] == 0 and tg["dt"][0] == 0
    assert np.array_equal(tg["dt"][1:], np.diff(tg["time"]))
    assert np.all(np.diff(tg["time"]) > 0)
    assert tg["date_str"][0] == g["ref_date"]
    assert tg["date_str"][12] == b"20250315"
    assert int(tg["date"][12]) == ql.Date(15, ql.March, 2025).serialNumber()
    assert list(d["models"]["name"]) == [b"HW1", b"hw2", b"DF"]
    assert list(d["models"]["output_type"]) == [b"model", b"model", b"discountfactor"]
    assert list(d["models"]["source"]) == [b"HW1", b"hw2", b"HW1"]
    np.testing.assert_allclose(d["average_data"], d["data"].mean(axis=0), rtol=1e-12, atol=1e-15)
    np.testing.assert_array_equal(d["correlation"], np.array(job["corr"]))
    L = d["correlation_chol"]
    np.testing.assert_allclose(L, np.linalg.cholesky(d["correlation"]), atol=1e-15)
    assert d["input_json"].dtype.itemsize == len('{"k": 1}')
    assert d["input_json"]["contents"][0] == b'{"k": 1}'


def test_short_rates_are_correlated_as_asked(job):
    """Each stored short rate is affine in its previous value plus its own
    scaled draw, so the one-step residuals of the two models carry the draws'
    correlation: the caller's 0.3, within 4 standard errors. A model reading
    the other's block would give 1, a missing Cholesky step 0."""
    data = np.load(job["path"])["data"]
    residuals = []
    for k in range(2):
        r = data[:, k, :]
        steps = []
        for i in range(r.shape[1] - 1):
            x, y = r[:, i], r[:, i + 1]
            X = np.column_stack([np.ones_like(x), x]) if np.ptp(x) > 0 else np.ones((len(x), 1))
            beta = np.linalg.lstsq(X, y, rcond=None)[0]
            steps.append(y - X @ beta)
        residuals.append(np.concatenate(steps))
    rho = np.corrcoef(residuals[0], residuals[1])[0, 1]
    se = (1 - 0.3 ** 2) / math.sqrt(len(residuals[0]))
    assert abs(rho - 0.3) < 4 * se, rho


def test_reader_agrees_with_numpy(job):
    d = np.load(job["path"])
    r = m.core_ScenarioResult(str(job["path"]))
    data = d["data"]
    assert (r.assetNum(), r.calcNum(), r.timegridNum(), r.simulNum()) == (3, 1, 61, 200)
    assert r.hashCode() == "h1" and r.filename() == str(job["path"])
    assert r.modelMomentMatch() == 0 and r.randomMomentMatch() == 0 and r.skip() == 0
    assert np.array_equal(np.array(r._multiPath(17)), data[17])
    assert np.array_equal(np.array(r._assetPath(2)), data[:, 2, :])
    assert np.array_equal(np.array(r._multiPathTPos(3, 60)), data[3, :, 60])
    assert np.array_equal(np.array(r._multiPathAllTPos(7)), data[:, :, 7].T)
    assert np.array_equal(np.array(r.average_multiPath()), d["average_data"])
    assert np.array_equal(np.array(r.analytic_multiPath()), d["analytic_data"])
    times = d["timegrid"]["time"]
    # interpolation: exact at grid times, the midpoint halfway
    assert r._multiPathTPosInterpolateTime(3, float(times[5])) == r._multiPathTPos(3, 5)
    assert r._multiPathTPosInterpolateTime(3, 0.0) == r._multiPathTPos(3, 0)
    assert r._multiPathTPosInterpolateTime(3, r.maxTime()) == r._multiPathTPos(3, 60)
    mid = 0.5 * (times[5] + times[6])
    np.testing.assert_allclose(r._multiPathTPosInterpolateTime(3, mid),
                               0.5 * (data[3, :, 5] + data[3, :, 6]), rtol=1e-12)
    np.testing.assert_allclose(np.array(r._multiPathAllTPosInterpolateTime(mid)),
                               0.5 * (data[:, :, 5] + data[:, :, 6]).T, rtol=1e-12)
    assert r._multiPathTPosInterpolateDate(1, r.refDate()) == r._multiPathTPos(1, 0)
    # a date maps onto the grid through its ActualActual (ISDA) time only
    d = ql.Date(20, ql.June, 2026)
    t = ql.ActualActual(ql.ActualActual.ISDA).yearFraction(REF, d)
    assert r._multiPathAllTPosInterpolateDate(d) == r._multiPathAllTPosInterpolateTime(t)
    assert r._multiPathTPosInterpolateDate(4, d) == r._multiPathTPosInterpolateTime(4, t)
    assert r._genInfo() == ("0,HW1,HullWhite1F,model,HW1", "1,hw2,HullWhite1F,model,hw2",
                            "2,DF,HullWhite1F,discountfactor,HW1")
    grid = r.timeGrid()
    assert isinstance(grid, m.TimeDateGrid) and isinstance(grid, ql.TimeGrid)
    assert list(grid.times()) == list(times)
    assert grid.refDate() == REF == r.refDate()
    assert r.maxDate() == ql.Date(15, ql.March, 2029)
    del r  # returned objects outlive the reader
    assert len(grid) == 61 and grid.dates()[12] == ql.Date(15, ql.March, 2025)


def test_query_failures(job):
    r = m.core_ScenarioResult(str(job["path"]))
    scen = "scenario is not exist - scenCount must be smaller than simul_num"
    cases = [
        (lambda: r._multiPath(200), scen),
        (lambda: r._multiPathTPos(200, 0), scen),
        (lambda: r._multiPathTPosInterpolateTime(200, 0.3), scen),
        (lambda: r._multiPathTPosInterpolateTime(200, 1.0), scen),
        (lambda: r._multiPathTPosInterpolateDate(200, REF), scen),
        (lambda: r._assetPath(3), "asset is not exist - assetCount must be smaller than asset_num"),
        (lambda: r._multiPathTPos(0, 61), "t_pos is not exist - t_pos must be smaller than timegrid_num"),
        (lambda: r._multiPathAllTPos(61), "t_pos is not exist - t_pos must be smaller than timegrid_num"),
        (lambda: r._multiPathTPosInterpolateTime(0, -0.001), "t must be positive"),
        (lambda: r._multiPathAllTPosInterpolateTime(float("nan")), "t must be positive"),
        (lambda: r._multiPathAllTPosInterpolateTime(r.maxTime() + 1e-9),
         "t must be smaller than or equal to scenario maxTime(%s)" % ("%g" % r.maxTime())),
        (lambda: r._multiPathAllTPosInterpolateDate(REF - 1), "date must be greater than or equal to refDate"),
        (lambda: r._multiPathTPosInterpolateDate(0, r.maxDate() + 1),
         "date must be smaller than or equal to scenario maxDate(March 15th, 2029)"),
    ]
    for call, text in cases:
        with pytest.raises(RuntimeError) as e:
            call()
        assert str(e.value) == text
    assert r._multiPathTPos(199, 60)
    with pytest.raises(OverflowError):
        r._multiPath(-1)
    with pytest.raises(ValueError, match="argument 3 of type 'Date'"):
        r._multiPathTPosInterpolateDate(0, None)
    with pytest.raises(ValueError, match="argument 2 of type 'Date'"):
        r._multiPathAllTPosInterpolateDate(None)


def test_damaged_missing_and_incomplete_archives(job, tmp_path):
    with pytest.raises(RuntimeError, match=r"^npz_load: Unable to open file nothing.npz "
                                           r"\(No such file or directory\)$"):
        m.core_ScenarioResult("nothing.npz")
    # files nobody writes: their damage is told as damage, naming them, but
    # an empty one, which a truncating write shows under its old times
    raw = job["path"].read_bytes()
    foreign = tmp_path / "foreign.npz"
    np.savez(foreign, data=np.zeros(3))
    for name, content, refusal in [
            ("empty.npz", b"", "may be being written - the file is empty"),
            ("foreign.npz", foreign.read_bytes(),
             "is corrupted - the first member is data, gen_info expected"),
            ("cut.npz", raw[:len(raw) // 2],
             "is corrupted - cut short: the file ends at byte %d, inside member data"
             % (len(raw) // 2)),
            ("appended.npz", raw + b"\0" * 5, "is corrupted - 5 bytes follow the zip end record")]:
        damaged = tmp_path / name
        damaged.write_bytes(content)
        left_alone(damaged)
        with pytest.raises(RuntimeError) as e:
            m.core_ScenarioResult(str(damaged))
        assert str(e.value) == "scenario file %s - %s" % (refusal, damaged)

    # a file that shrinks after the reader was built, and one removed
    victim = tmp_path / "victim.npz"
    victim.write_bytes(raw)
    r2 = m.core_ScenarioResult(str(victim))
    victim.write_bytes(raw[:len(raw) // 3])
    with pytest.raises(RuntimeError, match="^scenario file changed since it was opened - "):
        r2._multiPath(150)
    victim.unlink()
    with pytest.raises(RuntimeError) as e:
        r2._multiPath(150)
    assert str(e.value) == "npz_load: Unable to open file %s (No such file or directory)" % victim


def _damaged(raw, at, value):
    """the bytes with the little-endian 16-bit field at `at` set to `value`"""
    b = bytearray(raw)
    struct.pack_into("<H", b, at, value)
    return bytes(b)


def test_damaged_lengths_are_named_and_quoted_printable_and_short(job, tmp_path):
    raw = job["path"].read_bytes()
    with zipfile.ZipFile(job["path"]) as z:
        first = z.infolist()[0]
    assert first.filename == "gen_info.npy"
    npy = first.header_offset + 30 + len(first.filename)
    damaged = tmp_path / "damaged.npz"
    # the npy header length of gen_info, past the member's end
    damaged.write_bytes(_damaged(raw, npy + 8, 0xFFFF))
    left_alone(damaged)
    with pytest.raises(RuntimeError) as e:
        m.core_ScenarioResult(str(damaged))
    assert str(e.value) == ("scenario file is corrupted - npy header of gen_info is 65545 bytes "
                            "long, longer than its member of %d bytes - %s"
                            % (first.file_size, damaged))
    # its name length, running into its npy header
    damaged.write_bytes(_damaged(raw, first.header_offset + 26, 200))
    left_alone(damaged)
    with pytest.raises(RuntimeError) as e:
        m.core_ScenarioResult(str(damaged))
    message = str(e.value)
    assert message.startswith("scenario file is corrupted - member name "
                              "gen_info.npy\\x93NUMPY\\x01\\x00")
    assert message.endswith("... is not an npy file - %s" % damaged)
    assert len(message) < 200 + len(str(damaged))
    assert message.isprintable() and message.isascii()


def _rebuilt(src, dst, drop=(), replace=None, comment=b""):
    """the archive src as zipfile writes it again: members dropped, replaced by arrays
    numpy writes, and an archive comment"""
    replace = replace or {}
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(dst, "w", zipfile.ZIP_STORED) as b:
        for info in a.infolist():
            name = info.filename[:-4]
            if name in drop:
                continue
            if name in replace:
                member = io.BytesIO()
                np.save(member, replace[name])
                b.writestr(info.filename, member.getvalue())
            else:
                b.writestr(info.filename, a.read(info))
        b.comment = comment
    return dst


@pytest.mark.parametrize("drop,replace,message", [
    (["timegrid"], {}, "timegrid missing"),
    (["models"], {}, "models missing"),
    (["data"], {}, "data missing"),
    (["average_data"], {}, "average_data missing"),
    (["analytic_data"], {}, "analytic_data missing"),
    (["correlation"], {}, "correlation missing"),
    (["correlation_chol"], {}, "correlation_chol missing"),
    (["input_json"], {}, "input_json missing"),
    (["average_data", "analytic_data"], {}, "average_data missing"),
    ([], {"correlation": np.identity(3)}, "member correlation has shape (3, 3), (2, 2) expected"),
    ([], {"correlation_chol": np.identity(2, dtype=np.float32)},
     "member correlation_chol has dtype '<f4', "),
    ([], {"input_json": np.zeros(4)}, "member input_json has dtype '<f8', "),
    ([], {"correlation_chol": np.zeros(2)}, "member correlation_chol has shape (2,), (2, 2) expected"),
    ([], {"analytic_data": np.zeros((3, 61))}, "member analytic_data has shape (3, 61), (2, 61) expected"),
])
def test_a_missing_or_misshaped_member_is_refused_by_name(job, tmp_path, drop, replace, message):
    bad = _rebuilt(job["path"], tmp_path / "bad.npz", drop, replace)
    left_alone(bad)
    with pytest.raises(RuntimeError) as e:
        m.core_ScenarioResult(str(bad))
    assert str(e.value) == "scenario file is corrupted - %s - %s" % (message, bad)


def test_an_archive_comment_is_skipped(job, tmp_path):
    for comment in (b"made by hand", b"PK\x05\x06" + b"x" * 30, b"c" * 65535):
        path = _rebuilt(job["path"], tmp_path / "c.npz", comment=comment)
        assert path.read_bytes().endswith(comment)
        r = m.core_ScenarioResult(str(path))
        assert np.array_equal(np.array(r._multiPath(199)), np.load(job["path"])["data"][199])


# ---------- the generator ----------

def test_martingale_of_the_discount_factor(tmp_path):
    """E[exp(-sum r dt)] over the simulated Hull-White short rate equals the
    curve's discount factor, within 4 standard errors plus the left-point
    rule's shift of about dt/2 * (r(t) - r(0))."""
    grid = m.core_TimeDateGrid_Equal(REF, 4, 52)
    crv = curve()
    model = hw("hw", 0.012, crv)
    df = m.core_DiscountFactorCalc("df", model)
    n = 3000
    gen = generator(tmp_path / "mart.npz", [model], [df], [[1.0]], grid, n)
    assert gen.generate() == 0
    data = np.load(tmp_path / "mart.npz")["data"][:, 1, :]
    times = np.array(grid.times())
    for k in (13, 52, 104, 208):
        exact = crv.discount(float(times[k]))
        bias = exact * 0.5 * (times[1] - times[0]) * 0.02
        assert_mean_within(data[:, k], exact, bias, label=k)


def test_moment_matched_generation(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)  # the pass-1 file lives in the working directory
    grid = m.core_TimeDateGrid_Equal(REF, 2, 12)
    crv = curve()
    m1, m2 = hw("a", crv=crv), hw("b", 0.02, crv)
    spot = m.core_SpotRateCalc("spot", m2, ql.Period(3, ql.Months), ql.Continuous)
    path = tmp_path / "mm.npz"
    gen = generator(path, [m1, m2], [spot], [[1.0, -0.2], [-0.2, 1.0]], grid, 100, mm=True)
    assert gen.generate() == 0
    with zipfile.ZipFile(path) as z:
        assert z.testzip() is None
        assert [i.filename for i in z.infolist()][4:7] == [
            "average_data.npy", "mm_average_data.npy", "analytic_data.npy"]
    d = np.load(path)
    assert d["average_data"].shape == (2, 25)
    assert d["mm_average_data"].shape == (3, 25)
    np.testing.assert_allclose(d["mm_average_data"], d["data"].mean(axis=0), rtol=1e-12, atol=1e-15)
    np.testing.assert_allclose(d["mm_average_data"][:2], d["analytic_data"], rtol=0, atol=1e-14)
    assert np.abs(d["average_data"] - d["analytic_data"]).max() > 1e-6
    r = m.core_ScenarioResult(str(path))
    assert r.modelMomentMatch() == 1 and len(r.average_multiPath()) == 2
    assert [p.name for p in tmp_path.iterdir()] == ["mm.npz"]  # no temporary file left


def test_generation_is_deterministic_and_repeatable(job, tmp_path):
    first = job["path"].read_bytes()
    assert job["gen"].generate() == 0
    assert job["path"].read_bytes() == first
    # a second, independent set-up with the same inputs
    grid = m.core_TimeDateGrid_Equal(REF, 5, 12)
    crv = curve()
    m1, m2 = hw("HW1", crv=crv), hw("hw2", 0.015, crv)
    other = tmp_path / "other.npz"
    gen = generator(other, [m1, m2], [m.core_DiscountFactorCalc("DF", m1)], job["corr"], grid, 200)
    assert gen.generate() == 0
    assert other.read_bytes() == first


def test_generator_construction_failures(tmp_path):
    grid = m.core_TimeDateGrid_Equal(REF, 1, 10)
    path = str(tmp_path / "s.npz")
    with pytest.raises(RuntimeError, match=r"^rsg dimension must be equal to \(timegrid size - 1\) "
                                           r"\* total factor_size : 10 != 10\*2$"):
        m.core_ScenarioGenerator2([hw("a"), hw("b")], [], [[1, 0], [0, 1]], grid, rsg(20, 10),
                                  path, False, "", "")
    twin = hw(" ir1 ")
    with pytest.raises(RuntimeError, match="^name duplicated :  ir1  use setName method for name change$"):
        m.core_ScenarioGenerator([hw("IR1"), twin], [[1, 0], [0, 1]], grid, rsg(20, 20),
                                 False, path, False)
    twin.setName("ir2")  # the method the message names
    m.core_ScenarioGenerator([hw("IR1"), twin], [[1, 0], [0, 1]], grid, rsg(20, 20), False, path,
                             False)
    a = hw("a")
    with pytest.raises(TypeError, match="AdditionalCalcVector const &"):
        m.core_ScenarioGenerator2([a], m.ProcessModelVector([a]), [[1.0]], grid, rsg(20, 10),
                                  path, False, "", "")
    with pytest.raises(TypeError, match="argument 3 of type 'QuantLib::Matrix const &'"):
        m.core_ScenarioGenerator2([a], [], "x", grid, rsg(20, 10), path, False, "", "")
    with pytest.raises(ValueError, match="256"):
        m.core_ScenarioGenerator2([a], [], [[1.0]], grid, rsg(20, 10), path, False, "h" * 257, "")
    assert not (tmp_path / "s.npz").exists()
    # 256 bytes fit
    gen = m.core_ScenarioGenerator2([a], [], [[1.0]], grid, rsg(20, 10), path, False, "h" * 256, "")
    assert gen.generate() == 0
    assert m.core_ScenarioResult(path).hashCode() == "h" * 256


def test_a_calculation_over_another_model_object_of_the_same_name_is_refused(tmp_path):
    # the generation moves its own model objects only: over another one a
    # discount factor would be 1.0 everywhere
    grid = m.core_TimeDateGrid_Equal(REF, 1, 10)
    path = tmp_path / "s.npz"
    own = hw("m0")

    def build(calc):
        return m.core_ScenarioGenerator2([own], [calc], [[1.0]], grid, rsg(20, 10), str(path),
                                         False, "", "")

    with pytest.raises(RuntimeError, match=r"^source_model\(m0\) of calc\(df\) is another object "
                                           r"than models\[m0\], which has the same name$"):
        build(m.core_DiscountFactorCalc("df", hw("m0")))
    # also read through a calculation that a formula reads
    elsewhere = m.core_DiscountFactorCalc("d", hw(" M0 "))
    with pytest.raises(RuntimeError, match=r"^source_model\(M0\) of calc\(f\) is another object "
                                           r"than models\[m0\], which has the same name$"):
        build(m.core_MathExprFunctionWrapperCalc("f", [own, elsewhere], "x1 * x2"))
    assert not path.exists()
    m.generate_checked(build(m.core_DiscountFactorCalc("df", own)))
    stored = np.load(path)["data"][:, 1, -1]
    assert (stored < 1.0).all() and stored.std() > 0.0


def test_generation_failures_report_minus_one(tmp_path, capfd):
    grid = m.core_TimeDateGrid_Equal(REF, 1, 10)
    missing = tmp_path / "missing" / "s.npz"
    gen = m.core_ScenarioGenerator2([hw("a")], [], [[1.0]], grid, rsg(20, 10), str(missing),
                                    False, "", "")
    text = "no directory exist - %s (%s)" % (missing.parent, os.strerror(errno.ENOENT))
    assert gen.generate() == -1
    assert capfd.readouterr() == (text + "\n", "")
    assert not missing.exists()
    # generate_checked raises the text, kept by the generator, and prints nothing: a
    # program whose standard output is data gets none of it
    with pytest.raises(RuntimeError, match="^%s$" % re.escape(text)):
        m.generate_checked(gen)
    assert capfd.readouterr() == ("", "")
    assert gen.lastError() == text
    # generate() prints it again after the quiet run, and the generator writes its
    # archive once the directory is there, quietly too
    assert gen.generate() == -1
    assert capfd.readouterr() == (text + "\n", "")
    missing.parent.mkdir()
    assert m.generate_checked(gen) == 0 and gen.lastError() == ""
    assert capfd.readouterr() == ("", "")
    assert m.core_ScenarioResult(str(missing)).simulNum() == 20

    # QuantLib's own TimeGrid has no dates
    plain = m.core_ScenarioGenerator([hw("b")], [[1.0]], ql.TimeGrid(1.0, 10), rsg(20, 10),
                                     False, str(tmp_path / "p.npz"), False)
    assert plain.generate() == -1
    assert "time grid has 0 dates" in capfd.readouterr().out
    assert not (tmp_path / "p.npz").exists()

    # autoGenerate: the archive is written during construction
    auto = m.core_ScenarioGenerator([hw("c")], [[1.0]], grid, rsg(20, 10), True,
                                    str(tmp_path / "auto.npz"), False)
    assert (tmp_path / "auto.npz").exists()
    assert auto.generate() == 0 and auto.generate() == 0
    assert m.generate_checked(auto) == 0 and auto.lastError() == ""
    assert isinstance(auto, m.IEvolverBase) and bool(auto)


def test_empty_handle():
    h = m.IEvolverBase()
    assert not h
    with pytest.raises(RuntimeError, match="px != 0"):
        h.__deref__()
    with pytest.raises(TypeError, match="ScenarioGenerator2Ptr const"):
        m.core_ScenarioGenerator2.generate(h)


def test_main_example(tmp_path, capsys, monkeypatch):
    """The README's main job runs and its bond prices agree with the curve."""
    import importlib.util
    import pathlib
    main_py = pathlib.Path(__file__).resolve().parents[2] / "examples" / "main.py"
    # its folder on the path, as Python puts it there for the script
    monkeypatch.syspath_prepend(str(main_py.parent))
    location = importlib.util.spec_from_file_location("murtaven_main_example", main_py)
    example = importlib.util.module_from_spec(location)
    location.loader.exec_module(example)
    assert example.main(str(tmp_path / "out")) == 0
    out = capsys.readouterr().out
    assert (tmp_path / "out" / "hw_scenarios.npz").exists()
    rows = [line.split() for line in out.splitlines() if line[:1].isdigit()]
    assert [r[0] for r in rows] == ["1Y", "2Y", "5Y", "10Y"]
    for r in rows:
        assert abs(float(r[4])) < 4.0, r
    swap = [line for line in out.splitlines() if line.startswith("payer swap (5Y)")]
    assert len(swap) == 1 and abs(float(swap[0].rsplit("z", 1)[1])) < 4.0, swap


# ---------- interruption ----------

def _interrupt_when(path_glob, directory, delay=0.0):
    """A helper process that sends SIGINT to this process once a file
    matching path_glob exists in directory (or after delay seconds when
    path_glob is None)."""
    import os
    import subprocess
    if path_glob is None:
        script = "sleep %s; kill -INT %d" % (delay, os.getpid())
    else:
        script = ("while ! ls %s/%s >/dev/null 2>&1; do sleep 0.01; done; kill -INT %d"
                  % (directory, path_glob, os.getpid()))
    return subprocess.Popen(["sh", "-c", script])


def _stop(helper):
    if helper.poll() is None:  # the test failed before the signal was due
        helper.kill()
    helper.wait()


# Cost on an idle 8-core machine, its 2 cases together: under 1 s of processor time, under 1 s of wall time.
@pytest.mark.parametrize("mm", [False, True])
def test_ctrl_c_stops_a_generation_and_leaves_the_earlier_archive(tmp_path, mm, capfd):
    grid = m.core_TimeDateGrid_Equal(REF, 5, 12)
    path = tmp_path / "s.npz"
    assert generator(path, [hw("a")], [], [[1.0]], grid, 20).generate() == 0
    before = path.read_bytes()
    # a few hundred MB if it ran to the end; the signal comes as soon as
    # writing has started
    big = generator(path, [hw("a")], [], [[1.0]], grid, 500000, mm=mm)
    capfd.readouterr()
    helper = _interrupt_when("*.partial-*", tmp_path)
    try:
        with pytest.raises(KeyboardInterrupt):
            m.generate_checked(big)
    finally:
        _stop(helper)
    # generate_checked prints nothing before the KeyboardInterrupt
    assert capfd.readouterr() == ("", "")
    assert path.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == ["s.npz"]
    assert big.lastError() == "interrupted"

    # with no earlier archive, nothing is left at the target; generate() prints
    # the failure's text before the KeyboardInterrupt
    path.unlink()
    helper = _interrupt_when("*.partial-*", tmp_path)
    try:
        with pytest.raises(KeyboardInterrupt):
            big.generate()
    finally:
        _stop(helper)
    assert capfd.readouterr() == ("interrupted\n", "")
    assert list(tmp_path.iterdir()) == []


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_ctrl_c_stops_a_long_random_sequence_skip():
    helper = _interrupt_when(None, None, delay=0.3)
    try:
        with pytest.raises(KeyboardInterrupt):
            # drawing and discarding the largest skip the archive holds would take hours
            m.core_Rsg(20, 100, 1, 2 ** 32 - 1, False, "pseudo", "mersennetwister", "invnormal")
    finally:
        _stop(helper)
    # the module works on after the interruption
    assert m.core_Rsg(20, 3, 1, 5, False, "pseudo", "mersennetwister", "invnormal").skip() == 5


# Ctrl-C at each delay, then the full disk, during large generations over one
# model, a discount factor and a formula over both; after each, a small
# generation over the same objects against one over new objects
EARLY_ENDS = """
import os, resource, signal, threading
mm = sys.argv[1] == 'matched'
grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)


def values():
    model = hull_white('hw', zero_curve())
    df = m.core_DiscountFactorCalc('df', model)
    return model, [df, m.core_MathExprFunctionWrapperCalc('f', [model, df], 'x1 * x2 + t')]


def generator(model, calcs, scenarios, name):
    rsg = m.core_Rsg(scenarios, len(grid) - 1, 5, 0, False, 'pseudo', 'mersennetwister',
                     'invnormal')
    return m.core_ScenarioGenerator2([model], calcs, [[1.0]], grid, rsg, name, mm, '', '')


def archive(model, calcs):
    m.generate_checked(generator(model, calcs, 20, 'small.npz'))
    with open('small.npz', 'rb') as f:
        data = f.read()
    os.remove('small.npz')
    return data


expected = archive(*values())
for delay in DELAYS:
    model, calcs = values()
    # several seconds of generation here either way, against Ctrl-C at 0.7 s
    # at the latest (a moment-matched run computes the calculations in its
    # second pass); the scenarios not reached cost nothing
    big = generator(model, calcs, 1000000 if mm else 2000000, 'big.npz')
    timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        m.generate_checked(big)
        print('finished', delay)
    except KeyboardInterrupt:
        pass
    timer.join()
    print('ctrl-c@%s' % delay, archive(model, calcs) == expected, os.listdir('.'))

signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
model, calcs = values()
resource.setrlimit(resource.RLIMIT_FSIZE, (1000000, resource.RLIM_INFINITY))
try:
    m.generate_checked(generator(model, calcs, 20000, 'big.npz'))
except RuntimeError as error:
    print('refused', str(error).endswith('(File too large)'))
resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
print('full-disk', archive(model, calcs) == expected, os.listdir('.'))
"""
EARLY_END_DELAYS = (0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.7)


# Cost on an idle 8-core machine, its 2 cases together: 7 s of processor time, 7 s of wall time.
@pytest.mark.parametrize("matching", ["plain", "matched"])
def test_after_ctrl_c_or_a_failure_the_next_generation_is_what_new_objects_give(tmp_path,
                                                                                 matching):
    import sys
    child = _child_script("DELAYS = %r" % (EARLY_END_DELAYS,), EARLY_ENDS)
    done = run_watched([sys.executable, "-c", child, matching], cwd=tmp_path)
    assert done.returncode == 0, done.stderr[-2000:]
    # each later archive is byte for byte what new objects write, and nothing is left behind
    told = [line for line in done.stdout.splitlines()
            if line.startswith(("ctrl-c@", "finished", "refused", "full-disk"))]
    assert told == (["ctrl-c@%s True []" % delay for delay in EARLY_END_DELAYS]
                    + ["refused True", "full-disk True []"]), done.stdout


# ---------- nothing damaged read as good, nothing outside the archive touched ----------

def tiny(path, scenarios=11, models=1, seed=5, mm=False):
    """a two-point grid, one scenario row of two values per model"""
    grid = m.core_TimeDateGrid_Equal(REF, 1, 1)
    corr = np.identity(models).tolist()
    rsg = m.core_Rsg(scenarios, models, seed, 0, False, "pseudo", "mersennetwister", "invnormal")
    return m.core_ScenarioGenerator2([hw("m%d" % i) for i in range(models)], [], corr, grid, rsg,
                                     str(path), mm, "h", "{}")


def test_counts_and_seeds_the_archive_fields_cannot_hold(tmp_path):
    grid = m.core_TimeDateGrid_Equal(REF, 1, 12)
    path = tmp_path / "s.npz"
    endless = m.core_Rsg(2 ** 63 - 1, 12, 5, 0, False, "pseudo", "mersennetwister", "invnormal")
    gen = m.core_ScenarioGenerator2([hw("a")], [], [[1.0]], grid, endless, str(path), False, "", "")
    with pytest.raises(RuntimeError, match="^the archive's simul_num field holds at most "
                                           "2147483647, not 9223372036854775807$"):
        m.generate_checked(gen)
    assert list(tmp_path.iterdir()) == []

    # a seed beyond 2**31 - 1 reads back as the seed used; numpy sees its 32 bits
    rsg = m.core_Rsg(20, 12, 2 ** 31 + 5, 0, False, "pseudo", "mersennetwister", "invnormal")
    gen = m.core_ScenarioGenerator2([hw("a")], [], [[1.0]], grid, rsg, str(path), False, "", "")
    assert gen.generate() == 0
    assert m.core_ScenarioResult(str(path)).seed() == 2147483653
    stored = np.load(path)["gen_info"]["seed"]
    assert stored.dtype == np.int32 and int(stored.view(np.uint32)[0]) == 2147483653


@pytest.mark.parametrize("kind,sub", [("pseudo", "mersennetwister"), ("sobol", "jaeckel"),
                                      ("halton", "")])
def test_seed_zero_records_the_seed_that_repeats_the_run(tmp_path, kind, sub):
    grid = m.core_TimeDateGrid_Equal(REF, 1, 12)

    def run(path, seed):
        rsg = m.core_Rsg(20, 12, seed, 0, False, kind, sub, "invnormal")
        gen = m.core_ScenarioGenerator2([hw("a")], [], [[1.0]], grid, rsg, str(path), False, "", "")
        m.generate_checked(gen)
        return rsg.seed()

    drawn = run(tmp_path / "any.npz", 0)
    assert m.core_ScenarioResult(str(tmp_path / "any.npz")).seed() == drawn
    # numpy reads the signed field as the seed itself, which a new source accepts
    assert int(np.load(tmp_path / "any.npz")["gen_info"]["seed"][0]) == drawn
    assert run(tmp_path / "again.npz", drawn) == drawn
    assert (tmp_path / "again.npz").read_bytes() == (tmp_path / "any.npz").read_bytes()


def _everything(reader):
    """all a reader answers, for comparing two readers"""
    S, A, T = reader.simulNum(), reader.assetNum(), reader.timegridNum()
    return (S, A, T, reader.seed(), reader.skip(), reader.hashCode(), reader.randomType(),
            reader._genInfo(), reader.average_multiPath(), reader.analytic_multiPath(),
            tuple(reader.timeGrid().times()), [reader._multiPath(s) for s in range(S)])


def test_drawn_seeds_fit_the_archives_signed_field():
    # half of all 32-bit draws lie above 2**31 - 1: forty in range is no luck
    drawn = {m.core_Rsg(11, 4, 0, 0, False, kind, sub, "invnormal").seed()
             for kind, sub in (("pseudo", "mersennetwister"), ("sobol", "jaeckel"))
             for _ in range(20)}
    assert all(1 <= s <= 2 ** 31 - 1 for s in drawn) and len(drawn) > 30


def test_every_one_byte_flip_is_refused_or_changes_nothing(tmp_path):
    path = tmp_path / "tiny.npz"
    assert tiny(path).generate() == 0
    raw = path.read_bytes()
    good = _everything(m.core_ScenarioResult(str(path)))
    with zipfile.ZipFile(path) as z:
        inside = {k for i in z.infolist()
                  for k in range(i.header_offset + 30 + len(i.filename),
                                 i.header_offset + 30 + len(i.filename) + i.file_size)}
        data = z.getinfo("data.npy")
        npy_header = 10 + struct.unpack_from("<H", z.read("data.npy"), 8)[0]
        payload = data.header_offset + 30 + len("data.npy") + npy_header
    # the fields the reader may ignore: those of the central directory that
    # only describe the writing system (version made by, disk, attributes)
    ignorable = set()
    rec = struct.unpack_from("<I", raw, len(raw) - 6)[0]
    while raw[rec:rec + 4] == b"PK\x01\x02":
        ignorable |= set(range(rec + 4, rec + 6)) | set(range(rec + 34, rec + 42))
        rec += 46 + struct.unpack_from("<H", raw, rec + 28)[0]
    damaged = tmp_path / "damaged.npz"
    damaged.write_bytes(raw)
    refusals = {}
    with open(damaged, "r+b", buffering=0) as f:
        for k in range(len(raw)):
            f.seek(k)
            f.write(bytes([raw[k] ^ 0x5A]))
            left_alone(damaged)
            try:
                answers = _everything(m.core_ScenarioResult(str(damaged)))
            except (RuntimeError, IndexError) as e:
                assert str(e), k
                refusals[k] = str(e)
            else:
                assert k in ignorable and answers == good, k
            f.seek(k)
            f.write(raw[k:k + 1])
    assert set(range(len(raw))) - set(refusals) == ignorable
    assert inside <= set(refusals)
    unnamed = sorted({text for text in refusals.values() if not text.endswith(" - %s" % damaged)})
    assert unnamed == []
    for k in range(payload, payload + 11 * 2 * 8):
        assert refusals[k] == ("scenario file is corrupted - member data fails its CRC-32 check - %s"
                               % damaged)


def test_a_reader_refuses_a_file_regenerated_under_it(tmp_path):
    path = tmp_path / "s.npz"
    assert tiny(path).generate() == 0
    reader = m.core_ScenarioResult(str(path))
    before = reader._multiPath(3)
    assert tiny(path, scenarios=40, models=2).generate() == 0
    for query in (lambda: reader._multiPath(3), lambda: reader._assetPath(0),
                  lambda: reader._multiPathTPos(3, 1), lambda: reader._multiPathAllTPos(1),
                  lambda: reader._multiPathTPosInterpolateTime(3, 0.5),
                  lambda: reader._multiPathAllTPosInterpolateTime(0.5)):
        with pytest.raises(RuntimeError, match="^scenario file changed since it was opened - %s$"
                           % path):
            query()
    fresh = m.core_ScenarioResult(str(path))
    assert (fresh.simulNum(), fresh.assetNum()) == (40, 2)
    assert np.array_equal(np.array(fresh._multiPath(3)), np.load(path)["data"][3])
    assert len(before) == 1


def _rewritten(flip):
    """writes byte `at` of the file over, complemented in its 7th bit or as it
    was, and puts the modification time back"""
    def rewrite(path, at):
        before = os.stat(path)
        raw = path.read_bytes()
        with open(path, "r+b") as f:
            f.seek(at)
            f.write(bytes([raw[at] ^ (0x40 if flip else 0)]))
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
    return rewrite


def _linked_and_unlinked(path, at):
    os.link(path, str(path) + ".link")
    os.remove(str(path) + ".link")


@pytest.mark.parametrize("change, refused", [
    (lambda path, at: os.chmod(path, 0o400), False),
    (_linked_and_unlinked, False),
    (_rewritten(flip=False), False),
    (_rewritten(flip=True), True),
], ids=["permissions changed", "hard link made and removed", "a byte written over with itself",
        "a byte changed"])
def test_a_reader_reads_on_after_a_status_change_but_not_after_changed_bytes(tmp_path, change,
                                                                              refused):
    path = tmp_path / "s.npz"
    assert tiny(path).generate() == 0
    reader = m.core_ScenarioResult(str(path))
    payoff = m.core_MathExpressionPayoffMC("m0 * 2", m.MathExpressionLocalDictionary())
    stored = np.load(path)["data"]
    assert payoff.calculate_path(3, 1, reader) == 2 * stored[3, 0, 1]
    before = os.stat(path)
    at = path.read_bytes().index(stored[3].tobytes()) + 15  # scenario 3's last value
    time.sleep(0.02)  # past the tick of the file system's clock
    change(path, at)
    after = os.stat(path)
    assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)
    assert after.st_ctime_ns != before.st_ctime_ns
    queries = (lambda: reader._multiPathTPos(3, 1), lambda: reader._multiPath(3),
               lambda: payoff.calculate_path(3, 1, reader))
    for _ in range(2):  # the answer holds on the next queries too
        if refused:
            for query in queries:
                with pytest.raises(RuntimeError, match="^scenario file changed since it was "
                                                       "opened - %s$" % path):
                    query()
        else:
            assert list(reader._multiPathTPos(3, 1)) == [stored[3, 0, 1]]
            assert np.array_equal(reader._multiPath(3), stored[3])
            assert payoff.calculate_path(3, 1, reader) == 2 * stored[3, 0, 1]


# Another process writes two archives of one layout over the path in turn, as
# the user's own scripts would, until it finds "stop".
OVERWRITER = """
import os, shutil, sys, time
way = sys.argv[1]
names = ("b.npz", "a.npz")
contents = [open(name, "rb").read() for name in names]
k = 0
while not os.path.exists("stop"):
    if way == "copied over":
        shutil.copyfile(names[k % 2], "scen.npz")
    elif way == "written over in place":
        with open("scen.npz", "r+b") as f:
            f.write(contents[k % 2])
    else:
        with open("scen.npz", "wb") as f:
            f.write(contents[k % 2])
    k += 1
    time.sleep(0.002)
"""

# Two archives of one layout, a.npz and b.npz, and what an opening of scen.npz
# may give while they are written over it: the numbers of one of the two
# exactly, or a refusal that names the file and says that it changed or may be
# being written.
TWO_ARCHIVES_OPENED = """
    import os, shutil, subprocess, sys, threading, time
    import QuantLib as ql
    import murtaven as m
    from conftest import TODAY, generate, hull_white, left_alone
    ql.Settings.instance().evaluationDate = TODAY
    grid = m.core_TimeDateGrid_Equal(TODAY, 10, 12)
    for name, seed in (("a.npz", 1), ("b.npz", 2)):
        generate(name, [hull_white("hw")], grid, 2000, seed=seed)
    assert os.path.getsize("a.npz") == os.path.getsize("b.npz")

    def numbers(reader):
        return reader.seed(), reader._genInfo(), reader.average_multiPath()

    archives = [numbers(m.core_ScenarioResult(name)) for name in ("a.npz", "b.npz")]
    assert archives[0] != archives[1]
    changed = "scenario file changed since it was opened - scen.npz"

    def opening():
        \"\"\"the numbers scen.npz holds, or the text of its refusal\"\"\"
        try:
            return numbers(m.core_ScenarioResult("scen.npz"))
        except RuntimeError as e:
            return str(e)

    def counted(outcome, refusals):
        \"\"\"whether an opening gave one of the archives; a refusal is checked
        and counted in `refusals` by its kind\"\"\"
        if not isinstance(outcome, str):
            assert outcome in archives
            return True
        assert outcome == changed or (
            outcome.startswith("scenario file may be being written - ")
            and outcome.endswith(" - scen.npz")), outcome
        kind = outcome if outcome == changed else outcome.split(" - ")[1].split(":")[0]
        refusals[kind] = refusals.get(kind, 0) + 1
        return False
"""

# core_ScenarioResult opening the path in a loop while another process writes
# over it. Prints the counts.
OPENED_WHILE_WRITTEN = TWO_ARCHIVES_OPENED + """
    with open("a.npz", "rb") as a, open("scen.npz", "wb") as f:
        f.write(a.read())
    writer = subprocess.Popen([sys.executable, "-c", sys.argv[1], sys.argv[2]])
    opened, refusals, tries = 0, {}, 0
    try:
        # a bound on the tries only against a writer that never overlaps
        while (opened < 20 or sum(refusals.values()) < 20) and tries < 20000:
            opened += counted(opening(), refusals)
            tries += 1
    finally:
        open("stop", "w").close()
        writer.wait()
    assert writer.returncode == 0
    assert opened > 0 and refusals, (opened, refusals)
    print("opened", opened, "refused", sorted(refusals.items()))
"""

# An archive nobody wrote for an hour, copied over once (shutil.copyfile) while
# a thread opens it in a loop, round after round. The truncation shows the size
# 0 a moment before it moves the times, so an opening can find the file empty
# under its old times at both its looks: it is told as maybe being written all
# the same, and no opening calls the file corrupted. Prints the counts.
OLD_ARCHIVE_COPIED_OVER = TWO_ARCHIVES_OPENED + """
    opened, refusals = 0, {}
    for k in range(20):
        old, new = ("a.npz", "b.npz")[k % 2], ("b.npz", "a.npz")[k % 2]
        shutil.copyfile(old, "scen.npz")
        left_alone("scen.npz")
        stop, outcomes = threading.Event(), []

        def open_in_a_loop():
            while not stop.is_set():
                outcomes.append(opening())

        opener = threading.Thread(target=open_in_a_loop)
        opener.start()
        time.sleep(0.005)
        shutil.copyfile(new, "scen.npz")
        time.sleep(0.005)
        stop.set()
        opener.join()
        opened += sum(counted(outcome, refusals) for outcome in outcomes)
    assert opened > 0 and refusals.get("the file is empty"), (opened, refusals)
    print("opened", opened, "refused", sorted(refusals.items()))
"""


# Cost on an idle 8-core machine, its 3 cases together: 3 s of processor time, 3 s of wall time.
@pytest.mark.parametrize("way", ["copied over", "written over in place", "cut and written again"])
def test_an_archive_opened_while_another_process_writes_it_is_refused_by_name(tmp_path, way):
    done = run_apart(OPENED_WHILE_WRITTEN, tmp_path, OVERWRITER, way)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.startswith("opened "), done.stdout


# Cost on an idle 8-core machine: 2 s of processor time, 2 s of wall time.
def test_an_old_archive_copied_over_while_a_thread_opens_it_is_never_called_corrupted(tmp_path):
    done = run_apart(OLD_ARCHIVE_COPIED_OVER, tmp_path)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.startswith("opened "), done.stdout


def test_the_writer_replaces_nothing_but_a_file_or_a_link(tmp_path):
    import os
    import stat
    targets = [tmp_path / "fifo.npz", tmp_path / "dir.npz"]
    os.mkfifo(targets[0])
    targets[1].mkdir()
    if os.geteuid() == 0:
        # a node of the null device, made here: never a system device
        targets.append(tmp_path / "null.npz")
        os.mknod(targets[-1], stat.S_IFCHR | 0o600, os.makedev(1, 3))
    for target in targets:
        mode = os.lstat(target).st_mode
        gen = tiny(target)
        assert gen.generate() == -1
        assert gen.lastError() == "npz_save: %s exists and is not a regular file" % target
        assert os.lstat(target).st_mode == mode
    assert sorted(tmp_path.iterdir()) == sorted(targets)

    # a symbolic link is replaced by the archive; the file it named stays
    kept = tmp_path / "kept.txt"
    kept.write_bytes(b"keep")
    link = tmp_path / "link.npz"
    link.symlink_to(kept)
    assert tiny(link).generate() == 0
    assert not link.is_symlink() and np.load(link)["data"].shape == (11, 1, 2)
    assert kept.read_bytes() == b"keep"


def _child_script(*lines):
    """a script for a child interpreter: this module's imports, the evaluation
    date set, then the lines"""
    import pathlib
    return "\n".join([
        "import sys",
        "sys.path[:0] = [%r, %r]" % (str(pathlib.Path(__file__).resolve().parent),
                                     str(pathlib.Path(m.__file__).resolve().parents[1])),
        "import QuantLib as ql, murtaven as m",
        "from conftest import TODAY, hull_white, zero_curve",
        "ql.Settings.instance().evaluationDate = TODAY",
        *lines])


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_a_killed_generation_leaves_files_the_next_one_removes(tmp_path):
    import subprocess
    import sys
    import time
    child = _child_script(
        "grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)",
        "rsg = m.core_Rsg(2000000, 60, 5, 0, False, 'pseudo', 'mersennetwister', 'invnormal')",
        "gen = m.core_ScenarioGenerator2([hull_white('a', zero_curve())], [], [[1.0]], grid, rsg,",
        "                                'big.npz', True, '', '')",
        "gen.generate()")
    proc = subprocess.Popen([sys.executable, "-c", child], cwd=tmp_path)
    try:
        # a moment-matched run: the partial archive, then the first pass's file
        for _ in range(3000):
            names = os.listdir(tmp_path)
            if (any(".partial-" in n for n in names)
                    and any(n.startswith("murtaven_scenario_temp_") for n in names)):
                break
            assert proc.poll() is None
            time.sleep(0.01)
    finally:
        proc.kill()
        proc.wait()
    assert len(os.listdir(tmp_path)) == 2
    # the next generation in the directory, from another working directory
    assert tiny(tmp_path / "next.npz").generate() == 0
    assert os.listdir(tmp_path) == ["next.npz"]


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_a_full_disk_is_refused_with_the_systems_reason(tmp_path):
    """a file size limit fails the writes as a full disk does, with the
    system's reason in the message and no archive left"""
    import sys
    child = _child_script(
        "import resource, signal",
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)",
        "resource.setrlimit(resource.RLIMIT_FSIZE, (100000, resource.RLIM_INFINITY))",
        "grid = m.core_TimeDateGrid_Equal(TODAY, 5, 12)",
        "for mm in (False, True):",
        "    rsg = m.core_Rsg(2000, 60, 5, 0, False, 'pseudo', 'mersennetwister', 'invnormal')",
        "    gen = m.core_ScenarioGenerator2([hull_white('a', zero_curve())], [], [[1.0]], grid,",
        "                                    rsg, 'big.npz', mm, '', '')",
        "    try:",
        "        m.generate_checked(gen)",
        "    except RuntimeError as e:",
        "        print('refused:', e)")
    done = run_watched([sys.executable, "-c", child], cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    lines = [line[len("refused: "):] for line in done.stdout.splitlines()
             if line.startswith("refused: ")]
    assert len(lines) == 2, done.stdout
    for line in lines:
        assert line.startswith(("npz_save: failed fwrite to ", "npz_save: failed to write ",
                                "npz_save: failed to patch the CRC in ",
                                "failed to write the temporary scenario file ")), line
        assert line.endswith(" (File too large)"), line
    assert sorted(p.name for p in tmp_path.iterdir()) == []


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_an_archive_another_user_holds_in_a_sticky_folder_is_refused_with_the_systems_reason():
    """In a folder anyone may write in but where only a file's owner may
    replace it (mode 1777, as /tmp), a generation run as another user cannot
    move its archive onto root's: it fails naming the system's reason, root's
    file stays as it was, byte for byte and root's, and no partial file is
    left."""
    if os.geteuid() != 0:
        pytest.skip("needs root: the archive under the name must be another user's than the "
                    "generation's")
    # under the system's folder for temporary files, which the other user can reach
    folder = tempfile.mkdtemp()
    try:
        os.chmod(folder, 0o1777)
        target = os.path.join(folder, "hw_scenarios.npz")
        assert tiny(target).generate() == 0
        before = os.stat(target)
        with open(target, "rb") as f:
            held = f.read()
        child = _child_script(
            "import os",
            "grid = m.core_TimeDateGrid_Equal(TODAY, 1, 12)",
            "rsg = m.core_Rsg(20, 12, 5, 0, False, 'pseudo', 'mersennetwister', 'invnormal')",
            "gen = m.core_ScenarioGenerator2([hull_white('a', zero_curve())], [], [[1.0]], grid,",
            "                                rsg, 'hw_scenarios.npz', False, '', '')",
            AS_NOBODY,
            "try:",
            "    m.generate_checked(gen)",
            "except RuntimeError as e:",
            "    print('refused:', e)")
        done = run_watched([sys.executable, "-c", child], cwd=folder)
        skip_where_the_user_stayed(done)
        assert (done.returncode, done.stderr) == (0, "")
        assert done.stdout == ("refused: npz_save: cannot move the archive to hw_scenarios.npz "
                               "(%s)\n" % os.strerror(errno.EPERM))
        with open(target, "rb") as f:
            assert f.read() == held
        after = os.stat(target)
        assert (after.st_ino, after.st_uid, after.st_gid) == (before.st_ino, 0, before.st_gid)
        assert os.listdir(folder) == ["hw_scenarios.npz"]
    finally:
        shutil.rmtree(folder)
