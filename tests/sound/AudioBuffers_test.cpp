/*
 * Runs noise and hand-picked samples through the gain, vector, PCM and sample buffer functions and
 * compares the results with plain loops or a reference limiter, mostly bit for bit. The small
 * helpers make repeatable noise, find peaks and pack values into buffers. The gained copy tests
 * repeat the work by hand, gain first and limiter second, and rely on one limiter carrying its
 * state from buffer to buffer. The remaining tests cover copying PCM data into a sample buffer and
 * shifting its time stamps.
 */
#include "sound/AudioBuffers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "ReferenceLimiter.h"
#include "sound/Limiter.h"
#include "sound/VectorOps.h"

using namespace orbelline;

namespace {

// The seed fixes the sequence, so a failing comparison shows up again with the same samples on the
// next run.
std::vector<float> noise(size_t count, float amplitude, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-amplitude, amplitude);
  std::vector<float> out(count);
  for (auto& v : out) v = d(rng);
  return out;
}

// Comparing bytes tells -0.0 from 0.0, which == would treat as equal, and accepts a NaN that has
// the same bits on both sides.
bool sameBits(const float* a, const float* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(float)) == 0;
}

// Gives 0 for an empty vector. A NaN sample is passed over, because std::max keeps its first
// argument when the comparison is false.
float peakOf(const std::vector<float>& v) {
  float peak = 0;
  for (const float x : v) peak = std::max(peak, std::fabs(x));
  return peak;
}

// A float buffer filled with `values` per buffer (per channel, or one interleaved buffer).
std::shared_ptr<AudioSampleBuffer> floatBuffer(const AudioFormat& format, int64_t frames,
                                               const std::vector<std::vector<float>>& values,
                                               MediaTime pts) {
  auto buffer = AudioSampleBuffer::make(format, frames, pts);
  // Each entry is copied whole, so it must not hold more floats than its buffer has room for.
  for (size_t i = 0; i < values.size(); ++i)
    std::memcpy(buffer->floats(static_cast<int>(i)), values[i].data(), values[i].size() * sizeof(float));
  return buffer;
}

}  // namespace

TEST(ApplyGain, GainsRampsAndPeaks) {
  struct Case {
    const char* name;
    float from, to;
    int channels;
    int64_t count;
  };
  const Case cases[] = {
      {"unity", 1.0f, 1.0f, 2, 1000},   {"constant", 0.5f, 0.5f, 2, 1001},
      {"ramp up", 0.0f, 1.0f, 2, 480},  {"ramp down", 1.0f, 0.25f, 3, 1023},
      {"mono ramp", 2.0f, 0.0f, 1, 17}, {"short", 0.3f, 0.9f, 2, 5},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<float>> data, expected;
    std::vector<float*> pointers;
    // Dividing by the count, not by count - 1, leaves the end value to the next buffer's first
    // sample. In the mono ramp from 2 to 0 over 17 samples the step is -2/17, and the last sample
    // is scaled by 2/17, not by 0.
    const float step = (c.to - c.from) / static_cast<float>(c.count);
    for (int ch = 0; ch < c.channels; ++ch) {
      // A different seed per channel gives each one its own noise, so swapped channels would show.
      data.push_back(noise(static_cast<size_t>(c.count), 1.5f, static_cast<uint32_t>(ch + 1)));
      expected.push_back(data.back());
      for (int64_t i = 0; i < c.count; ++i) {
        float& v = expected.back()[static_cast<size_t>(i)];
        // The gain is computed from the index and not added up step by step, since a running sum
        // would round differently and fail the bit comparison.
        if (c.from != c.to) v *= c.from + static_cast<float>(i) * step;  // restarts per channel
        else if (c.from != 1.0f) v *= c.from;
      }
    }
    for (auto& d : data) pointers.push_back(d.data());
    const auto peaks = applyGain(c.from, c.to, pointers.data(), c.channels, c.count);
    for (int ch = 0; ch < c.channels; ++ch)
      EXPECT_TRUE(sameBits(data[ch].data(), expected[ch].data(), data[ch].size())) << c.name << " " << ch;
    ASSERT_EQ(peaks.size(), 2) << c.name;
    EXPECT_EQ(peaks[0], peakOf(expected[0])) << c.name;
    // Two peaks come back even for mono, where the second repeats the first. The three-channel
    // case reports only its first two channels.
    EXPECT_EQ(peaks[1], peakOf(expected[c.channels > 1 ? 1 : 0])) << c.name;
  }
}

