/*
 * Paints a small labelled light that fades between two looks. setOn records the wanted state at
 * once and starts the animation, which moves lit_ between 0 and 1; paintEvent mixes the panel and
 * letter colours by lit_, so isOn() can already be true while the light still looks dark.
 */
#include "ui/LimitLight.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

#include "ui/Palette.h"

namespace orbelline::ui {

namespace {
QFont lightFont() { return tracked(uiFont(8.5, Weight::heavy), 0.5); }

// Straight mix of each channel, alpha included, because the quiet letters are partly see-through:
// from alpha 0.6 to 1, t = 0.5 gives 0.8.
QColor mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t),
                          static_cast<float>(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}
}  // namespace

LimitLight::LimitLight(QWidget* parent) : QWidget(parent), fade_(new QVariantAnimation(this)) {
  setToolTip("The limiter keeps loud peaks from distorting");
  setFixedSize(sizeHint());
  fade_->setDuration(250);
  fade_->setEasingCurve(QEasingCurve::OutCubic);
  connect(fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    lit_ = value.toDouble();
    update();
  });
}

QSize LimitLight::sizeHint() const {
  return QSize(static_cast<int>(std::ceil(QFontMetricsF(lightFont()).horizontalAdvance("LIMIT") + 8)), 13);
}

void LimitLight::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  fade_->stop();
  // A change in mid-fade goes on from the present look: switched off at 0.6, the light runs from
  // 0.6 to 0, again over the full 250 ms.
  fade_->setStartValue(lit_);
  fade_->setEndValue(on ? 1.0 : 0.0);
  fade_->start();
}

void LimitLight::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedPath(QRectF(rect()), 3), mix(Palette::well, Palette::systemOrange, lit_));
  painter.setPen(mix(withOpacity(Palette::dim, 0.6), Qt::white, lit_));
  painter.setFont(lightFont());
  painter.drawText(QRectF(rect()), Qt::AlignCenter, "LIMIT");
}

}  // namespace orbelline::ui
