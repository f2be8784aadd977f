#include "engine/TestPatternCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "core/HostClock.h"
#include "core/Log.h"
#include "core/MainThread.h"
#include "core/SerialQueue.h"

namespace orbelline {
namespace {

struct Yuv {
  uint8_t y, u, v;
};

// BT.601 limited range, the coefficients the compositor reads camera frames with.
constexpr Yuv yuvFromRgb(double r, double g, double b) {
  return {static_cast<uint8_t>(16 + 65.481 * r + 128.553 * g + 24.966 * b + 0.5),
          static_cast<uint8_t>(128 - 37.797 * r - 74.203 * g + 112.0 * b + 0.5),
          static_cast<uint8_t>(128 + 112.0 * r - 93.786 * g - 18.214 * b + 0.5)};
}

constexpr Yuv kBars[] = {
    yuvFromRgb(0.75, 0.75, 0.75), yuvFromRgb(0.75, 0.75, 0), yuvFromRgb(0, 0.75, 0.75),
    yuvFromRgb(0, 0.75, 0),       yuvFromRgb(0.75, 0, 0.75), yuvFromRgb(0.75, 0, 0),
    yuvFromRgb(0, 0, 0.75),
};
constexpr Yuv kBand = yuvFromRgb(0.12, 0.12, 0.14);
constexpr Yuv kWhite = yuvFromRgb(1, 1, 1);
constexpr Yuv kBlack = yuvFromRgb(0, 0, 0);
constexpr int kBarsHeight = 480;
constexpr int kSquare = 120;
constexpr int kSquareTop = 560;
constexpr int64_t kPlugCheckNs = 100'000'000;

// The bench's plug: the file whose presence means the camera is plugged in; empty when the bench
// does not unplug the camera.
const std::string& plugFile() {
  static const std::string path = [] {
    const char* value = std::getenv("ORBELLINE_FAKE_CAMERA_PLUG");
    return std::string(value ? value : "");
  }();
  return path;
}

bool plugged() {
  if (plugFile().empty()) return true;
  std::error_code error;
  return std::filesystem::exists(plugFile(), error);
}

// The clapping bars: their width, rows and the widest gap between them.
constexpr int kClapBarWidth = 120;
constexpr int kClapTop = 40;
constexpr int kClapHeight = 300;
constexpr int kClapWidestGap = 700;

double clapPeriodFromEnvironment() {
  const char* text = std::getenv("ORBELLINE_FAKE_CAMERA_CLAP_MS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  return end != text && std::isfinite(value) && value >= 100 ? value : 0;
}

// The file whose presence lets the bars clap; empty when they always clap.
std::string clapFileFromEnvironment() {
  const char* value = std::getenv("ORBELLINE_FAKE_CAMERA_CLAP_FILE");
  return value ? value : "";
}

// Fills (x, y, w, h) of an NV12 frame; coordinates are made even so chroma lines up.
void fillRect(PixelBuffer& frame, int x, int y, int w, int h, Yuv colour) {
  x = std::clamp(x & ~1, 0, frame.width);
  y = std::clamp(y & ~1, 0, frame.height);
  w = std::clamp((w + 1) & ~1, 0, frame.width - x);
  h = std::clamp((h + 1) & ~1, 0, frame.height - y);
  for (int row = y; row < y + h; ++row) {
    std::memset(frame.planes[0] + static_cast<ptrdiff_t>(row) * frame.strides[0] + x, colour.y,
                static_cast<size_t>(w));
  }
  for (int row = y / 2; row < (y + h) / 2; ++row) {
    uint8_t* uv = frame.planes[1] + static_cast<ptrdiff_t>(row) * frame.strides[1] + x;
    for (int i = 0; i < w / 2; ++i) {
      uv[2 * i] = colour.u;
      uv[2 * i + 1] = colour.v;
    }
  }
}

// Seven-segment digits: which of the segments a..g (top, top right, bottom right, bottom, bottom
// left, top left, middle) each digit lights.
constexpr uint8_t kSegments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};

void drawDigit(PixelBuffer& frame, int x, int y, int digit, Yuv colour) {
  constexpr int w = 56, h = 104, t = 12;
  const uint8_t lit = kSegments[digit];
  const int mid = y + (h - t) / 2;
  if (lit & 0x01) fillRect(frame, x, y, w, t, colour);
  if (lit & 0x02) fillRect(frame, x + w - t, y, t, h / 2, colour);
  if (lit & 0x04) fillRect(frame, x + w - t, y + h / 2, t, h / 2, colour);
  if (lit & 0x08) fillRect(frame, x, y + h - t, w, t, colour);
  if (lit & 0x10) fillRect(frame, x, y + h / 2, t, h / 2, colour);
  if (lit & 0x20) fillRect(frame, x, y, t, h / 2, colour);
  if (lit & 0x40) fillRect(frame, x, mid, w, t, colour);
}

}  // namespace

TestPatternCamera::TestPatternCamera() = default;

TestPatternCamera::~TestPatternCamera() { stop(); }

void TestPatternCamera::drawFrame(PixelBuffer& frame, int64_t frameNumber, int fps, bool swing) {
  const int barWidth = (frame.width + 6) / 7;
  for (int i = 0; i < 7; ++i) fillRect(frame, i * barWidth, 0, barWidth, kBarsHeight, kBars[i]);
  fillRect(frame, 0, kBarsHeight, frame.width, frame.height - kBarsHeight, kBand);

  // The square crosses the frame once every two seconds of frames.
  const int64_t period = std::max(2 * fps, 2);
  const int travel = frame.width - kSquare;
  // Swinging: there and back in twice the time, along a cosine.
  const double swingPhase =
      static_cast<double>(frameNumber % (2 * period)) / static_cast<double>(2 * period);
  const int squareX =
      swing ? static_cast<int>(std::lround(travel * (1 - std::cos(2 * M_PI * swingPhase)) / 2))
            : static_cast<int>(travel * (frameNumber % period) / (period - 1));
  fillRect(frame, squareX, kSquareTop, kSquare, kSquare, kWhite);

  const std::string digits = std::to_string(frameNumber);
  const int boxWidth = static_cast<int>(digits.size()) * 72 + 24;
  fillRect(frame, 24, kBarsHeight - 140, boxWidth, 128, kBlack);
  for (size_t i = 0; i < digits.size(); ++i) {
    drawDigit(frame, 40 + static_cast<int>(i) * 72, kBarsHeight - 128, digits[i] - '0', kWhite);
  }
}

int TestPatternCamera::clapGap(double phaseMs, double periodMs) {
  // A quarter period of steady approach before the meeting, 10 % together, half a period parting
  // with a slow start and a slow end (so the parting never ends in a stop that looks like a clap).
  const double approach = 0.25 * periodMs, hold = 0.1 * periodMs, part = 0.5 * periodMs;
  double gap = 1;
  if (phaseMs >= periodMs - approach) gap = (periodMs - phaseMs) / approach;
  else if (phaseMs < hold) gap = 0;
  else if (phaseMs < hold + part) gap = (1 - std::cos(M_PI * (phaseMs - hold) / part)) / 2;
  return static_cast<int>(std::lround(gap * kClapWidestGap));
}

bool TestPatternCamera::clapResting(int64_t nowNs, double periodMs) {
  const double phaseMs = std::fmod(static_cast<double>(nowNs), periodMs * 1e6) / 1e6;
  return clapGap(phaseMs, periodMs) == kClapWidestGap;
}

void TestPatternCamera::drawClap(PixelBuffer& frame, int64_t nowNs, double periodMs, bool moving) {
  const double periodNs = periodMs * 1e6;
  const double phaseMs = std::fmod(static_cast<double>(nowNs), periodNs) / 1e6;
  const int gap = moving ? clapGap(phaseMs, periodMs) : kClapWidestGap;
  const int middle = frame.width / 2;
  fillRect(frame, middle - gap / 2 - kClapBarWidth, kClapTop, kClapBarWidth, kClapHeight, kWhite);
  fillRect(frame, middle + (gap + 1) / 2, kClapTop, kClapBarWidth, kClapHeight, kWhite);
}

void TestPatternCamera::start(std::shared_ptr<SerialQueue> queue, int fps, CameraSink sink) {
  fps = std::max(fps, 1);
  auto pool = PixelBufferPool::make(PixelFormat::nv12, kWidth, kHeight, 4);
  auto frameNumber = std::make_shared<int64_t>(0);
  const double clapMs = clapPeriodFromEnvironment();
  auto timer = queue->makeTimer(
      hostNowNs(), 1'000'000'000LL / fps, 1'000'000,
      [pool, frameNumber, fps, clapMs, clapFile = clapFileFromEnvironment(),
       clapping = clapFileFromEnvironment().empty(), sink = std::move(sink),
       pulledOut = false]() mutable {
        // Pulled out, it never delivers again: the application opens it anew when it comes back.
        if (pulledOut) return;
        if (!plugged()) {
          pulledOut = true;
          logLine("Kamera nem küld több képet: Test Pattern Camera (unplugged)");
          return;
        }
        PixelBufferRef frame = pool->acquire();
        const int64_t now = hostNowNs();
        drawFrame(*frame, (*frameNumber)++, fps, clapMs > 0);
        if (clapMs > 0) {
          if (!clapFile.empty() && clapResting(now, clapMs)) {
            std::error_code error;
            clapping = std::filesystem::exists(clapFile, error);
          }
          drawClap(*frame, now, clapMs, clapping);
        }
        frame->captureTimeNs = now;
        sink(std::move(frame));
      });
  std::shared_ptr<QueueTimer> previous;
  {
    std::lock_guard guard(mutex_);
    previous = std::exchange(timer_, std::move(timer));
  }
  if (previous) previous->cancel();
}

void TestPatternCamera::stop() {
  std::shared_ptr<QueueTimer> timer;
  {
    std::lock_guard guard(mutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->cancel();
}

std::vector<std::shared_ptr<CameraSource>> testPatternCameras() {
  const char* wanted = std::getenv("ORBELLINE_FAKE_CAMERA");
  if (!wanted || !*wanted || !plugged()) return {};
  return {std::make_shared<TestPatternCamera>()};
}

namespace {

class WithTestPattern : public CameraDevices {
 public:
  explicit WithTestPattern(std::shared_ptr<CameraDevices> system) : system_(std::move(system)) {}

  std::vector<CameraDevice> devices() override {
    std::vector<CameraDevice> cameras = system_->devices();
    for (const auto& pattern : testPatternCameras())
      cameras.push_back({pattern->uniqueId(), pattern->name(), std::string(), true});
    return cameras;
  }
  std::shared_ptr<CameraSource> open(const CameraDevice& device) override {
    if (device.testPattern) return std::make_shared<TestPatternCamera>();
    return system_->open(device);
  }
  bool accessAllowed(const CameraDevice& device) override {
    return device.testPattern || system_->accessAllowed(device);
  }
  void observeChanges(std::function<void(const CameraChange&)> handler) override {
    watchPlug(handler);
    system_->observeChanges(std::move(handler));
  }

 private:
  // The bench plugging the test-pattern camera in or out (ORBELLINE_FAKE_CAMERA_PLUG) reaches the
  // handler as a real camera's change does, on the main thread; checked ten times a second on a
  // queue of its own.
  void watchPlug(std::function<void(const CameraChange&)> handler) {
    const char* wanted = std::getenv("ORBELLINE_FAKE_CAMERA");
    if (!wanted || !*wanted || plugFile().empty() || plugTimer_) return;
    plugQueue_ = SerialQueue::make("orbellinelive.testplug", QueuePriority::utility);
    plugTimer_ = plugQueue_->makeTimer(
        hostNowNs() + kPlugCheckNs, kPlugCheckNs, kPlugCheckNs / 2,
        [handler = std::move(handler), was = plugged()]() mutable {
          const bool now = plugged();
          if (now == was) return;
          was = now;
          const TestPatternCamera pattern;
          const CameraChange change{now, CameraDevice{pattern.uniqueId(), pattern.name(), std::string(), true}};
          runOnMain([handler, change] { handler(change); });
        });
  }

  const std::shared_ptr<CameraDevices> system_;
  std::shared_ptr<SerialQueue> plugQueue_;  // main thread; kept for the process
  std::shared_ptr<QueueTimer> plugTimer_;
};

}  // namespace

std::shared_ptr<CameraDevices> withTestPatternCameras(std::shared_ptr<CameraDevices> system) {
  return std::make_shared<WithTestPattern>(std::move(system));
}

}  // namespace orbelline
