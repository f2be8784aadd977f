// orbelline-syncread: measures picture–sound sync in a movie made while orbelline-syncmark flashed
// the screen and clicked: it decodes the first video track and every sound track, finds the first
// frame that shows each flash (the frame's mean luma crosses half-way between the darkest and the
// brightest frame of the movie) and the onset of each click (the first sample whose magnitude
// crosses half the track's peak, after at least 0.3 s below it), pairs each flash with the nearest
// click within 0.5 s, and reports offset = click time - that frame's presentation time.
//
//   orbelline-syncread MOVIE [--sound N] [--expect N] [--min-ms A] [--max-ms B]
//                      [--marks FILE --session-start NS] [--claps]
//
// --claps reads claps instead of flashes: the picture's marks are the moments two things that
// close in quickly meet and stop (the clap detector the application measures the picture delay
// with, run over the whole decoded picture: the test-pattern camera's clapping bars, recorded as
// the main picture), each placed inside its frame interval; everything else is as for flashes.
//
// Times are presentation times as the demuxer gives them, in seconds of the movie's time line:
// edit lists (an MP4's AAC priming) are applied by libavformat and the decoder (it drops the
// priming samples and moves the frame's time stamp on by as much). --sound picks the sound track
// by its order among the sound tracks (0 = first); without it, the track with the most clicks.
//
// Output: one line per pair (pair=N frameS=… clickS=… offsetMs=…), then
//   periodMs pairs flashes clicks medianMs minMs maxMs spreadMs worstMs driftMs fittedDriftMs
// where worstMs is the offset farthest from the middle of the ideal window [-period, 0], driftMs
// the last pair's offset minus the first's, and fittedDriftMs the change along the least-squares
// line through all offsets from the first flash to the last. Exit status 1 when the movie cannot be read,
// fewer than --expect pairs were found or an offset lies outside [--min-ms, --max-ms]; 2 for bad
// options.
//
// With the marker's output (--marks) and the host time of the movie's time 0 (--session-start,
// orbelline-record prints it), each pair is also matched with its mark and the offset split in
// two (a mark during which the marker's stream ran dry is left out: its click played late):
// soundErrorMs = the click's time in the movie - its play time (both from time 0), and
// pictureLagMs = the frame's presentation time - the flash's time. offset = soundErrorMs -
// pictureLagMs + markerResidualMs (click play time - flash time), and recorderOffsetMs =
// soundErrorMs - pictureLagMs is the offset the recorder alone gives. The play time is the one
// the marker's stream clock tells at the end of the run (its recheck lines) where present: that
// clock settles over tens of seconds, and the play times it tells just after each click were
// found off by up to 10 ms early in a run, falling smoothly to 0, while the settled ones gave a
// sound error constant to 0.1 ms. Their medians and
// ranges follow the figures above, then soundErrorDriftMs: the last pair's sound error minus the
// first's, the sound's drift against the frame grid (free of the flash phase that makes driftMs
// noisy).
//
// For long runs, then: offsetDriftMsPerMinute, soundErrorDriftMsPerMinute and
// pictureLagDriftMsPerMinute (least-squares slopes against the flash's time in the movie, in ms per
// minute), each followed by its standard error (…DriftStdErrMsPerMinute: the offsets scatter over a
// frame period with the flashes' phase, so a slope within about two of these is no drift), and per minute of the movie one line
//   minute=M pairs=K offsetMs=… [soundErrorMs=… pictureLagMs=…]
// with the means of the pairs whose flash frame lies in that minute. Over runs of many minutes the
// marker's recheck lines are best left out of --marks (its clock converts frames at the nominal
// rate, see orbelline-syncmark).
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "engine/ClapDetector.h"
#include "finishing/AvHandles.h"
#include "tools/ToolOptions.h"

using namespace orbelline;

