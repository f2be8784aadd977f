#pragma once
// What the sound floor needs of the platform's sound server: a fresh input bound later to one
// device (a microphone capture's AudioInput) and a fresh reader of the sound the computer plays
// (the system sound tap's SystemSoundInput). The PulseAudio ones (platform/pulse/PulseSoundInputs.h)
// are the real ones; tests hand MicCapture and the engine fakes instead
// (tests/fakes/FakeSoundInputs.h, FakeAudioInput.h, FakeSystemAudio.h).
//
// Threads: SoundInputs may be called on any thread; each object it makes has its own contract.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/AudioInput.h"

namespace orbelline {

// The monitor a SystemSoundInput reads and its format.
struct SystemSoundFormat {
  std::string monitorName;                // "bench_out.monitor"
  int channels = 0;                       // at least 1
  uint32_t rateHz = 0;                    // not 0
  std::vector<std::string> positionKeys;  // libpulse position keys, one per channel
};

// The monitor of the sound server's default output, as 32-bit float interleaved blocks stamped
// with host time.
//
// Threads: open, start and stop run on the owner's thread; onBlock and onStopped run on the
// input's own thread (one block at a time) and must not block. After stop() returns neither runs
// again.
class SystemSoundInput {
 public:
  virtual ~SystemSoundInput() = default;
  // Finds the monitor of the default output and reads its format. Throws LiveError
  // "System sound tap failed (<status>)" (no server or no default output) or
  // "System sound tap has no format (<status>)" (the format is unreadable or unusable).
  virtual SystemSoundFormat open() = 0;
  // Starts reading the opened monitor in blocks of about framesPerBlock frames; onStopped when the
  // stream ends by itself. Throws LiveError "System sound device failed (<status>)",
  // "System sound reader failed (<status>)" or "System sound did not start (<status>)".
  virtual void start(int framesPerBlock, AudioInput::BlockHandler onBlock,
                     std::function<void()> onStopped) = 0;
  // Stops reading; safe to run twice.
  virtual void stop() = 0;
};

class SoundInputs {
 public:
  virtual ~SoundInputs() = default;
  // An input for one device, not yet bound (see AudioInput).
  virtual std::unique_ptr<AudioInput> makeInput() = 0;
  // A reader of the default output's monitor, not yet opened.
  virtual std::unique_ptr<SystemSoundInput> makeSystemSoundInput() = 0;
};

}  // namespace orbelline
