#!/usr/bin/env bash
# The demo patient meets its known answers: the lesion segmentation's whole
# pipeline finds at least 80 % of the first exam's lesions, and the atrophy
# evaluation's BPF falls from date to date by the phantom's amount
# (classifications seeded, so the run is reproducible), the same after the
# lesion segmentation has run on the same exams.  The falls are held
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

# check LOG COMMAND...: runs a check with its long trace in LOG, shows its
# result lines, and the end of the trace when it fails.
check() {
  local log=$1 status=0
  shift
  "$@" >"$log" 2>&1 || status=$?
  grep -E '^(exam|date|PASS|FAIL)' "$log" || true
  if [ "$status" -ne 0 ]; then
    tail -n 20 "$log"
    echo "FAIL: $(basename "$1") exited with $status (trace in $log)"
    exit 1
  fi
}

check "$scratch/patient.log" "$tools/lumivex-demo-patient" --truth "$scratch/truth" --database "$scratch/lesions"
# Each module writes its result files into the exam folders: one copy each.
cp -r "$scratch/lesions" "$scratch/atrophy"
check "$scratch/lesions.log" "$tools/lumivex-demo-check" --database "$scratch/lesions" --needed "$needed" \
  --truth "$scratch/truth"
check "$scratch/atrophy.log" "$tools/lumivex-demo-atrophy-check" --database "$scratch/atrophy" --needed "$needed" \
  --truth "$scratch/truth" --seed 1 --tolerance 0.5
# The atrophy module's result must not depend on the lesion segmentation
# having run first on the same exams: the same fractions, to the digit.
check "$scratch/after-lesions.log" "$tools/lumivex-demo-atrophy-check" --database "$scratch/lesions" \
  --needed "$needed" --truth "$scratch/truth" --seed 1 --tolerance 0.5
if ! diff <(grep '^date' "$scratch/atrophy.log") <(grep '^date' "$scratch/after-lesions.log"); then
  echo "FAIL: the atrophy module's fractions change when the lesion segmentation ran first"
  exit 1
fi
rm -rf "$scratch"
