// The Finalizer on real work movies: fragmented QuickTime movies with H.264 video and AAC sound
// tracks of chosen content, rates and start times, made with the ffmpeg tool. The finished files
// are checked by decoding them with FFmpeg.
#include "finishing/Finalizer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchEnv.h"

using namespace orbelline;
namespace fs = std::filesystem;

namespace {

constexpr double ceilingLinear = 0.8912509;  // -1 dBFS
constexpr int limiterDelayFrames = 144;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication instance(argc, argv);
  return instance;
}

struct SoundTrack {
  std::string expression;  // aevalsrc expression of one channel, t in seconds from its own start
  int rate = 48000;
  double startSeconds = 0;
  double seconds = 4;
};

// A work movie: 320x240 H.264 at 30 fps without B-frames, fragmented every 2 s, one AAC track per
// sound track (stereo, both channels alike).
void makeWorkMovie(const fs::path& path, double seconds, const std::vector<SoundTrack>& tracks) {
  std::ostringstream command;
  command << "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration="
          << seconds;
  for (const SoundTrack& track : tracks) {
    if (track.startSeconds != 0) command << " -itsoffset " << track.startSeconds;
    command << " -f lavfi -i 'aevalsrc=" << track.expression << "|" << track.expression
            << ":s=" << track.rate << ":d=" << track.seconds << "'";
  }
  command << " -map 0:v";
  for (size_t i = 0; i < tracks.size(); ++i) command << " -map " << i + 1 << ":a";
  command << " -c:v libx264 -preset ultrafast -bf 0 -g 60 -pix_fmt yuv420p -c:a aac -b:a 256k"
             " -movflags frag_keyframe+empty_moov+default_base_moof -frag_duration 2000000 -f mov '"
          << path.string() << "'";
  ASSERT_EQ(test::runShell(command.str()), 0) << command.str();
}

// The first sound track of a file, decoded by the ffmpeg tool to 48 kHz stereo, interleaved.
std::vector<float> decodeSound(const fs::path& path) {
  const std::string command = "ffmpeg -nostdin -v error -i '" + path.string() +
                              "' -map 0:a:0 -f f32le -ac 2 -ar 48000 -";
  std::vector<float> samples;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return samples;
  float block[4096];
  size_t count = 0;
  while ((count = fread(block, sizeof(float), std::size(block), pipe)) > 0) {
    samples.insert(samples.end(), block, block + count);
  }
  pclose(pipe);
  return samples;
}

struct VideoPacket {
  std::vector<uint8_t> bytes;
  double ptsSeconds = 0;
  bool key = false;
  friend bool operator==(const VideoPacket&, const VideoPacket&) = default;
};

std::vector<VideoPacket> videoPackets(const fs::path& path) {
  std::vector<VideoPacket> packets;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return packets;
  const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVPacket* packet = av_packet_alloc();
  while (stream >= 0 && av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == stream) {
      packets.push_back({std::vector<uint8_t>(packet->data, packet->data + packet->size),
                         packet->pts * av_q2d(format->streams[stream]->time_base),
                         (packet->flags & AV_PKT_FLAG_KEY) != 0});
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return packets;
}

int soundStreamCount(const fs::path& path) {
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
  avformat_find_stream_info(format, nullptr);
  int count = 0;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    count += format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
  }
  avformat_close_input(&format);
  return count;
}

struct Outcome {
  std::optional<std::string> error;  // absent: success
  std::vector<double> progress;
};

Outcome finalize(const fs::path& source, const fs::path& output) {
  app();
  Outcome outcome;
  auto task = [&]() -> QCoro::Task<> {
    try {
      co_await Finalizer::run(source, output, [&](double value) {
        EXPECT_TRUE(QCoreApplication::instance()->thread() == QThread::currentThread());
        outcome.progress.push_back(value);
      });
    } catch (const std::exception& error) {
      outcome.error = error.what();
    }
  };
  QCoro::waitFor(task());
  return outcome;
}

