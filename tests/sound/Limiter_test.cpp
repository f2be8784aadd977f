/*
 * Drives the limiter with generated and hand-made signals and checks its delay, ceiling, release
 * and reported gain, first against plain expectations and then bit for bit against a reference
 * limiter. Processing works in place and puts out the input late by the look-ahead, so the tests
 * keep copies of what they fed in. A limiter carries its delayed samples and its gain from call to
 * call, so blocks must reach it in order. The lowest gain covers the latest call alone, which is
 * why it is read after each block.
 */
#include "sound/Limiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ReferenceLimiter.h"

using namespace orbelline;

namespace {

// -1 dB as a linear amplitude, 10^(-1/20), and the ceiling of a limiter made without one.
constexpr float kCeiling = 0.8912509f;

// Stereo material that exercises every branch of the limiter: silence, quiet noise, loud bursts,
// single-frame peaks spaced around the look-ahead (where the idle shortcut starts and ends),
// one-sided peaks, values right at the ceiling, and huge values.
struct Material {
  // Both sides have the same length; index i in each is one stereo frame.
  std::vector<float> left, right;
};

// Strings together random sections until there are enough frames. The same arguments give the same
// signal within one build, so two limiters can be fed equal input.
Material makeMaterial(int64_t frames, int64_t lookahead, uint32_t seed) {
  std::mt19937 rng(seed);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  // Both ends of the distribution are included, hence n - 1: the result runs from 0 to n - 1, and
  // n must be at least 1.
  auto pick = [&](int64_t n) { return std::uniform_int_distribution<int64_t>(0, n - 1)(rng); };
  Material m;
  m.left.reserve(static_cast<size_t>(frames));
  m.right.reserve(static_cast<size_t>(frames));
  auto push = [&](float l, float r) {
    m.left.push_back(l);
    m.right.push_back(r);
  };
  while (static_cast<int64_t>(m.left.size()) < frames) {
    // With a look-ahead of 144 a section lasts from 1 to 3576 frames, so some are shorter than the
    // delay and others far longer. The single-peak section ignores this length.
    const int64_t length = 1 + pick(4 * lookahead + 3000);
    switch (pick(6)) {
      case 0:
        for (int64_t i = 0; i < length; ++i) push(0.0f, 0.0f);
        break;
      case 1:
        for (int64_t i = 0; i < length; ++i) push(uniform(-0.8f, 0.8f), uniform(-0.8f, 0.8f));
        break;
      case 2: {
        const float amplitude = uniform(0.5f, 4.0f);
        for (int64_t i = 0; i < length; ++i)
          push(uniform(-amplitude, amplitude), uniform(-amplitude, amplitude));
        break;
      }
      case 3: {
        const int64_t gaps[] = {1, lookahead - 1, lookahead, lookahead + 1, lookahead + 2,
                                2 * lookahead, 7 * lookahead / 3};
        for (int peaks = 0; peaks < 12; ++peaks) {
          // For a look-ahead of 1 the entry lookahead - 1 is 0, which is raised to 1 so that peaks
          // stay at least one frame apart.
          const int64_t gap = std::max<int64_t>(1, gaps[pick(7)]);
          // Puts gap - 1 quiet frames before each peak, so that a peak follows the previous one
          // after exactly gap frames.
          for (int64_t i = 1; i < gap; ++i) push(uniform(-0.3f, 0.3f), uniform(-0.3f, 0.3f));
          // Even the smallest peak, 0.9, is above the ceiling of about 0.891, so each one calls
          // for a reduction.
          const float peak = uniform(0.9f, 10.0f) * (pick(2) ? 1.0f : -1.0f);
          switch (pick(3)) {
            case 0: push(peak, peak); break;
            case 1: push(peak, 0.1f); break;
            default: push(0.0f, peak); break;
          }
        }
        break;
      }
      case 4: {
        // nextafter gives the smallest float above the ceiling. It needs a reduction while the
        // ceiling itself does not, so a wrong comparison at the limit would show.
        const float edge[] = {kCeiling, -kCeiling, std::nextafter(kCeiling, 2.0f), 1.0f, -1.0f, 1e30f};
        for (int64_t i = 0; i < length; ++i) push(edge[pick(6)], edge[pick(6)]);
        break;
      }
      default: {
        // The two sides have opposite signs but equal magnitude, so a limiter that averaged them
        // instead of comparing magnitudes would see silence.
        const float amplitude = uniform(0.9f, 1.5f);
        for (int64_t i = 0; i < length; ++i) {
          const float s = amplitude * std::sin(0.05f * static_cast<float>(i));
          push(s, -s);
        }
        break;
      }
    }
  }
  // The last section usually runs past the requested length, so both sides are cut to the same
  // size.
  m.left.resize(static_cast<size_t>(frames));
  m.right.resize(static_cast<size_t>(frames));
  return m;
}

std::vector<float> squareWave(int64_t frames, int64_t period) {
  std::vector<float> out(static_cast<size_t>(frames));
  // Half a period of 1, then half a period of -1: with period 100, frames 0 to 49 are positive and
  // 50 to 99 negative. The period must be at least 2, or this divides by zero.
  for (int64_t i = 0; i < frames; ++i) out[static_cast<size_t>(i)] = (i / (period / 2)) % 2 ? -1.0f : 1.0f;
  return out;
}

}  // namespace

