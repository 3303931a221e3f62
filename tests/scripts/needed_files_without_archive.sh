#!/usr/bin/env bash
# scripts/needed-files.sh on a machine whose apt sources list no Debian
# archive (none at all, or only another archive): it gives up with the
# reason before fetching anything, failing when the data is required and
# printing an empty folder name otherwise.
#   needed_files_without_archive.sh SOURCE_DIR
set -uo pipefail
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A build folder whose atlas tool exists (it must never run here).
mkdir -p "$work/build/tools/needed-files" "$work/apt/parts" "$work/apt/lists"
printf '#!/bin/sh\nexit 7\n' >"$work/build/tools/needed-files/lumivex-needed-files"
chmod +x "$work/build/tools/needed-files/lumivex-needed-files"
# Through a proxy that is not there: a script that tried an archive all the
# same would fail at once instead of downloading.
cat >"$work/apt/apt.conf" <<CONF
Acquire::http::Proxy "http://127.0.0.1:9";
Acquire::https::Proxy "http://127.0.0.1:9";
Dir::Etc::SourceList "$work/apt/sources.list";
Dir::Etc::SourceParts "$work/apt/parts";
Dir::State::Lists "$work/apt/lists";
CONF
reason="needed-files: the machine's apt sources list no Debian archive to fetch the atlas sources from"
failures=0
check() { # NAME CONDITION...
  local name=$1
  shift
  if ! "$@"; then
    echo "FAILED: $name" >&2
    failures=$((failures + 1))
  fi
}
for sources in "" "deb http://archive.example.org/other stable main"; do
  echo "$sources" >"$work/apt/sources.list"
  for require in 1 0; do
    case="sources '${sources:-none}', LUMIVEX_REQUIRE_DATA=$require"
    rm -rf "$work/data"
    out=$(env -u LUMIVEX_NEEDED_FILES -u CI APT_CONFIG="$work/apt/apt.conf" LUMIVEX_DATA_DIR="$work/data" \
      LUMIVEX_REQUIRE_DATA=$require "$top/scripts/needed-files.sh" "$work/build" 2>"$work/err")
    status=$?
    err=$(cat "$work/err")
    echo "$case: status $status" && echo "$err"
    check "$case: the reason" grep -qxF "$reason" "$work/err"
    check "$case: no address tried" test ! -s "$work/data/apt/sources.list"
    if [ "$require" = 1 ]; then
      check "$case: status 1" test "$status" = 1
    else
      check "$case: status 0" test "$status" = 0
      check "$case: an empty folder name" test -z "$out"
    fi
  done
done
exit $((failures > 0))
