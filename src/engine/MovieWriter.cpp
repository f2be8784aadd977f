#include "engine/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/SerialQueue.h"
#include "engine/SoundTimeline.h"

namespace orbelline {
namespace writer_detail {
namespace {

struct FormatContextDeleter {
  void operator()(AVFormatContext* context) const {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct ResamplerDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};
struct FifoDeleter {
  void operator()(AVAudioFifo* fifo) const { av_audio_fifo_free(fifo); }
};

using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ResamplerPtr = std::unique_ptr<SwrContext, ResamplerDeleter>;
using FifoPtr = std::unique_ptr<AVAudioFifo, FifoDeleter>;

std::string avErrorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

PlatformError avError(const std::string& what, int error) {
  return PlatformError(what + ": " + avErrorText(error));
}

// Sound buffers waiting on the writer's queue per track; beyond this (about 1.3 s of 1024-frame
// blocks) the input reports that it is not ready.
constexpr int kMaxPendingSoundBuffers = 64;

}  // namespace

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
  // Writer's queue only.
  std::optional<SoundTimeline> timeline;
  ResamplerPtr resampler;
  int resamplerInputRate = 0;
  FifoPtr fifo;
  FramePtr frame;
  int64_t nextSamplePts = 0;
  std::vector<float> silence;
  std::vector<float> scratch[2];
  // Encoded packets not yet written: a packet is written once the video has reached its end, so
  // that the session end can still cut it.
  std::deque<PacketPtr> held;
};

// State shared by the writer, its inputs and the work queued on the writer's queue.
struct Shared {
  std::filesystem::path url;
  std::shared_ptr<SerialQueue> queue;
  // Written before startWriting; afterwards used on the writer's queue only.
  FormatContextPtr format;
  std::vector<std::shared_ptr<Track>> tracks;
  std::shared_ptr<VideoTrack> videoTrack;
  bool headerWritten = false;

  mutable std::mutex lock;  // guards status, failure, sessionStart, sessionEnd
  WriterStatus status = WriterStatus::unknown;
  std::optional<PlatformError> failure;
  MediaTime sessionStart = MediaTime::invalid();
  MediaTime sessionEnd = MediaTime::invalid();

  ~Shared() {
    // The last reference may go inside a work item of the writer's own queue; a queue cannot
    // be joined from its own thread, so another thread lets go of it.
    if (queue && queue->isCurrent()) {
      std::thread([q = std::move(queue)]() mutable { q.reset(); }).detach();
    }
  }

  WriterStatus currentStatus() const {
    std::lock_guard guard(lock);
    return status;
  }
  void fail(const PlatformError& error) {
    std::lock_guard guard(lock);
    if (status != WriterStatus::writing) return;
    status = WriterStatus::failed;
    failure = error;
  }
  // Session start while writing, else invalid.
  MediaTime writingSessionStart() const {
    std::lock_guard guard(lock);
    return status == WriterStatus::writing ? sessionStart : MediaTime::invalid();
  }

