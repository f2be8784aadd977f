// CameraCapture against the scripted V4L2 camera (tests/fakes/FakeV4l2.cpp, preloaded): the same
// system calls a real camera answers.
#include "platform/v4l2/CameraCapture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "BenchEnv.h"
#include "FakeV4l2Preload.h"
#include "core/Errors.h"
#include "core/Log.h"
#include "platform/v4l2/CameraFormatChoice.h"

using namespace orbelline;
using namespace std::chrono_literals;

namespace {

// Set while the program's globals are initialised, so the outcome is known before the first test
// runs. SetUp reads it and skips the fixture's tests when it is false.
const bool fakeLoaded = test::runWithFakeV4l2();

// Cuts the first 26 characters off each longer line, so callers can match on the message alone. A
// line of 26 characters or fewer is kept whole, and a log that cannot be opened gives an empty
// list.
std::vector<std::string> logLines() {
  std::ifstream file(logFilePath());
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) lines.push_back(line.size() > 26 ? line.substr(26) : line);
  return lines;
}

// rfind with position 0 can only match at the very start of the line, so text that holds the
// prefix further in is not counted.
std::vector<std::string> logLinesStarting(const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : logLines())
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// The log has no signal to wait on: look again until the line is there or the time is up.
std::string waitForLogLine(const std::string& prefix, std::chrono::seconds timeout = 20s) {
  // Each round reads the whole log again and returns the first match. When the time runs out the
  // result is an empty string, which fails the caller's comparison or pattern, so a timeout needs
  // no check of its own.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto found = logLinesStarting(prefix);
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(50ms);
  }
  return {};
}

// What the (fake) driver is set to, read the way any V4L2 program would.
struct DriverState {
  uint32_t fourcc = 0;
  uint32_t width = 0, height = 0;
  uint32_t numerator = 0, denominator = 0;
};

// Opens its own descriptor next to the one the capture holds. A failed open or ioctl leaves the
// zeros in place, and since every case expects non-zero values, a failure shows up as a mismatch.
DriverState driverState(const std::string& path) {
  DriverState state;
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return state;
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (::ioctl(fd, VIDIOC_G_FMT, &format) == 0) {
    state.fourcc = format.fmt.pix.pixelformat;
    state.width = format.fmt.pix.width;
    state.height = format.fmt.pix.height;
  }
  // timeperframe is seconds per frame, not a rate: 30 fps reads back as 1/30, and 29.97 fps as
  // 1001/30000.
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (::ioctl(fd, VIDIOC_G_PARM, &parm) == 0) {
    state.numerator = parm.parm.capture.timeperframe.numerator;
    state.denominator = parm.parm.capture.timeperframe.denominator;
  }
  ::close(fd);
  return state;
}

// The first camera in the order devices() gives, or an empty CameraDevice when none is listed.
CameraDevice onlyCamera() {
  const auto cameras = CameraCapture::devices();
  return cameras.empty() ? CameraDevice{} : cameras.front();
}

// Frames the sink received, with the thread they came on.
struct Received {
  // Guards frames, allOnQueue and last: the sink writes them as frames arrive while the test reads
  // them on its own thread.
  std::mutex mutex;
  std::condition_variable arrived;
  int frames = 0;
  // Latches: a single frame off the queue turns it false, and no later frame can turn it back.
  bool allOnQueue = true;
  PixelBufferRef last;

  // The sink keeps a bare pointer to this object, so a Received must outlive the capture that
  // feeds it. The tests declare it before the CameraCapture, which is therefore destroyed first.
  CameraSink sink(const std::shared_ptr<SerialQueue>& queue) {
    return [this, queue](PixelBufferRef frame) {
      std::lock_guard lock(mutex);
      ++frames;
      allOnQueue = allOnQueue && queue->isCurrent();
      last = std::move(frame);
      arrived.notify_all();
    };
  }
  // Returns at once if enough frames have already come, and false on timeout. The test is "at
  // least", because more frames may land before the waiter wakes.
  bool waitFor(int count, std::chrono::seconds timeout = 20s) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return frames >= count; });
  }
  int count() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

class CameraCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fakeLoaded) GTEST_SKIP() << "the scripted V4L2 camera could not be preloaded";
  }
  // The environment belongs to the whole process, so a script left set would carry over into the
  // next test.
  void TearDown() override { unsetenv("ORBELLINE_FAKE_V4L2"); }
  // Replaces any script already set. The tests call it before they list or open a camera.
  static void script(const std::string& text) { setenv("ORBELLINE_FAKE_V4L2", text.c_str(), 1); }

  test::ScopedHome home;
  std::shared_ptr<SerialQueue> frames = SerialQueue::make("orbellinelive.frames");
};

