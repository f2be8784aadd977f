#!/usr/bin/env bash
# The sound server is stopped in the middle of a recording and started again 2 s later (the way
# scripts/testbench.sh starts it: same script, runtime folder and socket), as a crash or a restart
# of the session's sound server would do. The whole program records the test-pattern camera, the
# system sound, the microphone and the camera microphone (a tone each); it must go on recording the
# picture, log the loss and the return of each sound source, take each source back by itself with
# silence for the gap at the right time, and stop and finish by its key.
#
# usage: bench/faults/sound-server-restart.sh [BUILD_DIR]   (or BUILD_DIR=...; default ./build)
# Runs on ORBELLINE_BENCH_DIR's bench when set, else on a private bench of its own. Prints the
# outcome and the seconds lost per track; exit status 0 when everything held, 1 when not, 77 when
# the tools are missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

record_three_sources
sleep 6
bench_dir=$ORBELLINE_BENCH_DIR
killed=$(now)
PULSE_SERVER=$PULSE_SERVER pactl exit 2>/dev/null || true
bash "$root/scripts/testbench.sh" sound-stop "$bench_dir" >/dev/null
sleep 2
bash "$root/scripts/testbench.sh" sound-start "$bench_dir" >/dev/null
server_back=$(now)
play_tones
players_back=$(now)
echo "sound server away $(at "$killed")–$(at "$server_back") s, tones back at $(at "$players_back") s"

wait_logged 20 "Rendszerhang-figyelő újra fut" || fail "the system sound did not come back"
wait_for 20 grep -qF "Mikrofon újra fut: Bench Microphone" "$log" ||
  fail "the microphone did not come back"
wait_for 20 grep -qF "Mikrofon újra fut: Bench Four Channel Microphone" "$log" ||
  fail "the camera microphone did not come back"
stop_after_fault "the sound sources" \
  "Rendszerhang-figyelő|Mikrofon (leállt|újra fut|nem indult)|visszakapcsolva"

report_file
report_tracks "$(at "$killed")" "$(at "$server_back")" "system_sound:$(at "$system_back")" \
  "microphone:$(at "$mic_back")" "camera_microphone:$(at "$camera_mic_back")"
echo "ok"
