#!/usr/bin/env bash
# Installs what is missing, builds the library and its Python package, and runs
# the main example with the arguments given (an output directory, or --help).
# The build goes to build/ in the source tree, or to BUILD_DIR; a relative
# BUILD_DIR or output directory counts from where the script is run, as any
# path on a command line does.
set -euo pipefail
unset CDPATH  # `cd` searches no folder of the environment
source "$(dirname -- "$0")/build-dir.sh"
bash scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target murtaven_package
cd -- "$caller"
PYTHONPATH="$BUILD_DIR/python" /usr/bin/python3 "$root/examples/main.py" "$@"