// Metadata and output nodes are left out. The id is the by-id name where there is one, else the
// bus: the first camera has both and takes the by-id name, the capture card has only its bus.
TEST_F(CameraCaptureTest, ListsCaptureNodesInNodeOrderWithStableIdsAndCardNames) {
  script(
      "device /dev/video0 \"HD Webcam\" bus=usb-0000:00:14.0-1 by-id=usb-Acme_HD_Webcam_123-video-index0;"
      "format YUYV 640x480 30;"
      "device /dev/video1 \"HD Webcam\" caps=meta by-id=usb-Acme_HD_Webcam_123-video-index1;"
      "device /dev/video2 \"Loopback Out\" caps=output;"
      "device /dev/video10 \"Capture Card\" bus=pci-0000:03:00.0;"
      "format YUYV 1920x1080 60;"
      "device /dev/video4 \"Locked Cam\" open-error=EACCES by-id=usb-Locked_Cam-video-index0;"
      "format YUYV 640x480 30");
  const auto cameras = CameraCapture::devices();
  // Fatal on a wrong count, since the lines below index up to cameras[2].
  ASSERT_EQ(cameras.size(), 3u);
  EXPECT_EQ(cameras[0], (CameraDevice{"usb-Acme_HD_Webcam_123-video-index0", "HD Webcam", "/dev/video0"}));
  // Without write access the node is still offered, named from sysfs, so the app can say why.
  EXPECT_EQ(cameras[1], (CameraDevice{"usb-Locked_Cam-video-index0", "Locked Cam", "/dev/video4"}));
  // video10 is scripted before video4 but must come after it: nodes sort by number, whereas a
  // plain text sort would put "video10" first.
  EXPECT_EQ(cameras[2], (CameraDevice{"pci-0000:03:00.0", "Capture Card", "/dev/video10"}));

  EXPECT_TRUE(CameraCapture::accessAllowed(cameras[0]));
  EXPECT_FALSE(CameraCapture::accessAllowed(cameras[1]));
}

TEST_F(CameraCaptureTest, OpeningFailsWithThePlatformErrorOrCannotBeUsed) {
  script(
      "device /dev/video0 \"Meta Node\" caps=meta;"
      "device /dev/video1 \"Read Only\" caps=readonly;"
      "format YUYV 640x480 30;"
      "device /dev/video2 \"Locked Cam\" open-error=EACCES;"
      "format YUYV 640x480 30");
  // A try block instead of EXPECT_THROW because the message is checked too. ADD_FAILURE catches
  // the case where nothing is thrown.
  try {
    CameraCapture capture({"id", "Meta Node", "/dev/video0"});
    ADD_FAILURE() << "a metadata node opened as a camera";
  } catch (const LiveError& error) {
    EXPECT_STREQ(error.what(), "The camera cannot be used: Meta Node");
  }
  // This node does list a format, so having formats is not enough to be accepted as a camera.
  try {
    CameraCapture capture({"id", "Read Only", "/dev/video1"});
    ADD_FAILURE() << "a node without streaming opened as a camera";
  } catch (const LiveError& error) {
    EXPECT_STREQ(error.what(), "The camera cannot be used: Read Only");
  }
  try {
    CameraCapture capture({"id", "Locked Cam", "/dev/video2"});
    ADD_FAILURE() << "a node without permission opened";
  } catch (const PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find("Permission denied"), std::string::npos) << error.what();
  }
  // The script has no /dev/video7, so this is the error for a path that does not exist.
  EXPECT_THROW(CameraCapture({"id", "Gone", "/dev/video7"}), PlatformError);
}

struct ChoiceCase {
  const char* label;
  int fps;
  // A plain number is a rate in fps and a fraction is a frame duration in seconds, so 2/60 means
  // 30 fps. Two fractions joined by a dash are a range from shortest to longest duration: 1/30-1/5
  // is logged as 5.0-30.0.
  const char* formats;  // the device's format lines
  // Pasted into the device line of the script, so a case can add further device options after it,
  // as the one with parm-error=EINVAL does.
  const char* active;   // the format the device is in before we start
  const char* fourcc;
  uint32_t width, height, numerator, denominator;
  const char* logLine;
};

