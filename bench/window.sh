#!/usr/bin/env bash
# Window figures on the bench: (1) process start → window on screen, over several starts; (2) the
# main thread's CPU time per second while the window shows a 1080p30 recording with the preview and
# the three level meters running (the main thread also carries the application state, so this is
# an upper bound for the window's share).
# Usage: bench/window.sh [BUILD_DIR] (default build/). Starts and stops its own bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bench=$(mktemp -d /tmp/orbelline-windowbench-XXXXXX)
work=$(mktemp -d /tmp/orbelline-windowwork-XXXXXX)
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
  rm -rf "$work" "$bench"
}
trap cleanup EXIT
trap "exit 1" INT TERM
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
  XDG_DATA_HOME="$work/home/data" XDG_DESKTOP_DIR="$work/home/Desktop"
export QT_QPA_PLATFORM=xcb ORBELLINE_FAKE_CAMERA=1
mkdir -p "$HOME" "$XDG_DESKTOP_DIR"
log="$XDG_STATE_HOME/Orbelline Live/Orbelline Live.log"
now_ms() { date +%s%3N; }
wait_window() {
  for _ in $(seq 1 400); do
    xdotool search --onlyvisible --name '^Orbelline Live$' 2>/dev/null | head -1 && return 0
    sleep 0.02
  done
  return 1
}

echo "start → window on screen (ms):"
for run in 1 2 3 4 5; do
  t0=$(now_ms)
  "$build/src/orbelline-live" >/dev/null 2>&1 &
  app=$!
  wid=$(wait_window)
  echo "  run $run: $(( $(now_ms) - t0 ))"
  kill "$app"
  wait "$app" || true
  app=""
done

"$build/src/orbelline-live" >/dev/null 2>&1 &
app=$!
wid=$(wait_window)
for _ in $(seq 1 200); do grep -q "Élő kép indult" "$log" 2>/dev/null && break; sleep 0.1; done
eval "$(xdotool getwindowgeometry --shell "$wid")"
ticks=$(getconf CLK_TCK)
main_ticks() { awk '{print $14 + $15}' "/proc/$app/task/$app/stat"; }
measure() {  # seconds label
  local a b
  a=$(main_ticks); sleep "$1"; b=$(main_ticks)
  awk -v t=$((b - a)) -v hz="$ticks" -v s="$1" -v l="$2" \
    'BEGIN{printf "  %s: %.1f ms of main-thread CPU per second (%.1f %% of one core)\n", l, t*1000/hz/s, t*100/hz/s}'
}
echo "main thread, $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg):"
measure 10 "idle, preview running"
xdotool mousemove --window "$wid" 166 $((HEIGHT - 61)) click 1
for _ in $(seq 1 100); do grep -q "Felvétel indul" "$log" && break; sleep 0.1; done
sleep 1
xdotool windowmap "$wid" 2>/dev/null || true
measure 10 "recording 1080p30"
xdotool windowmap --sync "$wid" 2>/dev/null || true
xdotool mousemove --window "$wid" 166 $((HEIGHT - 61)) click 1
for _ in $(seq 1 600); do grep -q "Kész fájl: " "$log" && break; sleep 0.1; done
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key ctrl+q
wait "$app" || true
app=""
