#include "ui/CornerPicker.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/Palette.h"

namespace orbelline::ui {

namespace {
constexpr double frameWidth = 64, frameHeight = 40, inset = 4, spotWidth = 20, spotHeight = 13;
}

CornerPicker::CornerPicker(QWidget* parent) : QWidget(parent) {
  setFixedSize(static_cast<int>(frameWidth), static_cast<int>(frameHeight));
  setToolTip("Click a corner");
  setCursor(Qt::PointingHandCursor);
}

QRectF CornerPicker::spotRect(Layout::Corner corner) {
  const bool right = corner == Layout::Corner::topRight || corner == Layout::Corner::bottomRight;
  const bool bottom = corner == Layout::Corner::bottomLeft || corner == Layout::Corner::bottomRight;
  const double x = right ? frameWidth - inset - spotWidth : inset;
  const double y = bottom ? frameHeight - inset - spotHeight : inset;
  return {x, y, spotWidth, spotHeight};
}

void CornerPicker::setCorner(Layout::Corner corner) {
  if (corner == corner_) return;
  corner_ = corner;
  update();
}

void CornerPicker::setOn(bool on) {
  if (on == on_) return;
  on_ = on;
  update();
}

void CornerPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Palette::dim, 1.5));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(roundedPath(QRectF(0.75, 0.75, frameWidth - 1.5, frameHeight - 1.5), 4.25));
  for (Layout::Corner corner : Layout::allCorners) {
    const bool lit = on_ && corner == corner_;
    painter.fillPath(roundedPath(spotRect(corner), 2.5), lit ? Palette::accent : Palette::well);
  }
}

void CornerPicker::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  for (Layout::Corner corner : Layout::allCorners) {
    if (spotRect(corner).contains(event->position())) {
      emit cornerPicked(corner);
      return;
    }
  }
}

}  // namespace orbelline::ui