TEST(Limiter, CoefficientsFollowTheSampleRate) {
  struct Case {
    double rate;
    int64_t lookahead;
  };
  // The look-ahead is 3 ms of frames with the fraction dropped, and never less than 1. A rate of
  // 666 gives 1.998 and so 1, 700 gives 2.1 and so 2, and 300 gives 0.9, which is raised to 1.
  const Case cases[] = {{1.0, 1},      {300.0, 1},     {500.0, 1},     {666.0, 1},
                        {700.0, 2},    {8000.0, 24},   {44100.0, 132}, {48000.0, 144},
                        {96000.0, 288}};
  for (const auto& c : cases) {
    const Limiter limiter(c.rate);
    EXPECT_EQ(limiter.lookahead(), c.lookahead) << c.rate;
    EXPECT_EQ(ReferenceLimiter(c.rate).lookahead(), c.lookahead) << c.rate;
    EXPECT_EQ(limiter.lowestGain(), 1.0f);
    EXPECT_FLOAT_EQ(limiter.ceilingLinear(), kCeiling);
  }
  const Limiter limiter(48000);
  EXPECT_NEAR(limiter.attackCoefficient(), 0.0228823f, 1e-7);
  // Fits a release time of 150 ms: 0.15 * 48000 = 7200 frames, and 1 - exp(-1 / 7200) is about
  // 0.00013888.
  EXPECT_NEAR(limiter.releaseCoefficient(), 0.00013888f, 5e-9);
  EXPECT_FLOAT_EQ(Limiter(48000, -6.0f).ceilingLinear(), 0.5011872f);
}

