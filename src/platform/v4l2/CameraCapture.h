#pragma once
// One V4L2 camera as a camera source: lists the cameras, opens one, chooses its format and rate
// for the wanted frame rate, streams it with mmap buffers and hands every frame to a sink on the
// engine's frame queue. Writes the camera's diagnostic log lines (formats, chosen mode, frames in
// the first three seconds and, with "--measure", sustained rate and delivery latency).
//
// Threads: construction, start() and stop() on the owner's thread (main or engine queue).
// Configuration, the delayed log lines and every sink call run on the queue given to start().
// A poll thread of its own waits for the driver, decodes each frame (MJPEG decoding so stays off
// the frame queue) and posts it to the queue. No locks: the device belongs to the queue until the
// poll thread starts and to the poll thread until stop() joins it; the delivery counters are
// touched only on the queue; the flags shared with the poll thread are atomics.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/CameraDevices.h"
#include "core/CameraSource.h"

namespace orbelline {

namespace v4l2 {
class Device;
class FrameConverter;
}

class CameraCapture : public CameraSource {
 public:
  // The video-capture nodes in node order (metadata and output nodes left out).
  static std::vector<CameraDevice> devices();
  // The camera source for a listed device. Throws like the constructor.
  static std::shared_ptr<CameraSource> open(const CameraDevice& device);
  // Whether this user may use the camera: its node opens read-write.
  static bool accessAllowed(const CameraDevice& device);

  // Opens the node. Throws PlatformError when it cannot be opened, LiveError "The camera cannot be
  // used: <name>" when it cannot stream video.
  explicit CameraCapture(const CameraDevice& device);
  ~CameraCapture() override;

  std::string name() const override { return device_.name; }
  std::string uniqueId() const override { return device_.uniqueId; }
  // Returns at once; the format choice and streaming start run on queue. Errors are logged, never
  // thrown: a camera that does not deliver shows in the engine's receiving report.
  void start(std::shared_ptr<SerialQueue> queue, int fps, CameraSink sink) override;
  void stop() override;

  // Latency and sustained-rate lines; defaults to whether the command line holds "--measure".
  // Set before start().
  void setMeasure(bool measure) { measure_ = measure; }

 private:
  struct Delivery;
  void configureAndStream(int fps);
  void pollLoop();

  const CameraDevice device_;
  std::unique_ptr<v4l2::Device> v4l2_;
  std::unique_ptr<v4l2::FrameConverter> converter_;  // made on the queue, used by the poll thread
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<Delivery> delivery_;
  std::atomic<bool> stopRequested_{false};
  bool started_ = false;  // owner thread
  bool measure_ = false;  // set before start
  std::thread pollThread_;
};

}  // namespace orbelline
