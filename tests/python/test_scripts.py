"""The README's commands find the source tree and the build directory whatever
the shell's environment holds. The scripts run for real on a copy of them, in a
tree of their own, with cmake, ctest, apt-get, the package installer and the
example replaced by stubs that only record where and how they were called: no
build, no install, a fraction of a second a run. The example's --help and its
refusals of a command line run the real example, which answers before it
imports the package: the script runs it that far before it installs anything
but Python, which a system without it gets first (here from the apt-get stub).
One test runs the main job itself through the script, against the build this
suite imports the package from.
"""
import ast
import errno
import glob
import os
import re
import shutil
import sys

import pytest

import murtaven

from conftest import child_env, run_watched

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
# apt-get talks on stdout, as the real one does, and its install brings the
# Python the script was told is missing (MURTAVEN_PYTHON)
APT_STUB = STUB + """echo "Reading package lists..."
if [ "$1" = install ]; then
  mkdir -p "$(dirname "$MURTAVEN_PYTHON")"
  ln -sf {python} "$MURTAVEN_PYTHON"
  echo "Setting up python3 ..."
fi
"""
# sudo, which the script puts before apt-get when not run as root, runs it alone
SUDO_STUB = """#!/usr/bin/env bash
exec "$@"
"""
# what the script asks of apt-get on a system without Python, before anything else
INSTALLS_PYTHON = [("apt-get", "update -qq"),
                   ("apt-get", "install -y -qq --no-install-recommends python3")]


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
    for name, text in (("cmake", CMAKE_STUB), ("ctest", STUB), ("apt-get", APT_STUB),
                       ("sudo", SUDO_STUB)):
        (bin_dir / name).write_text(text.format(name=name, python=sys.executable))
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


def example_command(tree, args, python=True, real=True, build_dir="b"):
    """the example command run from the caller's folder (BUILD_DIR "b" unless
    given) with the real example or with its stub, with Python or with none
    yet (a missing interpreter named through the script's MURTAVEN_PYTHON,
    which the apt-get stub installs): the finished run and the stubs' calls"""
    if real:
        for example in ("main.py", "outputdirectory.py"):
            shutil.copy(os.path.join(ROOT, "examples", example),
                        os.path.join(tree["root"], "examples", example))
    command = "bash %s/scripts/run-example.sh %s" % (
        tree["root"], " ".join("'%s'" % arg for arg in args))
    if not python:
        if os.path.lexists(tree["missing_python"]):
            os.remove(tree["missing_python"])
        command = "MURTAVEN_PYTHON=%s %s" % (tree["missing_python"], command)
    return run(tree, command, tree["caller"], None, build_dir)


def module_names():
    """every name a module of the working folder could answer to in a run of
    the example: the examples' own modules, those they and the package import
    by name, and runpy, which the script's reader imports"""
    names = {"runpy"}
    for path in glob.glob(os.path.join(ROOT, "examples", "*.py")) + [
            os.path.join(ROOT, "python", "murtaven", "__init__.py")]:
        if os.path.dirname(path).endswith("examples"):
            names.add(os.path.basename(path)[:-len(".py")])
        with open(path) as f:
            for node in ast.walk(ast.parse(f.read())):
                if isinstance(node, ast.Import):
                    names.update(alias.name.split(".")[0] for alias in node.names)
                elif isinstance(node, ast.ImportFrom) and node.level == 0:
                    names.add(node.module.split(".")[0])
    return sorted(names)


# what the folder the script is run from holds: nothing, or an entry `-` (a
# file, or a folder Python would run as a program) beside a module of every
# name of module_names()
WORKING_FOLDERS = ["empty", "dash-file", "dash-folder"]
# each of those entries, run or imported, ends its process naming itself
DECOY = "import sys\nsys.exit(\"the working folder's %s ran\")\n"


