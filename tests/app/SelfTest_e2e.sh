#!/usr/bin/env bash
# The whole program on the bench, driven by its self-test: with the test-pattern camera, a tray
# (trayer) and a tone in the output and the microphone, "--testrecord 9 --snapshot DIR --quit" must
# leave the log lines, the four pictures and a finished MP4 on the Desktop and end with status 0;
# "--testrecord x --quit" makes no recording and still quits. Skips (77) while the program has no
# window and no self-test. Prints the time from start to exit of the 9-second test.
set -euo pipefail
root=${ORBELLINE_SOURCE_DIR:?}
program=${ORBELLINE_BINARY_DIR:?}/src/orbelline-live
set -a; . "${ORBELLINE_BENCH_DIR:?}/env"; set +a
work=$(mktemp -d /tmp/orbelline-selftest-XXXXXX)
tray=""
cleanup() {
  [ -n "$tray" ] && kill "$tray" 2>/dev/null || true
  bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "--- log" >&2; cat "$log" >&2 2>/dev/null || true; exit 1; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/runtime"
export ORBELLINE_FAKE_CAMERA=1 QT_QPA_PLATFORM=xcb
mkdir -p "$HOME/Desktop" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
log="$XDG_STATE_HOME/Orbelline Live/Orbelline Live.log"
shots="$work/shots"

trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray=$!
bash "$root/scripts/bench-play.sh" tone 440 40 sink >/dev/null 2>&1 &
bash "$root/scripts/bench-play.sh" tone 1000 40 mic2 >/dev/null 2>&1 &

# --- the 9-second test recording ---
start=$(date +%s.%N)
status=0
timeout 150 "$program" --camera "Test Pattern" --testrecord 9 --snapshot "$shots" --quit \
  >"$work/out" 2>&1 || status=$?
seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN{printf "%.1f", b - a}')
if ! grep -q "Önteszt: " "$log" 2>/dev/null; then
  echo "SKIP: the program has no self-test yet (no window to drive)"; cat "$work/out"; exit 77
fi
[ "$status" -eq 0 ] || { cat "$work/out" >&2; fail "the program ended with status $status"; }
echo "self-test with --testrecord 9: ${seconds} s from start to exit"

expect_line() {  # a fixed text that must start a log message
  grep -qF -- " $1" "$log" || fail "no log line '$1'"
}
expect_line "Önteszt: --camera Test Pattern --testrecord 9 --snapshot $shots --quit"
expect_line "Tesztfelvétel: fázis=recording méret=Optional((1920, 1080))"
expect_line "Tesztfelvétel: fő kép → camera"
expect_line "Tesztfelvétel: sarok → bottomLeft"
expect_line "Tesztfelvétel: panel elrejtve=true"
expect_line "Tesztfelvétel: kattintás után panel látszik=true"
for name in panel recording saved; do expect_line "Ablakkép: $shots/$name.png · ablakok: ["; done
finished=$(grep -F "Tesztfelvétel kész: " "$log" | tail -n1)
[[ "$finished" == *" hiba=-" ]] || fail "the recording reported an error: $finished"
video=$(sed -n 's/.*Tesztfelvétel kész: \(.*\) hiba=.*/\1/p' <<<"$finished")
[[ "$video" == "$HOME/Desktop/Orbelline Live "*.mp4 ]] || fail "finished file is '$video'"
[ -s "$video" ] || fail "no finished video at $video"

# Level lines every 0.5 s from the start to the end of the recording: about 2 a second.
levels=$(grep -c " Szintek: rendszer=\[.*\] mikrofon=\[.*\] kamera=\[.*\]$" "$log" || true)
[ "$levels" -ge 14 ] || fail "only $levels level lines in a 9-second recording"
# The tone in the output reaches the system sound meter.
grep " Szintek: " "$log" | grep -qv "rendszer=\[0.0, 0.0" || fail "the system sound meter never moved"

for name in panel recording menubar saved; do
  [ "$(head -c 8 "$shots/$name.png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    fail "$name.png is missing or not a PNG"
done

probe() { ffprobe -v error -select_streams "$1" -show_entries "$2" -of default=nw=1:nk=1 "$video"; }
[ "$(probe v:0 stream=codec_name)" = h264 ] || fail "video track is not H.264"
[ "$(probe v:0 stream=width),$(probe v:0 stream=height)" = "1920,1080" ] || fail "video is not 1920x1080"
[ "$(probe a stream=codec_name)" = aac ] || fail "the finished video has not one AAC track"
duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$video")
awk -v d="$duration" 'BEGIN{exit !(d >= 7.5 && d <= 12)}' || fail "duration $duration s for a 9 s test"

# --- a length that is not a number: no recording, still quits ---
: >"$log"
videos_before=$(ls "$HOME/Desktop" | wc -l)
status=0
timeout 60 "$program" --testrecord x --quit >"$work/out2" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/out2" >&2; fail "--testrecord x --quit ended with status $status"; }
expect_line "Önteszt: --testrecord x --quit"
! grep -q "Tesztfelvétel" "$log" || fail "--testrecord x made a recording"
[ "$(ls "$HOME/Desktop" | wc -l)" -eq "$videos_before" ] || fail "--testrecord x left a file on the Desktop"
echo "ok"
