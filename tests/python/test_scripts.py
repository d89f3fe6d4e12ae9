"""The README's commands find the source tree and the build directory whatever
the shell's environment holds. The scripts run for real on a copy of them, in a
tree of their own, with cmake, ctest, the package installer and the example
replaced by stubs that only record where and how they were called: no build,
no install, a fraction of a second a run. The example's --help and its
refusals of a command line run the real example, which answers before it
imports the package: with Python, the script runs it that far before it
installs anything.
"""
import errno
import os
import re
import shutil
import sys

import pytest

from conftest import run_watched

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPTS = ["scripts/build-dir.sh", "scripts/test.sh", "scripts/run-example.sh", ".ci/run"]

# each stub writes one line "<name>|<working directory>|<arguments>" to $STUB_LOG
STUB = """#!/usr/bin/env bash
printf '%s|%s|%s\\n' "{name}" "$PWD" "$*" >> "$STUB_LOG"
"""
# cmake also makes the build directory it is given, which test.sh then enters
CMAKE_STUB = STUB + """while [ $# -gt 0 ]; do
  if [ "$1" = -B ]; then mkdir -p "$2"; fi
  shift
done
"""
# the example stub takes every command line: it goes straight to the example's
# import of the package, where the script's reading of the command line ends
# (the import halted: None in sys.modules), and logs its run when the import
# fails for want of a package, which the stubs do not build
EXAMPLE_STUB = """import os, sys
try:
    import murtaven
except ModuleNotFoundError:
    if "murtaven" in sys.modules:
        raise
with open(os.environ["STUB_LOG"], "a") as log:
    print("example|%s|%s|%s" % (os.getcwd(), " ".join(sys.argv[1:]),
                                os.environ.get("PYTHONPATH")), file=log)
"""


@pytest.fixture
def tree(tmp_path):
    """a copy of the scripts in a source tree of their own, beside a decoy tree
    (a `scripts` and a `.ci` folder a search path could lead a `cd` into), a
    folder to run from, the stubs' folder and the path of a Python the system
    lacks, as a fresh system does; {"root", "decoy", "caller", "log", "path",
    "missing_python"}"""
    root = tmp_path / "tree"
    for script in SCRIPTS:
        (root / script).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(os.path.join(ROOT, script), root / script)
    (root / "scripts" / "install-deps.sh").write_text(STUB.format(name="install-deps"))
    (root / "examples").mkdir()
    (root / "examples" / "main.py").write_text(EXAMPLE_STUB)
    for folder in ("scripts", ".ci"):
        (tmp_path / "decoy" / folder).mkdir(parents=True)
    (tmp_path / "caller").mkdir()
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    for name, text in (("cmake", CMAKE_STUB), ("ctest", STUB)):
        (bin_dir / name).write_text(text.format(name=name))
        (bin_dir / name).chmod(0o755)
    return {"root": str(root), "decoy": str(tmp_path / "decoy"),
            "caller": str(tmp_path / "caller"), "log": str(tmp_path / "stubs.log"),
            "path": str(bin_dir) + os.pathsep + os.environ["PATH"],
            "missing_python": str(tmp_path / "missing" / "python3")}


# what CDPATH holds: nothing, the current directory (the case of most shells'
# start-up files), and a folder that holds a `scripts` and a `.ci` of its own
CDPATHS = [None, ".:", ":", "{decoy}:", "{decoy}"]


def run(tree, command, cwd, cdpath, build_dir=None):
    env = {k: v for k, v in os.environ.items() if k not in ("CDPATH", "BUILD_DIR", "JOBS")}
    env.update(PATH=tree["path"], STUB_LOG=tree["log"], JOBS="2")
    if cdpath is not None:
        env["CDPATH"] = cdpath.format(**tree)
    if build_dir is not None:
        env["BUILD_DIR"] = build_dir
    done = run_watched(["bash", "-c", command], cwd=cwd, env=env)
    calls = []
    if os.path.exists(tree["log"]):
        with open(tree["log"]) as log:
            calls = [tuple(line.rstrip("\n").split("|")) for line in log]
        os.remove(tree["log"])
    return done, calls


