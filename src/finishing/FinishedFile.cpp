#include "finishing/FinishedFile.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/Errors.h"

namespace orbelline {
namespace {

// How far one input may run ahead of the other before it waits.
constexpr double aheadLimitSeconds = 1.0;
const std::string notWritten = "The finished file could not be written.";

double packetSeconds(const AVPacket* packet, AVRational timeBase, double fallback) {
  const int64_t time = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  return time == AV_NOPTS_VALUE ? fallback : static_cast<double>(time) * av_q2d(timeBase);
}

}  // namespace

FinishedFile::FinishedFile(std::filesystem::path output, const AVStream* videoSource,
                           bool withSound)
    : output_(std::move(output)) {
  AVFormatContext* muxer = nullptr;
  av::check(avformat_alloc_output_context2(&muxer, nullptr, "mp4", output_.c_str()), notWritten);
  muxer_.reset(muxer);

  videoStream_ = avformat_new_stream(muxer, nullptr);
  if (!videoStream_) throw std::bad_alloc();
  av::check(avcodec_parameters_copy(videoStream_->codecpar, videoSource->codecpar), notWritten);
  videoStream_->codecpar->codec_tag = 0;
  videoStream_->time_base = videoSource->time_base;

  if (!withSound) {
    sound_.finished = true;  // a file without sound holds the video back nowhere
    return;
  }
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!aac) av::check(AVERROR_ENCODER_NOT_FOUND, notWritten);
  encoder_.reset(avcodec_alloc_context3(aac));
  if (!encoder_) throw std::bad_alloc();
  encoder_->sample_rate = soundRate;
  encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  encoder_->bit_rate = soundBitRate;
  encoder_->time_base = AVRational{1, soundRate};
  const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  av::check(av_channel_layout_copy(&encoder_->ch_layout, &stereo), notWritten);
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av::check(avcodec_open2(encoder_.get(), aac, nullptr), notWritten);

  soundStream_ = avformat_new_stream(muxer, nullptr);
  if (!soundStream_) throw std::bad_alloc();
  av::check(avcodec_parameters_from_context(soundStream_->codecpar, encoder_.get()), notWritten);
  soundStream_->time_base = encoder_->time_base;

  soundFrame_ = av::makeFrame();
  soundFrame_->format = AV_SAMPLE_FMT_FLTP;
  soundFrame_->sample_rate = soundRate;
  soundFrame_->nb_samples = encoder_->frame_size;
  av::check(av_channel_layout_copy(&soundFrame_->ch_layout, &stereo), notWritten);
  av::check(av_frame_get_buffer(soundFrame_.get(), 0), notWritten);
  soundFrame_->nb_samples = 0;
  soundPacket_ = av::makePacket();
}

FinishedFile::~FinishedFile() {
  if (!started_ || finished_) return;
  if (muxer_->pb) avio_closep(&muxer_->pb);
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
}

void FinishedFile::start() {
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
  if (avio_open(&muxer_->pb, output_.c_str(), AVIO_FLAG_WRITE) < 0) {
    throw LiveError("The file cannot be written: " + output_.string());
  }
  started_ = true;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  const int written = avformat_write_header(muxer_.get(), &options);
  av_dict_free(&options);
  av::check(written, "The file cannot be written: " + output_.string());
}

bool FinishedFile::write(AVPacket* packet, Progress& mine, const Progress& other) {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] {
    return cancelled_ || other.finished || mine.lastSeconds <= other.lastSeconds + aheadLimitSeconds;
  });
  if (cancelled_) return false;
  const int result = av_interleaved_write_frame(muxer_.get(), packet);
  wake_.notify_all();
  av::check(result, notWritten);
  return true;
}

bool FinishedFile::appendVideo(AVPacket* packet, int timeBaseNum, int timeBaseDen) {
  const AVRational timeBase{timeBaseNum, timeBaseDen};
  {
    std::lock_guard lock(mutex_);
    video_.lastSeconds = packetSeconds(packet, timeBase, video_.lastSeconds);
  }
  packet->stream_index = videoStream_->index;
  packet->pos = -1;
  av_packet_rescale_ts(packet, timeBase, videoStream_->time_base);
  return write(packet, video_, sound_);
}

bool FinishedFile::appendSound(const float* left, const float* right, int64_t frames) {
  AVFrame* frame = soundFrame_.get();
  while (frames > 0) {
    const int room = encoder_->frame_size - frame->nb_samples;
    const int count = static_cast<int>(std::min<int64_t>(room, frames));
    auto* frameLeft = reinterpret_cast<float*>(frame->data[0]) + frame->nb_samples;
    auto* frameRight = reinterpret_cast<float*>(frame->data[1]) + frame->nb_samples;
    std::memcpy(frameLeft, left, sizeof(float) * static_cast<size_t>(count));
    std::memcpy(frameRight, right, sizeof(float) * static_cast<size_t>(count));
    frame->nb_samples += count;
    left += count;
    right += count;
    frames -= count;
    if (frame->nb_samples == encoder_->frame_size && !encode(false)) return false;
  }
  return true;
}

bool FinishedFile::markSoundFinished() {
  if (encoder_ && !encode(true)) return false;
  std::lock_guard lock(mutex_);
  sound_.finished = true;
  wake_.notify_all();
  return true;
}

void FinishedFile::markVideoFinished() {
  std::lock_guard lock(mutex_);
  video_.finished = true;
  wake_.notify_all();
}

// Sends the filled input frame (and with flush, the end of the sound) to the encoder and writes
// every packet it gives back.
bool FinishedFile::encode(bool flush) {
  AVFrame* frame = soundFrame_.get();
  if (frame->nb_samples > 0) {
    frame->pts = soundFramesSent_;
    soundFramesSent_ += frame->nb_samples;
    av::check(avcodec_send_frame(encoder_.get(), frame), notWritten);
    // The encoder keeps its own reference to the buffers; refill fresh ones.
    av::check(av_frame_make_writable(frame), notWritten);
    frame->nb_samples = 0;
  }
  if (flush) av::check(avcodec_send_frame(encoder_.get(), nullptr), notWritten);
  for (;;) {
    const int received = avcodec_receive_packet(encoder_.get(), soundPacket_.get());
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
    av::check(received, notWritten);
    {
      std::lock_guard lock(mutex_);
      sound_.lastSeconds = packetSeconds(soundPacket_.get(), encoder_->time_base, sound_.lastSeconds);
    }
    soundPacket_->stream_index = soundStream_->index;
    av_packet_rescale_ts(soundPacket_.get(), encoder_->time_base, soundStream_->time_base);
    if (!write(soundPacket_.get(), sound_, video_)) return false;
  }
}

void FinishedFile::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  wake_.notify_all();
}

void FinishedFile::finish() {
  av::check(av_write_trailer(muxer_.get()), notWritten);
  av::check(avio_closep(&muxer_->pb), notWritten);
  finished_ = true;
}

}  // namespace orbelline
