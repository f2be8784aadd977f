#!/usr/bin/env bash
# Plays sound into the bench: a tone or a file, into the output sink or into a microphone feed.
#   bench-play.sh tone FREQ SECONDS TARGET [CHANNELS]   (a sine at -6 dBFS)
#   bench-play.sh file PATH TARGET
#   bench-play.sh quiet                                 (stops every player this script started)
# TARGET: sink | mic2 | mic4 | any sink name. Reads the bench's env file from ORBELLINE_BENCH_DIR
# when DISPLAY/PULSE_SERVER are not set yet.
set -euo pipefail
if [ -z "${PULSE_SERVER:-}" ] && [ -n "${ORBELLINE_BENCH_DIR:-}" ]; then
  set -a; . "$ORBELLINE_BENCH_DIR/env"; set +a
fi
target_sink() {
  case "$1" in
    sink) echo "${ORBELLINE_BENCH_SINK:-bench_out}" ;;
    mic2) echo "${ORBELLINE_BENCH_MIC2_FEED:-mic2_feed}" ;;
    mic4) echo "${ORBELLINE_BENCH_MIC4_FEED:-mic4_feed}" ;;
    *) echo "$1" ;;
  esac
}
# Players register under the bench folder, so that one test's tone still playing in the background
# can be stopped before the next test listens.
players=${ORBELLINE_BENCH_DIR:-/tmp}/players
play() {
  mkdir -p "$players"
  echo $$ >"$players/$$"
  # exec keeps this process id, so "quiet" reaches paplay itself; the file is removed by "quiet" or
  # found stale (no such process) next time.
  exec paplay "$@"
}
case "${1:-}" in
  tone)
    freq=$2; seconds=$3; sink=$(target_sink "$4"); channels=${5:-2}
    mkdir -p "$players"
    wav="$players/tone-$$.wav"
    sox -n -r 48000 -c "$channels" -b 16 "$wav" synth "$seconds" sine "$freq" vol 0.5
    # paplay has opened the file before it is removed.
    (sleep 2; rm -f "$wav") &
    play --device="$sink" "$wav"
    ;;
  file)
    play --device="$(target_sink "$3")" "$2"
    ;;
  quiet)
    for f in "$players"/[0-9]*; do
      [ -e "$f" ] || continue
      pid=$(basename "$f")
      if [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = paplay ]; then kill "$pid" 2>/dev/null || true; fi
      rm -f "$f"
    done
    ;;
  *) echo "usage: $0 tone FREQ SECONDS TARGET [CHANNELS] | file PATH TARGET | quiet" >&2; exit 2 ;;
esac
