#!/usr/bin/env bash
# Installs the Debian packages Lumivex builds, tests and runs with, when any
# of them is missing.  Idempotent and quiet when everything is present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config zlib1g-dev libdeflate-dev libopenjp2-7-dev libpng-dev
  libvtk9-dev libinsighttoolkit5-dev libfftw3-dev libgdcm-dev libgdcm-tools
  libwxgtk3.2-dev libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth mesa-utils
  clang libclang-rt-14-dev
  python3 python3-pil python3-numpy python3-pydicom python3-nibabel dcmtk poppler-utils
  locales
)

# Text files must read and write the same under any locale: the tests switch
# to one with a decimal comma to show it.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  [ "$(id -u)" -eq 0 ] || return 0
  [ -f /etc/locale.gen ] || return 0
  sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
  locale-gen >/dev/null
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  ensure_comma_locale
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "install-deps: run as root or install sudo" >&2; exit 1; }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
ensure_comma_locale
