#!/usr/bin/env bash
# Quitting while the live picture runs: the engine and the captures must be stopped before the
# process's statics are destroyed. The process state is never destroyed, so an engine left ticking
# reaches the compositor's statics while exit() tears them down (under ASan a heap-use-after-free
# report; in a plain build now and then "malloc(): … corrupted" and an abort at exit). Launches
# with the camera, the microphone and system sound on, lets the picture run, quits, three times:
# each run must end with status 0 and print no sanitizer report.
set -euo pipefail
. "${ORBELLINE_SOURCE_DIR:?}/tests/support/whole_program.sh"

for run in 1 2 3; do
  printf '{"micUID": "%s", "micOn": true, "systemOn": true, "cameraSoundOn": false}\n' \
    "$ORBELLINE_BENCH_MIC2" >"$settings"
  status=0
  timeout 120 "$program" --camera "Test Pattern" --quit >"$run_dir/program-$run.out" 2>&1 || status=$?
  [ "$status" -eq 0 ] || fail "run $run: orbelline-live --quit ended with status $status"
  grep -q "Élő kép indult" "$log" || fail "run $run: the live picture never started"
  ! grep -qE "ERROR: AddressSanitizer|runtime error:|corrupted" "$run_dir/program-$run.out" ||
    fail "run $run: a memory fault at exit"
  rm -f "$log"
done
echo "3 launches quit cleanly"
