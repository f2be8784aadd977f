#!/usr/bin/env bash
# The clap measurement's figures on a bench of its own.
# 1. The table: for each D in CLAP_DELAYS (default 0 80 200) the test-pattern camera claps every
#    second, a click plays into the bench microphone D ms after each meeting, "orbelline-live
#    --clapsync 6" measures and a recording with the measured delay is read back
#    (tests/app/ClapSync_e2e.sh, one line per D; a D that fails prints why and the table goes on).
# 2. The time to the result with the dialog's finish-early rule (bench/clapsync-time.sh; RUNS,
#    CLAPS, D).
# 3. The program's CPU with and without a measurement running (bench/clapsync-cpu.sh).
#   bash bench/clapsync.sh            (after cmake --build build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bench=$(mktemp -d /tmp/orbelline-clapsync-XXXXXX)
trap 'bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true; rm -rf "$bench"' EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
export ORBELLINE_SOURCE_DIR=$root ORBELLINE_BINARY_DIR=$build ORBELLINE_BENCH_DIR=$bench
echo "# $(date -u +%Y-%m-%dT%H:%MZ) load: $(cut -d' ' -f1-3 /proc/loadavg)"
for D in ${CLAP_DELAYS:-0 80 200}; do
  CLAP_DELAYS=$D bash "$root/tests/app/ClapSync_e2e.sh" 2>"$bench/failure.txt" ||
    { echo "D=$D failed:"; grep -v '^20[0-9-]* [0-9:]* +0000 ' "$bench/failure.txt" | head -n 30; }
done
echo "# $(date -u +%Y-%m-%dT%H:%MZ) load: $(cut -d' ' -f1-3 /proc/loadavg)"
bash "$root/bench/clapsync-time.sh" || echo "the time to the result failed"
bash "$root/bench/clapsync-cpu.sh" || echo "the CPU figures failed"
