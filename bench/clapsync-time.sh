#!/usr/bin/env bash
# The time from starting a clap measurement to its result with the dialog's finish-early rule (at
# least three claps heard and seen, then 1.5 s without one): "orbelline-live --clapsync 20
# --clapearly". The test-pattern camera claps once a second only while a gate file exists
# (ORBELLINE_FAKE_CAMERA_CLAP_FILE); once the measurement has begun the bench opens the gate and
# starts the marker (a click D ms after each meeting, after its 4 s lead-in that lets its stream
# settle), and closes the gate and stops the marker after CLAPS clicks, so both go quiet.
# Prints per run: the whole time (start → result, which here holds the bench's own waits), the
# time from the first clap heard to the result, the time after the last clap the measurement
# logs, and the delay. Run by bench/clapsync.sh on its bench (the environment of
# tests/support/whole_program.sh); RUNS (default 3), CLAPS (default 3), D (default 80).
set -euo pipefail
. "${ORBELLINE_SOURCE_DIR:?}/tests/support/whole_program.sh"
bin=${ORBELLINE_BINARY_DIR:?}/src
gate="$run_dir/clapping"
export ORBELLINE_FAKE_CAMERA_CLAP_MS=1000 ORBELLINE_FAKE_CAMERA_CLAP_FILE=$gate
D=${D:-80}
claps=${CLAPS:-3}
marker_pid=""
stop_marker() { [ -n "$marker_pid" ] && { kill "$marker_pid" 2>/dev/null || true; }; wait "$marker_pid" 2>/dev/null || true; marker_pid=""; }
trap 'stop_marker; stop_everything' EXIT

for run in $(seq 1 "${RUNS:-3}"); do
  rm -f "$log" "$settings" "$gate"
  printf '{"micUID": "%s", "micOn": true, "systemOn": false, "cameraSoundOn": false}\n' \
    "$ORBELLINE_BENCH_MIC2" >"$settings"
  timeout 120 "$program" --camera "Test Pattern" --clapsync 20 --clapearly --quit \
    >"$run_dir/program-$run.out" 2>&1 &
  program_pid=$!
  wait_for 60 grep -qF "Tapsmérés indul" "$log" || fail "run $run: the measurement did not start"
  touch "$gate"
  marks="$run_dir/marks-$run.txt"
  "$bin/orbelline-syncmark" --sink "$ORBELLINE_BENCH_MIC2_FEED" --count "$claps" --lead-in 4 \
    --every-ms 1000 --offset-ms "$D" --flash-ms 0 >"$marks" 2>&1 &
  marker_pid=$!
  # The last mark's line comes about 250 ms after its click, before the camera's next look at the
  # gate (600 ms after a meeting).
  wait_for 30 grep -q "^mark=$((claps - 1)) " "$marks" || fail "run $run: the marker played no clicks: $(cat "$marks")"
  rm -f "$gate"
  stop_marker
  status=0
  wait "$program_pid" || status=$?
  program_pid=""
  pairs_line=$(grep -F "Tapsok: " "$log" | tail -n1)
  result_line=$(grep -F "Tapsos szinkron: " "$log" | tail -n1)
  [[ "$pairs_line" =~ eredmény\ ([0-9.]+)\ s\ után\ \(az\ első\ hallott\ taps\ után\ ([-0-9.na]+)\ s,\ az\ utolsó\ után\ ([-0-9.na]+)\ s\) ]] ||
    fail "run $run: no time in: $pairs_line"
  total=${BASH_REMATCH[1]} from_first=${BASH_REMATCH[2]} after_last=${BASH_REMATCH[3]}
  echo "run=$run D=$D claps=$claps exit=$status totalS=$total fromFirstHeardS=$from_first afterLastClapS=$after_last" \
    "| ${pairs_line#*Tapsok: } | ${result_line#*Tapsos szinkron: }"
done
