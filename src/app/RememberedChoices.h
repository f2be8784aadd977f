#pragma once
// RememberedChoices: what the application remembers between runs, in the settings store. It owns
// the store and knows every key: the layout, display, output height and frame rate, the camera and
// microphone, the three sound sources' switches and sliders, and the maps by device (the camera's
// names, a camera's microphone, a microphone's channels, a camera's picture delay and the sound
// sync of a camera and voice). It reads and writes values; what a change sets off is the
// application state's (LiveState's change reactions).
//
// Thread: the main thread only, like the store's values (the store writes its file on its own
// queue).
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/SettingsStore.h"
#include "compositor/Layout.h"

namespace orbelline {

// One sound source's switch and volume slider.
struct SoundSetting {
  bool on = true;
  double slider = 0.6;  // 0 … 1; 0.6 is 0 dB

  // Linear gain: 0 when off or slider <= 0.01, else 10^((slider × 60 − 36) / 20).
  float gain() const;
  // "OFF", "0 dB", "+6 dB", "-12 dB".
  std::string decibels() const;

  friend bool operator==(const SoundSetting&, const SoundSetting&) = default;
};

class RememberedChoices {
 public:
  // The choices as read at start: a value missing or out of its range reads as its default.
  struct Stored {
    Layout layout;                  // screen main, bottom right, medium, picture on
    uint32_t displayID = 0;         // an unsigned 32-bit number, else 0
    int outputHeight = 1080;        // 1080, 1440 or 2160
    int fps = 30;                   // 25, 30 or 60
    std::string cameraID;
    SoundSetting system, mic, cameraSound;
    std::string micUID;
    std::string cameraSoundUID;     // the chosen camera's microphone
    double pictureDelay = 0;        // the chosen camera's own delay (before any sync is known)
  };

  // Reads filePath now (see SettingsStore).
  explicit RememberedChoices(QString filePath) : store_(std::move(filePath)) {}

  // The store itself: the screen portal's restore token, flushing, tests.
  SettingsStore& store() { return store_; }
  const SettingsStore& store() const { return store_; }

  Stored read() const;

  // --- Writes, one per choice ---
  void saveLayout(const Layout& layout);
  void saveDisplayID(uint32_t id);
  void saveOutputHeight(int height);
  void saveFps(int fps);
  void saveCameraID(const std::string& id);
  // Under prefix + "On" and prefix + "Gain" ("system", "mic", "cameraSound").
  void saveSound(const SoundSetting& setting, const QString& prefix);
  void saveMicUID(const std::string& uid);
  // The microphone's channels, kept per device.
  void saveChannels(const std::string& micUID, const std::set<int>& channels);
  // The camera's microphone, kept per camera (under the camera's name when known).
  void saveCameraSound(const std::string& cameraID, const std::string& uid);
  // The picture delay found for a camera and voice (syncKey). A delay that is not a number is not
  // stored (JSON has no place for it).
  void saveSync(const std::string& key, double delayMs);
  // Adds the cameras seen now to the names remembered by id, and returns them all.
  std::map<QString, QString> rememberCameraNames(const std::vector<std::pair<std::string, std::string>>& idsAndNames);

  // --- Lookups ---
  bool hasCameraID() const { return store_.textValue("cameraID").has_value(); }
  // The camera's remembered name, if it was ever seen.
  std::optional<std::string> cameraName(const std::string& id) const;
  // The key a camera is remembered under: its name when known, else its id.
  std::string cameraKey(const std::string& id) const;
  // The camera's remembered microphone ("" = none).
  std::string cameraSound(const std::string& id) const;
  // The camera's own picture delay: remembered for it, else 150 ms for action and virtual cameras
  // (by name; name "" = the remembered one), else 0.
  double pictureDelay(const std::string& id, const std::string& name) const;
  // The microphone's remembered channels below limit (all when no limit), else {0}.
  std::set<int> channels(const std::string& micUID, std::optional<size_t> limit) const;
  // The key of a camera and voice: the camera's key, "|", the voice's uid or "no microphone".
  std::string syncKey(const std::string& cameraID, const std::optional<std::string>& voiceUID) const;
  // The picture delay for a camera and voice: the sync found for them before, else 0 when the voice
  // is the camera's own microphone, else the camera's own delay. cameraName is absent when the
  // camera is not connected; camerasOwnMicUID is the connected camera's own microphone, if any.
  double syncedPictureDelay(const std::string& cameraID, const std::optional<std::string>& cameraName,
                            const std::optional<std::string>& voiceUID,
                            const std::optional<std::string>& camerasOwnMicUID) const;

 private:
  SettingsStore store_;
};

}  // namespace orbelline
