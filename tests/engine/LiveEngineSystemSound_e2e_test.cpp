// The engine's system sound path on the bench: the real tap on the default output's monitor feeds
// the engine, whose published levels follow a tone played into the output. The screen is a fake.
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

#include "SoundBench.h"
#include "core/Log.h"
#include "engine/LiveEngine.h"
#include "fakes/FakeScreenSource.h"
#include "platform/pulse/PulseSoundInputs.h"

namespace orbelline {
namespace {

using namespace test;

// At namespace scope, so it is set up before either test body runs and stays for both.
const ScopedHome kHome;

std::shared_ptr<LiveEngine> makeEngine() {
  EngineServices services;
  auto screens = std::make_shared<FakeScreenSource>();
  screens->display = {1, "FAKE-1", 640, 360, true};
  services.screens = screens;
  services.systemAudio = systemAudioTaps(makePulseSoundInputs());
  // The levels come from the sound path, so no frame ticks are needed.
  services.frameClock = false;
  return std::make_shared<LiveEngine>(screens->display, std::vector<int64_t>{}, 360, 30, nullptr,
                                      services);
}

// Reads the whole log afresh on each call; a file that cannot be opened gives an empty string.
std::string logText() {
  std::ifstream in(logFilePath());
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(LiveEngineSystemSoundBench, AToneIntoTheOutputReachesThePublishedLevels) {
  ensureApplication();
  auto engine = makeEngine();
  std::vector<std::vector<float>> levels;
  bool onMain = true;
  // The vector has no lock: deliveries are expected on the application's thread, which also reads
  // it, and one delivery elsewhere leaves onMain false for good.
  engine->onSystemLevels = [&](std::vector<float> l) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) onMain = false;
    levels.push_back(std::move(l));
  };
  engine->startBlocking();
  EXPECT_NE(logText().find("Rendszerhang: PulseAudio monitor, " + benchValue("ORBELLINE_BENCH_SINK") +
                           ".monitor"),
            std::string::npos);

  playInBackground("tone 1000 3 sink");
  // bench-play's tone has an amplitude of 0.5, below the limiter's ceiling.
  EXPECT_TRUE(waitFor([&] { return !levels.empty() && levels.back()[0] > 0.45f; }, 8000));
  // A timed-out wait above does not end the test, and back() needs an element.
  ASSERT_FALSE(levels.empty());
  EXPECT_NEAR(levels.back()[0], 0.5f, 0.03f);
  EXPECT_NEAR(levels.back()[1], 0.5f, 0.03f);
  // The third value is the limiter's gain: 1 means nothing was turned down.
  EXPECT_EQ(levels.back()[2], 1.0f);
  EXPECT_TRUE(onMain);
  EXPECT_NE(logText().find("Rendszerhang formátum: 2 csatorna, 48000 Hz"), std::string::npos);

  engine->shutdown();
  const size_t published = levels.size();
  // The condition never holds, so this waits out its 200 ms, giving a late delivery time to show
  // up as a larger count.
  waitFor([] { return false; }, 200);
  EXPECT_EQ(levels.size(), published);
  engine->shutdown();
}

TEST(LiveEngineSystemSoundBench, WithoutASoundServerTheEngineRunsWithoutSystemSound) {
  ensureApplication();
  const std::string server = benchValue("PULSE_SERVER");
  // The variable is process-wide, so it is put back once the start attempt is over.
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse-native", 1);
  auto engine = makeEngine();
  EXPECT_NO_THROW(engine->startBlocking());
  setenv("PULSE_SERVER", server.c_str(), 1);
  const std::string log = logText();
  // The closing words are searched for from this position, leaving the reason between them free to
  // vary.
  const auto at = log.find("Rendszerhang-figyelő nem indult (System sound tap failed (");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("), rendszerhang nélkül", at), std::string::npos);
  engine->shutdown();
}

}  // namespace
}  // namespace orbelline
