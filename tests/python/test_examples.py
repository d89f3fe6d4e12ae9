"""The runnable examples: the main job's swap is resolved and agrees with
QuantLib, the equity remedy is a martingale under the simulated bank account,
and each example's command line answers --help and refuses unknown options and
output paths it could not write its archives in without running the job,
before it imports the package (so without a build and under any Python),
leaving nothing behind."""
import errno
import importlib.util
import os
import re
import shutil
import sys
import tempfile

import pytest

from conftest import (AS_NOBODY, assert_mean_within, run_apart, run_watched,
                      skip_where_the_user_stayed)

EXAMPLES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                        "examples"))
NAMES = ("main", "equity_remedy")


def example(name, folder=EXAMPLES):
    """the example script <folder>/<name>.py as a module, the examples' folder
    on the path as Python puts it there for a script (the examples share a
    module)"""
    if EXAMPLES not in sys.path:
        sys.path.insert(0, EXAMPLES)
    location = importlib.util.spec_from_file_location("example_" + name,
                                                      os.path.join(folder, name + ".py"))
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


EXAMPLE = {name: example(name) for name in NAMES}
main_job, equity_remedy = EXAMPLE["main"], EXAMPLE["equity_remedy"]

# runs an example as a script with the arguments given to the process, its
# folder first on the path as Python puts it there
RUN_SCRIPT = """
import os, runpy, sys
sys.argv[0] = %r
sys.path[0] = os.path.dirname(sys.argv[0])
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def run_script(name, directory, *args, bare=False):
    """The finished process that ran examples/<name>.py with `args` in
    `directory`, the package importable; with `bare`, under a Python that
    imports neither the package nor QuantLib (-S: no site directories, -E: no
    PYTHONPATH), as another Python on a machine without a build would."""
    path = os.path.join(EXAMPLES, name + ".py")
    if bare:
        return run_watched([sys.executable, "-S", "-E", path] + list(args), cwd=directory)
    return run_apart(RUN_SCRIPT % path, directory, *args)


def default_output_listing():
    """what examples/out/, every example's default output directory, holds now"""
    out = os.path.join(EXAMPLES, "out")
    return sorted(os.listdir(out)) if os.path.isdir(out) else None

pytestmark = pytest.mark.usefixtures("restore_evaluation_date")


def test_main_job_swap_is_many_standard_errors_from_zero_and_agrees_with_quantlib(
        tmp_path, capsys):
    assert main_job.main(str(tmp_path)) == 0
    line = next(x for x in capsys.readouterr().out.splitlines() if x.startswith("payer swap"))
    found = re.search(r"Monte Carlo (-?[\d.]+) \(std err ([\d.]+),.* QuantLib VanillaSwap "
                      r"(-?[\d.]+), z (-?[\d.]+)$", line)
    assert found, line
    npv, se, vanilla, z = (float(x) for x in found.groups())
    assert abs(npv) >= 10 * se, line
    assert abs(npv - vanilla) < 4 * se and abs(z) < 4, line


# an option, the status it exits with, and the texts it prints on stdout or stderr
# ({} is the example's file name)
COMMAND_LINES = {
    "help": ("--help", 0, "stdout", ["usage: {} [-h] [output-directory]"]),
    "unknown-option": ("--bogus", 2, "stderr", ["usage: {} [-h] [output-directory]",
                                                "{}: error: unrecognized arguments: --bogus"]),
}


# Cost on an idle 8-core machine, its 8 cases together: under 1 s of processor time, under 1 s of wall time.
@pytest.mark.parametrize("bare", [False, True], ids=["with-the-package", "bare-python"])
@pytest.mark.parametrize("line", sorted(COMMAND_LINES))
@pytest.mark.parametrize("name", NAMES)
def test_command_line_answers_without_running_the_job(tmp_path, name, line, bare):
    """Neither --help nor an unknown option creates anything: not in the working
    directory (where a directory named "--help" would go), not in examples/out/."""
    option, status, stream, texts = COMMAND_LINES[line]
    before = default_output_listing()
    done = run_script(name, tmp_path, option, bare=bare)
    assert done.returncode == status, (done.stdout, done.stderr)
    for text in texts:
        assert text.format(name + ".py") in getattr(done, stream), (done.stdout, done.stderr)
    assert os.listdir(tmp_path) == []
    assert default_output_listing() == before


# what each example's --help must name: what it runs and what it writes
HELP_SAYS = {
    "main": ["generate Hull-White scenarios", "generates 5,000 Hull-White scenarios",
             "hw_scenarios.npz", "discount factor", "3-month spot rate", "read the archive back",
             "zero-coupon bonds", "structured swap by Monte Carlo", "VanillaSwap", "wall times"],
    "equity_remedy": ["drifts at the simulated short rate", "generates 20,000 scenarios",
                      "Hull-White", "rho = -0.5", "equity_curve.npz", "equity_remedy.npz",
                      "Black-Scholes", "Heston", "bank-account discount factor",
                      "E[D(T) S(T)] at 5 and 10 years", "S0 D_q(T)"],
}


