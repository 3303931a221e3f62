#!/usr/bin/env bash
# Installs what is missing, builds Lumivex and starts it.
set -euo pipefail
cd "$(dirname "$0")"
# ccache keys on paths relative to the tree, so that a clone elsewhere reuses
# what another clone compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
./scripts/install-deps.sh
build=${LUMIVEX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build"
./scripts/needed-files.sh "$build" >/dev/null
./scripts/demo-database.sh "$build"
app="$build/app/Lumivex"
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built the Lumivex libraries in $build (the application itself is not built yet):"
find "$build" -maxdepth 4 -name 'liblumivex_*.so' -printf '  %f\n' | sort
