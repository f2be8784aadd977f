#pragma once
// Two capsule meters (left and right peak) on a decibel scale from −60 to 0 dBFS. The gradient lies
// across the whole track (green, yellow from 0.85, red at the end), so a colour marks a position,
// not a level; each change glides linearly over 0.08 s. Main thread only.
#include <QWidget>

#include <array>
#include <vector>

class QVariantAnimation;

namespace orbelline::ui {

class LevelBar : public QWidget {
  Q_OBJECT
 public:
  explicit LevelBar(QWidget* parent = nullptr);
  void setLevels(const std::vector<float>& levels);
  // The fill the bars are heading for (the last report's), for tests.
  std::array<float, 2> targetFill() const { return target_; }
  QSize sizeHint() const override { return {120, 13}; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::array<float, 2> from_{0, 0};
  std::array<float, 2> shown_{0, 0};
  std::array<float, 2> target_{0, 0};
  QVariantAnimation* glide_;
};

}  // namespace orbelline::ui
