#include "finishing/WorkMovieReader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>

#include "core/Errors.h"
#include "finishing/AvHandles.h"
#include "finishing/GrowingFile.h"

namespace orbelline {
namespace {

constexpr int ioBufferBytes = 64 * 1024;
constexpr int fileBufferBytes = 256 * 1024;
// The texts of reading failures that FFmpeg has no words for.
const std::string cannotRead = "The recording cannot be read.";
const std::string readingFailed = "Reading the recording failed.";
// Time stamps closer than this to where a track's sound is expected count as continuous; further
// away, the track is placed anew at its time stamp (a gap or an overlap in the recording).
constexpr int64_t continuityFrames = SoundMixdown::sampleRate / 100;
// Sound already mixed is released from a track in stretches of at least this many frames.
constexpr int64_t trimFrames = 16384;

}  // namespace

// ---- MovieBytes, Demuxer ----

MovieBytes MovieBytes::file(std::filesystem::path path) {
  MovieBytes bytes;
  bytes.path_ = std::move(path);
  return bytes;
}

MovieBytes MovieBytes::growing(std::filesystem::path path,
                               std::shared_ptr<const GrowingFile> growth) {
  MovieBytes bytes;
  bytes.path_ = std::move(path);
  bytes.growth_ = std::move(growth);
  return bytes;
}

MovieBytes MovieBytes::memory(std::shared_ptr<const std::vector<uint8_t>> data) {
  MovieBytes bytes;
  bytes.bytes_ = std::move(data);
  return bytes;
}

struct Demuxer::MemoryCursor {
  std::shared_ptr<const std::vector<uint8_t>> bytes;
  int64_t offset = 0;

  static int read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<MemoryCursor*>(opaque);
    const int64_t total = static_cast<int64_t>(self->bytes->size());
    const int64_t count = std::min<int64_t>(size, total - self->offset);
    if (count <= 0) return AVERROR_EOF;
    std::memcpy(buffer, self->bytes->data() + self->offset, static_cast<size_t>(count));
    self->offset += count;
    return static_cast<int>(count);
  }

  static int64_t seek(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MemoryCursor*>(opaque);
    const int64_t total = static_cast<int64_t>(self->bytes->size());
    if (whence & AVSEEK_SIZE) return total;
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = self->offset; break;
      case SEEK_END: base = total; break;
      default: return AVERROR(EINVAL);
    }
    if (offset > std::numeric_limits<int64_t>::max() - base) return AVERROR(EINVAL);
    const int64_t target = base + offset;
    if (target < 0) return AVERROR(EINVAL);
    self->offset = target;
    return target;
  }
};

// A file read front to back. At the end of the bytes written so far it waits while the file may
// still grow; once the file is marked complete it looks once more, so that bytes written just
// before the mark are read, and then ends.
struct Demuxer::FileCursor {
  int fd = -1;
  std::shared_ptr<const GrowingFile> growth;  // null: the file is complete

  ~FileCursor() {
    if (fd >= 0) ::close(fd);
  }

  bool cancelled() const { return growth && growth->state() == GrowingFile::State::cancelled; }

  static int read(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<FileCursor*>(opaque);
    bool lastLook = !self->growth;
    for (;;) {
      if (self->cancelled()) return AVERROR_EXIT;
      const ssize_t count = ::read(self->fd, buffer, static_cast<size_t>(size));
      if (count > 0) return static_cast<int>(count);
      if (count < 0) {
        if (errno == EINTR) continue;
        return AVERROR(errno);
      }
      if (lastLook) return AVERROR_EOF;
      switch (self->growth->waitForMore()) {
        case GrowingFile::State::growing: break;
        case GrowingFile::State::complete: lastLook = true; break;
        case GrowingFile::State::cancelled: return AVERROR_EXIT;
      }
    }
  }
};

