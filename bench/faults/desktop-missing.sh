#!/usr/bin/env bash
# The Desktop folder is removed in the middle of a recording: at the stop the program makes it
# again and puts the finished file there, and the work movie goes only once the file is complete.
#
# usage: bench/faults/desktop-missing.sh [BUILD_DIR]
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

record_three_sources
sleep 5
rm -rf "$desktop"
echo "Desktop removed $(at) s into the recording"
sleep 1
stop_by_key
finished_file 60 "no finished file after the stop"
[ ! -e "$work_movie" ] || fail "the work movie stayed after a finished file"
if grep -qF "HIBA: " "$log"; then fail "an error was shown: $(grep -F "HIBA: " "$log")"; fi
read_finished_file
awk -v l="$lost" 'BEGIN { exit !(l < 1.5) }' || fail "$lost s of the recording are missing"
result "fault=desktop-missing seen=\"nothing: the file is on the new Desktop\" picture_lost=$lost sound_lost=$lost plays_to_end=$plays"
echo "ok"
