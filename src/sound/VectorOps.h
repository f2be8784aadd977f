#pragma once
// Elementwise float routines for the sound paths: gain, gain ramps, mixing and peak measurement.
// Plain loops written in fixed-width blocks, so that the compiler turns them into SIMD code at the
// project's optimisation level; none allocates, so all are safe on real-time audio threads.
#include <cstdint>

namespace orbelline {

// values[i] *= factor.
void scale(float* values, int64_t count, float factor);
// values[i] *= start + i * step (i converted to float; the gain restarts at `start` per call).
void rampMultiply(float* values, int64_t count, float start, float step);
// accumulator[i] = source[i] * factor + accumulator[i].
void addScaled(float* accumulator, const float* source, float factor, int64_t count);
// values[i] = 0.
void clear(float* values, int64_t count);
// The largest |values[i]| (NaNs are skipped); 0 for count 0.
float maxMagnitude(const float* values, int64_t count);
// The same over every stride-th value: values[0], values[stride], ...
float maxMagnitude(const float* values, int64_t count, int64_t stride);

}  // namespace orbelline
