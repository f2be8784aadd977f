#include "sound/MicCapture.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/CommandLine.h"
#include "core/Errors.h"
#include "core/HostClock.h"
#include "core/Log.h"
#include "core/MainThread.h"
#include "core/ThreadCheck.h"
#include "sound/VectorOps.h"

namespace orbelline {

namespace {

constexpr int kFramesPerBlock = 1024;
constexpr int64_t kLevelIntervalNs = 50'000'000;
// The sample clock runs on while a block's host time lies within this window around it.
constexpr double kLateLimitSeconds = 0.04;
constexpr double kEarlyLimitSeconds = -0.04;
constexpr double kEarlyReanchorSeconds = -0.5;
constexpr size_t kMeasureCount = 100;

std::atomic<bool>& measuring() {
  static std::atomic<bool> on{commandLineHas("--measure")};
  return on;
}

// output += channel `channel` of the interleaved input times factor.
void addChannel(float* output, const float* interleaved, int channels, int channel, float factor,
                int64_t count) {
  const float* source = interleaved + channel;
  for (int64_t i = 0; i < count; ++i) output[i] += source[i * channels] * factor;
}

}  // namespace

void MicCapture::setMeasuring(bool on) { measuring().store(on); }

std::shared_ptr<MicCapture> MicCapture::open(const AudioInputDevice& device,
                                             std::unique_ptr<AudioInput> input, Clock clock) {
  if (!clock) clock = hostNowNs;
  std::shared_ptr<MicCapture> capture(new MicCapture(device, std::move(input), std::move(clock)));
  capture->self_ = capture;
  capture->configure();
  // The input reports from its own thread; the recovery runs on the main thread and holds the
  // capture weakly, so a capture released meanwhile is simply gone.
  capture->input_->setOnConfigurationChange([weak = capture->self_] {
    runOnMain([weak] {
      if (auto self = weak.lock()) self->recover();
    });
  });
  return capture;
}

MicCapture::MicCapture(const AudioInputDevice& device, std::unique_ptr<AudioInput> input,
                       Clock clock)
    : device_(device), input_(std::move(input)), clock_(std::move(clock)) {
  measuredMs_.reserve(kMeasureCount);  // the audio thread only fills it
}

MicCapture::~MicCapture() {
  input_->setOnConfigurationChange(nullptr);
  input_->stop();
}

void MicCapture::configure(bool recovering) {
  // A failure to bind or to open the device's stream carries the platform's status code.
  const auto openFailure = [this](const AudioInputError& error) {
    if (error.kind == AudioInputError::Kind::unavailable)
      return LiveError("The audio input is not available.");
    return LiveError("Could not open " + device_.name + " (" + std::to_string(error.status) + ")");
  };
  AudioInputFormat format;
  try {
    format = input_->bind(device_);
  } catch (const AudioInputError& error) {
    throw openFailure(error);
  }
  if (format.channels < 1 || !(format.sampleRateHz > 0))
    throw LiveError(device_.name + " gives no sound.");
  // A track fed by this capture was made for its first rate and cannot change it: a device that
  // comes back at another rate stays off (the application opens a new capture for it).
  if (recovering && format.sampleRateHz != sampleRate()) {
    throw LiveError(device_.name + " came back at " +
                    std::to_string(static_cast<int64_t>(format.sampleRateHz)) + " Hz instead of " +
                    std::to_string(static_cast<int64_t>(sampleRate())) + " Hz");
  }
  if (format.deviceId) device_.id = *format.deviceId;
  sampleRateHz_.store(format.sampleRateHz, std::memory_order_release);
  logLine("Mikrofon: " + device_.name + ", " + std::to_string(format.channels) + " csatorna, " +
          std::to_string(static_cast<int64_t>(format.sampleRateHz)) + " Hz" +
          (device_.isBluetooth ? " (Bluetooth)" : ""));
  {
    std::lock_guard guard(lock_);
    if (!mix_ || mix_->format().sampleRate != format.sampleRateHz)
      mix_ = PcmBuffer::make(AudioFormat::planarFloat(format.sampleRateHz, 2), kFramesPerBlock * 4);
  }
  try {
    input_->start(format, kFramesPerBlock, [this](const AudioInputBlock& block) { process(block); });
  } catch (const AudioInputError& error) {
    throw openFailure(error);
  }
}

bool MicCapture::isRunning() const { return input_->isRunning(); }

void MicCapture::recover() {
  ASSERT_MAIN_THREAD();
  if (input_->isRunning()) return;
  if (!lost_) {
    lost_ = true;
    logLine("Mikrofon leállt: " + device_.name);
  }
  input_->stop();
  {
    std::lock_guard guard(lock_);
    nextPts_.reset();
    limiter_.reset();
  }
  try {
    configure(true);
    lost_ = false;
    restarted_.store(true);
    logLine("Mikrofon újra fut: " + device_.name);
  } catch (const std::exception& error) {
    // The capture stays silent until the device returns (the input reports that as another
    // configuration change) or the application replaces it.
    logLine("Mikrofon nem indult újra (" + std::string(error.what()) + "): " + device_.name);
  }
}

void MicCapture::setChannels(std::vector<int> channels, bool stereoPairs) {
  std::lock_guard guard(lock_);
  channels_ = std::move(channels);
  stereoPairs_ = stereoPairs;
  chosen_.reserve(channels_.size());
}

std::pair<std::vector<int>, bool> MicCapture::channelSetup() const {
  std::lock_guard guard(lock_);
  return {channels_, stereoPairs_};
}

void MicCapture::setGain(float gainLinear) {
  std::lock_guard guard(lock_);
  gain_ = gainLinear;
}

void MicCapture::setSink(Sink sink) {
  restarted_.store(false);
  std::lock_guard guard(lock_);
  sink_ = std::move(sink);
  nextPts_.reset();
}

void MicCapture::process(const AudioInputBlock& block) {
  if (!block.samples || block.frames <= 0 || block.channels <= 0) return;
  // The levels due for the window are published once the lock is released: the main thread's
  // queue has a lock of its own, and recover() takes lock_ on the main thread.
  std::vector<float> dueLevels;
  {
    std::lock_guard guard(lock_);
    processLocked(block, dueLevels);
  }
  if (dueLevels.empty()) return;
  runOnMain([weak = self_, levels = std::move(dueLevels)] {
    if (auto self = weak.lock())
      if (self->onLevels_) self->onLevels_(levels);
  });
}

void MicCapture::processLocked(const AudioInputBlock& block, std::vector<float>& dueLevels) {
  const int n = block.channels;
  const int64_t frames = block.frames;

  if (measuring().load(std::memory_order_relaxed) && block.hostTimeValid) {
    measuredMs_.push_back(static_cast<double>(clock_() - block.hostTimeNs) / 1e6);
    if (measuredMs_.size() >= kMeasureCount) {
      std::sort(measuredMs_.begin(), measuredMs_.end());
      logLine("Hang késés (érkezés − időbélyeg): medián " +
              std::to_string(static_cast<int64_t>(measuredMs_[50])) + " ms · " + device_.name);
      measuredMs_.clear();
    }
  }

  chosen_.clear();
  for (int c : channels_)
    if (c >= 0 && c < n) chosen_.push_back(c);
  if (chosen_.empty()) {
    const float silent[3] = {0, 0, 1};
    reportLevels(silent, 3, dueLevels);
    return;
  }
  const double rate = block.sampleRateHz;
  const auto timescale = static_cast<int32_t>(rate);

  // Time base: the sample clock runs on from block to block; a block whose host time strays too
  // far re-anchors it, and one that overlaps what was already sent loses the overlap.
  int64_t skip = 0;
  if (sink_) {
    if (block.hostTimeValid) {
      const MediaTime host = MediaTime::fromNanoseconds(block.hostTimeNs);
      const double drift = nextPts_ ? (host - *nextPts_).seconds() : 0.0;
      if (!nextPts_ || drift > kLateLimitSeconds || drift < kEarlyReanchorSeconds)
        nextPts_ = host;
      else if (drift < kEarlyLimitSeconds)
        skip = std::min(static_cast<int64_t>(-drift * rate), frames);
    } else if (!nextPts_) {
      nextPts_ = MediaTime::fromNanoseconds(clock_());
    }
  }
  const int64_t kept = frames - skip;
  if (kept < 1) return;

  if (!mix_ || mix_->frameCapacity() < kept || mix_->format().sampleRate != rate)
    mix_ = PcmBuffer::make(AudioFormat::planarFloat(rate, 2), std::max<int64_t>(kept, kFramesPerBlock));
  if (!mix_ || !mix_->setFrameLength(kept) || !mix_->floatChannelData()) return;
  float* const* out = mix_->floatChannelData();
  float* left = out[0];
  float* right = out[1];

  // Sources: chosen neighbours 2k, 2k+1 form a pair when stereoPairs is set; every other chosen
  // channel is placed in the middle. Each source is scaled by 1/sqrt(sources) to keep the loudness.
  std::sort(chosen_.begin(), chosen_.end());
  auto isChosen = [this](int c) { return std::binary_search(chosen_.begin(), chosen_.end(), c); };
  int sources = 0;
  for (int c : chosen_) {
    if (stereoPairs_ && c % 2 == 1 && isChosen(c - 1)) continue;
    ++sources;
  }
  const float scaleFactor = 1.0f / std::sqrt(static_cast<float>(sources));
  clear(left, kept);
  clear(right, kept);
  const float* input = block.samples + skip * n;
  for (int c : chosen_) {
    if (stereoPairs_ && c % 2 == 0 && isChosen(c + 1)) {
      addChannel(left, input, n, c, scaleFactor, kept);
      addChannel(right, input, n, c + 1, scaleFactor, kept);
    } else if (stereoPairs_ && c % 2 == 1 && isChosen(c - 1)) {
      continue;
    } else {
      addChannel(left, input, n, c, scaleFactor, kept);
      addChannel(right, input, n, c, scaleFactor, kept);
    }
  }

  applyGain(appliedGain_, gain_, out, 2, kept);
  appliedGain_ = gain_;
  if (!limiter_) limiter_ = std::make_unique<Limiter>(rate);
  limiter_->process(left, right, kept, 1);

  const float levels[3] = {maxMagnitude(left, kept), maxMagnitude(right, kept),
                           limiter_->lowestGain()};
  reportLevels(levels, 3, dueLevels);

  if (sink_ && nextPts_) {
    const MediaTime pts = *nextPts_;
    // The sample clock runs at the device's rate as measured against the host clock, where the
    // input measures it: at the nominal rate a device 100 ppm off would drift 6 ms a minute from
    // its stamps and re-anchor every few minutes.
    nextPts_ = block.frameDurationNs > 0
                   ? pts + MediaTime::fromNanoseconds(static_cast<int64_t>(
                               std::llround(static_cast<double>(kept) * block.frameDurationNs)))
                   : pts + MediaTime(kept, timescale);
    // The limiter delays its output by lookahead frames; stamping that much earlier lines the
    // samples up with the time they were captured.
    if (AudioSampleBufferRef buffer =
            makeAudioSampleBuffer(*mix_, pts - MediaTime(limiter_->lookahead(), timescale)))
      sink_(std::move(buffer));
  }
}

void MicCapture::reportLevels(const float* levels, int count, std::vector<float>& due) {
  if (pendingPeaks_.size() != static_cast<size_t>(count)) pendingPeaks_.assign(levels, levels + count);
  for (int i = 0; i < count; ++i) {
    float& pending = pendingPeaks_[static_cast<size_t>(i)];
    pending = i < 2 ? std::max(pending, levels[i]) : std::min(pending, levels[i]);
  }
  const int64_t now = clock_();
  if (now - lastLevelPublishNs_ <= kLevelIntervalNs) return;
  lastLevelPublishNs_ = now;
  due = std::move(pendingPeaks_);
  pendingPeaks_.clear();
}

}  // namespace orbelline
