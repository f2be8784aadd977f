#pragma once
// The window's content: the header (icon, name, LIVE badge, the REC group while recording, the
// recording clock), the screen capture notice while capture is not possible, the picture and sound
// cards side by side, and the record bar. It also presents the error alert while the state holds an
// error message and clears the message when the alert is dismissed.
//
// Main thread only. Reads LiveState on every change of the fields it shows; writes errorMessage
// only (to clear it).
#include <QPointer>
#include <QWidget>

class QLabel;
class QHBoxLayout;
class QMessageBox;

namespace orbelline {
class LiveState;
}

namespace orbelline::ui {

class PictureCard;
class SoundCard;
class RecordBar;
class BlinkingDot;

class LiveView : public QWidget {
  Q_OBJECT
 public:
  explicit LiveView(LiveState& state, QWidget* parent = nullptr);

  static constexpr int contentWidth = 856;

  // The parts, for tests and the self-test's pictures.
  PictureCard* pictureCard() const { return pictureCard_; }
  SoundCard* soundCard() const { return soundCard_; }
  RecordBar* recordBar() const { return recordBar_; }
  QWidget* header() const { return header_; }
  QWidget* notice() const { return notice_; }
  QWidget* recGroup() const { return recGroup_; }
  BlinkingDot* blinkingDot() const;
  QLabel* clock() const { return clock_; }
  QMessageBox* alert() const;

 private:
  void showPhase();
  void showClock();
  void showNotice();
  void showError();
  void openSettings();

  LiveState& state_;
  QWidget* header_;
  QHBoxLayout* headerLine_;
  QLabel* clock_;
  QWidget* recGroup_ = nullptr;  // exists only while recording, so each recording starts a new dot
  QWidget* notice_;
  PictureCard* pictureCard_;
  SoundCard* soundCard_;
  RecordBar* recordBar_;
  QPointer<QMessageBox> alert_;
  bool clearingAlert_ = false;
};

}  // namespace orbelline::ui
