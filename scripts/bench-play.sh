#!/usr/bin/env bash
# Plays sound into the bench: a tone or a file, into the output sink or into a microphone feed.
#   bench-play.sh tone FREQ SECONDS TARGET [CHANNELS]   (a sine at -6 dBFS)
#   bench-play.sh file PATH TARGET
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
case "${1:-}" in
  tone)
    freq=$2; seconds=$3; sink=$(target_sink "$4"); channels=${5:-2}
    tmp=$(mktemp --suffix=.wav)
    trap 'rm -f "$tmp"' EXIT
    sox -n -r 48000 -c "$channels" -b 16 "$tmp" synth "$seconds" sine "$freq" vol 0.5
    paplay --device="$sink" "$tmp"
    ;;
  file)
    paplay --device="$(target_sink "$3")" "$2"
    ;;
  *) echo "usage: $0 tone FREQ SECONDS TARGET [CHANNELS] | file PATH TARGET" >&2; exit 2 ;;
esac
