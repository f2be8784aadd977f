#!/usr/bin/env bash
# What a running clap measurement costs the whole program: orbelline-live's CPU over SECONDS
# (default 10) with the test-pattern camera clapping once a second, without a measurement and
# during "--clapsync" (which also has the frame clock take every camera frame), alternated RUNS
# times (default 2). Run by bench/clapsync.sh on its bench (tests/support/whole_program.sh).
set -euo pipefail
. "${ORBELLINE_SOURCE_DIR:?}/tests/support/whole_program.sh"
export ORBELLINE_FAKE_CAMERA_CLAP_MS=1000
window=${SECONDS_WINDOW:-10}
ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# measure LABEL READY_TEXT ARGS...: starts the program, waits for READY_TEXT in the log and 2 s
# more, and prints its CPU over the window (cores) and the machine's load.
measure() {
  local label=$1 ready=$2 a b; shift 2
  rm -f "$log" "$settings"
  printf '{"micUID": "%s", "micOn": true, "systemOn": false, "cameraSoundOn": false}\n' \
    "$ORBELLINE_BENCH_MIC2" >"$settings"
  "$program" --camera "Test Pattern" "$@" >"$run_dir/program-cpu.out" 2>&1 &
  program_pid=$!
  wait_logged 60 "$ready" || fail "$label: no '$ready'"
  sleep 2
  a=$(cpu_ticks "$program_pid")
  sleep "$window"
  b=$(cpu_ticks "$program_pid")
  kill_program TERM
  awk -v t=$((b - a)) -v hz="$ticks" -v s="$window" -v l="$label" -v load="$(cut -d' ' -f1 /proc/loadavg)" \
    'BEGIN { printf "%s: %.3f cores (load %s)\n", l, t / hz / s, load }'
}

echo "# $(date -u +%Y-%m-%dT%H:%MZ) orbelline-live CPU over ${window} s, camera clapping"
for run in $(seq 1 "${RUNS:-2}"); do
  measure "without a measurement" "Kamera sebessége"
  measure "during --clapsync" "Tapsmérés indul" --clapsync $((window + 20))
done
