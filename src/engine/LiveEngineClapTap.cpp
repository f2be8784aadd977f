// The clap measurement's feed (see LiveEngine.h and ClapTap.h).
#include "core/ThreadCheck.h"
#include "engine/ClapTap.h"
#include "engine/LiveEngine.h"
#include "sound/MicCapture.h"

namespace orbelline {

void LiveEngine::startClapTap(std::shared_ptr<ClapTap> tap, std::shared_ptr<MicCapture> mic) {
  if (!tap) return;
  if (mic) mic->setSink([tap](AudioSampleBufferRef buffer) {
    if (buffer) tap->sound(*buffer);
  });
  queue_->sync([&] {
    clapTap_ = std::move(tap);
    clapMic_ = std::move(mic);
  });
}

void LiveEngine::stopClapTap() {
  std::shared_ptr<MicCapture> mic;
  bool recording = false;
  queue_->sync([&] {
    clapTap_.reset();
    mic = std::move(clapMic_);
    recording = recording_->isRecording();
  });
  // A recording started meanwhile has made the sink its own.
  if (mic && !recording) mic->setSink(nullptr);
}

}  // namespace orbelline
