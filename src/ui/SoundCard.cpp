/*
 * Shows three sound rows (system, microphone, camera) with their device pickers and keeps them in
 * step with the state. Edits go from a widget's signal into a state setter; the state's change
 * signals lead back to the show methods, which refresh their part from the current values. A
 * signal is connected to each part that depends on it, so one change may refresh several. Level
 * reports take a shorter path straight to the meters. The phase decides whether the device choices
 * are enabled, and setShowInputs opens and closes the inputs popover.
 */
#include "ui/SoundCard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/LiveState.h"
#include "ui/Card.h"
#include "ui/Controls.h"
#include "ui/InputsPopover.h"
#include "ui/Palette.h"
#include "ui/PhaseRules.h"
#include "ui/SoundRow.h"
#include "ui/ViewRules.h"

namespace orbelline::ui {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QComboBox* makePicker(QWidget* parent) {
  auto* picker = new Picker(parent);
  picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return picker;
}

// The value goes into the item's user data, which itemData(index) reads back when a choice is
// made; the full label is repeated as the tool tip for names the picker cuts off.
void addTipped(QComboBox* picker, const QString& label, const QString& value) {
  picker->addItem(label, value);
  picker->setItemData(picker->count() - 1, label, Qt::ToolTipRole);
}

}  // namespace

SoundCard::SoundCard(LiveState& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);

  systemRow_ = new SoundRow("macwindow", "System sound", nullptr, content);

  micControls_ = new QWidget;
  auto* micLine = new QHBoxLayout(micControls_);
  micLine->setContentsMargins(0, 0, 0, 0);
  micLine->setSpacing(6);
  micPicker_ = makePicker(micControls_);
  micPicker_->setAccessibleName("Microphone device");
  inputsButton_ = new QPushButton("Inputs…", micControls_);
  inputsButton_->setFont(uiFont(12));
  micLine->addWidget(micPicker_, 1);
  micLine->addWidget(inputsButton_);
  micRow_ = new SoundRow("mic", "Microphone", micControls_, content);

  cameraSoundPicker_ = makePicker(nullptr);
  cameraSoundPicker_->setAccessibleName("Camera sound device");
  cameraSoundPicker_->setToolTip("Remembered for each camera");
  cameraRow_ = new SoundRow("video", "Camera sound", cameraSoundPicker_, content);

  column->addWidget(systemRow_);
  column->addWidget(makeDivider(content));
  column->addWidget(micRow_);
  column->addWidget(makeDivider(content));
  column->addWidget(cameraRow_);

  auto* card = new Card("Sound", "speaker.wave.2", content, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);

  connect(systemRow_, &SoundRow::settingEdited, this, [this](const SoundSetting& s) { state_.setSystem(s); });
  connect(micRow_, &SoundRow::settingEdited, this, [this](const SoundSetting& s) { state_.setMicSound(s); });
  connect(cameraRow_, &SoundRow::settingEdited, this,
          [this](const SoundSetting& s) { state_.setCameraSound(s); });
  // activated comes from a choice by the user and not from setCurrentIndex, so refilling the
  // picker does not write back to the state.
  connect(micPicker_, &QComboBox::activated, this, [this](int index) {
    state_.setMicUID(micPicker_->itemData(index).toString().toStdString());
  });
  connect(inputsButton_, &QPushButton::clicked, this, [this] { setShowInputs(true); });
  connect(cameraSoundPicker_, &QComboBox::activated, this, [this](int index) {
    state_.setCameraSoundUID(cameraSoundPicker_->itemData(index).toString().toStdString());
  });

  // Level reports arrive many times a second: they touch the meters only.
  connect(&state_, &LiveState::systemLevelsChanged, this,
          [this] { systemRow_->setLevels(state_.systemLevels()); });
  // When the camera's sound is the microphone, its meter follows the microphone's levels; the
  // opposite test in the next connection keeps the two sources from driving one meter in turn.
  connect(&state_, &LiveState::micLevelsChanged, this, [this] {
    micRow_->setLevels(state_.micLevels());
    if (state_.cameraSoundIsMic()) cameraRow_->setLevels(state_.micLevels());
  });
  connect(&state_, &LiveState::cameraLevelsChanged, this, [this] {
    if (!state_.cameraSoundIsMic()) cameraRow_->setLevels(state_.cameraLevels());
  });
  connect(&state_, &LiveState::systemChanged, this, &SoundCard::showSystemRow);
  // The list needs signals of one pointer type; a signal with other parameters has to get its own
  // connect.
  for (auto signal : {&LiveState::micSoundChanged, &LiveState::micDevicesChanged,
                      &LiveState::micUIDChanged}) {
    connect(&state_, signal, this, &SoundCard::showMicRow);
  }
  // The microphone's signals are here too because the camera row asks cameraSoundIsMic() and may
  // show the microphone's levels.
  for (auto signal : {&LiveState::cameraSoundChanged, &LiveState::micSoundChanged,
                      &LiveState::micUIDChanged, &LiveState::micDevicesChanged,
                      &LiveState::cameraSoundDeviceChanged, &LiveState::cameraSoundUIDChanged,
                      &LiveState::cameraIDChanged}) {
    connect(&state_, signal, this, &SoundCard::showCameraRow);
  }
  for (auto signal : {&LiveState::micDevicesChanged, &LiveState::micUIDChanged}) {
    connect(&state_, signal, this, &SoundCard::showMicPicker);
  }
  for (auto signal : {&LiveState::micDevicesChanged, &LiveState::cameraSoundUIDChanged,
                      &LiveState::camerasChanged, &LiveState::cameraIDChanged}) {
    connect(&state_, signal, this, &SoundCard::showCameraSoundPicker);
  }
  connect(&state_, &LiveState::phaseChanged, this, &SoundCard::showEnabling);
  showSystemRow();
  showMicRow();
  showCameraRow();
  showMicPicker();
  showCameraSoundPicker();
  showEnabling();
}

