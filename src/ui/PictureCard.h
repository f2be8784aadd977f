#pragma once
// The left card: the live preview and every picture choice (main picture, the small picture's
// corner, size and visibility, camera, sound sync, display, output height, frame rate), with the
// camera problem over the preview and the frame rate hint below the choices.
//
// Main thread only. Reads LiveState whenever a field it shows changes; writes the chosen fields
// through their setters, one at a time.
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace orbelline {
class LiveState;
}

namespace orbelline::ui {

class CornerPicker;
class PicturePreview;
class ResettableSlider;
class Row;
class SegmentedPicker;
class Switch;

class PictureCard : public QWidget {
  Q_OBJECT
 public:
  explicit PictureCard(LiveState& state, QWidget* parent = nullptr);

  // The parts, for tests.
  PicturePreview* preview() const { return preview_; }
  SegmentedPicker* mainPicker() const { return mainPicker_; }
  Row* cornerRow() const { return cornerRow_; }
  CornerPicker* cornerPicker() const { return cornerPicker_; }
  SegmentedPicker* sizePicker() const { return sizePicker_; }
  Switch* pipSwitch() const { return pipSwitch_; }
  QComboBox* cameraPicker() const { return cameraPicker_; }
  Row* cameraRow() const { return cameraRow_; }
  Row* syncRow() const { return syncRow_; }
  ResettableSlider* syncSlider() const { return syncSlider_; }
  QLabel* syncValue() const { return syncValue_; }
  Row* screenRow() const { return screenRow_; }
  QComboBox* displayPicker() const { return displayPicker_; }
  QComboBox* heightPicker() const { return heightPicker_; }
  QComboBox* fpsPicker() const { return fpsPicker_; }
  QWidget* hint() const { return hint_; }
  QLabel* hintText() const { return hintText_; }
  QPushButton* hintButton() const { return hintButton_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void buildMainRows(QWidget* content);
  void buildCameraRows(QWidget* content);
  void buildScreenRow(QWidget* content);
  void buildHint(QWidget* content);

  void showPreview();
  void showLayout();
  void showCameras();
  void showSync();
  void showScreen();
  void showEnabling();
  void showCameraReports();

  LiveState& state_;
  PicturePreview* preview_ = nullptr;
  Row* mainRow_ = nullptr;
  SegmentedPicker* mainPicker_ = nullptr;
  Row* cornerRow_ = nullptr;
  CornerPicker* cornerPicker_ = nullptr;
  SegmentedPicker* sizePicker_ = nullptr;
  Switch* pipSwitch_ = nullptr;
  Row* cameraRow_ = nullptr;
  QComboBox* cameraPicker_ = nullptr;
  Row* syncRow_ = nullptr;
  ResettableSlider* syncSlider_ = nullptr;
  QLabel* syncValue_ = nullptr;
  Row* screenRow_ = nullptr;
  QComboBox* displayPicker_ = nullptr;
  QComboBox* heightPicker_ = nullptr;
  QComboBox* fpsPicker_ = nullptr;
  QWidget* hint_ = nullptr;
  QLabel* hintText_ = nullptr;
  QPushButton* hintButton_ = nullptr;
  int suggested_ = 0;  // the rate the hint's button sets, while the hint shows
};

}  // namespace orbelline::ui
