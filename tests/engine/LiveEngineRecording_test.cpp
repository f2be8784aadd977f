// Recording with the engine, driven tick by tick with a fake screen and a clock the test sets:
// frame takenSlots, the frame pipeline's counters, the stop and its errors, attached microphones. The
// movie writer is the real one; its movies are read back with libavformat.
#include <gtest/gtest.h>

#include <cmath>

#include "BenchEnv.h"
#include "AwaitTask.h"
#include "MovieProbe.h"
#include "core/AudioInput.h"
#include "core/Errors.h"
#include "core/HostClock.h"
#include "engine/LiveEngine.h"
#include "engine/MovieWriter.h"
#include "platform/pulse/PulseInputDevices.h"
#include "fakes/FakeAudioInput.h"
#include "fakes/FakeScreenSource.h"
#include "fakes/FakeSystemAudio.h"
#include "sound/MicCapture.h"

namespace orbelline {

namespace {

using test::FakeAudioInput;
using test::FakeScreenSource;

class RecordingTest : public ::testing::Test {
 protected:
  std::shared_ptr<LiveEngine> make(int fps = 30) {
    EngineServices services;
    services.screens = screens;
    services.clock = HostClock([this] { return std::llround(nowSeconds * 1e9); });
    services.systemAudio = systemAudio.factory();
    services.frameClock = false;
    auto made = std::make_shared<LiveEngine>(screens->display, std::vector<int64_t>{}, 144, fps,
                                             nullptr, services);
    made->onError = [this](std::exception_ptr e) { errors.push_back(errorDescription(e)); };
    made->startBlocking();
    return made;
  }
  // One tick at `ms` milliseconds after t0; with settle, waits until its frame has been
  // rendered and appended (the clock in these tests runs faster than real time).
  void tickAt(LiveEngine& e, double ms, bool settle = true) {
    nowSeconds = t0 + ms / 1000;
    e.engineQueue()->sync([&] { e.tick(); });
    if (!settle) return;
    e.renderQueue()->sync([] {});
    e.videoWriteQueue()->sync([] {});
    e.engineQueue()->sync([] {});
  }
  Recording stop(LiveEngine& e) { return test::await(e.stopRecording()); }

