#!/usr/bin/env bash
# The test bench: a private X display (Xvfb) and a private PulseAudio daemon with a null sink as the
# default output and two virtual microphones that are real inputs, not monitors.
#
#   testbench.sh start DIR   start both; writes DIR/env (KEY=VALUE lines to source or read)
#   testbench.sh stop DIR    stop both and remove DIR's runtime state (safe to run twice)
#   testbench.sh status DIR  exit 0 when both run
#   testbench.sh sound-stop DIR   end only the sound server (as a crash or `pactl exit` would)
#   testbench.sh sound-start DIR  start it again with the same script, runtime folder and socket
#
# Names on the bench server:
#   sink   bench_out    default output, a null sink ("Bench Output")
#   source bench_mic2   2-channel microphone ("Bench Microphone"), fed through sink mic2_feed
#   source bench_mic4   4-channel microphone ("Bench Four Channel Microphone"), fed through mic4_feed
# Nothing outside DIR is touched: the daemon gets its own HOME, XDG_RUNTIME_DIR and socket.
set -euo pipefail

cmd=${1:-}; dir=${2:-}
[ -n "$cmd" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|status DIR" >&2; exit 2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

pid_alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

stop_bench() {
  ORBELLINE_BENCH_DIR="$dir" bash "$(dirname "$0")/bench-play.sh" quiet >/dev/null 2>&1 || true
  rm -rf "$dir/players"
  stop_pulse
  if [ -f "$dir/xvfb.pid" ]; then
    local pid; pid=$(cat "$dir/xvfb.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
    rm -f "$dir/xvfb.pid"
  fi
  rm -rf "$dir/runtime" "$dir/home"
  rm -f "$dir/env"
}

# The sound server alone, from DIR/bench.pa; its socket is always DIR/runtime/pulse-native.
start_pulse() {
  local socket="$dir/runtime/pulse-native"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/home/.config" \
    pulseaudio --daemonize=yes --exit-idle-time=-1 --disallow-exit=no --use-pid-file=yes \
      --log-target=file:"$dir/pulse.log" -n -F "$dir/bench.pa" 2>>"$dir/pulse.log" || {
    echo "pulseaudio did not start" >&2; cat "$dir/pulse.log" >&2; return 1; }
  for _ in $(seq 100); do
    [ -S "$socket" ] && PULSE_SERVER="unix:$socket" pactl info >/dev/null 2>&1 && break
    sleep 0.05
  done
  PULSE_SERVER="unix:$socket" pactl info >/dev/null || { echo "pulseaudio does not answer" >&2; return 1; }
  # The daemon writes its pid file below its runtime folder.
  local pidfile
  pidfile=$(find "$dir/runtime" -name pid -path '*pulse*' | head -n1)
  [ -n "$pidfile" ] && cp "$pidfile" "$dir/pulse.pid"

}

stop_pulse() {
  [ -f "$dir/pulse.pid" ] || return 0
  local pid; pid=$(cat "$dir/pulse.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  rm -f "$dir/pulse.pid"
}

start_bench() {
  stop_bench
  mkdir -p "$dir/runtime" "$dir/home"
  chmod 700 "$dir/runtime"

  # Xvfb picks a free display number itself and writes it to fd 3 once it is ready.
  local fifo="$dir/displayfd"
  rm -f "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >"$dir/xvfb.log" 2>&1 &
  echo $! >"$dir/xvfb.pid"
  local display=""
  for _ in $(seq 100); do
    display=$(head -n1 "$fifo" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.05
  done
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; stop_bench; exit 1; }

  local socket="$dir/runtime/pulse-native"
  cat >"$dir/bench.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$socket
load-module module-null-sink sink_name=bench_out rate=48000 channels=2 sink_properties=device.description="Bench\ Output"
load-module module-null-sink sink_name=mic2_feed rate=48000 channels=2 sink_properties=device.description="Microphone\ feed"
load-module module-remap-source source_name=bench_mic2 master=mic2_feed.monitor channels=2 channel_map=front-left,front-right source_properties=device.description="Bench\ Microphone"
load-module module-null-sink sink_name=mic4_feed rate=48000 channels=4 channel_map=front-left,front-right,rear-left,rear-right sink_properties=device.description="Four\ channel\ feed"
load-module module-remap-source source_name=bench_mic4 master=mic4_feed.monitor channels=4 channel_map=front-left,front-right,rear-left,rear-right source_properties=device.description="Bench\ Four\ Channel\ Microphone"
set-default-sink bench_out
set-default-source bench_mic2
PA
  start_pulse || { stop_bench; exit 1; }

  cat >"$dir/env" <<ENV
DISPLAY=:$display
PULSE_SERVER=unix:$socket
ORBELLINE_BENCH_SINK=bench_out
ORBELLINE_BENCH_MIC2=bench_mic2
ORBELLINE_BENCH_MIC2_FEED=mic2_feed
ORBELLINE_BENCH_MIC4=bench_mic4
ORBELLINE_BENCH_MIC4_FEED=mic4_feed
ENV
  echo "bench started: DISPLAY=:$display PULSE_SERVER=unix:$socket"
}

case "$cmd" in
  start) start_bench ;;
  stop) stop_bench; echo "bench stopped" ;;
  status) pid_alive "$dir/xvfb.pid" && pid_alive "$dir/pulse.pid" ;;
  sound-stop) stop_pulse; echo "sound server stopped" ;;
  sound-start)
    [ -f "$dir/bench.pa" ] || { echo "no bench in $dir" >&2; exit 1; }
    start_pulse || exit 1
    echo "sound server started" ;;
  *) echo "unknown command $cmd" >&2; exit 2 ;;
esac
