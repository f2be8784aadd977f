#pragma once
// A screen source for tests. It offers one display and makes streams that keep what the engine
// handed them (configuration, queue, sink, stop handler), so that the test delivers frames itself
// with deliver() or look(). Optionally a started stream posts one frame of a plain colour on the
// stream's queue, as a real stream's first delivery.
//
// Threads: any; one mutex guards the state the source shares with its streams. As a real stream,
// it calls the sink and the stop handler on the queue given to start(): deliver(), look() and
// stopBySelf() run them there and wait for them.
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/Errors.h"
#include "core/PixelBuffer.h"
#include "core/ScreenSource.h"
#include "core/SerialQueue.h"

namespace orbelline::test {

// A BGRA frame of one colour (0xAARRGGBB).
inline PixelBufferRef plainFrame(int width, int height, uint32_t argb = 0xff000000) {
  PixelBufferRef frame = PixelBuffer::allocate(PixelFormat::bgra, width, height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->planes[0] + size_t(y) * frame->strides[0];
    for (int x = 0; x < width; ++x) {
      row[4 * x] = argb & 0xff;
      row[4 * x + 1] = (argb >> 8) & 0xff;
      row[4 * x + 2] = (argb >> 16) & 0xff;
      row[4 * x + 3] = (argb >> 24) & 0xff;
    }
  }
  return frame;
}

class FakeScreenSource : public ScreenSource {
 public:
  // Set before the engine asks.
  DisplayInfo display{1, "FAKE-1", 1920, 1080, true};
  bool capturable = true;             // what canCapture() answers
  bool failStart = false;             // start() throws PlatformError "cannot capture"
  std::optional<uint32_t> firstFrameArgb;  // start() posts one complete frame of this colour

  std::vector<DisplayInfo> displays() override { return {display}; }
  bool canCapture() override { return capturable; }
  std::unique_ptr<ScreenStream> makeStream(const DisplayInfo&,
                                           const ScreenStreamConfig& config) override {
    std::lock_guard guard(state_->mutex);
    state_->config = config;
    state_->queue.reset();
    state_->sink = nullptr;
    state_->onStop = nullptr;
    state_->stopped = false;
    ++state_->streamsMade;
    return std::make_unique<Stream>(state_, failStart, firstFrameArgb);
  }

  // The newest stream's configuration.
  ScreenStreamConfig config() const {
    std::lock_guard guard(state_->mutex);
    return state_->config;
  }
  int streamsMade() const {
    std::lock_guard guard(state_->mutex);
    return state_->streamsMade;
  }
  bool started() const {
    std::lock_guard guard(state_->mutex);
    return state_->sink != nullptr;
  }
  bool stopped() const {
    std::lock_guard guard(state_->mutex);
    return state_->stopped;
  }
  // Hands a frame to the newest started stream's sink, on the stream's queue, and waits for it.
  void deliver(PixelBufferRef frame, FrameStatus status) {
    ScreenFrameSink sink;
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard guard(state_->mutex);
      sink = state_->sink;
      queue = state_->queue.lock();
    }
    if (sink && queue) queue->sync([&] { sink(std::move(frame), status); });
  }
  // The stream looked at the screen: a new picture (complete) or none (idle, nothing changed).
  void look(bool changed) {
    if (changed) {
      deliver(PixelBuffer::allocate(PixelFormat::bgra, 64, 36), FrameStatus::complete);
    } else {
      deliver(nullptr, FrameStatus::idle);
    }
  }
  // The stream stops by itself with error.
  void stopBySelf(std::exception_ptr error) {
    ScreenStopHandler onStop;
    std::shared_ptr<SerialQueue> queue;
    {
      std::lock_guard guard(state_->mutex);
      onStop = state_->onStop;
      queue = state_->queue.lock();
    }
    if (onStop && queue) queue->sync([&] { onStop(std::move(error)); });
  }

 private:
  struct State {
    mutable std::mutex mutex;
    ScreenStreamConfig config;
    std::weak_ptr<SerialQueue> queue;  // the started stream's queue
    ScreenFrameSink sink;
    ScreenStopHandler onStop;
    bool stopped = false;
    int streamsMade = 0;
  };

  class Stream : public ScreenStream {
   public:
    Stream(std::shared_ptr<State> state, bool failStart, std::optional<uint32_t> firstFrameArgb)
        : state_(std::move(state)), failStart_(failStart), firstFrameArgb_(firstFrameArgb) {}
    void start(std::shared_ptr<SerialQueue> queue, ScreenFrameSink sink,
               ScreenStopHandler onStop) override {
      if (failStart_) throw PlatformError("cannot capture");
      ScreenStreamConfig config;
      {
        std::lock_guard guard(state_->mutex);
        state_->queue = queue;
        state_->sink = sink;
        state_->onStop = std::move(onStop);
        config = state_->config;
      }
      if (firstFrameArgb_) {
        queue->async([sink = std::move(sink), config, argb = *firstFrameArgb_] {
          sink(plainFrame(config.width, config.height, argb), FrameStatus::complete);
        });
      }
    }
    void stop() override {
      std::lock_guard guard(state_->mutex);
      state_->stopped = true;
    }

   private:
    std::shared_ptr<State> state_;
    bool failStart_;
    std::optional<uint32_t> firstFrameArgb_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace orbelline::test
