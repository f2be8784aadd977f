// The screen cast and GlobalShortcuts exchanges against the real desktop portal of the Wayland
// bench (scripts/wayland-bench.sh: sway, PipeWire, xdg-desktop-portal with its wlroots backend and
// the test GlobalShortcuts backend). Runs inside the bench's session as its user.
#include <QCoroTask>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "BenchEnv.h"
#include "core/SerialQueue.h"
#include "platform/wayland/PortalKeyGrabber.h"
#include "platform/wayland/WaylandScreenCapture.h"

namespace orbelline {
namespace {

std::string benchDir() {
  const char* dir = std::getenv("ORBELLINE_WAYLAND_BENCH_DIR");
  return dir ? dir : "";
}

// The bench's monitor dialog answers with the output named in this file; empty = cancelled.
void setChooser(const std::string& output) {
  std::ofstream(benchDir() + "/chooser", std::ios::trunc) << output << (output.empty() ? "" : "\n");
}

int run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(10'000)) return -1;
  return process.exitCode();
}

// Keeps the main loop running until done() or the time is up.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class MemoryTokens : public RestoreTokenStore {
 public:
  std::string screenCastRestoreToken() const override { return token; }
  void setScreenCastRestoreToken(const std::string& t) override {
    token = t;
    writes += 1;
  }
  std::string token;
  int writes = 0;
};

class WaylandPortal : public testing::Test {
 protected:
  void SetUp() override {
    test::application();
    ASSERT_FALSE(benchDir().empty()) << "not run inside the Wayland bench";
    setChooser("HEADLESS-1");
  }
  void TearDown() override { setChooser("HEADLESS-1"); }
};

TEST_F(WaylandPortal, ACancelledDialogGrantsNothing) {
  setChooser("");
  auto tokens = std::make_shared<MemoryTokens>();
  WaylandScreenCapture capture(tokens);
  EXPECT_FALSE(QCoro::waitFor(capture.request()));
  EXPECT_FALSE(capture.preflight());
  EXPECT_TRUE(capture.displays().empty());
  EXPECT_EQ(tokens->writes, 0);
  DisplayInfo any;
  EXPECT_THROW(capture.makeStream(any, {}), std::exception);
}

// The grant names the monitor by its size, keeps the restore token, and a later launch with that
// token is not asked again (the dialog would cancel here).
TEST_F(WaylandPortal, TheGrantIsRememberedThroughTheRestoreToken) {
  auto tokens = std::make_shared<MemoryTokens>();
  {
    WaylandScreenCapture capture(tokens);
    ASSERT_TRUE(QCoro::waitFor(capture.request()));
    EXPECT_TRUE(capture.preflight());
    const auto displays = capture.displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].name, "Display");
    EXPECT_EQ(displays[0].pixelWidth, 1920);
    EXPECT_EQ(displays[0].pixelHeight, 1080);
    EXPECT_TRUE(displays[0].main);
    capture.close();
    EXPECT_FALSE(capture.preflight());
  }
  ASSERT_FALSE(tokens->token.empty()) << "the portal gave no restore token";

  setChooser("");
  WaylandScreenCapture again(tokens);
  EXPECT_TRUE(QCoro::waitFor(again.request())) << "the stored token was not honoured";
  EXPECT_FALSE(tokens->token.empty());  // the grant's token (a portal may hand out the same one)
  EXPECT_EQ(tokens->writes, 2);
  // "Open Settings": ask again without the token, which shows the dialog (cancelled here).
  EXPECT_FALSE(QCoro::waitFor(again.request(true)));
  EXPECT_FALSE(again.preflight());
}

struct Looks {
  std::mutex mutex;
  int complete = 0, idle = 0, other = 0;
  int wrongSize = 0;
};

