#include "sound/MicCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "BenchEnv.h"
#include "core/Errors.h"
#include "core/Log.h"
#include "fakes/FakeAudioInput.h"

using namespace orbelline;
using test::FakeAudioInput;

namespace {

// The capture logs; the log goes to a temporary home.
const test::ScopedHome kHome;

const AudioInputDevice kDevice{7, "bench_mic4", "Bench Microphone", {"Input 1", "Input 2"}, false};
constexpr int64_t kSecondNs = 1'000'000'000;

// A capture on a fake input with a hand-driven clock; blocks are interleaved constant levels.
struct Rig {
  std::shared_ptr<FakeAudioInput::State> input = std::make_shared<FakeAudioInput::State>();
  int64_t nowNs = 100 * kSecondNs;
  std::shared_ptr<MicCapture> capture;
  std::vector<AudioSampleBufferRef> sent;
  std::vector<std::vector<float>> levels;

  explicit Rig(AudioInputFormat format = {48000, 2}) {
    input->format = format;
    capture = MicCapture::open(kDevice, std::make_unique<FakeAudioInput>(input),
                               [this] { return nowNs; });
    capture->setOnLevels([this](const std::vector<float>& l) { levels.push_back(l); });
  }
  void record() {
    capture->setSink([this](AudioSampleBufferRef buffer) { sent.push_back(std::move(buffer)); });
  }
  // One block whose channel c holds values[c] in every frame.
  void deliver(const std::vector<float>& values, int64_t frames, std::optional<int64_t> hostNs,
               double frameDurationNs = 0) {
    const int n = static_cast<int>(values.size());
    std::vector<float> samples(static_cast<size_t>(frames * n));
    for (int64_t i = 0; i < frames; ++i)
      for (int c = 0; c < n; ++c) samples[static_cast<size_t>(i * n + c)] = values[static_cast<size_t>(c)];
    if (!input->onBlock) return;
    input->onBlock(AudioInputBlock{samples.data(), n, frames, input->format.sampleRateHz,
                                   hostNs.has_value(), hostNs.value_or(0), frameDurationNs});
  }
};

MediaTime ns(int64_t value) { return MediaTime::fromNanoseconds(value); }

}  // namespace

TEST(MicCapture, MixesChosenChannelsByTheStereoPairRules) {
  const std::vector<float> in = {0.1f, 0.2f, 0.05f, 0.3f};
  const float r2 = std::sqrt(2.0f);
  struct Case {
    std::vector<int> channels;
    bool pairs;
    float left, right;
  };
  const std::vector<Case> cases = {
      {{0, 1}, false, (in[0] + in[1]) / r2, (in[0] + in[1]) / r2},
      {{0, 1}, true, in[0], in[1]},
      {{0, 1, 3}, true, (in[0] + in[3]) / r2, (in[1] + in[3]) / r2},
      {{3, 1, 0}, true, (in[0] + in[3]) / r2, (in[1] + in[3]) / r2},
      {{1, 2}, true, (in[1] + in[2]) / r2, (in[1] + in[2]) / r2},
      {{2, 3}, true, in[2], in[3]},
      {{0, 9}, true, in[0], in[0]},
  };
  for (const Case& c : cases) {
    Rig rig({48000, 4});
    rig.capture->setChannels(c.channels, c.pairs);
    rig.record();
    rig.deliver(in, 1024, 5 * kSecondNs);
    ASSERT_EQ(rig.sent.size(), 1u);
    const AudioSampleBuffer& out = *rig.sent[0];
    ASSERT_EQ(out.format, AudioFormat::planarFloat(48000, 2));
    ASSERT_EQ(out.frames, 1024);
    // The limiter's delay line puts out silence first, then the mix unchanged.
    EXPECT_EQ(out.floats(0)[0], 0.0f);
    EXPECT_NEAR(out.floats(0)[500], c.left, 1e-6) << c.channels.size() << " pairs " << c.pairs;
    EXPECT_NEAR(out.floats(1)[500], c.right, 1e-6) << c.channels.size() << " pairs " << c.pairs;
  }
}

TEST(MicCapture, WithoutValidChannelsReportsSilenceAndSendsNothing) {
  Rig rig({48000, 2});
  rig.capture->setChannels({2, 5}, true);
  rig.record();
  rig.deliver({0.5f, 0.5f}, 1024, 5 * kSecondNs);
  EXPECT_TRUE(rig.sent.empty());
  ASSERT_EQ(rig.levels.size(), 1u);
  EXPECT_EQ(rig.levels[0], (std::vector<float>{0, 0, 1}));
}

