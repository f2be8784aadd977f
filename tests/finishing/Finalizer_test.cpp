// The Finalizer on real work movies: written by the engine's MovieWriter (sound of chosen
// content, rates, start times and delays), or, for damaged and unusual movies, by the ffmpeg tool.
// The finished files are checked by decoding them with FFmpeg.
#include "finishing/Finalizer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "BenchEnv.h"
#include "MovieProbe.h"
#include "core/Tasks.h"
#include "engine/MovieWriter.h"
#include "finishing/FollowingFinalizer.h"

using namespace orbelline;
namespace fs = std::filesystem;

namespace {

constexpr double ceilingLinear = 0.8912509;  // -1 dBFS
constexpr int limiterDelayFrames = 144;

QCoreApplication& app() { return orbelline::test::application(); }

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

// One sound input of a work movie written by the MovieWriter.
struct Source {
  int rate = 48000;
  std::function<float(int64_t frame)> signal;  // both channels, by frame index of the source
  double firstSeconds = 0;  // session time of the source's first frame
  double delaySeconds = 0;  // added to every time stamp, as a picture delay is
  double gapFromSeconds = 0, gapToSeconds = 0;  // buffers starting in [from, to) are lost
};

// A work movie as the engine writes it: 320x240 at 30 fps, one sound track per source, sound in
// 480-frame buffers stamped with host-clock times, the session ending one frame after the last.
// From switchAtSeconds on the picture is another one altogether, as when the main picture switches
// between screen and camera.
void writeWorkMovie(const fs::path& path, double seconds, const std::vector<Source>& sources,
                    double switchAtSeconds = 1e9) {
  const MediaTime start(700'000'000'000, 1'000'000'000);
  const int fps = 30;
  auto writer = MovieWriter::create(path);
  auto video = writer->addVideoInput(videoTrackSettings(320, 240, fps));
  ASSERT_TRUE(video);
  std::vector<std::shared_ptr<WriterInput>> inputs;
  for (const Source& source : sources) {
    inputs.push_back(writer->addSoundInput(soundTrackSettings(source.rate)));
  }
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(start);
  std::vector<int64_t> next(sources.size(), 0);
  const int64_t slotCount = static_cast<int64_t>(seconds * fps);
  for (int64_t k = 0; k < slotCount; ++k) {
    auto frame = video->pixelBufferPool()->acquire();
    const bool switched = static_cast<double>(k) / fps >= switchAtSeconds;
    for (int y = 0; y < frame->height; ++y) {
      uint8_t* row = frame->planes[0] + static_cast<size_t>(y) * frame->strides[0];
      for (int x = 0; x < frame->width; ++x) {
        if (switched) {
          row[4 * x + 0] = static_cast<uint8_t>((x * 7) ^ (y * 13) ^ k);
          row[4 * x + 1] = static_cast<uint8_t>(((x / 16) + (y / 16)) % 2 ? 220 : 30);
          row[4 * x + 2] = static_cast<uint8_t>(y * 2 + k);
        } else {
          row[4 * x + 0] = static_cast<uint8_t>(x + 3 * k);
          row[4 * x + 1] = static_cast<uint8_t>(y - k);
          row[4 * x + 2] = static_cast<uint8_t>(x ^ y);
        }
        row[4 * x + 3] = 255;
      }
    }
    ASSERT_TRUE(video->appendPixelBuffer(frame, start + MediaTime(k, fps)));
    for (size_t s = 0; s < sources.size(); ++s) {
      const Source& source = sources[s];
      const int64_t block = source.rate / 100;
      while (source.firstSeconds + static_cast<double>(next[s]) / source.rate <
             static_cast<double>(k + 1) / fps) {
        const MediaTime pts = start + MediaTime::fromSeconds(source.firstSeconds + source.delaySeconds, 48000) +
                              MediaTime(next[s], source.rate);
        auto buffer = AudioSampleBuffer::make(AudioFormat::planarFloat(source.rate, 2), block, pts);
        for (int64_t i = 0; i < block; ++i) {
          buffer->floats(0)[i] = buffer->floats(1)[i] = source.signal(next[s] + i);
        }
        const double at = source.firstSeconds + static_cast<double>(next[s]) / source.rate;
        if (at < source.gapFromSeconds || at >= source.gapToSeconds) {
          while (!inputs[s]->isReadyForMoreMediaData()) std::this_thread::yield();
          ASSERT_TRUE(inputs[s]->appendSampleBuffer(buffer));
        }
        next[s] += block;
      }
    }
  }
  writer->endSession(start + MediaTime(slotCount, fps));
  video->markAsFinished();
  for (auto& input : inputs) input->markAsFinished();
  std::mutex mutex;
  std::condition_variable signal;
  bool done = false;
  writer->finishWriting([&] {
    std::lock_guard lock(mutex);
    done = true;
    signal.notify_all();
  });
  std::unique_lock lock(mutex);
  signal.wait(lock, [&] { return done; });
  ASSERT_EQ(writer->status(), WriterStatus::completed);
}

std::function<float(int64_t)> sine(double frequency, int rate, double amplitude = 1.0) {
  return [=](int64_t n) {
    return static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(n) / rate));
  };
}

