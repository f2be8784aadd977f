/*
 * Reads movies back through FFmpeg so that tests can check what was written. One path gathers
 * stream headers and then tallies the packets; the other decodes a single sound track into samples
 * indexed by movie time, which the two level functions measure over a window. Both paths open the
 * file through the same helper and hold FFmpeg objects in unique_ptrs, so early returns release
 * them. A movie that cannot be opened comes back as a result with no streams or no samples, not as
 * an exception.
 */
#include "MovieProbe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <memory>

namespace orbelline::test {
namespace {

// FFmpeg's free functions take a pointer to the pointer and null it; here that is the deleter's
// own copy, which is why the address of a parameter will do.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// A failed avformat_open_input leaves no context to close, so only a successful one is wrapped.
// `error` may be null.
Input open(const std::filesystem::path& path, std::string* error) {
  AVFormatContext* c = nullptr;
  int e = avformat_open_input(&c, path.c_str(), nullptr, nullptr);
  if (e < 0) {
    char text[128];
    av_strerror(e, text, sizeof text);
    if (error) *error = text;
    return nullptr;
  }
  Input input(c);
  // Reads ahead to fill in parameters the header leaves out; the packets it consumes are buffered
  // and still come out of av_read_frame.
  avformat_find_stream_info(c, nullptr);
  return input;
}

}  // namespace

MovieFacts probeMovie(const std::filesystem::path& path) {
  MovieFacts facts;
  Input input = open(path, &facts.error);
  if (!input) return facts;
  facts.opened = true;
  facts.formatName = input->iformat->name;
  const unsigned n = input->nb_streams;
  std::vector<long long> bytes(n, 0);
  // NAN means no timed packet yet, which a start of 0 could not express.
  std::vector<double> first(n, NAN);
  facts.streamEnds.assign(n, 0);
  for (unsigned i = 0; i < n; ++i) {
    const AVCodecParameters* p = input->streams[i]->codecpar;
    StreamFacts s;
    s.video = p->codec_type == AVMEDIA_TYPE_VIDEO;
    s.codec = avcodec_get_name(p->codec_id);
    if (const char* profile = avcodec_profile_name(p->codec_id, p->profile)) s.profile = profile;
    s.width = p->width;
    s.height = p->height;
    s.sampleRate = p->sample_rate;
    s.channels = p->ch_layout.nb_channels;
    s.bitRate = p->bit_rate;
    if (const char* t = av_color_primaries_name(p->color_primaries)) s.colorPrimaries = t;
    if (const char* t = av_color_transfer_name(p->color_trc)) s.colorTransfer = t;
    if (const char* t = av_color_space_name(p->color_space)) s.colorSpace = t;
    const AVStream* st = input->streams[i];
    if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "title", nullptr, 0)) s.title = tag->value;
    if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "handler_name", nullptr, 0)) {
      s.handlerName = tag->value;
    }
    s.defaultTrack = (st->disposition & AV_DISPOSITION_DEFAULT) != 0;
    // In the stream's own time base: start 0 and duration 96000 at 1/48000 give 2.0 s.
    s.containerEndSeconds =
        (st->start_time == AV_NOPTS_VALUE || st->duration == AV_NOPTS_VALUE)
            ? NAN
            : static_cast<double>(st->start_time + st->duration) * av_q2d(st->time_base);
    facts.streams.push_back(s);
  }
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const unsigned i = static_cast<unsigned>(packet->stream_index);
    // The vectors are sized for the n streams known at opening, so a stream that appears later
    // must be skipped. Packets without a time stamp enter no tally, not even packetsRead.
    if (i < n && packet->pts != AV_NOPTS_VALUE) {
      const double tb = av_q2d(input->streams[i]->time_base);
      const double start = static_cast<double>(packet->pts) * tb;
      const double end = static_cast<double>(packet->pts + packet->duration) * tb;
      // Packets arrive in decoding order, so with reordered video frames the earliest start and
      // the latest end need a running minimum and maximum.
      if (std::isnan(first[i]) || start < first[i]) first[i] = start;
      facts.streamEnds[i] = std::max(facts.streamEnds[i], end);
      facts.streams[i].packets++;
      if (packet->flags & AV_PKT_FLAG_KEY) facts.streams[i].keyPackets++;
      bytes[i] += packet->size;
      facts.packetList.push_back({static_cast<int>(i), packet->pos, packet->size, end});
      facts.packetsRead++;
    }
    av_packet_unref(packet.get());
  }
  for (unsigned i = 0; i < n; ++i) {
    StreamFacts& s = facts.streams[i];
    s.startSeconds = std::isnan(first[i]) ? 0 : first[i];
    s.durationSeconds = facts.streamEnds[i] - s.startSeconds;
    // For example, 50000 bytes over 2 s give 200000 bit/s.
    if (s.bitRate <= 0 && s.durationSeconds > 0) {
      s.bitRate = static_cast<long long>(bytes[i] * 8 / s.durationSeconds);
    }
  }
  return facts;
}