TEST(MicCapture, TimeBaseRunsOnReanchorsOrSkipsByDrift) {
  constexpr int64_t kBlockNs = 1024 * kSecondNs / 48000;  // 21 333 333.3 ns
  constexpr int64_t kLookaheadNs = 3'000'000;             // 144 frames at 48 kHz
  struct Case {
    const char* name;
    int64_t offsetNs;  // host time of the second block minus the sample clock
    int64_t frames;
    int64_t sentFrames;  // 0: nothing sent
    bool reanchors;
  };
  const std::vector<Case> cases = {
      {"+30 ms runs on", 30'000'000, 1024, 1024, false},
      {"+60 ms re-anchors", 60'000'000, 1024, 1024, true},
      {"-30 ms runs on", -30'000'000, 1024, 1024, false},
      {"-100 ms skips 4800 frames", -100'000'000, 8192, 8192 - 4800, false},
      {"-100 ms swallows a shorter block", -100'000'000, 1024, 0, false},
      {"-600 ms re-anchors", -600'000'000, 1024, 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.capture->setChannels({0, 1}, true);
    rig.record();
    const int64_t h0 = 5 * kSecondNs;
    rig.deliver({0.1f, 0.1f}, 1024, h0);
    ASSERT_EQ(rig.sent.size(), 1u);
    // The first block anchors the clock at its own host time; buffers are stamped the limiter's
    // look-ahead (3 ms) earlier.
    EXPECT_EQ(rig.sent[0]->presentationTime, ns(h0 - kLookaheadNs));
    EXPECT_EQ(rig.sent[0]->frameDuration, MediaTime(1, 48000));

    const MediaTime clock = ns(h0) + MediaTime(1024, 48000);
    const int64_t h1 = h0 + kBlockNs + c.offsetNs;
    rig.deliver({0.1f, 0.1f}, c.frames, h1);
    if (c.sentFrames == 0) {
      EXPECT_EQ(rig.sent.size(), 1u);
      continue;
    }
    ASSERT_EQ(rig.sent.size(), 2u);
    EXPECT_EQ(rig.sent[1]->frames, c.sentFrames);
    const MediaTime expected = (c.reanchors ? ns(h1) : clock) - MediaTime(144, 48000);
    EXPECT_LT(std::abs((rig.sent[1]->presentationTime - expected).seconds()), 2e-9);
  }
}

TEST(MicCapture, TimeBaseRunsAtTheMeasuredRateOfADeviceOffTheHostClock) {
  // A device 100 ppm fast or slow whose input stamps its blocks on the host clock and tells the
  // frame duration it measured: for an hour of blocks the time base stays on the stamps (at the
  // nominal rate it would drift 6 ms a minute and re-anchor every 7 minutes).
  constexpr int64_t kLookaheadNs = 3'000'000;
  for (const double ppm : {+100.0, -100.0}) {
    SCOPED_TRACE(ppm);
    Rig rig;
    rig.capture->setChannels({0, 1}, true);
    rig.record();
    const double frameNs = 1e9 / (48000 * (1 + ppm * 1e-6));
    const int64_t blocks = int64_t{3600} * 48000 / 1024;
    double worstNs = 0;
    for (int64_t i = 0; i < blocks; ++i) {
      const int64_t stampNs = 5 * kSecondNs + std::llround(static_cast<double>(i * 1024) * frameNs);
      rig.deliver({0.1f, 0.1f}, 1024, stampNs, frameNs);
      ASSERT_EQ(rig.sent.size(), 1u);
      const int64_t sentNs = rig.sent[0]->presentationTime.convertScale(1'000'000'000).value + kLookaheadNs;
      worstNs = std::max(worstNs, std::fabs(static_cast<double>(sentNs - stampNs)));
      rig.sent.clear();
    }
    EXPECT_LT(worstNs, 100'000);  // within 0.1 ms of the stamps all hour
  }
}

TEST(MicCapture, SetSinkStartsANewTimeBaseAndClearingItStopsSending) {
  Rig rig;
  rig.capture->setChannels({0, 1}, true);
  rig.record();
  rig.deliver({0.1f, 0.1f}, 1024, 5 * kSecondNs);
  rig.record();
  // Only 10 ms later than the running clock, yet the first block after setSink anchors anew.
  const int64_t h1 = 5 * kSecondNs + 31'000'000;
  rig.deliver({0.1f, 0.1f}, 1024, h1);
  ASSERT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.sent[1]->presentationTime, ns(h1 - 3'000'000));
  // A block without host time after setSink anchors at the clock's now.
  rig.record();
  rig.deliver({0.1f, 0.1f}, 1024, std::nullopt);
  ASSERT_EQ(rig.sent.size(), 3u);
  EXPECT_EQ(rig.sent[2]->presentationTime, ns(rig.nowNs - 3'000'000));
  rig.capture->setSink(nullptr);
  rig.deliver({0.1f, 0.1f}, 1024, h1 + 50'000'000);
  EXPECT_EQ(rig.sent.size(), 3u);
}

TEST(MicCapture, LevelsOfBlocksCloserThan50MsAreMergedIntoOneReport) {
  Rig rig;
  rig.capture->setChannels({0, 1}, true);
  rig.deliver({0.2f, 0.1f}, 1024, std::nullopt);  // the first block reports at once
  ASSERT_EQ(rig.levels.size(), 1u);
  rig.nowNs += 20'000'000;
  rig.deliver({0.6f, 0.3f}, 1024, std::nullopt);
  rig.nowNs += 10'000'000;
  rig.deliver({0.2f, 1.5f}, 1024, std::nullopt);  // loud on the right: the limiter acts
  EXPECT_EQ(rig.levels.size(), 1u);
  rig.nowNs += 50'000'000;
  rig.deliver({0.0f, 0.0f}, 1024, std::nullopt);
  ASSERT_EQ(rig.levels.size(), 2u);
  const std::vector<float>& merged = rig.levels[1];
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_FLOAT_EQ(merged[0], 0.6f);  // the larger left peak of the two blocks
  EXPECT_GT(merged[1], 0.8f);        // the limited right peak
  EXPECT_LE(merged[1], 0.8912510f);
  EXPECT_LT(merged[2], 0.9f);        // the lowest gain of the loud block
}

TEST(MicCapture, GainRampsOverOneBlockThenHolds) {
  Rig rig;
  rig.capture->setChannels({0, 1}, true);
  rig.record();
  rig.deliver({0.4f, 0.4f}, 1024, 5 * kSecondNs);
  rig.capture->setGain(0.5f);
  rig.deliver({0.4f, 0.4f}, 1024, std::nullopt);
  rig.deliver({0.4f, 0.4f}, 1024, std::nullopt);
  ASSERT_EQ(rig.sent.size(), 3u);
  // Output lags the input by the 144-frame look-ahead.
  const float* ramp = rig.sent[1]->floats(0);
  EXPECT_NEAR(ramp[144], 0.4f, 1e-6);
  EXPECT_NEAR(ramp[144 + 512], 0.4f * 0.75f, 1e-6);
  EXPECT_NEAR(rig.sent[2]->floats(1)[500], 0.2f, 1e-6);
}

TEST(MicCapture, ConfigurationFailuresCarryTheirTexts) {
  struct Case {
    std::optional<AudioInputError> bindFailure;
    std::optional<AudioInputError> startFailure;
    AudioInputFormat format;
    std::string message;
  };
  const AudioInputError invalid(AudioInputError::Kind::bind, 3, "pa_stream_new: Invalid argument");
  const std::vector<Case> cases = {
      {AudioInputError(AudioInputError::Kind::unavailable, 6, "refused"), {}, {48000, 2},
       "The audio input is not available."},
      {AudioInputError(AudioInputError::Kind::bind, 5, "No such entity"), {}, {48000, 2},
       "Could not open Bench Microphone (5)"},
      {std::nullopt, {}, {48000, 0}, "Bench Microphone gives no sound."},
      {std::nullopt, {}, {0, 2}, "Bench Microphone gives no sound."},
      // The stream cannot be created or connected: the code, not libpulse's own words.
      {std::nullopt, invalid, {48000, 2}, "Could not open Bench Microphone (3)"},
  };
  for (const Case& c : cases) {
    auto state = std::make_shared<FakeAudioInput::State>();
    state->bindFailure = c.bindFailure;
    state->startFailure = c.startFailure;
    state->format = c.format;
    try {
      MicCapture::open(kDevice, std::make_unique<FakeAudioInput>(state));
      ADD_FAILURE() << "opened: " << c.message;
    } catch (const LiveError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
    EXPECT_EQ(state->starts, 0);
  }
}

TEST(MicCapture, RecoversWhenTheInputStoppedAndStaysSilentWhenItCannot) {
  Rig rig({44100, 2, 7});
  EXPECT_EQ(rig.capture->sampleRate(), 44100);
  rig.capture->setChannels({0, 1}, true);
  rig.record();
  rig.deliver({0.1f, 0.1f}, 1024, 5 * kSecondNs);

  rig.input->onConfigurationChange();  // still running: nothing to do
  EXPECT_EQ(rig.input->starts, 1);

  rig.input->running = false;  // the device went away
  rig.input->bindFailure = AudioInputError(AudioInputError::Kind::bind, 5, "No such entity");
  rig.input->onConfigurationChange();
  EXPECT_FALSE(rig.capture->isRunning());
  EXPECT_FALSE(rig.input->onBlock);

  rig.input->bindFailure.reset();  // it came back under a new id, at its old rate
  rig.input->format = {44100, 2, 12};
  rig.input->onConfigurationChange();
  EXPECT_TRUE(rig.capture->isRunning());
  EXPECT_EQ(rig.input->starts, 2);
  // The application's re-attach rule sees the same device running and leaves it.
  EXPECT_EQ(rig.capture->device().id, 12u);
  EXPECT_EQ(rig.capture->device().uid, kDevice.uid);
  // A fresh limiter (silent delay line, 132 frames at 44.1 kHz) and a fresh time base.
  const int64_t h = 9 * kSecondNs;
  rig.deliver({0.1f, 0.1f}, 1024, h);
  ASSERT_EQ(rig.sent.size(), 2u);
  EXPECT_EQ(rig.sent[1]->floats(0)[131], 0.0f);
  EXPECT_NEAR(rig.sent[1]->floats(0)[132], 0.1f, 1e-6);
  EXPECT_EQ(rig.sent[1]->presentationTime, ns(h) - MediaTime(132, 44100));
}

TEST(MicCapture, ADeviceThatComesBackAtAnotherRateStaysOff) {
  Rig rig({44100, 2, 7});
  rig.capture->setChannels({0, 1}, true);
  rig.record();
  rig.deliver({0.1f, 0.1f}, 1024, 5 * kSecondNs);

  rig.input->running = false;
  rig.input->onBlock = nullptr;
  rig.input->format = {48000, 2, 12};  // back, but at 48 kHz
  rig.input->onConfigurationChange();
  // A running track at 44.1 kHz cannot take it: the capture does not restart, keeps its rate and
  // its old id, so the application's rule opens a new capture and drops it for its rate.
  EXPECT_FALSE(rig.capture->isRunning());
  EXPECT_EQ(rig.input->starts, 1);
  EXPECT_EQ(rig.capture->sampleRate(), 44100);
  EXPECT_EQ(rig.capture->device().id, 7u);
  rig.deliver({0.1f, 0.1f}, 1024, 6 * kSecondNs);  // nothing listens any more
  EXPECT_EQ(rig.sent.size(), 1u);
}

TEST(MicCapture, TheMeasuringModeLogsTheMedianDelayOfEveryHundredBlocks) {
  Rig rig;
  MicCapture::setMeasuring(true);
  // Blocks that arrive 10, 11, 12, 13 and 14 ms after their time stamps, twenty of each: the
  // 51st of the sorted delays is 12 ms.
  for (int i = 0; i < 199; ++i) {
    rig.nowNs += 21'000'000;
    rig.deliver({0.1f, 0.1f}, 1024, rig.nowNs - (10 + i % 5) * 1'000'000LL);
  }
  MicCapture::setMeasuring(false);
  std::ifstream log(logFilePath());
  std::string line;
  std::vector<std::string> reports;
  while (std::getline(log, line)) {
    if (line.find("Hang késés") != std::string::npos) reports.push_back(line.substr(line.find("Hang")));
  }
  // One report per hundred blocks: the 199th block leaves the second hundred open.
  EXPECT_EQ(reports, std::vector<std::string>{"Hang késés (érkezés − időbélyeg): medián 12 ms · Bench Microphone"});
}
