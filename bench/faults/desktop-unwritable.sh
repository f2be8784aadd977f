#!/usr/bin/env bash
# The Desktop takes no file at the stop (a read-only file system mounted there; without the right
# to mount, a plain file in the Desktop folder's place, which nothing can be written below): the
# mix cannot be written and neither can the unmixed movie, so the work movie stays in the work
# folder, unlocked, the message says where it is, and the next start finishes it once the Desktop
# takes files again.
#
# usage: bench/faults/desktop-unwritable.sh [BUILD_DIR]
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

record_three_sources
sleep 5
if mount -t tmpfs -o ro,size=1m orbelline-readonly "$desktop" 2>/dev/null; then
  how="a read-only file system"
  release_desktop() { umount -l "$desktop"; }
else
  rm -rf "$desktop" && : >"$desktop"
  how="a plain file in its place"
  release_desktop() { rm -f "$desktop" && mkdir -p "$desktop"; }
fi
at_exit release_desktop
echo "Desktop made unwritable ($how) $(at) s into the recording"
sleep 1
stop_by_key
wait_logged 60 "HIBA: Mixing the sound failed" || fail "no message after the stop"
message=$(sed -n 's/.*HIBA: \(Mixing the sound failed.*\)$/\1/p' "$log" | tail -n1)
echo "message: $message"
[[ "$message" == *"is kept in $work_movie"* ]] || fail "the message does not say where the recording is"
[ -s "$work_movie" ] || fail "the work movie is gone"
[ ! -e "$work_movie.lock" ] || fail "the work movie is still locked"
plays_to_end "$work_movie" && kept_plays=yes || kept_plays=no
lost=$(lost_in "$work_movie" "$recorded")
echo "work movie kept: $lost, decodes to the end: $kept_plays"
[ "$kept_plays" = yes ] || fail "the work movie does not decode to its end"
program_runs || fail "the program ended"

kill_program TERM
release_desktop
recover_at_next_start
result "fault=desktop-unwritable seen=\"Mixing the sound failed (…) … is kept in <work movie>\" $lost plays_to_end=$plays"
echo "ok"
