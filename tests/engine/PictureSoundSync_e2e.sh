#!/usr/bin/env bash
# Picture and sound stay in step, end to end on the bench: orbelline-record records 14 s of the
# screen and the system sound (and finalizes) while orbelline-syncmark flashes the screen white
# eight times and clicks into the output at the same host time; orbelline-syncread finds each flash's
# first frame and each click in the finished MP4. Every offset (click - frame) must lie within the
# ideal window [-1 frame period, 0] widened by 40 ms on each side: wide enough for a loaded 2-core
# machine, narrow enough to catch a picture a frame late on top of the ideal, a lost latency or
# an AAC priming misplaced. bench/sync.sh measures the same with 20 marks per sound path.
set -euo pipefail
bin=${ORBELLINE_BINARY_DIR:?}/src
set -a; . "${ORBELLINE_BENCH_DIR:?}/env"; set +a
work=$(mktemp -d /tmp/orbelline-synctest-XXXXXX)
marker=""
cleanup() {
  [ -n "$marker" ] && kill "$marker" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home" XDG_STATE_HOME="$work/home/state"
mkdir -p "$HOME"

fps=30
# The marker's stream plays (and its clock settles) before the recorder's capture connects; the
# recording starts about 2.5 s after the marker (the recorder warms up first), the first mark comes
# at 5 s.
"$bin/orbelline-syncmark" --sink "$ORBELLINE_BENCH_SINK" --count 8 --lead-in 5 --min-gap 1.0 \
  --max-gap 1.6 >"$work/marks" &
marker=$!
sleep 1
"$bin/orbelline-record" --seconds 14 --fps "$fps" --camera none --mic none \
  --out "$work/sync.mov" --finalize "$work/sync.mp4" >"$work/record" 2>&1 || {
  echo "recording failed"; cat "$work/record"; exit 1; }
wait "$marker"
marker=""
cat "$work/marks"
start=$(sed -n 's/^sessionStartNs=//p' "$work/record")
period_ms=$(awk -v f="$fps" 'BEGIN{print 1000 / f}')
min_ms=$(awk -v p="$period_ms" 'BEGIN{print -p - 40}')
"$bin/orbelline-syncread" "$work/sync.mp4" --marks "$work/marks" --session-start "$start" \
  --expect 5 --min-ms "$min_ms" --max-ms 40
