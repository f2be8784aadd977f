#!/usr/bin/env bash
# Finalizer speed: finalizes a 60 s 1080p30 work movie with three sound tracks (48 kHz stereo,
# 48 kHz mono noise, 44.1 kHz mono; H.264 at the work movie's 6.8 Mbit/s, fragmented every 2 s)
# with orbelline-finalize, and lets the ffmpeg tool do the same job on the same file (video copied,
# the three tracks mixed with amix, AAC 256 kbit/s at 48 kHz). Prints both times as multiples of
# real time, then CPU time and peak memory. The movie is made once and kept in WORK_DIR.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
work=${WORK_DIR:-/tmp/orbelline-finalizer-bench}
runs=${RUNS:-3}
mkdir -p "$work"
movie=$work/work60.mov
if [ ! -s "$movie" ]; then
  echo "making $movie ..."
  ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=60 \
    -f lavfi -i 'aevalsrc=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*440*t):s=48000:d=60' \
    -f lavfi -i 'anoisesrc=r=48000:a=0.1:d=60' \
    -f lavfi -i 'aevalsrc=0.3*sin(2*PI*1000*t):s=44100:d=60' \
    -map 0:v -map 1:a -map 2:a -map 3:a -c:v libx264 -preset ultrafast -tune zerolatency \
    -b:v 6842880 -bf 0 -g 60 -pix_fmt yuv420p -c:a aac -b:a 256k -ac 2 \
    -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 2000000 -f mov "$movie"
fi

now() { date +%s.%N; }
best() { sort -g | head -1; }

ours=()
theirs=()
for _ in $(seq "$runs"); do
  start=$(now)
  "$build/src/orbelline-finalize" "$movie" "$work/ours.mp4" >/dev/null
  ours+=("$(echo "$(now) - $start" | bc -l)")
  start=$(now)
  ffmpeg -nostdin -loglevel error -y -i "$movie" -map 0:v -c:v copy \
    -filter_complex '[0:a:0][0:a:1][0:a:2]amix=inputs=3:normalize=0[mix]' -map '[mix]' \
    -c:a aac -b:a 256k -ar 48000 -ac 2 -movflags +faststart "$work/cli.mp4"
  theirs+=("$(echo "$(now) - $start" | bc -l)")
done
o=$(printf '%s\n' "${ours[@]}" | best)
c=$(printf '%s\n' "${theirs[@]}" | best)
printf 'orbelline-finalize  %6.2f s  %6.1fx real time  (runs: %s)\n' "$o" "$(echo "60 / $o" | bc -l)" "${ours[*]}"
printf 'ffmpeg tool (amix)  %6.2f s  %6.1fx real time  (runs: %s)\n' "$c" "$(echo "60 / $c" | bc -l)" "${theirs[*]}"
printf 'ratio               %6.2f\n' "$(echo "$c / $o" | bc -l)"
# CPU time and peak memory of one more run each.
/usr/bin/time -f 'orbelline-finalize  CPU %U s user + %S s sys, peak memory %M KB' \
  "$build/src/orbelline-finalize" "$movie" "$work/ours.mp4" >/dev/null
/usr/bin/time -f 'ffmpeg tool (amix)  CPU %U s user + %S s sys, peak memory %M KB' \
  ffmpeg -nostdin -loglevel error -y -i "$movie" -map 0:v -c:v copy \
  -filter_complex '[0:a:0][0:a:1][0:a:2]amix=inputs=3:normalize=0[mix]' -map '[mix]' \
  -c:a aac -b:a 256k -ar 48000 -ac 2 -movflags +faststart "$work/cli.mp4"
