# Sourced by the fault scripts (bench/faults/*.sh, which the fault end-to-end tests run): the whole
# program on a test bench recording the test-pattern camera and three sound sources, each playing a
# tone of its own so that each can be followed in the finished file (which mixes them into one
# track), and what the scripts read from the file a fault leaves (finished, kept or recovered).
# Tones: system sound 440 Hz into the output, microphone 1000 Hz into bench_mic2, camera
# microphone 700 Hz into bench_mic4.
#
#   the build folder: the first argument, else ORBELLINE_BINARY_DIR, else BUILD_DIR, else build/
#   the bench: ORBELLINE_BENCH_DIR when set (CTest's bench fixture, bench/faults.sh), else a
#   private one that is stopped when the script ends
#
# The recording
#   record_three_sources  settings for the three sources, the tones, the program, the live picture
#                         and a recording by Ctrl+Alt+R (sets $started, $work_movie)
#   play_tones            the three tones (again, after the sound server came back); sets
#                         $system_back, $mic_back, $camera_mic_back
#   at [TIME]             seconds since the recording started (default: now)
#   stop_by_key           Ctrl+Alt+R (sets $stopped and $recorded: seconds from the start to it)
#   finished_file SECONDS WHY   the "Kész fájl: " line within SECONDS (else fails with WHY), the
#                         one MP4 on the Desktop (sets $video)
#   stop_after_fault WHAT PATTERN   5 s more of recording (the program must still run), then
#                         stop_by_key and finished_file; prints the log lines about WHAT (those
#                         matching the extended regular expression PATTERN)
#   wait_program_gone SECONDS SINCE   true once the program ended within SECONDS; sets
#                         $ended_after (seconds since SINCE)
#   recover_at_next_start the program again on an empty log: it must recover the work movie into
#                         a file that decodes to its end (sets $recovered, $plays)
#   at_exit COMMAND       run when the script ends, before the program and the bench are stopped
# What a file kept
#   read_finished_file    $video against $recorded: sets $duration, $lost (how far the file falls
#                         short) and $plays; fails when it does not decode to its end
#   track_seconds FILE    one line per stream: "video 12.3", "sound1 12.1", … (ffprobe)
#   lost_in MOVIE UNTIL   "picture_lost=… system_lost=… mic_lost=… cameramic_lost=…": how far each
#                         track of a work movie falls short of UNTIL seconds (what was captured)
#   plays_to_end FILE     decodes the whole file; true when nothing is damaged
#   decoded_seconds MOVIE seconds of picture that decode from a movie that may be cut short
#   logged_path TEXT      the file the last log line "<TEXT><path>" names
#   report_file           $video: its length against $recorded (±1.5 s), its frames, decodes to the end
#   report_tracks FROM TO [NAME:BACK]...   the picture's empty slots and each track's silent
#                         spans; the named tracks (system_sound, microphone, camera_microphone)
#                         were cut off by the fault from FROM until BACK, the others not at all
#                         (seconds since the start). Fails when a track lost more than 1.5 s
#                         beyond that and beyond what the load costs it elsewhere in the file.
#   result KEY=VALUE...   the one line bench/faults.sh collects: "RESULT …"
fault_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ORBELLINE_SOURCE_DIR=${ORBELLINE_SOURCE_DIR:-$fault_root}
fault_build=${1:-${ORBELLINE_BINARY_DIR:-${BUILD_DIR:-$fault_root/build}}}
[ -x "$fault_build/src/orbelline-live" ] ||
  { echo "SKIP: no orbelline-live in $fault_build (build it first)"; exit 77; }
export ORBELLINE_BINARY_DIR=$(cd "$fault_build" && pwd)

own_fault_bench=""
if [ -z "${ORBELLINE_BENCH_DIR:-}" ] || [ ! -f "$ORBELLINE_BENCH_DIR/env" ]; then
  own_fault_bench=$(mktemp -d /tmp/orbelline-fault-bench-XXXXXX)
  bash "$fault_root/scripts/testbench.sh" start "$own_fault_bench" >/dev/null
  export ORBELLINE_BENCH_DIR=$own_fault_bench
fi
. "$fault_root/tests/support/whole_program.sh"

# What a script undoes of its fault runs first; then the program and the tray go
# (whole_program.sh), then a private bench.
fault_cleanups=()
at_exit() { fault_cleanups+=("$1"); }
end_fault_run() {
  local cleanup
  for cleanup in "${fault_cleanups[@]}"; do eval "$cleanup" 2>/dev/null || true; done
  stop_everything
  if [ -n "$own_fault_bench" ]; then
    bash "$fault_root/scripts/testbench.sh" stop "$own_fault_bench" >/dev/null 2>&1 || true
    rm -rf "$own_fault_bench"
  fi
}
trap end_fault_run EXIT

readonly system_hz=440 mic_hz=1000 camera_mic_hz=700

play_tones() {
  play_tone "$system_hz" sink; system_back=$(now)
  play_tone "$mic_hz" mic2; mic_back=$(now)
  play_tone "$camera_mic_hz" mic4; camera_mic_back=$(now)
}