InputsPopover* SoundCard::inputsPopover() const { return popover_; }

void SoundCard::showSystemRow() {
  systemRow_->setDetail(QString("Everything the computer plays"), false);
  systemRow_->setSetting(state_.system());
  systemRow_->setAvailable(true);
  systemRow_->setLevels(state_.systemLevels());
}

void SoundCard::showMicRow() {
  const std::optional<AudioInputDevice> device = state_.currentMicDevice();
  const bool bluetooth = device && device->isBluetooth;
  micRow_->setDetail(bluetooth ? std::optional<QString>(bluetoothWarning) : std::nullopt, bluetooth);
  micRow_->setSetting(state_.micSound());
  micRow_->setAvailable(device.has_value());
  micRow_->setLevels(state_.micLevels());
}

void SoundCard::showCameraRow() {
  const bool soundIsMic = state_.cameraSoundIsMic();
  const CameraSoundFacts facts{state_.cameraSoundUID(), soundIsMic, state_.cameraSoundDevice(),
                               !state_.cameraID().empty()};
  cameraRow_->setDetail(cameraSoundDetail(facts), cameraSoundWarning(facts));
  cameraRow_->setSetting(state_.cameraSound());
  // A camera sound that is the microphone may have a device, yet the row counts as unavailable;
  // its meter then shows the microphone's levels.
  cameraRow_->setAvailable(state_.cameraSoundDevice().has_value() && !soundIsMic);
  cameraRow_->setLevels(soundIsMic ? state_.micLevels() : state_.cameraLevels());
}

void SoundCard::showMicPicker() {
  {
    // Clearing and refilling moves the index to -1 and then to 0; blocked signals keep these steps
    // from listeners.
    QSignalBlocker blocker(micPicker_);
    micPicker_->clear();
    for (const AudioInputDevice& device : state_.micDevices()) addTipped(micPicker_, text(device.name), text(device.uid));
    // findData gives -1 for a uid that is not in the list, which leaves the picker without a
    // selection.
    micPicker_->setCurrentIndex(micPicker_->findData(text(state_.micUID())));
  }
  const std::optional<AudioInputDevice> device = state_.currentMicDevice();
  // The button appears from three channels on; when it goes, a popover that hangs on it is closed
  // as well.
  const bool manyInputs = device && device->channelNames.size() > 2;
  inputsButton_->setVisible(manyInputs);
  if (!manyInputs) setShowInputs(false);
}

void SoundCard::showCameraSoundPicker() {
  QSignalBlocker blocker(cameraSoundPicker_);
  cameraSoundPicker_->clear();
  addTipped(cameraSoundPicker_, "No sound (picture only)", "none");
  QString own = "Camera's microphone (none found)";
  if (const std::optional<CameraInfo> camera = state_.currentCamera()) {
    if (const auto& devices = state_.services().inputDevices) {
      if (const std::optional<AudioInputDevice> found = devices->microphone(camera->name)) {
        own = "Camera's microphone (" + text(found->name) + ")";
      }
    }
  }
  // This entry is offered even without a camera or a matching microphone; only its label differs.
  addTipped(cameraSoundPicker_, own, QString(""));
  cameraSoundPicker_->insertSeparator(cameraSoundPicker_->count());
  for (const AudioInputDevice& device : state_.micDevices()) {
    addTipped(cameraSoundPicker_, text(device.name), text(device.uid));
  }
  // The order is no sound, the camera's own, separator, devices, so the first device is at index
  // 3. The separator carries no value, and isValid() keeps it from counting as a match. Without a
  // match the index stays -1 and nothing is selected.
  int index = -1;
  for (int i = 0; i < cameraSoundPicker_->count(); ++i) {
    const QVariant data = cameraSoundPicker_->itemData(i);
    if (data.isValid() && data.toString() == text(state_.cameraSoundUID())) {
      index = i;
      break;
    }
  }
  cameraSoundPicker_->setCurrentIndex(index);
}

// This locks the device choices but not the rows themselves, and closes an open popover, whose
// button is disabled by then.
void SoundCard::showEnabling() {
  const bool idle = deviceChoicesEnabled(state_.phase());
  micControls_->setEnabled(idle);
  cameraSoundPicker_->setEnabled(idle);
  if (!idle) setShowInputs(false);
}

void SoundCard::setShowInputs(bool show) {
  if (show == showInputs_) return;
  showInputs_ = show;
  if (show) {
    popover_ = new InputsPopover(state_, this);
    // A popover that closes by itself has to reset showInputs_, or the next click on the button
    // would return at the first line of this method. deleteLater() is used because the popover is
    // still emitting its signal.
    connect(popover_, &InputsPopover::closed, this, [this] {
      showInputs_ = false;
      if (popover_) popover_->deleteLater();
    });
    popover_->popUp(inputsButton_);
  } else if (popover_) {
    popover_->close();
  }
}

}  // namespace orbelline::ui