TEST(ApplyGain, EdgeCases) {
  // A ramp from 0 to 1 over 480 samples: sample 0 times 0, sample 479 times 479/480.
  std::vector<float> ones(480, 1.0f);
  float* one[] = {ones.data()};
  applyGain(0.0f, 1.0f, one, 1, 480);
  EXPECT_EQ(ones[0], 0.0f);
  EXPECT_NEAR(ones[479], 479.0f / 480.0f, 1e-6);

  // Unity leaves special values bit for bit alone.
  std::vector<float> special{-0.0f, 1e-40f, -3.5f, std::numeric_limits<float>::infinity(), 0.25f};
  // 1e-40f is subnormal, so a multiply with flush-to-zero in force would turn it into 0 even at
  // gain 1. The copy is needed because applyGain works in place.
  const auto before = special;
  float* sp[] = {special.data()};
  const auto peaks = applyGain(1.0f, 1.0f, sp, 1, 5);
  EXPECT_TRUE(sameBits(special.data(), before.data(), 5));
  EXPECT_EQ(peaks[0], std::numeric_limits<float>::infinity());

  // Count 0: nothing changes, one zero peak per channel, two at most.
  float a = 3.0f, b = -4.0f, c = 5.0f;
  float* three[] = {&a, &b, &c};
  const auto none = applyGain(0.5f, 2.0f, three, 3, 0);
  EXPECT_EQ(none.size(), 2);
  EXPECT_EQ(none[0], 0.0f);
  EXPECT_EQ(none[1], 0.0f);
  EXPECT_EQ(a, 3.0f);
  EXPECT_EQ(c, 5.0f);
  // One channel still gets two entries, so reading index 1 works for mono as well.
  EXPECT_EQ(applyGain(0.5f, 2.0f, three, 1, 0).size(), 2);
  // No channels: no peaks.
  EXPECT_TRUE(applyGain(0.5f, 1.0f, nullptr, 0, 100).empty());
}

TEST(VectorOps, MatchScalarLoops) {
  // 15, 16 and 17 fall just below, on and just past a multiple of 16, where a vectorised loop
  // would hand over to its scalar tail. 0 and 1 check that nothing is read or written too far.
  for (const int64_t count : {0, 1, 15, 16, 17, 1000}) {
    const auto a = noise(static_cast<size_t>(count), 2.0f, 3);
    const auto b = noise(static_cast<size_t>(count), 2.0f, 4);
    auto sum = b;
    addScaled(sum.data(), a.data(), 0.7f, count);
    for (int64_t i = 0; i < count; ++i) {
      const auto k = static_cast<size_t>(i);
      // Exact equality demands the same rounding as this expression, not merely a close result.
      ASSERT_EQ(sum[k], a[k] * 0.7f + b[k]) << count << " " << i;
    }
    auto in = a;
    clear(in.data(), count);
    EXPECT_EQ(peakOf(in), 0.0f);
    EXPECT_EQ(maxMagnitude(a.data(), count), peakOf(a));
    std::vector<float> everyOther;
    for (size_t i = 0; i < a.size(); i += 2) everyOther.push_back(a[i]);
    // The count is the number of values visited, not the span they cover. For 17 samples that is 9
    // values with stride 2, the last one at index 16.
    EXPECT_EQ(maxMagnitude(a.data(), static_cast<int64_t>(everyOther.size()), 2), peakOf(everyOther));
  }
}