// Frames at the grid, also while the screen stands still; a mode change mid-stream is
// renegotiated and the output size stays; closing the session stops the stream with an error.
TEST_F(WaylandPortal, TheStreamFollowsTheScreenThroughAModeChangeUntilTheSessionCloses) {
  WaylandScreenCapture capture(nullptr);
  ASSERT_TRUE(QCoro::waitFor(capture.request()));
  ScreenStreamConfig config;
  config.width = 640;
  config.height = 360;
  config.fps = 30;
  auto stream = capture.makeStream(capture.displays().at(0), config);
  auto looks = std::make_shared<Looks>();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto queue = SerialQueue::make("orbellinelive.frames");
  stream->start(
      queue,
      [looks](PixelBufferRef frame, FrameStatus status) {
        std::lock_guard guard(looks->mutex);
        if (status == FrameStatus::complete) {
          looks->complete += 1;
          if (frame->width != 640 || frame->height != 360) looks->wrongSize += 1;
        } else if (status == FrameStatus::idle) {
          looks->idle += 1;
        } else {
          looks->other += 1;
        }
      },
      [stopped](std::exception_ptr) { stopped->store(true); });
  auto counts = [&] {
    std::lock_guard guard(looks->mutex);
    return std::make_pair(looks->complete, looks->idle);
  };
  // A new session's first picture needs a change on the screen.
  ASSERT_EQ(run("swaymsg", {"output", "HEADLESS-1", "bg", "#336699", "solid_color"}), 0);
  ASSERT_TRUE(spinUntil([&] { return counts().first > 0; }, 5000)) << "no picture arrived";
  // The screen stands still now: the grid keeps looking.
  const auto before = counts();
  spinUntil([] { return false; }, 1000);
  EXPECT_GE(counts().first + counts().second - before.first - before.second, 10);

  ASSERT_EQ(run("swaymsg", {"output", "HEADLESS-1", "mode", "1280x720@60Hz"}), 0);
  run("swaymsg", {"output", "HEADLESS-1", "bg", "#993366", "solid_color"});
  const int atModeChange = counts().first;
  EXPECT_TRUE(spinUntil([&] { return counts().first > atModeChange; }, 5000))
      << "no picture after the mode change";
  run("swaymsg", {"output", "HEADLESS-1", "mode", "1920x1080@60Hz"});
  {
    std::lock_guard guard(looks->mutex);
    EXPECT_EQ(looks->wrongSize, 0);
  }
  EXPECT_FALSE(stopped->load());

  capture.close();
  EXPECT_TRUE(spinUntil([&] { return stopped->load(); }, 5000))
      << "the stream did not report the closed session";
  stream->stop();
}

TEST_F(WaylandPortal, GlobalShortcutsDeliverAKeyChordTypedIntoTheDesktop) {
  auto grabber = PortalKeyGrabber::forSession();
  ASSERT_TRUE(grabber) << "the bench portal should offer GlobalShortcuts";
  std::map<uint32_t, std::string> bound;
  bool answered = false;
  grabber->onBound = [&](const std::map<uint32_t, std::string>& triggers) {
    bound = triggers;
    answered = true;
  };
  std::vector<uint32_t> pressed;
  EXPECT_EQ(grabber->grab(1, 'r', true, true, [&] { pressed.push_back(1); }),
            PortalKeyGrabber::Result::grabbed);
  EXPECT_EQ(grabber->grab(2, 'm', true, true, [&] { pressed.push_back(2); }),
            PortalKeyGrabber::Result::grabbed);
  EXPECT_EQ(grabber->grab(3, 'c', true, true, [&] { pressed.push_back(3); }),
            PortalKeyGrabber::Result::grabbed);
  EXPECT_EQ(grabber->grab(4, 0xff0d, true, true, [] {}), PortalKeyGrabber::Result::noKey);
  ASSERT_TRUE(spinUntil([&] { return answered; }, 5000)) << "BindShortcuts got no answer";
  EXPECT_TRUE(grabber->bound());
  EXPECT_EQ(bound[1], "CTRL+ALT+r");
  EXPECT_EQ(bound[3], "CTRL+ALT+c");

  // A chord typed into the compositor (-s: wtype's first key is lost without a pause).
  ASSERT_EQ(run("wtype", {"-s", "150", "-M", "ctrl", "-M", "alt", "m", "-m", "alt", "-m", "ctrl"}),
            0);
  EXPECT_TRUE(spinUntil([&] { return !pressed.empty(); }, 5000));
  ASSERT_EQ(pressed.size(), 1u);
  EXPECT_EQ(pressed[0], 2u);

  // An ungrabbed key stays quiet.
  grabber->ungrab(2);
  run("wtype", {"-s", "150", "-M", "ctrl", "-M", "alt", "m", "-m", "alt", "-m", "ctrl"});
  spinUntil([] { return false; }, 700);
  EXPECT_EQ(pressed.size(), 1u);
}

}  // namespace
}  // namespace orbelline
