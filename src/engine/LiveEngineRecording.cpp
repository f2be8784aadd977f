// The recording writer of LiveEngine. Filled in by the recording work; until then the engine
// cannot record, and the frame clock composes only for the preview.
#include "engine/LiveEngine.h"

#include "platform/Errors.h"

namespace orbelline {

void LiveEngine::startRecording(const std::filesystem::path&, std::shared_ptr<MicCapture>,
                                std::shared_ptr<MicCapture>, double, double) {
  throw LiveError("The video encoder could not be started.");
}

QCoro::Task<Recording> LiveEngine::stopRecording() {
  throw LiveError("Not recording.");
  co_return Recording{};
}

void LiveEngine::replaceMic(std::shared_ptr<MicCapture>, bool) {}

bool LiveEngine::isRecording() const { return writer_ != nullptr; }

void LiveEngine::appendFrame(const Image&) {}

void LiveEngine::attach(std::shared_ptr<MicCapture>, bool) {}

void LiveEngine::clearWriter() {
  writer_.reset();
  adaptor_.reset();
  videoInput_.reset();
  systemInput_.reset();
  micInput_.reset();
  cameraMicInput_.reset();
  mic_.reset();
  cameraMic_.reset();
}

void LiveEngine::reportWriterFailure() {}

}  // namespace orbelline
