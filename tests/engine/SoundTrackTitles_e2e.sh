#!/usr/bin/env bash
# The work movie's sound tracks carry their names, so that a player lists an unmixed or recovered
# movie (the work movie itself, moved to the Desktop) by name: "System sound" (the default track),
# "Microphone", "Camera microphone". Recorded with orbelline-record on the bench (both bench
# microphones), read with ffprobe, and mpv chooses the system sound first. Debian's FFmpeg (5.1)
# keeps a MOV track's name as its handler name ("title" is set too, but its MOV muxer does not
# write it, so mpv, which shows only titles, lists the tracks by number).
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

tracks=$(ffprobe -v error -select_streams a \
  -show_entries stream_tags=handler_name:stream_disposition=default -of csv=p=0 "$movie")
echo "ffprobe (default,name):"; echo "$tracks"
expected=$'1,System sound\n0,Microphone\n0,Camera microphone'
[ "$tracks" = "$expected" ] || fail "sound tracks (default,name) are not as expected"

listed=$(mpv --no-config --vo=null --ao=null --frames=1 "$movie" 2>&1 | grep -F -- "--aid=" || true)
echo "mpv:"; echo "$listed"
[ "$(grep -c -- "--aid=" <<<"$listed")" -eq 3 ] || fail "mpv does not list three sound tracks"
grep -F -- "--aid=1 " <<<"$listed" | grep -qF "(+)" || fail "mpv does not choose the system sound first"
grep -F -- "--aid=1 " <<<"$listed" | grep -qF "(*)" || fail "the system sound is not marked the default"
echo "ok"
