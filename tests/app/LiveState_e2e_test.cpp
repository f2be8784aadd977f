// The application state on the bench, without a window, with the real services: Xvfb, the private
// PulseAudio server and the test-pattern camera. It launches, follows the microphone's module
// being unloaded and loaded, restarts the engine when the default sink changes, and records a
// finished video with the layout commands in between. Figures are printed, not asserted.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cstdio>
#include <fstream>

#include "SoundBench.h"
#include "BenchEnv.h"
#include "MovieProbe.h"
#include "app/LiveState.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "platform/SystemPlatform.h"
#include "sound/MicCapture.h"

using namespace orbelline;
using namespace orbelline::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> logLines() {
  std::vector<std::string> lines;
  std::ifstream in(logFilePath());
  std::string line;
  while (std::getline(in, line)) lines.push_back(line.size() > 26 ? line.substr(26) : line);
  return lines;
}

int countLines(const std::string& prefix) {
  int count = 0;
  for (const auto& line : logLines()) count += line.rfind(prefix, 0) == 0;
  return count;
}

bool logged(const std::string& line) { return countLines(line) > 0; }

// The settings file once the state's writes have reached it.
QJsonObject storedSettings(LiveState& state) {
  state.defaults().flush();
  QFile file(QString::fromStdString((Paths::configFolder() / "settings.json").string()));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// The longest the main thread went without coming back to its event loop, measured by a
// zero-interval timer over durationMs.
double busiestMainThreadMs(int durationMs) {
  QElapsedTimer clock;
  clock.start();
  qint64 last = clock.nsecsElapsed();
  qint64 longest = 0;
  QTimer spin;
  spin.setInterval(0);
  QObject::connect(&spin, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  spin.start();
  waitFor([&] { return clock.elapsed() >= durationMs; }, durationMs + 1000);
  return longest / 1e6;
}

class LiveStateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loadBenchEnvironment());
    setenv("ORBELLINE_FAKE_CAMERA", "1", 1);
    ensureApplication();
  }
  void TearDown() override { runShell("bash " + (scriptsDir() / "bench-play.sh").string() + " quiet"); }
  ScopedHome home;
};

}  // namespace

TEST_F(LiveStateE2E, LaunchesAndFollowsTheDevices) {
  QElapsedTimer sinceLaunch;
  sinceLaunch.start();
  auto state = std::make_unique<LiveState>(LiveServices(systemPlatform()));
  auto launching = state->launch();
  ASSERT_TRUE(waitFor([&] { return !state->preview().isNull(); }, 10000));
  std::printf("launchToFirstPreviewMs: %lld\n", static_cast<long long>(sinceLaunch.elapsed()));
  ASSERT_TRUE(waitFor([&] { return launching.isReady(); }, 1000));

  EXPECT_TRUE(logged("Kamerák: Test Pattern Camera"));
  EXPECT_EQ(state->cameraID(), "test-pattern");
  EXPECT_EQ(storedSettings(*state)["cameraID"].toString(), "test-pattern");
  EXPECT_TRUE(logged("Élő kép indult: 1920×1080 @ 30, kamera: Test Pattern Camera"));
  EXPECT_EQ(state->displays().size(), 1u);
  EXPECT_FALSE(state->needsScreenPermission());
  const std::string mic2 = benchValue("ORBELLINE_BENCH_MIC2");
  const std::string mic4 = benchValue("ORBELLINE_BENCH_MIC4");
  EXPECT_EQ(state->micUID(), mic2);
  ASSERT_TRUE(state->mic());
  EXPECT_FALSE(state->errorMessage());

  // The microphone's module unloaded: the first listed device takes over; loaded again: it is
  // listed again under a new index.
  const auto module = findModule("source_name=" + mic2);
  ASSERT_TRUE(module);
  const uint32_t oldIndex = state->currentMicDevice()->id;
  ASSERT_EQ(runShell("pactl unload-module " + module->index), 0);
  ASSERT_TRUE(waitFor([&] { return state->micUID() == mic4; }, 5000));
  ASSERT_TRUE(state->mic());
  EXPECT_EQ(state->mic()->device().uid, mic4);
  ASSERT_TRUE(loadModule(*module));
  ASSERT_TRUE(waitFor([&] {
    return std::any_of(state->micDevices().begin(), state->micDevices().end(),
                       [&](const auto& d) { return d.uid == mic2; });
  }, 5000));
  state->setMicUID(mic2);
  ASSERT_TRUE(state->mic());
  EXPECT_NE(state->currentMicDevice()->id, oldIndex);

  // The default sink changes: the engine starts again (and once more when it changes back).
  const int starts = countLines("Élő kép indult: ");
  ASSERT_EQ(runShell("pactl set-default-sink " + benchValue("ORBELLINE_BENCH_MIC2_FEED")), 0);
  ASSERT_TRUE(waitFor([&] { return countLines("Élő kép indult: ") == starts + 1; }, 5000));
  ASSERT_EQ(runShell("pactl set-default-sink " + benchValue("ORBELLINE_BENCH_SINK")), 0);
  ASSERT_TRUE(waitFor([&] { return countLines("Élő kép indult: ") == starts + 2; }, 5000));
  ASSERT_TRUE(waitFor([&] { return state->engine() != nullptr; }, 5000));

  // Both captures open at 1080p30: how long the main thread is kept from its loop at most.
  state->setCameraSoundUID(mic4);
  ASSERT_TRUE(state->mic());
  ASSERT_TRUE(state->cameraMic());
  waitFor([] { return false; }, 1000);
  std::printf("busiestMainThreadMs: %.2f\n", busiestMainThreadMs(5000));
  EXPECT_FALSE(state->errorMessage());
}

