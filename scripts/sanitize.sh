#!/usr/bin/env bash
# Builds the unit tests with AddressSanitizer+UBSan and with ThreadSanitizer and runs them.
#   sanitize.sh [asan|tsan|all] [ctest -R regex]
# ASan+UBSan runs every unit test, and the whole program's launch and quit on the bench. TSan runs
# the unit tests of the threaded parts (core's queues and tasks, platform, sound, engine,
# finishing, the application state), the camera tests with
# their preloaded V4L2 stand-in included. Qt, libpulse and FFmpeg are not built with TSan; the
# reports inside them are suppressed, each for a reason given in scripts/tsan.supp. Any report
# fails the run. The thread checks (src/core/ThreadCheck.h) are on in both builds.
# Figures and findings: docs/development.md.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
filter=${2:-}
status=0

run_asan() {
  BUILD_DIR="$root/build-asan" bash "$root/scripts/build.sh" -DORBELLINE_ASAN=ON -DORBELLINE_BENCH=OFF
  (cd "$root/build-asan" &&
   ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   LSAN_OPTIONS=suppressions=$root/scripts/lsan.supp \
   ctest -L unit ${filter:+-R "$filter"} --output-on-failure -j "$(nproc)") || status=1
  # The whole program's way out: every thread stopped before the statics go (bench fixture).
  [ -n "$filter" ] || (cd "$root/build-asan" &&
   ASAN_OPTIONS=detect_leaks=0 ctest -R '^app\.QuitWhileLive_e2e$' --output-on-failure) || status=1
}

run_tsan() {
  BUILD_DIR="$root/build-tsan" bash "$root/scripts/build.sh" -DORBELLINE_TSAN=ON -DORBELLINE_BENCH=OFF
  (cd "$root/build-tsan" &&
   TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp halt_on_error=1 second_deadlock_stack=1" \
   ctest -L unit -R "${filter:-^(core|platform|sound|engine|finishing|app)\.}" --output-on-failure -j "$(nproc)") || status=1
}

case "$which" in
  asan) run_asan ;;
  tsan) run_tsan ;;
  all) run_asan; run_tsan ;;
  *) echo "usage: $0 [asan|tsan|all] [regex]" >&2; exit 2 ;;
esac
exit $status
