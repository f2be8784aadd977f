#pragma once
// LiveState: the one application state. It holds what the user chose (display, output size, frame
// rate, camera, layout, the three sound sources, microphone channels, picture delay), what the
// window shows (levels, preview, device lists, phase, messages) and the running capture objects
// (the engine and the two microphone captures). It keeps the live picture and the sound captures in
// line with the choices, runs recordings, and keeps the choices in RememberedChoices.
//
// Thread: the main (GUI) thread only. Every field is read and written there; the engine and the
// captures deliver their reports there. Operations that wait are QCoro tasks resumed on the main
// thread. The only shared state touched from here is the engine's layout and system gain and the
// captures' gain and channels, each through the owner's own locked setter.
//
// Observing: every observable field `x` has a getter `x()` and a signal `xChanged()` emitted on
// every write (also when the value stays the same). The settings fields and errorMessage have a
// setter `setX(value)` that stores the value, emits, and runs the field's change reaction.
//
// Lifetime: LiveState::shared(services) lives for the whole process. Tests make their own with fake
// services; every pending task holds the state through a guard and ends quietly once it is gone.
#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/LiveServices.h"
#include "app/RememberedChoices.h"
#include "app/SettingsStore.h"
#include "compositor/Layout.h"
#include "core/Tasks.h"

namespace orbelline {

class FollowingFinalizer;
class LiveEngine;
class MicCapture;
class StatusItem;

// A camera offered for the picture.
struct CameraInfo {
  std::string id;    // the camera's unique id
  std::string name;  // its display name

  friend bool operator==(const CameraInfo&, const CameraInfo&) = default;
};

// The recording phase.
enum class Phase { idle, starting, recording, saving };

class LiveState : public QObject {
  Q_OBJECT

 public:
  using Phase = orbelline::Phase;

  // The process's state, made by the first call with the services main hands down (later calls
  // return it and ignore services); it lives for the whole process. Main thread.
  static LiveState& shared(LiveServices services);
  // A state of its own with the given services (tests, tools). Reads the settings, makes the hot
  // keys and registers the device observers.
  explicit LiveState(LiveServices services, QObject* parent = nullptr);
  ~LiveState() override;
  // Stops the engine, the captures and the hot keys, and waits until none of their threads runs
  // our code any more. The process's own state is never destroyed, so main calls this once the
  // event loop has ended: nothing may tick while the process's statics go away. Idempotent.
  void shutDown();

  // --- Observable fields, in declaration order ---
  Phase phase() const { return phase_; }
  double elapsed() const { return elapsed_; }        // seconds since the recording started
  double saveProgress() const { return saveProgress_; }  // 0 … 1
  const std::optional<std::filesystem::path>& lastSaved() const { return lastSaved_; }
  const QImage& preview() const { return preview_; }  // null = none
  const std::vector<DisplayInfo>& displays() const { return displays_; }
  const std::vector<CameraInfo>& cameras() const { return cameras_; }
  const std::vector<AudioInputDevice>& micDevices() const { return micDevices_; }
  bool needsScreenPermission() const { return needsScreenPermission_; }
  const std::vector<float>& systemLevels() const { return systemLevels_; }
  const std::vector<float>& micLevels() const { return micLevels_; }
  const std::vector<float>& cameraLevels() const { return cameraLevels_; }
  const std::optional<AudioInputDevice>& cameraSoundDevice() const { return cameraSoundDevice_; }
  bool cameraConnected() const { return cameraConnected_; }
  bool cameraReceiving() const { return cameraReceiving_; }
  double cameraFPS() const { return cameraFPS_; }
  const std::optional<std::string>& errorMessage() const { return errorMessage_; }
  const Layout& layout() const { return layout_; }
  uint32_t displayID() const { return displayID_; }
  int outputHeight() const { return outputHeight_; }
  int fps() const { return fps_; }
  const std::string& cameraID() const { return cameraID_; }
  const SoundSetting& system() const { return system_; }
  const SoundSetting& micSound() const { return micSound_; }
  const SoundSetting& cameraSound() const { return cameraSound_; }
  const std::string& micUID() const { return micUID_; }
  const std::set<int>& micChannels() const { return micChannels_; }
  double pictureDelay() const { return pictureDelay_; }  // milliseconds
  const std::string& cameraSoundUID() const { return cameraSoundUID_; }

