#!/usr/bin/env python3
"""Measures a PulseAudio source's sample rate against the host clock (CLOCK_MONOTONIC).

    bench/sink-rate.py SOURCE [SECONDS] [RATE] [LATENCY_MS]   (default 300 s, 48000 Hz, 1000 ms)

The probe asks for a long latency (LATENCY_MS) on purpose: a null sink renders in pieces as long
as the shortest latency its clients ask for, and its rate depends on that piece's length (its
render loop advances its timer by whole microseconds per piece), so a probe asking for less than
the recorder would measure its own setting rather than the recorder's.

Records SOURCE with parec (2 channels, 16 bit) and notes for every read the host time and the
frames received so far. A read can only come late, so the lower envelope of (host time - frames /
RATE) against time is the device's clock: the least-squares line through the earliest point of
each 10 s gives its rate error. Prints ppm (positive: the device delivers more frames per host
second than RATE, i.e. runs fast) and the figures it came from.
"""
import os
import subprocess
import sys
import time

source = sys.argv[1]
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 300.0
rate = int(sys.argv[3]) if len(sys.argv) > 3 else 48000
latency_ms = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
frame_bytes = 4
proc = subprocess.Popen(["parec", "-d", source, "--raw", "--format=s16le", "--channels=2",
                         f"--rate={rate}", f"--latency-msec={latency_ms}"], stdout=subprocess.PIPE)
fd = proc.stdout.fileno()
frames = 0
points = []
start = None
skip_s = 5.0  # a fresh stream's first seconds are irregular
while True:
    data = os.read(fd, 65536)
    now = time.clock_gettime(time.CLOCK_MONOTONIC)
    if not data:
        break
    frames += len(data) // frame_bytes
    if start is None:
        start = now
    elapsed = now - start
    if elapsed > skip_s:
        points.append((elapsed, now - frames / rate))
    if elapsed > seconds + skip_s:
        break
proc.terminate()
bucket = {}
for t, lag in points:
    k = int(t // 10)
    if k not in bucket or lag < bucket[k][1]:
        bucket[k] = (t, lag)
xs = [v[0] for v in bucket.values()]
ys = [v[1] for v in bucket.values()]
n = len(xs)
mx, my = sum(xs) / n, sum(ys) / n
slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
resid = max(abs(y - (my + slope * (x - mx))) for x, y in zip(xs, ys))
# host time - frames/rate falling over time: more frames than host seconds, the device is fast.
print(f"source={source} seconds={xs[-1]-xs[0]:.0f} frames={frames} windows={n} "
      f"ppm={-slope*1e6:+.1f} driftMsPerMinute={-slope*60e3:+.3f} worstResidualMs={resid*1e3:.3f}")
