#include "engine/MovieWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "BenchEnv.h"
#include "MovieProbe.h"

namespace orbelline {
namespace {

using test::decodeSound;
using test::probeMovie;

const MediaTime kStart(500'000'000'000, 1'000'000'000);  // host time of the first frame

void paint(PixelBuffer& frame, int index) {
  for (int y = 0; y < frame.height; ++y) {
    uint8_t* row = frame.planes[0] + static_cast<size_t>(y) * frame.strides[0];
    for (int x = 0; x < frame.width; ++x) {
      row[4 * x + 0] = static_cast<uint8_t>(x + 3 * index);
      row[4 * x + 1] = static_cast<uint8_t>(y * 2 - index);
      row[4 * x + 2] = static_cast<uint8_t>((x ^ y) + index);
      row[4 * x + 3] = 255;
    }
  }
}

// A stereo tone buffer of `frames` frames at `rate`, stamped at pts; phase continues over buffers.
// Silent before frame `from`.
AudioSampleBufferRef tone(double frequency, int rate, int64_t firstFrame, int64_t frames,
                          MediaTime pts, double amplitude = 0.5, int64_t from = INT64_MIN) {
  auto buffer = AudioSampleBuffer::make(AudioFormat::planarFloat(rate, 2), frames, pts);
  for (int c = 0; c < 2; ++c) {
    float* out = buffer->floats(c);
    for (int64_t i = 0; i < frames; ++i) {
      out[i] = firstFrame + i < from
                   ? 0.0f
                   : static_cast<float>(amplitude *
                                        std::sin(2 * M_PI * frequency * (firstFrame + i) / rate));
    }
  }
  return buffer;
}

struct Finished {
  std::mutex mutex;
  std::condition_variable signal;
  bool done = false;
  void wait() {
    std::unique_lock lock(mutex);
    signal.wait(lock, [&] { return done; });
  }
};

void finish(MovieWriter& writer) {
  Finished finished;
  writer.finishWriting([&] {
    std::lock_guard lock(finished.mutex);
    finished.done = true;
    finished.signal.notify_all();
  });
  finished.wait();
}

// Writes `seconds` of 640x360 at 30 fps with a system track (1 kHz from 0.25 s, a gap from 1.0 s
// to 1.5 s, buffers that begin 0.5 s before the session) and a 44.1 kHz microphone track (440 Hz)
// delayed by 0.12 s; slot 45 gets no frame.
std::filesystem::path writeMovie(const std::filesystem::path& dir, double seconds) {
  const auto path = dir / "work.mov";
  auto writer = MovieWriter::create(path);
  const int fps = 30;
  auto video = writer->addVideoInput(videoTrackSettings(640, 360, fps));
  auto system = writer->addSoundInput(soundTrackSettings(48000));
  auto mic = writer->addSoundInput(soundTrackSettings(44100));
  EXPECT_TRUE(video && system && mic);
  EXPECT_TRUE(writer->startWriting());
  EXPECT_EQ(writer->status(), WriterStatus::writing);
  writer->startSession(kStart);

  const int64_t lastSlot = static_cast<int64_t>(seconds * fps) - 1;
  int64_t systemFrame = -24000;  // 0.5 s before the session
  int64_t micFrame = 0;
  const MediaTime micDelay = MediaTime::fromSeconds(0.12, 48000);
  for (int64_t k = 0; k <= lastSlot; ++k) {
    if (k != 45) {
      auto frame = video->pixelBufferPool()->acquire();
      paint(*frame, static_cast<int>(k));
      EXPECT_TRUE(video->appendPixelBuffer(frame, kStart + MediaTime(k, fps)));
    }
    // Sound up to the end of this slot, in 1024-frame blocks with ±3 ms of stamp jitter, except
    // for the two blocks that set the time line (the one straddling the start and the first
    // after the gap), which carry their true times.
    const int64_t until = (k + 1) * 48000 / fps;
    while (systemFrame < until) {
      const int64_t block = (systemFrame + 24000) / 1024;
      const int64_t jitter = (block == 23 || block == 94) ? 0 : block % 3 - 1;
      const MediaTime pts = kStart + MediaTime(systemFrame + jitter * 144, 48000);
      const bool inGap = systemFrame >= 48000 && systemFrame < 72000;
      if (!inGap) {
        auto buffer = tone(1000, 48000, systemFrame, 1024, pts, 0.5, 12000);
        while (!system->isReadyForMoreMediaData()) std::this_thread::yield();
        EXPECT_TRUE(system->appendSampleBuffer(buffer));
      }
      systemFrame += 1024;
    }
    const int64_t micUntil = (k + 1) * 44100 / fps;
    while (micFrame < micUntil) {
      const MediaTime pts = kStart + MediaTime(micFrame, 44100) + micDelay;
      while (!mic->isReadyForMoreMediaData()) std::this_thread::yield();
      EXPECT_TRUE(mic->appendSampleBuffer(tone(440, 44100, micFrame, 441, pts)));
      micFrame += 441;
    }
  }
  writer->endSession(kStart + MediaTime(lastSlot + 1, fps));
  video->markAsFinished();
  system->markAsFinished();
  mic->markAsFinished();
  EXPECT_FALSE(system->isReadyForMoreMediaData());
  finish(*writer);
  EXPECT_EQ(writer->status(), WriterStatus::completed);
  EXPECT_FALSE(writer->error().has_value());
  return path;
}

TEST(MovieWriter, WritesTheTrackLayoutWithSoundOnItsTimeLine) {
  test::TempDir dir;
  const auto path = writeMovie(dir.path(), 3.0);
  const auto facts = probeMovie(path);
  ASSERT_TRUE(facts.opened) << facts.error;
  ASSERT_EQ(facts.streams.size(), 3u);

  const auto& video = facts.streams[0];
  EXPECT_TRUE(video.video);
  EXPECT_EQ(video.codec, "h264");
  EXPECT_EQ(video.profile, "High");
  EXPECT_EQ(video.width, 640);
  EXPECT_EQ(video.height, 360);
  EXPECT_EQ(video.packets, 89);  // 90 slots, one without a frame
  EXPECT_EQ(video.keyPackets, 2);  // slots 0 and 60
  EXPECT_NEAR(video.startSeconds, 0.0, 1e-6);
  EXPECT_NEAR(facts.streamEnds[0], 3.0, 1e-3);  // one frame after the last slot
  EXPECT_EQ(video.colorPrimaries, "bt709");
  EXPECT_EQ(video.colorTransfer, "bt709");

  const auto& system = facts.streams[1];
  EXPECT_EQ(system.codec, "aac");
  EXPECT_EQ(system.sampleRate, 48000);
  EXPECT_EQ(system.channels, 2);
  const auto& mic = facts.streams[2];
  EXPECT_EQ(mic.codec, "aac");
  EXPECT_EQ(mic.sampleRate, 44100);
  EXPECT_EQ(mic.channels, 2);
  // Sound is cut at the session end.
  EXPECT_NEAR(system.containerEndSeconds, 3.0, 1e-3);
  EXPECT_NEAR(mic.containerEndSeconds, 3.0, 1e-3);
  EXPECT_NEAR(video.containerEndSeconds, 3.0, 1e-3);

  const auto systemSound = decodeSound(path, 0, 0);
  ASSERT_EQ(systemSound.rate, 48000);
  EXPECT_LT(test::rmsLevel(systemSound, 0.0, 0.24), 0.01);  // silence before 0.25 s
  EXPECT_GT(test::toneLevel(systemSound, 1000, 0.3, 0.95), 0.3);
  EXPECT_LT(test::rmsLevel(systemSound, 1.05, 1.45), 0.01);  // the gap stays silent
  EXPECT_GT(test::toneLevel(systemSound, 1000, 1.55, 2.95), 0.3);
  // The tone starts at 0.25 s to the sample (give or take the codec's smearing).
  size_t onset = 0;
  while (onset < systemSound.samples.size() && std::fabs(systemSound.samples[onset]) < 0.1) ++onset;
  EXPECT_NEAR(static_cast<double>(onset), 12000.0, 48.0);
  // After the gap the phase continues as in the source: the samples line up with the tone.
  double error = 0;
  for (int64_t i = 80000; i < 80480; ++i) {
    error = std::max(error, std::fabs(systemSound.samples[i] - 0.5 * std::sin(2 * M_PI * 1000 * i / 48000.0)));
  }
  EXPECT_LT(error, 0.05);

  // The microphone's first sample lands 0.12 s after the start.
  const auto micSound = decodeSound(path, 1, 0);
  ASSERT_EQ(micSound.rate, 44100);
  EXPECT_LT(test::rmsLevel(micSound, 0.0, 0.115), 0.01);
  EXPECT_GT(test::toneLevel(micSound, 440, 0.2, 2.9), 0.3);
  size_t micOnset = 0;
  while (micOnset < micSound.samples.size() && std::fabs(micSound.samples[micOnset]) < 0.02) ++micOnset;
  EXPECT_NEAR(static_cast<double>(micOnset), 0.12 * 44100, 48.0);
}

TEST(MovieWriter, ResamplesSourcesAbove48kHz) {
  test::TempDir dir;
  const auto path = dir.path() / "hi.mov";
  auto writer = MovieWriter::create(path);
  auto video = writer->addVideoInput(videoTrackSettings(320, 240, 30));
  const SoundTrackSettings settings = soundTrackSettings(96000);
  ASSERT_EQ(settings.sampleRate, 48000);
  auto sound = writer->addSoundInput(settings);
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(kStart);
  for (int k = 0; k < 30; ++k) {
    auto frame = video->pixelBufferPool()->acquire();
    paint(*frame, k);
    ASSERT_TRUE(video->appendPixelBuffer(frame, kStart + MediaTime(k, 30)));
  }
  for (int64_t f = 0; f < 96000; f += 2048) {
    while (!sound->isReadyForMoreMediaData()) std::this_thread::yield();
    ASSERT_TRUE(sound->appendSampleBuffer(tone(1000, 96000, f, 2048, kStart + MediaTime(f, 96000))));
  }
  writer->endSession(kStart + MediaTime(1, 1));
  finish(*writer);
  ASSERT_EQ(writer->status(), WriterStatus::completed);
  const auto facts = probeMovie(path);
  ASSERT_EQ(facts.streams.size(), 2u);
  EXPECT_EQ(facts.streams[1].sampleRate, 48000);
  const auto decoded = decodeSound(path, 0, 0);
  EXPECT_GT(test::toneLevel(decoded, 1000, 0.1, 0.9), 0.3);
}

TEST(MovieWriter, KeepsTheSoundOfASourceOffTheHostClockOnItsStamps) {
  // A device 500 ppm fast: its buffers' stamps (host time) advance by less than their frames.
  // Written back to back its sound would come 9 ms late at 18 s; stretched by the writer, a tone
  // that starts there lands within 2 ms of its stamp, with no gap or cut on the way.
  constexpr double kPpm = 500;
  test::TempDir dir;
  const auto path = dir.path() / "drift.mov";
  auto writer = MovieWriter::create(path);
  auto video = writer->addVideoInput(videoTrackSettings(320, 240, 30));
  auto sound = writer->addSoundInput(soundTrackSettings(48000));
  ASSERT_TRUE(writer->startWriting());
  writer->startSession(kStart);
  const int64_t onsetFrame = 18 * 48000;
  const auto stampOf = [&](int64_t frame) {
    return kStart + MediaTime::fromNanoseconds(static_cast<int64_t>(
                        std::llround(static_cast<double>(frame) * 1e9 / (48000 * (1 + kPpm * 1e-6)))));
  };
  int64_t frame = 0;
  for (int k = 0; k < 20 * 30; ++k) {
    auto picture = video->pixelBufferPool()->acquire();
    paint(*picture, k);
    ASSERT_TRUE(video->appendPixelBuffer(picture, kStart + MediaTime(k, 30)));
    while ((stampOf(frame) - kStart).seconds() < (k + 1) / 30.0) {
      while (!sound->isReadyForMoreMediaData()) std::this_thread::yield();
      ASSERT_TRUE(sound->appendSampleBuffer(tone(1000, 48000, frame, 1024, stampOf(frame), 0.5, onsetFrame)));
      frame += 1024;
    }
  }
  writer->endSession(kStart + MediaTime(20, 1));
  finish(*writer);
  ASSERT_EQ(writer->status(), WriterStatus::completed);
  const auto decoded = decodeSound(path, 0, 0);
  size_t onset = 0;
  while (onset < decoded.samples.size() && std::fabs(decoded.samples[onset]) < 0.1) ++onset;
  const double expectedSeconds = (stampOf(onsetFrame) - kStart).seconds();
  EXPECT_NEAR(static_cast<double>(onset) / 48000, expectedSeconds, 0.002);
  // On the host clock the device's 1 kHz plays 500 ppm high; it comes through whole.
  EXPECT_GT(test::toneLevel(decoded, 1000 * (1 + kPpm * 1e-6), expectedSeconds + 0.05, 19.9), 0.3);
}

TEST(MovieWriter, RefusesAppendsOutsideTheSessionAndTimesThatDoNotAdvance) {
  test::TempDir dir;
  auto writer = MovieWriter::create(dir.path() / "r.mov");
  auto video = writer->addVideoInput(videoTrackSettings(320, 240, 30));
  auto sound = writer->addSoundInput(soundTrackSettings(48000));
  auto frame = video->pixelBufferPool()->acquire();
  paint(*frame, 0);
  EXPECT_FALSE(video->isReadyForMoreMediaData());  // not writing yet
  ASSERT_TRUE(writer->startWriting());
  EXPECT_FALSE(video->appendPixelBuffer(frame, kStart));  // no session yet
  EXPECT_FALSE(sound->appendSampleBuffer(tone(1000, 48000, 0, 1024, kStart)));
  writer->startSession(kStart);
  EXPECT_TRUE(video->appendPixelBuffer(frame, kStart));
  EXPECT_FALSE(video->appendPixelBuffer(frame, kStart));  // same slot again
  EXPECT_FALSE(video->appendPixelBuffer(PixelBuffer::allocate(PixelFormat::bgra, 16, 16),
                                        kStart + MediaTime(1, 30)));  // wrong size
  EXPECT_TRUE(sound->appendSampleBuffer(tone(1000, 48000, 0, 1024, kStart)));
  // Buffers the track cannot use are dropped and counted; the writer goes on writing.
  const AudioSampleBufferRef unusable[] = {
      AudioSampleBuffer::make(AudioFormat{48000, 2, SampleType::int16, true}, 1024, kStart),
      AudioSampleBuffer::make(AudioFormat{48000, 2, SampleType::float32, true}, 1024, kStart),
      AudioSampleBuffer::make(AudioFormat::planarFloat(500, 2), 1024, kStart),
      std::make_shared<AudioSampleBuffer>(),  // no format at all
  };
  for (const auto& buffer : unusable) EXPECT_TRUE(sound->appendSampleBuffer(buffer));
  EXPECT_EQ(sound->droppedBuffers(), 4);
  EXPECT_EQ(writer->status(), WriterStatus::writing);
  writer->cancelWriting();
  EXPECT_EQ(writer->status(), WriterStatus::cancelled);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "r.mov"));  // the partial file is removed
  EXPECT_FALSE(video->isReadyForMoreMediaData());
  EXPECT_FALSE(video->appendPixelBuffer(frame, kStart + MediaTime(2, 30)));
}