class CameraFormatChoiceTest : public CameraCaptureTest,
                               public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(CameraFormatChoiceTest, SetsTheChosenFormatAndRateAndLogsThem) {
  const ChoiceCase& c = GetParam();
  script(std::string("device /dev/video0 \"Cam\" active=") + c.active + ";" + c.formats);
  Received received;
  {
    CameraCapture capture(onlyCamera());
    capture.start(frames, c.fps, received.sink(frames));
    // Returns only after the work queued before it has run. Without it the driver could be read
    // while still in the format the case starts from.
    frames->sync([] {});  // the choice is made on the queue

    const DriverState state = driverState("/dev/video0");
    EXPECT_EQ(state.fourcc, v4l2_fourcc(c.fourcc[0], c.fourcc[1], c.fourcc[2], c.fourcc[3]));
    EXPECT_EQ(state.width, c.width);
    EXPECT_EQ(state.height, c.height);
    EXPECT_EQ(state.numerator, c.numerator);
    EXPECT_EQ(state.denominator, c.denominator);
    const auto lines = logLinesStarting("Kamera: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.logLine);
    // Shows that the chosen format also streams, not just that the driver accepted it.
    EXPECT_TRUE(received.waitFor(3));
    capture.stop();
  }
}

// The duration is the device's own where a listed rate is used: 2/60 stays 2/60 and is not reduced
// to 1/30. Inside a range it is one over the request, so 25 fps gives 1/25. A request of 30
// accepts 1001/30000, about 29.97 fps. With 60 asked and 1/24-1/5 offered, the nearest end, 1/24,
// is set. Where the rate was not set, the log gives the rate the device is left at, with a note in
// brackets.
INSTANTIATE_TEST_SUITE_P(
    Cases, CameraFormatChoiceTest,
    ::testing::Values(
        ChoiceCase{"Fps30Takes1080pNot4K", 30,
                   "format MJPG 1920x1080 1/30-1/1;format MJPG 3840x2160 1/30-1/1", "MJPG:3840x2160",
                   "MJPG", 1920, 1080, 1, 30,
                   "Kamera: Cam, 1920×1080, kért sebesség 30.00 fps, formátum-tartomány [\"1.0-30.0\"]"},
        ChoiceCase{"Fps60WithOnly30FpsFormatsRunsAt30", 60,
                   "format YUYV 640x480 30;format YUYV 1280x720 30", "YUYV:640x480", "YUYV", 1280, 720,
                   1, 30,
                   "Kamera: Cam, 1280×720, kért sebesség 30.00 fps, formátum-tartomány [\"30.0-30.0\"]"},
        ChoiceCase{"Fps15Against30To30UsesTheRangesOwnDuration", 15, "format YUYV 1280x720 2/60",
                   "YUYV:1280x720", "YUYV", 1280, 720, 2, 60,
                   "Kamera: Cam, 1280×720, kért sebesség 30.00 fps, formátum-tartomány [\"30.0-30.0\"]"},
        ChoiceCase{"Fps29_97Fits30", 30, "format MJPG 1280x720 1001/30000", "MJPG:1280x720", "MJPG",
                   1280, 720, 1001, 30000,
                   "Kamera: Cam, 1280×720, kért sebesség 29.97 fps, formátum-tartomány "
                   "[\"29.97002997002997-29.97002997002997\"]"},
        ChoiceCase{"RangeWithTwoRatesGetsOneOverTheRate", 25, "format YUYV 1280x720 1/30-1/5",
                   "YUYV:1280x720", "YUYV", 1280, 720, 1, 25,
                   "Kamera: Cam, 1280×720, kért sebesség 25.00 fps, formátum-tartomány [\"5.0-30.0\"]"},
        ChoiceCase{"NothingFitsAnd720pIsKept", 30, "format YUYV 640x480 5;format YUYV 1280x720 5",
                   "YUYV:1280x720", "YUYV", 1280, 720, 1, 5,
                   "Kamera: Cam, 1280×720, kért sebesség 5.00 fps (nem állítottuk), formátum-tartomány "
                   "[\"5.0-5.0\"]"},
        ChoiceCase{"NothingFitsAnd480pSwitchesTo720pReaching24", 60,
                   "format YUYV 640x480 10;format YUYV 1280x720 1/24-1/5", "YUYV:640x480", "YUYV", 1280,
                   720, 1, 24,
                   "Kamera: Cam, 1280×720, kért sebesség 24.00 fps, formátum-tartomány [\"5.0-24.0\"]"},
        ChoiceCase{"ARefusedRateIsReportedAsNotSet", 15, "format YUYV 1280x720 30 15",
                   "YUYV:1280x720 parm-error=EINVAL", "YUYV", 1280, 720, 1, 30,
                   "Kamera: Cam, 1280×720, kért sebesség 30.00 fps (nem állítottuk), "
                   "formátum-tartomány [\"30.0-30.0\", \"15.0-15.0\"]"},
        ChoiceCase{"FirstListedWinsAmongEquallyLargeFormats", 30,
                   "format MJPG 1280x720 30;format YUYV 1280x720 30", "YUYV:1280x720", "MJPG", 1280, 720,
                   1, 30,
                   "Kamera: Cam, 1280×720, kért sebesség 30.00 fps, formátum-tartomány [\"30.0-30.0\"]"},
        ChoiceCase{"CompressedTakenWhenRawIsTooSlow", 30,
                   "format YUYV 1920x1080 5;format MJPG 1920x1080 30", "YUYV:1920x1080", "MJPG", 1920,
                   1080, 1, 30,
                   "Kamera: Cam, 1920×1080, kért sebesség 30.00 fps, formátum-tartomány [\"30.0-30.0\"]"},
        ChoiceCase{"FormatsWeCannotDecodeAreNoCandidates", 30,
                   "format H264 1920x1080 30;format YUYV 640x480 30", "H264:1920x1080", "YUYV", 640, 480,
                   1, 30,
                   "Kamera: Cam, 640×480, kért sebesség 30.00 fps, formátum-tartomány [\"30.0-30.0\"]"}),
    [](const auto& info) { return std::string(info.param.label); });

// 1280×720 is offered as both YUYV and MJPG but appears once. Sizes sort as text, so 640×480 comes
// last because "6" follows "3". The range 1/30-1/1 shows only its top rate, 30, and listed rates
// keep the device's order, as in 30/15.
TEST_F(CameraCaptureTest, LogsTheFormatsOnceMergedAndInPlainTextOrder) {
  script(
      "device /dev/video0 \"Cam\";"
      "format YUYV 640x480 30 15;format YUYV 1280x720 30 60;format MJPG 1280x720 30 60;"
      "format MJPG 1920x1080 30;format MJPG 3840x2160 1/30-1/1");
  CameraCapture capture(onlyCamera());
  capture.start(frames, 30, [](PixelBufferRef) {});
  frames->sync([] {});
  // Comparing with a one-element list also checks that the line was logged exactly once.
  EXPECT_EQ(logLinesStarting("Kamera formátumai: "),
            std::vector<std::string>{
                "Kamera formátumai: Cam: 1280×720@30/60, 1920×1080@30, 3840×2160@30, 640×480@30/15"});
}

struct StreamCase {
  const char* label;
  const char* format;
  // Raw formats arrive as they are; MJPG arrives decoded, as i420.
  PixelFormat delivered;
  int width, height;
};

class CameraStreamTest : public CameraCaptureTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(CameraStreamTest, DeliversDecodedFramesOnTheQueueUntilStopped) {
  const StreamCase& c = GetParam();
  script(std::string("device /dev/video0 \"Cam\";format ") + c.format + " 30");
  Received received;
  CameraCapture capture(onlyCamera());
  capture.start(frames, 30, received.sink(frames));
  ASSERT_TRUE(received.waitFor(10));

  // The reference is copied under the lock and examined outside it, because the capture is still
  // running and the sink keeps replacing last.
  PixelBufferRef frame;
  {
    std::lock_guard lock(received.mutex);
    frame = received.last;
    EXPECT_TRUE(received.allOnQueue);
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->format, c.delivered);
  EXPECT_EQ(frame->width, c.width);
  EXPECT_EQ(frame->height, c.height);
  EXPECT_GT(frame->captureTimeNs, 0);
  // The test picture: a light block top left, a dark one bottom right (luma; YUYV holds it in
  // every second byte).
  const int step = frame->format == PixelFormat::yuyv ? 2 : 1;
  // Strides are in bytes per row, so this is row 4, and the next line is the fourth row from the
  // bottom. At 640x480 in YUYV, the samples are byte 8 of row 4 and byte 1272 of row 476.
  const uint8_t* top = frame->planes[0] + frame->strides[0] * 4;
  const uint8_t* bottom = frame->planes[0] + frame->strides[0] * (c.height - 4);
  EXPECT_NEAR(top[4 * step], 200, 6);
  EXPECT_NEAR(bottom[(c.width - 4) * step], 40, 6);
  EXPECT_EQ(frame->fullRange, frame->format == PixelFormat::i420);  // decoded JPEG is full range
  if (frame->format == PixelFormat::i420) {
    // i420 chroma has half the width and height. At 1280 wide, sample 320 of chroma row 4 sits at
    // pixel 640 of picture row 8, mid-picture and neutral at 128; sample 2 lies over pixel 4,
    // inside the tinted block.
    EXPECT_NEAR(frame->planes[1][frame->strides[1] * 4 + c.width / 4], 128, 6);
    EXPECT_NEAR(frame->planes[1][frame->strides[1] * 4 + 2], 90, 6);
  }

  // The count is taken after stop() returns. At 30 fps, 200 ms would bring about six more frames
  // if delivery went on.
  capture.stop();
  const int atStop = received.count();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(received.count(), atStop) << "a frame reached the sink after stop()";
}

INSTANTIATE_TEST_SUITE_P(Formats, CameraStreamTest,
                         ::testing::Values(StreamCase{"Yuyv", "YUYV 640x480", PixelFormat::yuyv, 640, 480},
                                           StreamCase{"Nv12", "NV12 640x480", PixelFormat::nv12, 640, 480},
                                           StreamCase{"Mjpeg", "MJPG 1280x720", PixelFormat::i420, 1280, 720}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(CameraCaptureTest, ReportsFramesOfTheFirstThreeSecondsAndLatencyWhenMeasuring) {
  script("device /dev/video0 \"Cam\";format YUYV 320x240 30");
  Received received;
  CameraCapture capture(onlyCamera());
  // Set before start(), so that measuring covers the stream from its first frame.
  capture.setMeasure(true);
  capture.start(frames, 30, received.sink(frames));

  const std::string latency = waitForLogLine("Kamera késés");
  EXPECT_TRUE(std::regex_match(latency, std::regex("Kamera késés \\(érkezés − időbélyeg\\): medián \\d+ ms, "
                                                   "min \\d+, max \\d+ · Cam")))
      << latency;
  const std::string first = waitForLogLine("Kamera képkockák az első 3 mp-ben: ");
  // The match points into the string it was run on, so the log line must stay in a named variable
  // until match[1] has been read.
  std::smatch match;
  ASSERT_TRUE(std::regex_match(first, match, std::regex("Kamera képkockák az első 3 mp-ben: (\\d+) · Cam")))
      << first;
  EXPECT_GT(std::stoi(match[1]), 30);  // about 90 at 30 fps

  const std::string sustained = waitForLogLine("Kamera tartós sebesség: ");
  ASSERT_TRUE(std::regex_match(sustained, match, std::regex("Kamera tartós sebesség: (\\d+\\.\\d) fps · Cam")))
      << sustained;
  // The wide margin, 22 to 38 fps, allows for uneven timing on a busy machine.
  EXPECT_NEAR(std::stod(match[1]), 30, 8);
}

TEST_F(CameraCaptureTest, AVanishingCameraStopsDeliveringAndSaysSoOnce) {
  script("device /dev/video0 \"Cam\" by-id=usb-Cam-video-index0 vanish-after=20;format MJPG 640x480 30");
  Received received;
  CameraCapture capture(onlyCamera());
  capture.start(frames, 30, received.sink(frames));

  const std::string lost = waitForLogLine("Kamera nem küld több képet: ");
  EXPECT_EQ(lost, "Kamera nem küld több képet: Cam (/dev/video0: VIDIOC_DQBUF: No such device)");
  // Exactly 20: each frame sent before the camera vanished was delivered, and none after.
  EXPECT_EQ(received.count(), 20);
  EXPECT_TRUE(CameraCapture::devices().empty());

  // The three-second report still comes after the loss, with the frames that did arrive and a note
  // that the camera is not running.
  EXPECT_EQ(waitForLogLine("Kamera képkockák az első 3 mp-ben: "),
            "Kamera képkockák az első 3 mp-ben: 20 · Cam (a kamera nem fut)");
  // Counted only after the three-second report, which leaves time for a repeated message to show
  // up.
  EXPECT_EQ(logLinesStarting("Kamera nem küld több képet: ").size(), 1u);
  capture.stop();
}

// Needs no camera, so it does not use the fixture and runs even where the fake could not be
// preloaded.
TEST(CameraFormatText, DecimalsAreShortestWithAWholeNumberMark) {
  EXPECT_EQ(decimalText(30), "30.0");
  EXPECT_EQ(decimalText(7.5), "7.5");
  // The same value as in the log line expected for 1001/30000 above: as many digits as the number
  // needs, with no rounding to two places.
  EXPECT_EQ(decimalText(30000.0 / 1001.0), "29.97002997002997");
  EXPECT_EQ(describeRateRanges({}), "[]");
}

}  // namespace
