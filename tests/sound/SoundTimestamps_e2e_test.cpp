// How exactly the sound paths stamp their buffers. A click is played into a sink at a known host
// time (the playback stream's own clock says when the server plays each frame); the capture then
// stamps the buffer that carries it, and the stamped time of the click's first sample is compared
// with the time it was played. Twenty clicks per path: into the output for the system sound tap,
// into the 2-channel microphone's feed for the microphone capture (with a sink set, so through
// its sample clock and the limiter's offset). The figures are printed (see docs/performance.md,
// "Sound time stamps").
#include <pulse/context.h>
#include <pulse/stream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "SoundBench.h"
#include "core/HostClock.h"
#include "platform/pulse/PulseConnection.h"
#include "sound/MicCapture.h"
#include "sound/SystemAudioTap.h"
#include "platform/pulse/PulseSoundInputs.h"
#include "platform/pulse/PulseInputDevices.h"

using namespace orbelline;
using namespace orbelline::test;

namespace {

const ScopedHome kHome;
constexpr double kRate = 48000;
constexpr int kClicks = 20;
constexpr float kClickLevel = 0.8f;  // below the limiter's ceiling, so the mic path keeps it
constexpr int kClickFrames = 48;

// A playback stream of silence into one sink that can put a short click into what it writes next
// and tell at which host time the server plays the click's first frame.
class ClickPlayer {
 public:
  explicit ClickPlayer(const std::string& sink) : connection_("orbl-click") {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(kRate), 2};
    PulseConnection::Lock lock(connection_);
    stream_ = pa_stream_new(connection_.context(), "Click", &spec, nullptr);
    pa_stream_set_write_callback(stream_, [](pa_stream*, size_t bytes, void* self) {
      static_cast<ClickPlayer*>(self)->write(bytes);
    }, this);
    pa_stream_set_underflow_callback(stream_, [](pa_stream*, void* self) {
      ++static_cast<ClickPlayer*>(self)->underflows;
    }, this);
    pa_stream_set_state_callback(stream_, [](pa_stream*, void* self) {
      static_cast<ClickPlayer*>(self)->connection_.signal();
    }, this);
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(20000, &spec));
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    pa_stream_connect_playback(stream_, sink.c_str(), &attr, flags, nullptr, nullptr);
    connection_.waitUntil([this] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }, 5000);
  }
  ~ClickPlayer() {
    PulseConnection::Lock lock(connection_);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  bool ready() {
    PulseConnection::Lock lock(connection_);
    return pa_stream_get_state(stream_) == PA_STREAM_READY;
  }
  // Puts a click at the start of the next write; returns once it is written.
  void click() {
    PulseConnection::Lock lock(connection_);
    clickIndex_ = -1;
    clickWanted_ = true;
    connection_.waitUntil([this] { return clickIndex_ >= 0; }, 2000);
  }
  // The host time at which the server plays (played) the last click's first frame.
  int64_t clickHostNs() {
    PulseConnection::Lock lock(connection_);
    pa_usec_t streamUs = 0;
    if (pa_stream_get_time(stream_, &streamUs) < 0) return 0;
    const int64_t now = hostNowNs();
    const double clickSeconds = static_cast<double>(clickIndex_) / kRate;
    return now + static_cast<int64_t>((clickSeconds - static_cast<double>(streamUs) * 1e-6) * 1e9);
  }

  std::atomic<int> underflows{0};

 private:
  void write(size_t bytes) {
    const size_t frames = bytes / (2 * sizeof(float));
    buffer_.assign(frames * 2, 0.0f);
    if (clickWanted_ && frames > 0) {
      for (size_t i = 0; i < std::min<size_t>(kClickFrames, frames); ++i)
        buffer_[2 * i] = buffer_[2 * i + 1] = kClickLevel;
      clickIndex_ = written_;
      clickWanted_ = false;
      connection_.signal();
    }
    pa_stream_write(stream_, buffer_.data(), frames * 2 * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
    written_ += static_cast<int64_t>(frames);
  }

  PulseConnection connection_;
  pa_stream* stream_ = nullptr;
  std::vector<float> buffer_;
  int64_t written_ = 0;    // frames, on the event thread
  int64_t clickIndex_ = -1;
  bool clickWanted_ = false;
};

// Finds the first sample of a click in stamped buffers and keeps its stamped time.
struct ClickFinder {
  std::atomic<bool> armed{false};
  std::atomic<int64_t> stampNs{0};
  void look(const AudioSampleBuffer& buffer) {
    if (!armed) return;
    const float* left = buffer.floats(0);
    for (int64_t i = 0; i < buffer.frames; ++i) {
      if (left[i] > kClickLevel / 2) {
        stampNs = buffer.presentationTime.nanoseconds() +
                  static_cast<int64_t>(static_cast<double>(i) * 1e9 / buffer.format->sampleRate);
        armed = false;
        return;
      }
    }
  }
};

struct Figures {
  double medianMs = 0, worstMs = 0, meanMs = 0;
  size_t count = 0;
};

// The capture runs and stamps from its first block; the clicks start at once.
Figures measure(ClickPlayer& player, ClickFinder& finder) {
  std::vector<double> errorsMs;
  for (int n = 0; n < kClicks; ++n) {
    finder.armed = true;
    player.click();
    if (!waitFor([&] { return !finder.armed; }, 3000)) {
      ADD_FAILURE() << "click " << n << " not found";
      finder.armed = false;
      continue;
    }
    waitFor([] { return false; }, 100);  // the click has been played; the stream clock is fresh
    if (player.underflows > 0) {
      // The player ran dry: its clock no longer says when the click was played.
      player.underflows = 0;
      continue;
    }
    errorsMs.push_back(static_cast<double>(finder.stampNs - player.clickHostNs()) / 1e6);
  }
  if (errorsMs.empty()) return {};
  std::vector<double> magnitudes;
  double sum = 0;
  for (double e : errorsMs) {
    magnitudes.push_back(std::abs(e));
    sum += e;
  }
  std::sort(magnitudes.begin(), magnitudes.end());
  return {magnitudes[magnitudes.size() / 2], magnitudes.back(),
          sum / static_cast<double>(errorsMs.size()), errorsMs.size()};
}

}  // namespace

