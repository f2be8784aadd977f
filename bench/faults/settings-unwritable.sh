#!/usr/bin/env bash
# The settings file cannot be written any more in the middle of a recording (a directory stands in
# its place, which no user, not even root, can replace with a file). Every change of the layout
# then fails to be stored: the log must say so once, and the program must go on with the values it
# holds, record to the end and finish the file.
#
# usage: bench/faults/settings-unwritable.sh [BUILD_DIR]
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

record_three_sources
sleep 2
rm -f "$settings" && mkdir "$settings"
for key in m c m c; do
  xdotool key "ctrl+alt+$key"
  sleep 0.7
done
wait_logged 10 "Beállítások nem írhatók" || fail "no log line about the settings file"
stop_by_key
finished_file 60 "no finished file after the stop"
lines=$(grep -cF "Beállítások nem írhatók" "$log")
echo "log lines about the settings: $lines"
grep -F "Beállítások nem írhatók" "$log" | sed 's/^/    /'
[ "$lines" -eq 1 ] || fail "the settings failure was logged $lines times"
program_runs || fail "the program ended"
read_finished_file
result "fault=settings-unwritable seen=\"nothing (one log line)\" picture_lost=$lost sound_lost=$lost plays_to_end=$plays"
echo "ok"
