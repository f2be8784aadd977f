#!/usr/bin/env bash
# SIGINT twice in a row in the middle of a recording (Ctrl+C pressed twice in a terminal): the
# second ends the program at once, and the work movie waits for the next start, which recovers it.
#
# usage: bench/faults/sigint-twice.sh [BUILD_DIR]
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

record_three_sources
sleep 5
signalled=$(now)
kill -INT "$program_pid"
sleep 0.2
kill -INT "$program_pid" 2>/dev/null || true
wait_program_gone 10 "$signalled" || fail "a second SIGINT did not end the program at once"
grep -qF "Második leállítási jelzés (SIGINT)" "$log" || fail "no log line for the second SIGINT"
[ -s "$work_movie" ] || fail "no work movie left for recovery"
lost=$(lost_in "$work_movie" "$(at "$signalled")")
echo "SIGINT twice: ended $ended_after s after the first; work movie left: $lost"
recover_at_next_start
result "fault=sigint-twice seen=\"the program ends at once; the next start recovers the recording\" end_after=${ended_after}s $lost plays_to_end=$plays"
echo "ok"