def furnish(folder, kind):
    """fills `folder` as WORKING_FOLDERS' `kind` says: what it then holds"""
    if kind != "empty":
        for name in module_names():
            with open(os.path.join(folder, name + ".py"), "w") as f:
                f.write(DECOY % (name + ".py"))
        dash = os.path.join(folder, "-")
        if kind == "dash-folder":
            os.mkdir(dash)
            dash = os.path.join(dash, "__main__.py")
        with open(dash, "w") as f:
            f.write(DECOY % "-")
    return sorted(os.listdir(folder))


def before_the_example(python):
    """the stubs' calls (name, arguments) before the example answers, with
    Python or without"""
    return [] if python else INSTALLS_PYTHON


# the example's command lines that ask for its help (argparse takes a prefix of
# --help), and one where "--" makes "--help" the output directory
ASKS_FOR_HELP = [["--help"], ["-h"], ["--he"], ["out", "--help"]]


# Cost on an idle 8-core machine, its 24 cases together: 4 s of processor time, 4 s of wall time.
@pytest.mark.parametrize("folder", WORKING_FOLDERS)
@pytest.mark.parametrize("python", [True, False], ids=["with-python", "without-python"])
@pytest.mark.parametrize("args", ASKS_FOR_HELP, ids=" ".join)
def test_the_example_command_prints_the_examples_help_before_installing_or_building(
        tree, args, python, folder):
    """Standard output holds exactly what `python3 examples/main.py --help`
    prints from the source tree, whatever the working folder holds, and
    nothing else ran before it: with Python, nothing installed; without,
    Python alone installed (apt-get's talk kept off standard output); nothing
    configured or built, and the build folder not made."""
    before = furnish(tree["caller"], folder)
    done, calls = example_command(tree, args, python)
    assert (done.returncode, done.stderr) == (0, ""), args
    assert [(name, arguments) for name, _, arguments in calls] == before_the_example(python)
    own = run_watched([sys.executable, os.path.join("examples", "main.py")] + args, cwd=ROOT)
    assert (own.returncode, own.stderr) == (0, "")
    assert done.stdout == own.stdout
    assert own.stdout.startswith("usage: main.py [-h] [output-directory]\n"), own.stdout
    assert not os.path.exists(os.path.join(tree["caller"], "b"))
    assert sorted(os.listdir(tree["caller"])) == before


# Cost on an idle 8-core machine, its 2 cases together: under 1 s of processor time, under 1 s of wall time.
@pytest.mark.parametrize("python", [True, False], ids=["with-python", "without-python"])
def test_an_output_directory_named_help_after_a_double_dash_is_built_for(tree, python):
    """The example takes it: the script installs, builds and runs the example
    (here its stub), after Python when the system had none."""
    done, calls = example_command(tree, ["--", "--help"], python, real=False)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert [call[0] for call in calls] == [name for name, _ in before_the_example(python)] + [
        "install-deps", "cmake", "cmake", "example"]
    assert calls[-1][2] == "-- --help"


USAGE = "usage: main.py [-h] [output-directory]\n"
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


# Cost on an idle 8-core machine, its 24 cases together: 5 s of processor time, 6 s of wall time.
@pytest.mark.parametrize("folder", WORKING_FOLDERS)
@pytest.mark.parametrize("args, error", REFUSED, ids=[" ".join(a) or "''" for a, _ in REFUSED])
def test_the_example_command_refuses_what_the_example_refuses_before_installing(tree, args, error,
                                                                                 folder):
    """A second argument, an option the example does not know, an empty output
    path or one that is a file is refused at once by the example itself (its
    usage and one line of error, exit 2), whatever else the working folder
    holds: nothing is installed but Python on a system without it, nothing
    configured or built."""
    with open(os.path.join(tree["caller"], "out.npz"), "w") as f:
        f.write("an archive, not a directory")
    before = furnish(tree["caller"], folder)
    args = [arg.format(file="out.npz") for arg in args]
    for python in (True, False):
        done, calls = example_command(tree, args, python)
        assert (done.returncode, done.stdout) == (2, ""), (args, python)
        assert [(name, arguments) for name, _, arguments in calls] == before_the_example(python)
        assert done.stderr == USAGE + "main.py: error: %s\n" % error.format(file="out.npz")
        assert sorted(os.listdir(tree["caller"])) == before


