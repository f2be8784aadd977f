#pragma once
// The recording writer's insides, shared by its three files: MovieWriter.cpp (the writer's state,
// the session, finishing and cancelling), MovieWriterVideo.cpp (the H.264 track: conversion,
// encoding, packet timing) and MovieWriterSound.cpp (the AAC tracks: resampling, the sound time
// line, encoding and the interleaving of sound packets behind the video). FFmpeg's own types are
// only declared here; the owners are those of finishing/AvHandles.h.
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

class Track {
 public:
  virtual ~Track() = default;
  bool video = false;
  AVStream* stream = nullptr;  // owned by the format context
  CodecContextPtr codec;
  std::atomic<bool> finished{false};
};

class VideoTrack : public Track {
 public:
  VideoTrackSettings settings;
  std::shared_ptr<PixelBufferPool> pool;
  // Guards frame, lastIndex and the encoder: held while one frame is converted and encoded (on
  // the appending queue) and while the writer's queue flushes the encoder at the finish.
  std::mutex encodeLock;
  FramePtr frame;
  int64_t lastIndex = -1;
  // Writer's queue only: the newest packet, kept until the next one (or the session end) gives
  // its duration.
  PacketPtr held;
};

class SoundTrack : public Track {
 public:
  SoundTrackSettings settings;
  std::atomic<int> pendingBuffers{0};
  // Buffers taken but not written: a format the track cannot use, or one the resampler refused.
  std::atomic<int64_t> droppedBuffers{0};
  // Writer's queue only.
  std::optional<SoundTimeline> timeline;
  ResamplerPtr resampler;
  int resamplerInputRate = 0;
  AudioFifoPtr fifo;
  FramePtr frame;
  int64_t nextSamplePts = 0;
  std::vector<float> silence;
  std::vector<float> scratch[2];
  // Encoded packets not yet written: a packet is written once the video has reached its end, so
  // that the session end can still cut it.
  std::deque<PacketPtr> held;
};

// State shared by the writer, its inputs and the work queued on the writer's queue.
//
// Threads: the fields marked "writer's queue" and every method below the line are used on the
// writer's queue ("orbellinelive.moviewrite") only; lock guards the status, the failure and the
// session times, which any thread reads.
struct Shared {
  std::filesystem::path url;
  std::shared_ptr<SerialQueue> queue;
  // Written before startWriting; afterwards used on the writer's queue only.
  OutputContextPtr format;
  std::vector<std::shared_ptr<Track>> tracks;
  std::shared_ptr<VideoTrack> videoTrack;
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
  MediaTime sessionEndTime() const;

  // ---- writer's queue ----
  void writePacket(AVPacket* packet, AVStream* stream);
  // Flushes every encoder, writes what is held and the trailer, and closes the file.
  void finish();

  // Video (MovieWriterVideo.cpp).
  // The time up to which the video is known to reach, in the video's time base.
  int64_t videoHorizon() const;
  void onVideoPacket(PacketPtr packet);
  void writeVideo(AVPacket* packet);
  // Drains the encoder and writes the last packet, lasting until the session end.
  void finishVideo();

  // Sound (MovieWriterSound.cpp).
  // Writes the held sound packets that end before the video's reach, or with endFrame (the
  // finish), every packet before the end, the last one shortened to it.
  void releaseSound(SoundTrack& track, std::optional<int64_t> endFrame);
  void drainSoundEncoder(SoundTrack& track);
  // Encodes whole encoder frames from the FIFO; with flush, also the rest.
  void encodeSound(SoundTrack& track, bool flush);
  void writeSilence(SoundTrack& track, int64_t frames);
  // One buffer at the track's rate: planes of at least skip + take frames.
  void placeSamples(SoundTrack& track, const float* left, const float* right, MediaTime pts,
                    int64_t frames);
  void onSoundBuffer(SoundTrack& track, const AudioSampleBuffer& buffer);
  // Encodes what the track holds and writes it, cut at the session end.
  void finishSound(SoundTrack& track);
};

}  // namespace orbelline::writer_detail
