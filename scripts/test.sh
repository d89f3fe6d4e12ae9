#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite
# (C++ tests and the Python tests, through CTest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMURTAVEN_BUILD_TESTS=ON -DMURTAVEN_BUILD_BENCH=ON -DMURTAVEN_BUILD_PYTHON=ON
cmake --build "$BUILD_DIR" -j "$JOBS"
cmake --build "$BUILD_DIR" --target check_swig_types
cd "$BUILD_DIR"
ctest --output-on-failure -j "$JOBS"