  // ---- writer's queue ----
  void writePacket(AVPacket* packet, AVStream* stream) {
    if (currentStatus() != WriterStatus::writing) return;
    packet->stream_index = stream->index;
    const int error = av_write_frame(format.get(), packet);
    if (error < 0) fail(avError("The movie could not be written", error));
  }
  // The time up to which the video is known to reach, in the video's time base.
  int64_t videoHorizon() const {
    if (!videoTrack) return INT64_MAX;
    return videoTrack->held ? videoTrack->held->pts + 1 : 0;
  }
  void onVideoPacket(PacketPtr packet) {
    VideoTrack& track = *videoTrack;
    if (track.held) {
      track.held->duration = std::max<int64_t>(1, packet->pts - track.held->pts);
      writeVideo(track.held.get());
    }
    track.held = std::move(packet);
    for (auto& t : tracks) {
      if (!t->video) releaseSound(static_cast<SoundTrack&>(*t), std::nullopt);
    }
  }
  void writeVideo(AVPacket* packet) {
    VideoTrack& track = *videoTrack;
    AVPacket* p = packet;
    av_packet_rescale_ts(p, track.codec->time_base, track.stream->time_base);
    writePacket(p, track.stream);
  }
  // Writes the held sound packets that end before the video's reach, or with endFrame (the
  // finish), every packet before the end, the last one shortened to it.
  void releaseSound(SoundTrack& track, std::optional<int64_t> endFrame) {
    const AVRational soundBase = track.codec->time_base;
    while (!track.held.empty()) {
      AVPacket* packet = track.held.front().get();
      if (endFrame) {
        if (packet->pts >= *endFrame) {
          track.held.clear();
          break;
        }
        packet->duration = std::min(packet->duration, *endFrame - packet->pts);
      } else if (videoTrack) {
        const AVRational videoBase = videoTrack->codec->time_base;
        if (av_compare_ts(packet->pts + packet->duration, soundBase, videoHorizon(), videoBase) >
            0) {
          break;
        }
      }
      av_packet_rescale_ts(packet, soundBase, track.stream->time_base);
      writePacket(packet, track.stream);
      track.held.pop_front();
    }
  }
  void drainSoundEncoder(SoundTrack& track) {
    for (;;) {
      PacketPtr packet(av_packet_alloc());
      const int error = avcodec_receive_packet(track.codec.get(), packet.get());
      if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
      if (error < 0) {
        fail(avError("The sound could not be encoded", error));
        return;
      }
      track.held.push_back(std::move(packet));
    }
  }
  // Encodes whole encoder frames from the FIFO; with flush, also the rest.
  void encodeSound(SoundTrack& track, bool flush) {
    const int frameSize = track.codec->frame_size;
    while (av_audio_fifo_size(track.fifo.get()) >= frameSize ||
           (flush && av_audio_fifo_size(track.fifo.get()) > 0)) {
      const int count = std::min(frameSize, av_audio_fifo_size(track.fifo.get()));
      AVFrame* frame = track.frame.get();
      if (av_frame_make_writable(frame) < 0) {
        fail(PlatformError("The sound could not be encoded: out of memory"));
        return;
      }
      frame->nb_samples = count;
      av_audio_fifo_read(track.fifo.get(), reinterpret_cast<void**>(frame->data), count);
      frame->pts = track.nextSamplePts;
      track.nextSamplePts += count;
      const int error = avcodec_send_frame(track.codec.get(), frame);
      frame->nb_samples = frameSize;
      if (error < 0) {
        fail(avError("The sound could not be encoded", error));
        return;
      }
      drainSoundEncoder(track);
    }
  }
  void writeSilence(SoundTrack& track, int64_t frames) {
    while (frames > 0) {
      const int count = static_cast<int>(std::min<int64_t>(frames, track.silence.size()));
      void* planes[2] = {track.silence.data(), track.silence.data()};
      av_audio_fifo_write(track.fifo.get(), planes, count);
      frames -= count;
      encodeSound(track, false);
    }
  }
  // One buffer at the track's rate: planes of at least skip + take frames.
  void placeSamples(SoundTrack& track, const float* left, const float* right, MediaTime pts,
                    int64_t frames) {
    const SoundTimeline::Placement placement = track.timeline->place(pts, frames);
    writeSilence(track, placement.silenceFrames);
    if (placement.takeFrames > 0) {
      void* planes[2] = {const_cast<float*>(left + placement.skipFrames),
                         const_cast<float*>(right + placement.skipFrames)};
      av_audio_fifo_write(track.fifo.get(), planes, static_cast<int>(placement.takeFrames));
      encodeSound(track, false);
    }
  }
  void onSoundBuffer(SoundTrack& track, const AudioSampleBuffer& buffer) {
    if (currentStatus() != WriterStatus::writing) return;
    const MediaTime end = [&] {
      std::lock_guard guard(lock);
      return sessionEnd;
    }();
    if (!track.timeline) {
      track.timeline.emplace(track.settings.sampleRate, writingSessionStart());
    }
    if (end.isValid() && !track.timeline->endFrame()) track.timeline->setEnd(end);

    const AudioFormat& format = *buffer.format;
    const float* left = buffer.floats(0);
    const float* right = format.channels > 1 ? buffer.floats(1) : left;
    const int bufferRate = static_cast<int>(format.sampleRate);
    const int trackRate = track.settings.sampleRate;
    // A resampler's output starts its delay earlier than its input.
    const int64_t delayOut =
        track.resampler && track.resamplerInputRate == bufferRate
            ? swr_get_delay(track.resampler.get(), trackRate)
            : 0;
    const MediaTime pts = buffer.presentationTime - MediaTime(delayOut, trackRate);
    const int64_t expectedFrames = av_rescale(buffer.frames, trackRate, bufferRate);
    // A source whose rate differs a little from the host clock's: the buffer is stretched or
    // squeezed by as many frames as the time line asks, so its samples follow their stamps.
    const int64_t correction = track.timeline->correctionFrames(pts, expectedFrames);
    if (bufferRate == trackRate && !track.resampler && correction == 0) {
      placeSamples(track, left, right, pts, buffer.frames);
      return;
    }
    // Another rate, or a correction: resample to the track's rate. At the same rate the
    // resampler is made at the first correction and kept from then on.
    if (!track.resampler || track.resamplerInputRate != bufferRate) {
      SwrContext* context = nullptr;
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLTP, trackRate, &stereo,
                              AV_SAMPLE_FMT_FLTP, bufferRate, 0, nullptr) < 0 ||
          swr_init(context) < 0) {
        swr_free(&context);
        return;  // a buffer that cannot be processed is dropped
      }
      track.resampler.reset(context);
      track.resamplerInputRate = bufferRate;
    }
    // Over this buffer's frames; a resampler that cannot compensate leaves the buffer as it is
    // (the time line then corrects in steps beyond its tolerance).
    if (correction != 0 && std::llabs(correction) * 2 < expectedFrames)
      swr_set_compensation(track.resampler.get(), static_cast<int>(correction),
                           static_cast<int>(std::max<int64_t>(expectedFrames, 1)));
    const int capacity = swr_get_out_samples(track.resampler.get(), static_cast<int>(buffer.frames)) +
                         static_cast<int>(std::llabs(correction)) + 64;
    if (capacity <= 0) return;
    for (auto& plane : track.scratch) plane.resize(static_cast<size_t>(capacity));
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(track.scratch[0].data()),
                       reinterpret_cast<uint8_t*>(track.scratch[1].data())};
    const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(left),
                            reinterpret_cast<const uint8_t*>(right)};
    const int produced = swr_convert(track.resampler.get(), out, capacity, in,
                                     static_cast<int>(buffer.frames));
    if (produced <= 0) return;
    placeSamples(track, track.scratch[0].data(), track.scratch[1].data(), pts, produced);
  }

  // Flushes every encoder, writes what is held and the trailer, and closes the file.
  void finish() {
    if (currentStatus() == WriterStatus::writing && videoTrack) {
      VideoTrack& track = *videoTrack;
      std::lock_guard guard(track.encodeLock);
      avcodec_send_frame(track.codec.get(), nullptr);
      for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (avcodec_receive_packet(track.codec.get(), packet.get()) < 0) break;
        onVideoPacket(std::move(packet));
      }
    }
    const MediaTime start = [&] {
      std::lock_guard guard(lock);
      return sessionStart;
    }();
    const MediaTime end = [&] {
      std::lock_guard guard(lock);
      return sessionEnd;
    }();
    if (videoTrack && videoTrack->held) {
      int64_t endIndex = videoTrack->held->pts + 1;
      if (start.isValid() && end.isValid()) {
        endIndex = std::max(endIndex, (end - start).convertScale(videoTrack->settings.fps).value);
      }
      videoTrack->held->duration = endIndex - videoTrack->held->pts;
      writeVideo(videoTrack->held.get());
      videoTrack->held.reset();
    }
    for (auto& t : tracks) {
      if (t->video) continue;
      auto& track = static_cast<SoundTrack&>(*t);
      if (!track.timeline) continue;
      if (end.isValid() && !track.timeline->endFrame()) track.timeline->setEnd(end);
      encodeSound(track, true);
      avcodec_send_frame(track.codec.get(), nullptr);
      drainSoundEncoder(track);
      releaseSound(track, track.timeline->endFrame().value_or(INT64_MAX));
    }
    if (currentStatus() == WriterStatus::writing) {
      const int error = av_write_trailer(format.get());
      if (error < 0) fail(avError("The movie could not be finished", error));
    }
    if (format->pb) {
      const int error = avio_closep(&format->pb);
      if (error < 0) fail(avError("The movie could not be closed", error));
    }
    std::lock_guard guard(lock);
    if (status == WriterStatus::writing) status = WriterStatus::completed;
  }
};

}  // namespace writer_detail

