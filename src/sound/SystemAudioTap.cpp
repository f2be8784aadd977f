#include "sound/SystemAudioTap.h"

#include <algorithm>

#include "core/Errors.h"
#include "core/HostClock.h"
#include "core/Log.h"
#include "core/SerialQueue.h"
#include "core/ThreadCheck.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseRecordStream.h"

namespace orbelline {

namespace {

constexpr int kFramesPerBlock = 1024;
// libpulse's PA_ERR_NOENTITY, kept out of the header-free code path below.
constexpr int kNoEntity = 5;

LiveError tapError(const std::string& text, int status) {
  return LiveError(text + " (" + std::to_string(status) + ")");
}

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

SystemAudioTap::SystemAudioTap(Sink sink)
    : sink_(std::move(sink)),
      queue_(SerialQueue::make("orbellinelive.systemtap", QueuePriority::userInteractive)) {
  try {
    connection_ = std::make_shared<PulseConnection>("orbl-systemtap");
  } catch (const PulseError& error) {
    throw tapError("System sound tap failed", error.code());
  }

  std::optional<PulseSourceInfo> source;
  try {
    const PulseServerDefaults defaults = serverDefaults(*connection_);
    const std::optional<std::string> monitor =
        defaults.defaultSink.empty() ? std::nullopt : monitorOfSink(*connection_, defaults.defaultSink);
    if (!monitor) throw tapError("System sound tap failed", kNoEntity);
    monitor_ = *monitor;
    source = sourceByName(*connection_, monitor_);
  } catch (const PulseError& error) {
    throw tapError("System sound tap failed", error.code());
  }
  if (!source) throw tapError("System sound tap has no format", kNoEntity);
  if (source->channels < 1 || source->rateHz == 0) throw tapError("System sound tap has no format", 0);

  channels_ = chooseTapChannels(source->positionKeys);
  converter_.emplace(channels_);

  PulseRecordStream::Spec spec;
  spec.source = monitor_;
  spec.streamName = "System sound";
  spec.rateHz = source->rateHz;
  spec.channels = source->channels;
  spec.positionKeys = source->positionKeys;
  spec.framesPerBlock = kFramesPerBlock;
  try {
    stream_ = std::make_unique<PulseRecordStream>(
        connection_, spec,
        [this](const PulseRecordBlock& block) {
          deliver(AudioInputBlock{block.samples, block.channels, block.frames,
                                  block.sampleRateHz, block.hostTimeValid, block.hostTimeNs});
        },
        [monitor = monitor_] { logLine("Rendszerhang-figyelő leállt: " + monitor); });
  } catch (const PulseRecordStream::Error& error) {
    switch (error.stage) {
      case PulseRecordStream::Stage::create: throw tapError("System sound device failed", error.code());
      case PulseRecordStream::Stage::connect: throw tapError("System sound reader failed", error.code());
      case PulseRecordStream::Stage::start: throw tapError("System sound did not start", error.code());
    }
  }
  logLine("Rendszerhang: PulseAudio monitor, " + monitor_ + ", float32 " +
          std::to_string(source->channels) + " csatorna " + std::to_string(source->rateHz) +
          " Hz, bal/jobb csatorna " + std::to_string(channels_.left + 1) + "/" +
          std::to_string(channels_.right + 1));
}

SystemAudioTap::~SystemAudioTap() { destroy(); }

void SystemAudioTap::destroy() {
  std::lock_guard guard(destroyMutex_);
  destroyed_.store(true, std::memory_order_release);
  stream_.reset();
  connection_.reset();
  // A sink call already queued finds destroyed_ set; one running now is waited for (unless the
  // sink itself destroys the tap, on the queue).
  if (queue_ && !queue_->isCurrent()) queue_->sync([] {});
}

void SystemAudioTap::deliver(const AudioInputBlock& block) {
  if (destroyed_.load(std::memory_order_acquire)) return;
  ASSERT_ON_THREAD(connection_->isEventThread(), "on the PulseAudio event thread");
  AudioSampleBufferRef buffer = converter_->convert(block, hostNowNs());
  if (!buffer) return;
  queue_->async([this, buffer = std::move(buffer)] {
    ASSERT_ON_QUEUE(queue_);
    if (!destroyed_.load(std::memory_order_acquire)) sink_(buffer);
  });
}

std::shared_ptr<SystemAudioSource> openSystemAudioTap(SystemAudioSource::Sink sink) {
  return std::make_shared<SystemAudioTap>(std::move(sink));
}

}  // namespace orbelline
