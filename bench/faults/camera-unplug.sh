#!/usr/bin/env bash
# The camera is pulled out in the middle of a recording and plugged in again 4 s later. The bench
# has no camera hardware: the test-pattern camera is unplugged through ORBELLINE_FAKE_CAMERA_PLUG
# (the camera is plugged in while that file exists), which the program hears the way it hears a
# real camera node leaving (a hot-plug event) while the running camera stops delivering. The whole
# program records the test-pattern camera, the system sound, the microphone and the camera
# microphone; the screen picture must go on, the camera must be logged as gone and back and show
# in the recording again, and no sound track may notice.
#
# usage: bench/faults/camera-unplug.sh [BUILD_DIR]   (or BUILD_DIR=...; default ./build)
# Runs on ORBELLINE_BENCH_DIR's bench when set, else on a private bench of its own. Prints the
# outcome and the seconds lost; exit status 0 when everything held, 1 when not, 77 when the tools
# are missing.
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

export ORBELLINE_FAKE_CAMERA_PLUG=$run_dir/camera-plugged-in
touch "$ORBELLINE_FAKE_CAMERA_PLUG"
record_three_sources
sleep 6
unplugged=$(now)
rm "$ORBELLINE_FAKE_CAMERA_PLUG"
wait_logged 5 "Kamera lekapcsolódott: Test Pattern Camera" || fail "the camera's leaving was not noticed"
sleep 4
touch "$ORBELLINE_FAKE_CAMERA_PLUG"
plugged=$(now)
echo "camera away $(at "$unplugged")–$(at "$plugged") s"
wait_logged 5 "Kamera visszajött: Test Pattern Camera" || fail "the camera's return was not noticed"
stop_after_fault "the camera" "Kamera (lekapcsolódott|visszajött|nem küld|nem ad|képe)|Kamera: "

report_file
# The camera's corner of the picture (the small picture sits bottom right): its mean brightness
# each second shows whether the camera's bars are in it.
corner() {
  ffmpeg -v error -ss "$1" -i "$video" -frames:v 1 -vf "crop=480:270:1440:810,signalstats,metadata=print:key=lavfi.signalstats.YAVG:file=-" -f null - |
    sed -n 's/.*YAVG=//p' | head -n1
}
before=$(corner 3); during=$(corner "$(awk -v a="$(at "$unplugged")" 'BEGIN { print a + 2.5 }')")
after=$(corner "$(awk -v a="$(at "$plugged")" 'BEGIN { print a + 2.5 }')")
echo "  camera corner brightness: before $before, while unplugged $during, after $after"
awk -v b="$before" -v d="$during" -v a="$after" 'BEGIN { exit !(b - d > 10 && a - d > 10) }' ||
  fail "the camera's picture did not go and come back in the recording"
report_tracks "$(at "$unplugged")" "$(at "$plugged")"
echo "ok"
