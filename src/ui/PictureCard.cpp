/*
 * Builds the picture controls and keeps them in step with LiveState in both directions. A user's
 * choice goes to the state through a setter, and the state's change signals run the show methods,
 * which read the state again and update the controls. The constructor builds the rows, connects
 * the signals and then calls each show method once, so the controls start with current values. The
 * combo boxes report only user picks, and the slider is updated with its signals blocked, so a
 * refresh of these does not come back as a new choice.
 */
#include "ui/PictureCard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/LiveState.h"
#include "ui/Card.h"
#include "ui/Controls.h"
#include "ui/CornerPicker.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/PhaseRules.h"
#include "ui/PicturePreview.h"
#include "ui/Row.h"
#include "ui/ViewRules.h"

namespace orbelline::ui {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The frame rate hint's panel: accent at 0.1 on a rounded rectangle.
class HintPanel : public QWidget {
 public:
  explicit HintPanel(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), 8), withOpacity(Palette::accent, 0.1));
  }
};

QComboBox* makePicker(QWidget* parent, int width) {
  auto* picker = new Picker(parent);
  picker->setFixedWidth(width);
  return picker;
}

// Selects the first entry standing for value; none when no entry does.
void select(QComboBox* picker, const QVariant& value) {
  // findData gives -1 for a value that no entry holds, and index -1 clears a combo box's
  // selection. The blocker may nest: showCameras already holds one on the same picker, and this
  // one restores the blocked state it found, so signals stay off until the outer one ends.
  QSignalBlocker blocker(picker);
  picker->setCurrentIndex(picker->findData(value));
}

}  // namespace

PictureCard::PictureCard(LiveState& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  preview_ = new PicturePreview(content);
  column->addWidget(preview_);
  // Each build method must run before its rows are added to the column, because the row pointers
  // are null until then.
  buildMainRows(content);
  column->addWidget(mainRow_);
  column->addWidget(cornerRow_);
  column->addWidget(makeDivider(content));
  buildCameraRows(content);
  column->addWidget(cameraRow_);
  column->addWidget(syncRow_);
  buildScreenRow(content);
  column->addWidget(screenRow_);
  buildHint(content);
  column->addWidget(hint_);

  auto* card = new Card("Picture", "photo", content, this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);

  connect(&state_, &LiveState::previewChanged, this, &PictureCard::showPreview);
  connect(&state_, &LiveState::needsScreenPermissionChanged, this, &PictureCard::showPreview);
  connect(&state_, &LiveState::layoutChanged, this, &PictureCard::showLayout);
  // These changes affect both the picker's entries and the reports, since the problem text and the
  // hint depend on which camera is chosen and whether it is connected. The loop compiles only
  // while the listed signals share one signature.
  for (auto signal : {&LiveState::camerasChanged, &LiveState::cameraConnectedChanged,
                      &LiveState::cameraIDChanged}) {
    connect(&state_, signal, this, &PictureCard::showCameras);
    connect(&state_, signal, this, &PictureCard::showCameraReports);
  }
  // fpsChanged is also in the screen list below: a new rate changes the hint as well as the rate
  // picker.
  for (auto signal : {&LiveState::cameraReceivingChanged, &LiveState::cameraFPSChanged,
                      &LiveState::fpsChanged, &LiveState::phaseChanged}) {
    connect(&state_, signal, this, &PictureCard::showCameraReports);
  }
  connect(&state_, &LiveState::pictureDelayChanged, this, &PictureCard::showSync);
  for (auto signal : {&LiveState::displaysChanged, &LiveState::displayIDChanged,
                      &LiveState::outputHeightChanged, &LiveState::fpsChanged}) {
    connect(&state_, signal, this, &PictureCard::showScreen);
  }
  // layoutChanged belongs here because the size picker is enabled only while the layout's pipOn is
  // set.
  for (auto signal : {&LiveState::phaseChanged, &LiveState::cameraIDChanged, &LiveState::layoutChanged}) {
    connect(&state_, signal, this, &PictureCard::showEnabling);
  }
  showPreview();
  showLayout();
  showCameras();
  showSync();
  showScreen();
  showCameraReports();
  showEnabling();
}

