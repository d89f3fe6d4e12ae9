#!/usr/bin/env bash
# Installs what is missing, builds the library and its Python package, and runs
# the main example.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target murtaven_package
PYTHONPATH="$PWD/$BUILD_DIR/python" /usr/bin/python3 examples/main.py "$@"
