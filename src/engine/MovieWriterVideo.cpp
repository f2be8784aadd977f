// The recording writer's video track: BGRA frames converted to NV12 and encoded with libx264 on
// the appending queue; packets timed and written on the writer's queue, each held until the
// next one gives its duration.
#include "engine/MovieWriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "core/ThreadCheck.h"
#include "engine/MovieWriterTracks.h"

namespace orbelline {
namespace writer_detail {

int64_t Shared::videoHorizon() const {
  if (!videoTrack) return INT64_MAX;
  return videoTrack->held ? videoTrack->held->pts + 1 : 0;
}

void Shared::onVideoPacket(PacketPtr packet) {
  ASSERT_ON_QUEUE(queue);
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

void Shared::writeVideo(AVPacket* packet) {
  VideoTrack& track = *videoTrack;
  AVPacket* p = packet;
  av_packet_rescale_ts(p, track.codec->time_base, track.stream->time_base);
  writePacket(p, track.stream);
}

void Shared::finishVideo() {
  if (!videoTrack) return;
  VideoTrack& track = *videoTrack;
  if (currentStatus() == WriterStatus::writing) {
    std::lock_guard guard(track.encodeLock);
    avcodec_send_frame(track.codec.get(), nullptr);
    for (;;) {
      PacketPtr packet(av_packet_alloc());
      if (avcodec_receive_packet(track.codec.get(), packet.get()) < 0) break;
      onVideoPacket(std::move(packet));
    }
  }
  if (!track.held) return;
  const MediaTime start = [&] {
    std::lock_guard guard(lock);
    return sessionStart;
  }();
  const MediaTime end = sessionEndTime();
  int64_t endIndex = track.held->pts + 1;
  if (start.isValid() && end.isValid()) {
    endIndex = std::max(endIndex, (end - start).convertScale(track.settings.fps).value);
  }
  track.held->duration = endIndex - track.held->pts;
  writeVideo(track.held.get());
  track.held.reset();
}

}  // namespace writer_detail

using namespace writer_detail;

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

}  // namespace orbelline