using namespace writer_detail;

// ---------------------------------------------------------------------------------------------
// WriterInput

WriterInput::WriterInput(std::shared_ptr<Shared> shared, std::shared_ptr<Track> track)
    : shared_(std::move(shared)), track_(std::move(track)) {}

WriterInput::~WriterInput() = default;

bool WriterInput::isVideo() const { return track_->video; }

bool WriterInput::isReadyForMoreMediaData() const {
  if (track_->finished.load() || shared_->currentStatus() != WriterStatus::writing) return false;
  if (track_->video) return true;
  return static_cast<const SoundTrack&>(*track_).pendingBuffers.load() < kMaxPendingSoundBuffers;
}

void WriterInput::markAsFinished() { track_->finished.store(true); }

std::shared_ptr<PixelBufferPool> WriterInput::pixelBufferPool() const {
  return track_->video ? static_cast<const VideoTrack&>(*track_).pool : nullptr;
}

bool WriterInput::appendPixelBuffer(const PixelBufferRef& bgra, MediaTime presentationTime) {
  if (!track_->video || track_->finished.load()) return false;
  auto& track = static_cast<VideoTrack&>(*track_);
  const MediaTime start = shared_->writingSessionStart();
  if (!start.isValid() || !bgra || bgra->format != PixelFormat::bgra ||
      bgra->width != track.settings.width || bgra->height != track.settings.height) {
    return false;
  }
  const int64_t index = (presentationTime - start).convertScale(track.settings.fps).value;
  std::vector<PacketPtr> packets;
  {
    std::lock_guard guard(track.encodeLock);
    if (index <= track.lastIndex || index < 0) return false;
    AVFrame* frame = track.frame.get();
    if (av_frame_make_writable(frame) < 0) {
      shared_->fail(PlatformError("The video could not be encoded: out of memory"));
      return false;
    }
    libyuv::ARGBToNV12(bgra->planes[0], bgra->strides[0], frame->data[0], frame->linesize[0],
                       frame->data[1], frame->linesize[1], track.settings.width,
                       track.settings.height);
    frame->pts = index;
    track.lastIndex = index;
    int error = avcodec_send_frame(track.codec.get(), frame);
    while (error >= 0) {
      PacketPtr packet(av_packet_alloc());
      error = avcodec_receive_packet(track.codec.get(), packet.get());
      if (error >= 0) packets.push_back(std::move(packet));
    }
    if (error != AVERROR(EAGAIN)) {
      shared_->fail(avError("The video could not be encoded", error));
      return false;
    }
  }
  if (!packets.empty()) {
    shared_->queue->async([shared = shared_, packets = std::make_shared<std::vector<PacketPtr>>(
                                                 std::move(packets))]() mutable {
      if (shared->currentStatus() != WriterStatus::writing) return;
      for (auto& packet : *packets) shared->onVideoPacket(std::move(packet));
    });
  }
  return true;
}