// White noise of the given amplitude, the same for the same frame index.
std::function<float(int64_t)> noiseFrom(int64_t firstFrame, double amplitude = 0.5) {
  return [=](int64_t n) {
    if (n < firstFrame) return 0.0f;
    uint64_t x = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    return static_cast<float>(amplitude * (static_cast<double>(x & 0xFFFFFF) / 0x800000 - 1.0));
  };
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

// Peak and RMS over [fromSeconds, toSeconds) of one channel decoded on its time line.
struct Level {
  double peak = 0;
  double rms = 0;
};
Level level(const test::DecodedSound& sound, double fromSeconds, double toSeconds) {
  const auto& x = sound.samples;
  const size_t from = static_cast<size_t>(fromSeconds * sound.rate);
  const size_t to = std::min(x.size(), static_cast<size_t>(toSeconds * sound.rate));
  Level result;
  double sum = 0;
  for (size_t i = from; i < to; ++i) {
    result.peak = std::max(result.peak, std::fabs(static_cast<double>(x[i])));
    sum += static_cast<double>(x[i]) * x[i];
  }
  result.rms = to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
  return result;
}

// The peak of a whole track over both channels.
double peakOfBothChannels(const fs::path& path) {
  return std::max(level(test::decodeSound(path, 0, 0), 0, 1e6).peak,
                  level(test::decodeSound(path, 0, 1), 0, 1e6).peak);
}

double dB(double linear) { return 20 * std::log10(linear); }

// The lag (in frames, 0 ... maxLag) at which `later` best matches `earlier` over a window.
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
      if (m >= later.size() || n >= earlier.size()) break;
      score += static_cast<double>(earlier[n]) * later[m];
    }
    if (score > bestScore) {
      bestScore = score;
      best = lag;
    }
  }
  return best;
}

// The first frame at or after fromSeconds whose magnitude reaches threshold.
int64_t onsetFrame(const std::vector<float>& samples, double fromSeconds, float threshold) {
  for (size_t n = static_cast<size_t>(fromSeconds * 48000); n < samples.size(); ++n) {
    if (std::fabs(samples[n]) >= threshold) return static_cast<int64_t>(n);
  }
  return -1;
}

std::string fileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// One packet of a finished file, as a player gets it.
struct PacketRecord {
  int stream = 0;
  int size = 0;
  int64_t pts = 0, dts = 0, duration = 0;
  int flags = 0;
  uint64_t checksum = 0;  // FNV-1a of the data
  friend bool operator==(const PacketRecord&, const PacketRecord&) = default;
};

