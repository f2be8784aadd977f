#!/usr/bin/env bash
# The whole program killed in the middle of a recording and started again: a recording started
# with Ctrl+Alt+R (system sound on, a 440 Hz tone playing into the default output) is killed with
# SIGKILL about 8 s in; it leaves its work movie and lock file in the work folder, and nothing on
# the Desktop (the finished file the run following the recording was building lies in the work
# folder). The next start mixes the movie down to "Orbelline Live <its start stamp>
# (recovered).mp4" on the Desktop, holding all but the last few seconds with the tone in it, and
# leaves the work folder empty: the half-built file is never offered.
set -euo pipefail
. "${ORBELLINE_SOURCE_DIR:?}/tests/support/whole_program.sh"

kill_after=8
printf '{"systemOn": true, "micOn": false, "cameraSoundOn": false}\n' >"$settings"
play_tone 440 sink

start_program
wait_logged 40 "Élő kép indult" || fail "the live picture did not start"
start_by_key
name=$(sed -n 's/.*Felvétel indul: \(.*\)$/\1/p' "$log" | tail -n1)
[[ "$name" == "Live "*.mov ]] || fail "work movie '$name'"
stamp=${name#Live }
stamp=${stamp%.mov}
sleep "$(awk -v k="$kill_after" -v s="$(seconds_since "$started")" 'BEGIN { print (k > s ? k - s : 0) }')"
killed=$(seconds_since "$started")
since_press=$(seconds_since "$pressed")
kill_program KILL
[ -s "$work_folder/$name" ] || fail "the killed recording left no work movie"
[ -e "$work_folder/$name.lock" ] || fail "the killed recording left no lock file"
[ -z "$(ls -A "$desktop" 2>/dev/null)" ] || fail "the killed recording left on the Desktop: $(ls -A "$desktop")"
building="$work_folder/$name.finishing.mp4"
if [ -e "$building" ]; then
  echo "the following run had built $(stat -c %s "$building") bytes"
else
  echo "the following run had not begun its file (a busy machine leaves its idle-class threads waiting)"
fi
echo "killed $killed s after the start line ($since_press s after the key); work movie $(stat -c %s "$work_folder/$name") bytes"

: >"$log"
began=$(now)
start_program
wait_logged 60 "Helyreállított fájl: " || fail "no recovered file after the restart"
echo "recovered $(seconds_since "$began") s after the restart"
recovered="$desktop/Orbelline Live $stamp (recovered).mp4"
grep -qF "Félbemaradt felvétel: $name" "$log" || fail "no line naming the interrupted recording"
grep -qF "Helyreállított fájl: $recovered" "$log" || fail "the recovered file is not $recovered"
[ -s "$recovered" ] || fail "no $recovered"
[ "$(ls -A "$desktop" | wc -l)" -eq 1 ] || fail "the Desktop holds: $(ls -A "$desktop")"

probe() { ffprobe -v error -select_streams "$1" -show_entries stream=codec_name -of csv=p=0 "$recovered"; }
[ "$(probe v)" = h264 ] || fail "video tracks: '$(probe v)', not one H.264 track"
[ "$(probe a)" = aac ] || fail "sound tracks: '$(probe a)', not one AAC track"
duration=$(ffprobe -v error -select_streams v:0 -show_entries stream=duration -of csv=p=0 "$recovered")
echo "recovered video: $duration s of a recording killed after $killed s"
# All but the fragment in progress (2 s) and what the writer had not yet encoded; not more than
# the time from the key to the kill, give or take a second (on a loaded machine the first recorded
# picture may have been taken a moment before the start).
awk -v d="$duration" -v k="$killed" -v p="$since_press" \
  'BEGIN { exit !(d >= 5 && d >= k - 4 && d <= p + 1) }' ||
  fail "the recovered video holds $duration s of $killed s"
level=$(tone_level "$recovered" 440 1 "$(awk -v d="$duration" 'BEGIN { print d - 0.5 }')")
echo "tone level (RMS) of the system sound's 440 Hz: $level"
awk -v l="$level" 'BEGIN { exit !(l > 0.05) }' || fail "the tone is missing from the recovered video ($(sound_summary "$recovered"))"

leftovers=$(ls -A "$work_folder")
[ -z "$leftovers" ] || fail "the work folder still holds: $leftovers"
echo "ok"
