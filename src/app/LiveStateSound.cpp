// LiveState: the microphone and camera-sound captures.
#include <QPointer>

#include <algorithm>

#include "app/LiveState.h"
#include "core/ThreadCheck.h"
#include "engine/LiveEngine.h"
#include "core/Log.h"
#include "sound/MicCapture.h"

namespace orbelline {
namespace {

std::optional<AudioInputDevice> deviceWithUid(const std::vector<AudioInputDevice>& devices,
                                              const std::string& uid) {
  for (const auto& device : devices)
    if (device.uid == uid) return device;
  return std::nullopt;
}

}  // namespace

void LiveState::configureMic(MicCapture& capture) const {
  const auto device = currentMicDevice();
  capture.setChannels(std::vector<int>(micChannels_.begin(), micChannels_.end()),
                      device && device->channelNames.size() > 2);
  capture.setGain(micSound_.gain());
}

void LiveState::configureCameraMic(MicCapture& capture) const {
  // The camera's own sound: its first two channels as a stereo pair, or its one channel centred.
  const size_t count = std::clamp<size_t>(capture.device().channelNames.size(), 1, 2);
  std::vector<int> channels;
  for (size_t channel = 0; channel < count; ++channel) channels.push_back(static_cast<int>(channel));
  capture.setChannels(channels, true);
  capture.setGain(cameraSound_.gain());
}

void LiveState::installLevels(MicCapture& capture, bool cameraSound) {
  QPointer<LiveState> self(this);
  capture.setOnLevels([self, cameraSound](const std::vector<float>& levels) {
    if (!self) return;
    if (cameraSound)
      self->setCameraLevels(levels);
    else
      self->setMicLevels(levels);
  });
}

std::optional<AudioInputDevice> LiveState::chosenCameraSoundDevice() const {
  if (cameraSoundUID_ == "none") return std::nullopt;
  if (!cameraSoundUID_.empty()) return deviceWithUid(micDevices_, cameraSoundUID_);
  if (const auto camera = currentCamera()) return services_.inputDevices->microphone(camera->name);
  return std::nullopt;
}

void LiveState::restartMic() {
  ASSERT_MAIN_THREAD();
  mic_.reset();
  setMicLevels({0, 0});
  const auto device = currentMicDevice();
  if (micSound_.on && device) {
    try {
      std::shared_ptr<MicCapture> capture = MicCapture::open(*device, services_.sound->makeInput());
      configureMic(*capture);
      installLevels(*capture, false);
      mic_ = std::move(capture);
    } catch (const std::exception& error) {
      setErrorMessage(std::string(error.what()));
    }
  }
  loadSync();
}

void LiveState::restartCameraSound() {
  ASSERT_MAIN_THREAD();
  cameraMic_.reset();
  setCameraLevels({0, 0});
  // Chosen whether or not the camera sound is on, so that the sound card can show the device.
  setCameraSoundDevice(chosenCameraSoundDevice());
  // The chosen, switched-on microphone is never opened twice.
  if (cameraSound_.on && cameraSoundDevice_ && !cameraSoundIsMic()) {
    try {
      std::shared_ptr<MicCapture> capture =
          MicCapture::open(*cameraSoundDevice_, services_.sound->makeInput());
      configureCameraMic(*capture);
      installLevels(*capture, true);
      cameraMic_ = std::move(capture);
    } catch (const std::exception& error) {
      logLine(std::string("Kamera hangja nem indult: ") + error.what());
    }
  }
  loadSync();
}

void LiveState::refreshMicDevices() {
  ASSERT_MAIN_THREAD();
  setMicDevices(services_.inputDevices->inputDevices());
  if (phase_ == Phase::recording) {
    reattachMicsIfBack();
    return;
  }
  if (phase_ != Phase::idle) return;
  if (currentMicDevice()) {
    restartMic();
    restartCameraSound();
  } else if (!micDevices_.empty()) {
    setMicUID(micDevices_.front().uid);
    restartCameraSound();
  } else {
    restartMic();
    restartCameraSound();
  }
}

void LiveState::reattachMicsIfBack() {
  ASSERT_MAIN_THREAD();
  if (!engine_) return;

  // A capture is put back only when its own device returned and the capture no longer runs on it;
  // a device back at another rate would change a running track's rate, so it is left out. A
  // capture that took its device back by itself (it follows its device) is back in the recording
  // already: only the line is written.
  const auto reopen = [this](const AudioInputDevice& device, const std::shared_ptr<MicCapture>& old,
                             bool& tookItBack) -> std::shared_ptr<MicCapture> {
    if (old->device().id == device.id && old->isRunning()) {
      tookItBack = old->takeRestarted();
      return nullptr;
    }
    try {
      std::shared_ptr<MicCapture> capture = MicCapture::open(device, services_.sound->makeInput());
      if (capture->sampleRate() != old->sampleRate()) return nullptr;
      return capture;
    } catch (const std::exception&) {
      return nullptr;
    }
  };

  if (const auto device = currentMicDevice(); micSound_.on && device && mic_) {
    bool tookItBack = false;
    if (auto capture = reopen(*device, mic_, tookItBack)) {
      configureMic(*capture);
      installLevels(*capture, false);
      mic_ = capture;
      engine_->replaceMic(capture, false);
      tookItBack = true;
    }
    if (tookItBack) logLine("Mikrofon visszakapcsolva felvétel közben: " + device->name);
  }

  std::optional<AudioInputDevice> cameraDevice;
  if (!cameraSoundUID_.empty()) {
    cameraDevice = deviceWithUid(micDevices_, cameraSoundUID_);
  } else if (const auto camera = currentCamera()) {
    cameraDevice = services_.inputDevices->microphone(camera->name);
  }
  if (cameraSound_.on && cameraDevice && cameraMic_) {
    bool tookItBack = false;
    if (auto capture = reopen(*cameraDevice, cameraMic_, tookItBack)) {
      configureCameraMic(*capture);
      installLevels(*capture, true);
      cameraMic_ = capture;
      engine_->replaceMic(capture, true);
      tookItBack = true;
    }
    if (tookItBack)
      logLine("Kamera hangja visszakapcsolva felvétel közben: " + cameraDevice->name);
  }
}

}  // namespace orbelline