std::vector<PacketRecord> packetRecords(const fs::path& path) {
  std::vector<PacketRecord> records;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return records;
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    uint64_t sum = 1469598103934665603ull;
    for (int i = 0; i < packet->size; ++i) sum = (sum ^ packet->data[i]) * 1099511628211ull;
    records.push_back({packet->stream_index, packet->size, packet->pts, packet->dts,
                       packet->duration, packet->flags, sum});
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return records;
}

// A following run over `source` as a writer would produce it: the bytes appear at `workMovie`
// piece by piece (cut anywhere, not at fragment ends) while the run follows, then the movie is
// marked complete and the run finishes into `output`. Nothing may lie at output before that.
Outcome follow(const fs::path& source, const fs::path& workMovie, const fs::path& output,
               FollowingFinalizer::Options options = {}) {
  app();
  std::ofstream(workMovie, std::ios::binary | std::ios::trunc).flush();
  auto follower = FollowingFinalizer::start(workMovie, std::move(options));
  std::atomic<bool> written{false};
  std::thread writer([&] {
    const std::string bytes = fileBytes(source);
    std::ofstream file(workMovie, std::ios::binary | std::ios::app);
    constexpr size_t piece = 48 * 1024 + 7;
    for (size_t at = 0; at < bytes.size(); at += piece) {
      file.write(bytes.data() + at, static_cast<std::streamsize>(std::min(piece, bytes.size() - at)));
      file.flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    written = true;
  });
  Outcome outcome;
  auto task = [&]() -> QCoro::Task<> {
    while (!written) co_await sleepFor(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(output));
    try {
      QCoro::Task<> finishing = follower->finish(output, [&](double value) {
        outcome.progress.push_back(value);
      });
      co_await std::move(finishing);
    } catch (const std::exception& error) {
      outcome.error = error.what();
    }
  };
  QCoro::waitFor(task());
  writer.join();
  EXPECT_FALSE(fs::exists(follower->buildingPath()));
  return outcome;
}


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
    writeWorkMovie(source, 3, {{48000, sine(1000, 48000, c.amplitude)}});
    const Outcome outcome = finalize(source, output);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    const Level steady = level(test::decodeSound(output, 0, 0), 0.5, 2.5);
    EXPECT_NEAR(dB(steady.rms), dB(c.expectedRms), 0.3);
    EXPECT_LE(dB(peakOfBothChannels(output)), dB(ceilingLinear) + 0.3);
  }
}

TEST(Finalizer, ThreeFullScaleTracksSumBeyondOneAndStayAtTheCeiling) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  // Three sources at full scale, at the rates a system tap and two microphones may have.
  writeWorkMovie(source, 4,
                 {{48000, sine(440, 48000)}, {44100, sine(660, 44100)}, {32000, sine(1000, 32000)}});
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // The plain sum of the three reaches far beyond 1.0; the limiter holds it at -1 dBFS, apart
  // from what AAC coding adds.
  const double peak = peakOfBothChannels(output);
  const double overCeilingDb = dB(peak) - dB(ceilingLinear);
  std::printf("finished peak %.4f (%.2f dBFS, %+.3f dB over the ceiling)\n", peak, dB(peak),
              overCeilingDb);
  EXPECT_LE(overCeilingDb, 0.3);
  EXPECT_GT(level(test::decodeSound(output, 0, 0), 0.5, 3.5).rms, 0.3);  // the sum is there
}

