// What one microphone block costs on the capture's audio thread: a 1024-frame block of a
// 4-channel device mixed down by stereo pairs, gain-ramped, limited (the material is loud enough
// to keep the limiter working), measured for the meters and stamped into the buffer for the
// writer. "realtime_pct" is that cost as a percentage of the block's own duration at 48 kHz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "sound/MicCapture.h"

using namespace orbelline;

namespace {

constexpr int kChannels = 4;
constexpr int64_t kFrames = 1024;
constexpr double kRate = 48000;

// Hands the blocks the benchmark makes straight to the capture, on the benchmark's thread.
class DirectInput : public AudioInput {
 public:
  AudioInputFormat bind(const AudioInputDevice&) override { return {kRate, kChannels}; }
  void start(const AudioInputFormat&, int, BlockHandler onBlock) override {
    handler = std::move(onBlock);
  }
  void stop() override { handler = nullptr; }
  bool isRunning() const override { return static_cast<bool>(handler); }
  void setOnConfigurationChange(std::function<void()>) override {}
  BlockHandler handler;
};

// CPU time of this thread: the machine may be busy with other work, which wall time would count.
double threadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void MicBlock(benchmark::State& state) {
  auto input = std::make_unique<DirectInput>();
  DirectInput* direct = input.get();
  const AudioInputDevice device{1, "bench_mic4", "Bench Four Channel Microphone",
                                {"Input 1", "Input 2", "Input 3", "Input 4"}, false};
  auto capture = MicCapture::open(device, std::move(input));
  capture->setChannels({0, 1, 2, 3}, true);
  int64_t sent = 0;
  capture->setSink([&sent](AudioSampleBufferRef buffer) { sent += buffer->frames; });

  // Four tones at 0.7: each pair sums to peaks near 1, above the ceiling.
  std::vector<float> samples(static_cast<size_t>(kFrames * kChannels));
  for (int64_t i = 0; i < kFrames; ++i)
    for (int c = 0; c < kChannels; ++c)
      samples[static_cast<size_t>(i * kChannels + c)] =
          0.7f * static_cast<float>(std::sin(2 * M_PI * (300 + 200 * c) * i / kRate));

  int64_t hostNs = 1'000'000'000;
  int64_t block = 0;
  const double cpuStart = threadCpuSeconds();
  for (auto _ : state) {
    // A gain that changes every block keeps the ramp path busy.
    capture->setGain(block % 2 ? 0.9f : 1.0f);
    direct->handler(AudioInputBlock{samples.data(), kChannels, kFrames, kRate, true, hostNs});
    hostNs += static_cast<int64_t>(kFrames * 1e9 / kRate);
    ++block;
  }
  const double cpuSeconds = threadCpuSeconds() - cpuStart;
  benchmark::DoNotOptimize(sent);
  const double blockSeconds = kFrames / kRate;
  state.counters["realtime_pct"] =
      100.0 * cpuSeconds / (static_cast<double>(state.iterations()) * blockSeconds);
}
BENCHMARK(MicBlock)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The capture logs when it opens; keep that out of the user's log.
  char folder[] = "/tmp/orbelline-bench-XXXXXX";
  if (mkdtemp(folder)) setenv("XDG_STATE_HOME", folder, 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::system((std::string("rm -rf ") + folder).c_str());
  return 0;
}