# Cost on an idle 8-core machine, its 10 cases together: under 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("cdpath", CDPATHS)
@pytest.mark.parametrize("where", ["root", "caller"])
def test_build_dir_finds_the_tree_and_prints_nothing(tree, cdpath, where):
    """sourced as the scripts source it: the caller's folder, the tree, the build
    folder (relative to the caller) and the tree as the working directory"""
    script = "scripts/build-dir.sh" if where == "root" else os.path.join(tree["root"],
                                                                           "scripts/build-dir.sh")
    command = 'source %s; printf "%%s\\n" "$caller" "$root" "$BUILD_DIR" "$PWD"' % script
    for build_dir, expected in ((None, os.path.join(tree["root"], "build")),
                                ("out/b", os.path.join(tree[where], "out/b"))):
        done, _ = run(tree, command, tree[where], cdpath, build_dir)
        assert (done.returncode, done.stderr) == (0, "")
        assert done.stdout.splitlines() == [tree[where], tree["root"], expected, tree["root"]]


# Cost on an idle 8-core machine, its 5 cases together: 3 s of processor time, 3 s of wall time.
@pytest.mark.parametrize("cdpath", CDPATHS)
def test_the_test_command_builds_in_the_tree_and_tests_in_the_build_folder(tree, cdpath):
    root = tree["root"]
    build = os.path.join(root, "build")
    for command, cwd in (("bash scripts/test.sh", root), ("bash .ci/run", root),
                         ("bash %s/scripts/test.sh" % root, tree["caller"]),
                         ("bash %s/.ci/run" % root, tree["caller"]),
                         ("bash test.sh", os.path.join(root, "scripts"))):
        done, calls = run(tree, command, cwd, cdpath)
        assert (done.returncode, done.stdout, done.stderr) == (0, "", ""), command
        assert [(name, where) for name, where, _ in calls] == [
            ("install-deps", root), ("cmake", root), ("cmake", root), ("cmake", root),
            ("ctest", build)], command
        assert calls[1][2].startswith("-S . -B %s " % build), command


# Cost on an idle 8-core machine, its 5 cases together: 2 s of processor time, 2 s of wall time.
@pytest.mark.parametrize("cdpath", CDPATHS)
def test_the_example_command_builds_in_the_tree_and_runs_where_it_was_called(tree, cdpath):
    root, caller = tree["root"], tree["caller"]
    for command, cwd, build in (("bash scripts/run-example.sh out", root,
                                 os.path.join(root, "build")),
                                ("bash %s/scripts/run-example.sh out" % root, caller,
                                 os.path.join(root, "build"))):
        for build_dir in (None, "b"):
            if build_dir:
                build = os.path.join(cwd, build_dir)
            done, calls = run(tree, command, cwd, cdpath, build_dir)
            assert (done.returncode, done.stdout, done.stderr) == (0, "", ""), command
            assert calls == [
                ("install-deps", root, ""),
                ("cmake", root, "-S . -B %s -G Ninja -DCMAKE_BUILD_TYPE=Release" % build),
                ("cmake", root, "--build %s -j 2 --target murtaven_package" % build),
                ("example", cwd, "out", os.path.join(build, "python"))], command


# the example's command lines that ask for its help (argparse takes a prefix of
# --help), and one where "--" makes "--help" the output directory
ASKS_FOR_HELP = [["--help"], ["-h"], ["--he"], ["out", "--help"]]