TEST(Finalizer, FinishedSoundLies144FramesLaterAndLateTracksStayInPlace) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  // Source 1: noise from 1.0 to 1.5 s. Source 2 (44.1 kHz) starts 2.5 s into the recording and is
  // shifted by a picture delay of 0.12 s.
  const auto burst = noiseFrom(48000);
  writeWorkMovie(source, 4,
                 {{48000, [&](int64_t n) { return n < 72000 ? burst(n) : 0.0f; }},
                  {44100, noiseFrom(0, 0.3), 2.5, 0.12}});
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const auto recorded = test::decodeSound(source, 0, 0);
  const auto finished = test::decodeSound(output, 0, 0);
  ASSERT_EQ(finished.rate, 48000);
  EXPECT_EQ(bestLag(recorded.samples, finished.samples, 1.0, 0.5, 400), limiterDelayFrames);
  // The late source starts where it was recorded, and nothing of it plays earlier.
  EXPECT_LT(level(finished, 1.7, 2.6).peak, 0.01);
  const int64_t lateOnset = onsetFrame(finished.samples, 1.7, 0.05f);
  EXPECT_NEAR(static_cast<double>(lateOnset), 2.62 * 48000 + limiterDelayFrames, 48);
}

TEST(Finalizer, GapInATrackStaysSilentAndTheSoundAfterItKeepsItsTime) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  // Sound lost from 1.0 to 1.5 s (a capture that stalled); the tone's phase runs on meanwhile.
  writeWorkMovie(source, 3, {{48000, sine(1000, 48000, 0.5), 0, 0, 1.0, 1.5}});
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const auto finished = test::decodeSound(output, 0, 0);
  EXPECT_LT(level(finished, 1.05, 1.45).peak, 0.01);
  EXPECT_NEAR(level(finished, 0.2, 0.95).rms, 0.5 / std::sqrt(2.0), 0.02);
  // After the gap every sample is where the source put it, 144 frames later.
  double worst = 0;
  for (int64_t n = 76800; n < 81600; ++n) {  // 1.6 to 1.7 s
    const double expected = 0.5 * std::sin(2 * M_PI * 1000 * static_cast<double>(n - limiterDelayFrames) / 48000);
    worst = std::max(worst, std::fabs(finished.samples[n] - expected));
  }
  EXPECT_LT(worst, 0.05);
}

