// The engine's asynchronous start and its main-thread callbacks, with a Qt application running (the
// frame clock tests run without one, where callbacks come inline).
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

#include "BenchEnv.h"
#include "core/Errors.h"
#include "core/MainThread.h"
#include "engine/LiveEngine.h"
#include "fakes/FakeScreenSource.h"

namespace orbelline {
namespace {

using namespace std::chrono_literals;

QCoreApplication& app() { return orbelline::test::application(); }

std::shared_ptr<LiveEngine> makeEngine(bool fail) {
  EngineServices services;
  // One complete frame, as a real stream's first delivery; or a stream that cannot start.
  auto screens = std::make_shared<test::FakeScreenSource>();
  screens->display = {1, "STILL", 640, 360, true};
  screens->firstFrameArgb = 0xff000000;
  screens->failStart = fail;
  services.screens = screens;
  return std::make_shared<LiveEngine>(screens->display, std::vector<int64_t>{}, 360, 30, nullptr,
                                      services);
}

// The error message start() ends with, or empty. (QCoro's waitFor never returns when the awaited
// task throws, so the task is awaited here.)
QCoro::Task<std::string> startFailure(std::shared_ptr<LiveEngine> engine) {
  try {
    co_await engine->start();
  } catch (const PlatformError& e) {
    co_return std::string(e.what());
  }
  co_return std::string();
}

TEST(LiveEngineStart, PreviewsArriveOnTheMainThread) {
  app();
  auto engine = makeEngine(false);
  int previews = 0;
  bool allOnMain = true;
  engine->onPreview = [&](QImage image) {
    allOnMain = allOnMain && isMainThread();
    EXPECT_EQ(image.width(), 480);
    ++previews;
  };
  QCoro::waitFor(engine->start());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (previews < 3 && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  engine->shutdown();
  EXPECT_GE(previews, 3);
  EXPECT_TRUE(allOnMain);
}

TEST(LiveEngineStart, AFailingStreamFailsTheTask) {
  app();
  auto engine = makeEngine(true);
  EXPECT_EQ(QCoro::waitFor(startFailure(engine)), "cannot capture");
  engine->shutdown();
}

}  // namespace
}  // namespace orbelline
