#include "engine/SoundTimeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace orbelline {
namespace {

// Session starts at host time 100 s; times below are offsets from it in frames at 48 kHz.
const MediaTime kStart(100'000'000'000, 1'000'000'000);
MediaTime at(int64_t frame) { return kStart + MediaTime(frame, 48000); }

struct Step {
  int64_t ptsFrame;  // buffer time, frames after the session start
  int64_t frames;
  int64_t silence, skip, take;  // expected placement
};

void run(const std::vector<Step>& steps, SoundTimeline& timeline) {
  int n = 0;
  for (const Step& s : steps) {
    const auto p = timeline.place(at(s.ptsFrame), s.frames);
    EXPECT_EQ(p.silenceFrames, s.silence) << "step " << n;
    EXPECT_EQ(p.skipFrames, s.skip) << "step " << n;
    EXPECT_EQ(p.takeFrames, s.take) << "step " << n;
    ++n;
  }
}

TEST(SoundTimeline, ToleranceIsTwentyMilliseconds) {
  EXPECT_EQ(SoundTimeline(48000, kStart).toleranceFrames(), 960);
  EXPECT_EQ(SoundTimeline(44100, kStart).toleranceFrames(), 882);
}

TEST(SoundTimeline, CutsBeforeTheStartAndPlacesTheFirstBufferExactly) {
  SoundTimeline timeline(48000, kStart);
  run({{-2048, 1024, 0, 1024, 0},   // wholly before the start: nothing
       {-1024 + 300, 1024, 0, 724, 300},  // straddles: the leading 724 frames go
       {300, 1024, 0, 0, 1024}},
      timeline);
  EXPECT_EQ(timeline.writtenFrames(), 1324);

  SoundTimeline late(48000, kStart);
  run({{5, 1024, 5, 0, 1024}}, late);  // a first buffer 5 frames late gets 5 frames of silence
}

TEST(SoundTimeline, JitterWithinToleranceNeverAddsOrDropsASample) {
  SoundTimeline timeline(48000, kStart);
  run({{0, 1024, 0, 0, 1024},
       {1024 + 900, 1024, 0, 0, 1024},   // 18.75 ms late
       {2048 - 950, 1024, 0, 0, 1024},   // 19.8 ms early
       {3072 + 960, 1024, 0, 0, 1024}},  // exactly at the tolerance
      timeline);
  EXPECT_EQ(timeline.writtenFrames(), 4096);
}

TEST(SoundTimeline, GapIsFilledAndOverlapTrimmedBeyondTolerance) {
  SoundTimeline timeline(48000, kStart);
  run({{0, 1024, 0, 0, 1024},
       {1024 + 961, 1024, 961, 0, 1024},      // gap of 961 frames: silence, buffer at its time
       {3009 - 2000, 1024, 0, 1024, 0},       // lies wholly in what is written: dropped
       {3009 - 1000, 1024, 0, 1000, 24},      // overlaps by 1000: trimmed to its last 24
       // a microphone coming back 2 s later lands exactly at its time
       {96000 + 17, 1024, 96000 + 17 - 3033, 0, 1024}},
      timeline);
  EXPECT_EQ(timeline.writtenFrames(), 96000 + 17 + 1024);
}

TEST(SoundTimeline, EndCutsSilenceAndSamples) {
  SoundTimeline timeline(48000, kStart);
  run({{0, 1024, 0, 0, 1024}}, timeline);
  timeline.setEnd(at(1500));
  EXPECT_EQ(timeline.endFrame(), 1500);
  run({{1024, 1024, 0, 0, 476}, {1500, 1024, 0, 0, 0}}, timeline);

  SoundTimeline gap(48000, kStart);
  gap.setEnd(at(2000));
  run({{1800, 1024, 1800, 0, 200}}, gap);
  run({{4000, 1024, 0, 0, 0}}, gap);
}

TEST(SoundTimelineDelay, ShiftedBuffersKeepTheirShiftToTheSample) {
  // A microphone delay of 0.12 s moves every sample 5760 frames later.
  const MediaTime delay = MediaTime::fromSeconds(0.12, 48000);
  EXPECT_EQ(delay.value, 5760);
  SoundTimeline timeline(48000, kStart);
  const auto p = timeline.place(at(0) + delay, 480);
  EXPECT_EQ(p.silenceFrames, 5760);
  EXPECT_EQ(p.takeFrames, 480);
}

TEST(SoundTimeline, TakesUpAShiftOfTheStampsBySmallCorrectionsBeyondTheDeadBand) {
  EXPECT_EQ(SoundTimeline(48000, kStart).correctionFrames(at(100), 1024), 0);  // nothing placed yet
  struct Case {
    int64_t shift;      // the stamps after the first buffer lie this many frames later
    int64_t frames;     // per buffer
    int64_t most;       // the largest correction of a buffer
    int64_t corrected;  // frames added (dropped) in all
  } cases[] = {
      {40, 1024, 0, 0},          // within the dead band (48 frames): left alone
      {300, 1024, 2, 300 - 48},  // 0.1 % of the frames seen (two at most at once)
      {-300, 1024, 2, -300 + 48},
      {900, 8192, 8, 900 - 48},  // 0.1 % of a longer buffer
      {300, 64, 0, 0},           // 64 frames: 1 % of them is no frame; never stretched
      {961, 1024, 0, 0},         // beyond the tolerance: place fills, nothing to correct
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shift);
    SoundTimeline timeline(48000, kStart);
    run({{0, c.frames, 0, 0, c.frames}}, timeline);
    int64_t most = 0, corrected = 0;
    for (int64_t i = 1; i < 30 * 48000 / c.frames; ++i) {
      const MediaTime pts = at(i * c.frames + c.shift);
      const int64_t correction = timeline.correctionFrames(pts, c.frames);
      most = std::max<int64_t>(most, std::llabs(correction));
      corrected += correction;
      timeline.place(pts, c.frames + correction);
    }
    EXPECT_EQ(most, c.most);
    EXPECT_NEAR(static_cast<double>(corrected), static_cast<double>(c.corrected), 2.0);
  }
}

