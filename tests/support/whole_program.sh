# Sourced by the end-to-end scripts that run the real orbelline-live on the test bench (CTest's
# bench fixture: Xvfb and the private PulseAudio server). It gives the program a private home
# (settings, work folder, log and Desktop below a temporary folder), a system tray (trayer) and the
# test-pattern camera, and offers helpers to start and stop it, wait for log lines, look at the
# tray and measure a tone in a video. Everything it starts is stopped when the script exits.
#
#   play_tone HZ TARGET      a tone into the output (sink) or a microphone feed (mic2), playing
#   start_by_key             starts a recording with Ctrl+Alt+R (sets $pressed and $started)
#   start_program            runs orbelline-live in the background (pid in $program_pid), through
#                            the command in the array program_launcher when one is set
#   kill_program SIGNAL      sends the signal and waits until the program is gone
#   wait_logged SECONDS TEXT waits until a log line contains TEXT (fixed text); false on time-out
#   tray_shows_item          true while the program's icon is docked in the tray
#   tone_level FILE HZ FROM TO   RMS amplitude of the HZ component of the video's sound in
#                                [FROM, TO) seconds (a full-scale sine gives about 0.707)
#   fail MESSAGE             prints the message and the log and exits 1
# KEEP_RUN=1 keeps the temporary folder (home, log, videos) for a look afterwards.
root=${ORBELLINE_SOURCE_DIR:?}
program=${ORBELLINE_BINARY_DIR:?}/src/orbelline-live
set -a; . "${ORBELLINE_BENCH_DIR:?}/env"; set +a

