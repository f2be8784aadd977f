#!/usr/bin/env bash
# The long-run sync check: bench/sync.sh for MINUTES (default 10) with a mark every ~5 s, on the
# system sound path and on the microphone path (one recording each), measured in the finished
# files. Prints what bench/sync.sh prints, then per path a summary: the offsets per minute and the
# drift in ms per minute (of the offsets, and of the sound's error, which carries no frame phase).
#
#   bench/sync-long.sh [MINUTES]
#
# Env: as bench/sync.sh (BUILD_DIR, FPS, CAMERA, PATHS, MARKER_BUFFER_MS, KEEP).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-10}
out=$(mktemp /tmp/orbelline-sync-long-XXXXXX.txt)
trap 'rm -f "$out"' EXIT
bash "$root/bench/sync.sh" "$((minutes * 60))" "$((minutes * 12))" | tee "$out"
echo "=== summary"
for path in system mic; do
  grep -q "^$path\.mp4\.pairs=" "$out" || continue
  grep -E "^$path\.mp4\.(pairs|flashes|minMs|maxMs|offsetDriftMsPerMinute|offsetDriftStdErrMsPerMinute|soundErrorDriftMsPerMinute|soundErrorDriftStdErrMsPerMinute|pictureLagDriftMsPerMinute|pictureLagDriftStdErrMsPerMinute|soundErrorMinMs|soundErrorMaxMs)=" "$out"
  grep -E "^$path\.mp4\.minute=" "$out"
done