# Cost on an idle 8-core machine, its 4 cases together: under 1 s of processor time, under 1 s of wall time.
@pytest.mark.parametrize("args", ASKS_FOR_HELP, ids=" ".join)
def test_the_example_command_prints_its_help_before_installing_or_building(tree, args):
    """The real example answers --help from the caller's folder: nothing is
    installed, nothing configured or built, and the build folder is not made."""
    shutil.copy(os.path.join(ROOT, "examples", "main.py"),
                os.path.join(tree["root"], "examples", "main.py"))
    build = os.path.join(tree["caller"], "b")
    done, calls = run(tree, "bash %s/scripts/run-example.sh %s" % (tree["root"], " ".join(args)),
                      tree["caller"], None, "b")
    assert (done.returncode, done.stderr, calls) == (0, "", []), args
    assert done.stdout.startswith("usage: main.py [-h] [output-directory]\n"), done.stdout
    assert "what it does, in order:" in done.stdout
    assert not os.path.exists(build)
    assert os.listdir(tree["caller"]) == []


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_an_output_directory_named_help_after_a_double_dash_is_built_for(tree):
    root = tree["root"]
    done, calls = run(tree, "bash scripts/run-example.sh -- --help", root, None)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert [call[0] for call in calls] == ["install-deps", "cmake", "cmake", "example"]
    assert calls[-1][2] == "-- --help"


def without_the_options(help_text):
    """the example's help without argparse's paragraphs on its arguments (the
    shell knows only the example's text, not what argparse makes of it)"""
    paragraphs = help_text.split("\n\n")
    return "\n\n".join(p for p in paragraphs
                       if not p.startswith(("positional arguments:", "options:")))


# Cost on an idle 8-core machine, its 4 cases together: under 1 s of processor time, under 1 s of wall time.
@pytest.mark.parametrize("args", ASKS_FOR_HELP, ids=" ".join)
def test_the_example_command_prints_its_help_without_python_with_the_shell_alone(tree, args):
    """On a fresh system, with no Python yet (a missing interpreter named through
    the script's MURTAVEN_PYTHON), --help installs nothing and prints the
    example's own help, but for argparse's lines on its arguments."""
    shutil.copy(os.path.join(ROOT, "examples", "main.py"),
                os.path.join(tree["root"], "examples", "main.py"))
    command = "bash %s/scripts/run-example.sh %s" % (tree["root"], " ".join(args))
    done, calls = run(tree, "MURTAVEN_PYTHON=%s %s" % (tree["missing_python"], command),
                      tree["caller"], None, "b")
    assert (done.returncode, done.stderr, calls) == (0, "", []), args
    with_python, _ = run(tree, command, tree["caller"], None, "b")
    assert done.stdout == without_the_options(with_python.stdout), done.stdout
    assert os.listdir(tree["caller"]) == []


USAGE = "usage: main.py [-h] [output-directory]\n"


def example_command(tree, args, python=True):
    """the example command run from the caller's folder with the real example,
    with Python or with none (a missing interpreter named through the script's
    MURTAVEN_PYTHON): the finished run and the stubs' calls"""
    shutil.copy(os.path.join(ROOT, "examples", "main.py"),
                os.path.join(tree["root"], "examples", "main.py"))
    command = "bash %s/scripts/run-example.sh %s" % (
        tree["root"], " ".join("'%s'" % arg for arg in args))
    if not python:
        command = "MURTAVEN_PYTHON=%s %s" % (tree["missing_python"], command)
    return run(tree, command, tree["caller"], None, "b")


# command lines the example refuses, with its line of error; "{file}" is a file
# in the caller's folder
REFUSED = [
    (["a", "b"], "unrecognized arguments: b"),
    (["a", "b", "c"], "unrecognized arguments: b c"),
    (["--quiet"], "unrecognized arguments: --quiet"),
    (["a", "-x", "--", "b"], "unrecognized arguments: -x -- b"),
    (["-hx"], "argument -h/--help: ignored explicit argument 'x'"),
    (["{file}"], "argument output-directory: '{file}' is not a directory"),
    (["{file}/sub"], "argument output-directory: '{file}' is not a directory"),
    ([""], "argument output-directory: the path is empty"),
]


