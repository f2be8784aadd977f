// Throughput of the limiter and the sound buffer helpers at 48 kHz stereo, in 1024-frame blocks
// (the capture block size). "xRealtime" is how many seconds of sound one core processes per
// second of CPU time; the fast limiter and its step-by-step reference run side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ReferenceLimiter.h"
#include "sound/AudioBuffers.h"
#include "sound/Limiter.h"

using namespace orbelline;

namespace {

constexpr double kRate = 48000;
constexpr int64_t kBlock = 1024;
constexpr int64_t kMaterialFrames = 48000;  // one second, cycled

enum class Material { loudNoise, loudSine, quiet };

// Loud noise and a loud sine need reduction in (almost) every window, so the limiter works all
// the time; quiet noise never crosses the ceiling.
std::vector<float> material(Material kind, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> loud(-2.0f, 2.0f), quiet(-0.5f, 0.5f);
  std::vector<float> out(kMaterialFrames);
  for (int64_t i = 0; i < kMaterialFrames; ++i) {
    auto& v = out[static_cast<size_t>(i)];
    switch (kind) {
      case Material::loudNoise: v = loud(rng); break;
      case Material::loudSine: v = 1.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 48000.0f); break;
      case Material::quiet: v = quiet(rng); break;
    }
  }
  return out;
}

void setCounters(benchmark::State& state, int64_t frames) {
  state.counters["xRealtime"] = benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

// Each block is copied from the material first (the limiter works in place); the copy is part of
// the measured time and small beside the limiting.
template <typename L>
void limiterBench(benchmark::State& state, Material kind) {
  const auto sourceLeft = material(kind, 1), sourceRight = material(kind, 2);
  std::vector<float> left(kBlock), right(kBlock);
  L limiter(kRate);
  int64_t offset = 0, frames = 0;
  float lowest = 1.0f;
  for (auto _ : state) {
    std::memcpy(left.data(), sourceLeft.data() + offset, kBlock * sizeof(float));
    std::memcpy(right.data(), sourceRight.data() + offset, kBlock * sizeof(float));
    limiter.process(left.data(), right.data(), kBlock, 1);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    lowest = std::min(lowest, limiter.lowestGain());
    offset = (offset + kBlock) % (kMaterialFrames - kBlock);
    frames += kBlock;
  }
  setCounters(state, frames);
  state.counters["lowestGain"] = lowest;
}

void BM_Limiter_LimitingNoise(benchmark::State& s) { limiterBench<Limiter>(s, Material::loudNoise); }
void BM_Reference_LimitingNoise(benchmark::State& s) { limiterBench<ReferenceLimiter>(s, Material::loudNoise); }
void BM_Limiter_LimitingSine(benchmark::State& s) { limiterBench<Limiter>(s, Material::loudSine); }
void BM_Reference_LimitingSine(benchmark::State& s) { limiterBench<ReferenceLimiter>(s, Material::loudSine); }
void BM_Limiter_Idle(benchmark::State& s) { limiterBench<Limiter>(s, Material::quiet); }
void BM_Reference_Idle(benchmark::State& s) { limiterBench<ReferenceLimiter>(s, Material::quiet); }

// applyGain on one stereo block: arg 0 a ramp, 1 a constant gain, 2 unity (peaks only). The block
// is not refreshed: the gains stay near 1, far from overflow, over any run length.
void BM_ApplyGain(benchmark::State& state) {
  auto left = material(Material::quiet, 3), right = material(Material::quiet, 4);
  left.resize(kBlock);
  right.resize(kBlock);
  float* channels[] = {left.data(), right.data()};
  const auto mode = state.range(0);
  const float from = mode == 2 ? 1.0f : 0.999999f;
  const float to = mode == 0 ? 1.000001f : from;
  int64_t frames = 0;
  for (auto _ : state) {
    auto peaks = applyGain(from, to, channels, 2, kBlock);
    benchmark::DoNotOptimize(peaks);
    frames += kBlock;
  }
  setCounters(state, frames);
  state.SetLabel(mode == 0 ? "ramp" : mode == 1 ? "constant" : "unity");
}

// The whole system sound step: copy, ramp, limit, re-stamp, wrap (two allocations per block).
void BM_GainedCopy(benchmark::State& state) {
  const auto left = material(Material::loudNoise, 5), right = material(Material::loudNoise, 6);
  auto input = AudioSampleBuffer::make(AudioFormat::planarFloat(kRate, 2), kBlock, MediaTime(0, 48000));
  std::memcpy(input->floats(0), left.data(), kBlock * sizeof(float));
  std::memcpy(input->floats(1), right.data(), kBlock * sizeof(float));
  Limiter limiter(kRate);
  int64_t frames = 0;
  for (auto _ : state) {
    auto copy = gainedCopy(*input, 0.9f, 1.0f, limiter);
    benchmark::DoNotOptimize(copy);
    frames += kBlock;
  }
  setCounters(state, frames);
}

}  // namespace

BENCHMARK(BM_Limiter_LimitingNoise);
BENCHMARK(BM_Reference_LimitingNoise);
BENCHMARK(BM_Limiter_LimitingSine);
BENCHMARK(BM_Reference_LimitingSine);
BENCHMARK(BM_Limiter_Idle);
BENCHMARK(BM_Reference_Idle);
BENCHMARK(BM_ApplyGain)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_GainedCopy);

BENCHMARK_MAIN();