bool WriterInput::appendSampleBuffer(const AudioSampleBufferRef& buffer) {
  if (track_->video || track_->finished.load() || !buffer || !buffer->format) return false;
  const AudioFormat& format = *buffer->format;
  if (format.type != SampleType::float32 || format.interleaved || format.channels < 1 ||
      buffer->frames <= 0 || format.sampleRate < 1000 ||
      buffer->data.size() < static_cast<size_t>(format.bufferCount())) {
    return false;
  }
  const size_t bytes = static_cast<size_t>(buffer->frames) * sizeof(float);
  for (int c = 0; c < std::min(format.channels, 2); ++c) {
    if (buffer->data[static_cast<size_t>(c)].size() < bytes) return false;
  }
  if (!shared_->writingSessionStart().isValid()) return false;
  auto& track = static_cast<SoundTrack&>(*track_);
  if (track.pendingBuffers.load() >= kMaxPendingSoundBuffers) return false;
  track.pendingBuffers.fetch_add(1);
  shared_->queue->async([shared = shared_, track = std::static_pointer_cast<SoundTrack>(track_),
                         buffer] {
    track->pendingBuffers.fetch_sub(1);
    shared->onSoundBuffer(*track, *buffer);
  });
  return true;
}

// ---------------------------------------------------------------------------------------------
// MovieWriter

