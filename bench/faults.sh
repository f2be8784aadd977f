#!/usr/bin/env bash
# Runs every fault of bench/faults/*.sh against the whole program on one test bench (Xvfb, a
# private PulseAudio server, the test-pattern camera, a tray) and prints what each did to a
# recording: its outcome and the seconds of picture and sound it lost (the script's "RESULT" line).
#
# usage: bench/faults.sh [BUILD_DIR] [NAME_FILTER]
#   BUILD_DIR    the build with src/orbelline-live (default: build/)
#   NAME_FILTER  only the faults whose script name matches this extended regular expression
# Each script's whole output goes to $FAULTS_OUT (default /tmp/orbelline-faults)/<name>.out.
# Exit status: 0 when every fault held (or was skipped), 1 otherwise.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-${BUILD_DIR:-$root/build}}" && pwd)
filter=${2:-.}
out=${FAULTS_OUT:-/tmp/orbelline-faults}
mkdir -p "$out"
[ -x "$build/src/orbelline-live" ] || { echo "no $build/src/orbelline-live: build first" >&2; exit 1; }

bench=$(mktemp -d /tmp/orbelline-faults-bench-XXXXXX)
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null || { echo "the bench did not start" >&2; exit 1; }
trap 'bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1; rm -rf "$bench"' EXIT

export ORBELLINE_SOURCE_DIR=$root ORBELLINE_BINARY_DIR=$build ORBELLINE_BENCH_DIR=$bench
echo "faults on $(date -u '+%Y-%m-%d %H:%M UTC'), build $build"
failed=0
for script in "$root"/bench/faults/*.sh; do
  name=$(basename "$script" .sh)
  [[ "$name" =~ $filter ]] || continue
  began=$(date +%s)
  bash "$script" "$build" >"$out/$name.out" 2>&1
  status=$?
  took=$(($(date +%s) - began))
  case $status in
    0) outcome=ok ;;
    77) outcome=skipped ;;
    *) outcome=FAILED; failed=1 ;;
  esac
  printf '%-24s %-8s %4d s\n' "$name" "$outcome" "$took"
  grep '^RESULT ' "$out/$name.out" | sed 's/^RESULT /    /'
  [ "$outcome" = ok ] || grep -E '^(FAIL|SKIP):' "$out/$name.out" | head -n3 | sed 's/^/    /'
done
exit $failed
