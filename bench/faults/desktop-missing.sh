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
echo "Desktop removed $(seconds_since "$started") s into the recording"
sleep 1
stop_by_key
wait_logged 60 "Kész fájl: " || fail "no finished file after the stop"
video=$(logged_path "Kész fájl: ")
[ -d "$desktop" ] || fail "the Desktop folder was not made again"
[ "$(dirname "$video")" = "$desktop" ] || fail "the finished file is not on the Desktop: $video"
[ -s "$video" ] || fail "no $video"
[ ! -e "$work_movie" ] || fail "the work movie stayed after a finished file"
if grep -qF "HIBA: " "$log"; then fail "an error was shown: $(grep -F "HIBA: " "$log")"; fi
plays_to_end "$video" && plays=yes || plays=no
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
lost=$(awk -v r="$recorded" -v d="$duration" 'BEGIN { l = r - d; printf "%.1f", l < 0 ? 0 : l }')
echo "finished: $(basename "$video"), $duration s of $recorded s recorded, decodes to the end: $plays"
[ "$plays" = yes ] || fail "the finished file does not decode to its end"
awk -v l="$lost" 'BEGIN { exit !(l < 1.5) }' || fail "$lost s of the recording are missing"
result "fault=desktop-missing seen=\"nothing: the file is on the new Desktop\" picture_lost=$lost sound_lost=$lost plays_to_end=$plays"
echo "ok"
