#include "platform/pulse/PulseAudioInput.h"

#include <pulse/def.h>
#include <pulse/error.h>
#include <pulse/subscribe.h>

#include <optional>

#include "core/AudioInputDevice.h"
#include "core/CaptureClock.h"
#include "core/HostClock.h"
#include "core/ThreadCheck.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseRecordStream.h"
#include "platform/pulse/PulseServerWaiter.h"

namespace orbelline {

PulseAudioInput::PulseAudioInput() = default;

PulseAudioInput::~PulseAudioInput() {
  setOnConfigurationChange(nullptr);
  waiter_.reset();
  stop();
  // The connection's thread calls back into this object; it ends here, before the members go.
  connection_.reset();
}

AudioInputFormat PulseAudioInput::bind(const AudioInputDevice& device) {
  if (connection_) {
    bool good = false;
    {
      PulseConnection::Lock lock(*connection_);
      good = connection_->isGood();
    }
    // Dropped only after its lock is let go: ending a connection stops and joins its event
    // thread, which needs that lock to finish (dropped under it, the two waited for each other).
    if (!good) connection_.reset();
  }
  if (!connection_) {
    try {
      connection_ = std::make_shared<PulseConnection>("orbl-mic");
    } catch (const PulseError& error) {
      // The server is gone (stopped, crashed, restarting): the capture hears when it is back and
      // binds again then.
      if (!waiter_) waiter_ = std::make_unique<PulseServerWaiter>([this] { configurationChanged(); });
      throw AudioInputError(AudioInputError::Kind::unavailable, error.code(), error.what());
    }
    waiter_.reset();
    // A device that comes back after an unplug is a new source with the same name; the capture
    // hears of it here and tries again.
    connection_->subscribe(PA_SUBSCRIPTION_MASK_SOURCE, [this](int, int type, uint32_t) {
      if (type == PA_SUBSCRIPTION_EVENT_NEW || type == PA_SUBSCRIPTION_EVENT_REMOVE)
        configurationChanged();
    });
    connection_->setOnFailure([this] { configurationChanged(); });
  }
  std::optional<PulseSourceInfo> source;
  try {
    source = sourceByName(*connection_, device.uid);
  } catch (const PulseError& error) {
    // The server went away after the connection was made (the connection may not know yet): the
    // next try connects anew, and the capture hears when the server is back.
    connection_.reset();
    if (!waiter_) waiter_ = std::make_unique<PulseServerWaiter>([this] { configurationChanged(); });
    throw AudioInputError(AudioInputError::Kind::unavailable, error.code(), error.what());
  }
  if (!source || source->isMonitor)
    throw AudioInputError(AudioInputError::Kind::bind, PA_ERR_NOENTITY, pa_strerror(PA_ERR_NOENTITY));
  sourceName_ = source->name;
  deviceName_ = device.name;
  positionKeys_ = source->positionKeys;
  return AudioInputFormat{static_cast<double>(source->rateHz), source->channels, source->index};
}

void PulseAudioInput::start(const AudioInputFormat& format, int framesPerBlock,
                            BlockHandler onBlock) {
  stop();
  PulseRecordStream::Spec spec;
  spec.source = sourceName_;
  spec.streamName = "Microphone";
  spec.rateHz = static_cast<uint32_t>(format.sampleRateHz);
  spec.channels = format.channels;
  spec.positionKeys = positionKeys_;
  spec.framesPerBlock = framesPerBlock;
  // The host time handed on is the block's place on a sample clock rather than its own latency
  // measurement: a source's reported latency can jump and wander while its samples arrive without
  // a gap (a monitor's does when a player connects to its sink), and the capture's time base would
  // otherwise keep whatever error the block it anchors on happened to carry. A new stream starts a
  // new clock.
  auto handler = [onBlock = std::move(onBlock),
                  clock = CaptureClock(CaptureClock::Source::input)](
                     const PulseRecordBlock& block) mutable {
    const int64_t stampNs = clock.stamp(
        hostNowNs(), block.hostTimeValid ? std::optional<int64_t>(block.hostTimeNs) : std::nullopt,
        block.frames, static_cast<int>(block.sampleRateHz));
    onBlock(AudioInputBlock{block.samples, block.channels, block.frames, block.sampleRateHz, true,
                            stampNs, clock.frameDurationNs()});
  };
  try {
    stream_ = std::make_unique<PulseRecordStream>(connection_, spec, std::move(handler),
                                                  [this] { configurationChanged(); });
  } catch (const PulseRecordStream::Error& error) {
    if (error.stage == PulseRecordStream::Stage::start)
      throw PulseError(deviceName_, error.code());
    throw AudioInputError(AudioInputError::Kind::bind, error.code(), error.what());
  }
}

void PulseAudioInput::stop() { stream_.reset(); }

bool PulseAudioInput::isRunning() const { return stream_ && stream_->isRunning(); }

void PulseAudioInput::setOnConfigurationChange(std::function<void()> handler) {
  std::lock_guard guard(handlerMutex_);
  onConfigurationChange_ = std::move(handler);
}

// On the connection's event thread, or on the server waiter's thread once the server is back (the
// connection is gone then): the handler is taken under its own lock, so either may call.
void PulseAudioInput::configurationChanged() {
  std::function<void()> handler;
  {
    std::lock_guard guard(handlerMutex_);
    handler = onConfigurationChange_;
  }
  if (handler) handler();
}

}  // namespace orbelline
