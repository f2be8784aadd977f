#pragma once
// The "LIMIT" light of a sound row: orange with white letters while the limiter works, a quiet
// grey otherwise; each change eases out over 0.25 s. Main thread only.
#include <QWidget>

class QVariantAnimation;

namespace orbelline::ui {

class LimitLight : public QWidget {
  Q_OBJECT
 public:
  explicit LimitLight(QWidget* parent = nullptr);
  void setOn(bool on);
  bool isOn() const { return on_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool on_ = false;
  double lit_ = 0;  // 0 = off, 1 = on; between while the change animates
  QVariantAnimation* fade_;
};

}  // namespace orbelline::ui
