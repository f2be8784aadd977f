#!/usr/bin/env bash
# The application state on the test bench, without a window: launch to first preview, the main
# thread's longest stretch away from its loop at 1080p30 with the microphone and a camera-sound
# capture open, and a recording with all three sound sources (tones into the output and both
# microphone feeds) from the stop press to the finished file.
#
#   bench/app.sh [SECONDS]        (default 60 s of recording; 0 = no recording)
#
# Env: BUILD_DIR (default build/), RUNS (default 1), WATCH (seconds of main-thread watching,
# default 5), NOFOLLOW=1 (finalize only after the stop, as before the run that follows the
# recording). Prints orbelline-state's key=value lines per run, prefixed "run N: ", and the
# recording's frame counts from the log (recorded, dropped, skipped slots).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${1:-60}
runs=${RUNS:-1}
watch=${WATCH:-5}
work=$(mktemp -d /tmp/orbelline-app-XXXXXX)
bench="$work/bench"
cleanup() {
  ORBELLINE_BENCH_DIR="$bench" bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export ORBELLINE_BENCH_DIR="$bench" ORBELLINE_FAKE_CAMERA=1

for run in $(seq "$runs"); do
  export HOME="$work/home$run" XDG_CONFIG_HOME="$work/home$run/config" \
    XDG_DATA_HOME="$work/home$run/data" XDG_STATE_HOME="$work/home$run/state"
  mkdir -p "$HOME/Desktop"
  length=$((seconds + watch + 15))
  bash "$root/scripts/bench-play.sh" tone 1000 "$length" sink >/dev/null 2>&1 &
  bash "$root/scripts/bench-play.sh" tone 440 "$length" mic2 >/dev/null 2>&1 &
  bash "$root/scripts/bench-play.sh" tone 660 "$length" mic4 >/dev/null 2>&1 &
  "$build/src/orbelline-state" --mic "$ORBELLINE_BENCH_MIC2" --camera-sound "$ORBELLINE_BENCH_MIC4" \
    --watch "$watch" --record "$seconds" ${NOFOLLOW:+--no-follow} | sed "s/^/run $run: /"
  grep -rh "Munkafájl kész: " "$HOME" --include='*.log' 2>/dev/null | tail -n1 |
    sed -n 's/.*Munkafájl kész: \([0-9]*\) képkocka, \([0-9]*\) eldobva, \([0-9]*\) kihagyott.*/run '"$run"': frames=\1 dropped=\2 skipped=\3/p'
  bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true
  wait || true
  finished=$(ls "$HOME/Desktop"/*.mp4 2>/dev/null | head -n1 || true)
  if [ -n "$finished" ]; then
    ffprobe -v error -show_entries stream=codec_name,width,height,duration -of compact "$finished" |
      sed "s/^/run $run: /"
  fi
done
