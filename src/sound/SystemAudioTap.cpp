#include "sound/SystemAudioTap.h"

#include <algorithm>

#include "core/Errors.h"
#include "core/HostClock.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/ThreadCheck.h"

namespace orbelline {

namespace {

constexpr int kFramesPerBlock = 1024;
// While the sound server cannot be reached after the tap's stream stopped, it is tried this often.
constexpr int64_t kRetryNs = 250'000'000;
}  // namespace

TapChannels chooseTapChannels(const std::vector<std::string>& positionKeys) {
  const int count = static_cast<int>(positionKeys.size());
  TapChannels channels;
  const auto frontLeft = std::find(positionKeys.begin(), positionKeys.end(), "front-left");
  const auto frontRight = std::find(positionKeys.begin(), positionKeys.end(), "front-right");
  if (frontLeft != positionKeys.end())
    channels.left = static_cast<int>(frontLeft - positionKeys.begin());
  if (frontRight != positionKeys.end())
    channels.right = static_cast<int>(frontRight - positionKeys.begin());
  if (channels.left >= count || channels.right >= count) {
    channels.left = 0;
    channels.right = std::max(std::min(count, 2) - 1, 0);
  }
  return channels;
}

AudioSampleBufferRef TapConverter::convert(const AudioInputBlock& block, int64_t nowNs) {
  const int n = block.channels;
  if (!block.samples || block.frames <= 0 || n <= std::max(channels_.left, channels_.right))
    return nullptr;
  const int64_t frames = block.frames;
  if (!scratch_ || scratch_->frameCapacity() < frames ||
      scratch_->format().sampleRate != block.sampleRateHz)
    scratch_ = PcmBuffer::make(AudioFormat::planarFloat(block.sampleRateHz, 2),
                               std::max<int64_t>(frames, kFramesPerBlock));
  if (!scratch_ || !scratch_->setFrameLength(frames) || !scratch_->floatChannelData())
    return nullptr;
  float* left = scratch_->floatChannelData()[0];
  float* right = scratch_->floatChannelData()[1];
  const float* data = block.samples;
  for (int64_t i = 0; i < frames; ++i) {
    left[i] = data[channels_.left + n * i];
    right[i] = data[channels_.right + n * i];
  }
  const int64_t ptsNs =
      clock_.stamp(nowNs, block.hostTimeValid ? std::optional<int64_t>(block.hostTimeNs) : std::nullopt,
                   frames, block.sampleRateHz);
  return makeAudioSampleBuffer(*scratch_, MediaTime::fromNanoseconds(ptsNs));
}

SystemAudioTap::SystemAudioTap(std::unique_ptr<SystemSoundInput> input, Sink sink)
    : sink_(std::move(sink)),
      queue_(SerialQueue::make("orbellinelive.systemtap", QueuePriority::userInteractive)),
      input_(std::move(input)) {
  open();
}

void SystemAudioTap::open() {
  const SystemSoundFormat source = input_->open();
  // No stream runs here: the first one is not made yet, or the one before is gone.
  monitor_ = source.monitorName;
  channels_ = chooseTapChannels(source.positionKeys);
  converter_.emplace(channels_);

  input_->start(
      kFramesPerBlock, [this](const AudioInputBlock& block) { deliver(block); },
      [this, monitor = monitor_] {
        logLine("Rendszerhang-figyelő leállt: " + monitor);
        // Called on the input's thread: the input is opened again on the tap's queue.
        queue_->async([this] { lost(); });
      });
  logLine("Rendszerhang: PulseAudio monitor, " + monitor_ + ", float32 " +
          std::to_string(source.channels) + " csatorna " + std::to_string(source.rateHz) +
          " Hz, bal/jobb csatorna " + std::to_string(channels_.left + 1) + "/" +
          std::to_string(channels_.right + 1));
}

void SystemAudioTap::lost() {
  if (destroyed_.load(std::memory_order_acquire)) return;
  input_->stop();
  try {
    open();
    logLine("Rendszerhang-figyelő újra fut: " + monitor_);
  } catch (const std::exception&) {
    // No server yet (it is restarting), or no default output yet: tried again a little later.
    // The buffers after the gap carry the time they are captured at, so the gap stays a gap.
    input_->stop();
    queue_->asyncAfter(kRetryNs, [this] { lost(); });
  }
}

SystemAudioTap::~SystemAudioTap() { destroy(); }

void SystemAudioTap::destroy() {
  std::lock_guard guard(destroyMutex_);
  destroyed_.store(true, std::memory_order_release);
  // The input is opened again on the queue after a loss, so it is let go there too; a sink call
  // already queued finds destroyed_ set, and one running now is waited for (unless the sink
  // itself destroys the tap, on the queue).
  if (queue_ && !queue_->isCurrent()) queue_->sync([this] { input_.reset(); });
  else input_.reset();
}

void SystemAudioTap::deliver(const AudioInputBlock& block) {
  if (destroyed_.load(std::memory_order_acquire)) return;
  AudioSampleBufferRef buffer = converter_->convert(block, hostNowNs());
  if (!buffer) return;
  queue_->async([this, buffer = std::move(buffer)] {
    ASSERT_ON_QUEUE(queue_);
    if (!destroyed_.load(std::memory_order_acquire)) sink_(buffer);
  });
}

SystemAudioFactory systemAudioTaps(std::shared_ptr<SoundInputs> inputs) {
  return [inputs = std::move(inputs)](SystemAudioSource::Sink sink) -> std::shared_ptr<SystemAudioSource> {
    return std::make_shared<SystemAudioTap>(inputs->makeSystemSoundInput(), std::move(sink));
  };
}

}  // namespace orbelline
