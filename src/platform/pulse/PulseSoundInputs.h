#pragma once
// The PulseAudio server's inputs as the SoundInputs seam: PulseAudioInput for a device, and a
// record stream on the monitor of the default output for the system sound.
#include <memory>

#include "core/SoundInputs.h"

namespace orbelline {

std::shared_ptr<SoundInputs> makePulseSoundInputs();

}  // namespace orbelline
