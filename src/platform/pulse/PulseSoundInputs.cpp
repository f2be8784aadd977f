/*
 * Records the monitor of the server's default output as the system sound, and hands out that
 * reader and the device reader through one factory object. open() has to succeed before start():
 * it leaves the connection and the format in members from which start() builds its record stream.
 * stop() drops the stream and the connection, so another start() needs a new open(). Failures of
 * the connection, the lookup and the stream are rethrown as LiveError, with the step in words and
 * the code in brackets.
 */
#include "platform/pulse/PulseSoundInputs.h"

#include <optional>

#include "core/Errors.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/pulse/PulseConnection.h"
#include "platform/pulse/PulseDevices.h"
#include "platform/pulse/PulseRecordStream.h"

namespace orbelline {

namespace {

// libpulse's PA_ERR_NOENTITY, kept out of the header-free code path below.
constexpr int kNoEntity = 5;

// With status 5, "System sound tap failed" becomes "System sound tap failed (5)".
LiveError tapError(const std::string& text, int status) {
  return LiveError(text + " (" + std::to_string(status) + ")");
}

// The record stream on the default output's monitor. Threads as SystemSoundInput: the stream's
// handlers run on the connection's event thread.
class PulseMonitorInput : public SystemSoundInput {
 public:
  SystemSoundFormat open() override {
    try {
      connection_ = std::make_shared<PulseConnection>("orbl-systemtap");
    } catch (const PulseError& error) {
      throw tapError("System sound tap failed", error.code());
    }

    std::optional<PulseSourceInfo> source;
    try {
      const PulseServerDefaults defaults = serverDefaults(*connection_);
      // Without a default sink the lookup is skipped, and the absent monitor is reported as
      // kNoEntity, just as when the lookup finds none.
      const std::optional<std::string> monitor =
          defaults.defaultSink.empty() ? std::nullopt : monitorOfSink(*connection_, defaults.defaultSink);
      if (!monitor) throw tapError("System sound tap failed", kNoEntity);
      format_.monitorName = *monitor;
      source = sourceByName(*connection_, format_.monitorName);
    } catch (const PulseError& error) {
      throw tapError("System sound tap failed", error.code());
    }
    if (!source) throw tapError("System sound tap has no format", kNoEntity);
    // The 0 is no libpulse error: the source was found but reports no usable channel count or
    // rate.
    if (source->channels < 1 || source->rateHz == 0) throw tapError("System sound tap has no format", 0);
    format_.channels = source->channels;
    format_.rateHz = source->rateHz;
    format_.positionKeys = source->positionKeys;
    return format_;
  }

  void start(int framesPerBlock, AudioInput::BlockHandler onBlock,
             std::function<void()> onStopped) override {
    PulseRecordStream::Spec spec;
    spec.source = format_.monitorName;
    spec.streamName = "System sound";
    // Rate, channels and map are the source's own, so the blocks arrive in the format that open()
    // returned.
    spec.rateHz = format_.rateHz;
    spec.channels = format_.channels;
    spec.positionKeys = format_.positionKeys;
    spec.framesPerBlock = framesPerBlock;
    try {
      stream_ = std::make_unique<PulseRecordStream>(
          connection_, spec,
          [onBlock = std::move(onBlock)](const PulseRecordBlock& block) {
            onBlock(AudioInputBlock{block.samples, block.channels, block.frames,
                                    block.sampleRateHz, block.hostTimeValid, block.hostTimeNs});
          },
          std::move(onStopped));
    } catch (const PulseRecordStream::Error& error) {
      switch (error.stage) {
        case PulseRecordStream::Stage::create: throw tapError("System sound device failed", error.code());
        case PulseRecordStream::Stage::connect: throw tapError("System sound reader failed", error.code());
        case PulseRecordStream::Stage::start: throw tapError("System sound did not start", error.code());
      }
    }
  }

  void stop() override {
    // The stream goes first: once its destructor returns neither handler runs again, and only then
    // is this object's hold on the connection released. This must not run on the event thread, so
    // onStopped may not call it directly. A second call finds both pointers empty and does
    // nothing.
    stream_.reset();
    connection_.reset();
  }

  ~PulseMonitorInput() override { stop(); }

 private:
  std::shared_ptr<PulseConnection> connection_;
  std::unique_ptr<PulseRecordStream> stream_;
  SystemSoundFormat format_;
};

class PulseSoundInputs : public SoundInputs {
 public:
  std::unique_ptr<AudioInput> makeInput() override { return std::make_unique<PulseAudioInput>(); }
  std::unique_ptr<SystemSoundInput> makeSystemSoundInput() override {
    return std::make_unique<PulseMonitorInput>();
  }
};

}  // namespace

std::shared_ptr<SoundInputs> makePulseSoundInputs() {
  return std::make_shared<PulseSoundInputs>();
}

}  // namespace orbelline
