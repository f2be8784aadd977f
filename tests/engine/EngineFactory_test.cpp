// Engines made through the factory are built from the request on the factory's services.
#include "engine/EngineFactory.h"

#include <gtest/gtest.h>

#include "BenchEnv.h"
#include "core/Errors.h"
#include "fakes/FakeCamera.h"
#include "fakes/FakeClock.h"
#include "fakes/FakeScreenSource.h"
#include "fakes/FakeSystemAudio.h"

namespace orbelline {
namespace {

TEST(EngineFactory, BuildsTheRequestedEngineOnItsServices) {
  const test::ScopedHome home;
  auto screens = std::make_shared<test::FakeScreenSource>();
  screens->display = {3, "WIDE", 2560, 1080, false};
  test::FakeSystemAudio systemAudio;
  test::FakeClock clock(5'000'000'000);
  EngineServices services;
  services.screens = screens;
  services.systemAudio = systemAudio.factory();
  services.clock = HostClock(clock.function());
  // Without the frame clock no ticks come by themselves, so the checks below see only what the
  // start does.
  services.frameClock = false;
  const EngineFactory make = engineFactory(services);

  auto camera = std::make_shared<test::FakeCamera>();
  auto engine = make({screens->display, {}, 720, 25, camera});
  // The width follows the display's shape at the requested height: 720 x 2560 / 1080 = 1706.67,
  // which becomes 1706.
  EXPECT_EQ(engine->width, 1706);
  EXPECT_EQ(engine->height, 720);
  EXPECT_EQ(engine->fps, 25);
  EXPECT_EQ(screens->streamsMade(), 0);  // nothing runs before start

  engine->startBlocking();
  EXPECT_EQ(screens->config().fps, 25);
  // The stream's grid equals the fake clock's 5 s reading, so the engine took its time from the
  // services.
  EXPECT_EQ(screens->config().gridNs, 5'000'000'000);
  EXPECT_EQ(camera->startedFps(), 25);
  EXPECT_EQ(systemAudio.made(), 1);
  engine->shutdown();
  // The test still holds the engine here, so it is the shutdown, not the engine's destruction,
  // that releases the system sound.
  EXPECT_TRUE(systemAudio.destroyed());

  // Every call makes a new engine.
  EXPECT_NE(make({screens->display, {}, 720, 25, nullptr}), engine);
}

}  // namespace
}  // namespace orbelline
