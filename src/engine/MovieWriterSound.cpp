// The recording writer's sound tracks: buffers placed on each track's time line (resampled to
// the track's rate when they come at another), encoded to AAC, and held until the video has
// reached their end, so that the movie interleaves and the session end can still cut them. All of
// it runs on the writer's queue.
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

void Shared::releaseSound(SoundTrack& track, std::optional<int64_t> endFrame) {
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

void Shared::drainSoundEncoder(SoundTrack& track) {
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

void Shared::encodeSound(SoundTrack& track, bool flush) {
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

void Shared::writeSilence(SoundTrack& track, int64_t frames) {
  while (frames > 0) {
    const int count = static_cast<int>(std::min<int64_t>(frames, track.silence.size()));
    void* planes[2] = {track.silence.data(), track.silence.data()};
    av_audio_fifo_write(track.fifo.get(), planes, count);
    frames -= count;
    encodeSound(track, false);
  }
}

void Shared::placeSamples(SoundTrack& track, const float* left, const float* right, MediaTime pts,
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

void Shared::onSoundBuffer(SoundTrack& track, const AudioSampleBuffer& buffer) {
  ASSERT_ON_QUEUE(queue);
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
  const int64_t delayOut = track.resampler && track.resamplerInputRate == bufferRate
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
  // Another rate, or a correction: resample to the track's rate. At the same rate the resampler
  // is made at the first correction and kept from then on.
  if (!track.resampler || track.resamplerInputRate != bufferRate) {
    SwrContext* context = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&context, &stereo, AV_SAMPLE_FMT_FLTP, trackRate, &stereo,
                            AV_SAMPLE_FMT_FLTP, bufferRate, 0, nullptr) < 0 ||
        swr_init(context) < 0) {
      swr_free(&context);
      track.droppedBuffers.fetch_add(1);  // a buffer that cannot be processed is dropped
      return;
    }
    track.resampler.reset(context);
    track.resamplerInputRate = bufferRate;
  }
  // Over this buffer's frames; a resampler that cannot compensate leaves the buffer as it is
  // (the time line then corrects in steps beyond its tolerance). A stretch of half the buffer or
  // more would divide by zero inside the resampler.
  if (correction != 0 && std::llabs(correction) * 2 < expectedFrames)
    swr_set_compensation(track.resampler.get(), static_cast<int>(correction),
                         static_cast<int>(std::max<int64_t>(expectedFrames, 1)));
  const int capacity = swr_get_out_samples(track.resampler.get(), static_cast<int>(buffer.frames));
  if (capacity < 0) {
    track.droppedBuffers.fetch_add(1);
    return;
  }
  const int room = capacity + static_cast<int>(std::llabs(correction)) + 64;
  for (auto& plane : track.scratch) plane.resize(static_cast<size_t>(room));
  uint8_t* out[2] = {reinterpret_cast<uint8_t*>(track.scratch[0].data()),
                     reinterpret_cast<uint8_t*>(track.scratch[1].data())};
  const uint8_t* in[2] = {reinterpret_cast<const uint8_t*>(left),
                          reinterpret_cast<const uint8_t*>(right)};
  const int produced = swr_convert(track.resampler.get(), out, room, in,
                                   static_cast<int>(buffer.frames));
  if (produced < 0) track.droppedBuffers.fetch_add(1);
  if (produced <= 0) return;  // none yet: the resampler holds the start of its delay line
  placeSamples(track, track.scratch[0].data(), track.scratch[1].data(), pts, produced);
}

void Shared::finishSound(SoundTrack& track) {
  if (!track.timeline) return;
  const MediaTime end = sessionEndTime();
  if (end.isValid() && !track.timeline->endFrame()) track.timeline->setEnd(end);
  encodeSound(track, true);
  avcodec_send_frame(track.codec.get(), nullptr);
  drainSoundEncoder(track);
  releaseSound(track, track.timeline->endFrame().value_or(INT64_MAX));
}

}  // namespace writer_detail

using namespace writer_detail;

bool WriterInput::appendSampleBuffer(const AudioSampleBufferRef& buffer) {
  if (track_->video || track_->finished.load() || !buffer) return false;
  if (!shared_->writingSessionStart().isValid()) return false;
  auto& track = static_cast<SoundTrack&>(*track_);
  // A buffer the track cannot use is the source's matter, not the movie's: it is dropped and
  // counted, and the writer goes on.
  const auto drop = [&track] {
    track.droppedBuffers.fetch_add(1);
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
  if (track.pendingBuffers.load() >= kMaxPendingSoundBuffers) return false;
  track.pendingBuffers.fetch_add(1);
  shared_->queue->async([shared = shared_, track = std::static_pointer_cast<SoundTrack>(track_),
                         buffer] {
    track->pendingBuffers.fetch_sub(1);
    shared->onSoundBuffer(*track, *buffer);
  });
  return true;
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
  // Left and right are coded apart. The encoder's mid/side search gives the mid channel the
  // whole bit rate when both sides carry the same sound (every microphone track), and its
  // quantiser then works about four times as long on a steady tone; at this bit rate the
  // separate channels lose nothing audible.
  av_opt_set_int(c->priv_data, "aac_ms", 0, 0);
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
  if (!settings.title.empty()) {
    av_dict_set(&stream->metadata, "title", settings.title.c_str(), 0);
    av_dict_set(&stream->metadata, "handler_name", settings.title.c_str(), 0);
  }
  stream->disposition = settings.defaultTrack ? AV_DISPOSITION_DEFAULT : 0;
  track->stream = stream;
  shared_->tracks.push_back(track);
  return std::shared_ptr<WriterInput>(new WriterInput(shared_, track));
}

}  // namespace orbelline
