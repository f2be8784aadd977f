#!/usr/bin/env bash
# The screen of a Wayland session recorded end to end: on the Wayland bench, orbelline-record asks
# the real desktop portal for the monitor (the bench's dialog picks HEADLESS-1), reads it through
# PipeWire and records 5 s at 30 fps while orbelline-test-window moves a white square over orange.
# The movie must be 1920x1080 and span the 5 s, the square must move between frames, and
# the picture must be right: orange where the window is orange (so red and blue are not swapped)
# and white where the square is. A second run with the restore token of the first, and a dialog
# that would cancel, must not ask again; a cancelled dialog ends the tool with "not allowed".
set -euo pipefail
dir=${ORBELLINE_WAYLAND_BENCH_DIR:?}
src=${ORBELLINE_SOURCE_DIR:?}
bin=${ORBELLINE_BINARY_DIR:?}
in_session() { bash "$src/scripts/wayland-bench.sh" run "$dir" "$@"; }
out=$dir/out
rm -f "$out"/record-* "$out"/*.mov "$out"/token "$out"/frame-*
echo HEADLESS-1 >"$dir/chooser"
trap 'echo HEADLESS-1 >"$dir/chooser"' EXIT

in_session "$bin/tests/orbelline-test-window" --seconds 30 >"$out/window.log" 2>&1 &
for _ in $(seq 100); do
  in_session swaymsg -t get_tree 2>/dev/null | grep -q orbelline-test-window && break
  sleep 0.1
done
in_session swaymsg -t get_tree | grep -q orbelline-test-window || { echo "the window did not open"; exit 1; }

in_session "$bin/src/orbelline-record" --session wayland --seconds 5 --fps 30 --camera none \
  --mic none --out "$out/wayland.mov" --restore-token "$out/token" >"$out/record-1" 2>&1 || {
  echo "recording failed"; cat "$out/record-1"; exit 1; }
cat "$out/record-1"
grep -q '^portalSeconds=' "$out/record-1"
grep -q '^firstScreenFrameSeconds=' "$out/record-1"
[ -s "$out/token" ] || { echo "no restore token was kept"; exit 1; }

probe=$(ffprobe -v error -select_streams v:0 -count_frames \
  -show_entries stream=width,height,nb_read_frames:format=duration -of default=nw=1 "$out/wayland.mov")
echo "$probe"
grep -qx 'width=1920' <<<"$probe"
grep -qx 'height=1080' <<<"$probe"
frames=$(sed -n 's/^nb_read_frames=//p' <<<"$probe")
reported=$(sed -n 's/^frames=//p' "$out/record-1")
duration=$(sed -n 's/^duration=//p' <<<"$probe")
# Every frame the recorder counted is in the movie; the movie spans the 5 s. The count itself is
# loose: on the shared 2-core machine under a load of 30 the writer dropped two thirds (X11 alike).
[ "$frames" -eq "$reported" ] || { echo "movie has $frames frames, the recorder wrote $reported"; exit 1; }
[ "$frames" -ge 30 ] || { echo "only $frames frames"; exit 1; }
awk -v d="$duration" 'BEGIN{exit !(d > 4.5 && d < 5.6)}' || { echo "duration $duration"; exit 1; }

for t in 1.0 3.0; do
  ffmpeg -v error -ss "$t" -i "$out/wayland.mov" -frames:v 1 -f rawvideo -pix_fmt rgb24 \
    "$out/frame-$t.rgb"
done
/usr/bin/python3 - "$out/frame-1.0.rgb" "$out/frame-3.0.rgb" <<'PY'
import sys
W, H = 1920, 1080
def load(path):
    data = open(path, "rb").read()
    assert len(data) == W * H * 3, len(data)
    return data
def px(img, x, y):
    i = (y * W + x) * 3
    return img[i], img[i + 1], img[i + 2]
def square_left(img):
    # The white square spans rows 120..359; find the white run on row 240.
    xs = [x for x in range(0, W, 2) if min(px(img, x, 240)) > 200]
    return (min(xs), max(xs)) if xs else None
a, b = load(sys.argv[1]), load(sys.argv[2])
for img, name in ((a, "1 s"), (b, "3 s")):
    r, g, bl = px(img, 960, 800)
    print(f"{name}: background {r},{g},{bl}")
    assert abs(r - 220) < 20 and abs(g - 120) < 20 and abs(bl - 40) < 20, "the window is not orange"
    span = square_left(img)
    print(f"{name}: square at {span}")
    assert span is not None, "no white square"
    assert 200 <= span[1] - span[0] + 2 <= 280, "the square has the wrong size"
sa, sb = square_left(a)[0], square_left(b)[0]
assert abs(sb - sa) > 100, f"the square did not move ({sa} -> {sb})"
print("picture ok")
PY

# Later launches: the stored token is honoured, no dialog (it would cancel now).
: >"$dir/chooser"
in_session "$bin/src/orbelline-record" --session wayland --seconds 1 --fps 30 --camera none \
  --mic none --out "$out/again.mov" --restore-token "$out/token" >"$out/record-2" 2>&1 || {
  echo "the restore token was not honoured"; cat "$out/record-2"; exit 1; }
grep -E '^(portalSeconds|firstScreenFrameSeconds)=' "$out/record-2"

# A cancelled dialog: no recording, status 1, and it says so.
rm -f "$out/token"
if in_session "$bin/src/orbelline-record" --session wayland --seconds 1 --camera none --mic none \
  --out "$out/cancelled.mov" >"$out/record-3" 2>&1; then
  echo "a cancelled dialog recorded anyway"; exit 1
fi
grep -q 'screen capture not allowed' "$out/record-3"
[ ! -e "$out/cancelled.mov" ]
echo "wayland recording ok"