Demuxer::Demuxer(const MovieBytes& bytes, bool probeStreams) {
  // A work movie is always a QuickTime movie; nothing else is probed for.
  const AVInputFormat* quickTime = av_find_input_format("mov");
  AVFormatContext* format = avformat_alloc_context();
  if (!format) throw std::bad_alloc();
  if (bytes.bytes_) {
    cursor_ = std::make_unique<MemoryCursor>();
    cursor_->bytes = bytes.bytes_;
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferBytes));
    if (buffer) {
      io_ = avio_alloc_context(buffer, ioBufferBytes, 0, cursor_.get(), &MemoryCursor::read,
                               nullptr, &MemoryCursor::seek);
    }
    if (!io_) {
      av_free(buffer);
      avformat_free_context(format);
      throw std::bad_alloc();
    }
    format->pb = io_;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
  } else {
    fileCursor_ = std::make_unique<FileCursor>();
    fileCursor_->growth = bytes.growth_;
    fileCursor_->fd = ::open(bytes.path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fileCursor_->fd < 0) {
      const int error = errno;
      avformat_free_context(format);
      std::rethrow_exception(av::failure(AVERROR(error), cannotRead));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(fileBufferBytes));
    if (buffer) {
      // No seek function: the demuxer reads the movie as a stream, fragment after fragment.
      io_ = avio_alloc_context(buffer, fileBufferBytes, 0, fileCursor_.get(), &FileCursor::read,
                               nullptr, nullptr);
    }
    if (!io_) {
      av_free(buffer);
      avformat_free_context(format);
      throw std::bad_alloc();
    }
    format->pb = io_;
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
  }
  // On failure avformat_open_input frees the context (but never a custom I/O context).
  const int opened = avformat_open_input(&format, nullptr, quickTime, nullptr);
  if (opened < 0) {
    if (io_) {
      av_freep(&io_->buffer);
      avio_context_free(&io_);
    }
    std::rethrow_exception(av::failure(opened, cannotRead));
  }
  format_ = format;
  if (probeStreams) {
    const int probed = avformat_find_stream_info(format_, nullptr);
    if (probed < 0) {
      close();
      std::rethrow_exception(av::failure(probed, cannotRead));
    }
  }
}


Demuxer::~Demuxer() { close(); }

void Demuxer::close() {
  if (format_) avformat_close_input(&format_);
  if (io_) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

void Demuxer::readOnly(int stream) {
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    format_->streams[i]->discard = static_cast<int>(i) == stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

bool Demuxer::read(AVPacket* packet) {
  for (;;) {
    av_packet_unref(packet);
    const int result = av_read_frame(format_, packet);
    // Given up while following a recording: never mistaken for the movie's end.
    if (fileCursor_ && fileCursor_->cancelled()) throw LiveError(readingFailed);
    if (result == AVERROR_EOF) return false;
    if (result < 0) {
      // A movie cut short fails at its last, partial sample: that is its end.
      if (format_->pb && avio_feof(format_->pb)) return false;
      std::rethrow_exception(av::failure(result, readingFailed));
    }
    // The last sample of a movie cut short comes back partial, marked corrupt: the end, too.
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) && format_->pb && avio_feof(format_->pb)) {
      av_packet_unref(packet);
      return false;
    }
    if (format_->streams[packet->stream_index]->discard != AVDISCARD_ALL) return true;
  }
}

WorkMovieLayout inspect(const Demuxer& demuxer) {
  const AVFormatContext* format = demuxer.context();
  WorkMovieLayout layout;
  constexpr int64_t dayFrames = int64_t{24} * 3600 * SoundMixdown::sampleRate;
  layout.soundEndFrame = dayFrames;
  // A stream's duration so far is only what its first fragment holds.
  if (!demuxer.streamed() && format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    layout.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    const double startSeconds = format->start_time != AV_NOPTS_VALUE
                                    ? static_cast<double>(format->start_time) / AV_TIME_BASE
                                    : 0.0;
    const double endFrames =
        std::ceil((startSeconds + layout.durationSeconds) * SoundMixdown::sampleRate);
    layout.soundEndFrame =
        static_cast<int64_t>(std::clamp<double>(endFrames, 0.0, static_cast<double>(dayFrames)));
  }
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* parameters = format->streams[i]->codecpar;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && layout.videoStream < 0 &&
        !(format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      layout.videoStream = static_cast<int>(i);
    } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
      layout.soundStreams.push_back(static_cast<int>(i));
    }
  }
  return layout;
}

double movieDurationSeconds(const std::filesystem::path& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), av_find_input_format("mov"), nullptr) < 0) return 0;
  if (avformat_find_stream_info(format, nullptr) < 0) {
    avformat_close_input(&format);
    return 0;
  }
  const double seconds = format->duration != AV_NOPTS_VALUE && format->duration > 0
                             ? static_cast<double>(format->duration) / AV_TIME_BASE
                             : 0.0;
  avformat_close_input(&format);
  return seconds;
}

// ---- One sound track on the time line ----