# Cost on an idle 8-core machine, its 2 cases together: under 1 s of processor time, under 1 s of wall time.
@pytest.mark.parametrize("name", NAMES)
def test_help_says_all_that_the_example_does(tmp_path, name):
    """--help names every step: for the main job the generation with its
    calculations, the archive read back, the bonds, and the structured swap
    beside QuantLib's; for the equity remedy its runs, their archives and the
    check it prints."""
    done = run_script(name, tmp_path, "--help")
    assert done.returncode == 0, (done.stdout, done.stderr)
    said = " ".join(done.stdout.split())
    for step in HELP_SAYS[name]:
        assert step in said, (step, done.stdout)


@pytest.mark.parametrize("argv, directory", [
    ([], "{tmp}/examples/out"),
    (["{tmp}/given"], "{tmp}/given"),
    (["--", "-dashed"], "-dashed"),
], ids=["default", "given", "dashed-after-separator"])
@pytest.mark.parametrize("name", NAMES)
def test_output_directory_is_the_one_positional_argument(tmp_path, monkeypatch, name, argv,
                                                         directory):
    """read by a copy of the example in a folder of the test's (the default,
    out/ beside it, is checked as any output path: the test must be able to
    write there)"""
    os.mkdir(tmp_path / "examples")
    shutil.copy(os.path.join(EXAMPLES, name + ".py"), tmp_path / "examples")
    monkeypatch.chdir(tmp_path)
    argv = [arg.format(tmp=tmp_path) for arg in argv]
    copy = example(name, str(tmp_path / "examples"))
    assert os.path.abspath(copy.output_directory(argv)) == os.path.abspath(
        directory.format(tmp=tmp_path))


# what each example writes in its output directory
ARCHIVES = {"main": ["hw_scenarios.npz"],
            "equity_remedy": ["equity_curve.npz", "equity_remedy.npz"]}

# output paths the examples can write their archives in: an existing directory,
# new ones under a writable folder, given absolute or from the working
# directory ("new/.." makes "new" on the way, "new/" ends in a slash), and a
# folder whose archive names are symbolic links (to a file, to a folder, to
# nothing), which the archive's writer replaces
WRITABLE = ["{tmp}", "{tmp}/new/sub", "new/sub", "new/../other", "new/", ".", "links"]


def listing(folder):
    """every path under `folder`, links not followed"""
    return sorted(os.path.relpath(os.path.join(where, entry), folder)
                  for where, folders, files in os.walk(folder) for entry in folders + files)


@pytest.mark.parametrize("path", WRITABLE)
@pytest.mark.parametrize("name", NAMES)
def test_an_output_path_the_example_can_write_in_is_taken_and_left_as_it_was(
        tmp_path, monkeypatch, name, path):
    """The check that the example can write there makes the missing folders
    and a file, and removes them again: the reading of the command line leaves
    the folder as it was, and the example makes the directory when it runs."""
    monkeypatch.chdir(tmp_path)
    os.mkdir("links")
    os.mkdir("folder")
    with open("file", "w") as f:
        f.write("an earlier archive")
    for archive, target in zip(ARCHIVES[name], ("../file", "../folder", "../nowhere")):
        os.symlink(target, os.path.join("links", archive))
    before = listing(tmp_path)
    path = path.format(tmp=tmp_path)
    assert EXAMPLE[name].output_directory([path]) == path
    assert listing(tmp_path) == before


# output paths the examples refuse, with their line of error after
# "argument output-directory: ", found in a folder holding a file ("file"), a
# link that leads nowhere ("dangling"), a folder no one but root may write in
# ("ro") and an empty folder ("held"); a path of bytes is no UTF-8
LONG_NAME = "x" * 300
REFUSED_PATHS = [
    ("", "the path is empty"),
    ("file", "'file' is not a directory"),
    ("file/sub", "'file' is not a directory"),
    ("dangling", "'dangling' is not a directory"),
    ("dangling/sub", "'dangling' is not a directory"),
    (LONG_NAME, "cannot write in '%s': %s" % (LONG_NAME, os.strerror(errno.ENAMETOOLONG))),
    ("new/" + LONG_NAME,
     "cannot write in 'new/%s': %s" % (LONG_NAME, os.strerror(errno.ENAMETOOLONG))),
    ("ro", "cannot write in 'ro': %s" % os.strerror(errno.EACCES)),
    ("ro/new", "cannot write in 'ro/new': %s" % os.strerror(errno.EACCES)),
    (b"caf\xff", "'caf\\xff' is not UTF-8, and the package takes paths in UTF-8"),
    (b"new/\xff/sub", "'new/\\xff/sub' is not UTF-8, and the package takes paths in UTF-8"),
]
# the same folder with one of an example's archive names held in "held" by
# something its writer does not replace
HELD_BY = {"directory": os.mkdir, "fifo": os.mkfifo}
REFUSED = [pytest.param(name, path, error, None, id="%s-%s" % (name, ascii(path)[:20]))
           for name in NAMES for path, error in REFUSED_PATHS] + [
    pytest.param(name, "held", "'held/%s' exists and is not a regular file" % archive,
                 (archive, kind), id="%s-%s-%s" % (name, archive, kind))
    for name in NAMES for archive in ARCHIVES[name] for kind in HELD_BY]

