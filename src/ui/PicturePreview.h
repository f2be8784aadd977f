#pragma once
// The picture card's live preview: the newest composed picture letterboxed on the dark screen
// colour, a spinner with a waiting text until the first picture, a red border while recording and
// the camera problem as an orange capsule at the bottom edge. The picture is drawn scaled straight
// from the state's image (shared, never copied per frame). Main thread only.
#include <QImage>
#include <QString>
#include <QWidget>

#include <optional>

class QTimer;

namespace orbelline::ui {

class PicturePreview : public QWidget {
  Q_OBJECT
 public:
  explicit PicturePreview(QWidget* parent = nullptr);
  void setPicture(const QImage& picture);
  void setWaitingText(const QString& text);
  void setRecording(bool recording);
  void setProblem(const std::optional<QString>& problem);

  const std::optional<QString>& problem() const { return problem_; }
  bool hasPicture() const { return !picture_.isNull(); }
  const QString& waitingText() const { return waitingText_; }

  // Where a picture of that size is drawn in area: fitted with its aspect kept into the area inset
  // by 4, centred. Its corners are rounded with radius 6.
  static QRectF pictureRect(const QSize& picture, const QRectF& area);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QImage picture_;
  QString waitingText_;
  bool recording_ = false;
  std::optional<QString> problem_;
  QTimer* spin_;
  int spinStep_ = 0;
};

}  // namespace orbelline::ui
