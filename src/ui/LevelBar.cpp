/*
 * Draws two level meters whose fills glide to each new report. setLevels turns the report into two
 * target fills and starts one animation for both bars; its steps mix from_ and target_ into
 * shown_, and paintEvent draws from shown_ alone.
 */
#include "ui/LevelBar.h"

#include <QLinearGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

#include "ui/Palette.h"
#include "ui/ViewRules.h"

namespace orbelline::ui {

namespace {
constexpr double barHeight = 5, barSpacing = 3;
}

LevelBar::LevelBar(QWidget* parent) : QWidget(parent), glide_(new QVariantAnimation(this)) {
  setFixedHeight(static_cast<int>(barHeight * 2 + barSpacing));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  glide_->setDuration(80);
  glide_->setStartValue(0.0);
  glide_->setEndValue(1.0);
  glide_->setEasingCurve(QEasingCurve::Linear);
  connect(glide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const float t = value.toFloat();
    for (size_t i = 0; i < 2; ++i) shown_[i] = from_[i] + (target_[i] - from_[i]) * t;
    update();
  });
}

void LevelBar::setLevels(const std::vector<float>& levels) {
  const std::array<float, 2> next{levelFill(levels, 0), levelFill(levels, 1)};
  // A repeated report must not restart a glide that is already heading there.
  if (next == target_) return;
  glide_->stop();
  // Starting from what is on screen avoids a jump: a bar that has reached 0.4 on its way to 0.6
  // and is then told 0.3 glides down from 0.4.
  from_ = shown_;
  target_ = next;
  glide_->start();
}

void LevelBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const double width = this->width();
  const double top = (height() - (barHeight * 2 + barSpacing)) / 2;
  QLinearGradient gradient(0, 0, width, 0);
  gradient.setColorAt(0, Palette::green);
  gradient.setColorAt(0.7, Palette::green);
  gradient.setColorAt(0.85, Palette::systemYellow);
  gradient.setColorAt(1.0, Palette::red);
  for (size_t i = 0; i < 2; ++i) {
    const QRectF track(0, top + i * (barHeight + barSpacing), width, barHeight);
    painter.fillPath(roundedPath(track, barHeight / 2), Palette::well);
    const double fillWidth = shown_[i] * width;
    if (fillWidth <= 0) continue;
    const QRectF fill(0, track.top(), fillWidth, barHeight);
    // A fill narrower than the bar's height takes half its own width as radius, so 3 wide gives
    // 1.5 instead of 2.5 and the ends do not overlap.
    painter.fillPath(roundedPath(fill, std::min(barHeight, fillWidth) / 2), gradient);
  }
}

}  // namespace orbelline::ui