  // --- Other fields (not observable) ---
  bool loadingSync() const { return loadingSync_; }
  SettingsStore& defaults() { return choices_.store(); }
  RememberedChoices& choices() { return choices_; }
  const std::shared_ptr<LiveEngine>& engine() const { return engine_; }
  const std::shared_ptr<MicCapture>& mic() const { return mic_; }
  const std::shared_ptr<MicCapture>& cameraMic() const { return cameraMic_; }
  size_t hotKeyCount() const { return hotKeys_.size(); }
  const LiveServices& services() const { return services_; }
  // The tray item the recording shows (the window layer's); none = no item.
  void setStatusItem(StatusItem* item) { services_.statusItem = item; }

  // --- Settings setters: store, notify, run the change reaction ---
  void setLayout(const Layout& value);             // every write
  void setDisplayID(uint32_t value);               // if changed
  void setOutputHeight(int value);                 // if changed
  void setFps(int value);                          // if changed
  void setCameraID(const std::string& value);      // if changed
  void setSystem(const SoundSetting& value);       // every write
  void setMicSound(const SoundSetting& value);     // every write; captures follow the switch
  void setCameraSound(const SoundSetting& value);  // every write; captures follow the switch
  void setMicUID(const std::string& value);        // if changed
  void setMicChannels(const std::set<int>& value); // every write
  void setPictureDelay(double valueMs);            // stored for the setup if changed
  void setCameraSoundUID(const std::string& value);  // if changed
  void setErrorMessage(const std::optional<std::string>& value);  // logged when present

  // --- Computed values ---
  std::optional<AudioInputDevice> currentMicDevice() const;
  std::optional<CameraInfo> currentCamera() const;
  std::string cameraName() const;
  bool cameraSoundIsMic() const;
  std::optional<AudioInputDevice> voiceDevice() const;
  std::string syncKey() const;

  // --- Remembered choices (RememberedChoices holds the keys) ---
  // The microphone's remembered channels that the device has.
  std::set<int> savedChannels(const std::string& uid) const;
  // Sets the picture delay remembered for the camera and voice (not stored again).
  void loadSync();

  // --- Devices and the engine ---
  QCoro::Task<> launch();
  QCoro::Task<> requestPermissions();
  // The permission notice's "Open Settings": asks for the screen again (on Wayland the portal's
  // dialog, ignoring the remembered choice), looks at the displays anew and, once the screen can
  // be captured, starts the picture.
  QCoro::Task<> askForScreenAgain();
  QCoro::Task<> refreshDisplays();
  std::string displayName(const DisplayInfo& display) const;
  void refreshCameras();
  // device: the camera that came or went; none when the node is not a video camera.
  void cameraChanged(const std::optional<CameraDevice>& device, bool connected);
  void restartEngine();
  void engineFailed(std::exception_ptr error);
  // The pending engine start, if any (tests await it).
  std::optional<QCoro::Task<>>& engineTask() { return engineTask_; }

  // --- Sound captures ---
  void restartMic();
  void restartCameraSound();
  void refreshMicDevices();
  void reattachMicsIfBack();

  // --- Recording ---
  void toggleRecording();
  QCoro::Task<> startRecording();
  QCoro::Task<> stopRecording();
  QCoro::Task<> finishBeforeQuit();
  void revealLastSaved();
  void switchMain();
  void nextCorner();
  // Finishes what interrupted recordings left in the work folder; lastSaved = the last recovered
  // file. The shell calls it right after launch().
  QCoro::Task<> recoverInterrupted();

