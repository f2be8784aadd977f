// What one screen frame costs on the X display named by DISPLAY (the bench's Xvfb, 1920x1080):
//  - GrabScale/<w>x<h>: a forced MIT-SHM grab of the whole monitor plus fitting it into a w x h
//    BGRA frame from the pool, with the cursor drawn (the work of one frame slot when the screen
//    changed). 1920x1080 is a plain copy after the grab, 1280x720 a scale.
//  - GrabIdle: a frame slot when nothing changed (damage events polled, cursor asked): no grab.
//  - Scale3024x1964To1662x1080: the scale step alone for a 3024x1964 display fitted to 1080 lines,
//    from memory (no X display has that size here).
//  - PlainCopy1920x1080: copying one 1920x1080 BGRA frame, the memory-bandwidth floor.
// Without DISPLAY the X benchmarks are skipped with a message.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdio>
#include <cstdlib>

#include "core/PixelBuffer.h"
#include "platform/x11/X11ScreenGrabber.h"

using namespace orbelline;

namespace {

bool haveDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display && *display;
}

void GrabScale(benchmark::State& state) {
  if (!haveDisplay()) {
    state.SkipWithError("no DISPLAY: run on the test bench (scripts/testbench.sh)");
    return;
  }
  const DisplayInfo display = x11Displays().at(0);
  X11ScreenGrabber grabber(display, {static_cast<int>(state.range(0)),
                                     static_cast<int>(state.range(1)), 30, true});
  for (auto _ : state) {
    auto result = grabber.grab(true);
    benchmark::DoNotOptimize(result.frame);
  }
}
BENCHMARK(GrabScale)->Args({1920, 1080})->Args({1280, 720})->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void GrabIdle(benchmark::State& state) {
  if (!haveDisplay()) {
    state.SkipWithError("no DISPLAY: run on the test bench (scripts/testbench.sh)");
    return;
  }
  const DisplayInfo display = x11Displays().at(0);
  X11ScreenGrabber grabber(display, {1920, 1080, 30, true});
  for (int i = 0; i < 20; ++i) grabber.grab();  // settle the first grab's own damage
  for (auto _ : state) {
    auto result = grabber.grab();
    benchmark::DoNotOptimize(result.status);
  }
}
BENCHMARK(GrabIdle)->Unit(benchmark::kMicrosecond)->UseRealTime();

void Scale3024x1964To1662x1080(benchmark::State& state) {
  auto source = PixelBuffer::allocate(PixelFormat::bgra, 3024, 1964);
  for (size_t i = 0; i < source->planeBytes(0); ++i) source->planes[0][i] = uint8_t(i * 7);
  auto out = PixelBuffer::allocate(PixelFormat::bgra, 1662, 1080);
  for (auto _ : state) {
    libyuv::ARGBScale(source->planes[0], source->strides[0], 3024, 1964, out->planes[0],
                      out->strides[0], 1662, 1080, libyuv::kFilterBilinear);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Scale3024x1964To1662x1080)->Unit(benchmark::kMillisecond);

void PlainCopy1920x1080(benchmark::State& state) {
  auto source = PixelBuffer::allocate(PixelFormat::bgra, 1920, 1080);
  auto out = PixelBuffer::allocate(PixelFormat::bgra, 1920, 1080);
  for (auto _ : state) {
    libyuv::ARGBCopy(source->planes[0], source->strides[0], out->planes[0], out->strides[0],
                     1920, 1080);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(PlainCopy1920x1080)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!haveDisplay()) {
    std::fprintf(stderr, "ScreenGrab: DISPLAY is not set; the X grab benchmarks are skipped "
                         "(start the test bench and source its env file)\n");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
