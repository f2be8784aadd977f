#!/usr/bin/env bash
# The real application on the bench: its window comes up with the live picture, a screenshot of it
# is kept for a look by eye, a recording started and stopped with the window's record button leaves
# one finished MP4 on the Desktop, and Ctrl+Q ends the application.
# Screenshots: $ORBELLINE_SCREENSHOT_DIR (default $ORBELLINE_BINARY_DIR/screenshots).
set -euo pipefail
bin=${ORBELLINE_BINARY_DIR:?}/src
set -a; . "${ORBELLINE_BENCH_DIR:?}/env"; set +a
shots=${ORBELLINE_SCREENSHOT_DIR:-$ORBELLINE_BINARY_DIR/screenshots}
mkdir -p "$shots"
work=$(mktemp -d /tmp/orbelline-window-XXXXXX)
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 1" INT TERM
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state" \
  XDG_DATA_HOME="$work/home/data" XDG_DESKTOP_DIR="$work/home/Desktop"
export QT_QPA_PLATFORM=xcb ORBELLINE_FAKE_CAMERA=1
mkdir -p "$HOME" "$XDG_DESKTOP_DIR"
log="$XDG_STATE_HOME/Orbelline Live/Orbelline Live.log"

# wait_for SECONDS COMMAND…: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local limit=$(($1 * 10)); shift
  for ((i = 0; i < limit; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
logged() { grep -q "$1" "$log"; }

"$bin/orbelline-live" >"$work/app.out" 2>&1 &
app=$!
wait_for 20 xdotool search --onlyvisible --name '^Orbelline Live$' || {
  echo "no window"; cat "$work/app.out"; exit 1; }
wid=$(xdotool search --onlyvisible --name '^Orbelline Live$' | head -1)
wait_for 20 logged "Élő kép indult" || { echo "the live picture did not start"; cat "$log"; exit 1; }
sleep 1.5  # a few previews
eval "$(xdotool getwindowgeometry --shell "$wid")"
echo "window: ${WIDTH}x${HEIGHT}"
[ "$WIDTH" -eq 856 ] || { echo "window width $WIDTH, not 856"; exit 1; }
import -window "$wid" "$shots/window-idle.png"

# The record button: 260 × 50 at the record bar's left, 16 inside the bar, the bar 20 above the
# window's bottom edge; its centre is 166 from the left and 61 above the bottom.
click_record() {
  xdotool windowmap --sync "$wid" 2>/dev/null || true
  xdotool mousemove --window "$wid" 166 $((HEIGHT - 61)) click 1
}
click_record
wait_for 10 logged "Felvétel indul: " || { echo "the recording did not start"; cat "$log"; exit 1; }
sleep 3
click_record
wait_for 60 logged "Kész fájl: " || { echo "no finished file"; cat "$log"; exit 1; }
sleep 0.5
import -window "$wid" "$shots/window-saved.png"

shopt -s nullglob
movies=("$XDG_DESKTOP_DIR"/*.mp4)
[ "${#movies[@]}" -eq 1 ] || { echo "expected one MP4 on the Desktop, found ${#movies[@]}"; exit 1; }
video=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,height -of csv=p=0 "${movies[0]}")
audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_name -of csv=p=0 "${movies[0]}")
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "${movies[0]}")
echo "finished: $(basename "${movies[0]}") video=$video audio=$audio duration=$duration"
[ "$video" = "h264,1080" ] || { echo "unexpected video $video"; exit 1; }
[ "$audio" = "aac" ] || { echo "unexpected sound $audio"; exit 1; }
awk -v d="$duration" 'BEGIN{exit !(d > 2 && d < 10)}' || { echo "unexpected duration $duration"; exit 1; }

xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key ctrl+q
wait_for 10 bash -c "! kill -0 $app" || { echo "Ctrl+Q did not quit"; exit 1; }
app=""
echo "window e2e: ok"
