// The X11 screen grabber against the bench's Xvfb display: monitors, scaled frames with black bars,
// idle reports when nothing changed, and a clear error for a display that is not there.
#include "platform/x11/X11ScreenGrabber.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <thread>

#include "BenchEnv.h"
#include "core/Errors.h"
#include "platform/x11/X11ScreenSource.h"

namespace orbelline {
namespace {

using namespace std::chrono_literals;
using test::runShell;

// The BGRA pixel at (x, y) from the top-left.
uint32_t pixelAt(const PixelBuffer& frame, int x, int y) {
  // Rows lie strides[0] bytes apart, which can be more than width * 4, so the row offset goes by
  // the stride and only the column by 4 bytes per pixel.
  const uint8_t* p = frame.planes[0] + static_cast<ptrdiff_t>(y) * frame.strides[0] + x * 4;
  // Bytes 2, 1 and 0 become red, green and blue. The fourth byte is left out, so pure red compares
  // equal to 0xff0000 whatever its alpha.
  return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
}

TEST(X11Displays, TheBenchHasOneMainMonitor) {
  const auto displays = x11Displays();
  // Stops the test here on a wrong count, because the checks below index displays[0].
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_TRUE(displays[0].main);
  EXPECT_EQ(displays[0].pixelWidth, 1920);
  EXPECT_EQ(displays[0].pixelHeight, 1080);
  EXPECT_FALSE(displays[0].name.empty());
}

TEST(X11ScreenGrabber, ScalesToFitAndReportsIdleUntilTheScreenChanges) {
  // The screen gets a known colour before the grabber exists, so the very first grab can be
  // checked without retries.
  ASSERT_EQ(runShell("xsetroot -solid '#ff0000'"), 0);
  const DisplayInfo display = x11Displays().at(0);
  // A 4:3 output for a 16:9 screen: bars above and below.
  X11ScreenGrabber grabber(display, {640, 480, 30, false});
  auto first = grabber.grab();
  ASSERT_EQ(first.status, FrameStatus::complete);
  ASSERT_TRUE(first.frame);
  EXPECT_EQ(first.frame->width, 640);
  EXPECT_EQ(first.frame->height, 480);
  EXPECT_EQ(pixelAt(*first.frame, 320, 240), 0xff0000u);
  EXPECT_EQ(pixelAt(*first.frame, 320, 5), 0x000000u);    // bar: 480 - 360 = 120, 60 each side
  EXPECT_EQ(pixelAt(*first.frame, 320, 475), 0x000000u);
  // The picture is 640 * 1080 / 1920 = 360 rows high and starts at row 60, so row 62 lies just
  // inside its upper edge.
  EXPECT_EQ(pixelAt(*first.frame, 320, 62), 0xff0000u);

  EXPECT_TRUE(grabber.tracksDamage());  // Xvfb has DAMAGE
  if (grabber.tracksDamage()) {
    // Nothing drawn since: no grab. (A couple of tries: the first grab's own damage may still
    // be on its way.)
    FrameStatus status = FrameStatus::complete;
    // Starts from complete so that the loop body runs, and leaves at the first idle report.
    for (int i = 0; i < 20 && status != FrameStatus::idle; ++i) status = grabber.grab().status;
    EXPECT_EQ(status, FrameStatus::idle);
  }

  ASSERT_EQ(runShell("xsetroot -solid '#0000ff'"), 0);
  X11ScreenGrabber::Result changed;
  // Notice of the new colour may come some grabs late, so idle results are passed over. The loop
  // keeps the complete result, whose frame is read below.
  for (int i = 0; i < 200 && changed.status != FrameStatus::complete; ++i) {
    changed = grabber.grab();
  }
  ASSERT_EQ(changed.status, FrameStatus::complete);
  EXPECT_EQ(pixelAt(*changed.frame, 320, 240), 0x0000ffu);
}

TEST(X11ScreenGrabber, FailsClearlyForAMissingDisplay) {
  DisplayInfo gone{0xdead, "GONE-1", 1920, 1080, false};
  try {
    X11ScreenGrabber grabber(gone, {640, 360, 30, true});
    // Reached only if the constructor did not throw. The message must also name the display, which
    // the handler checks.
    FAIL() << "a missing display must not be grabbed";
  } catch (const PlatformError& e) {
    EXPECT_NE(std::string(e.what()).find("GONE-1"), std::string::npos) << e.what();
  }
}

TEST(X11ScreenGrabber, FailsClearlyWithoutAnXServer) {
  // Copied into a string because setenv may invalidate the pointer that getenv returned.
  const std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  setenv("DISPLAY", ":987", 1);
  EXPECT_THROW(x11Displays(), PlatformError);
  // The same condition that makes x11Displays throw is a plain false here. Both checks are
  // EXPECTs, so a failed one still lets the test go on to restore DISPLAY.
  EXPECT_FALSE(systemScreenSource()->canCapture());
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST(X11ScreenSource, ThePreflightPassesOnTheBenchDisplayOnly) {
  EXPECT_TRUE(systemScreenSource()->canCapture());
  // The X display is still reachable at this point; the variable alone has to turn the answer to
  // false.
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  EXPECT_FALSE(systemScreenSource()->canCapture());
  unsetenv("WAYLAND_DISPLAY");
}

TEST(X11ScreenStream, AStreamThatLosesItsDisplayStopsWithAnError) {
  // A display of its own, so that it can be taken away.
  test::TempDir dir;
  const auto fdFile = dir.path() / "display";
  const auto pidFile = dir.path() / "pid";
  // With -displayfd the server picks a free display number itself and writes it to descriptor 3,
  // here a file. The shell puts it in the background and stores its process id from $!.
  ASSERT_EQ(runShell("Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>'" + fdFile.string() +
                     "' >/dev/null 2>&1 & echo $! >'" + pidFile.string() + "'"),
            0);
  std::string number;
  // The file stays empty until the server has chosen its number, so poll for up to 200 * 50 ms =
  // 10 s.
  for (int i = 0; i < 200 && number.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream(fdFile) >> number;
  }
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  pid_t pid = 0;
  std::ifstream(pidFile) >> pid;
  // A pid of 0 would make the kill below signal the test's own process group.
  ASSERT_GT(pid, 0);

  const std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  // DISPLAY names the private server only while the display is listed and the stream is made. It
  // is restored before start, so the stream must already be tied to that server.
  setenv("DISPLAY", (":" + number).c_str(), 1);
  auto source = systemScreenSource();
  const DisplayInfo display = source->displays().at(0);
  auto stream = source->makeStream(display, {320, 240, 30, true});
  setenv("DISPLAY", saved.c_str(), 1);

  std::mutex mutex;
  std::condition_variable changed;
  // The handlers write frames and stops under the mutex, and the test reads them under it too.
  int frames = 0;
  std::vector<std::string> stops;
  auto queue = SerialQueue::make("orbellinelive.frames");
  stream->start(
      queue,
      [&](PixelBufferRef frame, FrameStatus status) {
        std::lock_guard guard(mutex);
        if (status == FrameStatus::complete && frame) ++frames;
        changed.notify_all();
      },
      [&](std::exception_ptr error) {
        std::lock_guard guard(mutex);
        try {
          // Rethrowing is the way to get at the message inside an exception_ptr.
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          stops.push_back(e.what());
        }
        changed.notify_all();
      });
  {
    std::unique_lock lock(mutex);
    // Waits for a real frame first, so that the display is lost under a running stream and not
    // during its start.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return frames > 0; }));
  }
  kill(pid, SIGKILL);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return !stops.empty(); }))
        << "the stream went quiet without saying why";
  }
  std::this_thread::sleep_for(300ms);  // no second report follows
  stream->stop();
  // The queue is serial, so this empty task runs after the handlers already queued and the count
  // below is final.
  queue->sync([] {});
  std::lock_guard guard(mutex);
  EXPECT_EQ(stops.size(), 1u);
  EXPECT_NE(stops[0].find("lost"), std::string::npos) << stops[0];
}

}  // namespace
}  // namespace orbelline
