#!/usr/bin/env bash
# Runs the main example with the arguments given (an output directory, or
# --help), in three steps:
# 1. On a system without Python yet, installs Debian's python3 alone, quietly
#    (nothing on standard output): the example reads its command line itself.
# 2. Runs the example up to its import of the package: --help and every
#    refusal of a command line (a second argument, an option it does not know,
#    an output path it cannot write in) are the example's own, printed before
#    anything else is installed and before the build.
# 3. Installs what is missing, builds the Python package and runs the example.
# The build goes to build/ in the source tree, or to BUILD_DIR; a relative
# BUILD_DIR or output directory counts from where the script is run, as any
# path on a command line does.
set -euo pipefail
unset CDPATH  # `cd` searches no folder of the environment
source "$(dirname -- "$0")/build-dir.sh"

# Debian's Python, the one that sees QuantLib; the variable only lets the
# scripts' tests name a missing one, as a fresh system has none
python="${MURTAVEN_PYTHON:-/usr/bin/python3}"

# 1. Python alone; apt's errors stay on stderr
if [ ! -x "$python" ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
    python3 >/dev/null
fi

# 2. The example reads its command line, run as `python examples/main.py`
# runs it (its folder first on the path, the build's package folder as
# PYTHONPATH) up to where it imports the package, which is kept from it (None
# in sys.modules): --help or a refusal end the script with the example's
# status, 0 or 2; a command line it takes ends at that import with status
# $taken. The reader comes with -c and -P, so that nothing of the working
# folder reaches the path, whatever it holds: Python reading its program from
# standard input takes an entry named `-` there for its script and puts that
# folder first, where its modules (an outputdirectory.py) would stand in for
# the example's.
taken=3
status=0
reader='
import os, runpy, sys
taken, example = int(sys.argv[1]), sys.argv[2]
sys.path.insert(0, os.path.dirname(os.path.realpath(example)))
sys.argv = sys.argv[2:]
sys.modules["murtaven"] = None
try:
    runpy.run_path(example, run_name="__main__")
except ImportError as error:
    if error.name != "murtaven":
        raise
    sys.exit(taken)
'
(cd -- "$caller" && PYTHONPATH="$BUILD_DIR/python" \
   "$python" -P -c "$reader" "$taken" "$root/examples/main.py" "$@") || status=$?
if [ "$status" != "$taken" ]; then
  exit "$status"
fi

# 3. The rest, the build and the run (run as a script, the example has its
# own folder first on the path, never the working folder)
bash scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target murtaven_package
cd -- "$caller"
PYTHONPATH="$BUILD_DIR/python" "$python" "$root/examples/main.py" "$@"