// Decodes one track and keeps its converted sound as segments on the time line, from the mix
// position on. Used on the mixdown's thread only.
class SoundMixdown::Track {
 public:
  Track(const MovieBytes& bytes, int stream, int64_t endFrame)
      : demuxer_(bytes, false), endFrame_(endFrame) {
    demuxer_.readOnly(stream);
    const AVStream* source = demuxer_.context()->streams[stream];
    timeBase_ = source->time_base;
    const AVCodec* codec = avcodec_find_decoder(source->codecpar->codec_id);
    if (!codec) throw LiveError(cannotRead);
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw std::bad_alloc();
    av::check(avcodec_parameters_to_context(decoder_.get(), source->codecpar), cannotRead);
    decoder_->pkt_timebase = timeBase_;
    av::check(avcodec_open2(decoder_.get(), codec, nullptr), cannotRead);
  }

  ~Track() { av_channel_layout_uninit(&inputLayout_); }

  bool ended() const { return ended_; }
  int64_t furthestEnd() const { return furthestEnd_; }

  // Decodes until the track's sound is known up to `until` or the track has ended; sound before
  // `from` is not kept.
  void fillTo(int64_t from, int64_t until) {
    from_ = from;
    while (!ended_ && nextFrame_ < until) decodeNext();
  }

  // Adds the track's sound in [start, start + count) into left and right, then forgets it.
  void addInto(float* left, float* right, int64_t start, int64_t count) {
    const int64_t stop = start + count;
    for (const Segment& segment : segments_) {
      const int64_t begin = std::max(start, segment.start);
      const int64_t end = std::min(stop, segment.end());
      for (int64_t t = begin; t < end; ++t) {
        left[t - start] += segment.left[static_cast<size_t>(t - segment.start)];
        right[t - start] += segment.right[static_cast<size_t>(t - segment.start)];
      }
    }
    dropBefore(stop);
  }

 private:
  struct Segment {
    int64_t start = 0;
    std::vector<float> left, right;
    int64_t end() const { return start + static_cast<int64_t>(left.size()); }
  };

  void decodeNext() {
    if (!inputEnded_) {
      if (demuxer_.read(packet_.get())) {
        const int sent = avcodec_send_packet(decoder_.get(), packet_.get());
        if (sent < 0 && sent != AVERROR(EAGAIN)) std::rethrow_exception(av::failure(sent, readingFailed));
      } else {
        inputEnded_ = true;
        avcodec_send_packet(decoder_.get(), nullptr);
      }
    }
    for (;;) {
      const int received = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (received == AVERROR(EAGAIN)) return;
      if (received == AVERROR_EOF) {
        if (configured_) convert(nullptr);
        ended_ = true;
        return;
      }
      if (received < 0) std::rethrow_exception(av::failure(received, readingFailed));
      place(frame_.get());
      av_frame_unref(frame_.get());
      if (nextFrame_ >= endFrame_) {
        ended_ = true;
        return;
      }
    }
  }

  void place(const AVFrame* frame) {
    const int64_t pts = frame->best_effort_timestamp;
    const bool timed = pts != AV_NOPTS_VALUE;
    // Clamped far beyond any real recording, so that damaged time stamps cannot overflow.
    constexpr int64_t farFrames = int64_t{1} << 52;
    const int64_t at =
        timed ? std::clamp<int64_t>(av_rescale_q(pts, timeBase_, AVRational{1, sampleRate}),
                                    -farFrames, farFrames)
              : 0;
    const bool sameFormat = configured_ && frame->sample_rate == inputRate_ &&
                            frame->format == inputFormat_ &&
                            av_channel_layout_compare(&frame->ch_layout, &inputLayout_) == 0;
    if (configured_) {
      const int64_t expected = nextFrame_ + swr_get_delay(resampler_.get(), sampleRate);
      if (!sameFormat || (timed && std::llabs(at - expected) > continuityFrames)) {
        convert(nullptr);
        configured_ = false;
      }
    }
    if (!configured_) {
      configure(frame);
      if (timed) nextFrame_ = at;
    }
    convert(frame);
  }

