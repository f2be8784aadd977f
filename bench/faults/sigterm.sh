#!/usr/bin/env bash
# SIGTERM in the middle of a recording, as a logout or `kill` sends it: the recording is stopped
# and saved as the Quit command saves it, then the program ends.
#
# usage: bench/faults/sigterm.sh [BUILD_DIR]
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

gone() { ! program_runs; }

record_three_sources
sleep 5
signalled=$(now)
recorded=$(awk -v a="$started" -v b="$signalled" 'BEGIN { printf "%.2f", b - a }')
kill -TERM "$program_pid"
wait_for 60 gone || fail "the program did not end within 60 s of SIGTERM"
ended_after=$(seconds_since "$signalled")
program_pid=""
grep -qF "Leállítási jelzés (SIGTERM)" "$log" || fail "no log line for SIGTERM"
grep -qF "Kész fájl: " "$log" || fail "SIGTERM did not save the recording"
video=$(logged_path "Kész fájl: ")
[ ! -e "$work_movie" ] || fail "the work movie stayed after a finished file"
plays_to_end "$video" && plays=yes || plays=no
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
lost=$(awk -v r="$recorded" -v d="$duration" 'BEGIN { l = r - d; printf "%.1f", l < 0 ? 0 : l }')
echo "SIGTERM: ended $ended_after s later with $(basename "$video"), $duration s of $recorded s, decodes to the end: $plays"
[ "$plays" = yes ] || fail "the finished file does not decode to its end"
awk -v l="$lost" 'BEGIN { exit !(l < 1.5) }' || fail "$lost s of the recording are missing"
result "fault=sigterm seen=\"the program saves the recording and ends\" end_after=${ended_after}s picture_lost=$lost sound_lost=$lost plays_to_end=$plays"

echo "ok"