// Peak and RMS of both channels over [fromSeconds, toSeconds) of interleaved 48 kHz stereo.
struct Level {
  double peak = 0;
  double rms = 0;
};
Level level(const std::vector<float>& stereo, double fromSeconds, double toSeconds) {
  const size_t from = static_cast<size_t>(fromSeconds * 48000) * 2;
  const size_t to = std::min(stereo.size(), static_cast<size_t>(toSeconds * 48000) * 2);
  Level result;
  double sum = 0;
  for (size_t i = from; i < to; ++i) {
    result.peak = std::max(result.peak, std::fabs(static_cast<double>(stereo[i])));
    sum += static_cast<double>(stereo[i]) * stereo[i];
  }
  result.rms = to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
  return result;
}

double dB(double linear) { return 20 * std::log10(linear); }

// The lag (in frames, 0 ... maxLag) at which `later` best matches `earlier`, over the left
// channel from fromSeconds on.
int bestLag(const std::vector<float>& earlier, const std::vector<float>& later, double fromSeconds,
            double seconds, int maxLag) {
  const size_t from = static_cast<size_t>(fromSeconds * 48000);
  const size_t count = static_cast<size_t>(seconds * 48000);
  int best = -1;
  double bestScore = -1e300;
  for (int lag = 0; lag <= maxLag; ++lag) {
    double score = 0;
    for (size_t n = from; n < from + count; ++n) {
      const size_t m = n + static_cast<size_t>(lag);
      if (2 * m >= later.size() || 2 * n >= earlier.size()) break;
      score += static_cast<double>(earlier[2 * n]) * later[2 * m];
    }
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

// The first frame of the left channel at or after fromSeconds whose magnitude reaches threshold.
int64_t onsetFrame(const std::vector<float>& stereo, double fromSeconds, float threshold) {
  for (size_t n = static_cast<size_t>(fromSeconds * 48000); 2 * n < stereo.size(); ++n) {
    if (std::fabs(stereo[2 * n]) >= threshold) return static_cast<int64_t>(n);
  }
  return -1;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

const std::string noise = "0.5*(2*random(0)-1)";

}  // namespace

TEST(Finalizer, OneTrackComesThroughLimitedAndQuietSoundUnchanged) {
  struct Case {
    double amplitude;
    double expectedRms;
  } cases[] = {
      {1.0, ceilingLinear / std::sqrt(2.0)},  // full scale: held at the ceiling
      {0.25, 0.25 / std::sqrt(2.0)},          // below the ceiling: passes at its level
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amplitude);
    test::TempDir dir;
    const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
    makeWorkMovie(source, 3, {{std::to_string(c.amplitude) + "*sin(2*PI*1000*t)", 48000, 0, 3}});
    const Outcome outcome = finalize(source, output);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    const Level steady = level(decodeSound(output), 0.5, 2.5);
    EXPECT_NEAR(dB(steady.rms), dB(c.expectedRms), 0.3);
    EXPECT_LE(steady.peak, ceilingLinear * std::pow(10, 0.3 / 20));
  }
}

TEST(Finalizer, ThreeFullScaleTracksSumBeyondOneAndStayAtTheCeiling) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  // Three sources at full scale, at the rates a system tap and two microphones may have.
  makeWorkMovie(source, 4,
                {{"sin(2*PI*440*t)", 48000, 0, 4},
                 {"sin(2*PI*660*t)", 44100, 0, 4},
                 {"sin(2*PI*1000*t)", 32000, 0, 4}});
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<float> sound = decodeSound(output);
  const Level whole = level(sound, 0, 4);
  // The plain sum of three full-scale sines reaches far beyond 1.0; the limiter holds it at
  // -1 dBFS, apart from what AAC coding adds.
  const double overCeilingDb = dB(whole.peak) - dB(ceilingLinear);
  std::printf("finished peak %.4f (%.2f dBFS, %+.3f dB over the ceiling)\n", whole.peak,
              dB(whole.peak), overCeilingDb);
  EXPECT_LE(overCeilingDb, 0.3);
  EXPECT_GT(level(sound, 0.5, 3.5).rms, 0.3);  // loud: the sum is there, limited
}

