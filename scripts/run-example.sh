#!/usr/bin/env bash
# Installs what is missing, builds the library and its Python package, and runs
# the main example with the arguments given (an output directory, or --help).
# --help, and a command line the example refuses (a second argument, an option
# it does not know, an output path that is empty, a file or one it cannot write
# in), are answered first, with nothing installed or built: the example reads
# its command line before it imports the package, and the script runs it that
# far. On a system without Python yet the script answers as the example would,
# but for an output path it cannot write in, which the example refuses after
# the build.
# The build goes to build/ in the source tree, or to BUILD_DIR; a relative
# BUILD_DIR or output directory counts from where the script is run, as any
# path on a command line does.
set -euo pipefail
unset CDPATH  # `cd` searches no folder of the environment
source "$(dirname -- "$0")/build-dir.sh"

# Debian's Python, the one that sees QuantLib; the variable only lets the
# scripts' tests name a missing one, as a fresh system has none
python="${MURTAVEN_PYTHON:-/usr/bin/python3}"

usage='usage: main.py [-h] [output-directory]'

# What the example's argparse makes of its command line (one option,
# -h/--help, and one positional argument, the output directory), read as it
# reads it. Sets `answer` to "help", "refused" (with `refusal`, the text after
# "main.py: error: ") or "run" (with `output`, the output directory given, or
# examples/out/ when none is). In order: the help, or a help flag given an
# argument ("-hx", "--help=x"), ends the reading where it stands; options it
# does not know and positional arguments after the first are gathered and
# refused at the end. The first "--" ends the options; it is dropped when it comes before
# the output directory or right after it, and gathered with the others
# otherwise. An argument that starts with a dash is a positional one when it
# is "-" alone, a negative number or holds a blank, as argparse has it.
readCommandLine() {
  local arg rest options=1 given= after= extras=()
  answer=run refusal= output="$root/examples/out"
  for arg in "$@"; do
    if [ -n "$options" ]; then
      case "$arg" in
        --)
          options=
          if [ -n "$given" ] && [ -z "$after" ]; then
            extras+=("$arg")
          fi
          after=
          continue ;;
        -h|--h|--he|--hel|--help) answer=help; return ;;
        --*=*)
          # a prefix of --help, even "--" itself, with an argument
          case "--help" in
            "${arg%%=*}"*)
              answer=refused
              refusal="argument -h/--help: ignored explicit argument '${arg#*=}'"
              return ;;
          esac ;;
        -h*)
          # short flags run together: -hh is -h twice, and the first letter
          # after them that is no flag is refused with the rest
          if [[ "$arg" == -h=* ]]; then rest="${arg#-h=}"; else rest="${arg#-h}"; fi
          if [ -n "$rest" ]; then
            while [[ "$rest" == h* ]]; do rest="${rest#h}"; done
            if [ -z "$rest" ]; then answer=help; return; fi
          fi
          answer=refused
          refusal="argument -h/--help: ignored explicit argument '$rest'"
          return ;;
      esac
      if [[ "$arg" == -?* && ! "$arg" =~ ^-[0-9]+$|^-[0-9]*\.[0-9]+$ && "$arg" != *" "* ]]; then
        extras+=("$arg")
        after=
        continue
      fi
    fi
    if [ -z "$given" ]; then
      given=1 after=1 output="$arg"
    else
      extras+=("$arg")
      after=
    fi
  done
  if [ ${#extras[@]} -gt 0 ]; then
    answer=refused
    refusal="unrecognized arguments: ${extras[*]}"
  fi
}

# Prints what of the output path `path` is not a directory, as the example's
# not_a_directory finds it: the first of the path and the folders above it that
# exists (Python's os.path.dirname and lexists: a link counts even when it
# leads nowhere), when it is no directory; nothing otherwise.
notADirectory() {
  local path="$1" parent
  while [ -n "$path" ] && [ ! -e "$path" ] && [ ! -L "$path" ]; do
    case "$path" in
      */*) parent="${path%/*}/" ;;
      *) parent= ;;
    esac
    # the folder without its trailing slashes, unless it is slashes alone
    if [[ "$parent" == *[!/]* ]]; then
      parent="${parent%"${parent##*[!/]}"}"
    fi
    if [ "$parent" = "$path" ]; then
      break
    fi
    path="$parent"
  done
  if { [ -e "$path" ] || [ -L "$path" ]; } && [ ! -d "$path" ]; then
    printf '%s' "$path"
  fi
}

# the example's help without Python: what its argparse prints, but for the
# paragraphs on the arguments that argparse writes itself; the description
# (the docstring's first paragraph) and the steps (STEPS) are read from the
# example, their one source
printHelpWithoutPython() {
  local main="$root/examples/main.py"
  printf '%s\n\n' "$usage"
  sed -n '1,/^$/{s/^"""//;/^$/!p}' "$main"
  echo
  sed -n '/^STEPS = """\\$/,/^"""$/{/^STEPS = /d;/^"""$/d;p}' "$main"
}

# With Python, the example answers its command line itself, run as
# `python examples/main.py` runs it (its folder first on the path, the build's
# package folder as PYTHONPATH) up to where it imports the package, which is
# kept from it (None in sys.modules): --help or a refusal are printed by the
# example, status 0 or 2, and a command line it takes ends at that import with
# status $taken, before anything is installed or built. Without Python, the
# script reads the command line as the example would.
taken=3
if [ -x "$python" ]; then
  status=0
  (cd -- "$caller" && PYTHONPATH="$BUILD_DIR/python" \
     "$python" - "$taken" "$root/examples/main.py" "$@" <<'EOF'
import sys
taken, example = int(sys.argv[1]), sys.argv[2]
if sys.path[:1] == [""]:
    sys.path[0] = example.rpartition("/")[0]
import runpy
sys.argv = sys.argv[2:]
sys.modules["murtaven"] = None
try:
    runpy.run_path(example, run_name="__main__")
except ImportError as error:
    if error.name != "murtaven":
        raise
    sys.exit(taken)
EOF
  ) || status=$?
  if [ "$status" != "$taken" ]; then
    exit "$status"
  fi
else
  readCommandLine "$@"
  # an output path the example cannot make a directory of (none, a file, or a
  # path under one) is refused as the example refuses it; a relative one counts
  # from the caller's folder
  if [ "$answer" = run ] && [ -z "$output" ]; then
    answer=refused
    refusal="argument output-directory: the path is empty"
  elif [ "$answer" = run ]; then
    file="$(cd -- "$caller" && notADirectory "$output")"
    if [ -n "$file" ]; then
      answer=refused
      refusal="argument output-directory: '$file' is not a directory"
    fi
  fi
  case "$answer" in
    help)
      printHelpWithoutPython
      exit 0 ;;
    refused)
      printf '%s\nmain.py: error: %s\n' "$usage" "$refusal" >&2
      exit 2 ;;
  esac
fi

bash scripts/install-deps.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target murtaven_package
cd -- "$caller"
PYTHONPATH="$BUILD_DIR/python" "$python" "$root/examples/main.py" "$@"