record_three_sources() {
  printf '{"cameraID": "test-pattern", "micUID": "%s", "micOn": true, "systemOn": true,
  "cameraSoundOn": true, "cameraSoundByCamera": {"test-pattern": "%s"}}\n' \
    "$ORBELLINE_BENCH_MIC2" "$ORBELLINE_BENCH_MIC4" >"$settings"
  play_tones
  start_program
  wait_logged 60 "Élő kép indult" || fail "the live picture did not start"
  start_by_key
  grep -qF "mikrofon (Bench Microphone), kamera hangja (Bench Four Channel Microphone)" "$log" ||
    fail "the recording does not take the three sound sources"
  work_movie="$work_folder/$(sed -n 's/.*Felvétel indul: \(.*\)$/\1/p' "$log" | tail -n1)"
}

at() { awk -v a="$started" -v b="${1:-$(now)}" 'BEGIN { printf "%.2f", b - a }'; }

stop_by_key() {
  xdotool key ctrl+alt+r
  stopped=$(now)
  recorded=$(at "$stopped")
}

logged_path() { sed -n "s/.*$1\(.*\)$/\1/p" "$log" | tail -n1; }

finished_file() {
  wait_logged "$1" "Kész fájl: " || fail "$2"
  video=$(logged_path "Kész fájl: ")
  [ "$(dirname "$video")" = "$desktop" ] || fail "the finished file is not on the Desktop: $video"
  [ -s "$video" ] || fail "no $video"
  local movies
  movies=$(find "$desktop" -maxdepth 1 -name '*.mp4' | wc -l)
  [ "$movies" -eq 1 ] || fail "expected one MP4 on the Desktop, found: $(ls "$desktop")"
}

stop_after_fault() {
  sleep 5
  program_runs || fail "the program ended"
  stop_by_key
  finished_file 90 "Ctrl+Alt+R did not finish the recording within 90 s"
  echo "finished $(seconds_since "$stopped") s after the stop key: $(basename "$video")"
  echo "--- log lines about $1"
  grep -E "$2" "$log" | cut -d' ' -f3- | sed 's/^/  /'
}

program_gone() { ! program_runs; }
wait_program_gone() {
  wait_for "$1" program_gone || return 1
  ended_after=$(seconds_since "$2")
  program_pid=""
}

plays_to_end() {
  [ -z "$(ffmpeg -v error -i "$1" -f null - 2>&1 | grep -v '^\s*$' | head -n3)" ]
}

read_finished_file() {
  plays_to_end "$video" && plays=yes || plays=no
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
  lost=$(awk -v r="$recorded" -v d="$duration" 'BEGIN { l = r - d; printf "%.1f", l < 0 ? 0 : l }')
  echo "finished: $(basename "$video"), $duration s of $recorded s recorded, decodes to the end: $plays"
  [ "$plays" = yes ] || fail "the finished file does not decode to its end"
}

recover_at_next_start() {
  : >"$log"
  start_program
  wait_logged 90 "Helyreállított fájl: " || fail "the next start did not recover the work movie"
  recovered=$(logged_path "Helyreállított fájl: ")
  [ -s "$recovered" ] || fail "no recovered file $recovered"
  [ ! -e "$work_movie" ] || fail "the work movie stayed after its recovery"
  plays_to_end "$recovered" && plays=yes || plays=no
  echo "recovered: $(basename "$recovered"), $(ffprobe -v error -show_entries format=duration \
    -of csv=p=0 "$recovered") s, decodes to the end: $plays"
  [ "$plays" = yes ] || fail "the recovered file does not decode to its end"
}

result() { echo "RESULT $*"; }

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

# A work movie left by a fault ends inside its last fragment: the demuxer reads up to the cut.
decoded_seconds() {
  ffmpeg -v error -i "$1" -map v:0 -f null - -progress pipe:1 2>/dev/null |
    awk -F= '$1 == "frame" { f = $2 } END { printf "%.2f", f / 30 }'
}

# tone_spans FILE HZ: the spans in which the tone is absent, one "FROM TO" line per span, in
# tenths of a second of the file's time.
tone_spans() {
  ffmpeg -v error -i "$1" -map a:0 -ac 1 -ar 8000 -f s16le - |
    od -An -v -td2 -w2 |
    awk -v f="$2" 'BEGIN { c = 2 * cos(2 * 3.141592653589793 * f / 8000); block = 800 }
      # Goertzel over 0.1 s blocks; a block below 0.03 RMS holds no tone.
      { s = $1 / 32768 + c * s1 - s2; s2 = s1; s1 = s; n++
        if (n == block) { p = s1 * s1 + s2 * s2 - c * s1 * s2; rms = p > 0 ? sqrt(2 * p) / n : 0
                          quiet = rms < 0.03
                          if (quiet && from < 0) from = i
                          if (!quiet && from >= 0) { print from, i; from = -1 }
                          i++; n = 0; s1 = 0; s2 = 0 } }
      BEGIN { from = -1 }
      END { if (from >= 0) print from, i }'
}

