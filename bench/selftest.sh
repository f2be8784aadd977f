#!/usr/bin/env bash
# Whole-program figures on the test bench, through the self-test:
#  1. the 9-second self-test with pictures (--camera "Test Pattern" --testrecord 9 --snapshot DIR
#     --quit): seconds from start to exit, and the program's peak resident memory;
#  2. a 30-second recording at 1080p30 with the test-pattern camera and three sound sources (system
#     sound, the 2-channel microphone, the 4-channel microphone as the camera's sound), a tone in
#     each: the peak resident memory of the whole process (GNU time's maximum RSS).
#
#   bench/selftest.sh [RUNS]     (default 1; each run starts the program afresh)
#
# Needs a built tree (BUILD_DIR, default build/) and starts its own bench in a temporary folder.
# Prints key=value lines per run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
runs=${1:-1}
program="$build/src/orbelline-live"
work=$(mktemp -d /tmp/orbelline-selftestbench-XXXXXX)
bench="$work/bench"
tray=""
cleanup() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export ORBELLINE_BENCH_DIR="$bench" ORBELLINE_FAKE_CAMERA=1 QT_QPA_PLATFORM=xcb
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=$!

fresh_home() {  # a new home with the microphone chosen and every source on
  export HOME="$work/home-$1" XDG_CONFIG_HOME="$work/home-$1/.config"
  export XDG_DATA_HOME="$work/home-$1/.local/share" XDG_STATE_HOME="$work/home-$1/.local/state"
  export XDG_RUNTIME_DIR="$work/runtime-$1"
  mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME/Orbelline Live" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf '{"micUID": "%s", "micOn": true, "systemOn": true, "cameraSoundOn": true, "fps": 30, "outputHeight": 1080}\n' \
    "$ORBELLINE_BENCH_MIC2" >"$XDG_CONFIG_HOME/Orbelline Live/settings.json"
}
log() { echo "$XDG_STATE_HOME/Orbelline Live/Orbelline Live.log"; }

for run in $(seq "$runs"); do
  for target in sink mic2 mic4; do
    bash "$root/scripts/bench-play.sh" tone 440 120 "$target" $([ "$target" = mic4 ] && echo 4) \
      >/dev/null 2>&1 &
  done

  fresh_home "selftest-$run"
  /usr/bin/time -f "%e %M" -o "$work/time" "$program" --camera "Test Pattern" --testrecord 9 \
    --snapshot "$work/shots-$run" --quit >"$work/out" 2>&1 || true
  grep -q "Önteszt: " "$(log)" 2>/dev/null || { echo "the program has no self-test yet"; exit 1; }
  read -r seconds kb <"$work/time"
  echo "run=$run test=selftest9 secondsToExit=$seconds peakRssMB=$((kb / 1024))" \
    "finished=$(grep -c 'Tesztfelvétel kész: .*hiba=-$' "$(log)")"

  fresh_home "memory-$run"
  /usr/bin/time -f "%e %M" -o "$work/time" "$program" --camera "Test Pattern" \
    --camerasound "$ORBELLINE_BENCH_MIC4" --testrecord 30 --quit >"$work/out" 2>&1 || true
  read -r seconds kb <"$work/time"
  sources=$(grep -F "Szintek: " "$(log)" | tail -n 5 | head -n 1 | sed 's/.*Szintek: //')
  echo "run=$run test=record30 secondsToExit=$seconds peakRssMB=$((kb / 1024))" \
    "finished=$(grep -c 'Tesztfelvétel kész: .*hiba=-$' "$(log)") levels=\"$sources\""
  grep -E "Felvétel|Rendszerhang|Mikrofon|Kamera hang|Hang szinkron|HIBA" "$(log)" | sed 's/^/  log: /' | head -n 12
  bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true
done
