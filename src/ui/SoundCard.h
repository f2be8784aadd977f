#pragma once
// The right card: the system sound, the microphone and the camera's sound, each a SoundRow with its
// switch, volume, level meter and LIMIT light; the microphone row chooses the microphone and its
// inputs, the camera sound row where the camera's sound comes from.
//
// Main thread only. Reads LiveState whenever a field it shows changes; writes the sound settings,
// micUID, micChannels (through the input chooser) and cameraSoundUID.
#include <QPointer>
#include <QWidget>

class QComboBox;
class QPushButton;

namespace orbelline {
class LiveState;
}

namespace orbelline::ui {

class InputsPopover;
class SoundRow;

class SoundCard : public QWidget {
  Q_OBJECT
 public:
  explicit SoundCard(LiveState& state, QWidget* parent = nullptr);

  SoundRow* systemRow() const { return systemRow_; }
  SoundRow* micRow() const { return micRow_; }
  SoundRow* cameraRow() const { return cameraRow_; }
  QComboBox* micPicker() const { return micPicker_; }
  QPushButton* inputsButton() const { return inputsButton_; }
  QComboBox* cameraSoundPicker() const { return cameraSoundPicker_; }
  InputsPopover* inputsPopover() const;
  bool showInputs() const { return showInputs_; }
  void setShowInputs(bool show);

 private:
  void showSystemRow();
  void showMicRow();
  void showCameraRow();
  void showMicPicker();
  void showCameraSoundPicker();
  void showEnabling();

  LiveState& state_;
  SoundRow* systemRow_;
  SoundRow* micRow_;
  SoundRow* cameraRow_;
  QWidget* micControls_;
  QComboBox* micPicker_;
  QPushButton* inputsButton_;
  QComboBox* cameraSoundPicker_;
  QPointer<InputsPopover> popover_;
  bool showInputs_ = false;
};

}  // namespace orbelline::ui
