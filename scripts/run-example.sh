#!/usr/bin/env bash
# Installs what is missing, builds the library and its Python package, and runs
# the main example with the arguments given (an output directory, or --help).
# --help is answered first, with nothing installed or built: the example reads
# its command line before it imports the package, and on a system without
# Python yet the script prints the example's help itself.
# The build goes to build/ in the source tree, or to BUILD_DIR; a relative
# BUILD_DIR or output directory counts from where the script is run, as any
# path on a command line does.
set -euo pipefail
unset CDPATH  # `cd` searches no folder of the environment
source "$(dirname -- "$0")/build-dir.sh"

# Debian's Python, the one that sees QuantLib; the variable only lets the
# scripts' tests name a missing one, as a fresh system has none
python="${MURTAVEN_PYTHON:-/usr/bin/python3}"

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

# the example's help without Python: what its argparse prints, but for the
# paragraphs on the arguments that argparse writes itself; the description
# (the docstring's first paragraph) and the steps (STEPS) are read from the
# example, their one source
printHelpWithoutPython() {
  local main="$root/examples/main.py"
  printf 'usage: main.py [-h] [output-directory]\n\n'
  sed -n '1,/^$/{s/^"""//;/^$/!p}' "$main"
  echo
  sed -n '/^STEPS = """\\$/,/^"""$/{/^STEPS = /d;/^"""$/d;p}' "$main"
}

if asksForHelp "$@"; then
  # a fresh system has no Python until the install, and the help needs neither
  if [ ! -x "$python" ]; then
    printHelpWithoutPython
    exit 0
  fi
  cd -- "$caller"
  exec "$python" "$root/examples/main.py" "$@"
fi

bash scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target murtaven_package
cd -- "$caller"
PYTHONPATH="$BUILD_DIR/python" "$python" "$root/examples/main.py" "$@"