report_file() {
  grep -F "Munkafájl kész" "$log" | cut -d' ' -f3- | sed 's/^/  /'
  ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$video" |
    sort -n >"$run_dir/frames.txt"
  read_finished_file
  echo "--- the finished file: $duration s for $recorded s recorded, $(wc -l <"$run_dir/frames.txt") frames"
  awk -v d="$duration" -v r="$recorded" 'BEGIN { exit !(d > r - 1.5 && d < r + 1.5) }' ||
    fail "the file lasts $duration s for a recording of $recorded s"
  echo "  plays to the end: yes"
}

# picture_lost FROM TO: the seconds of frame slots left empty (a frame shows longer than 1.5 slots)
# while the fault lasted (FROM–TO plus 2 s) and, for comparison, per the same length elsewhere
# (what the machine's load costs anyway); sets picture_lost and picture_lost_elsewhere.
picture_lost() {
  read -r picture_lost picture_lost_elsewhere < <(awk -v a="$1" -v b="$(awk -v t="$2" 'BEGIN { print t + 2 }')" '
    NR > 1 { gap = $1 - last - 1 / 30
             if (gap > 0.5 / 30) { mid = ($1 + last) / 2; if (mid >= a && mid < b) inside += gap; else outside += gap } }
    { last = $1 }
    END { total = last; w = b - a; rest = total - w
          printf "%.1f %.1f\n", inside, (rest > 0 ? outside * w / rest : 0) }' "$run_dir/frames.txt")
  echo "  picture: $picture_lost s of frame slots empty during the fault, $picture_lost_elsewhere s per as long elsewhere"
}

# track_lost HZ FROM TO A B: prints the silent spans (stderr), then "SILENT LOST ELSEWHERE": all
# silence; the silence near the fault (A - 0.5 s to B + 2 s) outside the span FROM–TO the fault
# forced (empty when FROM = TO); and the silence away from the fault, in seconds per minute (what
# the machine's load costs anyway). The first and the last half second are left out (the mix's
# edges).
track_lost() {
  local d
  d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
  tone_spans "$video" "$1" | awk -v a="$2" -v b="$3" -v wa="$4" -v wb="$5" -v d="$d" '
    function overlap(s, e, x, y) { o = (e < y ? e : y) - (s > x ? s : x); return o > 0 ? o : 0 }
    { s = $1 / 10; e = $2 / 10
      if (e <= 0.5 || s >= d - 0.5) next
      printf "    silent %6.1f–%6.1f s\n", s, e > "/dev/stderr"
      silent += e - s
      near = overlap(s, e, wa - 0.5, wb + 2)
      lost += near - overlap(s, e, a, b); away += (e - s) - near }
    END { rest = d - 1 - (wb + 2.5 - wa)
          printf "%.1f %.1f %.1f", silent + 0, lost + 0, (rest > 0 ? away * 60 / rest : 0) }'
}

report_tracks() {
  local from=$1 to=$2; shift 2
  picture_lost "$from" "$to"
  local summary="" worst=0 name hz a b back result silent lost elsewhere cut
  echo "--- sound tracks"
  for track in "system_sound:$system_hz" "microphone:$mic_hz" "camera_microphone:$camera_mic_hz"; do
    name=${track%%:*}; hz=${track##*:}; a=0; b=0; back=$to
    for cut in "$@"; do [ "${cut%%:*}" = "$name" ] && { a=$from; b=${cut##*:}; back=$b; }; done
    echo "  ${name//_/ } ($hz Hz), cut off by the fault $a–$b s:"
    result=$(track_lost "$hz" "$a" "$b" "$from" "$(awk -v x="$back" -v y="$to" 'BEGIN { print (x > y ? x : y) }')" 2>"$run_dir/spans.txt")
    cat "$run_dir/spans.txt"
    read -r silent lost elsewhere <<<"$result"
    echo "    silent $silent s in all; lost at the fault beyond what it forced: $lost s; elsewhere $elsewhere s a minute"
    summary+=" ${name}_silent=$silent ${name}_lost=$lost ${name}_elsewhere_per_min=$elsewhere"
    # Beyond the fault a track may lose what the machine's load costs it anyway near the fault
    # (its silence away from the fault, per as long as the window looked at near the fault).
    worst=$(awk -v w="$worst" -v l="$lost" -v e="$elsewhere" -v n="$(awk -v x="$back" -v y="$to" -v f="$from" 'BEGIN { print (x > y ? x : y) + 2.5 - f }')" \
      'BEGIN { over = l - e * n / 60; print (over > w ? over : w) }')
  done
  result "picture_lost=$picture_lost picture_lost_elsewhere=$picture_lost_elsewhere$summary plays_to_end=yes"
  # The file's time and this script's clock agree to a few tenths of a second, and a source needs
  # up to about a second after its device is back (a new stream's first block can be slow).
  awk -v w="$worst" 'BEGIN { exit !(w <= 1.5) }' ||
    fail "a sound track lost $worst s beyond the fault and the load's share"
}
