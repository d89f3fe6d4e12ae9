# Sourced by the scripts that build: sets `caller` (where the script is run),
# `root` (the source tree) and BUILD_DIR (build/ in the source tree unless
# given; a relative one counts from where the script is run, as any path on a
# command line does), then goes to the source tree.
# A CDPATH from the environment would make `cd` search other folders for a
# relative path (and print the one it found): the scripts never use it.
unset CDPATH
caller="$PWD"
root="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$root/build}"
case "$BUILD_DIR" in
  /*) ;;
  *) BUILD_DIR="$caller/$BUILD_DIR" ;;
esac
cd -- "$root"
