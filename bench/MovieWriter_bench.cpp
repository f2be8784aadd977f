// Cost of recording one frame: BGRA->NV12 conversion plus H.264 encoding in the movie writer, at
// the sizes and rates the engine records, with moving content. Reports real time per frame and
// the process CPU time per frame (the encoder's own threads included).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>

#include "engine/MovieWriter.h"

namespace orbelline {
namespace {

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// A screen-like picture: flat areas with text-like detail, and a band that moves each frame.
void paint(PixelBuffer& frame, int index) {
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* row = frame.planes[0] + static_cast<size_t>(y) * frame.strides[0];
    for (int x = 0; x < frame.width; ++x) {
      const bool band = ((x + 8 * index) / 64) % 7 == 0;
      const bool glyph = ((x * 7 + y * 3) % 23) < 2 && (y / 20) % 2 == 0;
      const uint8_t v = band ? static_cast<uint8_t>(x + y + index) : (glyph ? 20 : 235);
      row[4 * x + 0] = v;
      row[4 * x + 1] = static_cast<uint8_t>(band ? 255 - v : v);
      row[4 * x + 2] = v;
      row[4 * x + 3] = 255;
    }
  }
}

void recordFrames(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0));
  const int width = height * 16 / 9;
  const int fps = static_cast<int>(state.range(1));
  const auto path = std::filesystem::temp_directory_path() / "orbelline-writer-bench.mov";
  auto writer = MovieWriter::create(path);
  auto video = writer->addVideoInput(videoTrackSettings(width, height, fps));
  writer->startWriting();
  const MediaTime start(1'000'000'000, 1'000'000'000);
  writer->startSession(start);
  std::vector<PixelBufferRef> frames;
  for (int i = 0; i < 8; ++i) {
    frames.push_back(video->pixelBufferPool()->acquire());
    paint(*frames.back(), i);
  }
  int64_t k = 0;
  const double cpu0 = processCpuSeconds();
  for (auto _ : state) {
    video->appendPixelBuffer(frames[static_cast<size_t>(k % 8)], start + MediaTime(k, fps));
    ++k;
  }
  state.counters["cpuMsPerFrame"] = (processCpuSeconds() - cpu0) * 1000 / static_cast<double>(k);
  writer->cancelWriting();
}
BENCHMARK(recordFrames)
    ->Args({1080, 30})
    ->Args({1080, 60})
    ->Args({720, 30})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

}  // namespace
}  // namespace orbelline

BENCHMARK_MAIN();
