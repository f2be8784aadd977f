#!/usr/bin/env bash
# SIGINT twice in a row in the middle of a recording (Ctrl+C pressed twice in a terminal): the
# second ends the program at once, and the work movie waits for the next start, which recovers it.
#
# usage: bench/faults/sigint-twice.sh [BUILD_DIR]
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

gone() { ! program_runs; }

record_three_sources
sleep 5
signalled=$(now)
kill -INT "$program_pid"
sleep 0.2
kill -INT "$program_pid" 2>/dev/null || true
wait_for 10 gone || fail "a second SIGINT did not end the program at once"
ended_after=$(seconds_since "$signalled")
program_pid=""
grep -qF "Második leállítási jelzés (SIGINT)" "$log" || fail "no log line for the second SIGINT"
[ -s "$work_movie" ] || fail "no work movie left for recovery"
lost=$(lost_in "$work_movie" "$(awk -v a="$started" -v b="$signalled" 'BEGIN { print b - a }')")
echo "SIGINT twice: ended $ended_after s after the first; work movie left: $lost"
: >"$log"
start_program
wait_logged 90 "Helyreállított fájl: " || fail "the next start did not recover the work movie"
recovered=$(logged_path "Helyreállított fájl: ")
plays_to_end "$recovered" && plays=yes || plays=no
echo "recovered: $(basename "$recovered"), decodes to the end: $plays"
[ "$plays" = yes ] || fail "the recovered file does not decode to its end"
result "fault=sigint-twice seen=\"the program ends at once; the next start recovers the recording\" end_after=${ended_after}s $lost plays_to_end=$plays"
echo "ok"
