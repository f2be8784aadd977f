// The engine on the bench's Xvfb display: the real screen stream and frame clock run, the screen
// changes colour, and the preview follows.
#include "engine/LiveEngine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "BenchEnv.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/pulse/PulseSoundInputs.h"

namespace orbelline {
namespace {

using namespace std::chrono_literals;
using test::runShell;

// Collects previews; without a Qt application the engine calls back on its own queue.
class PreviewWatch {
 public:
  void add(const QImage& image) {
    std::lock_guard guard(mutex_);
    last_ = image;
    ++count_;
    changed_.notify_all();
  }
  // Waits until a preview whose pixel at a quarter of its size satisfies pred arrives (the
  // centre is where Xvfb puts the cursor); false after the timeout.
  template <typename Pred>
  bool waitForSample(Pred pred, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      return !last_.isNull() && pred(last_.pixelColor(last_.width() / 4, last_.height() / 4));
    });
  }
  int count() {
    std::lock_guard guard(mutex_);
    return count_;
  }
  QImage last() {
    std::lock_guard guard(mutex_);
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  QImage last_;
  int count_ = 0;
};

TEST(LiveEngineOnTheBench, PreviewShowsTheScreenAndFollowsItsChanges) {
  ASSERT_EQ(runShell("xsetroot -solid '#e02020'"), 0);
  const DisplayInfo display = systemScreenSource()->displays().at(0);
  EngineServices services;
  services.screens = systemScreenSource();
  services.systemAudio = systemAudioTaps(makePulseSoundInputs());
  auto engine =
      std::make_shared<LiveEngine>(display, std::vector<int64_t>{}, 720, 30, nullptr, services);
  EXPECT_EQ(engine->width, 1280);
  EXPECT_EQ(engine->height, 720);
  PreviewWatch previews;
  std::vector<std::string> errors;
  engine->onPreview = [&](QImage image) { previews.add(image); };
  engine->onError = [&](std::exception_ptr e) { errors.push_back(errorDescription(e)); };
  engine->startBlocking();

  EXPECT_TRUE(previews.waitForSample([](QColor c) { return c.red() > 180 && c.blue() < 80; }))
      << "the preview never showed the red screen; previews: " << previews.count();
  const QImage red = previews.last();
  EXPECT_EQ(red.width(), 480);
  EXPECT_EQ(red.height(), 270);

  ASSERT_EQ(runShell("xsetroot -solid '#2040e0'"), 0);
  EXPECT_TRUE(previews.waitForSample([](QColor c) { return c.blue() > 180 && c.red() < 80; }))
      << "the preview did not follow the screen to blue";

  const int before = previews.count();
  std::this_thread::sleep_for(1s);  // previews keep coming at about ten a second
  EXPECT_GE(previews.count() - before, 4);
  engine->shutdown();
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace orbelline
