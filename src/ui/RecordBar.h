#pragma once
// The window's bottom line: the record button, the status line (what happens now, the saving
// progress, or the last saved video with "Show in Folder") and the hot-key reminder.
//
// Main thread only. Reads phase, saveProgress and lastSaved; calls toggleRecording() and
// revealLastSaved().
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace orbelline {
class LiveState;
}

namespace orbelline::ui {

class ElidedLabel;
class RecordButton;

class RecordBar : public QWidget {
  Q_OBJECT
 public:
  explicit RecordBar(LiveState& state, QWidget* parent = nullptr);

  RecordButton* recordButton() const { return button_; }
  // The status line now shown, and its parts.
  QWidget* currentStatus() const;
  QWidget* recordingStatus() const { return recordingLine_; }
  QWidget* savingStatus() const { return savingLine_; }
  QWidget* savedStatus() const { return savedLine_; }
  QWidget* hintStatus() const { return hintLine_; }
  QProgressBar* progressBar() const { return progress_; }
  QLabel* percent() const { return percent_; }
  ElidedLabel* savedName() const { return savedName_; }
  QPushButton* showInFolder() const { return showInFolder_; }
  QLabel* hotKeys() const { return hotKeys_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void showPhase();
  void showProgress();

  LiveState& state_;
  RecordButton* button_;
  QStackedWidget* status_;
  QWidget* recordingLine_;
  QWidget* savingLine_;
  QProgressBar* progress_;
  QLabel* percent_;
  QWidget* savedLine_;
  ElidedLabel* savedName_;
  QPushButton* showInFolder_;
  QWidget* hintLine_;
  QLabel* hotKeys_;
};

}  // namespace orbelline::ui
