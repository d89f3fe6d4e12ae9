#!/usr/bin/env bash
# Installs what is missing, builds the library and its Python package, and runs
# the main example with the arguments given (an output directory, or --help).
# --help is answered first, with nothing installed or built: the example reads
# its command line before it imports the package.
# The build goes to build/ in the source tree, or to BUILD_DIR; a relative
# BUILD_DIR or output directory counts from where the script is run, as any
# path on a command line does.
set -euo pipefail
unset CDPATH  # `cd` searches no folder of the environment
source "$(dirname -- "$0")/build-dir.sh"

# whether the example's command line asks for its help: -h, --help or a prefix
# of it (the example's argparse reads one), before a "--" that ends the options
asksForHelp() {
  local arg
  for arg in "$@"; do
    case "$arg" in
      --) return 1 ;;
      -h|--h|--he|--hel|--help) return 0 ;;
    esac
  done
  return 1
}

if asksForHelp "$@"; then
  # Debian's Python is the one thing the help needs; a fresh system gets it
  # from the install, and still no build
  [ -x /usr/bin/python3 ] || bash scripts/install-deps.sh
  cd -- "$caller"
  exec /usr/bin/python3 "$root/examples/main.py" "$@"
fi

bash scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target murtaven_package
cd -- "$caller"
PYTHONPATH="$BUILD_DIR/python" /usr/bin/python3 "$root/examples/main.py" "$@"
