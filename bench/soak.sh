#!/usr/bin/env bash
# A long recording on the test bench, as a user recording a long talk would make it: 1080p at
# FPS (default 30) with the test-pattern camera in the corner and three sound sources (system
# sound, the microphone bench_mic2, the camera microphone bench_mic4), for MINUTES (default 60).
# Meanwhile orbelline-syncmark flashes the screen every ~5 s and clicks into the system sound and
# the microphone at the same host time, so the same recording also gives the drift of both sound
# paths against the picture over the whole run.
#
#   bench/soak.sh [MINUTES]
#
# Env: BUILD_DIR (default build/), FPS, WORK (the folder for everything, default a new one under
# /tmp; it is kept), SAMPLE_SECONDS (default 10), MARKER_BUFFER_MS (the marker's --buffer-ms, default
# 200: on a loaded machine less runs dry; it shifts the system sound's error by a constant few ms).
# Writes into WORK: samples.txt (every SAMPLE_SECONDS: seconds since the recorder started, its
# resident memory in kB, its open file descriptors, its CPU ticks, the machine's stolen and busy
# ticks), record.txt (orbelline-record's output),
# finalize.txt, system.sync and mic.sync (orbelline-syncread on the work movie's system and
# microphone tracks: per pair, per minute, drift per minute), summary.txt (the figures below).
# The work movie is measured, not the finished file: the finished file mixes the tracks into one,
# where the two paths' clicks fall together (it is the work movie's time line plus the
# finalizer's constant limiter delay, see docs/sync.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
minutes=${1:-60}
seconds=$((minutes * 60))
fps=${FPS:-30}
step=${SAMPLE_SECONDS:-10}
work=${WORK:-$(mktemp -d /tmp/orbelline-soak-XXXXXX)}
mkdir -p "$work"
bench="$work/bench"
cleanup() {
  for pid in ${marker:-} ${tone:-} ${recorder:-}; do kill "$pid" 2>/dev/null || true; done
  bash "$root/scripts/testbench.sh" stop "$bench" >/dev/null 2>&1 || true
  echo "work=$work"
}
trap cleanup EXIT
bash "$root/scripts/testbench.sh" start "$bench" >/dev/null
set -a; . "$bench/env"; set +a
export HOME="$work/home" XDG_STATE_HOME="$work/home/state"
mkdir -p "$HOME"
summary="$work/summary.txt"
: >"$summary"
say() { echo "$*" | tee -a "$summary"; }
say "minutes=$minutes fps=$fps started=$(date -u +%FT%TZ) load=$(cut -d' ' -f1-3 /proc/loadavg)"
say "commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown) build=$build"

# The camera microphone hears a quiet tone (below the click finder's threshold) all the time.
( sox -n -t raw -r 48000 -c 4 -b 16 -e signed - synth "$((seconds + 120))" sine 440 vol 0.02 \
    | pacat --playback --device="$ORBELLINE_BENCH_MIC4_FEED" --rate=48000 --channels=4 \
        --format=s16le --latency-msec=50 ) >/dev/null 2>&1 &
tone=$!
# Marks every 4-6 s from 6 s on; the recording starts about 3.5 s after the recorder.
count=$(( (seconds - 20) / 5 ))
"$build/src/orbelline-syncmark" --sink "$ORBELLINE_BENCH_SINK" \
  --also-sink "$ORBELLINE_BENCH_MIC2_FEED" --also-out "$work/mic.marks" \
  --count "$count" --lead-in 6 --min-gap 4 --max-gap 6 --buffer-ms "${MARKER_BUFFER_MS:-200}" \
  >"$work/system.marks" &
marker=$!
sleep 1

ORBELLINE_FAKE_CAMERA=1 "$build/src/orbelline-record" --seconds "$seconds" --fps "$fps" \
  --camera "Test Pattern" --mic "$ORBELLINE_BENCH_MIC2" --camera-mic "$ORBELLINE_BENCH_MIC4" \
  --delay 0 --out "$work/soak.mov" >"$work/record.txt" 2>&1 &
recorder=$!
began=$(date +%s.%N)
: >"$work/samples.txt"
while kill -0 "$recorder" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/{print $2}' "/proc/$recorder/status" 2>/dev/null || true)
  fds=$(ls "/proc/$recorder/fd" 2>/dev/null | wc -l)
  # The recorder's CPU so far and the machine's stolen time (clock ticks): a burst of skipped
  # slots with the recorder's CPU steady points at the machine, not at the recorder. The machine's
  # busy ticks (everything but idle, I/O wait and stolen time), less the recorder's own, are what
  # the bench and anything else ran meanwhile.
  cpu=$(awk '{sub(/^.*\) /, ""); print $12 + $13}' "/proc/$recorder/stat" 2>/dev/null || true)
  read -r steal busy < <(awk '/^cpu /{print $9, $2 + $3 + $4 + $7 + $8}' /proc/stat)
  [ -n "$rss" ] && echo "t=$(awk -v b="$began" -v n="$(date +%s.%N)" 'BEGIN{printf "%.0f", n - b}') rssKb=$rss fds=$fds cpuTicks=$cpu stealTicks=$steal busyTicks=$busy" >>"$work/samples.txt"
  sleep "$step"
done
status=0
wait "$recorder" || status=$?
recorder=""
say "recorderStatus=$status"
grep -E '^(frames|dropped|skipped|slowestTick|cameraRepeats|cameraDropped|recordedSeconds|recordingCpuSeconds|sessionStartNs)=' \
  "$work/record.txt" | tee -a "$summary"
frames=$(sed -n 's/^frames=//p' "$work/record.txt")
skipped=$(sed -n 's/^skipped=//p' "$work/record.txt")
[ -n "$frames" ] && [ -n "$skipped" ] &&
  say "skippedPercent=$(awk -v f="$frames" -v s="$skipped" 'BEGIN{printf "%.4f", 100 * s / (f + s)}')"

