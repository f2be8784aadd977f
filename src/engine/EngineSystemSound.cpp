// The system sound path of LiveEngine: the tap on the default output's monitor feeds
// handleSystemAudio on the engine queue, which ramps the user's system gain, limits, publishes
// levels and, while recording, appends to the system sound track. Without a tap (no sound server,
// no default output) the engine runs without system sound.
#include <algorithm>
#include <string>

#include "core/Errors.h"
#include "core/Log.h"
#include "core/ThreadCheck.h"
#include "core/MainThread.h"
#include "engine/LiveEngine.h"
#include "sound/AudioBuffers.h"
#include "sound/Limiter.h"
#include "sound/SystemAudioSource.h"

namespace orbelline {

namespace {

constexpr double kDefaultRateHz = 48000;
constexpr double kLevelIntervalSeconds = 0.05;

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

void LiveEngine::startSystemSound() {
  std::weak_ptr<LiveEngine> weak = weak_from_this();
  try {
    // The sink runs on the tap's queue and only hands the buffer over to the engine queue.
    if (!services_.systemAudio) throw LiveError("no system sound source");
    tap_ = services_.systemAudio([weak, queue = queue_](AudioSampleBufferRef buffer) {
      queue->async([weak, buffer = std::move(buffer)] {
        if (auto self = weak.lock()) self->handleSystemAudio(buffer);
      });
    });
  } catch (const std::exception& error) {
    logLine("Rendszerhang-figyelő nem indult (" + std::string(error.what()) +
            "), rendszerhang nélkül");
  }
}

void LiveEngine::stopSystemSound() {
  if (tap_) tap_->destroy();
  tap_.reset();
}

void LiveEngine::handleSystemAudio(AudioSampleBufferRef buffer) {
  ASSERT_ON_QUEUE(queue_);
  if (!buffer) return;
  const float gain = systemGain();
  if (!loggedAudioFormat_ && buffer->format) {
    loggedAudioFormat_ = true;
    logLine("Rendszerhang formátum: " + formatText(*buffer->format) + " · " +
            std::to_string(buffer->frames) + " minta");
  }
  // The limiter is made once, for the rate of the first buffer, and kept for the engine's life.
  if (!systemLimiter_) {
    const double rate =
        buffer->format && buffer->format->sampleRate > 0 ? buffer->format->sampleRate : kDefaultRateHz;
    systemLimiter_ = std::make_shared<Limiter>(rate);
  }
  GainedCopy copy = gainedCopy(*buffer, appliedSystemGain_, gain, *systemLimiter_);
  appliedSystemGain_ = gain;
  publishSystemLevels(copy.levels);
  if (!copy.buffer) return;

  recording_->appendSystemSound(copy.buffer);
}

void LiveEngine::publishSystemLevels(const std::vector<float>& levels) {
  ASSERT_ON_QUEUE(queue_);
  for (size_t i = 0; i < 2 && i < levels.size(); ++i)
    pendingSystemPeaks_[i] = std::max(pendingSystemPeaks_[i], levels[i]);
  if (levels.size() > 2) pendingSystemPeaks_[2] = std::min(pendingSystemPeaks_[2], levels[2]);
  const double now = clockSeconds();
  if (!(now - lastLevelPublish_ > kLevelIntervalSeconds)) return;
  lastLevelPublish_ = now;
  std::vector<float> taken = pendingSystemPeaks_;
  pendingSystemPeaks_ = {0, 0, 1};
  runOnMain([weak = weak_from_this(), taken = std::move(taken)] {
    if (auto self = weak.lock())
      if (self->onSystemLevels) self->onSystemLevels(taken);
  });
}

}  // namespace orbelline
