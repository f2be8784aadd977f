#pragma once
// A camera without hardware: 1280x720 NV12 frames of colour bars, a square sweeping left to right
// once every two seconds and the frame number in large digits, delivered at the rate it was started
// with on the given queue (its own strict timer there). The application lists it as "Test Pattern
// Camera" when ORBELLINE_FAKE_CAMERA is set and not empty, so the whole picture path can be tried on
// machines without a camera (the test bench, CI).
//
// The bench can unplug it: with ORBELLINE_FAKE_CAMERA_PLUG naming a file, the camera is plugged in
// only while that file exists. Unplugged, it is not listed, a running one stops delivering for
// good (as a camera pulled out does), and withTestPatternCameras reports the change to the
// observer of camera changes as the system reports a real camera's, so the application takes the
// same path as for a real unplug.
// With ORBELLINE_FAKE_CAMERA_CLAP_MS=P (a positive number) it also claps: two white bars over the
// colour bars move together at a steady speed, meet at every multiple of P ms of CLOCK_MONOTONIC
// (a frame drawn at that moment or later shows them touching), stay together a moment and part
// again slowly, so a test can play a click at a known offset from each meeting (the square then
// swings back and forth instead of jumping back, see drawFrame). With
// ORBELLINE_FAKE_CAMERA_CLAP_FILE naming a file as well, the bars move only while that file exists
// and rest apart otherwise; the file is looked at only while the bars rest apart anyway, so
// starting and stopping makes no motion of its own (a bench claps a few times, then is quiet).
//
// Thread affinity: start() and stop() from any thread; frames are made and delivered on the queue
// given to start(). `mutex_` guards `timer_`.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/CameraDevices.h"
#include "core/PixelBuffer.h"
#include "core/CameraSource.h"

namespace orbelline {

class TestPatternCamera : public CameraSource {
 public:
  static constexpr int kWidth = 1280;
  static constexpr int kHeight = 720;

  TestPatternCamera();
  ~TestPatternCamera() override;

  std::string name() const override { return "Test Pattern Camera"; }
  std::string uniqueId() const override { return "test-pattern"; }
  void start(std::shared_ptr<SerialQueue> queue, int fps, CameraSink sink) override;
  void stop() override;

  // Draws frame number `frameNumber` of the pattern into an NV12 frame of kWidth x kHeight, as a
  // camera running at fps would show it. With swing, the square swings back and forth, slowing at
  // each end, instead of jumping back to the left (the clapping pattern's square: a jump is a
  // sudden stop of motion that a clap detector could take for a clap).
  static void drawFrame(PixelBuffer& frame, int64_t frameNumber, int fps, bool swing = false);
  // Draws the clapping bars as they stand at host time nowNs for meetings every periodMs (apart,
  // at rest, when not moving).
  static void drawClap(PixelBuffer& frame, int64_t nowNs, double periodMs, bool moving = true);
  // Whether the moving bars rest at their widest apart at host time nowNs.
  static bool clapResting(int64_t nowNs, double periodMs);
  // The gap between the bars in pixels at phaseMs after a meeting, meetings every periodMs.
  static int clapGap(double phaseMs, double periodMs);

 private:
  std::mutex mutex_;  // guards timer_
  std::shared_ptr<QueueTimer> timer_;
};

// The test-pattern camera when ORBELLINE_FAKE_CAMERA is set and not empty (and it is plugged in);
// otherwise none.
std::vector<std::shared_ptr<CameraSource>> testPatternCameras();

// The cameras of system, then the test-pattern camera when ORBELLINE_FAKE_CAMERA asks for it
// (testPatternCameras()); the test-pattern camera opens as a TestPatternCamera and is always
// allowed, everything else goes to system. Threads as CameraDevices.
std::shared_ptr<CameraDevices> withTestPatternCameras(std::shared_ptr<CameraDevices> system);

}  // namespace orbelline