 signals:
  void phaseChanged();
  void elapsedChanged();
  void saveProgressChanged();
  void lastSavedChanged();
  void previewChanged();
  void displaysChanged();
  void camerasChanged();
  void micDevicesChanged();
  void needsScreenPermissionChanged();
  void systemLevelsChanged();
  void micLevelsChanged();
  void cameraLevelsChanged();
  void cameraSoundDeviceChanged();
  void cameraConnectedChanged();
  void cameraReceivingChanged();
  void cameraFPSChanged();
  void errorMessageChanged();
  void layoutChanged();
  void displayIDChanged();
  void outputHeightChanged();
  void fpsChanged();
  void cameraIDChanged();
  void systemChanged();
  void micSoundChanged();
  void cameraSoundChanged();
  void micUIDChanged();
  void micChannelsChanged();
  void pictureDelayChanged();
  void cameraSoundUIDChanged();

 private:
  // Writes of fields without a change reaction (each emits its signal).
  void setPhase(Phase value);
  void setElapsed(double value);
  void setSaveProgress(double value);
  void setLastSaved(std::optional<std::filesystem::path> value);
  void setPreview(QImage value);
  void setDisplays(std::vector<DisplayInfo> value);
  void setCameras(std::vector<CameraInfo> value);
  void setMicDevices(std::vector<AudioInputDevice> value);
  void setNeedsScreenPermission(bool value);
  void setSystemLevels(std::vector<float> value);
  void setMicLevels(std::vector<float> value);
  void setCameraLevels(std::vector<float> value);
  void setCameraSoundDevice(std::optional<AudioInputDevice> value);
  void setCameraConnected(bool value);
  void setCameraReceiving(bool value);
  void setCameraFPS(double value);

  // Runs fn on the main thread after the current work (a new main-thread task). Any thread.
  void post(std::function<void()> fn);
  void readSettings();
  void registerObservers();
  QCoro::Task<> startEngine(CancelToken token);
  void configureMic(MicCapture& capture) const;
  void configureCameraMic(MicCapture& capture) const;
  void installLevels(MicCapture& capture, bool cameraSound);
  std::optional<AudioInputDevice> chosenCameraSoundDevice() const;
  void tickClock();
  QCoro::Task<> finishRecording(std::filesystem::path workMovie);

  LiveServices services_;

  Phase phase_ = Phase::idle;
  double elapsed_ = 0;
  double saveProgress_ = 0;
  std::optional<std::filesystem::path> lastSaved_;
  QImage preview_;
  std::vector<DisplayInfo> displays_;
  std::vector<CameraInfo> cameras_;
  std::vector<AudioInputDevice> micDevices_;
  bool needsScreenPermission_ = false;
  std::vector<float> systemLevels_{0, 0};
  std::vector<float> micLevels_{0, 0};
  std::vector<float> cameraLevels_{0, 0};
  std::optional<AudioInputDevice> cameraSoundDevice_;
  bool cameraConnected_ = true;
  bool cameraReceiving_ = true;
  double cameraFPS_ = 0;
  std::optional<std::string> errorMessage_;
  Layout layout_;
  uint32_t displayID_ = 0;
  int outputHeight_ = 1080;
  int fps_ = 30;
  std::string cameraID_;
  SoundSetting system_;
  SoundSetting micSound_;
  SoundSetting cameraSound_;
  std::string micUID_;
  std::set<int> micChannels_{0};
  double pictureDelay_ = 0;
  bool loadingSync_ = false;
  std::string cameraSoundUID_;
  RememberedChoices choices_;
  std::shared_ptr<LiveEngine> engine_;
  std::optional<QCoro::Task<>> engineTask_;
  CancelToken engineToken_;
  std::shared_ptr<MicCapture> mic_;
  std::shared_ptr<MicCapture> cameraMic_;
  std::unique_ptr<QTimer> timer_;
  std::optional<double> startDate_;  // services_.nowSeconds() at the start
  std::vector<std::shared_ptr<void>> hotKeys_;

  std::shared_ptr<void> workMovieLock_;  // held from the start until the work movie is done
  std::shared_ptr<FollowingFinalizer> follower_;  // follows the work movie while it is recorded
  // The cause the engine reported while recording; the stop that follows keeps it as the message.
  std::optional<std::string> recordingFailure_;
  std::filesystem::path workMovieURL_;  // the running (or last) recording's work movie
};

}  // namespace orbelline
