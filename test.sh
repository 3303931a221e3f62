#!/usr/bin/env bash
# Installs what is missing, builds Lumivex with its tests and runs every test.
# Exits non-zero on any failure.
#   LUMIVEX_BUILD_DIR   build folder (default: build)
#   LUMIVEX_FUZZ_SECONDS  when set, also builds the fuzz targets with clang
#                         and runs each that long (default: not run)
set -euo pipefail
cd "$(dirname "$0")"
# ccache keys on paths relative to the tree, so that a clone elsewhere reuses
# what another clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh

jobs=$(nproc)
build=${LUMIVEX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVEX_BUILD_TESTS=ON -DLUMIVEX_BUILD_BENCH=ON
cmake --build "$build" -j "$jobs"
export LUMIVEX_NEEDED_FILES; LUMIVEX_NEEDED_FILES=$(./scripts/needed-files.sh "$build")

# GUI tests need a display: run the whole suite under a virtual X server.
run_ctest() {
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest "$@"
  else
    ctest "$@"
  fi
}
(cd "$build" && run_ctest --output-on-failure -j "$jobs" --timeout 600)

if [ -n "${LUMIVEX_FUZZ_SECONDS:-}" ]; then
  fuzz=${build}-fuzz
  cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMIVEX_FUZZ=ON -DLUMIVEX_BUILD_TESTS=OFF -DLUMIVEX_FUZZ_SECONDS="$LUMIVEX_FUZZ_SECONDS"
  cmake --build "$fuzz" -j "$jobs" --target lumivex_fuzzers
  (cd "$fuzz" && ctest --output-on-failure -L fuzz -j "$jobs")
fi
