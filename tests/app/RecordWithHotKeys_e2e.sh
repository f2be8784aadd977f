#!/usr/bin/env bash
# The whole program driven by its global hot keys on the bench: system sound and the 2-channel
# bench microphone switched on in the settings (camera sound off), a 440 Hz tone playing into the
# default output and a 1000 Hz tone into the microphone. Ctrl+Alt+R starts a recording (the tray
# item appears), Ctrl+Alt+M and Ctrl+Alt+C switch the main picture and move the corner, Ctrl+Alt+R
# stops it: one MP4 on the Desktop with H.264 and one AAC track holding both tones, about as long
# as the recording ran; the work folder empty; "main" and "corner" stored; the tray item gone.
set -euo pipefail
. "${ORBELLINE_SOURCE_DIR:?}/tests/support/whole_program.sh"

printf '{"micUID": "%s", "micOn": true, "systemOn": true, "cameraSoundOn": false}\n' \
  "$ORBELLINE_BENCH_MIC2" >"$settings"
play_tone 440 sink
play_tone 1000 mic2

began=$(now)
start_program
wait_logged 40 "Élő kép indult" || fail "the live picture did not start"
echo "live picture after $(seconds_since "$began") s"

start_by_key
echo "recording started $(seconds_since "$pressed") s after the key"
grep -qE " Hangsávok: rendszer, mikrofon \(Bench Microphone\)$" "$log" ||
  fail "the recording does not take system sound and the microphone (and nothing else)"
wait_for 10 tray_shows_item || fail "no tray item while recording"

sleep 2
xdotool key ctrl+alt+m
sleep 1.5
xdotool key ctrl+alt+c
sleep 2.5
tray_shows_item || fail "the tray item went away during the recording"
xdotool key ctrl+alt+r
stopped=$(now)
recorded=$(awk -v a="$started" -v b="$stopped" 'BEGIN { printf "%.2f", b - a }')
since_press=$(awk -v a="$pressed" -v b="$stopped" 'BEGIN { printf "%.2f", b - a }')
wait_logged 60 "Kész fájl: " || fail "Ctrl+Alt+R did not finish the recording"
echo "finished file $(seconds_since "$stopped") s after the stop key"
tray_is_empty() { ! tray_shows_item; }
wait_for 10 tray_is_empty || fail "the tray item stayed after the recording"

shopt -s nullglob
movies=("$desktop"/*.mp4)
[ "${#movies[@]}" -eq 1 ] || fail "expected one MP4 on the Desktop, found ${#movies[@]}: $(ls "$desktop")"
video=${movies[0]}
grep -qF "Kész fájl: $video" "$log" || fail "the log names another file than $video"
probe() { ffprobe -v error -select_streams "$1" -show_entries stream=codec_name -of csv=p=0 "$video"; }
[ "$(probe v)" = h264 ] || fail "video tracks: '$(probe v)', not one H.264 track"
[ "$(probe a)" = aac ] || fail "sound tracks: '$(probe a)', not one AAC track"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
echo "finished: $(basename "$video"), ${duration} s for ${recorded} s between start line and stop key"
# The start line is written as the writer starts and the stop key reaches the program within a
# moment; on a loaded machine the first recorded picture may be a moment older than the start key.
awk -v d="$duration" -v r="$recorded" -v p="$since_press" 'BEGIN { exit !(d > r - 1.5 && d < p + 1.5) }' ||
  fail "duration $duration s for a recording of about $recorded s"

system=$(tone_level "$video" 440 1 "$(awk -v d="$duration" 'BEGIN { print d - 0.5 }')")
mic=$(tone_level "$video" 1000 1 "$(awk -v d="$duration" 'BEGIN { print d - 0.5 }')")
echo "tone levels (RMS): system sound 440 Hz $system, microphone 1000 Hz $mic"
awk -v l="$system" 'BEGIN { exit !(l > 0.05) }' || fail "the system sound's tone is missing ($system; $(sound_summary "$video"))"
awk -v l="$mic" 'BEGIN { exit !(l > 0.05) }' || fail "the microphone's tone is missing ($mic; $(sound_summary "$video"))"

leftovers=$(ls -A "$work_folder")
[ -z "$leftovers" ] || fail "the work folder still holds: $leftovers"

stored() { sed -n "s/^ *\"$1\": *\"\\([^\"]*\\)\".*/\\1/p" "$settings"; }
[ "$(stored main)" = camera ] || fail "settings.json main is '$(stored main)', not camera"
[ "$(stored corner)" = bottomLeft ] || fail "settings.json corner is '$(stored corner)', not bottomLeft"
echo "ok"
