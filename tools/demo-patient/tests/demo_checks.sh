#!/usr/bin/env bash
# The demo patient meets its known answers: the lesion segmentation's whole
# pipeline finds at least 80 % of the first exam's lesions, and the atrophy
# evaluation's BPF falls from date to date by the phantom's amount
# (classifications seeded, so the run is reproducible).  The falls are held
# to 0.5 points, not to the 0.2 the demo is made for: the classification
# shared by all dates ends its 1000 iterations in a cycle of 25 whose phase
# moves the first fall by about 0.1 point either way, so a bound at 0.2 would
# turn on any change of rounding; a collapse of the classes moves a fall by
# a point or more.
#   demo_checks.sh BUILD_DIR SCRATCH
# Skips (exit 77) without the needed files or the source images.
set -euo pipefail
build=$1 scratch=$2
needed=${LUMIVEX_NEEDED_FILES:-}
sources=${LUMIVEX_DATA_DIR:-${HOME:-/tmp}/.cache/lumivex}/sources
[ -n "$needed" ] || { echo "skipped: LUMIVEX_NEEDED_FILES is not set"; exit 77; }
[ -s "$sources/ch2bet.nii.gz" ] || { echo "skipped: no source images in $sources"; exit 77; }
tools="$build/tools/demo-patient"
rm -rf "$scratch"
mkdir -p "$scratch"
"$tools/lumivex-demo-patient" --truth "$scratch/truth" --database "$scratch/lesions"
# Each module writes its result files into the exam folders: one copy each.
cp -r "$scratch/lesions" "$scratch/atrophy"
"$tools/lumivex-demo-check" --database "$scratch/lesions" --needed "$needed" --truth "$scratch/truth" \
  >"$scratch/lesions.log"
grep -E '^(exam|PASS|FAIL)' "$scratch/lesions.log"
"$tools/lumivex-demo-atrophy-check" --database "$scratch/atrophy" --needed "$needed" --truth "$scratch/truth" \
  --seed 1 --tolerance 0.5 >"$scratch/atrophy.log"
grep -E '^(date|PASS|FAIL)' "$scratch/atrophy.log"
rm -rf "$scratch"
