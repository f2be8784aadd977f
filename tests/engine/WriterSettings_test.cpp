/*
 * Checks the encoder settings derived from picture size, frame rate and sound source rate against
 * fixed numbers. The tests share no state, and several cases sit right beside a threshold, so that
 * moving it fails one of them.
 */
#include "engine/WriterSettings.h"

#include <gtest/gtest.h>

namespace orbelline {
namespace {

TEST(WriterSettings, VideoBitRateGrowsWithPixelsAndFrameRateAboveAFloor) {
  struct Case {
    int width, height, fps;
    int64_t bitRate;
  };
  // At 30 fps the rate is 0.11 bit per pixel: 1920 x 1080 x 30 x 0.11 = 6,842,880. The 31 and 60
  // fps cases use 0.08. 1280 x 720 x 24 x 0.11 is 2,433,024, so the 3,000,000 floor applies.
  for (const Case& c : {Case{1920, 1080, 30, 6'842'880}, Case{1920, 1080, 60, 9'953'280},
                        Case{1280, 720, 24, 3'000'000}, Case{1280, 720, 30, 3'041'280},
                        Case{1920, 1080, 31, 5'142'528}}) {
    EXPECT_EQ(videoAverageBitRate(c.width, c.height, c.fps), c.bitRate)
        << c.width << "x" << c.height << "@" << c.fps;
  }
}

TEST(WriterSettings, VideoTrackKeyFrameEveryTwoSecondsAndPresetPerPixelRate) {
  const VideoTrackSettings hd30 = videoTrackSettings(1920, 1080, 30);
  EXPECT_EQ(hd30.keyFrameIntervalFrames, 60);
  EXPECT_EQ(hd30.x264Preset, "ultrafast");
  EXPECT_EQ(videoTrackSettings(1920, 1080, 60).keyFrameIntervalFrames, 120);
  EXPECT_EQ(videoTrackSettings(1280, 720, 30).x264Preset, "superfast");
  EXPECT_EQ(videoTrackSettings(960, 540, 30).x264Preset, "veryfast");
}

TEST(WriterSettings, SoundRateAndBitRateFollowTheSourceRate) {
  struct Case {
    double sourceRate;
    int sampleRate;
    int64_t bitRate;
  };
  // 44100 is the lowest rate given 256000; 96000 is capped to 48000.
  for (const Case& c : {Case{48000, 48000, 256000}, Case{44100, 44100, 256000},
                        Case{32000, 32000, 128000}, Case{22050, 22050, 96000},
                        Case{16000, 16000, 64000}, Case{8000, 8000, 64000},
                        Case{96000, 48000, 256000}, Case{44099, 44099, 128000}}) {
    const SoundTrackSettings s = soundTrackSettings(c.sourceRate);
    EXPECT_EQ(s.sampleRate, c.sampleRate) << c.sourceRate;
    EXPECT_EQ(s.bitRate, c.bitRate) << c.sourceRate;
    EXPECT_EQ(s.channels, 2);
  }
}

}  // namespace
}  // namespace orbelline
