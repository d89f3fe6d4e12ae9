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

# Unicode's decimal digits (category Nd) as Debian 12's Python 3.11 knows them
# (its Unicode 14.0.0): what "\d" of a text matches in Python, and so what
# argparse takes for a digit of a negative number ("-٣" and "-１" as well as
# "-3"). Ranges of code points in hexadecimal, a zero to a nine each (U+1D7CE
# to U+1D7FF are five sets of mathematical digits in a row).
decimalDigits='30-39 660-669 6F0-6F9 7C0-7C9 966-96F 9E6-9EF A66-A6F AE6-AEF B66-B6F
  BE6-BEF C66-C6F CE6-CEF D66-D6F DE6-DEF E50-E59 ED0-ED9 F20-F29 1040-1049 1090-1099
  17E0-17E9 1810-1819 1946-194F 19D0-19D9 1A80-1A89 1A90-1A99 1B50-1B59 1BB0-1BB9
  1C40-1C49 1C50-1C59 A620-A629 A8D0-A8D9 A900-A909 A9D0-A9D9 A9F0-A9F9 AA50-AA59
  ABF0-ABF9 FF10-FF19 104A0-104A9 10D30-10D39 11066-1106F 110F0-110F9 11136-1113F
  111D0-111D9 112F0-112F9 11450-11459 114D0-114D9 11650-11659 116C0-116C9 11730-11739
  118E0-118E9 11950-11959 11C50-11C59 11D50-11D59 11DA0-11DA9 16A60-16A69 16AC0-16AC9
  16B50-16B59 1D7CE-1D7FF 1E140-1E149 1E2F0-1E2F9 1E950-1E959 1FBF0-1FBF9'

isDecimalDigit() {
  local range
  for range in $decimalDigits; do
    if (( $1 >= 16#${range%-*} && $1 <= 16#${range#*-} )); then
      return 0
    fi
  done
  return 1
}

# Whether the argument is a negative number to argparse: its pattern
# ^-\d+$|^-\d*\.\d+$ (where "$" matches before a last newline as well),
# matched against the argument as the example's Python decodes it. Python
# decodes the command line as UTF-8 under a UTF-8 locale and under C or POSIX
# (which it takes for UTF-8), a byte no character of UTF-8 holds becoming one
# that is no digit; the bytes are read here as such, whatever bash's own
# locale makes of them. Status 0 when it is, 1 when it is not, 2 when it holds
# more than ASCII and the caller's locale has another character set
# (`charset`, from `locale charmap`), where only the example can tell.
isNegativeNumber() {
  local LC_ALL=C
  local arg="${1%$'\n'}" i=1 byte count code least point= before=0 after=0
  if [[ "$arg" != -* ]]; then
    return 1
  fi
  while [ "$i" -lt "${#arg}" ]; do
    printf -v byte '%d' "'${arg:i:1}"
    byte=$(( byte & 255 )) i=$(( i + 1 ))
    if [ "$byte" = 46 ] && [ -z "$point" ]; then
      point=1
      continue
    fi
    if (( byte >= 0x80 )) && [ "$charset" != UTF-8 ] && [ "$charset" != ANSI_X3.4-1968 ]; then
      return 2
    fi
    # a character of UTF-8: its lead byte says how many follow, each 10xxxxxx;
    # a longer form than the character needs is none
    if (( byte < 0x80 )); then count=0 code=$byte least=0
    elif (( byte >= 0xC2 && byte <= 0xDF )); then count=1 code=$(( byte & 0x1F )) least=0x80
    elif (( byte >= 0xE0 && byte <= 0xEF )); then count=2 code=$(( byte & 0x0F )) least=0x800
    elif (( byte >= 0xF0 && byte <= 0xF4 )); then count=3 code=$(( byte & 0x07 )) least=0x10000
    else return 1
    fi
    while [ "$count" -gt 0 ]; do
      printf -v byte '%d' "'${arg:i:1}"
      byte=$(( byte & 255 )) i=$(( i + 1 )) count=$(( count - 1 ))
      if (( byte < 0x80 || byte > 0xBF )); then
        return 1
      fi
      code=$(( code << 6 | (byte & 0x3F) ))
    done
    if (( code < least )) || ! isDecimalDigit "$code"; then
      return 1
    fi
    if [ -n "$point" ]; then after=$(( after + 1 )); else before=$(( before + 1 )); fi
  done
  if [ -n "$point" ]; then (( after > 0 )); else (( before > 0 )); fi
}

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
# is "-" alone, a negative number (isNegativeNumber) or holds a blank, as
# argparse has it; when that depends on how the example's Python decodes the
# argument, `answer` is "later": the example answers after the build.
readCommandLine() {
  local arg rest options=1 given= after= later= extras=() number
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
      if [[ "$arg" == -?* && "$arg" != *" "* ]]; then
        number=0
        isNegativeNumber "$arg" || number=$?
        if [ "$number" = 2 ]; then
          later=1
        fi
        if [ "$number" != 0 ]; then
          extras+=("$arg")
          after=
          continue
        fi
      fi
    fi
    if [ -z "$given" ]; then
      given=1 after=1 output="$arg"
    else
      extras+=("$arg")
      after=
    fi
  done
  if [ -n "$later" ]; then
    answer=later
  elif [ ${#extras[@]} -gt 0 ]; then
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
  # the character set the caller's locale decodes arguments in
  charset="$(locale charmap 2>/dev/null || true)"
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
