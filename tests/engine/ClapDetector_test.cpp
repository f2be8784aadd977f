// The clap measurement on synthetic claps: the picture's and the sound's detectors through the
// tap, then the pairing, median, refusal and rounding rules.
#include <gtest/gtest.h>

#include <cmath>

#include "SyntheticClaps.h"
#include "engine/ClapSync.h"
#include "engine/ClapTap.h"

using namespace orbelline;

namespace {

constexpr double kFps = 30;

// Feeds `seconds` of a scene (frames at `phase` of a frame period after each multiple of the
// period) and of a sound into a tap and returns what it found.
// skipEvery: every so many frames one is left out (a skipped slot, a dropped camera frame).
ClapTap::Claps runTap(const test::ClapScene& scene, const test::ClapSound& sound, double seconds,
                      double phase = 0, uint32_t skipEvery = 0) {
  ClapTap tap;
  auto frame = PixelBuffer::allocate(PixelFormat::i420, scene.width, scene.height);
  const auto frames = static_cast<uint32_t>(seconds * kFps);
  for (uint32_t k = 0; k < frames; ++k) {
    if (skipEvery && k % skipEvery == skipEvery - 1) continue;
    const double t = (k + phase) / kFps;
    scene.draw(*frame, t, k);
    tap.picture(*frame, t);
  }
  for (double t = 0; t < seconds; t += 0.01) tap.sound(*sound.block(t, 480));
  return tap.claps();
}

std::vector<double> claps(int count, double first = 1.0, double gap = 1.0) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(first + i * gap + 0.013 * i);
  return out;
}

struct PictureCase {
  const char* name;
  test::Approach approach;
  bool bounce;
  bool backgroundMotion;
  int noise;
  uint32_t skipEvery = 0;
};

TEST(ClapDetectorTest, PictureClapsAreFoundWhereTheHandsMeetAtAnyFramePhase) {
  const PictureCase cases[] = {
      {"steady", test::Approach::steady, false, false, 0},
      {"accelerating", test::Approach::accelerating, false, false, 0},
      {"braking", test::Approach::braking, false, false, 0},
      {"bounce", test::Approach::accelerating, true, false, 0},
      {"motion and noise", test::Approach::accelerating, false, true, 6},
      {"bounce, motion and noise", test::Approach::steady, true, true, 6},
      {"every tenth frame left out", test::Approach::accelerating, true, true, 3, 10},
  };
  for (const PictureCase& c : cases) {
    for (double phase : {0.0, 0.3, 0.55, 0.8}) {
      SCOPED_TRACE(std::string(c.name) + " phase " + std::to_string(phase));
      test::ClapScene scene;
      scene.approach = c.approach;
      scene.bounce = c.bounce;
      scene.backgroundMotion = c.backgroundMotion;
      scene.noise = c.noise;
      scene.claps = claps(4);
      const auto found = runTap(scene, {}, 5.5, phase, c.skipEvery);
      ASSERT_EQ(found.seen.size(), scene.claps.size());
      // A clap whose meeting frame was left out is placed in the longer interval.
      const double tolerance = c.bounce ? 0.016 : c.skipEvery ? 0.02 : 0.008;
      for (size_t i = 0; i < found.seen.size(); ++i)
        EXPECT_NEAR(found.seen[i], scene.claps[i], tolerance) << "clap " << i;
    }
  }
}

TEST(ClapDetectorTest, SoundOnsetsAreFoundOverSteadyNoise) {
  for (float noise : {0.0f, 0.03f}) {
    SCOPED_TRACE(noise);
    test::ClapSound sound;
    sound.noise = noise;
    sound.claps = claps(4);
    const auto found = runTap({}, sound, 5.5);
    ASSERT_EQ(found.heard.size(), sound.claps.size());
    for (size_t i = 0; i < found.heard.size(); ++i)
      EXPECT_NEAR(found.heard[i], sound.claps[i], 0.001) << "clap " << i;
  }
}

TEST(ClapDetectorTest, SteadyNoiseAndMotionAloneAreNoClaps) {
  test::ClapScene scene;
  scene.backgroundMotion = true;
  scene.noise = 6;
  test::ClapSound sound;
  sound.noise = 0.05f;
  const auto found = runTap(scene, sound, 5);
  EXPECT_TRUE(found.seen.empty());
  EXPECT_TRUE(found.heard.empty());
}

