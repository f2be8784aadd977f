# Sourced by the fault scripts (bench/faults/*.sh): runs the whole program on a test bench with the
# test-pattern camera and three sound sources, each playing a tone of its own, so that each
# source's track can be followed in the finished file (which mixes them into one).
#
#   the build folder: the first argument, else BUILD_DIR, else <source>/build
#   the bench: ORBELLINE_BENCH_DIR when set (CTest's bench fixture), else a private one that is
#   stopped when the script ends
#
#   start_three_sources   settings (microphone bench_mic2, camera sound bench_mic4, system sound),
#                         the three tones, the program, the live picture and a recording by key
#   play_tones            the three tones (again, after the sound server came back)
#   stop_by_key           Ctrl+Alt+R and the finished file in $video (fails after 90 s)
#   tone_spans FILE HZ    the spans in which the tone is absent, one "FROM TO" line per span, in
#                         tenths of a second of the file's time
#   report_file           the finished file: its length against the time recorded, its frames,
#                         the seconds of picture lost, whether it decodes to the end
#   report_tracks FROM TO [NAME:BACK]...   the picture's empty slots and each track's silent
#                         spans; the named tracks (system_sound, microphone, camera_microphone)
#                         were cut off by the fault from FROM until BACK, the others not at all
#                         (seconds since the start). Fails when a track lost more than 1.5 s
#                         beyond that and beyond what the load costs it elsewhere in the file.
# Tones: system sound 440 Hz, microphone 1000 Hz, camera microphone 700 Hz.
fault_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export ORBELLINE_SOURCE_DIR=$fault_root
build_dir=${1:-${BUILD_DIR:-$fault_root/build}}
export ORBELLINE_BINARY_DIR=$(cd "$build_dir" && pwd)
[ -x "$ORBELLINE_BINARY_DIR/src/orbelline-live" ] ||
  { echo "SKIP: no orbelline-live in $ORBELLINE_BINARY_DIR (build it first)"; exit 77; }

own_bench=""
if [ -z "${ORBELLINE_BENCH_DIR:-}" ] || [ ! -f "$ORBELLINE_BENCH_DIR/env" ]; then
  own_bench=$(mktemp -d /tmp/orbelline-faultbench-XXXXXX)
  bash "$fault_root/scripts/testbench.sh" start "$own_bench" >/dev/null
  export ORBELLINE_BENCH_DIR=$own_bench
fi
stop_own_bench() {
  [ -n "$own_bench" ] || return 0
  bash "$fault_root/scripts/testbench.sh" stop "$own_bench" >/dev/null 2>&1 || true
  rm -rf "$own_bench"
}
. "$fault_root/tests/support/whole_program.sh"
trap 'stop_everything; stop_own_bench' EXIT

readonly system_hz=440 mic_hz=1000 camera_mic_hz=700

# Sets system_back, mic_back and camera_mic_back: when each tone was playing (the script's clock).
play_tones() {
  play_tone "$system_hz" sink; system_back=$(now)
  play_tone "$mic_hz" mic2; mic_back=$(now)
  play_tone "$camera_mic_hz" mic4; camera_mic_back=$(now)
}

start_three_sources() {
  printf '{"cameraID": "test-pattern", "micUID": "%s", "micOn": true, "systemOn": true,
  "cameraSoundOn": true, "cameraSoundByCamera": {"test-pattern": "%s"}}\n' \
    "$ORBELLINE_BENCH_MIC2" "$ORBELLINE_BENCH_MIC4" >"$settings"
  play_tones
  start_program
  wait_logged 40 "Élő kép indult" || fail "the live picture did not start"
  start_by_key
  grep -qF "mikrofon (Bench Microphone), kamera hangja (Bench Four Channel Microphone)" "$log" ||
    fail "the recording does not take the three sound sources"
}

stop_by_key() {
  xdotool key ctrl+alt+r
  stopped=$(now)
  wait_logged 90 "Kész fájl: " || fail "Ctrl+Alt+R did not finish the recording within 90 s"
  shopt -s nullglob
  local movies=("$desktop"/*.mp4)
  [ "${#movies[@]}" -eq 1 ] || fail "expected one MP4 on the Desktop, found: $(ls "$desktop")"
  video=${movies[0]}
}

# Seconds since the recording started (the "Felvétel indul" line was seen).
at() { awk -v a="$started" -v b="${1:-$(now)}" 'BEGIN { printf "%.2f", b - a }'; }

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
  recorded=$(at "$stopped")
  duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$video")
  grep -F "Munkafájl kész" "$log" | cut -d' ' -f3- | sed 's/^/  /'
  ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$video" |
    sort -n >"$run_dir/frames.txt"
  frames=$(wc -l <"$run_dir/frames.txt")
  echo "--- the finished file: $duration s for $recorded s recorded, $frames frames"
  awk -v d="$duration" -v r="$recorded" 'BEGIN { exit !(d > r - 1.5 && d < r + 1.5) }' ||
    fail "the file lasts $duration s for a recording of $recorded s"
  ffmpeg -v error -i "$video" -f null - 2>"$run_dir/decode.err" || true
  [ ! -s "$run_dir/decode.err" ] || fail "the file does not decode to the end: $(head -3 "$run_dir/decode.err")"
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

# report_tracks FROM TO [NAME:BACK]...: the named tracks ("system_sound", "microphone",
# "camera_microphone") were cut off by the fault from FROM until BACK (seconds since the start;
# their source was back then), the others not at all; TO ends the fault for the picture's count.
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
  echo "RESULT picture_lost=$picture_lost picture_lost_elsewhere=$picture_lost_elsewhere$summary plays_to_end=yes"
  # The file's time and this script's clock agree to a few tenths of a second, and a source needs
  # up to about a second after its device is back (a new stream's first block can be slow).
  awk -v w="$worst" 'BEGIN { exit !(w <= 1.5) }' ||
    fail "a sound track lost $worst s beyond the fault and the load's share"
}
