#!/usr/bin/env bash
# The needed-files script's answers that need no network: a folder of one's
# own, a missing tool with and without LUMIVEX_REQUIRE_DATA, and a folder
# inside the source tree.
set -uo pipefail
script=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/own" "$scratch/data"
failures=0
check() {  # name, expected status, expected stdout, text the messages hold, command...
  local name=$1 status=$2 stdout=$3 text=$4
  shift 4
  local out err code
  out=$("$@" 2>"$scratch/err")
  code=$?
  err=$(cat "$scratch/err")
  if [ "$code" != "$status" ] || [ "$out" != "$stdout" ] || ! grep -qF -- "$text" <<<"$err"; then
    echo "FAILED $name: status $code, stdout '$out', messages: $err"
    failures=$((failures + 1))
  else
    echo "ok $name"
  fi
}
unset LUMIVEX_NEEDED_FILES CI
for name in atl_PD atl_T2 atl_T1 atl_csf atl_gm atl_wm; do echo x >"$scratch/own/$name.kes.gz"; done
check "own folder" 0 "$scratch/own" "as it is" env LUMIVEX_NEEDED_FILES="$scratch/own" "$script" "$scratch/nobuild"
check "own folder without atlases" 0 "" "does not hold the six atlases" \
  env LUMIVEX_NEEDED_FILES="$scratch/data" "$script" "$scratch/nobuild"
check "no tool" 0 "" "will be skipped" env LUMIVEX_DATA_DIR="$scratch/data" "$script" "$scratch/nobuild"
check "no tool, data required" 1 "" "is not built" \
  env LUMIVEX_DATA_DIR="$scratch/data" LUMIVEX_REQUIRE_DATA=1 "$script" "$scratch/nobuild"
check "no tool on CI" 1 "" "failed (LUMIVEX_REQUIRE_DATA=1)" env LUMIVEX_DATA_DIR="$scratch/data" CI=true "$script" "$scratch/nobuild"
check "cache in a tracked folder" 1 "" "outside the source tree" \
  env LUMIVEX_DATA_DIR="$(dirname "$script")/../tools/cache" LUMIVEX_REQUIRE_DATA=1 "$script" "$scratch/nobuild"
[ "$failures" -eq 0 ]
