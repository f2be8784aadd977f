#!/usr/bin/env bash
# Recording figures on the test bench, in one run: orbelline-record for 10 s at 1080p30 and at
# 1080p60 (screen with something moving, test-pattern camera, system sound, the 2-channel
# microphone), and the ffmpeg command-line tool recording the same display and system sound at
# 1080p30 with the same x264 preset and bit rate (x11grab + pulse + libx264 + aac).
#
#   bench/recording_bench.sh [SECONDS]     (default 10)
#
# Both recorders run at nice -10 when that is allowed. Needs a built tree (BUILD_DIR, default build/) and starts its own bench in a temporary folder.
# Prints key=value lines per run; "cpuPerSecond" is CPU seconds per recorded second.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${1:-10}
# The build machine is shared with compilers; both recorders run at a raised priority (when
# allowed) so that they compete with each other's work only, as on a desktop.
priority=""
if nice -n -10 true 2>/dev/null; then priority="nice -n -10"; fi
work=$(mktemp -d /tmp/orbelline-recbench-XXXXXX)
bench="$work/bench"
cleanup() {
  [ -n "${mover:-}" ] && kill "$mover" 2>/dev/null || true
  [ -n "${tone:-}" ] && kill "$tone" 2>/dev/null || true
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export HOME="$work/home" XDG_STATE_HOME="$work/home/state"
mkdir -p "$HOME"

# Something moving: a test pattern at 30 frames/s, scaled to fill the 1920x1080 screen.
ffmpeg -v error -re -f lavfi -i testsrc2=size=960x540:rate=30 -t 3600 -pix_fmt yuv420p \
  -f sdl2 -window_size 1920x1080 "moving" </dev/null &
mover=$!
# Sound in both sources for the whole run.
( while true; do bash "$root/scripts/bench-play.sh" tone 1000 5 sink; done ) >/dev/null 2>&1 &
tone=$!
sleep 2

record() {  # fps
  echo "run=orbelline-record fps=$1 seconds=$seconds"
  ORBELLINE_FAKE_CAMERA=1 $priority "$build/src/orbelline-record" --seconds "$seconds" --fps "$1" \
    --height 1080 --camera "Test Pattern" --mic "$ORBELLINE_BENCH_MIC2" --out "$work/rec$1.mov" \
    | tee "$work/rec$1.txt" | grep -v '^file='
  # CPU while recording (the engine's warm-up before the recording is not counted).
  awk -F= -v s="$seconds" '$1=="recordingCpuSeconds"{printf "cpuPerSecond=%.3f\n", $2/s}' "$work/rec$1.txt"
}
record 30
record 60

echo "run=ffmpeg fps=30 seconds=$seconds preset=ultrafast+8x8dct bitrate=6842880"
$priority /usr/bin/time -f "cpuSeconds=%U+%S wallSeconds=%e" -o "$work/ffmpeg.time" \
  ffmpeg -v error -y -f x11grab -framerate 30 -video_size 1920x1080 -draw_mouse 1 -i "$DISPLAY" \
  -f pulse -i "$ORBELLINE_BENCH_SINK.monitor" -t "$seconds" \
  -c:v libx264 -pix_fmt yuv420p -preset ultrafast -tune zerolatency -profile:v high \
  -x264-params 8x8dct=1:scenecut=0 -g 60 -bf 0 -b:v 6842880 -maxrate 10264320 -bufsize 6842880 \
  -c:a aac -b:a 256k -movflags frag_keyframe+empty_moov+default_base_moof \
  "$work/ffmpeg.mov" </dev/null
read -r cpu wall < <(sed -E 's/cpuSeconds=([0-9.]+)\+([0-9.]+) wallSeconds=([0-9.]+)/\1 \2 \3/;t;d' "$work/ffmpeg.time" \
  | awk '{printf "%.3f %.3f\n", $1+$2, $3}')
frames=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
  -of default=nw=1:nk=1 "$work/ffmpeg.mov")
echo "frames=$frames"
echo "cpuSeconds=$cpu"
echo "wallSeconds=$wall"
awk -v c="$cpu" -v s="$seconds" 'BEGIN{printf "cpuPerSecond=%.3f\n", c/s}'