TEST(Limiter, NewLimiterPutsOutItsLookaheadAsSilenceThenTheDelayedInput) {
  Limiter limiter(48000);
  std::vector<float> left(144), right(144);
  for (size_t i = 0; i < 144; ++i) {
    left[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    right[i] = -0.25f;
  }
  // process overwrites its buffers, so the input is kept for the second comparison.
  const auto inputLeft = left, inputRight = right;
  limiter.process(left.data(), right.data(), 144, 1);
  // The block is exactly as long as the look-ahead, so the first call can only put out the silence
  // the limiter started with.
  EXPECT_EQ(left, std::vector<float>(144, 0.0f));
  EXPECT_EQ(right, std::vector<float>(144, 0.0f));
  std::vector<float> nextLeft(144, 0.0f), nextRight(144, 0.0f);
  // Feeding 144 more frames pushes out the whole first block. Its peak is at most 0.5, so no gain
  // is applied and the samples come back exactly.
  limiter.process(nextLeft.data(), nextRight.data(), 144, 1);
  EXPECT_EQ(nextLeft, inputLeft);
  EXPECT_EQ(nextRight, inputRight);
}

TEST(Limiter, QuietMaterialPassesUnchangedApartFromTheDelay) {
  Limiter limiter(48000);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> quiet(-kCeiling, kCeiling);
  std::vector<float> inLeft(20000), inRight(20000);
  for (size_t i = 0; i < inLeft.size(); ++i) {
    inLeft[i] = quiet(rng);
    inRight[i] = quiet(rng);
  }
  inLeft[5000] = kCeiling;  // exactly at the ceiling still needs no reduction
  inRight[6000] = -kCeiling;
  auto left = inLeft, right = inRight;
  for (size_t start = 0; start < left.size(); start += 1000) {
    limiter.process(left.data() + start, right.data() + start, 1000, 1);
    // Even a tiny reduction would alter samples, so the gain has to be exactly 1 after each block.
    EXPECT_EQ(limiter.lowestGain(), 1.0f) << start;
  }
  // The first 144 frames are the initial silence. From there on, output frame i is input frame i -
  // 144.
  for (size_t i = 144; i < left.size(); ++i) {
    ASSERT_EQ(left[i], inLeft[i - 144]) << i;
    ASSERT_EQ(right[i], inRight[i - 144]) << i;
  }
}

TEST(Limiter, FullScaleSquareWaveStaysBelowTheCeiling) {
  for (const double rate : {44100.0, 48000.0}) {
    Limiter limiter(rate);
    auto left = squareWave(static_cast<int64_t>(rate), 100);
    auto right = left;
    float lowest = 1.0f;
    for (size_t start = 0; start < left.size(); start += 480) {
      // At 44100 Hz the last block is shorter: 91 blocks of 480 make 43680 frames and leave 420.
      const auto n = static_cast<int64_t>(std::min<size_t>(480, left.size() - start));
      limiter.process(left.data() + start, right.data() + start, n, 1);
      // Each call replaces the reported gain, so after the loop this is the value of the last
      // block, when the gain has settled.
      lowest = limiter.lowestGain();
    }
    for (size_t i = 0; i < left.size(); ++i) {
      ASSERT_LE(std::fabs(left[i]), kCeiling) << i;
      ASSERT_LE(std::fabs(right[i]), kCeiling) << i;
    }
    // A steady level of 1.0 needs a gain of ceiling / 1.0, so the settled gain equals the ceiling
    // itself.
    EXPECT_NEAR(lowest, kCeiling, 1e-4) << rate;
    EXPECT_NEAR(std::fabs(left.back()), kCeiling, 1e-4);
  }
}

TEST(Limiter, GainReleasesGraduallyAfterASinglePeak) {
  Limiter limiter(48000);
  std::vector<float> left(480, 0.1f), right(480, 0.1f);
  // A peak of 4.0 needs a gain of about 0.891 / 4 = 0.22. It leaves the delay after 144 frames,
  // still within this first block of 480, so the later blocks show nothing but the release.
  left[0] = 4.0f;
  limiter.process(left.data(), right.data(), 480, 1);
  float previous = limiter.lowestGain();
  EXPECT_LT(previous, 0.5f);
  // 150 ms release: after the peak the gain climbs by about 6.5 % of the remaining distance per
  // 10 ms block, so the following calls report a slowly rising, still reduced gain.
  for (int block = 0; block < 20; ++block) {
    std::fill(left.begin(), left.end(), 0.1f);
    std::fill(right.begin(), right.end(), 0.1f);
    limiter.process(left.data(), right.data(), 480, 1);
    const float lowest = limiter.lowestGain();
    EXPECT_GT(lowest, previous) << block;
    EXPECT_LT(lowest, 1.0f) << block;
    // The upper bound catches a gain that jumps back at once, the check for a rise one that
    // sticks.
    EXPECT_LT(lowest - previous, 0.1f * (1.0f - previous)) << block;
    previous = lowest;
  }
  // Starting near 0.22, a release over 7200 frames brings the gain to about 0.79 by the last
  // block, so 0.7 leaves some room.
  EXPECT_GT(previous, 0.7f);
}

TEST(Limiter, MonoBufferMatchesStereoWithIdenticalChannels) {
  const auto material = makeMaterial(30000, 144, 11);
  Limiter mono(48000), stereo(48000);
  auto shared = material.left;
  auto left = material.left, right = material.left;
  for (size_t start = 0; start < shared.size(); start += 1000) {
    // Left and right are the same memory here. Each frame must be delayed and scaled once, not
    // twice, or the result would drift from the stereo one.
    mono.process(shared.data() + start, shared.data() + start, 1000, 1);
    stereo.process(left.data() + start, right.data() + start, 1000, 1);
    ASSERT_EQ(mono.lowestGain(), stereo.lowestGain()) << start;
  }
  EXPECT_EQ(shared, left);
  EXPECT_EQ(shared, right);
}

TEST(Limiter, InterleavedStrideMatchesSeparateChannels) {
  const auto material = makeMaterial(30000, 144, 12);
  std::vector<float> interleaved(2 * material.left.size());
  for (size_t i = 0; i < material.left.size(); ++i) {
    interleaved[2 * i] = material.left[i];
    interleaved[2 * i + 1] = material.right[i];
  }
  Limiter a(48000), b(48000);
  auto left = material.left, right = material.right;
  for (size_t start = 0; start < left.size(); start += 1024) {
    const auto n = static_cast<int64_t>(std::min<size_t>(1024, left.size() - start));
    // Right starts one value after left, and a stride of 2 steps over the other channel. The count
    // is in frames, not values.
    a.process(interleaved.data() + 2 * start, interleaved.data() + 2 * start + 1, n, 2);
    b.process(left.data() + start, right.data() + start, n, 1);
    ASSERT_EQ(a.lowestGain(), b.lowestGain()) << start;
  }
  for (size_t i = 0; i < left.size(); ++i) {
    ASSERT_EQ(interleaved[2 * i], left[i]) << i;
    ASSERT_EQ(interleaved[2 * i + 1], right[i]) << i;
  }
}

TEST(Limiter, EmptyCallOnlyResetsLowestGain) {
  const auto material = makeMaterial(10000, 144, 13);
  Limiter withEmptyCalls(48000), plain(48000);
  auto a = material, b = material;
  for (size_t start = 0; start < a.left.size(); start += 500) {
    withEmptyCalls.process(a.left.data() + start, a.right.data() + start, 500, 1);
    plain.process(b.left.data() + start, b.right.data() + start, 500, 1);
    // A valid address with a count of 0: the sample must be neither read into the delay nor
    // overwritten.
    float untouched = 7.0f;
    withEmptyCalls.process(&untouched, &untouched, 0, 1);
    EXPECT_EQ(untouched, 7.0f);
    // With no frames processed there is no reduction to report, so the value returns to 1. The
    // gain carried inside must survive, or the outputs compared below would differ.
    EXPECT_EQ(withEmptyCalls.lowestGain(), 1.0f);
  }
  EXPECT_LT(plain.lowestGain(), 1.0f);  // the material does get limited
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
}

// The fast limiter against the step-by-step definition: identical output bits and identical
// lowestGain after every call, over long mixed material, many sample rates (look-ahead 1 to 288
// frames), separate, interleaved and mono buffers, and blocks of irregular sizes including empty
// ones and sizes around the look-ahead.
TEST(Limiter, BitExactWithReferenceLimiter) {
  enum class Shape { separate, interleaved, mono };
  const double rates[] = {300, 700, 1000, 8000, 22050, 44100, 48000, 96000};
  uint32_t seed = 100;
  for (const double rate : rates) {
    for (const Shape shape : {Shape::separate, Shape::interleaved, Shape::mono}) {
      Limiter fast(rate);
      ReferenceLimiter reference(rate);
      const int64_t lookahead = reference.lookahead();
      ASSERT_EQ(fast.lookahead(), lookahead);
      const int64_t frames = 120000;
      // Each pair of rate and shape gets its own seed, so the 24 runs use different material.
      const auto material = makeMaterial(frames, lookahead, ++seed);
      std::vector<float> left, right, interleaved;
      if (shape == Shape::interleaved) {
        for (int64_t i = 0; i < frames; ++i) {
          interleaved.push_back(material.left[static_cast<size_t>(i)]);
          interleaved.push_back(material.right[static_cast<size_t>(i)]);
        }
      } else {
        left = material.left;
        right = material.right;
      }
      auto fastLeft = left, fastRight = right, fastInterleaved = interleaved;
      auto refLeft = left, refRight = right, refInterleaved = interleaved;

      const int64_t sizes[] = {0, 1, 2, 7, lookahead - 1, lookahead, lookahead + 1, 480, 1024, 4096};
      std::mt19937 rng(seed);
      std::uniform_int_distribution<size_t> pickSize(0, std::size(sizes) - 1);
      for (int64_t start = 0; start < frames;) {
        // Blocks are clipped to the frames that remain. An empty block leaves start where it is,
        // and the loop then draws another size. Inside the loop start is below the total, so the
        // element addresses are valid even for n = 0.
        const int64_t n = std::min(std::max<int64_t>(0, sizes[pickSize(rng)]), frames - start);
        const auto s = static_cast<size_t>(start);
        // Generic in the limiter type, so both implementations get the same block through the same
        // call.
        auto run = [&](auto& limiter, std::vector<float>& l, std::vector<float>& r,
                       std::vector<float>& lr) {
          switch (shape) {
            case Shape::separate: limiter.process(&l[s], &r[s], n, 1); break;
            case Shape::interleaved: limiter.process(&lr[2 * s], &lr[2 * s + 1], n, 2); break;
            // Mono works on the left vector alone. The right one stays as it was in both sets and
            // so still compares equal.
            case Shape::mono: limiter.process(&l[s], &l[s], n, 1); break;
          }
        };
        run(fast, fastLeft, fastRight, fastInterleaved);
        run(reference, refLeft, refRight, refInterleaved);
        const float fastLow = fast.lowestGain(), refLow = reference.lowestGain();
        // Comparing after each block makes the message point to the block where the two first
        // part, long before the outputs are compared.
        ASSERT_EQ(std::memcmp(&fastLow, &refLow, sizeof(float)), 0)
            << "rate " << rate << " shape " << static_cast<int>(shape) << " frame " << start;
        start += n;
      }
      // The vectors a shape does not use are empty, and the check for that keeps memcmp away from
      // their possibly null pointers.
      auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() &&
               (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
      };
      const int s = static_cast<int>(shape);
      EXPECT_TRUE(same(fastLeft, refLeft)) << "rate " << rate << " shape " << s;
      EXPECT_TRUE(same(fastRight, refRight)) << "rate " << rate << " shape " << s;
      EXPECT_TRUE(same(fastInterleaved, refInterleaved)) << "rate " << rate << " shape " << s;
    }
  }
}

// Unusual ceilings (0 dB, none at all, zero, infinite) follow the definition just as exactly.
TEST(Limiter, BitExactWithReferenceLimiterForAnyCeiling) {
  const float inf = std::numeric_limits<float>::infinity();
  // As linear values, 1000 dB is 10^50, too large for a float, and -1000 dB is 10^-50, too small
  // for one. They end up as infinity and 0, like the two infinite settings.
  for (const float ceilingDB : {0.0f, -20.0f, -inf, inf, 1000.0f, -1000.0f}) {
    Limiter fast(48000, ceilingDB);
    ReferenceLimiter reference(48000, ceilingDB);
    auto material = makeMaterial(20000, 144, 77);
    // These frames provoke undefined ratios of ceiling to peak: silence under a ceiling of 0 gives
    // 0 / 0, and the infinite sample below gives infinity / infinity when the ceiling is infinite
    // too.
    material.left[100] = 0.0f;
    material.right[100] = 0.0f;
    material.left[200] = inf;
    auto a = material, b = material;
    for (size_t start = 0; start < a.left.size(); start += 1000) {
      fast.process(&a.left[start], &a.right[start], 1000, 1);
      reference.process(&b.left[start], &b.right[start], 1000, 1);
      const float fastLow = fast.lowestGain(), refLow = reference.lowestGain();
      // A byte comparison also works if the gain becomes NaN, which would never equal itself with
      // ==.
      ASSERT_EQ(std::memcmp(&fastLow, &refLow, sizeof(float)), 0) << ceilingDB << " " << start;
    }
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0) << ceilingDB;
    EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), a.right.size() * sizeof(float)), 0) << ceilingDB;
  }
}