  test::TempDir dir;
  test::ScopedHome home;
  std::filesystem::path url = dir.path() / "work.mov";
  std::shared_ptr<FakeScreenSource> screens = std::make_shared<FakeScreenSource>();
  test::FakeSystemAudio systemAudio;
  const double t0 = 2000.0;
  double nowSeconds = t0;
  std::vector<std::string> errors;
};

TEST_F(RecordingTest, FrameSlotsComeFromTheHostClock) {
  auto e = make();
  e->startRecording(url, nullptr, nullptr, 0, 0);
  std::vector<int64_t> takenSlots;
  for (double ms : {0.0, 33.4, 66.6, 133.4}) {
    tickAt(*e, ms);
    takenSlots.push_back(e->counters().lastFrameIndex);
  }
  tickAt(*e, 140.0);  // slot 4 again: ignored, counted nowhere
  const Recording r = stop(*e);
  e->shutdown();
  EXPECT_EQ(takenSlots, (std::vector<int64_t>{0, 1, 2, 4}));
  EXPECT_EQ(r.frames, 4);
  EXPECT_EQ(r.skipped, 1);
  EXPECT_EQ(r.dropped, 0);
  EXPECT_EQ(r.url, url);

  const auto facts = test::probeMovie(url);
  ASSERT_TRUE(facts.opened) << facts.error;
  ASSERT_EQ(facts.streams.size(), 2u);  // video and system sound
  EXPECT_EQ(facts.streams[0].packets, 4);
  EXPECT_EQ(facts.streams[0].width, 256);
  EXPECT_EQ(facts.streams[0].height, 144);
  // The movie ends one frame after the last slot: (4 + 1) / 30 s.
  EXPECT_NEAR(facts.streams[0].containerEndSeconds, 5.0 / 30, 1e-3);
  EXPECT_TRUE(errors.empty());
}

// A frame is timed by when the stream looked at the screen it shows, not by when the tick ran, so
// picture and sound stay in step although the clock ticks half a period after each grab.
TEST_F(RecordingTest, FramesAreTimedByTheScreenLookTheyShow) {
  auto e = make();
  EXPECT_GT(screens->config().gridNs, 0);  // the engine sets the stream's grid
  e->startRecording(url, nullptr, nullptr, 0, 0);
  std::vector<int64_t> takenSlots;
  auto lookAt = [&](double ms, bool changed) {
    nowSeconds = t0 + ms / 1000;
    screens->look(changed);
  };
  auto tickAndNote = [&](double ms) {
    tickAt(*e, ms);
    takenSlots.push_back(e->counters().lastFrameIndex);
  };
  lookAt(0, true);
  tickAndNote(16.7);   // shows the look at 0: slot 0, the session starts at the look
  lookAt(33.3, false);
  tickAndNote(50.0);   // nothing changed since: the picture is that of 33.3, slot 1
  tickAndNote(83.3);   // the grab of 66.7 is late: the picture is still that of slot 1, not written
  lookAt(101.0, true);  // a grab that started late still shows its own slot's time
  tickAndNote(116.7);   // slot 3; slot 2 skipped
  tickAndNote(233.3);  // no look for over two periods (a stalled stream): timed by the tick, slot 7
  const Recording r = stop(*e);
  e->shutdown();
  EXPECT_EQ(takenSlots, (std::vector<int64_t>{0, 1, 1, 3, 7}));
  EXPECT_EQ(r.frames, 4);
  EXPECT_EQ(r.skipped, 4);
  // The movie ends one frame after the last slot, counted from the first look: (7 + 1) / 30 s.
  const auto facts = test::probeMovie(url);
  ASSERT_TRUE(facts.opened) << facts.error;
  EXPECT_NEAR(facts.streams[0].containerEndSeconds, 8.0 / 30, 1e-3);
}

// Frame 0 shows a screen picture taken after the start: what the caller took off the screen just
// before (the application's window) is never in it. A stream that brings no new picture (the
// screen did not change) holds the start back by at most kFirstPictureWaitSeconds.
TEST_F(RecordingTest, TheFirstFrameShowsAScreenPictureTakenAfterTheStart) {
  for (const bool newPicture : {true, false}) {
    SCOPED_TRACE(newPicture ? "a new picture" : "no new picture");
    nowSeconds = t0;
    auto e = make();
    std::filesystem::remove(url);
    screens->look(true);  // at t0: the picture with the window still on the screen
    nowSeconds = t0 + 0.010;
    e->startRecording(url, nullptr, nullptr, 0, 0);
    tickAt(*e, 16.7);
    EXPECT_EQ(e->counters().lastFrameIndex, -1);
    nowSeconds = t0 + 0.0333;
    screens->look(false);  // an idle look says nothing new about the screen
    tickAt(*e, 50.0);
    EXPECT_EQ(e->counters().lastFrameIndex, -1);
    double firstMs = 0;
    if (newPicture) {
      nowSeconds = t0 + 0.0667;
      screens->look(true);
      firstMs = 83.3;
    } else {
      tickAt(*e, 10 + LiveEngine::kFirstPictureWaitSeconds * 1000 - 1);
      EXPECT_EQ(e->counters().lastFrameIndex, -1);
      firstMs = 10 + LiveEngine::kFirstPictureWaitSeconds * 1000;
    }
    tickAt(*e, firstMs);
    EXPECT_EQ(e->counters().lastFrameIndex, 0);
    const Recording r = stop(*e);
    e->shutdown();
    EXPECT_EQ(r.frames, 1);
  }
}

TEST_F(RecordingTest, AFullPipelineDropsTheFrameAndTheFreeSlotsAreSkippedOnce) {
  struct Case {
    double dropAtMs;  // a tick while three frames are in flight (slots 0-2): dropped
    double takeAtMs;  // the next tick, once the pipeline has room: taken
    int64_t skipped;
  };
  for (const Case& c : {Case{100.0, 133.3, 1},    // slot 3 dropped, slot 4 taken: slot 3 free
                        Case{133.3, 166.7, 2}}) {  // slot 4 dropped after free slot 3, slot 5 taken
    SCOPED_TRACE(c.dropAtMs);
    std::filesystem::remove(url);
    auto e = make();
    e->startRecording(url, nullptr, nullptr, 0, 0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    e->renderQueue()->async([released] { released.wait(); });
    for (double ms : {0.0, 33.3, 66.7}) tickAt(*e, ms, false);
    tickAt(*e, c.dropAtMs, false);
    release.set_value();
    e->renderQueue()->sync([] {});
    e->videoWriteQueue()->sync([] {});
    e->engineQueue()->sync([] {});
    tickAt(*e, c.takeAtMs);
    const Recording r = stop(*e);
    e->shutdown();
    EXPECT_EQ(r.frames, 4);
    EXPECT_EQ(r.dropped, 1);
    EXPECT_EQ(r.skipped, c.skipped);
    // The movie ends one frame after the last slot: frames + skipped slots.
    const auto facts = test::probeMovie(url);
    ASSERT_TRUE(facts.opened) << facts.error;
    EXPECT_NEAR(facts.streams[0].containerEndSeconds, (r.frames + r.skipped) / 30.0, 1e-3);
  }
}

TEST_F(RecordingTest, StoppingBeforeAnyFrameFailsAndRemovesTheFile) {
  auto e = make();
  e->startRecording(url, nullptr, nullptr, 0, 0);
  EXPECT_TRUE(std::filesystem::exists(url));
  try {
    stop(*e);
    FAIL() << "the stop should fail";
  } catch (const LiveError& error) {
    EXPECT_STREQ(error.what(), "No picture arrived during the recording.");
  }
  EXPECT_FALSE(std::filesystem::exists(url));
  try {
    stop(*e);
    FAIL() << "a second stop should fail";
  } catch (const LiveError& error) {
    EXPECT_STREQ(error.what(), "Not recording.");
  }
  e->shutdown();
}

TEST_F(RecordingTest, StartFailsWithThePlatformErrorForAnUnwritableLocation) {
  auto e = make();
  EXPECT_THROW(e->startRecording("/nonexistent-folder/w.mov", nullptr, nullptr, 0, 0),
               PlatformError);
  e->shutdown();
}

TEST_F(RecordingTest, MicrophoneDelayMovesEverySampleLater) {
  AudioInputDevice device{1, "fake_mic", "Fake Mic", {"Input 1", "Input 2"}, false};
  auto onsetWithDelay = [&](double delaySeconds, const std::filesystem::path& path) -> int64_t {
    auto input = std::make_unique<FakeAudioInput>();
    auto fake = input->state();
    auto mic = MicCapture::open(device, std::move(input), [] { return hostNowNs(); });
    mic->setChannels({0, 1}, true);
    nowSeconds = t0;  // the engine's frame grid starts here, so frame 0 lies exactly at t0
    auto e = make();
    e->startRecording(path, mic, nullptr, delaySeconds, 0);
    tickAt(*e, 0);  // session start: host time t0
    // Sound stamped 0.1 s after the session start: a block of a 1 kHz tone, preceded by
    // silence blocks so that the capture's time base is anchored earlier.
    const int64_t startNs = static_cast<int64_t>(t0 * 1e9);
    std::vector<float> silence(2 * 480, 0.0f), toneBlock(2 * 480);
    for (int i = 0; i < 480; ++i) {
      toneBlock[2 * i] = toneBlock[2 * i + 1] = static_cast<float>(0.8 * std::sin(2 * M_PI * 1000 * i / 48000.0));
    }
    for (int b = 0; b < 10; ++b) fake->deliver(silence, startNs + b * 10'000'000LL);
    fake->deliver(toneBlock, startNs + 100'000'000LL);
    for (int b = 11; b < 40; ++b) fake->deliver(silence, startNs + b * 10'000'000LL);
    for (double ms = 33.34; ms < 500; ms += 33.34) tickAt(*e, ms);
    e->engineQueue()->sync([] {});
    const Recording r = stop(*e);
    e->shutdown();
    const auto sound = test::decodeSound(r.url, 1, 0);
    int64_t onset = 0;
    while (onset < static_cast<int64_t>(sound.samples.size()) && std::fabs(sound.samples[onset]) < 0.05) ++onset;
    return onset;
  };
  const int64_t plain = onsetWithDelay(0, dir.path() / "plain.mov");
  const int64_t delayed = onsetWithDelay(0.12, dir.path() / "delayed.mov");
  EXPECT_NEAR(static_cast<double>(delayed - plain), 5760.0, 2.0);
}

TEST_F(RecordingTest, ReplaceMicOnARecordingWithoutMicrophoneDoesNothing) {
  AudioInputDevice device{1, "fake_mic", "Fake Mic", {"Input 1", "Input 2"}, false};
  auto mic = MicCapture::open(device, std::make_unique<FakeAudioInput>(), [] { return hostNowNs(); });
  auto e = make();
  e->startRecording(url, nullptr, nullptr, 0, 0);
  tickAt(*e, 0);
  e->replaceMic(mic, false);
  e->engineQueue()->sync([] {});
  EXPECT_EQ(e->counters().mic, nullptr);
  tickAt(*e, 33.4);
  const Recording r = stop(*e);
  e->shutdown();
  EXPECT_EQ(test::probeMovie(r.url).streams.size(), 2u);  // no microphone track appeared
}

TEST_F(RecordingTest, ReplaceMicSwapsTheCaptureThatFeedsTheTrack) {
  AudioInputDevice device{1, "fake_mic", "Fake Mic", {"Input 1", "Input 2"}, false};
  auto first = MicCapture::open(device, std::make_unique<FakeAudioInput>(), [] { return hostNowNs(); });
  auto second = MicCapture::open(device, std::make_unique<FakeAudioInput>(), [] { return hostNowNs(); });
  auto e = make();
  e->startRecording(url, first, nullptr, 0, 0);
  tickAt(*e, 0);
  e->replaceMic(second, false);
  e->engineQueue()->sync([] {});
  EXPECT_EQ(e->counters().mic, second);
  e->replaceMic(second, true);  // no camera-microphone track: nothing happens
  e->engineQueue()->sync([] {});
  EXPECT_EQ(e->counters().mic, second);
  tickAt(*e, 33.4);
  const Recording r = stop(*e);
  e->shutdown();
  EXPECT_EQ(test::probeMovie(r.url).streams.size(), 3u);
  EXPECT_EQ(e->counters().mic, nullptr);  // the stop forgets the attached captures
}

// Interleaved stereo blocks of 480 frames at 48 kHz: a tone of `frequency` (0: silence).
std::vector<float> toneBlock(double frequency, int index) {
  std::vector<float> block(2 * 480);
  for (int i = 0; i < 480; ++i) {
    const double t = (index * 480 + i) / 48000.0;
    block[2 * i] = block[2 * i + 1] = static_cast<float>(0.5 * std::sin(2 * M_PI * frequency * t));
  }
  return block;
}

AudioSampleBufferRef systemTone(double frequency, int index, MediaTime pts) {
  const std::vector<float> interleaved = toneBlock(frequency, index);
  auto buffer = AudioSampleBuffer::make(AudioFormat::planarFloat(48000, 2), 480, pts);
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 480; ++i) buffer->floats(c)[i] = interleaved[2 * i + c];
  return buffer;
}

TEST_F(RecordingTest, SoundBeforeTheFirstFrameIsDroppedWithoutAnError) {
  AudioInputDevice device{1, "fake_mic", "Fake Mic", {"Input 1", "Input 2"}, false};
  auto input = std::make_unique<FakeAudioInput>();
  auto fake = input->state();
  auto mic = MicCapture::open(device, std::move(input), [] { return hostNowNs(); });
  mic->setChannels({0, 1}, true);
  auto e = make();
  e->startRecording(url, mic, nullptr, 0, 0);
  // 0.2 s of loud sound on both paths, all of it before the first frame of the recording.
  const int64_t startNs = static_cast<int64_t>(t0 * 1e9);
  for (int b = 0; b < 20; ++b) {
    const int64_t atNs = startNs - 300'000'000 + b * 10'000'000LL;
    systemAudio.deliver(systemTone(440, b, MediaTime::fromNanoseconds(atNs)));
    fake->deliver(toneBlock(440, b), atNs);
  }
  e->engineQueue()->sync([] {});
  tickAt(*e, 0);
  // From the first frame on, system sound is written: 0.1 s of 1 kHz from 0.1 s.
  for (int b = 0; b < 10; ++b) {
    const int64_t atNs = startNs + 100'000'000 + b * 10'000'000LL;
    systemAudio.deliver(systemTone(1000, b, MediaTime::fromNanoseconds(atNs)));
  }
  e->engineQueue()->sync([] {});
  for (double ms = 33.34; ms < 300; ms += 33.34) tickAt(*e, ms);
  const Recording r = stop(*e);
  e->shutdown();
  EXPECT_TRUE(errors.empty());
  EXPECT_GT(r.frames, 0);
  const auto system = test::decodeSound(r.url, 0, 0);
  EXPECT_LT(test::rmsLevel(system, 0, 0.09), 0.001);  // nothing of the early sound
  EXPECT_GT(test::toneLevel(system, 1000, 0.11, 0.19), 0.2);
  EXPECT_LT(test::rmsLevel(test::decodeSound(r.url, 1, 0), 0, 0.3), 0.001);
}

TEST_F(RecordingTest, TheCameraMicrophoneIsTheThirdSoundTrackAfterTheMicrophone) {
  auto openMic = [](const char* uid, std::shared_ptr<FakeAudioInput::State>& state) {
    auto input = std::make_unique<FakeAudioInput>();
    state = input->state();
    auto capture = MicCapture::open({1, uid, uid, {"Input 1", "Input 2"}, false}, std::move(input),
                                    [] { return hostNowNs(); });
    capture->setChannels({0, 1}, true);
    return capture;
  };
  std::shared_ptr<FakeAudioInput::State> micInput, cameraInput;
  auto mic = openMic("mic", micInput);
  auto cameraMic = openMic("camera_mic", cameraInput);
  auto e = make();
  e->startRecording(url, mic, cameraMic, 0, 0);
  tickAt(*e, 0);
  // The microphone hums at 440 Hz, the camera's microphone at 1 kHz, from the session start.
  const int64_t startNs = static_cast<int64_t>(t0 * 1e9);
  for (int b = 0; b < 40; ++b) {
    micInput->deliver(toneBlock(440, b), startNs + b * 10'000'000LL);
    cameraInput->deliver(toneBlock(1000, b), startNs + b * 10'000'000LL);
  }
  for (double ms = 33.34; ms < 500; ms += 33.34) tickAt(*e, ms);
  e->engineQueue()->sync([] {});
  const Recording r = stop(*e);
  e->shutdown();
  const auto facts = test::probeMovie(r.url);
  ASSERT_EQ(facts.streams.size(), 4u);  // video, system, microphone, camera's
  // Named, the system sound first and the default, so players list them by name. (This FFmpeg's
  // MOV muxer keeps a track's name as its handler name; a "title" tag it does not write.)
  const std::pair<std::string, bool> titles[] = {
      {"System sound", true}, {"Microphone", false}, {"Camera microphone", false}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(facts.streams[i + 1].handlerName, titles[i].first);
    EXPECT_EQ(facts.streams[i + 1].defaultTrack, titles[i].second) << titles[i].first;
  }
  const auto micTrack = test::decodeSound(r.url, 1, 0);
  const auto cameraTrack = test::decodeSound(r.url, 2, 0);
  EXPECT_GT(test::toneLevel(micTrack, 440, 0.1, 0.3), 0.2);
  EXPECT_LT(test::toneLevel(micTrack, 1000, 0.1, 0.3), 0.02);
  EXPECT_GT(test::toneLevel(cameraTrack, 1000, 0.1, 0.3), 0.2);
  EXPECT_LT(test::toneLevel(cameraTrack, 440, 0.1, 0.3), 0.02);
}

}  // namespace
}  // namespace orbelline
