#!/usr/bin/env bash
# The microphone is pulled out in the middle of a recording (its source module unloaded, as a USB
# microphone leaving looks to PulseAudio) and plugged in again 2 s later (the same module loaded
# again: the same name, a new index). The whole program records the test-pattern camera, the
# system sound, the microphone and the camera microphone (a tone each); the microphone's track must
# go on after the gap, in sync, with the re-attach logged, and the other tracks must not notice.
#
# usage: bench/faults/mic-unplug.sh [BUILD_DIR]   (or BUILD_DIR=...; default ./build)
# Runs on ORBELLINE_BENCH_DIR's bench when set, else on a private bench of its own. Prints the
# outcome and the seconds lost per track; exit status 0 when everything held, 1 when not, 77 when
# the tools are missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

mic_module_args=$(sed -n 's/^load-module module-remap-source \(source_name=bench_mic2 .*\)$/\1/p' \
  "$ORBELLINE_BENCH_DIR/bench.pa")
[ -n "$mic_module_args" ] || fail "the bench's script has no bench_mic2"
mic_module() {
  pactl list short modules | awk '$2 == "module-remap-source" && /source_name=bench_mic2 / { print $1 }'
}
restore_mic() { [ -n "$(mic_module)" ] || pactl load-module module-remap-source "$mic_module_args" >/dev/null || true; }
at_exit restore_mic

# The reference, measured in the same sitting: how long the bench's microphone itself takes, once
# plugged in, before it delivers sound to anyone (a remap source on a null sink's monitor hands
# out nothing for about its first two seconds: a 4 s parecord from right after the load gets less).
pactl unload-module "$(mic_module)"
pactl load-module module-remap-source "$mic_module_args" >/dev/null
timeout 4 parecord --device="$ORBELLINE_BENCH_MIC2" --file-format=wav "$run_dir/reference.wav" || true
device_start=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$run_dir/reference.wav" |
  awk '{ s = 4 - $1; printf "%.1f", s < 0 ? 0 : s }')
echo "the bench microphone delivers its first sound $device_start s after it is plugged in (parecord)"

record_three_sources
sleep 6
unplugged=$(now)
pactl unload-module "$(mic_module)"
sleep 2
pactl load-module module-remap-source "$mic_module_args" >/dev/null
plugged=$(now)
echo "microphone away $(at "$unplugged")–$(at "$plugged") s"
wait_for 20 grep -qE "Mikrofon (újra fut|visszakapcsolva felvétel közben): Bench Microphone" "$log" ||
  fail "the microphone did not come back"
stop_after_fault "the microphone" "Mikrofon|visszakapcsolva"
grep -qF "Mikrofon visszakapcsolva felvétel közben: Bench Microphone" "$log" ||
  fail "no \"Mikrofon visszakapcsolva felvétel közben\" line"

report_file
report_tracks "$(at "$unplugged")" "$(at "$plugged")" \
  "microphone:$(awk -v t="$(at "$plugged")" -v s="$device_start" 'BEGIN { print t + s }')"
echo "ok"