MovieWriter::MovieWriter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

MovieWriter::~MovieWriter() = default;

std::shared_ptr<MovieWriter> MovieWriter::create(const std::filesystem::path& url) {
  // The encoders' statistics and notes at the default level would fill the terminal; errors stay.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
  });
  auto shared = std::make_shared<Shared>();
  shared->url = url;
  AVFormatContext* context = nullptr;
  int error = avformat_alloc_output_context2(&context, nullptr, "mov", url.c_str());
  if (error < 0 || !context) throw avError("The movie writer could not be created", error);
  shared->format.reset(context);
  error = avio_open(&context->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (error < 0) throw avError(url.string(), error);
  shared->queue = SerialQueue::make("orbellinelive.moviewrite", QueuePriority::userInitiated);
  return std::shared_ptr<MovieWriter>(new MovieWriter(std::move(shared)));
}

const std::filesystem::path& MovieWriter::url() const { return shared_->url; }

std::shared_ptr<WriterInput> MovieWriter::addVideoInput(const VideoTrackSettings& settings) {
  if (shared_->headerWritten || shared_->videoTrack) return nullptr;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return nullptr;
  auto track = std::make_shared<VideoTrack>();
  track->video = true;
  track->settings = settings;
  track->codec.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = track->codec.get();
  c->width = settings.width;
  c->height = settings.height;
  c->pix_fmt = AV_PIX_FMT_NV12;
  c->time_base = AVRational{1, settings.fps};
  c->framerate = AVRational{settings.fps, 1};
  c->bit_rate = settings.averageBitRate;
  c->rc_max_rate = settings.averageBitRate * 3 / 2;
  c->rc_buffer_size = static_cast<int>(settings.averageBitRate);
  c->gop_size = settings.keyFrameIntervalFrames;
  c->max_b_frames = 0;
  // libyuv's ARGB->NV12 conversion uses the BT.601 studio-range matrix: the stream says so,
  // with BT.709 primaries and transfer (the BGRA frames are sRGB).
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_range = AVCOL_RANGE_MPEG;
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c->thread_count = 0;
  av_opt_set(c->priv_data, "preset", settings.x264Preset.c_str(), 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "profile", "high", 0);
  // ultrafast turns the 8x8 transform off, which makes the stream Constrained Baseline; with it
  // the stream is High profile.
  av_opt_set(c->priv_data, "x264-params", "8x8dct=1:scenecut=0", 0);
  if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;

  track->frame.reset(av_frame_alloc());
  track->frame->format = AV_PIX_FMT_NV12;
  track->frame->width = settings.width;
  track->frame->height = settings.height;
  if (av_frame_get_buffer(track->frame.get(), 64) < 0) return nullptr;
  track->pool = PixelBufferPool::make(PixelFormat::bgra, settings.width, settings.height, 6);
  // A real-time source keeps a few frames in flight; making them now keeps the allocation and
  // the page faults of fresh frames off its first frames.
  track->pool->prefill(4);

  AVStream* stream = avformat_new_stream(shared_->format.get(), nullptr);
  if (!stream) return nullptr;
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  stream->avg_frame_rate = c->framerate;
  track->stream = stream;
  shared_->videoTrack = track;
  shared_->tracks.push_back(track);
  return std::shared_ptr<WriterInput>(new WriterInput(shared_, track));
}