  void configure(const AVFrame* frame) {
    if (frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
      throw LiveError(readingFailed);
    }
    SwrContext* resampler = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    // This FFmpeg's signature takes the layouts as mutable, though it only reads them.
    auto* inputLayout = const_cast<AVChannelLayout*>(&frame->ch_layout);
    av::check(swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLTP, sampleRate,
                                  inputLayout, static_cast<AVSampleFormat>(frame->format),
                                  frame->sample_rate, 0, nullptr),
              readingFailed);
    resampler_.reset(resampler);
    if (frame->ch_layout.nb_channels == 1) {
      // A mono track is heard at its recorded level on both sides.
      const double matrix[2] = {1.0, 1.0};
      av::check(swr_set_matrix(resampler, matrix, 1), readingFailed);
    }
    av::check(swr_init(resampler), readingFailed);
    av_channel_layout_uninit(&inputLayout_);
    av::check(av_channel_layout_copy(&inputLayout_, &frame->ch_layout), readingFailed);
    inputRate_ = frame->sample_rate;
    inputFormat_ = frame->format;
    configured_ = true;
  }

  // Converts a frame (or, with nullptr, what the resampler still holds) onto the time line at
  // nextFrame_.
  void convert(const AVFrame* frame) {
    const int inputFrames = frame ? frame->nb_samples : 0;
    const int capacity = swr_get_out_samples(resampler_.get(), inputFrames);
    if (capacity <= 0) return;
    if (segments_.empty() || segments_.back().end() != nextFrame_) {
      segments_.push_back(Segment{nextFrame_, {}, {}});
    }
    Segment& segment = segments_.back();
    const size_t used = segment.left.size();
    segment.left.resize(used + static_cast<size_t>(capacity));
    segment.right.resize(used + static_cast<size_t>(capacity));
    uint8_t* out[2] = {reinterpret_cast<uint8_t*>(segment.left.data() + used),
                       reinterpret_cast<uint8_t*>(segment.right.data() + used)};
    const int converted =
        swr_convert(resampler_.get(), out, capacity,
                    frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                    inputFrames);
    const int kept = std::max(converted, 0);
    segment.left.resize(used + static_cast<size_t>(kept));
    segment.right.resize(used + static_cast<size_t>(kept));
    if (converted < 0) std::rethrow_exception(av::failure(converted, readingFailed));
    nextFrame_ += kept;
    furthestEnd_ = std::max(furthestEnd_, std::min(nextFrame_, endFrame_));
    dropBefore(from_);
  }

  void dropBefore(int64_t frame) {
    while (!segments_.empty() && segments_.front().end() <= frame) segments_.pop_front();
    // A continuous track is one long segment: what has been mixed is dropped from its front a
    // stretch at a time, so memory stays bounded however long the recording.
    if (segments_.empty()) return;
    Segment& first = segments_.front();
    const int64_t mixed = frame - first.start;
    if (mixed < trimFrames) return;
    first.left.erase(first.left.begin(), first.left.begin() + static_cast<std::ptrdiff_t>(mixed));
    first.right.erase(first.right.begin(), first.right.begin() + static_cast<std::ptrdiff_t>(mixed));
    first.start = frame;
  }

  Demuxer demuxer_;
  av::CodecContextPtr decoder_;
  av::ResamplerPtr resampler_;
  av::PacketPtr packet_ = av::makePacket();
  av::FramePtr frame_ = av::makeFrame();
  AVRational timeBase_{1, 1};
  AVChannelLayout inputLayout_{};
  int inputRate_ = 0;
  int inputFormat_ = -1;
  bool configured_ = false;
  bool inputEnded_ = false;
  bool ended_ = false;
  const int64_t endFrame_;
  int64_t from_ = 0;          // the mix has been read up to here
  int64_t nextFrame_ = 0;     // time line place of the resampler's next output frame
  int64_t furthestEnd_ = 0;   // the latest end of sound placed so far
  std::deque<Segment> segments_;
};

// ---- SoundMixdown ----

SoundMixdown::SoundMixdown(const MovieBytes& bytes, const std::vector<int>& streams,
                           int64_t endFrame)
    : endFrame_(endFrame) {
  for (int stream : streams) tracks_.push_back(std::make_unique<Track>(bytes, stream, endFrame));
}

SoundMixdown::~SoundMixdown() = default;

int64_t SoundMixdown::read(float* left, float* right, int64_t frames) {
  if (position_ >= endFrame_ || frames <= 0) return 0;
  int64_t end = position_ + std::min(frames, endFrame_ - position_);
  bool allEnded = true;
  int64_t furthest = 0;
  for (auto& track : tracks_) {
    track->fillTo(position_, end);
    allEnded = allEnded && track->ended();
    furthest = std::max(furthest, track->furthestEnd());
  }
  if (allEnded) end = std::min(end, furthest);
  if (end <= position_) return 0;
  const int64_t count = end - position_;
  std::fill(left, left + count, 0.0f);
  std::fill(right, right + count, 0.0f);
  for (auto& track : tracks_) track->addInto(left, right, position_, count);
  position_ = end;
  return count;
}

}  // namespace orbelline