TEST(MovieWriter, CreateFailsForALocationThatCannotBeWritten) {
  EXPECT_THROW(MovieWriter::create("/nonexistent-folder/x.mov"), PlatformError);
}

// A writer killed at any moment leaves a movie that reads back up to its last complete fragment.
TEST(MovieWriterCrash, TruncatedMovieReadsUpToAboutTwoSecondsBeforeTheCut) {
  test::TempDir dir;
  const auto path = writeMovie(dir.path(), 8.0);
  const auto full = probeMovie(path);
  ASSERT_TRUE(full.opened);
  const auto size = static_cast<long long>(std::filesystem::file_size(path));
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(static_cast<size_t>(size));
  in.read(bytes.data(), size);

  for (double fraction : {0.35, 0.5, 0.62, 0.8, 0.93, 0.999}) {
    const long long cut = static_cast<long long>(size * fraction);
    // The latest video time whose packet lay completely before the cut.
    double written = 0;
    for (const auto& p : full.packetList) {
      if (p.stream == 0 && p.position + p.size <= cut) written = std::max(written, p.endSeconds);
    }
    const auto cutPath = dir.path() / "cut.mov";
    std::ofstream(cutPath, std::ios::binary | std::ios::trunc).write(bytes.data(), cut);
    const auto facts = probeMovie(cutPath);
    ASSERT_TRUE(facts.opened) << "cut at " << cut << ": " << facts.error;
    ASSERT_EQ(facts.streams.size(), 3u);
    EXPECT_GE(facts.streamEnds[0], written - 2.1) << "cut at " << cut << " of " << size;
    EXPECT_GE(facts.streamEnds[1], written - 2.3) << "cut at " << cut << " of " << size;
  }
}

}  // namespace
}  // namespace orbelline
