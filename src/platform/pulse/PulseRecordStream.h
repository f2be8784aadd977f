#pragma once
// A PulseAudio record stream on one source, delivering 32-bit float interleaved blocks stamped
// with the host time (CLOCK_MONOTONIC) of their first frame.
//
// Threads: onBlock and onStopped run on the connection's event thread with its lock held; they must
// not block. Construction and destruction run on any other thread. After the destructor returns
// neither handler runs again.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/pulse/PulseConnection.h"

struct pa_stream;

namespace orbelline {

struct PulseRecordBlock {
  const float* samples = nullptr;  // frames × channels values, interleaved
  int channels = 0;
  int64_t frames = 0;
  double sampleRateHz = 0;
  // Host time of the first frame: the time of reading minus the stream's measured latency. Not
  // valid until the server has sent the stream's first timing report.
  bool hostTimeValid = false;
  int64_t hostTimeNs = 0;
};

class PulseRecordStream {
 public:
  struct Spec {
    std::string source;          // source name
    std::string streamName;      // shown in mixers ("Microphone", "System sound")
    uint32_t rateHz = 48000;
    int channels = 2;
    // libpulse position keys, one per channel; empty = the server's default map for the count.
    std::vector<std::string> positionKeys;
    int framesPerBlock = 1024;
  };
  // Where the stream failed to come up: creating it (the format or map), connecting it to the
  // source, or becoming ready (the server refused or the source vanished).
  enum class Stage { create, connect, start };
  class Error : public PulseError {
   public:
    Error(Stage stage, const std::string& what, int code) : PulseError(what, code), stage(stage) {}
    Stage stage;
  };

  using BlockHandler = std::function<void(const PulseRecordBlock&)>;

  // Connects with PA_STREAM_DONT_MOVE, so the stream fails instead of following the server to
  // another source when its own goes away; onStopped then reports it. Also reported: the server
  // moving the stream anyway, and the connection failing. Waits until the stream records (up to
  // timeoutMs). Throws Error.
  PulseRecordStream(std::shared_ptr<PulseConnection> connection, Spec spec, BlockHandler onBlock,
                    std::function<void()> onStopped, int timeoutMs = 5000);
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // False once the stream failed, was ended by the server or was moved to another source.
  bool isRunning() const { return running_.load(std::memory_order_acquire); }
  const Spec& spec() const { return spec_; }
  // Blocks dropped because they held no samples (holes in the server's buffer).
  int64_t droppedHoles() const { return droppedHoles_.load(std::memory_order_relaxed); }

 private:
  friend struct PulseRecordStreamCallbacks;
  void readAvailable();
  void stopped();

  std::shared_ptr<PulseConnection> connection_;
  const Spec spec_;
  BlockHandler onBlock_;
  std::function<void()> onStopped_;
  pa_stream* stream_ = nullptr;  // touched with the connection's lock held
  size_t frameBytes_ = 0;
  std::atomic<bool> running_{false};
  std::atomic<int64_t> droppedHoles_{0};
};

}  // namespace orbelline
