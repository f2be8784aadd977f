#!/usr/bin/env bash
# The picture delay measured from claps, on the bench: the test-pattern camera's bars meet at every
# whole second of CLOCK_MONOTONIC (ORBELLINE_FAKE_CAMERA_CLAP_MS=1000) and orbelline-syncmark plays
# a click into the bench microphone D ms after each meeting. "orbelline-live --clapsync 6" must log
# "Tapsos szinkron: " with a delay that, with the camera's own lag into the recording it logs beside
# it taken out, gives D back within 20 ms, and store it for the camera and microphone pair; a
# recording made with that delay (orbelline-record, the camera as the main picture) must have the
# clap's sound and picture within one frame and 10 ms of each other (orbelline-syncread --claps;
# clicks the marker played late are left out). The recording is another engine start, whose camera
# lag may differ from the measurement's by up to a frame; the 10 ms are the microphone time line's
# own error (docs/sync.md).
#
# CLAP_DELAYS="0 80 200" runs a table (bench/clapsync.sh does); CI runs D = 80. Prints one line per
# D: D, measured, spread, the lag, and the recording's offsets.
set -euo pipefail
. "${ORBELLINE_SOURCE_DIR:?}/tests/support/whole_program.sh"
bin=${ORBELLINE_BINARY_DIR:?}/src
for tool in orbelline-syncmark orbelline-record orbelline-syncread; do
  [ -x "$bin/$tool" ] || { echo "SKIP: $tool is not built"; exit 77; }
done
export ORBELLINE_FAKE_CAMERA_CLAP_MS=1000
marker_pid=""
stop_marker() { [ -n "$marker_pid" ] && kill "$marker_pid" 2>/dev/null; wait "$marker_pid" 2>/dev/null || true; marker_pid=""; }
trap 'stop_marker; stop_everything' EXIT

# clicks D COUNT FILE: D ms after each whole second, into the microphone's feed, in the background;
# returns once the marker has played two clicks (a new playback stream's clock is off by up to a
# second at first, and its first clicks can come late).
clicks() {
  "$bin/orbelline-syncmark" --sink "$ORBELLINE_BENCH_MIC2_FEED" --count "$2" --lead-in 2 \
    --every-ms 1000 --offset-ms "$1" --flash-ms 0 >"$3" 2>&1 &
  marker_pid=$!
  wait_for 20 grep -q "^mark=2 " "$3" || fail "the marker plays no clicks: $(cat "$3")"
}

late_clicks() { grep -c "underflow=1" "$1" || true; }

for D in ${CLAP_DELAYS:-80}; do
  # A measurement during which the marker played clicks late (its own stream ran dry on a busy
  # machine) is the bench's fault, not the measurement's: it is taken once more then.
  for attempt in 1 2; do
    rm -f "$log" "$settings"
    printf '{"micUID": "%s", "micOn": true, "systemOn": false, "cameraSoundOn": false}\n' \
      "$ORBELLINE_BENCH_MIC2" >"$settings"
    clicks "$D" 40 "$run_dir/marks-live-$D.txt"
    began=$(now)
    timeout 180 "$program" --camera "Test Pattern" --clapsync 6 --quit >"$run_dir/program-$D.out" 2>&1 ||
      fail "orbelline-live --clapsync ended with status $?"
    stop_marker
    [ "$(late_clicks "$run_dir/marks-live-$D.txt")" -eq 0 ] && break
    grep -qF "Tapsos szinkron: nem sikerült" "$log" || break
    echo "D=$D: the marker played $(late_clicks "$run_dir/marks-live-$D.txt") clicks late; measuring again"
  done
  line=$(grep -F "Tapsos szinkron: " "$log" | tail -n1 || true)
  [ -n "$line" ] || fail "no 'Tapsos szinkron: ' line"
  result_s=$(awk -v a="$began" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }')
  [[ "$line" =~ Tapsos\ szinkron:\ ([-+][0-9]+)\ ms\ \(([0-9]+)\ pár,\ szórás\ ([0-9]+)\ ms,\ mért\ ([-+0-9.]+)\ ms,\ a\ kamera\ képe\ ([-+0-9.]+)\ ms ]] ||
    fail "D=$D: no measurement: $line ($(grep -F "Tapsok: " "$log" | tail -n1 | sed 's/^.*Tapsok: //');" \
      "clicks the marker played late: $(late_clicks "$run_dir/marks-live-$D.txt"))"
  applied=${BASH_REMATCH[1]} pairs=${BASH_REMATCH[2]} spread=${BASH_REMATCH[3]}
  measured=${BASH_REMATCH[4]} lag=${BASH_REMATCH[5]}
  # delay = lag − D (the sound must move by the camera's lag, less the click's own lateness).
  recovered=$(awk -v m="$measured" -v l="$lag" 'BEGIN { printf "%.1f", l - m }')
  awk -v r="$recovered" -v d="$D" 'BEGIN { exit !(r - d <= 20 && d - r <= 20) }' ||
    fail "D=$D: the measurement gives D=$recovered ms ($line)"
  # A delay equal to the one in use (0, none remembered yet) changes nothing and stores nothing.
  [ "${applied#[-+]}" = 0 ] ||
    { grep -qF "\"soundSyncBySetup\"" "$settings" && grep -qE "\|$ORBELLINE_BENCH_MIC2\": *${applied#+}(\.0)?,?\$" "$settings"; } ||
    fail "D=$D: the delay $applied was not stored for the pair: $(cat "$settings")"

  clicks "$D" 16 "$run_dir/marks-rec-$D.txt"
  "$bin/orbelline-record" --seconds 9 --out "$run_dir/clap-$D.mov" --camera "Test Pattern" \
    --mic "$ORBELLINE_BENCH_MIC2" --delay "$applied" --main camera --finalize "$run_dir/clap-$D.mp4" \
    >"$run_dir/record-$D.out" 2>&1 || fail "D=$D: orbelline-record failed: $(cat "$run_dir/record-$D.out")"
  stop_marker
  # Clicks the marker reports as played late (its own stream ran dry on a busy machine) are left
  # out, as in the picture-sound sync test.
  start=$(sed -n 's/^sessionStartNs=//p' "$run_dir/record-$D.out")
  read_status=0
  "$bin/orbelline-syncread" "$run_dir/clap-$D.mp4" --claps --expect 5 --min-ms -43.4 --max-ms 43.4 \
    --marks "$run_dir/marks-rec-$D.txt" --session-start "$start" >"$run_dir/read-$D.out" 2>&1 ||
    read_status=$?
  offsets=$(grep -E "^(pairs|medianMs|minMs|maxMs)=" "$run_dir/read-$D.out" | tr '\n' ' ')
  echo "D=$D measured=$measured applied=$applied pairs=$pairs spread=$spread lag=$lag recovered=$recovered resultAfterS=$result_s recording: $offsets"
  [ "$read_status" -eq 0 ] || fail "D=$D: the recording's clap sound and picture are not within a frame and 10 ms: $(cat "$run_dir/read-$D.out")"
done
