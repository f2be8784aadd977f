#pragma once
// A camera source for tests: keeps the queue, sink and rate the engine started it with, so that the
// test delivers frames itself.
//
// Threads: any; one mutex guards the sink and the flags. As a real camera, it calls the sink on the
// queue given to start(): deliver() runs it there and waits for it.
#include <memory>
#include <mutex>
#include <string>

#include "core/PixelBuffer.h"
#include "core/SerialQueue.h"
#include "core/CameraSource.h"

namespace orbelline::test {

class FakeCamera : public CameraSource {
 public:
  explicit FakeCamera(std::string name = "Fake Camera", std::string uniqueId = "fake")
      : name_(std::move(name)), uniqueId_(std::move(uniqueId)) {}

  std::string name() const override { return name_; }
  std::string uniqueId() const override { return uniqueId_; }
  void start(std::shared_ptr<SerialQueue> queue, int fps, CameraSink sink) override {
    std::lock_guard guard(mutex_);
    queue_ = queue;
    startedFps_ = fps;
    sink_ = std::move(sink);
    ++starts_;
  }
  void stop() override {
    std::lock_guard guard(mutex_);
    stopped_ = true;
  }

  // Hands a frame to the sink on the camera's queue and waits for it (nothing before start).
  void deliver(PixelBufferRef frame = PixelBuffer::allocate(PixelFormat::bgra, 32, 18)) {
    CameraSink sink;
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard guard(mutex_);
      sink = sink_;
      queue = queue_.lock();
    }
    if (sink && queue) queue->sync([&] { sink(std::move(frame)); });
  }
  int startedFps() const {
    std::lock_guard guard(mutex_);
    return startedFps_;
  }
  int starts() const {
    std::lock_guard guard(mutex_);
    return starts_;
  }
  bool stopped() const {
    std::lock_guard guard(mutex_);
    return stopped_;
  }

 private:
  const std::string name_;
  const std::string uniqueId_;
  mutable std::mutex mutex_;
  std::weak_ptr<SerialQueue> queue_;
  CameraSink sink_;
  int startedFps_ = 0;
  int starts_ = 0;
  bool stopped_ = false;
};

}  // namespace orbelline::test