namespace {

constexpr double kClickQuietSeconds = 0.3;
constexpr double kPairWindowSeconds = 0.5;

struct Options {
  std::string movie;
  std::optional<int> sound;
  int expect = 0;
  double minMs = -std::numeric_limits<double>::infinity();
  double maxMs = std::numeric_limits<double>::infinity();
  std::string marks;
  long long sessionStartNs = 0;
  bool claps = false;
};

// One line of orbelline-syncmark's output: host times in ns.
struct Mark {
  double flashNs = 0;
  double clickNs = 0;        // the click's play time told just after it was played
  double settledClickNs = 0; // the same told by the clock at the end of the run (0: none)
  bool underflow = false;    // the marker's stream ran dry: the click played late
};

std::vector<Mark> readMarks(const std::string& path) {
  std::vector<Mark> marks;
  std::ifstream in(path);
  std::string line;
  auto field = [&](const std::string& key) -> std::optional<double> {
    const size_t at = line.find(" " + key + "=");
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(line.c_str() + at + key.size() + 2, nullptr);
  };
  while (std::getline(in, line)) {
    if (line.rfind("recheck=", 0) == 0) {
      const auto n = static_cast<size_t>(std::strtoul(line.c_str() + 8, nullptr, 10));
      if (const auto click = field("clickNs"); click && n < marks.size()) marks[n].settledClickNs = *click;
      continue;
    }
    if (line.rfind("mark=", 0) != 0) continue;
    const auto flash = field("flashNs"), click = field("clickNs");
    if (flash && click) {
      marks.push_back({*flash, *click, 0, line.find("underflow=1") != std::string::npos});
    }
  }
  return marks;
}

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "orbelline-syncread: %s\nusage: orbelline-syncread MOVIE [--sound N] "
               "[--expect N] [--min-ms A] [--max-ms B] [--marks FILE --session-start NS] [--claps]\n",
               problem.c_str());
  std::exit(2);
}

Options parse(int argc, char** argv) {
  tools::ToolOptions args(usage);
  for (const char* name : {"sound", "expect", "min-ms", "max-ms", "marks", "session-start"})
    args.add(name);
  args.addFlag("claps");
  args.parse(argc, argv);
  Options options;
  if (args.isSet("sound")) options.sound = static_cast<int>(args.number("sound", 0, true));
  options.expect = static_cast<int>(args.number("expect", options.expect, true));
  options.minMs = args.number("min-ms", options.minMs, true);
  options.maxMs = args.number("max-ms", options.maxMs, true);
  options.marks = args.text("marks", "");
  options.sessionStartNs = static_cast<long long>(args.number("session-start", 0, true));
  options.claps = args.isSet("claps");
  const auto movies = args.positional();
  if (movies.size() > 1) usage("one movie only");
  if (!movies.empty()) options.movie = movies.front();
  if (options.movie.empty()) usage("no movie given");
  if (options.marks.empty() != (options.sessionStartNs == 0)) {
    usage("--marks and --session-start go together");
  }
  return options;
}

