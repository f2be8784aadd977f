#!/usr/bin/env bash
# The X display goes away in the middle of a recording (its server killed). The program must end
# without hanging, and the next start (on a display again) must recover the work movie.
# The display killed is a private Xvfb of this script's own, never the bench's shared one; the
# tray stays on the bench's display, so this recording runs without one.
#
# usage: bench/faults/display-gone.sh [BUILD_DIR]
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

bench_display=$DISPLAY
fifo="$run_dir/xvfb.fd"
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >"$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 10 number <"$fifo" || fail "the private Xvfb did not start"
at_exit 'kill "$xvfb_pid"'
export DISPLAY=":$number"
echo "recording on the private display $DISPLAY"

record_three_sources
sleep 5
killed=$(now)
at_kill=$(at "$killed")
kill -9 "$xvfb_pid"
wait_program_gone 30 "$killed" || fail "the program still runs 30 s after its display went away"
echo "display killed $at_kill s into the recording; the program ended $ended_after s later"
echo "--- its last words"
tail -n 3 "$run_dir/program-$runs.out" | sed 's/^/    /'
[ -s "$work_movie" ] || fail "no work movie left for recovery"
lost=$(lost_in "$work_movie" "$at_kill")
echo "work movie left: $lost"

export DISPLAY=$bench_display
recover_at_next_start
result "fault=display-gone seen=\"the program ends; the next start recovers the recording\" end_after=${ended_after}s $lost plays_to_end=$plays"
echo "ok"
