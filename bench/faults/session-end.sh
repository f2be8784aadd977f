#!/usr/bin/env bash
# The desktop session ends in the middle of a recording, as a logout ends it: the program runs in
# the session of an XSMP session manager (tests/support/session/TestSessionManager.cpp), which asks
# it to save itself for a shutdown (SaveYourself: shutdown, any interaction, not fast), answers an
# interaction request if one comes, waits for SaveYourselfDone and sends Die. The recording must be
# stopped and saved as a quit during a recording saves it (the finished file on the Desktop, with
# the picture and the three sound sources), and the program must end within 20 s of the request:
# a session manager gives its clients some tens of seconds.
#
# One recording for each case:
#   both        a save of the program's data and its state: Qt asks for the data
#               (commitDataRequest), and the recording is saved before the program answers
#               SaveYourselfDone
#   local       a save of its state only: Qt asks for no data, so the recording is saved when Die
#               ends the main loop (aboutToQuit)
#   impatient   both, but the session manager sends Die 0.05 s after SaveYourself, in the middle
#               of the save: the exit ends the save request's wait, and the end of the main loop
#               waits for the save again
#
# usage: bench/faults/session-end.sh [BUILD_DIR]
#   SESSION_END_AFTER  seconds of recording before the session ends (default 5), to see whether a
#                      longer recording takes longer to save before the program can answer
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

manager=$ORBELLINE_BINARY_DIR/tests/orbelline-test-session-manager
[ -x "$manager" ] || { echo "SKIP: no $manager (build it first)"; exit 77; }
# session_event EVENT: the wall clock time of the session manager's first EVENT line.
session_event() { sed -n "s/^$1 .*at=\([0-9.]*\)$/\1/p" "$report" | head -n1; }
after() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# end_session CASE TYPE SAVE_TIMEOUT LOG_LINE...: a recording that the session's end (a save of
# TYPE, Die at the latest SAVE_TIMEOUT seconds after it) stops, and the program's log lines that
# say which way it was saved.
end_session() {
  local case=$1 type=$2 timeout=$3 silences="" source silent line; shift 3
  echo "=== $case: the session ends with a save of type $type, Die at the latest $timeout s later"
  report="$run_dir/session-manager-$case.txt"
  program_launcher=("$manager" --report "$report" --save-type "$type" --save-timeout "$timeout" --)
  bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true
  [ ! -e "$log" ] || : >"$log"
  record_three_sources
  wait_for 20 grep -q "^initial_save_done " "$report" ||
    fail "the program did not register with the session manager: $(cat "$report")"
  sleep "${SESSION_END_AFTER:-5}"
  requested=$(now)
  recorded=$(at "$requested")
  kill -USR1 "$program_pid"
  wait_program_gone 60 "$requested" || fail "the program did not end within 60 s of the session's end"
  echo "session ended $recorded s into the recording; the program ended $ended_after s later"
  echo "--- the session manager"
  sed 's/^/  /' "$report"
  echo "--- the program's log about it"
  grep -E "munkamenet|Kilépés|Kész fájl|mentése" "$log" | cut -d' ' -f3- | sed 's/^/  /'
  for line in "$@"; do
    grep -qF "$line" "$log" || fail "no \"$line\" line: the recording was not saved that way"
  done
  if grep -qF "nem fejeződött be időben" "$log"; then fail "the save ran out of time"; fi
  grep -q "^save_yourself_done .*success=1" "$report" || fail "the program did not report its save as done"
  grep -q "^die " "$report" || fail "the session manager sent no Die"
  finished_file 1 "the session's end did not save the recording"
  [ ! -e "$work_movie" ] || fail "the work movie stayed after a finished file"
  read_finished_file
  [ "$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$video" | sort | tr '\n' ' ')" = "audio video " ] ||
    fail "the finished file does not hold one picture and one sound track"
  # The three sources in the mixed track: each tone's silence over the whole file.
  for source in "system_sound:$system_hz" "microphone:$mic_hz" "camera_microphone:$camera_mic_hz"; do
    silent=$(track_lost "${source##*:}" 0 0 "$recorded" "$recorded" 2>/dev/null | cut -d' ' -f1)
    echo "  ${source%%:*} (${source##*:} Hz): silent $silent s of $duration s"
    awk -v s="$silent" -v d="$duration" 'BEGIN { exit !(s < d / 2) }' ||
      fail "the ${source%%:*}'s tone is missing from the finished file"
    silences+=" ${source%%:*}_silent=$silent"
  done
  awk -v l="$lost" 'BEGIN { exit !(l < 1.5) }' || fail "$lost s of the recording are missing"
  awk -v e="$ended_after" 'BEGIN { exit !(e <= 20) }' ||
    fail "the program ended $ended_after s after the session's end, more than the 20 s allowed"
  result "fault=session-end case=$case save_type=$type seen=\"the program saves the recording and ends\" save_done_after=$(after "$requested" "$(session_event save_yourself_done)")s die_to_end=$(after "$(session_event die)" "$(session_event exited)")s end_after=${ended_after}s picture_lost=$lost sound_lost=$lost$silences plays_to_end=$plays"
  rm -f "$video"
}

end_session both both 30 "A munkamenet véget ér: a futó felvétel mentése"
end_session local local 30 "Kilépés felvétel közben: a felvétel mentése"
end_session impatient both 0.05 "A munkamenet véget ér: a futó felvétel mentése" \
  "A felvétel mentésére várást a kilépés szakította meg" "Kilépés felvétel közben: a felvétel mentése"
echo "ok"