// A bounce moves the hands in the frame after they met too, which the frame fraction cannot tell
// from the approach: up to half a frame late (bench/ClapDetector_bench.cpp).

// The whole measurement: picture claps at known moments, the sound `late` seconds after each.
struct SyncCase {
  const char* name;
  int claps;
  double lateMs;        // the sound comes this much after the picture
  double wobbleMs;      // every other clap's sound comes this much later still
  ClapSyncResult::Failure failure;
  double delayMs;       // the delay applied when measured
};

TEST(ClapDetectorTest, MeasuredDelayTable) {
  const SyncCase cases[] = {
      {"in step", 3, 0, 0, ClapSyncResult::Failure::none, 0},
      {"sound late", 4, 120, 0, ClapSyncResult::Failure::none, -120},
      {"picture late", 4, -81, 0, ClapSyncResult::Failure::none, 80},
      {"two claps only", 2, 80, 0, ClapSyncResult::Failure::tooFewPairs, 0},
      {"claps disagree", 4, 80, 60, ClapSyncResult::Failure::disagree, 0},
      {"late end of the range", 3, 498, 0, ClapSyncResult::Failure::none, -500},
      {"early end of the range", 3, -498, 0, ClapSyncResult::Failure::none, 500},
      {"beyond the late end", 3, 530, 0, ClapSyncResult::Failure::none, -500},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::ClapScene scene;
    scene.noise = 3;
    scene.claps = claps(c.claps, 1.0, 1.1);
    test::ClapSound sound;
    sound.noise = 0.01f;
    for (size_t i = 0; i < scene.claps.size(); ++i)
      sound.claps.push_back(scene.claps[i] + (c.lateMs + (i % 2 ? c.wobbleMs : 0)) / 1000);
    const auto found = runTap(scene, sound, 1.0 + 1.1 * c.claps + 0.8, 0.4);
    const ClapSyncResult result = measureClapSync(found.heard, found.seen, 1 / kFps);
    EXPECT_EQ(result.failure, c.failure) << clapSyncText(result);
    EXPECT_EQ(result.pairs, c.claps);
    if (c.failure == ClapSyncResult::Failure::none) {
      EXPECT_EQ(result.delayMs, c.delayMs) << "measured " << result.medianMs;
      EXPECT_NEAR(result.medianMs, -c.lateMs, 4);
      EXPECT_LT(result.spreadMs, 12);
    }
  }
}

TEST(ClapSyncTest, PairingRulesAndTexts) {
  // A heard clap with no seen clap within half a second, and a seen one nobody heard, are left
  // out; two heard claps near one seen clap: the nearer one pairs.
  const ClapSyncResult result =
      measureClapSync({1.0, 2.0, 2.03, 3.0, 5.0}, {1.05, 2.06, 3.05, 7.0}, 1 / kFps);
  EXPECT_TRUE(result.ok());
  EXPECT_EQ(result.pairs, 3);
  EXPECT_NEAR(result.medianMs, 50, 1e-9);
  EXPECT_NEAR(result.spreadMs, 20, 1e-9);
  EXPECT_EQ(result.delayMs, 50);
  EXPECT_EQ(clapSyncText(result),
            "Picture is 50 ms late: the sound will be delayed by 50 ms (3 claps, spread 20 ms).");
  EXPECT_EQ(clapSyncLogLine(result), "Tapsos szinkron: +50 ms (3 pár, szórás 20 ms, mért +50.0 ms)");

  const ClapSyncResult late = measureClapSync({1.12, 2.12, 3.12}, {1.0, 2.0, 3.0}, 1 / kFps);
  EXPECT_EQ(clapSyncText(late),
            "Sound is 120 ms late: the picture will be delayed by 120 ms (3 claps, spread 0 ms).");

  const ClapSyncResult none = measureClapSync({}, {1.0}, 1 / kFps);
  EXPECT_EQ(none.failure, ClapSyncResult::Failure::tooFewPairs);
  EXPECT_EQ(clapSyncLogLine(none).find_first_of("0123456789"), std::string::npos);

  for (auto [in, out] : {std::pair{84.9, 80.0}, {85.0, 90.0}, {-85.0, -90.0}, {-4.0, 0.0},
                         {640.0, 500.0}, {-1e9, -500.0}, {NAN, 0.0}})
    EXPECT_EQ(sliderDelay(in), out) << in;
}

}  // namespace
