#pragma once
// The finished MPEG-4 file being written: the work movie's video stream copied packet for packet,
// and one sound stream encoded here as AAC (48 kHz stereo, 256 kbit/s, by a ChunkedAacEncoder),
// with the index at the front of the file so that it plays while it loads.
//
// Threads: the video input is fed from the finishing video queue and the sound input from the
// finishing audio queue; the encoder's delivery thread writes the sound packets. `mutex_` guards
// the muxer and both inputs' progress (taken for each packet, never while encoding). An input that runs more than a second ahead of the other waits,
// as a writer input that is not ready for more data, so the muxer interleaves the two streams
// without piling up packets; an input that has finished holds nobody back. cancel() wakes a
// waiting input, which then gives up.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "finishing/AvHandles.h"
#include "finishing/ChunkedAacEncoder.h"

struct AVStream;

namespace orbelline {

class FinishedFile {
 public:
  static constexpr int soundRate = 48000;
  static constexpr int64_t soundBitRate = 256000;

  // Creates the writer: the video stream takes videoSource's parameters, and withSound adds the
  // AAC stream and opens its encoder (onEncoderThread runs first on each of the encoder's threads).
  // Nothing is written yet. Throws PlatformError.
  FinishedFile(std::filesystem::path output, const AVStream* videoSource, bool withSound,
               std::function<void()> onEncoderThread = {});
  // A file that was started but not finished is removed.
  ~FinishedFile();
  FinishedFile(const FinishedFile&) = delete;
  FinishedFile& operator=(const FinishedFile&) = delete;

  // Opens the file, replacing what was there, and writes the header. Throws LiveError
  // "The file cannot be written: " + path when the file cannot be opened, PlatformError when the
  // header cannot be written.
  void start();

  // Appends one packet of the copied video (time stamps in timeBase). False when the file was
  // cancelled; throws PlatformError when writing fails.
  bool appendVideo(AVPacket* packet, int timeBaseNum, int timeBaseDen);
  // Appends 48 kHz stereo float sound in separate channel buffers, following the sound appended
  // before. False when the file was cancelled; throws PlatformError (or LiveError) when encoding
  // or writing fails.
  bool appendSound(const float* left, const float* right, int64_t frames);

  void markVideoFinished();
  // Encodes what the sound input still holds, waits until it is written, and marks it finished.
  bool markSoundFinished();
  // Makes every waiting and later append return false. Any thread.
  void cancel();
  // Writes the index, closes the file and moves the index to its front (moveIndexToFront).
  // Throws PlatformError.
  void finish();

 private:
  struct Progress {
    double lastSeconds = 0;
    bool finished = false;
  };
  bool write(AVPacket* packet, Progress& mine, const Progress& other);
  bool writeSound(AVPacket* packet);

  const std::filesystem::path output_;
  av::OutputContextPtr muxer_;
  AVStream* videoStream_ = nullptr;
  AVStream* soundStream_ = nullptr;
  bool started_ = false;
  bool finished_ = false;

  std::mutex mutex_;  // guards the muxer's writes, video_, sound_ and cancelled_
  std::condition_variable wake_;
  Progress video_;
  Progress sound_;
  bool cancelled_ = false;

  // Last, so that its threads, which write through this object, stop first.
  std::unique_ptr<ChunkedAacEncoder> encoder_;
};

}  // namespace orbelline