# Skipped slots per minute of the movie: the gaps in the picture's time stamps.
ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 "$work/soak.mov" |
  grep -v N/A | sort -g | awk -F, -v fps="$fps" '{ t[++n] = $1 }
    END { for (i = 2; i <= n; ++i) { gap = int((t[i] - t[i - 1]) * fps + 0.5) - 1;
            if (gap > 0) missed[int(t[i - 1] / 60)] += gap; last = int(t[i] / 60) }
          line = "skippedSlotsPerMinute="; for (m = 0; m <= last; ++m) line = line (m ? "," : "") missed[m] + 0
          print line }' | tee -a "$summary"

# Per minute of the run, in cores: the recorder's CPU, the time the machine's host stole, and what
# everything else on the machine ran (its busy time less the recorder's). Set beside the skipped
# slots per minute, they show whether a burst was the recorder's own or the machine's.
awk -v tck="$(getconf CLK_TCK)" '
  { for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
    if (v["cpuTicks"] == "" || v["busyTicks"] == "") next
    if (have) { m = int(v["t"] / 60); if (m > last) last = m
      cpu[m] += v["cpuTicks"] - pc; steal[m] += v["stealTicks"] - ps
      others[m] += (v["busyTicks"] - pb) - (v["cpuTicks"] - pc); secs[m] += v["t"] - pt }
    pc = v["cpuTicks"]; ps = v["stealTicks"]; pb = v["busyTicks"]; pt = v["t"]; have = 1 }
  END { a = "recorderCoresPerMinute="; b = "stolenCoresPerMinute="; c = "otherCoresPerMinute="
    for (m = 0; m <= last; ++m) { d = secs[m] > 0 ? secs[m] * tck : 1; sep = m ? "," : ""
      a = a sep sprintf("%.2f", cpu[m] / d); b = b sep sprintf("%.2f", steal[m] / d)
      c = c sep sprintf("%.2f", others[m] / d) }
    print a; print b; print c }' "$work/samples.txt" | tee -a "$summary"

# Resident memory at 1, 10 and the last minute; growth after the first minute; the fd range.
awk -v last="$seconds" '
  { split($1, t, "="); split($2, r, "="); split($3, f, "="); time = t[2]; rss[NR] = r[2]; at[NR] = time;
    if (NR == 1 || f[2] < fmin) fmin = f[2]; if (NR == 1 || f[2] > fmax) fmax = f[2]; }
  END {
    for (i = 1; i <= NR; ++i) { if (!m1 && at[i] >= 60) m1 = rss[i]; if (!m10 && at[i] >= 600) m10 = rss[i]; }
    # The last sample before the stop (the stop itself frees the engine).
    for (i = NR; i >= 1; --i) if (at[i] <= last) { mend = rss[i]; tend = at[i]; break; }
    printf "rssKbAt1min=%d\nrssKbAt10min=%d\nrssKbAtEnd=%d (t=%ds)\n", m1, m10, mend, tend;
    if (m1 > 0) printf "rssGrowthAfter1minPercent=%.2f\n", 100 * (mend - m1) / m1;
    printf "fdsMin=%d\nfdsMax=%d\nsamples=%d\n", fmin, fmax, NR }' "$work/samples.txt" | tee -a "$summary"

wait "$marker" || true
marker=""
kill "$tone" 2>/dev/null || true
tone=""

# Drift: the system sound (the work movie's first sound track) and the microphone (the second),
# measured while the finalizer runs.
# The marker's recheck lines are left out: over an hour its clock's conversion at the nominal rate
# would put the early marks' play times off.
start=$(sed -n 's/^sessionStartNs=//p' "$work/record.txt")
grep -v '^recheck=' "$work/system.marks" >"$work/system.marks.immediate"
grep -v '^recheck=' "$work/mic.marks" >"$work/mic.marks.immediate"
nice "$build/src/orbelline-syncread" "$work/soak.mov" --sound 0 --marks "$work/system.marks.immediate" \
  --session-start "$start" >"$work/system.sync" 2>&1 &
first=$!
nice "$build/src/orbelline-syncread" "$work/soak.mov" --sound 1 --marks "$work/mic.marks.immediate" \
  --session-start "$start" >"$work/mic.sync" 2>&1 &
second=$!
say "workMovieBytes=$(stat -c %s "$work/soak.mov")"
/usr/bin/time -f "finalizeWallSeconds=%e finalizeCpuSeconds=%U+%S finalizeMaxRssKb=%M" -o "$work/finalize.time" \
  "$build/src/orbelline-finalize" "$work/soak.mov" "$work/soak.mp4" >"$work/finalize.txt" 2>&1 || say "finalize failed"
tee -a "$summary" <"$work/finalize.time"
say "finishedBytes=$(stat -c %s "$work/soak.mp4" 2>/dev/null || echo 0)"
say "finishedDurationS=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$work/soak.mp4" 2>/dev/null || echo ?)"

wait "$first" || true
wait "$second" || true
for path in system mic; do
  grep -E '^(pairs|flashes|medianMs|minMs|maxMs|soundErrorMedianMs|soundErrorMinMs|soundErrorMaxMs|soundErrorDriftMs|offsetDriftMsPerMinute|offsetDriftStdErrMsPerMinute|soundErrorDriftMsPerMinute|soundErrorDriftStdErrMsPerMinute|pictureLagDriftMsPerMinute|pictureLagDriftStdErrMsPerMinute|pictureLagMinMs|pictureLagMaxMs)=' \
    "$work/$path.sync" | sed "s/^/$path./" | tee -a "$summary"
done
say "finished=$(date -u +%FT%TZ)"
