// The recording writer's sound tracks (SoundTrack, see MovieWriterTracks.h): buffers checked on
// the appending queue, then placed on each track's time line (resampled to the track's rate when
// they come at another), encoded to AAC, and held until the video has reached their end, so that
// the movie interleaves and the session end can still cut them, on the writer's queue.
#include "engine/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/ThreadCheck.h"
#include "engine/MovieWriterTracks.h"

namespace orbelline {
namespace writer_detail {

std::shared_ptr<SoundTrack> SoundTrack::open(const SoundTrackSettings& settings,
                                             AVFormatContext* format) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return nullptr;
  auto track = std::make_shared<SoundTrack>();
  track->settings_ = settings;
  track->codec_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = track->codec_.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = settings.sampleRate;
  c->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  c->bit_rate = settings.bitRate;
  c->time_base = AVRational{1, settings.sampleRate};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Left and right are coded apart. The encoder's mid/side search gives the mid channel the
  // whole bit rate when both sides carry the same sound (every microphone track), and its
  // quantiser then works about four times as long on a steady tone; at this bit rate the
  // separate channels lose nothing audible.
  av_opt_set_int(c->priv_data, "aac_ms", 0, 0);
  if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;

  track->frame_.reset(av_frame_alloc());
  track->frame_->format = AV_SAMPLE_FMT_FLTP;
  track->frame_->sample_rate = settings.sampleRate;
  track->frame_->nb_samples = c->frame_size;
  av_channel_layout_copy(&track->frame_->ch_layout, &c->ch_layout);
  if (av_frame_get_buffer(track->frame_.get(), 0) < 0) return nullptr;
  track->fifo_.reset(av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, 2, c->frame_size * 4));
  track->silence_.assign(4096, 0.0f);

  AVStream* stream = avformat_new_stream(format, nullptr);
  if (!stream) return nullptr;
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  if (!settings.title.empty()) {
    av_dict_set(&stream->metadata, "title", settings.title.c_str(), 0);
    av_dict_set(&stream->metadata, "handler_name", settings.title.c_str(), 0);
  }
  stream->disposition = settings.defaultTrack ? AV_DISPOSITION_DEFAULT : 0;
  track->stream_ = stream;
  return track;
}

bool SoundTrack::append(const std::shared_ptr<Shared>& file, const AudioSampleBufferRef& buffer) {
  if (isFinished() || !buffer) return false;
  if (!file->writingSessionStart().isValid()) return false;
  // A buffer the track cannot use is the source's matter, not the movie's: it is dropped and
  // counted, and the writer goes on.
  const auto drop = [this] {
    droppedBuffers_.fetch_add(1);
    return true;
  };
  if (!buffer->format) return drop();
  const AudioFormat& format = *buffer->format;
  if (format.type != SampleType::float32 || format.interleaved || format.channels < 1 ||
      buffer->frames <= 0 || format.sampleRate < 1000 ||
      buffer->data.size() < static_cast<size_t>(format.bufferCount())) {
    return drop();
  }
  const size_t bytes = static_cast<size_t>(buffer->frames) * sizeof(float);
  for (int c = 0; c < std::min(format.channels, 2); ++c) {
    if (buffer->data[static_cast<size_t>(c)].size() < bytes) return drop();
  }
  if (pendingBuffers_.load() >= kMaxPendingSoundBuffers) return false;
  pendingBuffers_.fetch_add(1);
  file->queue->async([file, track = shared_from_this(), buffer] {
    track->pendingBuffers_.fetch_sub(1);
    track->onBuffer(*file, *buffer);
  });
  return true;
}

void SoundTrack::write(Shared& file, AVPacket* packet) {
  av_packet_rescale_ts(packet, codec_->time_base, stream_->time_base);
  file.writePacket(packet, stream_);
}

void SoundTrack::release(Shared& file, const std::optional<VideoReach>& video) {
  const AVRational soundBase = codec_->time_base;
  while (!held_.empty()) {
    AVPacket* packet = held_.front().get();
    if (video && av_compare_ts(packet->pts + packet->duration, soundBase, video->time,
                               AVRational{1, video->base}) > 0) {
      break;
    }
    write(file, packet);
    held_.pop_front();
  }
}

void SoundTrack::releaseUntil(Shared& file, int64_t endFrame) {
  while (!held_.empty()) {
    AVPacket* packet = held_.front().get();
    if (packet->pts >= endFrame) {
      held_.clear();
      break;
    }
    packet->duration = std::min(packet->duration, endFrame - packet->pts);
    write(file, packet);
    held_.pop_front();
  }
}

void SoundTrack::drainEncoder(Shared& file) {
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    const int error = avcodec_receive_packet(codec_.get(), packet.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return;
    if (error < 0) {
      file.fail(avError("The sound could not be encoded", error));
      return;
    }
    held_.push_back(std::move(packet));
  }
}

void SoundTrack::encode(Shared& file, bool flush) {
  const int frameSize = codec_->frame_size;
  while (av_audio_fifo_size(fifo_.get()) >= frameSize ||
         (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
    const int count = std::min(frameSize, av_audio_fifo_size(fifo_.get()));
    AVFrame* frame = frame_.get();
    if (av_frame_make_writable(frame) < 0) {
      file.fail(PlatformError("The sound could not be encoded: out of memory"));
      return;
    }
    frame->nb_samples = count;
    av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count);
    frame->pts = nextSamplePts_;
    nextSamplePts_ += count;
    const int error = avcodec_send_frame(codec_.get(), frame);
    frame->nb_samples = frameSize;
    if (error < 0) {
      file.fail(avError("The sound could not be encoded", error));
      return;
    }
    drainEncoder(file);
  }
}

