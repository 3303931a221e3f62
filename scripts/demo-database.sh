#!/usr/bin/env bash
# Writes the demo patient DEMO01 into the program's database folder (the
# "DatabasePath" of ~/.Lumivex, else the program's default) when that folder
# holds no patient yet; a database with a patient is never touched.  Its
# truth (lesion labels, motions, tissue volumes and BPF per date) goes to the
# data cache, outside the database.
#
#   scripts/demo-database.sh [BUILD_DIR]      (default: build)
#
#   LUMIVEX_DATA_DIR   the cache of scripts/needed-files.sh, whose verified
#                      BrainWeb images give the anatomy (default:
#                      ~/.cache/lumivex); truth in $LUMIVEX_DATA_DIR/demo-truth
#
# Without those images (no network when the needed files were made) it says
# so and does nothing.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
case $build in /*) ;; *) build="$top/$build" ;; esac
tool="$build/tools/demo-patient/lumivex-demo-patient"
data=${LUMIVEX_DATA_DIR:-${HOME:-/tmp}/.cache/lumivex}

say() { echo "demo-database: $*" >&2; }

if [ ! -x "$tool" ]; then
  say "$tool is not built: no demo patient"
  exit 0
fi
for source in ch2.nii.gz ch2bet.nii.gz brainweb_t1.mha brainweb_t2.mha brainweb_pd.mha; do
  if [ ! -s "$data/sources/$source" ]; then
    say "the source images are not in $data/sources (see scripts/needed-files.sh): no demo patient"
    exit 0
  fi
done
mkdir -p "$data"
exec 9>"$data/.demo-lock"
flock 9
"$tool" --truth "$data/demo-truth" >&2