TEST(Finalizer, FinishedSoundLies144FramesLaterAndLateTracksStayInPlace) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  // Track 1: noise from 1.0 to 1.5 s. Track 2 starts 2.5 s into the recording, with noise.
  makeWorkMovie(source, 4,
                {{"if(between(t\\,1\\,1.5)\\," + noise + "\\,0)", 48000, 0, 4},
                 {"0.3*(2*random(1)-1)", 44100, 2.5, 1.5}});
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<float> recorded = decodeSound(source);  // the first track only
  const std::vector<float> finished = decodeSound(output);
  EXPECT_EQ(bestLag(recorded, finished, 1.0, 0.5, 400), limiterDelayFrames);
  // The late track starts where it was recorded, and nothing of it plays earlier. (The ffmpeg
  // tool stores such a track's first time stamp one AAC frame late, hence the tolerance.)
  EXPECT_LT(level(finished, 1.7, 2.49).peak, 0.01);
  const int64_t lateOnset = onsetFrame(finished, 1.7, 0.05f);
  EXPECT_NEAR(static_cast<double>(lateOnset), 2.5 * 48000 + limiterDelayFrames, 0.025 * 48000);
}

TEST(Finalizer, ProgressRisesToOneAndEndsWithExactlyOneOne) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  makeWorkMovie(source, 4, {{"0.1*sin(2*PI*440*t)", 48000, 0, 4}});
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<double>& values = outcome.progress;
  ASSERT_GT(values.size(), 10u);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  EXPECT_GE(values.front(), 0.0);
  EXPECT_EQ(values.back(), 1.0);
  EXPECT_EQ(std::count(values.begin(), values.end(), 1.0), 1);
}

TEST(Finalizer, DurationZeroGivesOnlyTheFinalOne) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  makeWorkMovie(dir.path() / "full.mov", 1, {});
  // A movie whose video track holds no frame: its duration is 0.
  ASSERT_EQ(test::runShell("ffmpeg -nostdin -loglevel error -y -i '" +
                           (dir.path() / "full.mov").string() +
                           "' -map 0:v -frames:v 0 -c copy -movflags "
                           "frag_keyframe+empty_moov+default_base_moof -f mov '" +
                           source.string() + "'"),
            0);
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(outcome.progress, std::vector<double>{1.0});
}

TEST(Finalizer, VideoPacketsAreCopiedByteForByte) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  makeWorkMovie(source, 5, {{"0.2*sin(2*PI*440*t)", 48000, 0, 5}, {noise, 44100, 0, 5}});
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const std::vector<VideoPacket> recorded = videoPackets(source), finished = videoPackets(output);
  ASSERT_EQ(recorded.size(), 150u);
  ASSERT_EQ(finished.size(), recorded.size());
  for (size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(finished[i].bytes, recorded[i].bytes) << i;
    EXPECT_NEAR(finished[i].ptsSeconds, recorded[i].ptsSeconds, 1e-6) << i;
    EXPECT_EQ(finished[i].key, recorded[i].key) << i;
  }
  EXPECT_EQ(soundStreamCount(output), 1);
  // The index sits at the front: the movie box comes before the media data.
  const std::string bytes = fileBytes(output);
  EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

TEST(Finalizer, MovieWithoutSoundGivesVideoOnlyFileReplacingTheOutputAndKeepingTheSource) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  makeWorkMovie(source, 2, {});
  { std::ofstream(output) << "an older file"; }
  const std::string before = fileBytes(source);
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(fileBytes(source), before);
  EXPECT_EQ(soundStreamCount(output), 0);
  EXPECT_EQ(videoPackets(output).size(), 60u);
}