struct InputDeleter {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

// One decoded track: the video's frames (time, mean luma) or a sound track's samples (the larger
// magnitude of its channels) from the time of its first decoded sample.
struct Track {
  int streamIndex = -1;
  bool video = false;
  AVRational timeBase{};
  av::CodecContextPtr codec;
  std::vector<double> frameSeconds, frameLuma;  // video
  double rate = 0;                              // sound
  std::optional<double> firstSampleSeconds;     // sound
  std::vector<float> magnitude;                 // sound
  double nextSeconds = 0;                       // sound: where the next frame goes without a pts
  std::optional<PictureClapDetector> clapDetector;  // video, with --claps
  std::vector<double> claps;                        // video, with --claps: the claps' times
};

double meanLuma(const AVFrame& frame) {
  // Every 4th pixel of every 4th row of the first plane: plenty for a whole-screen change.
  double sum = 0;
  int64_t count = 0;
  for (int y = 0; y < frame.height; y += 4) {
    const uint8_t* row = frame.data[0] + static_cast<ptrdiff_t>(y) * frame.linesize[0];
    for (int x = 0; x < frame.width; x += 4) {
      sum += row[x];
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : 0;
}

float sampleMagnitude(const AVFrame& frame, int index) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  float peak = 0;
  for (int c = 0; c < channels; ++c) {
    float value = 0;
    switch (format) {
      case AV_SAMPLE_FMT_FLTP: value = reinterpret_cast<const float*>(frame.data[c])[index]; break;
      case AV_SAMPLE_FMT_FLT: value = reinterpret_cast<const float*>(frame.data[0])[index * channels + c]; break;
      case AV_SAMPLE_FMT_S16P: value = reinterpret_cast<const int16_t*>(frame.data[c])[index] / 32768.0f; break;
      case AV_SAMPLE_FMT_S16: value = reinterpret_cast<const int16_t*>(frame.data[0])[index * channels + c] / 32768.0f; break;
      default: return 0;
    }
    peak = std::max(peak, std::fabs(value));
  }
  return peak;
}

void take(Track& track, const AVFrame& frame) {
  const int64_t stamp = frame.best_effort_timestamp;
  const std::optional<double> seconds =
      stamp == AV_NOPTS_VALUE ? std::nullopt
                              : std::optional<double>(static_cast<double>(stamp) * av_q2d(track.timeBase));
  if (track.video) {
    if (!seconds) return;
    track.frameSeconds.push_back(*seconds);
    track.frameLuma.push_back(meanLuma(frame));
    if (track.clapDetector) {
      if (auto clap = track.clapDetector->feed(frame.data[0], frame.width, frame.height,
                                               frame.linesize[0], 1, *seconds))
        track.claps.push_back(*clap);
    }
    return;
  }
  const double start = seconds.value_or(track.nextSeconds);
  if (!track.firstSampleSeconds) {
    track.firstSampleSeconds = start;
    track.rate = frame.sample_rate;
  }
  // Samples go where their frame's time stamp says (a gap or an overlap is not expected here).
  const auto at = static_cast<int64_t>(std::llround((start - *track.firstSampleSeconds) * track.rate));
  if (at < 0) return;
  if (static_cast<int64_t>(track.magnitude.size()) < at) track.magnitude.resize(static_cast<size_t>(at), 0.0f);
  track.magnitude.resize(static_cast<size_t>(at));
  for (int i = 0; i < frame.nb_samples; ++i) track.magnitude.push_back(sampleMagnitude(frame, i));
  track.nextSeconds = start + frame.nb_samples / track.rate;
}

void drain(Track& track, AVFrame* frame) {
  while (avcodec_receive_frame(track.codec.get(), frame) >= 0) {
    take(track, *frame);
    av_frame_unref(frame);
  }
}

std::vector<double> flashOnsets(const Track& video) {
  std::vector<double> onsets;
  if (video.frameLuma.empty()) return onsets;
  const auto [low, high] = std::minmax_element(video.frameLuma.begin(), video.frameLuma.end());
  if (*high - *low < 40) return onsets;  // no flash at all
  const double threshold = (*low + *high) / 2;
  // Frames in presentation order (the decoder gives them so; sorted to be sure).
  std::vector<size_t> order(video.frameLuma.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return video.frameSeconds[a] < video.frameSeconds[b]; });
  bool bright = video.frameLuma[order[0]] >= threshold;
  for (size_t i = 1; i < order.size(); ++i) {
    const bool now = video.frameLuma[order[i]] >= threshold;
    if (now && !bright) onsets.push_back(video.frameSeconds[order[i]]);
    bright = now;
  }
  return onsets;
}

std::vector<double> clickOnsets(const Track& sound) {
  std::vector<double> onsets;
  if (sound.magnitude.empty() || !sound.firstSampleSeconds) return onsets;
  const float peak = *std::max_element(sound.magnitude.begin(), sound.magnitude.end());
  if (peak < 0.05f) return onsets;  // silence
  const float threshold = peak / 2;
  const auto quiet = static_cast<int64_t>(kClickQuietSeconds * sound.rate);
  int64_t lastLoud = -quiet - 1;
  for (int64_t i = 0; i < static_cast<int64_t>(sound.magnitude.size()); ++i) {
    if (sound.magnitude[static_cast<size_t>(i)] < threshold) continue;
    if (i - lastLoud > quiet) onsets.push_back(*sound.firstSampleSeconds + static_cast<double>(i) / sound.rate);
    lastLoud = i;
  }
  return onsets;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The least-squares line of values against times: its slope (per unit of time) and the slope's
// standard error, which tells a drift from the scatter of the flashes' phase against the frames.
struct Slope {
  double perSecond = 0;
  double standardError = 0;
};

Slope fitSlope(const std::vector<double>& times, const std::vector<double>& values) {
  const size_t n = values.size();
  if (n < 3 || times.size() != n) return {};
  double meanTime = 0, meanValue = 0;
  for (size_t i = 0; i < n; ++i) {
    meanTime += times[i];
    meanValue += values[i];
  }
  meanTime /= static_cast<double>(n);
  meanValue /= static_cast<double>(n);
  double stt = 0, stv = 0;
  for (size_t i = 0; i < n; ++i) {
    stt += (times[i] - meanTime) * (times[i] - meanTime);
    stv += (times[i] - meanTime) * (values[i] - meanValue);
  }
  if (stt <= 0) return {};
  Slope fit;
  fit.perSecond = stv / stt;
  double residuals = 0;
  for (size_t i = 0; i < n; ++i) {
    const double r = values[i] - meanValue - fit.perSecond * (times[i] - meanTime);
    residuals += r * r;
  }
  fit.standardError = std::sqrt(residuals / static_cast<double>(n - 2) / stt);
  return fit;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  av_log_set_level(AV_LOG_ERROR);

  AVFormatContext* opened = nullptr;
  if (avformat_open_input(&opened, options.movie.c_str(), nullptr, nullptr) < 0) {
    std::fprintf(stderr, "orbelline-syncread: cannot open %s\n", options.movie.c_str());
    return 1;
  }
  InputPtr input(opened);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) {
    std::fprintf(stderr, "orbelline-syncread: cannot read %s\n", options.movie.c_str());
    return 1;
  }

  std::vector<Track> tracks;
  std::vector<int> trackOfStream(input->nb_streams, -1);
  double periodSeconds = 0;
  bool haveVideo = false;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVStream* stream = input->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    if (type == AVMEDIA_TYPE_VIDEO && haveVideo) continue;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) continue;
    Track track;
    track.streamIndex = static_cast<int>(i);
    track.video = type == AVMEDIA_TYPE_VIDEO;
    track.timeBase = stream->time_base;
    track.codec.reset(avcodec_alloc_context3(decoder));
    if (!track.codec || avcodec_parameters_to_context(track.codec.get(), stream->codecpar) < 0 ||
        avcodec_open2(track.codec.get(), decoder, nullptr) < 0) {
      continue;
    }
    if (track.video) {
      haveVideo = true;
      if (options.claps) track.clapDetector.emplace();
      // The frame rate the movie was made at (the average rate also counts skipped slots).
      const AVRational rate = stream->r_frame_rate.num > 0 ? stream->r_frame_rate : stream->avg_frame_rate;
      periodSeconds = rate.num > 0 ? av_q2d(av_inv_q(rate)) : 0;
    }
    const double start = stream->start_time == AV_NOPTS_VALUE
                             ? 0
                             : static_cast<double>(stream->start_time) * av_q2d(stream->time_base);
    std::printf("stream=%u kind=%s startS=%.6f\n", i, track.video ? "video" : "sound", start);
    trackOfStream[i] = static_cast<int>(tracks.size());
    tracks.push_back(std::move(track));
  }
  if (!haveVideo) {
    std::fprintf(stderr, "orbelline-syncread: %s has no video track\n", options.movie.c_str());
    return 1;
  }

  av::PacketPtr packet = av::makePacket();
  av::FramePtr frame = av::makeFrame();
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    const int t = trackOfStream[static_cast<size_t>(packet->stream_index)];
    if (t >= 0 && avcodec_send_packet(tracks[static_cast<size_t>(t)].codec.get(), packet.get()) >= 0) {
      drain(tracks[static_cast<size_t>(t)], frame.get());
    }
    av_packet_unref(packet.get());
  }
  for (Track& track : tracks) {
    avcodec_send_packet(track.codec.get(), nullptr);
    drain(track, frame.get());
  }

  const Track& video = *std::find_if(tracks.begin(), tracks.end(), [](const Track& t) { return t.video; });
  const std::vector<double> flashes = options.claps ? video.claps : flashOnsets(video);
  if (!video.frameSeconds.empty()) {
    std::printf("firstFrameS=%.6f frames=%zu\n",
                *std::min_element(video.frameSeconds.begin(), video.frameSeconds.end()),
                video.frameSeconds.size());
  }

  std::vector<double> clicks;
  int soundNumber = 0;
  for (const Track& track : tracks) {
    if (track.video) continue;
    const std::vector<double> found = clickOnsets(track);
    std::printf("sound=%d firstSampleS=%.6f clicks=%zu\n", soundNumber,
                track.firstSampleSeconds.value_or(0), found.size());
    const bool chosen = options.sound ? *options.sound == soundNumber : found.size() > clicks.size();
    if (chosen) clicks = found;
    ++soundNumber;
  }

  const std::vector<Mark> marks = options.marks.empty() ? std::vector<Mark>{} : readMarks(options.marks);
  const double sessionStartNs = static_cast<double>(options.sessionStartNs);
  std::vector<double> soundErrors, pictureLags, residuals, recorderOffsets;
  std::vector<double> markedFrames;  // the flash times of the pairs matched with a mark
  std::vector<double> offsets, pairedFrames;
  for (double flash : flashes) {
    const auto nearest = std::min_element(clicks.begin(), clicks.end(), [&](double a, double b) {
      return std::fabs(a - flash) < std::fabs(b - flash);
    });
    if (nearest == clicks.end() || std::fabs(*nearest - flash) > kPairWindowSeconds) {
      std::printf("flash frameS=%.6f unpaired\n", flash);
      continue;
    }
    const double offsetMs = (*nearest - flash) * 1000;
    // The mark whose flash, counted from time 0, lies nearest to the flash found (the picture is
    // never early, so the nearest flash before it).
    const Mark* mark = nullptr;
    for (const Mark& m : marks) {
      const double at = (m.flashNs - sessionStartNs) * 1e-9;
      if (std::fabs(at - flash) < kPairWindowSeconds &&
          (!mark || std::fabs(at - flash) < std::fabs((mark->flashNs - sessionStartNs) * 1e-9 - flash))) {
        mark = &m;
      }
    }
    if (mark && mark->underflow) {
      // Not the recorder's error: the click itself was played late.
      std::printf("flash frameS=%.6f clickS=%.6f offsetMs=%+.2f left out (marker underflow)\n",
                  flash, *nearest, offsetMs);
      continue;
    }
    std::printf("pair=%zu frameS=%.6f clickS=%.6f offsetMs=%+.2f", offsets.size(), flash,
                *nearest, offsetMs);
    if (mark) {
      // The settled clock's play time where there is one (see the header).
      const double playedNs = mark->settledClickNs > 0 ? mark->settledClickNs : mark->clickNs;
      soundErrors.push_back((*nearest - (playedNs - sessionStartNs) * 1e-9) * 1000);
      pictureLags.push_back((flash - (mark->flashNs - sessionStartNs) * 1e-9) * 1000);
      residuals.push_back((playedNs - mark->flashNs) * 1e-6);
      recorderOffsets.push_back(soundErrors.back() - pictureLags.back());
      markedFrames.push_back(flash);
      std::printf(" soundErrorMs=%+.2f pictureLagMs=%+.2f markerResidualMs=%+.2f recorderOffsetMs=%+.2f",
                  soundErrors.back(), pictureLags.back(), residuals.back(), recorderOffsets.back());
    }
    std::printf("\n");
    offsets.push_back(offsetMs);
    pairedFrames.push_back(flash);
  }

  const double periodMs = periodSeconds * 1000;
  std::printf("periodMs=%.2f\npairs=%zu\nflashes=%zu\nclicks=%zu\n", periodMs, offsets.size(),
              flashes.size(), clicks.size());
  bool ok = static_cast<int>(offsets.size()) >= options.expect;
  if (!offsets.empty()) {
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    const double middle = -periodMs / 2;
    const double worst = std::fabs(*low - middle) > std::fabs(*high - middle) ? *low : *high;
    std::printf("medianMs=%+.2f\nminMs=%+.2f\nmaxMs=%+.2f\nspreadMs=%.2f\nworstMs=%+.2f\ndriftMs=%+.2f\n",
                median(offsets), *low, *high, *high - *low, worst, offsets.back() - offsets.front());
    // Each offset carries the flash's random phase against the frame grid (up to one period), so
    // the last-minus-first drift is that noisy; the least-squares line through all pairs, taken
    // from the first to the last flash, shows a real drift with far less of it.
    if (offsets.size() >= 3) {
      const double n = static_cast<double>(offsets.size());
      double st = 0, so = 0, stt = 0, sto = 0;
      for (size_t i = 0; i < offsets.size(); ++i) {
        st += pairedFrames[i];
        so += offsets[i];
        stt += pairedFrames[i] * pairedFrames[i];
        sto += pairedFrames[i] * offsets[i];
      }
      const double slope = (n * sto - st * so) / (n * stt - st * st);
      std::printf("fittedDriftMs=%+.2f\n", slope * (pairedFrames.back() - pairedFrames.front()));
    }
    ok = ok && *low >= options.minMs && *high <= options.maxMs;
  }
  auto summary = [](const char* name, const std::vector<double>& values) {
    if (values.empty()) return;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("%sMedianMs=%+.2f\n%sMinMs=%+.2f\n%sMaxMs=%+.2f\n", name, median(values), name, *low,
                name, *high);
  };
  summary("soundError", soundErrors);
  summary("markerResidual", residuals);
  summary("recorderOffset", recorderOffsets);
  // The sound's error carries no frame phase: its change from the first mark to the last is the
  // drift of the sound against the host clock, which the picture's frame grid keeps exactly.
  if (soundErrors.size() >= 2) std::printf("soundErrorDriftMs=%+.2f\n", soundErrors.back() - soundErrors.front());
  summary("pictureLag", pictureLags);

  // Long runs: the drift as a rate (the least-squares slope, per minute of the movie), and the
  // means per minute of the movie (by the flash's frame time).
  auto perMinute = [](const char* name, const std::vector<double>& times,
                      const std::vector<double>& values) {
    if (values.size() < 3 || values.size() != times.size()) return;
    const Slope fit = fitSlope(times, values);
    std::printf("%sDriftMsPerMinute=%+.3f\n", name, fit.perSecond * 60);
    std::printf("%sDriftStdErrMsPerMinute=%.3f\n", name, fit.standardError * 60);
  };
  perMinute("offset", pairedFrames, offsets);
  perMinute("soundError", markedFrames, soundErrors);
  perMinute("pictureLag", markedFrames, pictureLags);
  const auto minuteOf = [](double seconds) { return static_cast<int>(std::floor(seconds / 60)); };
  for (size_t from = 0, marked = 0; from < offsets.size();) {
    const int minute = minuteOf(pairedFrames[from]);
    size_t to = from;
    double offsetSum = 0;
    for (; to < offsets.size() && minuteOf(pairedFrames[to]) == minute; ++to) offsetSum += offsets[to];
    double errorSum = 0, lagSum = 0;
    size_t count = 0;
    for (; marked < markedFrames.size() && minuteOf(markedFrames[marked]) == minute; ++marked, ++count) {
      errorSum += soundErrors[marked];
      lagSum += pictureLags[marked];
    }
    std::printf("minute=%d pairs=%zu offsetMs=%+.2f", minute, to - from,
                offsetSum / static_cast<double>(to - from));
    if (count > 0) {
      std::printf(" soundErrorMs=%+.2f pictureLagMs=%+.2f", errorSum / static_cast<double>(count),
                  lagSum / static_cast<double>(count));
    }
    std::printf("\n");
    from = to;
  }
  if (!ok) std::printf("result=outside\n");
  return ok ? 0 : 1;
}
