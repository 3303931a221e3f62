#!/usr/bin/env bash
# Installs the Debian packages Lumivex builds, tests and runs with, when any
# of them is missing.  Idempotent and quiet when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config zlib1g-dev
  libvtk9-dev libinsighttoolkit5-dev libfftw3-dev libgdcm-dev libgdcm-tools
  libwxgtk3.2-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth mesa-utils
  clang libclang-rt-14-dev
  python3 python3-pil python3-numpy
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