TEST_F(LiveStateE2E, RecordsAFinishedVideoWithTheLayoutCommands) {
  auto state = std::make_unique<LiveState>(LiveServices(systemPlatform()));
  auto launching = state->launch();
  ASSERT_TRUE(waitFor([&] { return launching.isReady() && state->engine(); }, 10000));
  waitFor([] { return false; }, 500);

  playInBackground("tone 1000 6 sink");
  QElapsedTimer clock;
  clock.start();
  state->toggleRecording();
  ASSERT_TRUE(waitFor([&] { return state->phase() == Phase::recording; }, 5000));
  std::printf("startPressToRecordingMs: %lld\n", static_cast<long long>(clock.elapsed()));
  waitFor([] { return false; }, 2500);
  state->switchMain();
  state->nextCorner();
  waitFor([] { return false; }, 1500);
  EXPECT_GT(state->elapsed(), 3.0);
  clock.restart();
  state->toggleRecording();
  ASSERT_TRUE(waitFor([&] { return state->phase() == Phase::idle; }, 30000));
  std::printf("stopPressToFinishedFileMs: %lld\n", static_cast<long long>(clock.elapsed()));

  ASSERT_FALSE(state->errorMessage()) << *state->errorMessage();
  ASSERT_TRUE(state->lastSaved());
  const fs::path video = *state->lastSaved();
  EXPECT_EQ(video.parent_path(), Paths::desktop());
  EXPECT_EQ(video.extension(), ".mp4");
  const auto facts = probeMovie(video);
  ASSERT_TRUE(facts.opened) << facts.error;
  ASSERT_EQ(facts.streams.size(), 2u);
  EXPECT_EQ(facts.streams[0].codec, "h264");
  EXPECT_EQ(facts.streams[0].width, 1920);
  EXPECT_EQ(facts.streams[1].codec, "aac");
  EXPECT_NEAR(facts.streams[0].durationSeconds, 4.0, 1.0);
  const auto sound = decodeSound(video, 0, 0);
  EXPECT_GT(toneLevel(sound, 1000, 1.0, 3.5), 0.05);  // the tone played into the default sink

  EXPECT_TRUE(fs::is_empty(Paths::workFolder()));
  const QJsonObject settings = storedSettings(*state);
  EXPECT_EQ(settings["main"].toString(), "camera");
  EXPECT_EQ(settings["corner"].toString(), "bottomLeft");
  EXPECT_TRUE(countLines("Felvétel indul: Live ") == 1);
  EXPECT_TRUE(countLines("Munkafájl kész: ") == 1);
  EXPECT_TRUE(logged("Kész fájl: " + video.string()));
  std::error_code ignored;
  fs::remove(video, ignored);
}
