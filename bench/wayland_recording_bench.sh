#!/usr/bin/env bash
# Screen recording on Wayland against X11, same content: orbelline-test-window (a white square
# moving over orange, repainted 60 times a second, full screen) recorded at 1080p30 for SECONDS,
# without camera and microphone, once on the X11 bench (Xvfb, the XCB grabber) and once on the
# Wayland bench (headless sway, the desktop portal and PipeWire). Then, on Wayland, the time from
# asking for the screen to the first frame with a restore token stored (no dialog), RUNS times.
#
#   bench/wayland_recording_bench.sh [SECONDS] [RUNS]     (defaults 10 and 5)
#
# Prints key=value lines. cpuPerSecond: this process's CPU per recorded second (the recording only;
# the engine's warm-up is left out). The compositor's own copy is outside the recorder: on Wayland
# sway's, the portal's and PipeWire's CPU during the recording are printed apart
# (swayCpuPerSecond, portalCpuPerSecond, pipewireCpuPerSecond); on X11 the X server's copy is
# Xvfb's (xvfbCpuPerSecond). Needs a built tree (BUILD_DIR, default build/) and root or a user
# allowed to run sway; starts its own benches in a temporary folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${1:-10}
runs=${2:-5}
# The build machine is shared with compilers: when allowed, the recorder and the display server
# (Xvfb; sway, PipeWire and the portal) run at nice -10, so that they compete with each other only.
priority=""
if nice -n -10 true 2>/dev/null; then priority="nice -n -10"; fi
raise() { [ -n "$priority" ] && renice -n -10 -p "$@" >/dev/null 2>&1 || true; }
work=$(mktemp -d /tmp/orbelline-wlbench-XXXXXX)
chmod 755 "$work"
xbench="$work/x11" wbench="$work/wayland"
cleanup() {
  [ -n "${window:-}" ] && kill "$window" 2>/dev/null || true
  bash "$root/scripts/testbench.sh" stop "$xbench" >/dev/null 2>&1 || true
  bash "$root/scripts/wayland-bench.sh" stop "$wbench" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# CPU seconds (user + system) of one process so far.
cpu_of() { awk -v t="$(getconf CLK_TCK)" '{print ($14 + $15) / t}' "/proc/$1/stat" 2>/dev/null || echo 0; }

echo "run=x11 fps=30 seconds=$seconds"
bash "$root/scripts/testbench.sh" start "$xbench" >/dev/null
(
  set -a; . "$xbench/env"; set +a
  export HOME="$work/home" XDG_STATE_HOME="$work/home/state" QT_QPA_PLATFORM=xcb
  mkdir -p "$HOME"
  "$build/tests/orbelline-test-window" --seconds $((seconds + 20)) >/dev/null 2>&1 &
  window=$!
  sleep 2
  xvfb=$(cat "$xbench/xvfb.pid")
  raise "$xvfb" "$window"
  x0=$(cpu_of "$xvfb")
  $priority "$build/src/orbelline-record" --session x11 --seconds "$seconds" --fps 30 --camera none \
    --mic none --out "$work/x11.mov" >"$work/x11.txt" 2>"$work/x11.err" || { cat "$work/x11.err"; exit 1; }
  x1=$(cpu_of "$xvfb")
  kill "$window" 2>/dev/null || true
  grep -E '^(frames|dropped|skipped|recordingCpuSeconds|recordedSeconds)=' "$work/x11.txt"
  awk -F= '$1=="recordingCpuSeconds"{c=$2} $1=="recordedSeconds"{s=$2} END{printf "cpuPerSecond=%.3f\n", c/s}' "$work/x11.txt"
  awk -v a="$x0" -v b="$x1" -v s="$seconds" 'BEGIN{printf "xvfbCpuPerSecond=%.3f (whole run incl. warm-up, per recorded s)\n", (b-a)/s}'
)
bash "$root/scripts/testbench.sh" stop "$xbench" >/dev/null

echo "run=wayland fps=30 seconds=$seconds"
bash "$root/scripts/wayland-bench.sh" start "$wbench" --no-shortcuts >/dev/null
in_session() { bash "$root/scripts/wayland-bench.sh" run "$wbench" "$@"; }
in_session "$build/tests/orbelline-test-window" --seconds $((seconds + 60 + runs * 10)) >/dev/null 2>&1 &
window=$!
sleep 2
pid_of() { pgrep -u "$(stat -c %u "$wbench/env")" -x "$1" | head -n1; }
sway=$(pid_of sway); portal=$(pid_of xdg-desktop-por); pw=$(pid_of pipewire)
# The portal-wlr process is the one with the preload; both portal processes share the short name.
portal=$(for p in $(pgrep -u "$(stat -c %u "$wbench/env")" -f xdg-desktop-portal-wlr); do echo "$p"; done | head -n1)
raise "$sway" "$portal" "$pw" $(pgrep -u "$(stat -c %u "$wbench/env")" -f orbelline-test-window)
s0=$(cpu_of "$sway"); p0=$(cpu_of "$portal"); w0=$(cpu_of "$pw")
$priority bash "$root/scripts/wayland-bench.sh" run "$wbench" "$build/src/orbelline-record" --session wayland --seconds "$seconds" --fps 30 \
  --camera none --mic none --out "$wbench/out/wayland.mov" --restore-token "$wbench/out/token" \
  >"$work/wayland.txt" 2>"$work/wayland.err" || { cat "$work/wayland.err"; exit 1; }
s1=$(cpu_of "$sway"); p1=$(cpu_of "$portal"); w1=$(cpu_of "$pw")
grep -E '^(frames|dropped|skipped|recordingCpuSeconds|recordedSeconds|portalSeconds|firstScreenFrameSeconds)=' "$work/wayland.txt"
awk -F= '$1=="recordingCpuSeconds"{c=$2} $1=="recordedSeconds"{s=$2} END{printf "cpuPerSecond=%.3f\n", c/s}' "$work/wayland.txt"
awk -v a="$s0" -v b="$s1" -v s="$seconds" 'BEGIN{printf "swayCpuPerSecond=%.3f (whole run incl. warm-up, per recorded s)\n", (b-a)/s}'
awk -v a="$p0" -v b="$p1" -v s="$seconds" 'BEGIN{printf "portalCpuPerSecond=%.3f\n", (b-a)/s}'
awk -v a="$w0" -v b="$w1" -v s="$seconds" 'BEGIN{printf "pipewireCpuPerSecond=%.3f\n", (b-a)/s}'

echo "run=wayland-restore-token runs=$runs"
for i in $(seq "$runs"); do
  : >"$wbench/chooser"   # a dialog would cancel: only the token can grant
  $priority bash "$root/scripts/wayland-bench.sh" run "$wbench" "$build/src/orbelline-record" --session wayland --seconds 1 --fps 30 --camera none \
    --mic none --out "$wbench/out/again.mov" --restore-token "$wbench/out/token" \
    >"$work/again.txt" 2>&1 || { cat "$work/again.txt"; exit 1; }
  grep -E '^(portalSeconds|firstScreenFrameSeconds)=' "$work/again.txt" | tr '\n' ' '
  echo
done
