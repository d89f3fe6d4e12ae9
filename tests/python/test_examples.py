"""The runnable examples: the main job's swap is resolved and agrees with
QuantLib, the equity remedy is a martingale under the simulated bank account,
and each example's command line answers --help and refuses unknown options
without running the job, before it imports the package (so without a build and
under any Python)."""
import importlib.util
import os
import re
import sys

import pytest

from conftest import assert_mean_within, run_apart, run_watched

EXAMPLES = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                        "examples"))
NAMES = ("main", "equity_remedy")


def example(name):
    """the example script examples/<name>.py as a module"""
    location = importlib.util.spec_from_file_location("example_" + name,
                                                      os.path.join(EXAMPLES, name + ".py"))
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


EXAMPLE = {name: example(name) for name in NAMES}
main_job, equity_remedy = EXAMPLE["main"], EXAMPLE["equity_remedy"]

# runs an example as a script with the arguments given to the process
RUN_SCRIPT = """
import runpy, sys
sys.argv[0] = %r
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
    ([], os.path.join(EXAMPLES, "out")),
    (["/some/output/dir"], "/some/output/dir"),
    (["--", "-dashed"], "-dashed"),
], ids=["default", "given", "dashed-after-separator"])
@pytest.mark.parametrize("name", NAMES)
def test_output_directory_is_the_one_positional_argument(name, argv, directory):
    assert os.path.abspath(EXAMPLE[name].output_directory(argv)) == os.path.abspath(directory)


# output paths the main job can write its archive in: an existing directory,
# new ones under a writable folder, given absolute or from the working
# directory ("new/.." makes "new" on the way, "new/" ends in a slash)
WRITABLE = ["{tmp}", "{tmp}/new/sub", "new/sub", "new/../other", "new/", "."]


@pytest.mark.parametrize("path", WRITABLE)
def test_main_job_takes_an_output_path_it_can_write_in_and_leaves_nothing_behind(
        tmp_path, monkeypatch, path):
    """The check that the job can write there makes the missing folders and a
    file, and removes them again: the reading of the command line leaves the
    folder as it was, and the job makes the directory when it runs."""
    monkeypatch.chdir(tmp_path)
    path = path.format(tmp=tmp_path)
    assert main_job.output_directory([path], writable=True) == path
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize("rho, heston", [(-0.5, False), (0.5, False), (-0.5, True)],
                         ids=["black-scholes-negative", "black-scholes-positive", "heston"])
def test_driftless_index_over_the_bank_account_is_a_martingale(tmp_path, rho, heston):
    """E[D(T) S(T)] = S0 D_q(T) within 4 standard errors at 5 and 10 years, with
    the equity correlated with the short rate either way."""
    for t, discounted, target in equity_remedy.martingale_check(str(tmp_path), 4000, rho,
                                                               heston=heston):
        assert_mean_within(discounted, target, label=t)
