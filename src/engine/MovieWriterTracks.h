#pragma once
// The recording writer's insides, in three parts with their own state: the movie file that every
// track writes into (`Shared`, MovieWriter.cpp: the format context, the header, the status, the
// failure and the session times), the H.264 track (`VideoTrack`, MovieWriterVideo.cpp:
// conversion, encoding, packet timing) and each AAC track (`SoundTrack`, MovieWriterSound.cpp:
// resampling, the sound time line, encoding and the interleaving of its packets behind the video).
// FFmpeg's own types are only declared here; the owners are those of finishing/AvHandles.h.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Errors.h"
#include "core/MediaTime.h"
#include "core/PixelBuffer.h"
#include "core/SerialQueue.h"
#include "engine/MovieWriter.h"
#include "engine/SoundTimeline.h"
#include "engine/WriterSettings.h"
#include "finishing/AvHandles.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace orbelline::writer_detail {

using av::AudioFifoPtr;
using av::CodecContextPtr;
using av::FramePtr;
using av::OutputContextPtr;
using av::PacketPtr;
using av::ResamplerPtr;

// Sound buffers waiting on the writer's queue per track; beyond this (about 1.3 s of 1024-frame
// blocks) the input reports that it is not ready.
constexpr int kMaxPendingSoundBuffers = 64;

// "<what>: <FFmpeg's text for error>".
PlatformError avError(const std::string& what, int error);

class VideoTrack;
class SoundTrack;

// The movie file shared by the writer, its inputs and its tracks: what every track writes into
// and the state they all read.
//
// Threads: format, the track lists and headerWritten are set up before startWriting and used on
// the writer's queue ("orbellinelive.moviewrite") only afterwards, as are the methods below the
// line; lock guards the status, the failure and the session times, which any thread reads.
struct Shared {
  std::filesystem::path url;
  std::shared_ptr<SerialQueue> queue;
  OutputContextPtr format;
  std::shared_ptr<VideoTrack> videoTrack;
  std::vector<std::shared_ptr<SoundTrack>> soundTracks;  // in the order they were added
  bool headerWritten = false;

  mutable std::mutex lock;  // guards status, failure, sessionStart, sessionEnd
  WriterStatus status = WriterStatus::unknown;
  std::optional<PlatformError> failure;
  MediaTime sessionStart = MediaTime::invalid();
  MediaTime sessionEnd = MediaTime::invalid();

  ~Shared();
  WriterStatus currentStatus() const;
  void fail(const PlatformError& error);
  // Session start while writing, else invalid.
  MediaTime writingSessionStart() const;
  MediaTime sessionStartTime() const;
  MediaTime sessionEndTime() const;
  // No more data is taken on any track.
  void markTracksFinished();

  // ---- writer's queue ----
  void writePacket(AVPacket* packet, AVStream* stream);
  // The video has reached further: each sound track writes what it holds before that.
  void videoAdvanced();
  // Flushes every encoder, writes what is held and the trailer, and closes the file.
  void finish();
};

// How far the video is known to reach, for the sound tracks' interleaving: a time in base.
struct VideoReach {
  int64_t time = 0;
  int base = 1;  // the video's time base is 1/base
};

// What the tracks share: the stream in the file, the encoder and the input's end.
class Track {
 public:
  virtual ~Track() = default;
  AVStream* stream() const { return stream_; }
  // Any thread.
  void markFinished() { finished_.store(true); }
  bool isFinished() const { return finished_.load(); }

 protected:
  AVStream* stream_ = nullptr;  // owned by the format context
  CodecContextPtr codec_;
  std::atomic<bool> finished_{false};
};

