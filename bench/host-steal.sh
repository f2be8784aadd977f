#!/usr/bin/env bash
# A 60 s soak-like recording (1080p30, test-pattern camera, system sound, microphone bench_mic2,
# camera microphone bench_mic4) while bench/host-steal.c takes the cores away in bursts from 6 s to
# 56 s, as a busy host does. Prints the recorder's frames, dropped, skipped and CPU, and how long
# the stand-in held each core. Run as root (the stand-in uses SCHED_FIFO).
#
#   bench/host-steal.sh BURST_MIN_MS BURST_MAX_MS GAP_MIN_MS GAP_MAX_MS
#
# For example 5 20 20 60 takes about a quarter of each core, 20 80 40 120 about two fifths.
# Env: BUILD_DIR (default build/), WORK (default a new folder under /tmp; it is kept).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
[ $# -eq 4 ] || { sed -n '2,9p' "$0" >&2; exit 2; }
work=${WORK:-$(mktemp -d /tmp/orbelline-steal-XXXXXX)}
mkdir -p "$work"
cc -O2 -pthread -o "$work/host-steal" "$root/bench/host-steal.c"
bench="$work/bench"
cleanup() {
  for pid in ${tone:-} ${recorder:-}; do kill "$pid" 2>/dev/null || true; done
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
}
trap cleanup EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export HOME="$work/home" XDG_STATE_HOME="$work/home/state"
mkdir -p "$HOME"
( sox -n -t raw -r 48000 -c 4 -b 16 -e signed - synth 120 sine 440 vol 0.02 \
    | pacat --playback --device="$ORBELLINE_BENCH_MIC4_FEED" --rate=48000 --channels=4 \
        --format=s16le --latency-msec=50 ) >/dev/null 2>&1 &
tone=$!
ORBELLINE_FAKE_CAMERA=1 "$build/src/orbelline-record" --seconds 60 --fps 30 \
  --camera "Test Pattern" --mic "$ORBELLINE_BENCH_MIC2" --camera-mic "$ORBELLINE_BENCH_MIC4" \
  --delay 0 --out "$work/steal.mov" >"$work/record.txt" 2>&1 &
recorder=$!
sleep 6
"$work/host-steal" "$@" 50 >"$work/steal.txt"
status=0
wait "$recorder" || status=$?
recorder=""
echo "recorderStatus=$status"
grep -E '^(frames|dropped|skipped|slowestTick|recordingCpuSeconds)=' "$work/record.txt"
cat "$work/steal.txt"
echo "work=$work"
