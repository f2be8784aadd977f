#pragma once
// What the engine needs of a camera: start delivering frames to a sink on a given queue at a
// wanted rate, and stop. The V4L2 camera and the test-pattern camera are such sources.
#include <functional>
#include <memory>
#include <string>

#include "core/PixelBuffer.h"
#include "core/SerialQueue.h"

namespace orbelline {

// Called on the queue given to start(), once per delivered frame.
using CameraSink = std::function<void(PixelBufferRef)>;

class CameraSource {
 public:
  virtual ~CameraSource() = default;
  // The name shown to the user (a V4L2 card name, or "Test Pattern Camera").
  virtual std::string name() const = 0;
  // Stable across runs and re-plugging; the key of per-camera settings.
  virtual std::string uniqueId() const = 0;
  // Starts delivering. Throws PlatformError or LiveError when the camera cannot start.
  virtual void start(std::shared_ptr<SerialQueue> queue, int fps, CameraSink sink) = 0;
  // Stops delivering; no sink call starts after stop() returns. Safe to call twice.
  virtual void stop() = 0;
};

}  // namespace orbelline