std::shared_ptr<WriterInput> MovieWriter::addSoundInput(const SoundTrackSettings& settings) {
  if (shared_->headerWritten) return nullptr;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return nullptr;
  auto track = std::make_shared<SoundTrack>();
  track->settings = settings;
  track->codec.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = track->codec.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = settings.sampleRate;
  c->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  c->bit_rate = settings.bitRate;
  c->time_base = AVRational{1, settings.sampleRate};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;

  track->frame.reset(av_frame_alloc());
  track->frame->format = AV_SAMPLE_FMT_FLTP;
  track->frame->sample_rate = settings.sampleRate;
  track->frame->nb_samples = c->frame_size;
  av_channel_layout_copy(&track->frame->ch_layout, &c->ch_layout);
  if (av_frame_get_buffer(track->frame.get(), 0) < 0) return nullptr;
  track->fifo.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, c->frame_size * 4));
  track->silence.assign(4096, 0.0f);

  AVStream* stream = avformat_new_stream(shared_->format.get(), nullptr);
  if (!stream) return nullptr;
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  track->stream = stream;
  shared_->tracks.push_back(track);
  return std::shared_ptr<WriterInput>(new WriterInput(shared_, track));
}

bool MovieWriter::startWriting() {
  if (shared_->headerWritten) return false;
  AVDictionary* options = nullptr;
  // Fragments start at every key frame (one every 2 s) and after 2 s at the latest; the movie
  // header follows the first fragment, so that it carries each track's start.
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof+delay_moov", 0);
  av_dict_set(&options, "frag_duration", "2000000", 0);
  const int error = avformat_write_header(shared_->format.get(), &options);
  av_dict_free(&options);
  shared_->headerWritten = true;
  std::lock_guard guard(shared_->lock);
  if (error < 0) {
    shared_->status = WriterStatus::failed;
    shared_->failure = avError("The movie could not be started", error);
    return false;
  }
  shared_->status = WriterStatus::writing;
  return true;
}

void MovieWriter::startSession(MediaTime sourceTime) {
  std::lock_guard guard(shared_->lock);
  if (!shared_->sessionStart.isValid()) shared_->sessionStart = sourceTime;
}

void MovieWriter::endSession(MediaTime sourceTime) {
  std::lock_guard guard(shared_->lock);
  shared_->sessionEnd = sourceTime;
}

void MovieWriter::finishWriting(std::function<void()> completion) {
  for (auto& track : shared_->tracks) track->finished.store(true);
  shared_->queue->async([shared = shared_, completion = std::move(completion)] {
    if (shared->currentStatus() == WriterStatus::writing) {
      shared->finish();
    } else if (shared->format->pb) {
      avio_closep(&shared->format->pb);
    }
    if (completion) completion();
  });
}

void MovieWriter::cancelWriting() {
  {
    std::lock_guard guard(shared_->lock);
    if (shared_->status == WriterStatus::completed || shared_->status == WriterStatus::cancelled) {
      return;
    }
    shared_->status = WriterStatus::cancelled;
  }
  for (auto& track : shared_->tracks) track->finished.store(true);
  shared_->queue->sync([shared = shared_.get()] {
    if (shared->format->pb) avio_closep(&shared->format->pb);
    std::error_code ignored;
    std::filesystem::remove(shared->url, ignored);
  });
}

WriterStatus MovieWriter::status() const { return shared_->currentStatus(); }

std::optional<PlatformError> MovieWriter::error() const {
  std::lock_guard guard(shared_->lock);
  return shared_->failure;
}

}  // namespace orbelline