# Cost on an idle 8-core machine, its 2 cases together: under 1 s of processor time, under 1 s of wall time.
@pytest.mark.parametrize("python", [True, False], ids=["with-python", "without-python"])
def test_the_example_command_refuses_a_default_output_folder_that_is_a_file(tree, python):
    default = os.path.join(tree["root"], "examples", "out")
    with open(default, "w") as f:
        f.write("not a directory")
    done, calls = example_command(tree, [], python)
    assert (done.returncode, done.stdout) == (2, "")
    assert [(name, arguments) for name, _, arguments in calls] == before_the_example(python)
    assert done.stderr == USAGE + (
        "main.py: error: argument output-directory: '%s' is not a directory\n" % default)


# output paths the job cannot write its archive in wherever the suite runs, as
# root or not: a name too long, given alone or under a folder "new/" that is
# made to find out and removed again
LONG_NAME = "x" * 300
UNWRITABLE = [LONG_NAME, "new/" + LONG_NAME]


# Cost on an idle 8-core machine, its 4 cases together: under 1 s of processor time, 1 s of wall time.
@pytest.mark.parametrize("python", [True, False], ids=["with-python", "without-python"])
@pytest.mark.parametrize("path", UNWRITABLE, ids=["name", "under-new"])
def test_an_output_path_the_job_cannot_write_in_is_refused_before_the_build(tree, path, python):
    """The example refuses it with its usage and one line of error with the
    system's reason, exit 2, leaving nothing behind, before anything but
    Python is installed and before the build."""
    done, calls = example_command(tree, [path], python)
    assert (done.returncode, done.stdout) == (2, "")
    assert [(name, arguments) for name, _, arguments in calls] == before_the_example(python)
    assert done.stderr == USAGE + (
        "main.py: error: argument output-directory: cannot write in '%s': %s\n"
        % (path, os.strerror(errno.ENAMETOOLONG)))
    assert os.listdir(tree["caller"]) == []


def untimed(printed):
    """what the main job printed, its times of the generation and the pricing
    left out"""
    return re.sub(r"(?m)^(generation|pricing)( +): [0-9.]+ s$", r"\1\2: <time>", printed)


# Cost on an idle 8-core machine, its 2 cases together: 2 s of processor time, 2 s of wall time.
@pytest.mark.parametrize("folder", [kind for kind in WORKING_FOLDERS if kind != "empty"])
def test_the_example_command_runs_the_job_as_the_example_does_from_any_working_folder(
        tree, tmp_path, folder):
    """The main job itself through the script (its build steps the stubs,
    BUILD_DIR the build this suite imports the package from), from a working
    folder holding `-` and modules named as the example's and as those it and
    the package import: it prints what the example run alone prints, but for
    its times, and writes the same archive, under the working folder's out/."""
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(murtaven.__file__))))
    before = furnish(tree["caller"], folder)
    done, calls = example_command(tree, ["out"], build_dir=build)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    assert [(name, where) for name, where, _ in calls] == [
        ("install-deps", tree["root"]), ("cmake", tree["root"]), ("cmake", tree["root"])]
    assert sorted(os.listdir(tree["caller"])) == sorted(before + ["out"])
    alone = tmp_path / "alone"
    alone.mkdir()
    own = run_watched([sys.executable, os.path.join(ROOT, "examples", "main.py"), "out"],
                      cwd=str(alone), env=child_env())
    assert (own.returncode, own.stderr) == (0, "")
    assert "payer swap (5Y)  : Monte Carlo " in own.stdout, own.stdout
    assert untimed(done.stdout) == untimed(own.stdout)
    archive = os.path.join("out", "hw_scenarios.npz")
    with open(os.path.join(tree["caller"], archive), "rb") as mine, \
            open(os.path.join(alone, archive), "rb") as theirs:
        assert mine.read() == theirs.read()
