#!/usr/bin/env bash
# Installs the dependencies, builds and runs the application.
#
# With a display (DISPLAY or WAYLAND_DISPLAY set), or with arguments, it runs the program with
# them. Without a display and without arguments (a fresh server, CI) it shows the program working
# instead: it starts the test bench (a private Xvfb display, a private PulseAudio server, a tray and
# the test-pattern camera), plays a tone into the bench's output and microphone, runs a 10-second
# self-test recording with pictures of the window and the tray item, and prints where the finished
# video, the pictures and the log are. Everything of that run stays below BUILD_DIR/selftest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh"
program="$build/src/orbelline-live"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || [ $# -gt 0 ]; then
  exec "$program" "$@"
fi

run="$build/selftest"
bench="$run/bench"
rm -rf "$run/home" "$run/pictures"
mkdir -p "$run/home/Desktop" "$run/runtime"
chmod 700 "$run/runtime"
tray=""
stop() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
}
trap stop EXIT

echo "No display here: running a 10-second self-test recording on the test bench instead."
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export ORBELLINE_BENCH_DIR="$bench"
export HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share"
export XDG_STATE_HOME="$run/home/.local/state" XDG_RUNTIME_DIR="$run/runtime"
export ORBELLINE_FAKE_CAMERA=1 QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY QT_QPA_PLATFORMTHEME
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=$!
bash "$root/scripts/bench-play.sh" tone 440 30 sink >/dev/null 2>&1 &
bash "$root/scripts/bench-play.sh" tone 1000 30 mic2 >/dev/null 2>&1 &

status=0
timeout 180 "$program" --camera "Test Pattern" --testrecord 10 --snapshot "$run/pictures" --quit ||
  status=$?
bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true

log="$XDG_STATE_HOME/Orbelline Live/Orbelline Live.log"
video=$(sed -n 's/.*Tesztfelvétel kész: \(.*\) hiba=.*/\1/p' "$log" 2>/dev/null | tail -n1)
echo
[ "$video" = "NINCS" ] && video=""
echo "Finished video: ${video:-none (see the log)}"
echo "Pictures:       $run/pictures"
echo "Log:            $log"
[ "$status" -eq 0 ] || echo "The program ended with status $status." >&2
exit "$status"