TEST(PcmBuffer, AllocationAndFrameLength) {
  auto planar = PcmBuffer::make(AudioFormat::planarFloat(48000, 3), 256);
  ASSERT_TRUE(planar);
  EXPECT_EQ(planar->bufferCount(), 3);
  // The capacity is 256 frames, but a new buffer holds no valid frames until its length is set.
  EXPECT_EQ(planar->frameLength(), 0);
  EXPECT_EQ(planar->bytesPerBuffer(), 1024u);
  ASSERT_NE(planar->floatChannelData(), nullptr);
  // The whole capacity is zeroed and can be reached through the channel pointers, even while the
  // frame length is 0.
  EXPECT_EQ(planar->floatChannelData()[2][255], 0.0f);
  EXPECT_TRUE(planar->setFrameLength(256));
  // Lengths outside 0 to the capacity are refused and leave the earlier value in place, which the
  // check after them confirms.
  EXPECT_FALSE(planar->setFrameLength(257));
  EXPECT_FALSE(planar->setFrameLength(-1));
  EXPECT_EQ(planar->frameLength(), 256);

  auto interleaved = PcmBuffer::make({44100, 2, SampleType::float32, true}, 10);
  ASSERT_TRUE(interleaved);
  EXPECT_EQ(interleaved->bufferCount(), 1);
  // One buffer holds both channels: 10 frames * 2 channels * 4 bytes = 80.
  EXPECT_EQ(interleaved->bytesPerBuffer(), 80u);

  auto integer = PcmBuffer::make({48000, 2, SampleType::int16, false}, 10);
  ASSERT_TRUE(integer);
  // There is no float view of integer samples, so callers have to check this pointer for null.
  EXPECT_EQ(integer->floatChannelData(), nullptr);
  // No channels or a negative capacity gives an empty result instead of an exception.
  EXPECT_FALSE(PcmBuffer::make(AudioFormat::planarFloat(48000, 0), 10));
  EXPECT_FALSE(PcmBuffer::make(AudioFormat::planarFloat(48000, 2), -1));
}

TEST(GainedCopy, UnusableInputGivesNoBufferAndZeroLevels) {
  Limiter limiter(48000);
  auto noFormat = AudioSampleBuffer::make(AudioFormat::planarFloat(48000, 2), 64, MediaTime(0, 48000));
  noFormat->format.reset();
  auto short_ = AudioSampleBuffer::make(AudioFormat::planarFloat(48000, 2), 64, MediaTime(0, 48000));
  // 64 float frames need 256 bytes. Only the second channel is cut short, so checking the first
  // alone would not be enough.
  short_->data[1].resize(100);
  auto missingChannel = AudioSampleBuffer::make(AudioFormat::planarFloat(48000, 2), 64, MediaTime(0, 48000));
  // The format still promises two channels while only one buffer is left.
  missingChannel->data.pop_back();
  const std::pair<const char*, std::shared_ptr<AudioSampleBuffer>> cases[] = {
      {"16-bit integer", AudioSampleBuffer::make({48000, 2, SampleType::int16, false}, 64, MediaTime(0, 48000))},
      {"64-bit float", AudioSampleBuffer::make({48000, 2, SampleType::float64, true}, 64, MediaTime(0, 48000))},
      {"no format", noFormat},
      {"empty", AudioSampleBuffer::make(AudioFormat::planarFloat(48000, 2), 0, MediaTime(0, 48000))},
      {"short data", short_},
      {"missing channel", missingChannel},
  };
  for (const auto& [name, input] : cases) {
    const auto result = gainedCopy(*input, 1.0f, 1.0f, limiter);
    EXPECT_EQ(result.buffer, nullptr) << name;
    // Refused input gives two levels only; the third one, the limiter's gain, is present just when
    // a buffer was made.
    EXPECT_EQ(result.levels, (std::vector<float>{0.0f, 0.0f})) << name;
  }
  EXPECT_EQ(limiter.lowestGain(), 1.0f);
}

