#!/usr/bin/env bash
# The clap measurement's table on a bench of its own: for each D in CLAP_DELAYS (default 0 80
# 200) the test-pattern camera claps every second, a click plays into the bench microphone D ms
# after each meeting, "orbelline-live --clapsync 6" measures and a recording with the measured delay
# is read back (tests/app/ClapSync_e2e.sh, which prints one line per D).
#   bash bench/clapsync.sh            (after cmake --build build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bench=$(mktemp -d /tmp/orbelline-clapsync-XXXXXX)
trap 'bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true; rm -rf "$bench"' EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
echo "# $(date -u +%Y-%m-%dT%H:%MZ) load: $(cut -d' ' -f1-3 /proc/loadavg)"
ORBELLINE_SOURCE_DIR=$root ORBELLINE_BINARY_DIR=$build ORBELLINE_BENCH_DIR=$bench \
  CLAP_DELAYS=${CLAP_DELAYS:-0 80 200} bash "$root/tests/app/ClapSync_e2e.sh"