// The H.264 track: BGRA frames converted to NV12 and encoded on the appending queue (the engine's
// "orbellinelive.videowrite"); its packets timed and written on the writer's queue.
//
// Threads: encodeLock_ guards frame_, lastIndex_ and the encoder; it is held while one frame is
// converted and encoded (on the appending queue) and while the writer's queue flushes the encoder
// at the finish. held_ is the writer's queue's only.
class VideoTrack : public Track {
 public:
  // The encoder opened and a stream added to format; null when either fails.
  static std::shared_ptr<VideoTrack> open(const VideoTrackSettings& settings,
                                          AVFormatContext* format);
  const std::shared_ptr<PixelBufferPool>& pool() const { return pool_; }

  // Appending queue: converts and encodes one frame; its packets go to file's queue.
  bool append(const std::shared_ptr<Shared>& file, const PixelBufferRef& bgra,
              MediaTime presentationTime);

  // ---- writer's queue ----
  VideoReach reach() const;
  // Drains the encoder and writes the last packet, lasting until the session end.
  void finish(Shared& file);

 private:
  void onPacket(Shared& file, PacketPtr packet);
  void write(Shared& file, AVPacket* packet);

  VideoTrackSettings settings_;
  std::shared_ptr<PixelBufferPool> pool_;
  std::mutex encodeLock_;
  FramePtr frame_;
  int64_t lastIndex_ = -1;
  // The newest packet, kept until the next one (or the session end) gives its duration.
  PacketPtr held_;
};

// One AAC track: buffers placed on the track's time line (resampled to its rate when they come at
// another), encoded, and held until the video has reached their end, so that the movie interleaves
// and the session end can still cut them.
//
// Threads: append() runs on the appending queue (the engine queue) and hands the buffer to the
// writer's queue, where everything else runs; pendingBuffers_ and droppedBuffers_ are atomic and
// read from any thread. No lock.
class SoundTrack : public Track, public std::enable_shared_from_this<SoundTrack> {
 public:
  // The encoder opened and a stream added to format; null when either fails.
  static std::shared_ptr<SoundTrack> open(const SoundTrackSettings& settings,
                                          AVFormatContext* format);

  // Any thread.
  bool isReady() const { return pendingBuffers_.load() < kMaxPendingSoundBuffers; }
  int64_t droppedBuffers() const { return droppedBuffers_.load(); }
  // Appending queue: checks the buffer and queues it on file's queue.
  bool append(const std::shared_ptr<Shared>& file, const AudioSampleBufferRef& buffer);

  // ---- writer's queue ----
  // Writes the held packets that end before the video's reach (all of them when the movie has no
  // video).
  void release(Shared& file, const std::optional<VideoReach>& video);
  // Encodes what the track holds and writes it, cut at the session end.
  void finish(Shared& file);

 private:
  void onBuffer(Shared& file, const AudioSampleBuffer& buffer);
  // One buffer at the track's rate: planes of at least skip + take frames.
  void placeSamples(Shared& file, const float* left, const float* right, MediaTime pts,
                    int64_t frames);
  void writeSilence(Shared& file, int64_t frames);
  // Encodes whole encoder frames from the FIFO; with flush, also the rest.
  void encode(Shared& file, bool flush);
  void drainEncoder(Shared& file);
  // Writes every held packet before endFrame, the last one shortened to it.
  void releaseUntil(Shared& file, int64_t endFrame);
  void write(Shared& file, AVPacket* packet);

  SoundTrackSettings settings_;
  std::atomic<int> pendingBuffers_{0};
  // Buffers taken but not written: a format the track cannot use, or one the resampler refused.
  std::atomic<int64_t> droppedBuffers_{0};
  // Writer's queue only.
  std::optional<SoundTimeline> timeline_;
  ResamplerPtr resampler_;
  int resamplerInputRate_ = 0;
  AudioFifoPtr fifo_;
  FramePtr frame_;
  int64_t nextSamplePts_ = 0;
  std::vector<float> silence_;
  std::vector<float> scratch_[2];
  // Encoded packets not yet written: a packet is written once the video has reached its end, so
  // that the session end can still cut it.
  std::deque<PacketPtr> held_;
};

}  // namespace orbelline::writer_detail