void PictureCard::buildMainRows(QWidget* content) {
  mainPicker_ = new SegmentedPicker({{"Screen", "display"}, {"Camera", "video"}}, 230);
  mainPicker_->setAccessibleName("Main picture");
  mainRow_ = new Row("Main picture", mainPicker_, content);
  connect(mainPicker_, &SegmentedPicker::picked, this, [this](int index) {
    // Changes a copy of the whole layout, so the corner, size and visibility are handed back as
    // they were. Index 1 is "Camera", from the order in which the segments were given above.
    Layout layout = state_.layout();
    layout.main = index == 1 ? Layout::Main::camera : Layout::Main::screen;
    state_.setLayout(layout);
  });

  auto* controls = new QWidget;
  auto* line = new QHBoxLayout(controls);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  cornerPicker_ = new CornerPicker(controls);
  sizePicker_ = new SegmentedPicker({{"S", {}}, {"M", {}}, {"L", {}}}, 96, controls);
  pipSwitch_ = new Switch(controls);
  pipSwitch_->setToolTip("Show or hide the small picture");
  cornerPicker_->setAccessibleName("Corner of the small picture");
  sizePicker_->setAccessibleName("Size of the small picture");
  pipSwitch_->setAccessibleName("Show the small picture");
  line->addWidget(cornerPicker_, 0, Qt::AlignVCenter);
  line->addWidget(sizePicker_, 0, Qt::AlignVCenter);
  line->addWidget(pipSwitch_, 0, Qt::AlignVCenter);
  cornerRow_ = new Row("Camera in corner", controls, content);

  connect(cornerPicker_, &CornerPicker::cornerPicked, this, [this](Layout::Corner corner) {
    Layout layout = state_.layout();
    layout.corner = corner;
    state_.setLayout(layout);
    // Reads the layout again instead of reusing the local copy, so the second call builds on what
    // the state holds after the first. Picking a corner thereby also turns the small picture on,
    // as two separate changes.
    layout = state_.layout();
    layout.pipOn = true;
    state_.setLayout(layout);
  });
  connect(sizePicker_, &SegmentedPicker::picked, this, [this](int index) {
    Layout layout = state_.layout();
    // The segments S, M and L must stay in the order of Layout::allSizes. showLayout goes the
    // other way by casting the size to an index, so the enum's numeric values must follow the same
    // order.
    layout.size = Layout::allSizes[static_cast<size_t>(index)];
    state_.setLayout(layout);
  });
  connect(pipSwitch_, &Switch::clicked, this, [this](bool checked) {
    Layout layout = state_.layout();
    layout.pipOn = checked;
    state_.setLayout(layout);
  });
}

void PictureCard::buildCameraRows(QWidget* content) {
  cameraPicker_ = makePicker(nullptr, 230);
  cameraPicker_->setAccessibleName("Camera");
  cameraRow_ = new Row("Camera", cameraPicker_, content);
  // activated is emitted for a user's pick and not when code sets the index. The entry's data is
  // the camera id, and "No camera" carries an empty one, which the other methods read as no camera
  // chosen.
  connect(cameraPicker_, &QComboBox::activated, this, [this](int index) {
    state_.setCameraID(cameraPicker_->itemData(index).toString().toStdString());
  });

  auto* sync = new QWidget;
  sync->setFixedWidth(290);
  auto* column = new QVBoxLayout(sync);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(3);
  auto* sliderLine = new QHBoxLayout;
  sliderLine->setSpacing(8);
  syncSlider_ = new ResettableSlider(sync);
  syncSlider_->setRange(-50, 50);  // tens of milliseconds: −500 … 500 in steps of 10
  syncSlider_->setPageStep(5);
  syncSlider_->setAccessibleName("Sound sync");
  syncSlider_->setAccessibleDescription("Delete or 0: back to 0 ms");
  syncValue_ = new QLabel(sync);
  syncValue_->setFont(monoFont(11));
  syncValue_->setFixedWidth(50);
  syncValue_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setTextColour(syncValue_, Palette::dim);
  sliderLine->addWidget(syncSlider_, 1);
  sliderLine->addWidget(syncValue_);
  column->addLayout(sliderLine);
  auto* captions = new QHBoxLayout;
  // 58 is the value label's width of 50 plus the slider line's spacing of 8, so the captions end
  // where the slider does.
  captions->setContentsMargins(0, 0, 58, 0);
  captions->setSpacing(6);
  const QFont captionFont = uiFont(10, Weight::medium);
  for (const char* caption : {"◀ if sound is late", "if sound is early ▶"}) {
    auto* label = new QLabel(QString::fromUtf8(caption), sync);
    label->setFont(captionFont);
    setTextColour(label, Palette::dim);
    captions->addWidget(label);
    // count() is 1 only after the first caption, so the stretch lands between the two and pushes
    // them to opposite ends.
    if (captions->count() == 1) captions->addStretch(1);
  }
  column->addLayout(captions);
  syncRow_ = new Row("Sound sync", sync, content);
  syncRow_->setToolTip(
      "Clap once in front of the camera and watch the recording: if you hear the clap after the "
      "hands meet, move left (minus); if before, move right (plus). Remembered for each camera and "
      "microphone pair. Double-click: 0.");
  // Every new slider value is written to the state at once; -12 becomes -120 ms.
  connect(syncSlider_, &QSlider::valueChanged, this,
          [this](int tens) { state_.setPictureDelay(tens * 10.0); });
  // Writes 0 to the state itself. A delay of 3 ms already shows as slider value 0, so moving the
  // slider to 0 would emit no change and leave the 3 ms in place.
  connect(syncSlider_, &ResettableSlider::doubleClicked, this, [this] { state_.setPictureDelay(0); });
}

