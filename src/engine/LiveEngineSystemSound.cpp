// The system sound path of LiveEngine. Filled in by the system sound work; until then the engine
// runs without system sound (no tap).
#include "engine/LiveEngine.h"

namespace orbelline {

void LiveEngine::startSystemSound() {}

void LiveEngine::stopSystemSound() { tap_.reset(); }

void LiveEngine::handleSystemAudio(AudioSampleBufferRef) {}

void LiveEngine::publishSystemLevels(const std::vector<float>&) {}

}  // namespace orbelline
