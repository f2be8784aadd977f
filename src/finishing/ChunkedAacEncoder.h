#pragma once
// Encodes one continuous stream of 48 kHz stereo float sound as AAC, in chunks of about 5 s that
// are encoded two at a time, each by an encoder of its own, and hands the packets on in order.
// AAC encoding is most of the work of finishing a recording; this spreads it over two cores.
//
// Each chunk's encoder also sees a few AAC frames of the sound before the chunk (so its analysis
// is settled when the chunk begins) and after it (so that the overlapping transform of the chunk's
// last frame is complete); only the packets that belong to the chunk are kept. Packet times are in
// 1/48000 s from the stream's first frame; the first packet is the encoder's priming.
//
// Threads: append() and finish() are called from one thread (the finishing audio queue) and wait
// while three chunks are in flight; two encoder threads of its own encode chunks; a delivery thread
// of its own calls the sink with each packet, in order. `mutex_` guards the chunks, the counters,
// stopping_ and failure_; it is never held while encoding or delivering.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "finishing/AvHandles.h"

namespace orbelline {

class ChunkedAacEncoder {
 public:
  static constexpr int sampleRate = 48000;
  static constexpr int frameSize = 1024;
  static constexpr int64_t chunkFrames = int64_t{frameSize} * 235;  // about 5 s
  static constexpr int64_t leadFrames = int64_t{frameSize} * 3;     // sound seen before a chunk
  static constexpr int64_t tailFrames = int64_t{frameSize} * 2;     // sound seen after a chunk

  // Receives each packet (time base 1/48000) on the delivery thread; false stops the encoding.
  using PacketSink = std::function<bool(AVPacket* packet)>;

  // Opens a first encoder to check the settings and describe the stream. onThreadStart, when set,
  // runs first on each of its threads (to set their priority). Throws PlatformError.
  ChunkedAacEncoder(int64_t bitRate, PacketSink sink, std::function<void()> onThreadStart = {});
  // Stops and joins its threads.
  ~ChunkedAacEncoder();
  ChunkedAacEncoder(const ChunkedAacEncoder&) = delete;
  ChunkedAacEncoder& operator=(const ChunkedAacEncoder&) = delete;

  // The stream's parameters (for the muxer): an opened encoder with the chunks' settings.
  const AVCodecContext* description() const { return description_.get(); }

  // Appends sound in separate channel buffers. False once stopped; throws the first encoding
  // failure.
  bool append(const float* left, const float* right, int64_t frames);
  // Encodes the rest and waits until every packet has been delivered. False once stopped; throws
  // the first encoding failure.
  bool finish();
  // Stops encoding and delivering as soon as possible. Any thread.
  void stop();

 private:
  struct Chunk {
    int64_t index = 0;
    int64_t firstFrame = 0;  // stream frame of left[0]
    int64_t keepFrom = 0;    // packets with pts in [keepFrom, keepUntil) belong to the chunk
    int64_t keepUntil = 0;
    std::vector<float> left, right;
    std::vector<av::PacketPtr> packets;
    bool encoded = false;
  };

  av::CodecContextPtr openEncoder() const;
  void submit(std::shared_ptr<Chunk> chunk);
  void encode(Chunk& chunk) const;
  void encodeLoop();
  void deliverLoop();
  void throwIfFailed();

  const int64_t bitRate_;
  const PacketSink sink_;
  av::CodecContextPtr description_;
  std::shared_ptr<Chunk> filling_;  // append()'s thread only
  int64_t nextIndex_ = 0;           // append()'s thread only

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Chunk>> toEncode_;
  std::map<int64_t, std::shared_ptr<Chunk>> inFlight_;  // by index, until delivered
  int64_t submitted_ = 0;
  int64_t delivered_ = 0;
  bool finishing_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

}  // namespace orbelline