// Every layout against the same steps done by hand with the reference limiter: identical samples,
// levels from the limited output, and the time stamp moved back by the look-ahead.
TEST(GainedCopy, GainsLimitsAndRestampsEveryLayout) {
  struct Case {
    const char* name;
    AudioFormat format;
  };
  const Case cases[] = {
      {"planar stereo", AudioFormat::planarFloat(48000, 2)},
      {"planar mono", AudioFormat::planarFloat(48000, 1)},
      {"planar four channels", AudioFormat::planarFloat(44100, 4)},
      {"interleaved stereo", {48000, 2, SampleType::float32, true}},
      {"interleaved mono", {44100, 1, SampleType::float32, true}},
      {"interleaved three channels", {48000, 3, SampleType::float32, true}},
  };
  for (const auto& c : cases) {
    const int64_t frames = 1024;
    const AudioFormat& f = c.format;
    // Planar buffers hold one value per frame, interleaved ones a value for each channel. Four
    // planar channels thus make 4 buffers of 1024 values, three interleaved ones a single buffer
    // of 3072.
    const int perBuffer = f.valuesPerFrameInBuffer();
    std::vector<std::vector<float>> values;
    for (int i = 0; i < f.bufferCount(); ++i)
      values.push_back(noise(static_cast<size_t>(frames * perBuffer), 1.6f, static_cast<uint32_t>(10 + i)));
    const MediaTime pts = MediaTime::fromNanoseconds(5'000'000'000);
    const auto input = floatBuffer(f, frames, values, pts);

    Limiter limiter(f.sampleRate);
    ReferenceLimiter reference(f.sampleRate);
    // Two consecutive buffers: the second continues both the ramp and the limiter state.
    for (const auto& [from, to] : {std::pair{1.0f, 0.5f}, std::pair{0.5f, 0.5f}}) {
      // Each round starts again from the original samples, just as gainedCopy gets the same input
      // twice. Only the gains and the limiter state differ.
      auto expected = values;
      std::vector<float*> pointers;
      for (auto& v : expected) pointers.push_back(v.data());
      std::vector<float> levels;
      if (f.interleaved) {
        // Interleaved data is ramped as one long channel, so the gain moves on with every value.
        // In stereo the ramp has 2048 steps, and the right sample of a frame is one step further
        // along than the left.
        applyGain(from, to, pointers.data(), 1, frames * f.channels);
        float* p = pointers[0];
        // Only the first two channels go through the limiter. A third one gets the gain but
        // neither the limiting nor the delay. Mono passes the same pointer twice.
        reference.process(p, f.channels >= 2 ? p + 1 : p, frames, f.channels);
        // Both peaks come from the whole interleaved buffer, so they are equal and include any
        // channel past the second.
        levels = {peakOf(expected[0]), peakOf(expected[0]), reference.lowestGain()};
      } else {
        applyGain(from, to, pointers.data(), f.channels, frames);
        float* right = f.channels >= 2 ? pointers[1] : pointers[0];
        reference.process(pointers[0], right, frames, 1);
        levels = {peakOf(expected[0]), peakOf(expected[f.channels >= 2 ? 1 : 0]), reference.lowestGain()};
      }

      const auto result = gainedCopy(*input, from, to, limiter);
      ASSERT_NE(result.buffer, nullptr) << c.name;
      EXPECT_EQ(result.levels, levels) << c.name;
      // In the second round the input peaks at about 1.6 * 0.5 = 0.8, below the default ceiling of
      // about 0.89. The gain is still under 1 there because the reduction from the first round has
      // not been released yet.
      EXPECT_LT(result.levels[2], 1.0f) << c.name;
      EXPECT_EQ(result.buffer->format, f) << c.name;
      EXPECT_EQ(result.buffer->frames, frames) << c.name;
      const auto rate = static_cast<int32_t>(f.sampleRate);
      EXPECT_EQ(result.buffer->presentationTime, pts - MediaTime(limiter.lookahead(), rate)) << c.name;
      EXPECT_EQ(result.buffer->frameDuration, MediaTime(1, rate)) << c.name;
      for (int i = 0; i < f.bufferCount(); ++i) {
        EXPECT_TRUE(sameBits(result.buffer->floats(i), expected[static_cast<size_t>(i)].data(),
                             expected[static_cast<size_t>(i)].size()))
            << c.name << " buffer " << i;
        // gainedCopy must work on a copy, since this same input is used again in the next round.
        EXPECT_TRUE(sameBits(input->floats(i), values[static_cast<size_t>(i)].data(),
                             values[static_cast<size_t>(i)].size()))
            << c.name << " input changed";
      }
      if (f.channels == 1) {
        EXPECT_EQ(result.levels[0], result.levels[1]) << c.name;
      }
    }
  }
}

TEST(GainedCopy, StampsThreeMillisecondsEarlierAt48kHz) {
  Limiter limiter(48000);
  const auto input = AudioSampleBuffer::make(AudioFormat::planarFloat(48000, 2), 480, MediaTime(96000, 48000));
  const auto result = gainedCopy(*input, 1.0f, 1.0f, limiter);
  ASSERT_NE(result.buffer, nullptr);
  // The limiter delays the sound by 144 frames, and 144 / 48000 is 3 ms. Moving the stamp back by
  // as much keeps each sample at its original time.
  EXPECT_EQ(result.buffer->presentationTime, MediaTime(96000 - 144, 48000));
  EXPECT_DOUBLE_EQ(result.buffer->presentationTime.seconds(), 2.0 - 0.003);
  // The untouched input is silent, so both peaks are 0 and the limiter has nothing to reduce.
  EXPECT_EQ(result.levels, (std::vector<float>{0.0f, 0.0f, 1.0f}));
}

TEST(MakeAudioSampleBuffer, CopiesTheValidFramesWithOneTimingEntry) {
  auto pcm = PcmBuffer::make(AudioFormat::planarFloat(44100.7, 2), 512);
  ASSERT_TRUE(pcm);
  pcm->setFrameLength(300);
  // Fills the full capacity although only 300 frames are valid, so copying too much would show in
  // the sizes. Each value tells its place: sample 5 of channel 1 is 1005.
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 512; ++i) pcm->floatChannelData()[ch][i] = static_cast<float>(ch * 1000 + i);
  const MediaTime pts = MediaTime::fromNanoseconds(123'456'789);
  const auto buffer = makeAudioSampleBuffer(*pcm, pts);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->frames, 300);
  EXPECT_EQ(buffer->presentationTime, pts);
  // The fractional rate is cut to a whole time scale, 44100.7 to 44100, and not rounded up.
  EXPECT_EQ(buffer->frameDuration, MediaTime(1, 44100));
  EXPECT_FALSE(buffer->decodeTime.isValid());
  ASSERT_EQ(buffer->data.size(), 2u);
  EXPECT_EQ(buffer->data[1].size(), 300u * sizeof(float));
  pcm->floatChannelData()[1][5] = -1.0f;  // the sample buffer owns its own copy
  EXPECT_EQ(buffer->floats(1)[5], 1005.0f);
  EXPECT_EQ(buffer->floats(0)[299], 299.0f);
  EXPECT_EQ(buffer->endTime(), pts + MediaTime(300, 44100));

  pcm->setFrameLength(0);
  EXPECT_EQ(makeAudioSampleBuffer(*pcm, pts), nullptr);
  // A rate of 0.5 becomes 0 when cut to a whole number, which cannot serve as a time scale, so no
  // buffer is made.
  auto noRate = PcmBuffer::make(AudioFormat::planarFloat(0.5, 2), 16);
  noRate->setFrameLength(16);
  EXPECT_EQ(makeAudioSampleBuffer(*noRate, pts), nullptr);
}