TEST(SoundTimeline, ShortBuffersAreCorrectedNowAndThenAtMostOnePercentEach) {
  // 200-frame buffers whose stamps lie 300 frames late: taken up in corrections of one frame
  // (1 % of 200 is two, the credit allows one now and then).
  SoundTimeline timeline(48000, kStart);
  run({{0, 200, 0, 0, 200}}, timeline);
  int64_t corrected = 0, most = 0;
  for (int64_t i = 1; i <= 2400; ++i) {  // 10 s
    const MediaTime pts = at(i * 200 + 300);
    const int64_t correction = timeline.correctionFrames(pts, 200);
    most = std::max<int64_t>(most, correction);
    corrected += correction;
    timeline.place(pts, 200 + correction);
  }
  EXPECT_EQ(most, 1);
  EXPECT_NEAR(static_cast<double>(corrected), 300 - 48, 2.0);
}

TEST(SoundTimeline, StampJitterAsksForNoCorrection) {
  // Stamps ±3 ms around their true place, in turn: the mean offset stays in the dead band.
  SoundTimeline timeline(48000, kStart);
  run({{0, 1024, 0, 0, 1024}}, timeline);
  for (int64_t i = 1; i < 500; ++i) {
    const int64_t pts = i * 1024 + (i % 3 - 1) * 144;
    ASSERT_EQ(timeline.correctionFrames(at(pts), 1024), 0) << i;
    timeline.place(at(pts), 1024);
  }
}

TEST(SoundTimeline, CorrectionsKeepADriftingSourceOnItsStampsForAnHour) {
  // A source 100 ppm fast or slow stamped on the host clock: its buffers' stamps advance by less
  // or more than their frames. Stretched as asked (the writer resamples), it never needs a cut
  // or a fill and stays within 2 ms of its stamps (the dead band and the smoothing's lag).
  for (const double ppm : {+100.0, -100.0}) {
    SCOPED_TRACE(ppm);
    SoundTimeline timeline(48000, kStart);
    const double hostFramesPerFrame = 1 / (1 + ppm * 1e-6);
    int64_t worst = 0;
    for (int64_t i = 0; i < int64_t{3600} * 48000 / 1024; ++i) {
      const auto stamp = static_cast<int64_t>(std::llround(static_cast<double>(i * 1024) * hostFramesPerFrame));
      const int64_t frames = 1024 + timeline.correctionFrames(at(stamp), 1024);
      worst = std::max<int64_t>(worst, std::llabs(stamp - timeline.writtenFrames()));
      const auto p = timeline.place(at(stamp), frames);
      ASSERT_EQ(p.silenceFrames, 0) << i;
      ASSERT_EQ(p.skipFrames, 0) << i;
    }
    EXPECT_LE(worst, 96);  // 2 ms
  }
}

}  // namespace
}  // namespace orbelline
