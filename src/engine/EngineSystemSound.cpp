// The live engine's system sound path (see EngineSystemSound.h).
#include "engine/EngineSystemSound.h"

#include <algorithm>
#include <string>

#include "core/Errors.h"
#include "core/Log.h"
#include "core/ThreadCheck.h"
#include "sound/AudioBuffers.h"
#include "sound/Limiter.h"

namespace orbelline {

namespace {

// Stands in when the first buffer carries no format, or a rate of zero or below.
constexpr double kDefaultRateHz = 48000;
constexpr double kLevelIntervalSeconds = 0.05;

// The last branch of the type choice takes whatever sample type the three tests leave over. The
// rate is cut to whole hertz for the log.
std::string formatText(const AudioFormat& format) {
  const char* type = format.type == SampleType::float32   ? "32 bites lebegőpontos"
                     : format.type == SampleType::float64 ? "64 bites lebegőpontos"
                     : format.type == SampleType::int16   ? "16 bites egész"
                                                          : "32 bites egész";
  return std::to_string(format.channels) + " csatorna, " +
         std::to_string(static_cast<int64_t>(format.sampleRate)) + " Hz, " + type + ", " +
         (format.interleaved ? "átlapolt" : "külön csatornapufferek");
}

}  // namespace

EngineSystemSound::EngineSystemSound(std::shared_ptr<SerialQueue> engineQueue, HostClock clock)
    : queue_(std::move(engineQueue)), clock_(std::move(clock)) {}

EngineSystemSound::~EngineSystemSound() = default;

void EngineSystemSound::setGain(float gainLinear) {
  std::lock_guard guard(gainLock_);
  gain_ = gainLinear;
}

float EngineSystemSound::gain() const {
  std::lock_guard guard(gainLock_);
  return gain_;
}

int64_t EngineSystemSound::limiterLookaheadFrames() const {
  return limiter_ ? limiter_->lookahead() : 0;
}

// A missing factory throws into the same catch as one that fails, so both end in one log line and
// the engine goes on with tap_ empty.
void EngineSystemSound::start(const SystemAudioFactory& factory) {
  std::weak_ptr<EngineSystemSound> weak = weak_from_this();
  try {
    // The sink runs on the tap's queue and only hands the buffer over to the engine queue.
    if (!factory) throw LiveError("no system sound source");
    // The sink holds its own reference to the queue, so on the tap's thread it never reads a field
    // of this object. A buffer whose owner is gone by the time the queued step runs is dropped.
    tap_ = factory([weak, queue = queue_](AudioSampleBufferRef buffer) {
      queue->async([weak, buffer = std::move(buffer)] {
        if (auto self = weak.lock()) self->handle(buffer);
      });
    });
  } catch (const std::exception& error) {
    logLine("Rendszerhang-figyelő nem indult (" + std::string(error.what()) +
            "), rendszerhang nélkül");
  }
}

// Does nothing when no tap was made or it is already destroyed.
void EngineSystemSound::stop() {
  if (tap_) tap_->destroy();
  tap_.reset();
}

void EngineSystemSound::handle(AudioSampleBufferRef buffer) {
  ASSERT_ON_QUEUE(queue_);
  if (!buffer) return;
  // Read once: setGain() may change the value meanwhile, and the ramp's end and appliedGain_ must
  // be the same number or the next buffer would start with a jump.
  const float gain = this->gain();
  if (!loggedAudioFormat_ && buffer->format) {
    loggedAudioFormat_ = true;
    logLine("Rendszerhang formátum: " + formatText(*buffer->format) + " · " +
            std::to_string(buffer->frames) + " minta");
  }
  // The limiter is made once, for the rate of the first buffer, and kept for the engine's life.
  if (!limiter_) {
    const double rate =
        buffer->format && buffer->format->sampleRate > 0 ? buffer->format->sampleRate : kDefaultRateHz;
    limiter_ = std::make_shared<Limiter>(rate);
  }
  // With appliedGain_ at 1.0 and a new gain of 0.5, this buffer ramps from 1.0 to 0.5 and the next
  // one starts and ends at 0.5.
  GainedCopy copy = gainedCopy(*buffer, appliedGain_, gain, *limiter_);
  appliedGain_ = gain;
  // Comes before the empty check, so levels count even when the copy has no buffer to pass on.
  publishLevels(copy.levels);
  if (!copy.buffer) return;
  if (onSound) onSound(copy.buffer);
}

// Collects extremes between two publications: peaks of 0.2, 0.7 and 0.4 go out as 0.7, while the
// third value keeps the lowest limiter gain. A shorter levels vector leaves the remaining entries
// as they were.
void EngineSystemSound::publishLevels(const std::vector<float>& levels) {
  ASSERT_ON_QUEUE(queue_);
  for (size_t i = 0; i < 2 && i < levels.size(); ++i)
    pendingPeaks_[i] = std::max(pendingPeaks_[i], levels[i]);
  if (levels.size() > 2) pendingPeaks_[2] = std::min(pendingPeaks_[2], levels[2]);
  const double now = clock_.nowSeconds();
  if (!(now - lastLevelPublish_ > kLevelIntervalSeconds)) return;
  lastLevelPublish_ = now;
  std::vector<float> taken = pendingPeaks_;
  // Neutral starting values: any peak is at least 0, and a gain of 1 means no limiting.
  pendingPeaks_ = {0, 0, 1};
  if (onLevels) onLevels(std::move(taken));
}

}  // namespace orbelline
