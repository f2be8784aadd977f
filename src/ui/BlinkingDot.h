#pragma once
// The red 10 × 10 dot of the header's "REC" group. Once shown it fades from full to quarter opacity
// and back, easing in and out over 0.6 s each way, until it is destroyed; a new dot starts at full
// opacity. Main thread only.
#include <QWidget>

class QSequentialAnimationGroup;

namespace orbelline::ui {

class BlinkingDot : public QWidget {
  Q_OBJECT
 public:
  explicit BlinkingDot(QWidget* parent = nullptr);
  double opacity() const { return opacity_; }

 protected:
  void showEvent(QShowEvent*) override;
  void paintEvent(QPaintEvent*) override;

 private:
  double opacity_ = 1.0;
  QSequentialAnimationGroup* blink_ = nullptr;
};

}  // namespace orbelline::ui
