// The recording writer's video track (VideoTrack, see MovieWriterTracks.h): BGRA frames converted
// to NV12 and encoded with libx264 on the appending queue; packets timed and written on the
// writer's queue, each held until the next one gives its duration.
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

std::shared_ptr<VideoTrack> VideoTrack::open(const VideoTrackSettings& settings,
                                             AVFormatContext* format) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return nullptr;
  auto track = std::make_shared<VideoTrack>();
  track->settings_ = settings;
  track->codec_.reset(avcodec_alloc_context3(codec));
  AVCodecContext* c = track->codec_.get();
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

  track->frame_.reset(av_frame_alloc());
  track->frame_->format = AV_PIX_FMT_NV12;
  track->frame_->width = settings.width;
  track->frame_->height = settings.height;
  if (av_frame_get_buffer(track->frame_.get(), 64) < 0) return nullptr;
  track->pool_ = PixelBufferPool::make(PixelFormat::bgra, settings.width, settings.height, 6);
  // A real-time source keeps a few frames in flight; making them now keeps the allocation and
  // the page faults of fresh frames off its first frames.
  track->pool_->prefill(4);

  AVStream* stream = avformat_new_stream(format, nullptr);
  if (!stream) return nullptr;
  avcodec_parameters_from_context(stream->codecpar, c);
  stream->time_base = c->time_base;
  stream->avg_frame_rate = c->framerate;
  track->stream_ = stream;
  return track;
}

bool VideoTrack::append(const std::shared_ptr<Shared>& file, const PixelBufferRef& bgra,
                        MediaTime presentationTime) {
  if (isFinished()) return false;
  const MediaTime start = file->writingSessionStart();
  if (!start.isValid() || !bgra || bgra->format != PixelFormat::bgra ||
      bgra->width != settings_.width || bgra->height != settings_.height) {
    return false;
  }
  const int64_t index = (presentationTime - start).convertScale(settings_.fps).value;
  std::vector<PacketPtr> packets;
  {
    std::lock_guard guard(encodeLock_);
    if (index <= lastIndex_ || index < 0) return false;
    AVFrame* frame = frame_.get();
    if (av_frame_make_writable(frame) < 0) {
      file->fail(PlatformError("The video could not be encoded: out of memory"));
      return false;
    }
    libyuv::ARGBToNV12(bgra->planes[0], bgra->strides[0], frame->data[0], frame->linesize[0],
                       frame->data[1], frame->linesize[1], settings_.width, settings_.height);
    frame->pts = index;
    lastIndex_ = index;
    int error = avcodec_send_frame(codec_.get(), frame);
    while (error >= 0) {
      PacketPtr packet(av_packet_alloc());
      error = avcodec_receive_packet(codec_.get(), packet.get());
      if (error >= 0) packets.push_back(std::move(packet));
    }
    if (error != AVERROR(EAGAIN)) {
      file->fail(avError("The video could not be encoded", error));
      return false;
    }
  }
  if (!packets.empty()) {
    file->queue->async([file, packets = std::make_shared<std::vector<PacketPtr>>(
                                  std::move(packets))]() mutable {
      if (file->currentStatus() != WriterStatus::writing) return;
      for (auto& packet : *packets) file->videoTrack->onPacket(*file, std::move(packet));
    });
  }
  return true;
}

VideoReach VideoTrack::reach() const {
  return VideoReach{held_ ? held_->pts + 1 : 0, settings_.fps};
}

void VideoTrack::onPacket(Shared& file, PacketPtr packet) {
  ASSERT_ON_QUEUE(file.queue);
  if (held_) {
    held_->duration = std::max<int64_t>(1, packet->pts - held_->pts);
    write(file, held_.get());
  }
  held_ = std::move(packet);
  file.videoAdvanced();
}

void VideoTrack::write(Shared& file, AVPacket* packet) {
  av_packet_rescale_ts(packet, codec_->time_base, stream_->time_base);
  file.writePacket(packet, stream_);
}

void VideoTrack::finish(Shared& file) {
  if (file.currentStatus() == WriterStatus::writing) {
    std::lock_guard guard(encodeLock_);
    avcodec_send_frame(codec_.get(), nullptr);
    for (;;) {
      PacketPtr packet(av_packet_alloc());
      if (avcodec_receive_packet(codec_.get(), packet.get()) < 0) break;
      onPacket(file, std::move(packet));
    }
  }
  if (!held_) return;
  const MediaTime start = file.sessionStartTime();
  const MediaTime end = file.sessionEndTime();
  int64_t endIndex = held_->pts + 1;
  if (start.isValid() && end.isValid()) {
    endIndex = std::max(endIndex, (end - start).convertScale(settings_.fps).value);
  }
  held_->duration = endIndex - held_->pts;
  write(file, held_.get());
  held_.reset();
}

}  // namespace writer_detail
}  // namespace orbelline
