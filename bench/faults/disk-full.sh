#!/usr/bin/env bash
# The disk fills in the middle of a recording: the work folder and the Desktop live on a small file
# system of their own (a 64 MB tmpfs), which a filler file takes to the last byte 6 s into a
# recording of the camera and three sound sources. The recording must stop by itself at once with
# "The recording stopped: " and the cause in plain words, keep its work movie intact and playable
# up to the fault, delete nothing; once the filler is gone, the next start must recover it.
#
# usage: bench/faults/disk-full.sh [BUILD_DIR]   (needs root for the mount; exit status 77 without)
set -euo pipefail
. "$(cd "$(dirname "$0")/../.." && pwd)/tests/support/fault_recording.sh"

small="$run_dir/small"
mkdir -p "$small"
mount -t tmpfs -o size=64m orbelline-small "$small" 2>/dev/null || { echo "SKIP: cannot mount a tmpfs"; exit 77; }
at_exit 'umount -l "$small"'
mkdir -p "$small/Desktop" "$small/share"
rm -rf "$desktop" && ln -s "$small/Desktop" "$desktop"
export XDG_DATA_HOME="$small/share"
work_folder="$XDG_DATA_HOME/Orbelline Live/Work"

record_three_sources
sleep 6
filled=$(now)
head -c 100M /dev/zero >"$small/filler" 2>/dev/null || true
at_fill=$(at "$filled")
echo "disk full $at_fill s into the recording ($(df -h --output=avail "$small" | tail -n1 | tr -d ' ') left)"

wait_logged 15 "The recording stopped: " || fail "the recording did not stop when the disk filled"
stopped_after=$(seconds_since "$filled")
message=$(sed -n 's/.*HIBA: \(The recording stopped: .*\)$/\1/p' "$log" | head -n1)
echo "stopped $stopped_after s after the disk filled: $message"
[[ "$message" == *"disk is full"* ]] || fail "the message does not say the disk is full: $message"
wait_for 15 grep -qF "What was recorded up to then is kept" "$log" || fail "no word that the recording is kept"
program_runs || fail "the program ended"
[ -s "$work_movie" ] || fail "the work movie is gone"
[ -n "${KEEP_RUN:-}" ] && cp "$work_movie" "$run_dir/work-movie-at-the-fault.mov"
echo "work movie kept: $(basename "$work_movie"), $(stat -c %s "$work_movie") bytes"
ffprobe -v error "$work_movie" || fail "the work movie does not open"
grep -F "Munkafájl végéről levágva" "$log" | sed 's/^/    /' || true
echo "--- tracks of the work movie"
track_seconds "$work_movie" | sed 's/^/    /'
# Playable up to the cut: every fragment the disk took decodes (at most the one in progress, 2 s,
# is missing).
decoded=$(decoded_seconds "$work_movie")
lost=$(lost_in "$work_movie" "$at_fill")
echo "    lost before the fault ($at_fill s): $lost; $decoded s of picture decode"
awk -v d="$decoded" -v f="$at_fill" 'BEGIN { exit !(d >= f - 2.5) }' ||
  fail "only $decoded s of the work movie decode"

kill_program TERM
rm -f "$small/filler"
recover_at_next_start
result "fault=disk-full seen=\"The recording stopped: the disk is full\" stop_after=${stopped_after}s $lost plays_to_end=$plays"
echo "ok"
