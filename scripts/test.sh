#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# (C++ tests and the Python tests, through CTest). The build goes to build/ in
# the source tree, or to BUILD_DIR; a relative BUILD_DIR counts from where the
# script is run, as any path on a command line does.
set -euo pipefail
unset CDPATH  # `cd` searches no folder of the environment
source "$(dirname -- "$0")/build-dir.sh"
bash scripts/install-deps.sh
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURTAVEN_BUILD_TESTS=ON -DMURTAVEN_BUILD_BENCH=ON -DMURTAVEN_BUILD_PYTHON=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
cmake --build "$BUILD_DIR" --target check_swig_types
cd -- "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS"
