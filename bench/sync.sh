#!/usr/bin/env bash
# Picture–sound sync, end to end on the test bench: records while orbelline-syncmark flashes the
# screen white and clicks into a sound path at the same host time, finalizes, and measures with
# orbelline-syncread (offset = click time - presentation time of the first frame showing the
# flash; ideal: between -1 frame period and 0). Two runs:
#   system  clicks into the output (bench_out), recorded through the system sound tap;
#   mic     clicks into mic2_feed, recorded from the microphone bench_mic2 with picture delay 0.
#
#   bench/sync.sh [SECONDS] [MARKS]          (default 60 s, 20 marks)
#   bench/sync.sh 600 120                     (the long run: 10 minutes, a mark every ~5 s)
#
# orbelline-syncread's figures include the drift as a rate (offsetDriftMsPerMinute, and
# soundErrorDriftMsPerMinute, free of the flashes' phase against the frame grid) and one
# "minute=" line per minute of the movie. Runs over 2 minutes leave the marker's recheck lines
# out (its clock converts frames at the nominal rate, which a sink off the host clock's rate puts
# off by as much over minutes).
#
# Env: BUILD_DIR (default build/), FPS (default 30), CAMERA (default none; "Test Pattern" puts
# the test-pattern camera in a corner), KEEP=1 keeps the work folder, PATHS ("system mic"),
# MARKER_BUFFER_MS (the marker's --buffer-ms; its default when unset).
# Prints the marker's and the analyser's key=value lines per run; the finished files' figures
# carry the prefix of their run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${1:-60}
marks=${2:-20}
fps=${FPS:-30}
camera=${CAMERA:-none}
paths=${PATHS:-system mic}
work=$(mktemp -d /tmp/orbelline-sync-XXXXXX)
bench="$work/bench"
cleanup() {
  [ -n "${marker:-}" ] && kill "$marker" 2>/dev/null || true
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
  if [ "${KEEP:-0}" = 1 ]; then echo "kept=$work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export HOME="$work/home" XDG_STATE_HOME="$work/home/state"
mkdir -p "$HOME"

# The marks spread over the recording: the lead-in covers the recorder's start and warm-up (the
# recording starts about 2.5 s after the marker, 3.5 s with a microphone), the gaps fill what is
# left (their phase against the 1/fps frame clock is random either way).
lead=5
span=$(awk -v s="$seconds" 'BEGIN{print s - 4}')
mean_gap=$(awk -v s="$span" -v m="$marks" 'BEGIN{g = s / m; if (g < 0.7) g = 0.7; print g}')
min_gap=$(awk -v g="$mean_gap" 'BEGIN{v = g * 0.7; if (v < 0.5) v = 0.5; print v}')
max_gap=$(awk -v g="$mean_gap" 'BEGIN{print g * 1.3}')

run() {  # name sink mic
  local name=$1 sink=$2 mic=$3
  echo "run=$name sink=$sink mic=$mic fps=$fps camera=$camera seconds=$seconds marks=$marks markerBufferMs=${MARKER_BUFFER_MS:-default} load=$(cut -d' ' -f1-3 /proc/loadavg)"
  # The marker starts first: its stream must be playing (and its clock settled) before the
  # recorder's sound capture connects.
  "$build/src/orbelline-syncmark" --sink "$sink" --count "$marks" --lead-in "$lead" \
    --min-gap "$min_gap" --max-gap "$max_gap" ${MARKER_BUFFER_MS:+--buffer-ms "$MARKER_BUFFER_MS"} \
    >"$work/$name.marks" &
  marker=$!
  sleep 1
  ORBELLINE_FAKE_CAMERA=1 "$build/src/orbelline-record" --seconds "$seconds" --fps "$fps" \
    --camera "$camera" --mic "$mic" --delay 0 --out "$work/$name.mov" --finalize "$work/$name.mp4" \
    >"$work/$name.record" 2>&1 || { cat "$work/$name.record" >&2; return 1; }
  wait "$marker"
  marker=""
  grep -E '^(frames|dropped|skipped|slowestTick)=' "$work/$name.record" | sed "s/^/$name.record./"
  # The marker's own residual (click play time - flash time, as it knows them).
  sed -nE 's/.*errorMs=([-+0-9.]+).*/\1/p' "$work/$name.marks" | sort -g | awk -v n="$name" \
    '{ e[++k] = $1 + 0 } END { if (k == 0) exit; med = (k % 2) ? e[(k + 1) / 2] : (e[k / 2] + e[k / 2 + 1]) / 2;
       printf "%s.marker.residualMs median=%+.2f min=%+.2f max=%+.2f\n", n, med, e[1], e[k] }'
  grep -E '^marks=' "$work/$name.marks" | sed "s/^/$name.marker./"
  echo "--- $name: work movie (before finalizing)"
  "$build/src/orbelline-syncread" "$work/$name.mov" | grep -E "^(pairs|medianMs|minMs|maxMs|spreadMs|worstMs|driftMs|fittedDriftMs)=" | sed "s/^/$name.mov./" || true
  echo "--- $name: finished file"
  local start
  start=$(sed -n 's/^sessionStartNs=//p' "$work/$name.record")
  local marks="$work/$name.marks"
  if [ "$seconds" -gt 120 ]; then
    grep -v '^recheck=' "$work/$name.marks" >"$work/$name.marks.immediate"
    marks="$work/$name.marks.immediate"
  fi
  "$build/src/orbelline-syncread" "$work/$name.mp4" --marks "$marks" --session-start "$start" \
    | tee "$work/$name.sync" | sed "s/^/$name.mp4./" || true
}

for path in $paths; do
  case "$path" in
    system) run system "$ORBELLINE_BENCH_SINK" none ;;
    mic) run mic "$ORBELLINE_BENCH_MIC2_FEED" "$ORBELLINE_BENCH_MIC2" ;;
    *) echo "unknown path $path" >&2; exit 2 ;;
  esac
done
