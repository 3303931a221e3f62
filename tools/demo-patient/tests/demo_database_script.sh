#!/usr/bin/env bash
# The demo-database script leaves a database holding a patient alone, and
# without the source images it writes nothing and succeeds.
#   demo_database_script.sh SCRIPT BUILD_DIR SCRATCH
set -euo pipefail
script=$1 build=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/home/db/P1/20080115" "$scratch/data/sources"
export HOME="$scratch/home" LUMIVEX_DATA_DIR="$scratch/data"
printf '[LumivexGlobal]\nDatabasePath=%s/\n' "$HOME/db" >"$HOME/.Lumivex"
echo kept >"$HOME/db/P1/20080115/P1_20080115_FST2.kes.gz"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Without sources: a message, success, nothing written.
"$script" "$build" 2>"$scratch/err1" || fail "the script failed without sources"
grep -q 'source images are not in' "$scratch/err1" || fail "no message about the missing sources"
[ "$(ls "$HOME/db")" = P1 ] || fail "the database changed"

# With (unreadable) sources but a patient in the database: left alone before
# any source is read.
for f in ch2.nii.gz ch2bet.nii.gz brainweb_t1.mha brainweb_t2.mha brainweb_pd.mha; do echo x >"$scratch/data/sources/$f"; done
"$script" "$build" 2>"$scratch/err2" || { cat "$scratch/err2" >&2; fail "the script failed on a database with a patient"; }
grep -q 'holds a patient already' "$scratch/err2" || fail "no message about the existing patient"
[ "$(ls "$HOME/db")" = P1 ] || fail "the database changed"
[ "$(cat "$HOME/db/P1/20080115/P1_20080115_FST2.kes.gz")" = kept ] || fail "a stored file changed"
[ ! -e "$scratch/data/demo-truth" ] || fail "a truth was written"

# An empty database with unreadable sources: a clear error, no patient.
rm -rf "$HOME/db/P1"
if "$script" "$build" 2>"$scratch/err3"; then fail "unreadable sources were taken"; fi
grep -q 'lumivex-demo-patient:' "$scratch/err3" || fail "no error naming the tool"
[ -z "$(ls -A "$HOME/db")" ] || fail "something was left in the database"
echo ok