# Cost on an idle 8-core machine, its 8 cases together: 1 s of processor time, 2 s of wall time.
@pytest.mark.parametrize("args, error", REFUSED, ids=[" ".join(a) or "''" for a, _ in REFUSED])
def test_the_example_command_refuses_what_the_example_refuses_before_installing(tree, args, error):
    """A second argument, an option the example does not know, an empty output
    path or one that is a file is refused at once, as the example's argparse
    refuses it (its usage and one line of error, exit 2): with Python by the
    example itself, without by the script; nothing is installed, configured or
    built."""
    with open(os.path.join(tree["caller"], "out.npz"), "w") as f:
        f.write("an archive, not a directory")
    args = [arg.format(file="out.npz") for arg in args]
    for python in (True, False):
        done, calls = example_command(tree, args, python)
        assert (done.returncode, done.stdout, calls) == (2, "", []), (args, python)
        assert done.stderr == USAGE + "main.py: error: %s\n" % error.format(file="out.npz")
        assert os.listdir(tree["caller"]) == ["out.npz"]


# Cost on an idle 8-core machine: under 1 s of processor time, under 1 s of wall time.
def test_the_example_command_refuses_a_default_output_folder_that_is_a_file(tree):
    default = os.path.join(tree["root"], "examples", "out")
    with open(default, "w") as f:
        f.write("not a directory")
    for python in (True, False):
        done, calls = example_command(tree, [], python)
        assert (done.returncode, done.stdout, calls) == (2, "", []), python
        assert done.stderr == USAGE + (
            "main.py: error: argument output-directory: '%s' is not a directory\n" % default)


# output paths the job cannot write its archive in, for root too, with the
# system's reasons the example may give ("/sys" as sysfs is mounted: refusing
# new files, or read-only); "new/" is made to find out, and removed again
LONG_NAME = "x" * 300
UNWRITABLE = [("/proc/x", [errno.ENOENT]), ("/sys", [errno.EACCES, errno.EROFS]),
              (LONG_NAME, [errno.ENAMETOOLONG]), ("new/" + LONG_NAME, [errno.ENAMETOOLONG])]


# Cost on an idle 8-core machine, its 4 cases together: 1 s of processor time, 2 s of wall time.
@pytest.mark.parametrize("path, reasons", UNWRITABLE, ids=lambda x: str(x)[:12])
def test_an_output_path_the_job_cannot_write_in_is_refused_in_one_line(tree, path, reasons):
    """The example refuses it with its usage and one line of error, exit 2,
    leaving nothing behind: with Python before anything is installed or built;
    without, once the install has brought Python (here the install's stub) and
    the build is there, as the script cannot tell without Python."""
    errors = [USAGE + "main.py: error: argument output-directory: cannot write in '%s': %s\n"
              % (path, os.strerror(reason)) for reason in reasons]
    with open(os.path.join(tree["root"], "scripts", "install-deps.sh"), "a") as install:
        install.write('mkdir -p "$(dirname "$MURTAVEN_PYTHON")"\n'
                      'ln -sf %s "$MURTAVEN_PYTHON"\n' % sys.executable)
    for python, built in ((True, []), (False, ["install-deps", "cmake", "cmake"])):
        done, calls = example_command(tree, [path], python)
        assert (done.returncode, done.stdout, [call[0] for call in calls]) == (2, "", built), python
        assert done.stderr in errors, python
        # the build folder ("b") once built, and nothing of the output path
        assert os.listdir(tree["caller"]) == (["b"] if built else []), python


