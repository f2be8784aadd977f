// The clap measurement's detectors: how well three ways of timing the picture's clap find the
// moment synthetic hands meet (counters, in ms: the mean and the largest error, the claps missed
// and the extra claps found, over 4 claps at 12 phases against the 30 fps frames), and what the
// detection costs per camera frame and per 10 ms microphone block, beside drawing one test-pattern
// frame as the same sitting's reference.
#include <benchmark/benchmark.h>

#include <cmath>

#include "SyntheticClaps.h"
#include "engine/ClapDetector.h"
#include "engine/ClapTap.h"
#include "engine/TestPatternCamera.h"

using namespace orbelline;

namespace {

constexpr double kFps = 30;

void methodErrors(benchmark::State& state, PictureClapDetector::Method method,
                  test::Approach approach, bool bounce) {
  double sum = 0, worst = 0;
  int found = 0, missed = 0, extra = 0;
  for (auto _ : state) {
    sum = worst = 0;
    found = missed = extra = 0;
    for (int p = 0; p < 12; ++p) {
      const double phase = p / 12.0;
      test::ClapScene scene;
      scene.approach = approach;
      scene.bounce = bounce;
      scene.backgroundMotion = true;
      scene.noise = 3;
      scene.claps = {1.0, 2.1, 3.2, 4.3};
      PictureClapDetector detector(method);
      auto frame = PixelBuffer::allocate(PixelFormat::i420, scene.width, scene.height);
      std::vector<double> claps;
      for (uint32_t k = 0; k < 5.5 * kFps; ++k) {
        const double t = (k + phase) / kFps;
        scene.draw(*frame, t, k);
        if (auto clap = detector.feed(frame->planes[0], frame->width, frame->height,
                                      frame->strides[0], 1, t))
          claps.push_back(*clap);
      }
      for (double meet : scene.claps) {
        double nearest = 1e9;
        for (double c : claps) if (std::fabs(c - meet) < std::fabs(nearest)) nearest = c - meet;
        if (std::fabs(nearest) > 0.1) { ++missed; continue; }
        ++found;
        sum += nearest * 1000;
        worst = std::max(worst, std::fabs(nearest * 1000));
      }
      extra += static_cast<int>(claps.size()) - (4 - missed);
    }
  }
  state.counters["meanErrMs"] = found ? sum / found : 0;
  state.counters["maxAbsErrMs"] = worst;
  state.counters["missed"] = missed;
  state.counters["extra"] = extra;
}

void registerMethods() {
  const std::pair<const char*, PictureClapDetector::Method> methods[] = {
      {"stop", PictureClapDetector::Method::stop},
      {"firstQuiet", PictureClapDetector::Method::firstQuiet},
      {"peak", PictureClapDetector::Method::peak}};
  const std::pair<const char*, test::Approach> approaches[] = {
      {"steady", test::Approach::steady},
      {"accelerating", test::Approach::accelerating},
      {"braking", test::Approach::braking}};
  for (auto [methodName, method] : methods)
    for (auto [approachName, approach] : approaches)
      for (bool bounce : {false, true}) {
        const std::string name = std::string("BM_PictureClapMethod/") + methodName + "/" +
                                 approachName + (bounce ? "/bounce" : "/stop");
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& s) {
          methodErrors(s, method, approach, bounce);
        })->Iterations(1)->Unit(benchmark::kMillisecond);
      }
}
const bool registered = (registerMethods(), true);

// One 1280x720 NV12 camera frame through the tap (as the engine feeds it).
void BM_ClapTapPicture(benchmark::State& state) {
  auto a = PixelBuffer::allocate(PixelFormat::nv12, TestPatternCamera::kWidth, TestPatternCamera::kHeight);
  auto b = PixelBuffer::allocate(PixelFormat::nv12, TestPatternCamera::kWidth, TestPatternCamera::kHeight);
  TestPatternCamera::drawFrame(*a, 1, 30);
  TestPatternCamera::drawFrame(*b, 2, 30);
  ClapTap tap;
  double t = 0;
  for (auto _ : state) {
    tap.picture(*a, t += 1 / kFps);
    std::swap(a, b);
  }
}
BENCHMARK(BM_ClapTapPicture);

// One 10 ms stereo microphone block through the tap.
void BM_ClapTapSound(benchmark::State& state) {
  test::ClapSound sound;
  sound.noise = 0.02f;
  const auto block = sound.block(0, 480);
  ClapTap tap;
  for (auto _ : state) tap.sound(*block);
}
BENCHMARK(BM_ClapTapSound);

// The reference: drawing one test-pattern camera frame.
void BM_ReferenceDrawTestPattern(benchmark::State& state) {
  auto frame = PixelBuffer::allocate(PixelFormat::nv12, TestPatternCamera::kWidth, TestPatternCamera::kHeight);
  int64_t n = 0;
  for (auto _ : state) TestPatternCamera::drawFrame(*frame, n++, 30);
}
BENCHMARK(BM_ReferenceDrawTestPattern);

}  // namespace

BENCHMARK_MAIN();
