// Cost of one composed output frame: LiveCompositor::compose plus rendering the recipe into a BGRA
// frame (the recording path), and the 480-wide preview bitmap. Every case runs 1000 frames and
// reports the median and the worst single frame in milliseconds of the thread's CPU time (what one
// core spends, unaffected by other processes on a shared machine; wall_median_ms beside it), and
// the median as a multiple of a plain copy of one output frame of the same size (memcpy, the
// memory-bandwidth floor), measured the same way in the same run. The process pins itself to one
// core.
//
// Screen pictures are BGRA (what the screen source delivers), camera pictures 1280x720 NV12 or
// YUYV (what cameras deliver). "settled": the small picture rests (cached blurred shadow);
// "moving": it glides between two corners and never settles (unblurred shadow, no cache);
// "crossfade": the main picture switches back and forth around the middle of the fade, so both
// arrangements are built and dissolved on every frame.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "compositor/LiveCompositor.h"

using namespace orbelline;

namespace {

constexpr int kFrames = 1000;

enum class Motion { settled, moving, crossfade };

PixelBufferRef screenPicture(int width, int height) {
  auto frame = PixelBuffer::allocate(PixelFormat::bgra, width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->planes[0] + static_cast<ptrdiff_t>(y) * frame->strides[0];
    for (int x = 0; x < width; ++x) {
      row[4 * x] = uint8_t(x * 7), row[4 * x + 1] = uint8_t(y * 3), row[4 * x + 2] = uint8_t((x ^ y) & 0xff);
      row[4 * x + 3] = 0;
    }
  }
  return frame;
}

PixelBufferRef cameraPicture(PixelFormat format) {
  auto frame = PixelBuffer::allocate(format, 1280, 720);
  for (int p = 0; p < frame->planeCount; ++p) {
    for (size_t i = 0; i < frame->planeBytes(p); ++i) frame->planes[p][i] = uint8_t(64 + (i * 13) % 128);
  }
  return frame;
}

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double wallMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times of single frames: thread CPU time and wall time.
struct Stopwatch {
  std::vector<double> cpu, wall;
  double cpuStart = 0, wallStart = 0;
  Stopwatch() {
    cpu.reserve(kFrames);
    wall.reserve(kFrames);
  }
  void start() {
    wallStart = wallMs();
    cpuStart = threadCpuMs();
  }
  void stop() {
    cpu.push_back(threadCpuMs() - cpuStart);
    wall.push_back(wallMs() - wallStart);
  }
};

double median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Median of the plain copy per output size, filled by the copy benchmarks (registered first).
std::map<int, double>& copyMedians() {
  static std::map<int, double> medians;
  return medians;
}

void report(benchmark::State& state, Stopwatch& times, int outputPixels) {
  const double cpuMedian = median(times.cpu);
  state.counters["median_ms"] = cpuMedian;
  state.counters["worst_ms"] = times.cpu.back();
  state.counters["wall_median_ms"] = median(times.wall);
  const auto copy = copyMedians().find(outputPixels);
  if (copy != copyMedians().end() && copy->second > 0) state.counters["x_copy"] = cpuMedian / copy->second;
}

void plainCopy(benchmark::State& state, int width, int height) {
  const size_t bytes = static_cast<size_t>(width) * height * 4;
  std::vector<uint8_t> from(bytes, 7), to(bytes);
  Stopwatch times;
  for (auto _ : state) {
    times.start();
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    times.stop();
  }
  copyMedians()[width * height] = median(times.cpu);
  report(state, times, 0);
}

Layout layoutFor(Motion motion, int frame) {
  Layout layout;
  if (motion == Motion::moving) layout.corner = frame % 2 ? Layout::Corner::bottomLeft : Layout::Corner::topRight;
  if (motion == Motion::crossfade) layout.main = frame % 2 ? Layout::Main::camera : Layout::Main::screen;
  return layout;
}

// Brings the compositor into the state the case measures, and the renderer's per-thread scratch
// memory to its steady size, outside the timing.
void prepare(LiveCompositor& compositor, const ImageRenderer& renderer, const Image& screen, const Image& camera,
             Motion motion, PixelBuffer& out) {
  if (motion == Motion::crossfade) {
    Layout cameraMain;
    cameraMain.main = Layout::Main::camera;
    compositor.compose(screen, camera, cameraMain, LiveCompositor::kFadeSeconds / 2);
  } else {
    compositor.compose(screen, camera, Layout{}, 1.0 / 30);
  }
  for (int frame = 0; frame < 4; ++frame) {
    const Image image = compositor.compose(screen, camera, layoutFor(motion, frame), 0.002);
    renderer.render(image, {0, 0, double(out.width), double(out.height)}, out);
  }
}

void composeAndRender(benchmark::State& state, int outW, int outH, int screenW, int screenH,
                      PixelFormat cameraFormat, Motion motion) {
  const auto renderer = std::make_shared<ImageRenderer>();
  LiveCompositor compositor(outW, outH, renderer);
  const Image screen = Image::fromPixelBuffer(screenPicture(screenW, screenH));
  const Image camera = Image::fromPixelBuffer(cameraPicture(cameraFormat));
  auto out = PixelBuffer::allocate(PixelFormat::bgra, outW, outH);
  prepare(compositor, *renderer, screen, camera, motion, *out);
  // The crossfade alternates the target around the middle with small steps.
  const double dt = motion == Motion::crossfade ? 0.002 : 1.0 / 30;
  Stopwatch times;
  int frame = 0;
  for (auto _ : state) {
    times.start();
    const Image image = compositor.compose(screen, camera, layoutFor(motion, frame++), dt);
    renderer->render(image, {0, 0, double(outW), double(outH)}, *out);
    benchmark::DoNotOptimize(out->planes[0]);
    times.stop();
  }
  if (motion == Motion::crossfade && (compositor.mix() <= 0 || compositor.mix() >= 1)) {
    state.SkipWithError("the cross-fade ended");
  }
  if (motion == Motion::settled && !compositor.pipSettled()) state.SkipWithError("not settled");
  report(state, times, outW * outH);
}

// The preview: the composed picture scaled to 480 pixels wide, rendered into a bitmap.
void preview(benchmark::State& state, PixelFormat cameraFormat) {
  const auto renderer = std::make_shared<ImageRenderer>();
  LiveCompositor compositor(1920, 1080, renderer);
  const Image screen = Image::fromPixelBuffer(screenPicture(1920, 1080));
  const Image camera = Image::fromPixelBuffer(cameraPicture(cameraFormat));
  auto full = PixelBuffer::allocate(PixelFormat::bgra, 1920, 1080);
  prepare(compositor, *renderer, screen, camera, Motion::settled, *full);
  const double scale = 480.0 / 1920;
  renderer->renderImage(compositor.compose(screen, camera, Layout{}, 1.0 / 30).scaled(scale, scale), {0, 0, 480, 270});
  Stopwatch times;
  for (auto _ : state) {
    times.start();
    const Image small = compositor.compose(screen, camera, Layout{}, 1.0 / 30).scaled(scale, scale);
    QImage bitmap = renderer->renderImage(small, small.extent().integral());
    benchmark::DoNotOptimize(bitmap.constBits());
    times.stop();
  }
  report(state, times, 480 * 270);
}

void registerAll() {
  auto setUp = [](benchmark::internal::Benchmark* b) {
    b->Iterations(kFrames)->Unit(benchmark::kMillisecond);
  };
  setUp(benchmark::RegisterBenchmark("Copy/1920x1080", plainCopy, 1920, 1080));
  setUp(benchmark::RegisterBenchmark("Copy/1662x1080", plainCopy, 1662, 1080));
  setUp(benchmark::RegisterBenchmark("Copy/480x270", plainCopy, 480, 270));
  const std::pair<Motion, const char*> motions[] = {
      {Motion::settled, "settled"}, {Motion::moving, "moving"}, {Motion::crossfade, "crossfade"}};
  for (const auto& [motion, name] : motions) {
    setUp(benchmark::RegisterBenchmark((std::string("Compose/1920x1080/nv12/") + name).c_str(), composeAndRender,
                                       1920, 1080, 1920, 1080, PixelFormat::nv12, motion));
  }
  setUp(benchmark::RegisterBenchmark("Compose/1920x1080/yuyv/settled", composeAndRender, 1920, 1080, 1920, 1080,
                                     PixelFormat::yuyv, Motion::settled));
  // A 3024x1964 display recorded at 1080 lines: the screen source fits it to 1662x1080 already; the
  // second set hands the compositor the display-size picture and leaves all scaling to it.
  for (const auto& [motion, name] : motions) {
    setUp(benchmark::RegisterBenchmark((std::string("Compose/1662x1080/nv12/") + name).c_str(), composeAndRender,
                                       1662, 1080, 1662, 1080, PixelFormat::nv12, motion));
  }
  for (const auto& [motion, name] : motions) {
    setUp(benchmark::RegisterBenchmark((std::string("Compose/1662x1080_from_3024x1964/nv12/") + name).c_str(),
                                       composeAndRender, 1662, 1080, 3024, 1964, PixelFormat::nv12, motion));
  }
  setUp(benchmark::RegisterBenchmark("Preview/480x270/nv12", preview, PixelFormat::nv12));
}

}  // namespace

int main(int argc, char** argv) {
  // One core, so the figures say what one core does.
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
  sched_setaffinity(0, sizeof one, &one);
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
