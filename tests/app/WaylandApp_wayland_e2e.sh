#!/usr/bin/env bash
# The whole application in a Wayland session. Started on the Wayland bench with a fresh home, it
# asks the desktop portal for the monitor (the bench's dialog picks HEADLESS-1), keeps the portal's
# restore token in its settings, makes a test recording of the screen and the test-pattern camera
# and quits: one finished MP4 on the Desktop. Started again with a dialog that would cancel, it
# gets the screen through the stored token without asking. The hot keys are the portal's.
set -euo pipefail
dir=${ORBELLINE_WAYLAND_BENCH_DIR:?}
src=${ORBELLINE_SOURCE_DIR:?}
bin=${ORBELLINE_BINARY_DIR:?}
in_session() { bash "$src/scripts/wayland-bench.sh" run "$dir" "$@"; }
out=$dir/out
home=$out/app-home
rm -rf "$home"
in_session mkdir -p "$home/Desktop"
echo HEADLESS-1 >"$dir/chooser"
trap 'echo HEADLESS-1 >"$dir/chooser"' EXIT

app() {
  in_session env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_STATE_HOME="$home/.local/state" QT_QPA_PLATFORM=wayland ORBELLINE_FAKE_CAMERA=1 \
    timeout 150 "$bin/src/orbelline-live" "$@"
}
log="$home/.local/state/Orbelline Live/Orbelline Live.log"
settings="$home/.config/Orbelline Live/settings.json"

app --camera "Test Pattern" --testrecord 4 --quit >"$out/app-1.out" 2>&1 || {
  echo "the first run failed"; cat "$out/app-1.out"; cat "$log" 2>/dev/null; exit 1; }
cat "$log"
grep -q 'Képernyőmegosztás: portál' "$log" || { echo "the portal was not asked"; exit 1; }
# The hot keys come from the portal's GlobalShortcuts (the bench's backend binds what is asked).
grep -q 'Gyorsbillentyűk a portálon: hotkey-1=CTRL+ALT+r' "$log" || { echo "no hot keys"; exit 1; }
grep -q '"screenCastRestoreToken"' "$settings" || { echo "no restore token in the settings"; exit 1; }
grep -q 'Kész fájl: ' "$log" || { echo "no finished file"; exit 1; }
mapfile -t movies < <(find "$home/Desktop" -name '*.mp4')
[ "${#movies[@]}" -eq 1 ] || { echo "expected one movie, found ${#movies[@]}"; exit 1; }
probe=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height:format=duration \
  -of default=nw=1 "${movies[0]}")
echo "$probe"
grep -qx 'codec_name=h264' <<<"$probe"
grep -qx 'height=1080' <<<"$probe"
duration=$(sed -n 's/^duration=//p' <<<"$probe")
awk -v d="$duration" 'BEGIN{exit !(d > 2.5)}' || { echo "duration $duration"; exit 1; }

# A later launch: the stored token answers, no dialog (it would cancel now).
: >"$dir/chooser"
grants=$(grep -c 'Képernyőmegosztás: portál' "$log")
app --testrecord 1 --quit >"$out/app-2.out" 2>&1 || {
  echo "the second run failed"; cat "$out/app-2.out"; tail -30 "$log"; exit 1; }
[ "$(grep -c 'Képernyőmegosztás: portál' "$log")" -gt "$grants" ] ||
  { echo "the restore token was not honoured"; tail -30 "$log"; exit 1; }
! grep -q 'a választó ablakot bezárták' "$log" || { echo "the dialog was shown again"; exit 1; }
echo "wayland application ok"