TEST(SoundTimestampsBench, ClicksAreStampedCloseToWhenTheyWerePlayed) {
  ensureApplication();
  // The players start first: a playback stream's clock needs a second or two after connecting
  // before it tells the play time right (until then it is off by up to a few hundred ms, which
  // would be the reference's error, not the capture's). Adding a stream to a null sink also
  // changes the sink's buffering, and with it the delay the capture sees.
  ClickPlayer outputPlayer(benchValue("ORBELLINE_BENCH_SINK"));
  ClickPlayer micPlayer(benchValue("ORBELLINE_BENCH_MIC2_FEED"));
  ASSERT_TRUE(outputPlayer.ready());
  ASSERT_TRUE(micPlayer.ready());
  waitFor([] { return false; }, 3000);

  ClickFinder tapFinder;
  SystemAudioTap tap(makePulseSoundInputs()->makeSystemSoundInput(), [&](AudioSampleBufferRef buffer) { tapFinder.look(*buffer); });
  const Figures tapFigures = measure(outputPlayer, tapFinder);
  tap.destroy();

  AudioInputDevice mic;
  for (const AudioInputDevice& device : AudioDeviceList::inputDevices())
    if (device.uid == benchValue("ORBELLINE_BENCH_MIC2")) mic = device;
  ClickFinder micFinder;
  auto capture = MicCapture::open(mic, makePulseSoundInputs()->makeInput());
  capture->setChannels({0, 1}, true);
  capture->setSink([&](AudioSampleBufferRef buffer) { micFinder.look(*buffer); });
  const Figures micFigures = measure(micPlayer, micFinder);

  std::printf("sound time stamps (stamped - played, %d clicks each, %zu and %zu counted)\n",
              kClicks, tapFigures.count, micFigures.count);
  std::printf("  system sound tap: median |error| %.2f ms, worst %.2f ms, mean error %+.2f ms\n",
              tapFigures.medianMs, tapFigures.worstMs, tapFigures.meanMs);
  std::printf("  microphone:       median |error| %.2f ms, worst %.2f ms, mean error %+.2f ms\n",
              micFigures.medianMs, micFigures.worstMs, micFigures.meanMs);
  // A gross fault (a latency with the wrong sign, a lost limiter offset) shows as tens of ms.
  EXPECT_GE(tapFigures.count, 10u);
  EXPECT_GE(micFigures.count, 10u);
  EXPECT_LT(tapFigures.medianMs, 15.0);
  EXPECT_LT(micFigures.medianMs, 15.0);
}
