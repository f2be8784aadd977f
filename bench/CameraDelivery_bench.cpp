// What delivering camera frames costs. Two views:
//  - Convert: the frame converter alone on one core (MJPEG decoded to I420, YUYV copied), on
//    pictures made once here: the pure cost per frame.
//  - Deliver: CameraCapture streaming from the scripted V4L2 camera at 30 fps into an empty sink;
//    the process CPU time per frame (poll thread, decoding, frame queue), with the fake camera's
//    own share (copying its ready-made frame into the driver buffer) reported apart and taken out
//    of "camera_ms_per_frame". "core_at_30fps" is the fraction of one core that costs at 30 fps.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <mutex>
#include <vector>

#include "FakeV4l2Preload.h"
#include "platform/v4l2/CameraCapture.h"
#include "platform/v4l2/FrameConverter.h"

using namespace orbelline;

namespace {

const bool fakeLoaded = test::runWithFakeV4l2();

// A webcam-like picture: smooth shapes with sensor noise (a 1280x720 one compresses to about
// the 100-200 kB per frame that webcams send at quality 85).
std::vector<uint8_t> picturePlane(int width, int height, int seed) {
  std::vector<uint8_t> plane(size_t(width) * height);
  uint32_t noise = 12345u + uint32_t(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const double shape = 60 * std::sin((x + seed) / 37.0) * std::cos(y / 23.0) + 30 * std::sin((x + y) / 91.0);
      const int value = 128 + int(shape) + int((noise >> 24) % 9) - 4;
      plane[size_t(y) * width + x] = uint8_t(std::clamp(value, 0, 255));
    }
  }
  return plane;
}

double threadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

std::vector<uint8_t> jpegPicture(int width, int height) {
  const int cw = (width + 1) / 2;
  const auto y = picturePlane(width, height, 0);
  const auto u = picturePlane(cw, height, 50);
  const auto v = picturePlane(cw, height, 90);
  const unsigned char* planes[3] = {y.data(), u.data(), v.data()};
  int strides[3] = {width, cw, cw};
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  tjCompressFromYUVPlanes(handle, planes, width, strides, height, TJSAMP_422, &jpeg, &size, 85, 0);
  std::vector<uint8_t> bytes(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return bytes;
}

void BM_ConvertMjpeg(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const auto jpeg = jpegPicture(width, height);
  v4l2::FrameConverter converter(v4l2::Encoding::mjpeg, width, height, 0);
  const double cpuStart = threadCpuMs();
  for (auto _ : state) {
    PixelBufferRef frame = converter.convert(jpeg.data(), jpeg.size());
    benchmark::DoNotOptimize(frame);
    if (!frame) state.SkipWithError("JPEG not decoded");
  }
  const double cpuMs = (threadCpuMs() - cpuStart) / double(state.iterations());
  state.counters["cpu_ms_per_frame"] = cpuMs;
  state.counters["core_at_30fps"] = cpuMs * 30 / 1000;
  state.counters["jpeg_kB"] = double(jpeg.size()) / 1024;
}
BENCHMARK(BM_ConvertMjpeg)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_ConvertYuyv(benchmark::State& state) {
  const int width = int(state.range(0)), height = int(state.range(1));
  const auto bytes = picturePlane(width * 2, height, 0);
  v4l2::FrameConverter converter(v4l2::Encoding::yuyv, width, height, width * 2);
  const double cpuStart = threadCpuMs();
  for (auto _ : state) {
    PixelBufferRef frame = converter.convert(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(frame);
  }
  const double cpuMs = (threadCpuMs() - cpuStart) / double(state.iterations());
  state.counters["cpu_ms_per_frame"] = cpuMs;
  state.counters["core_at_30fps"] = cpuMs * 30 / 1000;
}
BENCHMARK(BM_ConvertYuyv)->Args({640, 480})->Unit(benchmark::kMillisecond);

int64_t processCpuNs() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t fakeCpuNs() {
  using Fn = int64_t (*)();
  static const auto fn = reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, "orbelline_fake_v4l2_cpu_ns"));
  return fn ? fn() : 0;
}

// One benchmark iteration is one frame reaching the sink.
void deliver(benchmark::State& state, const char* format) {
  if (!fakeLoaded) {
    state.SkipWithError("the scripted V4L2 camera could not be preloaded");
    return;
  }
  setenv("ORBELLINE_FAKE_V4L2", (std::string("device /dev/video0 \"Bench Cam\";format ") + format + " 30").c_str(), 1);
  const auto cameras = CameraCapture::devices();
  if (cameras.empty()) {
    state.SkipWithError("no camera");
    return;
  }
  std::mutex mutex;
  std::condition_variable arrived;
  int64_t frames = 0;
  auto queue = SerialQueue::make("orbellinelive.frames");
  CameraCapture capture(cameras.front());
  capture.start(queue, 30, [&](PixelBufferRef) {
    std::lock_guard lock(mutex);
    ++frames;
    arrived.notify_all();
  });
  const auto waitFor = [&](int64_t count) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return frames >= count; });
  };
  waitFor(5);  // past start-up
  int64_t seen;
  {
    std::lock_guard lock(mutex);
    seen = frames;
  }
  const int64_t cpuStart = processCpuNs(), fakeStart = fakeCpuNs();
  for (auto _ : state) waitFor(++seen);
  const double cpuMs = double(processCpuNs() - cpuStart) / 1e6 / double(state.iterations());
  const double fakeMs = double(fakeCpuNs() - fakeStart) / 1e6 / double(state.iterations());
  capture.stop();
  state.counters["process_ms_per_frame"] = cpuMs;
  state.counters["fake_ms_per_frame"] = fakeMs;
  state.counters["camera_ms_per_frame"] = cpuMs - fakeMs;
  state.counters["core_at_30fps"] = (cpuMs - fakeMs) * 30 / 1000;
}

void BM_DeliverMjpeg720p(benchmark::State& state) { deliver(state, "MJPG 1280x720"); }
void BM_DeliverMjpeg1080p(benchmark::State& state) { deliver(state, "MJPG 1920x1080"); }
void BM_DeliverYuyv480p(benchmark::State& state) { deliver(state, "YUYV 640x480"); }
BENCHMARK(BM_DeliverMjpeg720p)->Iterations(150)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliverMjpeg1080p)->Iterations(150)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeliverYuyv480p)->Iterations(150)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
