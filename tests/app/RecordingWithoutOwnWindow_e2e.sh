#!/usr/bin/env bash
# The application's own window is never in the recording: the window (white, in front of the
# bench's black screen) hides when the recording starts, and the first frame of the finished video
# is taken only once it is off the screen. Before, frame 0 showed the window on its way out.
# No camera (the small picture could cover the window's place); the tray (trayer) takes the item.
set -euo pipefail
. "${ORBELLINE_SOURCE_DIR:?}/tests/support/whole_program.sh"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

printf '{"cameraID": "", "micOn": false, "systemOn": true}\n' >"$settings"
start_program
wait_logged 40 "Élő kép indult" || fail "the live picture did not start"
window_id() { xdotool search --onlyvisible --name '^Orbelline Live$' 2>/dev/null | head -n1; }
wait_for 20 window_id || fail "no window"
eval "$(xdotool getwindowgeometry --shell "$(window_id)")"  # X, Y, WIDTH, HEIGHT
echo "window at ${X},${Y} ${WIDTH}x${HEIGHT}"
sleep 1  # the window is on the screen, and in the live picture

start_by_key
window_gone() { [ -z "$(window_id)" ]; }
wait_for 10 window_gone || fail "the window did not hide for the recording"
sleep 2
xdotool key ctrl+alt+r
wait_logged 60 "Kész fájl: " || fail "the recording did not finish"
video=$(sed -n 's/.* Kész fájl: //p' "$log" | tail -n1)
[ -f "$video" ] || fail "no finished file"

size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x "$video")
first="$run_dir/frame0.rgb" later="$run_dir/later.rgb"
ffmpeg -v error -i "$video" -frames:v 1 -f rawvideo -pix_fmt rgb24 -y "$first"
ffmpeg -v error -ss 1.5 -i "$video" -frames:v 1 -f rawvideo -pix_fmt rgb24 -y "$later"
# Within the window's place (a few pixels in from its edges, scaled from the 1920x1080 screen to
# the video): the share of frame 0 that is near white (the window's background), and how far
# frame 0 differs from a frame 1.5 s on, when the window has long been gone (mean of |a - b| over
# the colour values; the bench's screen does not change by itself).
read -r white differs < <(python3 - "$first" "$later" "$size" "$X" "$Y" "$WIDTH" "$HEIGHT" <<'PY'
import sys
first, later, size = sys.argv[1], sys.argv[2], sys.argv[3]
x, y, w, h = map(int, sys.argv[4:8])
vw, vh = map(int, size.split("x"))
a, b = open(first, "rb").read(), open(later, "rb").read()
sx, sy = vw / 1920, vh / 1080
x0, y0 = max(0, int((x + 4) * sx)), max(0, int((y + 4) * sy))
x1, y1 = min(vw, int((x + w - 4) * sx)), min(vh, int((y + h - 4) * sy))
total = whites = difference = 0
for row in range(y0, y1):
    for col in range(x0, x1, 2):
        i = (row * vw + col) * 3
        total += 1
        whites += a[i] > 230 and a[i + 1] > 230 and a[i + 2] > 230
        difference += abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2])
print(f"{whites / max(total, 1):.4f} {difference / max(3 * total, 1):.2f}")
PY
)
echo "frame 0 ($size) in the window's place: near-white share $white, mean difference to 1.5 s on $differs"
awk -v s="$white" -v d="$differs" 'BEGIN { exit !(s < 0.01 && d < 6) }' ||
  fail "frame 0 shows the application's window (white share $white, difference $differs)"
echo "ok"