DecodedSound decodeSound(const std::filesystem::path& path, int soundIndex, int channel) {
  DecodedSound sound;
  Input input = open(path, nullptr);
  if (!input) return sound;
  int streamIndex = -1;
  // k counts sound streams only: with video, sound, sound, a soundIndex of 1 selects stream 2.
  for (unsigned i = 0, k = 0; i < input->nb_streams; ++i) {
    if (input->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (static_cast<int>(k++) == soundIndex) streamIndex = static_cast<int>(i);
  }
  if (streamIndex < 0) return sound;
  AVStream* stream = input->streams[streamIndex];
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), stream->codecpar);
  // Lets the decoder move a frame's time stamp forward when it trims priming samples from it.
  decoder->pkt_timebase = stream->time_base;
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return sound;
  sound.rate = decoder->sample_rate;
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
  // Empties the decoder until it wants more input or has ended; it has to run after each packet
  // sent.
  auto take = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      if (frame->pts == AV_NOPTS_VALUE) continue;
      const int64_t at = av_rescale_q(frame->pts, stream->time_base, AVRational{1, sound.rate});
      // A channel past the last falls back to the last, so channel 1 of a mono track reads channel
      // 0.
      const int ch = std::min(channel, frame->ch_layout.nb_channels - 1);
      // Relies on the decoder giving planar float, one plane per channel.
      const float* data = reinterpret_cast<const float*>(frame->extended_data[ch]);
      for (int i = 0; i < frame->nb_samples; ++i) {
        const int64_t pos = at + i;
        if (pos < 0) continue;
        // Growing with zeros turns a gap between time stamps into silence, keeping later samples
        // at their true time.
        if (static_cast<size_t>(pos) >= sound.samples.size()) sound.samples.resize(pos + 1, 0.0f);
        sound.samples[static_cast<size_t>(pos)] = data[i];
      }
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == streamIndex) {
      avcodec_send_packet(decoder.get(), packet.get());
      take();
    }
    av_packet_unref(packet.get());
  }
  // A null packet starts draining, which releases the frames the decoder still holds.
  avcodec_send_packet(decoder.get(), nullptr);
  take();
  return sound;
}

double toneLevel(const DecodedSound& sound, double frequency, double fromSeconds,
                 double toSeconds) {
  const int64_t from = std::max<int64_t>(0, std::llround(fromSeconds * sound.rate));
  const int64_t to = std::min<int64_t>(static_cast<int64_t>(sound.samples.size()),
                                       std::llround(toSeconds * sound.rate));
  // Also covers a sound that failed to decode: rate 0 and no samples make both bounds 0, so the
  // divisions below are never reached.
  if (to <= from) return 0;
  const double w = 2 * M_PI * frequency / sound.rate;
  double re = 0, im = 0;
  for (int64_t i = from; i < to; ++i) {
    re += sound.samples[static_cast<size_t>(i)] * std::cos(w * i);
    im += sound.samples[static_cast<size_t>(i)] * std::sin(w * i);
  }
  const double n = static_cast<double>(to - from);
  // Combining both sums makes the result independent of phase. A sine of amplitude 0.5 gives a
  // magnitude near n / 4, times 2 / n is 0.5, and over √2 about 0.354.
  return std::sqrt(re * re + im * im) * 2 / n / std::sqrt(2.0);
}

// Takes in all frequencies, so for a pure tone it roughly equals toneLevel, and other sound in the
// window raises it above that.
double rmsLevel(const DecodedSound& sound, double fromSeconds, double toSeconds) {
  const int64_t from = std::max<int64_t>(0, std::llround(fromSeconds * sound.rate));
  const int64_t to = std::min<int64_t>(static_cast<int64_t>(sound.samples.size()),
                                       std::llround(toSeconds * sound.rate));
  if (to <= from) return 0;
  double sum = 0;
  for (int64_t i = from; i < to; ++i) sum += sound.samples[i] * sound.samples[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace orbelline::test