TEST(Finalizer, SoundIsSeamlessWhereTheEncoderChunksMeet) {
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov", output = dir.path() / "out.mp4";
  writeWorkMovie(source, 11.5, {{48000, sine(1000, 48000, 0.5)}});
  const Outcome outcome = finalize(source, output);
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const auto finished = test::decodeSound(output, 0, 0);
  // A steady 1 kHz tone repeats every 48 frames; anything else is a coding error. Where the first
  // chunk ends (470 AAC frames, plus the limiter's delay) it must be as small as anywhere.
  auto worstError = [&](int64_t from, int64_t to) {
    double worst = 0;
    for (int64_t n = from; n < to; ++n) {
      worst = std::max(worst, std::fabs(static_cast<double>(finished.samples[n]) - finished.samples[n - 48]));
    }
    return worst;
  };
  const int64_t seam = 470 * 1024 + limiterDelayFrames;
  ASSERT_GT(static_cast<int64_t>(finished.samples.size()), seam + 48000);
  const double atSeam = worstError(seam - 4096, seam + 4096);
  const double elsewhere = worstError(48000, 48000 + 8192);
  EXPECT_LT(atSeam, 0.005);
  EXPECT_LT(atSeam, 3 * elsewhere + 0.001);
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
  writeWorkMovie(source, 5, {{48000, sine(440, 48000, 0.2)}, {44100, noiseFrom(0)}});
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
      // The platform's reason, not our own text.
      {"output folder missing", good, "No such file or directory", dir.path() / "no/out.mp4"},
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

TEST(Finalizer, FuzzFindingsEndInAnErrorOrAFile) {
  // Inputs the fuzz target found slow (FFmpeg's movie parser takes seconds on them): each run must
  // still end, with a file or an error, and never crash.
  const fs::path folder = test::scriptsDir().parent_path() / "fuzz/regressions";
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    SCOPED_TRACE(entry.path().filename().string());
    test::TempDir dir;
    const Outcome outcome = finalize(entry.path(), dir.path() / "out.mp4");
    EXPECT_EQ(fs::exists(dir.path() / "out.mp4"), !outcome.error);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

TEST(Finalizer, TruncatedMovieIsFinishedAsFarAsItCanBeRead) {
  test::TempDir dir;
  writeWorkMovie(dir.path() / "good.mov", 6, {{48000, sine(440, 48000, 0.2)}});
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
    EXPECT_GT(level(test::decodeSound(output, 0, 0), 0.5, 1.5).rms, 0.1);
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

TEST(Finalizer, FollowingTheRecordingGivesTheSamePacketsAsAfterTheFact) {
  struct Case {
    const char* name;
    double seconds;
    std::vector<Source> sources;
    double switchAtSeconds = 1e9;
    FollowingFinalizer::Options options;
  };
  const auto sleepEach = [](int ms) {
    return FollowingFinalizer::Options{[ms] { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }};
  };
  const Case cases[] = {
      {"one sound track", 6.5, {{48000, sine(440, 48000, 0.7)}}},
      {"three sound tracks",
       6.5,
       {{48000, sine(440, 48000, 0.9)},
        {44100, noiseFrom(0, 0.5), 0.4},
        {16000, sine(1000, 16000, 0.8), 0, 0.12, 2.0, 2.6}}},
      {"no sound", 5, {}},
      {"shorter than one fragment", 1.2, {{48000, sine(440, 48000, 0.5)}}},
      {"main picture switch in the middle", 6, {{48000, sine(300, 48000, 0.5)}}, 3.0},
      // Far slower than the bytes come in: the run falls behind and catches up after the stop.
      {"following run falls behind", 6.5, {{48000, noiseFrom(0, 0.9)}}, 1e9, sleepEach(8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path source = dir.path() / "work.mov";
    writeWorkMovie(source, c.seconds, c.sources, c.switchAtSeconds);
    const fs::path afterwards = dir.path() / "afterwards.mp4", followed = dir.path() / "followed.mp4";
    const Outcome reference = finalize(source, afterwards);
    ASSERT_FALSE(reference.error) << *reference.error;
    fs::create_directories(dir.path() / "recording");
    const Outcome outcome = follow(source, dir.path() / "recording" / "work.mov", followed, c.options);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), 1.0);
    EXPECT_EQ(std::count(outcome.progress.begin(), outcome.progress.end(), 1.0), 1);
    const auto expected = packetRecords(afterwards);
    ASSERT_GT(expected.size(), 30u);
    EXPECT_EQ(soundStreamCount(followed), c.sources.empty() ? 0 : 1);
    EXPECT_TRUE(packetRecords(followed) == expected)
        << packetRecords(followed).size() << " packets against " << expected.size();
  }
}

TEST(Finalizer, AbandonedFollowingRunLeavesNothing) {
  app();
  test::TempDir dir;
  const fs::path source = dir.path() / "work.mov";
  writeWorkMovie(source, 6, {{48000, sine(440, 48000, 0.5)}});
  const fs::path growing = dir.path() / "growing.mov";
  // Most of the movie written, as when the recording fails.
  const std::string bytes = fileBytes(source);
  std::ofstream(growing, std::ios::binary) << bytes.substr(0, bytes.size() * 3 / 4);
  fs::path building;
  {
    FollowingFinalizer::Options options;
    options.background = false;  // on a busy machine an idle-class run may not begin in time
    auto follower = FollowingFinalizer::start(growing, options);
    building = follower->buildingPath();
    for (int i = 0; i < 150 && !fs::exists(building); ++i) {
      QCoro::waitFor(sleepFor(std::chrono::milliseconds(20)));
    }
    ASSERT_TRUE(fs::exists(building));  // the run has begun the file, and waits for more
    follower->cancel();
  }
  for (int i = 0; i < 100 && fs::exists(building); ++i) {
    QCoro::waitFor(sleepFor(std::chrono::milliseconds(20)));
  }
  EXPECT_FALSE(fs::exists(building));
}
