#!/usr/bin/env bash
# Killed recordings and their recovery: orbelline-record records at 1080p30 with everything on
# (moving screen, test-pattern camera, system sound, the 2-channel microphone, the 4-channel
# microphone standing in for a camera microphone: three sound tracks) and is killed with SIGKILL
# K seconds after its work movie appeared; orbelline-recover then mixes the movie down. Per run it
# prints how long the recording ran, how much of it the recovered video holds, what was lost, and
# how long the recovery took (wall and CPU seconds; RECOVERY_RUNS recoveries of the same killed
# movie, default 1).
#
#   bench/recovery_bench.sh [K ...]     (default: 60, then 7 runs between 5 and 15 s)
#
# Needs a built tree (BUILD_DIR, default build/); starts its own bench in a temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
kills=("$@")
[ ${#kills[@]} -eq 0 ] && kills=(60 5.3 6.7 8.1 9.5 10.9 12.3 13.7)
priority=""
if nice -n -10 true 2>/dev/null; then priority="nice -n -10"; fi
work=$(mktemp -d /tmp/orbelline-recovery-XXXXXX)
bench="$work/bench"
cleanup() {
  [ -n "${mover:-}" ] && kill "$mover" 2>/dev/null || true
  [ -n "${tone:-}" ] && kill "$tone" 2>/dev/null || true
  [ -n "${recorder:-}" ] && kill -9 "$recorder" 2>/dev/null || true
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export HOME="$work/home" XDG_STATE_HOME="$work/home/state"
mkdir -p "$HOME" "$work/Work" "$work/Desktop"

ffmpeg -v error -re -f lavfi -i testsrc2=size=960x540:rate=30 -t 3600 -pix_fmt yuv420p \
  -f sdl2 -window_size 1920x1080 "moving" </dev/null &
mover=$!
( while true; do bash "$root/scripts/bench-play.sh" tone 1000 5 sink; done ) >/dev/null 2>&1 &
tone=$!
sleep 2

n=0
for k in "${kills[@]}"; do
  n=$((n + 1))
  movie="$work/Work/Live 2026-01-01 at 00.00.$(printf %02d $n).mov"
  ORBELLINE_FAKE_CAMERA=1 $priority "$build/src/orbelline-record" --seconds 3600 --fps 30 \
    --height 1080 --camera "Test Pattern" --mic "$ORBELLINE_BENCH_MIC2" \
    --camera-mic "$ORBELLINE_BENCH_MIC4" --out "$movie" >/dev/null 2>&1 &
  recorder=$!
  while [ ! -e "$movie" ]; do sleep 0.01; done
  sleep "$k"
  kill -9 "$recorder"
  wait "$recorder" 2>/dev/null || true
  recorder=""
  size=$(stat -c %s "$movie")
  cp "$movie" "$work/killed.mov"
  seconds=""
  cpu=""
  for run in $(seq "${RECOVERY_RUNS:-1}"); do
    if [ "$run" -gt 1 ]; then
      rm -f "$file"
      cp "$work/killed.mov" "$movie"
    fi
    out=$(/usr/bin/time -f "cpu=%U+%S" -o "$work/recover.time" $priority \
      "$build/src/orbelline-recover" --work "$work/Work" --desktop "$work/Desktop")
    file=$(sed -n 's/^recovered=//p' <<<"$out")
    seconds="$seconds${seconds:+,}$(sed -n 's/^seconds=//p' <<<"$out")"
    cpu="$cpu${cpu:+,}$(sed -n 's/^cpu=//p' "$work/recover.time" | awk -F+ '{printf "%.2f", $1+$2}')"
  done
  if [ -z "$file" ]; then
    echo "killAfter=$k movieBytes=$size recovered=none recoverySeconds=$seconds recoveryCpuSeconds=$cpu"
    continue
  fi
  video=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of default=nw=1:nk=1 "$file")
  sound=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of default=nw=1:nk=1 "$file")
  awk -v k="$k" -v v="$video" -v a="$sound" -v r="$seconds" -v c="$cpu" -v b="$size" 'BEGIN {
    printf "killAfter=%s movieBytes=%d videoSeconds=%.3f soundSeconds=%.3f lostSeconds=%.3f recoverySeconds=%s recoveryCpuSeconds=%s\n",
           k, b, v, a, k - v, r, c }'
  rm -f "$file"
done