run_dir=$(mktemp -d /tmp/orbelline-program-XXXXXX)
program_pid=""
tray_pid=""
stop_everything() {
  [ -n "$program_pid" ] && kill -9 "$program_pid" 2>/dev/null || true
  [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null || true
  bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true
  [ -n "${KEEP_RUN:-}" ] || rm -rf "$run_dir"
}
trap stop_everything EXIT
trap "exit 1" INT TERM
# A tone an earlier test left playing in the background must not reach this test's recording.
bash "$root/scripts/bench-play.sh" quiet >/dev/null 2>&1 || true

export HOME="$run_dir/home" XDG_CONFIG_HOME="$run_dir/home/.config"
export XDG_DATA_HOME="$run_dir/home/.local/share" XDG_STATE_HOME="$run_dir/home/.local/state"
export XDG_RUNTIME_DIR="$run_dir/runtime"
export ORBELLINE_FAKE_CAMERA=1 QT_QPA_PLATFORM=xcb
# The tray is trayer's XEmbed tray; a session bus could offer Qt a StatusNotifier host instead.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE QT_QPA_PLATFORMTHEME DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME/Desktop" "$XDG_CONFIG_HOME/Orbelline Live" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
desktop="$HOME/Desktop"
work_folder="$XDG_DATA_HOME/Orbelline Live/Work"
settings="$XDG_CONFIG_HOME/Orbelline Live/settings.json"
log="$XDG_STATE_HOME/Orbelline Live/Orbelline Live.log"

fail() {
  echo "FAIL: $*" >&2
  echo "--- log" >&2
  cat "$log" >&2 2>/dev/null || true
  echo "--- program output" >&2
  cat "$run_dir"/program-*.out >&2 2>/dev/null || true
  exit 1
}

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds.
wait_for() {
  local limit=$(($1 * 10)); shift
  for ((i = 0; i < limit; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
wait_logged() { wait_for "$1" grep -qF -- "$2" "$log"; }
now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }

# The tray: trayer owns the tray selection once its panel window exists.
for tool in trayer xdotool xwininfo ffprobe ffmpeg; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
tray_pid=$!
tray_panel() { xdotool search --classname '^panel$' 2>/dev/null | head -n1; }
tray_up() { [ -n "$(tray_panel)" ]; }
wait_for 10 tray_up || fail "trayer did not come up"
panel_window=$(tray_panel)
# The program's icon is a window of class "orbelline-live" docked below trayer's panel.
tray_shows_item() {
  xwininfo -tree -id "$panel_window" 2>/dev/null | grep -qF '("orbelline-live" "Orbelline Live")'
}

# play_tone HZ TARGET: a 120 s tone into the bench's output (sink) or a microphone feed (mic2),
# playing once the server lists this player's own stream (a busy machine can be slow to start
# paplay; tried again then, after stopping the slow try: two players of one tone would add up with
# some phase between them and could all but cancel).
# (grep -c reads all of pactl's output: with -q, pactl could die of SIGPIPE and pipefail say no.)
playing() {
  [ "$(pactl list sink-inputs 2>/dev/null | grep -cF "application.process.id = \"$1\"" || true)" -gt 0 ]
}
play_tone() {
  local attempt player
  for attempt in 1 2 3; do
    # bench-play.sh execs paplay, so the background job's id is the player's.
    bash "$root/scripts/bench-play.sh" tone "$1" 120 "$2" >>"$run_dir/players.out" 2>&1 &
    player=$!
    wait_for 10 playing "$player" && return 0
    kill "$player" 2>/dev/null || true
  done
  fail "no tone plays into $2: $(cat "$run_dir/players.out")"
}

# start_by_key: Ctrl+Alt+R until the log says "Felvétel indul: " (pressed again only when the
# program answered that its picture was still starting); sets $pressed (the time of the press that
# started it) and $started (when the line was seen).
refusals() { grep -c "The picture is still starting" "$log" || true; }
start_by_key() {
  local attempt before
  for attempt in 1 2 3; do
    before=$(refusals)
    xdotool key ctrl+alt+r
    pressed=$(now)
    for ((i = 0; i < 200; i++)); do
      if grep -qF "Felvétel indul: " "$log"; then started=$(now); return 0; fi
      [ "$(refusals)" -gt "$before" ] && break
      sleep 0.1
    done
    sleep 1
  done
  fail "Ctrl+Alt+R did not start a recording"
}

runs=0
# A command that runs the program (given as its last argument) instead of running it directly, as
# a session manager does; $program_pid is then that command's.
program_launcher=()
start_program() {
  runs=$((runs + 1))
  "${program_launcher[@]}" "$program" >"$run_dir/program-$runs.out" 2>&1 &
  program_pid=$!
  disown "$program_pid"  # its end (a kill) is no job report
}
program_runs() { kill -0 "$program_pid" 2>/dev/null; }
# kill_program SIGNAL: sends it and waits until the program is gone.
kill_program() {
  kill "-$1" "$program_pid"
  local i
  for ((i = 0; i < 100; i++)); do program_runs || break; sleep 0.1; done
  program_runs && fail "the program did not end on SIG$1"
  program_pid=""
}

tone_level() {
  local file=$1 frequency=$2 from=$3 to=$4
  ffmpeg -v error -ss "$from" -t "$(awk -v a="$from" -v b="$to" 'BEGIN { print b - a }')" \
    -i "$file" -map a:0 -ac 1 -ar 8000 -f s16le - |
    od -An -v -td2 -w2 |
    awk -v f="$frequency" 'BEGIN { c = 2 * cos(2 * 3.141592653589793 * f / 8000); block = 2000 }
      # Goertzel over 0.25 s blocks (a few hertz wide, so a slightly resampled tone still counts),
      # the blocks'"'"' powers averaged.
      { s = $1 / 32768 + c * s1 - s2; s2 = s1; s1 = s; n++
        if (n == block) { p = s1 * s1 + s2 * s2 - c * s1 * s2; if (p > 0) sum += 2 * p / (n * n)
                          blocks++; n = 0; s1 = 0; s2 = 0 } }
      END { if (blocks == 0) { print 0; exit }
            printf "%.4f\n", sqrt(sum / blocks) }'
}
# The sound's mean and peak volume, for failure messages.
sound_summary() {
  ffmpeg -v info -nostats -i "$1" -map a:0 -af volumedetect -f null - 2>&1 |
    sed -n 's/.*\(mean_volume: .*\|max_volume: .*\)/\1/p' | tr '\n' ' '
}
