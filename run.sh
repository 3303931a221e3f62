#!/usr/bin/env bash
# Installs what is missing, builds Lumivex and starts it.
# Builds only the program and the two tools its set-up runs (the atlases and
# the demo patient); the tests and benchmarks stay off unless the build
# folder already has them on (./test.sh turns the tests on), so that the two
# commands share one folder and neither rebuilds what the other built.
#   LUMIVEX_BUILD_DIR   build folder (default: build)
set -euo pipefail
cd "$(dirname "$0")"
# ccache keys on paths relative to the tree, so that a clone elsewhere reuses
# what another clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh
build=${LUMIVEX_BUILD_DIR:-build}

# An option already on in the folder's cache stays on; otherwise it is off.
option_in_cache() {
  if grep -q "^$1:BOOL=ON$" "$build/CMakeCache.txt" 2>/dev/null; then echo ON; else echo OFF; fi
}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLUMIVEX_BUILD_TESTS="$(option_in_cache LUMIVEX_BUILD_TESTS)" \
  -DLUMIVEX_BUILD_BENCH="$(option_in_cache LUMIVEX_BUILD_BENCH)"
cmake --build "$build" --target Lumivex lumivex-needed-files lumivex-demo-patient
./scripts/needed-files.sh "$build" >/dev/null
./scripts/demo-database.sh "$build"
exec "$build/app/Lumivex" "$@"