# the paths whose refusal rests on a folder's modes, which root passes by: root
# runs the examples as nobody's uid for them
MODES_MATTER = {"ro", "ro/new"}
# runs an example as Python runs a script (its folder first on the path) as
# NOBODY from its reading of the command line on; the example and its module
# are read first, while the caller's rights hold
AS_ANOTHER_USER = """
import os, sys
example = sys.argv[1]
sys.path[0] = os.path.dirname(example)
import outputdirectory
with open(example) as f:
    code = compile(f.read(), example, "exec")
%s
sys.argv = sys.argv[1:]
exec(code, {"__name__": "__main__", "__file__": example})
""" % AS_NOBODY


def run_bare(name, directory, path, as_a_user=False):
    """The finished process that ran examples/<name>.py with the output path
    `path` in `directory` under a Python that imports neither the package nor
    QuantLib (run_script's `bare`); with `as_a_user`, under root as NOBODY
    (AS_ANOTHER_USER). A system that lets root change no user skips the test."""
    if not as_a_user or os.geteuid() != 0:
        return run_script(name, directory, path, bare=True)
    done = run_watched([sys.executable, "-S", "-E", "-c", AS_ANOTHER_USER,
                        os.path.join(EXAMPLES, name + ".py"), path], cwd=directory)
    skip_where_the_user_stayed(done)
    return done


@pytest.fixture
def folder():
    """a folder that NOBODY can reach (under the system's folder for temporary
    files) holding "file", "dangling", "ro" (mode 0o555), "held" and "open"
    (mode 0o777); removed after the test"""
    where = tempfile.mkdtemp()
    os.chmod(where, 0o755)
    with open(os.path.join(where, "file"), "w") as f:
        f.write("an earlier archive")
    os.symlink("nowhere", os.path.join(where, "dangling"))
    for sub, mode in (("ro", 0o555), ("held", 0o755), ("open", 0o777)):
        os.mkdir(os.path.join(where, sub))
        os.chmod(os.path.join(where, sub), mode)
    yield where
    os.chmod(os.path.join(where, "ro"), 0o755)
    shutil.rmtree(where)


# Cost on an idle 8-core machine, its 28 cases together: 2 s of processor time, 3 s of wall time.
@pytest.mark.parametrize("name, path, error, held", REFUSED)
def test_an_output_path_the_example_cannot_write_in_is_refused_before_the_package(
        folder, name, path, error, held):
    """Each example refuses it with its usage, one line of error and status 2
    under a Python without the package (so before it imports the package),
    and nothing is left behind; a folder it can write in beside it ("open") is
    taken, up to the import that Python cannot make. Under root the examples
    run as another user where the folder's modes matter ("ro" is read-only to
    all but root), and take "open" as that user."""
    if held is not None:
        archive, kind = held
        HELD_BY[kind](os.path.join(folder, "held", archive))
    before = listing(folder)
    done = run_bare(name, folder, path, path in MODES_MATTER)
    script = name + ".py"
    assert (done.returncode, done.stdout, done.stderr) == (
        2, "", "usage: %s [-h] [output-directory]\n%s: error: argument output-directory: %s\n"
        % (script, script, error))
    assert listing(folder) == before
    taken = run_bare(name, folder, "open", True)
    assert taken.returncode == 1 and "No module named 'murtaven'" in taken.stderr, taken.stderr
    assert listing(folder) == before


@pytest.mark.parametrize("rho, heston", [(-0.5, False), (0.5, False), (-0.5, True)],
                         ids=["black-scholes-negative", "black-scholes-positive", "heston"])
def test_driftless_index_over_the_bank_account_is_a_martingale(tmp_path, rho, heston):
    """E[D(T) S(T)] = S0 D_q(T) within 4 standard errors at 5 and 10 years, with
    the equity correlated with the short rate either way."""
    for t, discounted, target in equity_remedy.martingale_check(str(tmp_path), 4000, rho,
                                                               heston=heston):
        assert_mean_within(discounted, target, label=t)