void PictureCard::buildScreenRow(QWidget* content) {
  auto* holder = new QWidget;
  holder->setFixedWidth(300);
  auto* line = new QHBoxLayout(holder);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(8);
  line->addStretch(1);
  // What remains of the 300 pixels after two pickers of 80 and two gaps of 8: 124 for the display
  // names. A change to either fixed width must be repeated in this sum.
  displayPicker_ = makePicker(holder, 300 - 80 - 80 - 2 * 8);
  heightPicker_ = makePicker(holder, 80);
  // The entry's data is the height handed to the state, so the label can differ from it: "4K" sets
  // 2160. showScreen finds the entry again by the same number.
  for (auto [label, height] : {std::pair{"1080p", 1080}, std::pair{"1440p", 1440}, std::pair{"4K", 2160}}) {
    heightPicker_->addItem(label, height);
  }
  displayPicker_->setAccessibleName("Display");
  heightPicker_->setAccessibleName("Recording height");
  fpsPicker_ = makePicker(holder, 80);
  fpsPicker_->setAccessibleName("Frame rate");
  for (int rate : {25, 30, 60}) fpsPicker_->addItem(QString::number(rate) + " fps", rate);
  line->addWidget(displayPicker_);
  line->addWidget(heightPicker_);
  line->addWidget(fpsPicker_);
  screenRow_ = new Row("Screen", holder, content);

  connect(displayPicker_, &QComboBox::activated, this, [this](int index) {
    state_.setDisplayID(displayPicker_->itemData(index).toUInt());
  });
  connect(heightPicker_, &QComboBox::activated, this,
          [this](int index) { state_.setOutputHeight(heightPicker_->itemData(index).toInt()); });
  connect(fpsPicker_, &QComboBox::activated, this,
          [this](int index) { state_.setFps(fpsPicker_->itemData(index).toInt()); });
}

void PictureCard::buildHint(QWidget* content) {
  hint_ = new HintPanel(content);
  hint_->setObjectName("frameRateHint");
  auto* line = new QHBoxLayout(hint_);
  line->setContentsMargins(8, 8, 8, 8);
  line->setSpacing(8);
  line->addWidget(new Symbol("info.circle.fill", Palette::accent, 14, hint_), 0, Qt::AlignVCenter);
  hintText_ = new QLabel(hint_);
  hintText_->setFont(uiFont(11.5));
  hintText_->setWordWrap(true);
  setTextColour(hintText_, Palette::text);
  line->addWidget(hintText_, 1, Qt::AlignVCenter);
  line->addSpacing(4);
  hintButton_ = new QPushButton(hint_);
  hintButton_->setFont(uiFont(11));
  line->addWidget(hintButton_, 0, Qt::AlignVCenter);
  connect(hintButton_, &QPushButton::clicked, this, [this] {
    // suggested_ is 0 while no rate is suggested, so a click then changes nothing.
    if (suggested_ > 0) state_.setFps(suggested_);
  });
}

void PictureCard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for instance when a minimised window is
  // restored. Only a show made by the program itself refreshes the camera list.
  if (!event->spontaneous()) state_.refreshCameras();
}

void PictureCard::showPreview() {
  preview_->setPicture(state_.preview());
  // Set even while a picture shows; the preview paints this text only when its picture is null.
  preview_->setWaitingText(state_.needsScreenPermission() ? "Waiting for screen recording permission"
                                                          : "Starting the picture…");
}

