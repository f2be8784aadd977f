# Sourced by the fault scripts of bench/faults that stop the program's way out (a full disk, a
# missing Desktop, a quit signal, a lost display, an unwritable settings file): the whole program
# on the bench recording the test-pattern camera, the system sound (440 Hz into the output), the
# microphone (1000 Hz into bench_mic2) and the camera microphone (660 Hz into bench_mic4).
#
#   the build folder: ORBELLINE_BINARY_DIR, else the first argument, else BUILD_DIR, else build/
#   the bench: ORBELLINE_BENCH_DIR when set (CTest's bench fixture, bench/faults.sh), else a
#   private one that is stopped when the script ends
#
#   record_three_sources     settings for the three sources, tones, program, Ctrl+Alt+R
#                            (sets $work_movie, $started)
#   track_seconds FILE       one line per stream: "video 12.3", "sound1 12.1", … (ffprobe)
#   lost_in MOVIE UNTIL      "picture_lost=… system_lost=… mic_lost=… cameramic_lost=…": how far
#                            each track falls short of UNTIL seconds (what was captured)
#   plays_to_end FILE        decodes the whole file; true when nothing is damaged
#   result KEY=VALUE...      the one line bench/faults.sh collects: "RESULT …"
fault_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ORBELLINE_SOURCE_DIR=${ORBELLINE_SOURCE_DIR:-$fault_root}
if [ -z "${ORBELLINE_BINARY_DIR:-}" ]; then
  ORBELLINE_BINARY_DIR=${1:-${BUILD_DIR:-$fault_root/build}}
  export ORBELLINE_BINARY_DIR=$(cd "$ORBELLINE_BINARY_DIR" && pwd)
fi
own_fault_bench=""
if [ -z "${ORBELLINE_BENCH_DIR:-}" ] || [ ! -f "$ORBELLINE_BENCH_DIR/env" ]; then
  own_fault_bench=$(mktemp -d /tmp/orbelline-fault-bench-XXXXXX)
  bash "$fault_root/scripts/testbench.sh" start "$own_fault_bench" >/dev/null
  export ORBELLINE_BENCH_DIR=$own_fault_bench
fi
. "$fault_root/tests/support/whole_program.sh"
# whole_program.sh's EXIT trap stops the program and the tray; the private bench goes after them.
stop_fault_bench() {
  stop_everything
  if [ -n "$own_fault_bench" ]; then
    bash "$fault_root/scripts/testbench.sh" stop "$own_fault_bench" >/dev/null 2>&1 || true
    rm -rf "$own_fault_bench"
  fi
}
trap stop_fault_bench EXIT

record_three_sources() {
  printf '{"cameraID": "test-pattern", "micUID": "%s", "micOn": true, "systemOn": true,
  "cameraSoundOn": true, "cameraSoundByCamera": {"test-pattern": "%s"}}\n' \
    "$ORBELLINE_BENCH_MIC2" "$ORBELLINE_BENCH_MIC4" >"$settings"
  play_tone 440 sink
  play_tone 1000 mic2
  play_tone 660 mic4
  start_program
  wait_logged 60 "Élő kép indult" || fail "the live picture did not start"
  start_by_key
  grep -qF "kamera hangja (" "$log" || fail "the recording does not take the camera microphone"
  work_movie="$work_folder/$(sed -n 's/.*Felvétel indul: \(.*\)$/\1/p' "$log" | tail -n1)"
}

track_seconds() {
  ffprobe -v error -show_entries stream=codec_type,duration -of csv=p=0 "$1" |
    awk -F, '$1 == "video" { print "video", $2 } $1 == "audio" { n++; print "sound" n, $2 }'
}

# A fragmented work movie keeps no durations in its header: each stream's last packet end.
stream_end() {
  ffprobe -v error -select_streams "$2" -show_entries packet=pts_time,duration_time -of csv=p=0 "$1" |
    awk -F, '{ e = $1 + $2; if (e > m) m = e } END { printf "%.2f", m + 0 }'
}

lost_in() {
  local movie=$1 until=$2 stream name out="" end
  for stream in v:0 a:0 a:1 a:2; do
    case $stream in v:0) name=picture ;; a:0) name=system ;; a:1) name=mic ;; a:2) name=cameramic ;; esac
    end=$(stream_end "$movie" "$stream")
    out+=" ${name}_lost=$(awk -v u="$until" -v e="$end" 'BEGIN { l = u - e; printf "%.1f", l < 0 ? 0 : l }')"
  done
  echo "${out# }"
}

plays_to_end() {
  [ -z "$(ffmpeg -v error -i "$1" -f null - 2>&1 | grep -v '^\s*$' | head -n3)" ]
}

result() { echo "RESULT $*"; }

# stop_by_key: Ctrl+Alt+R; sets $stopped and $recorded (seconds from the start line to the key).
stop_by_key() {
  xdotool key ctrl+alt+r
  stopped=$(now)
  recorded=$(awk -v a="$started" -v b="$stopped" 'BEGIN { printf "%.2f", b - a }')
}
# The file a log line names: "<text><path>".
logged_path() { sed -n "s/.*$1\(.*\)$/\1/p" "$log" | tail -n1; }
# decoded_seconds MOVIE: seconds of picture that decode from a movie that may be cut short (a work
# movie left by a fault ends inside its last fragment: the demuxer reads up to the cut).
decoded_seconds() {
  ffmpeg -v error -i "$1" -map v:0 -f null - -progress pipe:1 2>/dev/null |
    awk -F= '$1 == "frame" { f = $2 } END { printf "%.2f", f / 30 }'
}
