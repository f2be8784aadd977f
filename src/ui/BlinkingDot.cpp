/*
 * Draws a dot whose opacity is driven by an endless two-part animation, created on the first show
 * and owned by the widget.
 */
#include "ui/BlinkingDot.h"

#include <QPainter>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include "ui/Palette.h"

namespace orbelline::ui {

BlinkingDot::BlinkingDot(QWidget* parent) : QWidget(parent) {
  setFixedSize(10, 10);
}

void BlinkingDot::showEvent(QShowEvent*) {
  // Later show events find the animation in place and leave it running, so the fade doesn't
  // restart.
  if (blink_) return;
  blink_ = new QSequentialAnimationGroup(this);
  // Each half starts where the other ends, so the loop has no jump.
  for (auto [from, to] : {std::pair{1.0, 0.25}, std::pair{0.25, 1.0}}) {
    auto* half = new QVariantAnimation(blink_);
    half->setStartValue(from);
    half->setEndValue(to);
    half->setDuration(600);
    half->setEasingCurve(QEasingCurve::InOutQuad);
    connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
      opacity_ = value.toDouble();
      update();
    });
    blink_->addAnimation(half);
  }
  blink_->setLoopCount(-1);
  blink_->start();
}

void BlinkingDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(opacity_);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Palette::red);
  painter.drawEllipse(QRectF(rect()));
}

}  // namespace orbelline::ui