TEST(Finalizer, BrokenInputFailsWithItsErrorAndLeavesNoOutput) {
  test::TempDir dir;
  makeWorkMovie(dir.path() / "good.mov", 3, {{"0.2*sin(2*PI*440*t)", 48000, 0, 3}});
  const std::string good = fileBytes(dir.path() / "good.mov");
  // One sound packet in the middle overwritten: the decoder rejects it.
  std::string damaged = good;
  {
    FILE* probe = popen(("ffprobe -v error -select_streams a:0 -show_entries packet=pos,size -of "
                         "csv=p=0 '" + (dir.path() / "good.mov").string() + "' | sed -n 60p")
                            .c_str(),
                        "r");
    long position = 0, size = 0;
    ASSERT_EQ(fscanf(probe, "%ld,%ld", &size, &position), 2);
    pclose(probe);
    std::fill_n(damaged.begin() + position, size, '\xff');
  }
  const fs::path audioOnly = dir.path() / "audio.mov";
  ASSERT_EQ(test::runShell("ffmpeg -nostdin -loglevel error -y -i '" +
                           (dir.path() / "good.mov").string() + "' -map 0:a -c copy -f mov '" +
                           audioOnly.string() + "'"),
            0);
  struct Case {
    const char* name;
    std::string bytes;  // written as the source; empty: no source file
    std::string error;
    fs::path output;
  } cases[] = {
      {"not a movie", "GIF89a and then nothing a movie would hold", "Invalid data found when processing input", {}},
      {"missing", "", "No such file or directory", {}},
      {"no picture", fileBytes(audioOnly), "The recording has no picture.", {}},
      {"damaged sound packet", damaged, "Reading the recording failed.", {}},
      {"output folder missing", good, "The file cannot be written: " + (dir.path() / "no/out.mp4").string(),
       dir.path() / "no/out.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir.path() / "case.mov";
    const fs::path output = c.output.empty() ? dir.path() / "out.mp4" : c.output;
    fs::remove(source);
    if (!c.bytes.empty()) std::ofstream(source, std::ios::binary) << c.bytes;
    const Outcome outcome = finalize(source, output);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, c.error);
    EXPECT_TRUE(outcome.progress.empty() || outcome.progress.back() < 1.0);
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST(Finalizer, TruncatedMovieIsFinishedAsFarAsItCanBeRead) {
  test::TempDir dir;
  makeWorkMovie(dir.path() / "good.mov", 6, {{"0.2*sin(2*PI*440*t)", 48000, 0, 6}});
  const std::string good = fileBytes(dir.path() / "good.mov");
  const fs::path source = dir.path() / "cut.mov", output = dir.path() / "out.mp4";
  // A crash while recording leaves the file cut anywhere.
  for (double fraction : {0.5, 0.8, 0.97}) {
    SCOPED_TRACE(fraction);
    std::ofstream(source, std::ios::binary | std::ios::trunc)
        << good.substr(0, static_cast<size_t>(good.size() * fraction));
    const Outcome outcome = finalize(source, output);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    const size_t frames = videoPackets(output).size();
    EXPECT_GT(frames, 30u);
    EXPECT_LE(frames, 180u);
    if (fraction < 0.6) {
      EXPECT_LT(frames, 150u);
    }
    EXPECT_GT(level(decodeSound(output), 0.5, 1.5).rms, 0.1);
    EXPECT_EQ(outcome.progress.back(), 1.0);
  }
}

TEST(Finalizer, ToolPrintsProgressAndExitsNonZeroOnFailure) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov";
  makeWorkMovie(source, 1, {{"0.2*sin(2*PI*440*t)", 48000, 0, 1}});
  // The tool is built beside this test: build/src/ next to build/tests/.
  const std::string tool =
      (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src/orbelline-finalize")
          .string();
  const std::string log = (dir.path() / "log.txt").string();
  EXPECT_EQ(test::runShell(tool + " '" + source.string() + "' '" +
                           (dir.path() / "out.mp4").string() + "' >" + log + " 2>&1"),
            0);
  const std::string printed = fileBytes(log);
  EXPECT_NE(printed.find("progress 1.000\nfinished: "), std::string::npos) << printed;
  EXPECT_EQ(test::runShell(tool + " /nonexistent.mov '" + (dir.path() / "x.mp4").string() +
                           "' >" + log + " 2>&1"),
            1);
  EXPECT_EQ(fileBytes(log), "No such file or directory\n");
}
