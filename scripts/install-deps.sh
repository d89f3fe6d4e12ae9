#!/usr/bin/env bash
# Installs everything the build and the tests need, on Debian 12 (bookworm), as root.
# Idempotent: packages already present are left alone, and the exprtk header is
# fetched only when the cache does not hold it yet.
set -euo pipefail
unset CDPATH  # `cd` searches no folder of the environment

# make: GCC runs the parallel jobs of a link-time optimised link through it
PACKAGES=(
  g++ make cmake ninja-build ccache pkg-config
  libquantlib0-dev quantlib-python swig libboost-dev
  libjsoncpp-dev zlib1g-dev
  python3-dev python3-numpy python3-pytest
  libgtest-dev libgmock-dev libbenchmark-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# exprtk: the header Debian ships inside its VTK development package. Only the one
# header is extracted into a cache outside the source tree; VTK is never installed.
EXPRTK_DIR="${MURTAVEN_EXPRTK_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/murtaven/exprtk}"
if [ ! -s "$EXPRTK_DIR/exprtk.hpp" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  # apt-get download needs the package lists; refresh them once if it fails.
  if ! ( cd -- "$tmp" && apt-get download libvtk9-dev >/dev/null 2>&1 ); then
    $SUDO apt-get update -qq
    ( cd -- "$tmp" && apt-get download libvtk9-dev >/dev/null )
  fi
  deb=$(ls "$tmp"/libvtk9-dev_*.deb | head -n 1)
  mkdir -p "$tmp/x"
  dpkg-deb -x "$deb" "$tmp/x"
  hdr=$(find "$tmp/x" -path '*vtkexprtk/exprtk.hpp' | head -n 1)
  if [ -z "$hdr" ]; then
    echo "exprtk.hpp not found in libvtk9-dev" >&2
    exit 1
  fi
  mkdir -p "$EXPRTK_DIR"
  cp "$hdr" "$EXPRTK_DIR/exprtk.hpp.part"
  mv "$EXPRTK_DIR/exprtk.hpp.part" "$EXPRTK_DIR/exprtk.hpp"
  echo "exprtk header cached in $EXPRTK_DIR"
fi