void SoundTrack::writeSilence(Shared& file, int64_t frames) {
  while (frames > 0) {
    const int count = static_cast<int>(std::min<int64_t>(frames, silence_.size()));
    void* planes[2] = {silence_.data(), silence_.data()};
    av_audio_fifo_write(fifo_.get(), planes, count);
    frames -= count;
    encode(file, false);
  }
}

void SoundTrack::placeSamples(Shared& file, const float* left, const float* right, MediaTime pts,
                              int64_t frames) {
  const SoundTimeline::Placement placement = timeline_->place(pts, frames);
  writeSilence(file, placement.silenceFrames);
  if (placement.takeFrames > 0) {
    void* planes[2] = {const_cast<float*>(left + placement.skipFrames),
                       const_cast<float*>(right + placement.skipFrames)};
    av_audio_fifo_write(fifo_.get(), planes, static_cast<int>(placement.takeFrames));
    encode(file, false);
  }
}

void SoundTrack::onBuffer(Shared& file, const AudioSampleBuffer& buffer) {
  ASSERT_ON_QUEUE(file.queue);
  if (file.currentStatus() != WriterStatus::writing) return;
  const MediaTime end = file.sessionEndTime();
  if (!timeline_) timeline_.emplace(settings_.sampleRate, file.writingSessionStart());
  if (end.isValid() && !timeline_->endFrame()) timeline_->setEnd(end);

  const AudioFormat& format = *buffer.format;
  const float* left = buffer.floats(0);
  const float* right = format.channels > 1 ? buffer.floats(1) : left;
  const int bufferRate = static_cast<int>(format.sampleRate);
  const int trackRate = settings_.sampleRate;
  // A resampler's output starts its delay earlier than its input.
  const int64_t delayOut = resampler_ && resamplerInputRate_ == bufferRate
                               ? swr_get_delay(resampler_.get(), trackRate)
                               : 0;
  const MediaTime pts = buffer.presentationTime - MediaTime(delayOut, trackRate);
  const int64_t expectedFrames = av_rescale(buffer.frames, trackRate, bufferRate);
  // A source whose rate differs a little from the host clock's: the buffer is stretched or
  // squeezed by as many frames as the time line asks, so its samples follow their stamps.
  const int64_t correction = timeline_->correctionFrames(pts, expectedFrames);
  if (bufferRate == trackRate && !resampler_ && correction == 0) {
    placeSamples(file, left, right, pts, buffer.frames);
    return;
  }
  // Another rate, or a correction: resample to the track's rate. At the same rate the resampler
  // is made at the first correction and kept from then on.
  if (!resampler_ || resamplerInputRate_ != bufferRate) {
    SwrContext* context = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLTP, trackRate, &stereo,
                            AV_SAMPLE_FMT_FLTP, bufferRate, 0, nullptr) < 0 ||
        swr_init(context) < 0) {
      swr_free(&context);
      droppedBuffers_.fetch_add(1);  // a buffer that cannot be processed is dropped
      return;
    }
    resampler_.reset(context);
    resamplerInputRate_ = bufferRate;
  }
  // Over this buffer's frames; a resampler that cannot compensate leaves the buffer as it is
  // (the time line then corrects in steps beyond its tolerance). A stretch of half the buffer or
  // more would divide by zero inside the resampler.
  if (correction != 0 && std::llabs(correction) * 2 < expectedFrames)
    swr_set_compensation(resampler_.get(), static_cast<int>(correction),
                         static_cast<int>(std::max<int64_t>(expectedFrames, 1)));
  const int capacity = swr_get_out_samples(resampler_.get(), static_cast<int>(buffer.frames));
  if (capacity < 0) {
    droppedBuffers_.fetch_add(1);
    return;
  }
  const int room = capacity + static_cast<int>(std::llabs(correction)) + 64;
  for (auto& plane : scratch_) plane.resize(static_cast<size_t>(room));
  uint8_t* out[2] = {reinterpret_cast<uint8_t*>(scratch_[0].data()),
                     reinterpret_cast<uint8_t*>(scratch_[1].data())};
  const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(left),
                          reinterpret_cast<const uint8_t*>(right)};
  const int produced =
      swr_convert(resampler_.get(), out, room, in, static_cast<int>(buffer.frames));
  if (produced < 0) droppedBuffers_.fetch_add(1);
  if (produced <= 0) return;  // none yet: the resampler holds the start of its delay line
  placeSamples(file, scratch_[0].data(), scratch_[1].data(), pts, produced);
}

void SoundTrack::finish(Shared& file) {
  if (!timeline_) return;
  const MediaTime end = file.sessionEndTime();
  if (end.isValid() && !timeline_->endFrame()) timeline_->setEnd(end);
  encode(file, true);
  avcodec_send_frame(codec_.get(), nullptr);
  drainEncoder(file);
  releaseUntil(file, timeline_->endFrame().value_or(INT64_MAX));
}

}  // namespace writer_detail
}  // namespace orbelline
