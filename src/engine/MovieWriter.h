#pragma once
// The work movie writer: a QuickTime movie over libavformat, written as fragments of about 2 s so
// that a crash loses at most the last fragment. One video track (libx264) and sound tracks (AAC),
// each fed through a WriterInput, in the order the inputs were added.
//
// Use: create() for a location, add the inputs, startWriting(), startSession(at the host time of
// the first frame), append from the owning queues, endSession(at the end time), markAsFinished()
// on each input, finishWriting(completion). cancelWriting() stops and removes the partial file.
//
// Threads: a video input is appended to from one queue (the engine's "orbellinelive.videowrite"),
// and its BGRA->NV12 conversion and H.264 encoding run there, inside the append. Sound inputs are
// appended to from one queue (the engine queue); their placement on the time line, resampling and
// AAC encoding run on the writer's own queue "orbellinelive.moviewrite", which also does all
// muxing and file writing. Control calls (session, finish, cancel, status) may come from any
// thread. The writer's state (status, error, session times) is guarded by one lock inside the
// shared state, never held while encoding or writing.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/Errors.h"
#include "core/MediaTime.h"
#include "core/PixelBuffer.h"
#include "engine/WriterSettings.h"
#include "sound/AudioSampleBuffer.h"

namespace orbelline {

enum class WriterStatus { unknown, writing, completed, failed, cancelled };

namespace writer_detail {
struct Shared;
class Track;
class VideoTrack;
class SoundTrack;
}  // namespace writer_detail

// One track's input, real-time: isReadyForMoreMediaData() turns false while the track's backlog is
// full (and once the writer stops writing); callers check it first and drop what cannot go in.
class WriterInput {
 public:
  ~WriterInput();
  bool isVideo() const;
  bool isReadyForMoreMediaData() const;
  // Video only: a BGRA buffer of the track's size (from pixelBufferPool()) presented at pts, a
  // host-clock time on the session's time line. Encodes on the caller's thread. False when the
  // writer is not writing, the input is finished, the time does not advance, or encoding failed
  // (then the writer has failed and error() says why).
  bool appendPixelBuffer(const PixelBufferRef& bgra, MediaTime presentationTime);
  // Sound only: a planar 32-bit float buffer (1 or 2 channels; more: the first two are used)
  // stamped with host-clock times. Returns false when the writer is not writing or the input
  // is finished or not ready. A buffer in a format the track cannot use (or that its resampler
  // refuses) is dropped and counted in droppedBuffers(); that is not a failure.
  bool appendSampleBuffer(const AudioSampleBufferRef& buffer);
  // Sound only: the buffers taken and dropped so far. Any thread.
  int64_t droppedBuffers() const;
  // No more data will come; the track ends with what it has.
  void markAsFinished();
  // Video only: BGRA buffers of the track's size.
  std::shared_ptr<PixelBufferPool> pixelBufferPool() const;

 private:
  friend class MovieWriter;
  WriterInput(std::shared_ptr<writer_detail::Shared> shared,
              std::shared_ptr<writer_detail::VideoTrack> video,
              std::shared_ptr<writer_detail::SoundTrack> sound);
  writer_detail::Track& track() const;
  std::shared_ptr<writer_detail::Shared> shared_;
  // One of the two.
  std::shared_ptr<writer_detail::VideoTrack> video_;
  std::shared_ptr<writer_detail::SoundTrack> sound_;
};

// Feeds BGRA pixel buffers to a video input: its buffer pool and an append with a presentation
// time. Same threading as the input.
class PixelBufferAdaptor {
 public:
  explicit PixelBufferAdaptor(std::shared_ptr<WriterInput> videoInput)
      : input_(std::move(videoInput)) {}
  std::shared_ptr<PixelBufferPool> pixelBufferPool() const { return input_->pixelBufferPool(); }
  bool append(const PixelBufferRef& bgra, MediaTime presentationTime) {
    return input_->appendPixelBuffer(bgra, presentationTime);
  }

 private:
  std::shared_ptr<WriterInput> input_;
};

class MovieWriter {
 public:
  // Opens the file for writing. Throws PlatformError when the location cannot be written.
  static std::shared_ptr<MovieWriter> create(const std::filesystem::path& url);
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  const std::filesystem::path& url() const;

  // Before startWriting only. Null when the encoder cannot be opened.
  std::shared_ptr<WriterInput> addVideoInput(const VideoTrackSettings& settings);
  std::shared_ptr<WriterInput> addSoundInput(const SoundTrackSettings& settings);

  // Writes the movie header; status becomes writing. False (status failed) on error.
  bool startWriting();
  // The host time that becomes time zero of every track. Appends before it are refused.
  void startSession(MediaTime sourceTime);
  // Every track ends at this host time: sound after it is cut, the last frame lasts until it.
  void endSession(MediaTime sourceTime);
  // Flushes the encoders, writes the last fragment and closes the file on the writer's queue;
  // then the status is completed or failed and completion runs (on the writer's queue).
  void finishWriting(std::function<void()> completion);
  // Stops writing, waits for the writer's queue, and removes the partial file.
  void cancelWriting();

  WriterStatus status() const;
  // The failure that ended the writing, if any.
  std::optional<PlatformError> error() const;

 private:
  explicit MovieWriter(std::shared_ptr<writer_detail::Shared> shared);
  std::shared_ptr<writer_detail::Shared> shared_;
};

}  // namespace orbelline
