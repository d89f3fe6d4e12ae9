"""The runnable examples: the main job's swap is resolved and agrees with
QuantLib, its command line answers --help and refuses unknown options without
running the job, and the equity remedy is a martingale under the simulated bank
account."""
import importlib.util
import os
import re

import pytest

from conftest import assert_mean_within, run_apart

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")


def example(name):
    """the example script examples/<name>.py as a module"""
    location = importlib.util.spec_from_file_location("example_" + name,
                                                      os.path.join(EXAMPLES, name + ".py"))
    module = importlib.util.module_from_spec(location)
    location.loader.exec_module(module)
    return module


main_job, equity_remedy = example("main"), example("equity_remedy")

# runs examples/main.py as a script with the arguments given to the process
RUN_MAIN = """
import runpy, sys
sys.argv[0] = %r
runpy.run_path(sys.argv[0], run_name="__main__")
""" % os.path.abspath(os.path.join(EXAMPLES, "main.py"))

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


@pytest.mark.parametrize("option, status, stream, text", [
    ("--help", 0, "stdout", "usage: main.py [-h] [output-directory]"),
    ("--bogus", 2, "stderr", "main.py: error: unrecognized arguments: --bogus"),
], ids=["help", "unknown-option"])
def test_main_job_command_line_answers_without_running_the_job(tmp_path, option, status,
                                                                stream, text):
    done = run_apart(RUN_MAIN, tmp_path, option)
    assert done.returncode == status, (done.stdout, done.stderr)
    assert text in getattr(done, stream), (done.stdout, done.stderr)
    assert os.listdir(tmp_path) == []


def test_main_job_help_says_all_that_the_job_does(tmp_path):
    """--help names every step: the generation with its calculations, the
    archive read back, the bonds, and the structured swap beside QuantLib's."""
    done = run_apart(RUN_MAIN, tmp_path, "--help")
    assert done.returncode == 0, (done.stdout, done.stderr)
    said = " ".join(done.stdout.split())
    for step in ("generate Hull-White scenarios", "generates 5,000 Hull-White scenarios",
                 "hw_scenarios.npz", "discount factor", "3-month spot rate",
                 "read the archive back", "zero-coupon bonds", "structured swap by Monte Carlo",
                 "VanillaSwap", "wall times"):
        assert step in said, (step, done.stdout)


@pytest.mark.parametrize("argv, directory", [
    ([], os.path.join(os.path.abspath(EXAMPLES), "out")),
    (["/some/output/dir"], "/some/output/dir"),
    (["--", "-dashed"], "-dashed"),
], ids=["default", "given", "dashed-after-separator"])
def test_main_job_output_directory_is_the_one_positional_argument(argv, directory):
    assert os.path.abspath(main_job.output_directory(argv)) == os.path.abspath(directory)


@pytest.mark.parametrize("rho, heston", [(-0.5, False), (0.5, False), (-0.5, True)],
                         ids=["black-scholes-negative", "black-scholes-positive", "heston"])
def test_driftless_index_over_the_bank_account_is_a_martingale(tmp_path, rho, heston):
    """E[D(T) S(T)] = S0 D_q(T) within 4 standard errors at 5 and 10 years, with
    the equity correlated with the short rate either way."""
    for t, discounted, target in equity_remedy.martingale_check(str(tmp_path), 4000, rho,
                                                               heston=heston):
        assert_mean_within(discounted, target, label=t)
