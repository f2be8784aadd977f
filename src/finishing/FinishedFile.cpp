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

#include "core/Errors.h"
#include "finishing/IndexToFront.h"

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
                           bool withSound, std::function<void()> onEncoderThread)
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
  encoder_ = std::make_unique<ChunkedAacEncoder>(
      soundBitRate, [this](AVPacket* packet) { return writeSound(packet); },
      std::move(onEncoderThread));
  soundStream_ = avformat_new_stream(muxer, nullptr);
  if (!soundStream_) throw std::bad_alloc();
  av::check(avcodec_parameters_from_context(soundStream_->codecpar, encoder_->description()),
            notWritten);
  soundStream_->time_base = AVRational{1, soundRate};
}

FinishedFile::~FinishedFile() {
  encoder_.reset();
  if (!started_ || finished_) return;
  if (muxer_->pb) avio_closep(&muxer_->pb);
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
}

void FinishedFile::start() {
  std::error_code ignored;
  std::filesystem::remove(output_, ignored);
  // The platform's reason ("Permission denied", "No such file or directory") comes first; the
  // path only when it gives none.
  av::check(avio_open(&muxer_->pb, output_.c_str(), AVIO_FLAG_WRITE),
            "The file cannot be written: " + output_.string());
  started_ = true;
  // The index is written at the end and moved to the front by finish() (moveIndexToFront), which
  // unlike the muxer's own "faststart" does not rewrite the whole file.
  av::check(avformat_write_header(muxer_.get(), nullptr),
            "The file cannot be written: " + output_.string());
}

bool FinishedFile::write(AVPacket* packet, Progress& mine, const Progress& other) {
  std::unique_lock lock(mutex_);
  // The caller has just moved mine.lastSeconds on, which may be what the other side waits for.
  // Without this, a jump in time stamps (a stretch of unchanged screen writes no frames) let both
  // sides wait for each other for ever: the other side slept on the old value, this one on its own
  // jump ahead.
  wake_.notify_all();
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
  return encoder_->append(left, right, frames);
}

bool FinishedFile::markSoundFinished() {
  if (encoder_ && !encoder_->finish()) return false;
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

// On the encoder's delivery thread, for each sound packet in order.
bool FinishedFile::writeSound(AVPacket* packet) {
  const AVRational timeBase{1, soundRate};
  {
    std::lock_guard lock(mutex_);
    sound_.lastSeconds = packetSeconds(packet, timeBase, sound_.lastSeconds);
  }
  packet->stream_index = soundStream_->index;
  av_packet_rescale_ts(packet, timeBase, soundStream_->time_base);
  return write(packet, sound_, video_);
}

void FinishedFile::cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wake_.notify_all();
  }
  if (encoder_) encoder_->stop();
}

void FinishedFile::finish() {
  av::check(av_write_trailer(muxer_.get()), notWritten);
  av::check(avio_closep(&muxer_->pb), notWritten);
  moveIndexToFront(output_);
  finished_ = true;
}

}  // namespace orbelline