void PictureCard::showLayout() {
  const Layout& layout = state_.layout();
  mainPicker_->setCurrentIndex(layout.main == Layout::Main::camera ? 1 : 0);
  // The row controls whichever picture is not the main one, so its label names the other source.
  cornerRow_->setLabel(layout.main == Layout::Main::screen ? "Camera in corner" : "Screen in corner");
  cornerPicker_->setCorner(layout.corner);
  cornerPicker_->setOn(layout.pipOn);
  sizePicker_->setCurrentIndex(static_cast<int>(layout.size));
  pipSwitch_->setChecked(layout.pipOn);
}

void PictureCard::showCameras() {
  // Covers the whole rebuild, since clearing and refilling a combo box moves its current index and
  // would emit signals on the way.
  QSignalBlocker blocker(cameraPicker_);
  cameraPicker_->clear();
  cameraPicker_->addItem("No camera", QString());
  for (const CameraInfo& camera : state_.cameras()) cameraPicker_->addItem(text(camera.name), text(camera.id));
  // A camera that is not connected still gets an entry under its id, so that select finds it and
  // the choice stays visible instead of going blank.
  if (!state_.cameraConnected()) {
    cameraPicker_->addItem(text(state_.cameraName()) + " – not connected", text(state_.cameraID()));
  }
  select(cameraPicker_, text(state_.cameraID()));
  // The picker has a fixed width, so a long name may be cut off; the tooltip carries it in full.
  for (int i = 0; i < cameraPicker_->count(); ++i) {
    cameraPicker_->setItemData(i, cameraPicker_->itemText(i), Qt::ToolTipRole);
  }
}

void PictureCard::showSync() {
  {
    // Without the blocker, showing a delay would write the rounded one back: 123 ms gives slider
    // value 12, which would set 120 ms.
    QSignalBlocker blocker(syncSlider_);
    const double tens = std::round(state_.pictureDelay() / 10);
    // NaN becomes 0 first, because clamp would let it through and converting NaN to int is
    // undefined. A delay of 730 ms rounds to 73 and is held at 50, while the label below still
    // receives 730.
    syncSlider_->setValue(static_cast<int>(std::clamp(std::isnan(tens) ? 0.0 : tens, -50.0, 50.0)));
  }
  syncValue_->setText(soundSyncText(state_.pictureDelay()));
}

void PictureCard::showScreen() {
  {
    QSignalBlocker blocker(displayPicker_);
    displayPicker_->clear();
    for (const DisplayInfo& display : state_.displays()) {
      displayPicker_->addItem(text(state_.displayName(display)), display.id);
      displayPicker_->setItemData(displayPicker_->count() - 1, displayPicker_->itemText(displayPicker_->count() - 1),
                                  Qt::ToolTipRole);
    }
  }
  // A display id that is no longer listed leaves the picker without a selection; unlike for
  // cameras, no substitute entry is added.
  select(displayPicker_, state_.displayID());
  select(heightPicker_, state_.outputHeight());
  select(fpsPicker_, state_.fps());
}

void PictureCard::showCameraReports() {
  const bool cameraChosen = !state_.cameraID().empty();
  const QString name = text(state_.cameraName());
  preview_->setProblem(
      cameraProblem(cameraChosen, state_.cameraConnected(), state_.cameraReceiving(), name));
  preview_->setRecording(state_.phase() == Phase::recording);
  const std::optional<int> suggested = suggestedFPS(cameraChosen, state_.cameraFPS(), state_.fps());
  // Kept for the button's handler, so that a click sets the same rate the hint names. Without a
  // suggestion the hint is hidden and its old texts stay, as they are rewritten before it is next
  // used.
  suggested_ = suggested.value_or(0);
  hint_->setVisible(suggested.has_value());
  if (suggested) {
    hintText_->setText(frameRateHintText(name, state_.cameraFPS(), *suggested));
    hintButton_->setText("Use " + QString::number(*suggested) + " fps");
  }
}

void PictureCard::showEnabling() {
  const bool cameraChosen = !state_.cameraID().empty();
  const bool idle = deviceChoicesEnabled(state_.phase());
  // The main picture and corner rows depend only on a camera being chosen, so the layout can
  // change during a recording. The camera, sound sync, screen and hint parts below also need the
  // idle phase.
  mainPicker_->setEnabled(cameraChosen);
  cornerRow_->setEnabled(cameraChosen);
  // Only the size choice is tied to the small picture being on. The corner picker and the switch
  // must stay usable while it is off, since either one turns it on again.
  sizePicker_->setEnabled(state_.layout().pipOn);
  cameraRow_->setEnabled(idle);
  syncRow_->setEnabled(idle && cameraChosen);
  screenRow_->setEnabled(idle);
  hint_->setEnabled(idle);
}

}  // namespace orbelline::ui
