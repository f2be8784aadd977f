#!/usr/bin/env bash
# SIGTERM in the middle of a recording, as a logout or `kill` sends it: the recording is stopped
# and saved as the Quit command saves it, then the program ends.
#
# usage: bench/faults/sigterm.sh [BUILD_DIR]
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

record_three_sources
sleep 5
signalled=$(now)
recorded=$(at "$signalled")
kill -TERM "$program_pid"
wait_program_gone 60 "$signalled" || fail "the program did not end within 60 s of SIGTERM"
grep -qF "Leállítási jelzés (SIGTERM)" "$log" || fail "no log line for SIGTERM"
finished_file 1 "SIGTERM did not save the recording"
[ ! -e "$work_movie" ] || fail "the work movie stayed after a finished file"
echo "SIGTERM: the program ended $ended_after s later"
read_finished_file
awk -v l="$lost" 'BEGIN { exit !(l < 1.5) }' || fail "$lost s of the recording are missing"
result "fault=sigterm seen=\"the program saves the recording and ends\" end_after=${ended_after}s picture_lost=$lost sound_lost=$lost plays_to_end=$plays"
echo "ok"