# command lines that look like options or extra arguments and are not (a
# negative number, with any of Unicode's decimal digits, "-" alone, the first
# "--" that ends the options and is dropped beside the output folder), beside
# others the example refuses or answers with its help, which the script must
# read as argparse reads them; "-²" holds no decimal digit (a superscript), and
# a number's last newline is no part of it to argparse's pattern
ODD = [["-1"], ["-"], ["-.5"], ["--", "-x"], ["a", "--"], ["--", "--"], ["-x", "--"],
       ["-1", "-2"], ["-1e3"], ["--", "--", "a"], ["a", "b", "--", "c"], ["a", "--", "b"],
       ["-x", "a", "b"], ["a b", "-y z"], ["--he=x"], ["--=x"], ["-hh=x"], ["-h="], ["-hhx"],
       ["-hh"], ["-x", "--help"], ["-hx", "--help"], ["--help", "-hx"],
       ["-\u0663"], ["-\uff11"], ["-\u0663", "a"], ["a", "-\uff11"], ["-\U0001d7d8.\U0001d7d9"],
       ["-.\u0663\u0664"], ["-\u0663."], ["-\u00b2"], ["-1\n"], ["-1\n\n"]]


def load_example():
    """examples/main.py as a module, its command line unread"""
    import importlib.util
    location = importlib.util.spec_from_file_location(
        "murtaven_main_example", os.path.join(ROOT, "examples", "main.py"))
    example = importlib.util.module_from_spec(location)
    location.loader.exec_module(example)
    return example


# Cost on an idle 8-core machine, its 33 cases together: 9 s of processor time, 10 s of wall time.
@pytest.mark.parametrize("args", ODD, ids=ascii)
def test_the_script_reads_the_command_line_as_the_example_does(tree, args):
    """With Python the example answers its command line itself; without, the
    script answers as the real example answers with it (its help but for
    argparse's paragraphs on the arguments, or its refusal). Either way the
    script builds for the command lines the example takes, and for no other."""
    done, calls = example_command(tree, args, python=False)
    with_python, python_calls = example_command(tree, args)
    if calls:
        assert [call[0] for call in calls] == ["install-deps", "cmake", "cmake"], args
        assert python_calls == calls, args
        assert load_example().output_directory(args)
        return
    assert python_calls == [] and with_python.returncode in (0, 2), (args, with_python.stderr)
    assert (done.returncode, done.stdout, done.stderr) == (
        with_python.returncode, without_the_options(with_python.stdout), with_python.stderr), args
    assert os.listdir(tree["caller"]) == []


def test_the_scripts_decimal_digits_are_those_pythons_pattern_matches():
    """The table by which the script, without Python, tells a digit of a
    negative number is the set of characters "\\d" matches in the Python that
    runs the example, over every code point (the ODD command lines read a few
    of them through the script, in UTF-8 of two, three and four bytes)."""
    with open(os.path.join(ROOT, "scripts", "run-example.sh"), encoding="utf-8") as f:
        table = re.search(r"^decimalDigits='([^']*)'", f.read(), re.M).group(1).split()
    digits = set()
    for run in table:
        first, last = (int(end, 16) for end in run.split("-"))
        digits.update(chr(code) for code in range(first, last + 1))
    assert digits == set(re.findall(r"\d", "".join(map(chr, range(0x110000)))))


# Cost on an idle 8-core machine, its 3 cases together: under 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("args, built", [(["-\u0663", "a"], True), (["a", "-\u0661"], True),
                                         (["-1", "a"], False)], ids=ascii)
def test_without_python_a_locale_of_another_character_set_leaves_more_than_ascii_to_the_example(
        tree, args, built):
    """Under a locale whose character set is neither UTF-8 nor C's ASCII (the
    `locale` stub says ISO-8859-1), the example's Python decodes a dash and
    bytes above ASCII as that set has it: whether they are a number is left to
    the example, after the build; an argument of ASCII is read as ever."""
    locale = os.path.join(tree["path"].split(os.pathsep)[0], "locale")
    with open(locale, "w") as f:
        f.write("#!/bin/sh\necho ISO-8859-1\n")
    os.chmod(locale, 0o755)
    done, calls = example_command(tree, args, python=False)
    if built:
        assert [call[0] for call in calls] == ["install-deps", "cmake", "cmake"], args
    else:
        assert (done.returncode, done.stderr, calls) == (
            2, USAGE + "main.py: error: unrecognized arguments: a\n", []), args
