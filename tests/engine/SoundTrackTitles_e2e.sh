#!/usr/bin/env bash
# The work movie's sound tracks carry their names, so that a player lists an unmixed or recovered
# movie (the work movie itself, moved to the Desktop) by name: "System sound" (the default track),
# "Microphone", "Camera microphone". Recorded with orbelline-record on the bench (both bench
# microphones), read with ffprobe and with mpv's track list.
set -euo pipefail
bin=${ORBELLINE_BINARY_DIR:?}/src
set -a; . "${ORBELLINE_BENCH_DIR:?}/env"; set +a
for tool in ffprobe mpv; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
work=$(mktemp -d /tmp/orbelline-titles-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

movie="$work/work.mov"
"$bin/orbelline-record" --seconds 2 --out "$movie" --camera none --mic bench_mic2 \
  --camera-mic bench_mic4 >"$work/record.out" 2>&1 || { cat "$work/record.out"; fail "recording failed"; }

tracks=$(ffprobe -v error -select_streams a -show_entries stream_tags=title:stream_disposition=default \
  -of csv=p=0 "$movie")
echo "ffprobe (default,title):"; echo "$tracks"
expected=$'1,System sound\n0,Microphone\n0,Camera microphone'
[ "$tracks" = "$expected" ] || fail "sound tracks (default,title) are not as expected"

listed=$(mpv --no-config --vo=null --ao=null --frames=1 "$movie" 2>&1 | grep -F -- "--aid=" || true)
echo "mpv:"; echo "$listed"
for title in "System sound" "Microphone" "Camera microphone"; do
  grep -qF "'$title'" <<<"$listed" || fail "mpv does not list the track '$title'"
done
grep -F -- "--aid=1 " <<<"$listed" | grep -qF "'System sound'" || fail "the first sound track is not the system sound"
grep -F -- "--aid=1 " <<<"$listed" | grep -qF "(+)" || fail "mpv does not choose the system sound first"
echo "ok"