TEST(Retimed, MovesPresentationTimesOnly) {
  auto original = AudioSampleBuffer::make(AudioFormat::planarFloat(48000, 2), 64, MediaTime(48000, 48000));
  original->decodeTime = MediaTime(7, 48000);
  original->floats(0)[3] = 0.25f;
  const AudioSampleBufferRef input = original;

  // Comparing pointers shows that no copy is made when there is nothing to move: zero in any time
  // scale, or an invalid offset.
  for (const MediaTime zero : {MediaTime::zero(), MediaTime(0, 1'000'000'000), MediaTime::invalid()})
    EXPECT_EQ(retimed(input, zero).get(), input.get());
  EXPECT_EQ(retimed(nullptr, MediaTime(1, 2)), nullptr);

  const auto moved = retimed(input, MediaTime(1, 2));
  ASSERT_NE(moved.get(), input.get());
  // Half a second is 24000 ticks at 48000 per second, and 48000 + 24000 = 72000.
  EXPECT_EQ(moved->presentationTime, MediaTime(72000, 48000));
  EXPECT_EQ(moved->decodeTime, MediaTime(7, 48000));
  EXPECT_EQ(moved->frameDuration, input->frameDuration);
  EXPECT_EQ(moved->frames, 64);
  EXPECT_EQ(moved->floats(0)[3], 0.25f);
  // The input may be shared with others, so the shift goes into a new buffer and the original
  // keeps its time.
  EXPECT_EQ(input->presentationTime, MediaTime(48000, 48000));

  auto untimed = AudioSampleBuffer::make(AudioFormat::planarFloat(48000, 2), 4, MediaTime::invalid());
  const AudioSampleBufferRef untimedRef = untimed;
  // An invalid time stamp cannot be shifted, so the same buffer comes back.
  EXPECT_EQ(retimed(untimedRef, MediaTime(1, 2)).get(), untimedRef.get());
}
