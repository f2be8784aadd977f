/*
 * Shows a small frame with a spot in each corner and lets the user pick one by mouse or keyboard.
 * Input emits cornerPicked() and changes nothing here; the owner answers with setCorner() and
 * setOn(), which repaint. The corner is remembered while the picture is off, so keys still start
 * from it. Drawing and clicks use the same spot rectangles.
 */
#include "ui/CornerPicker.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/FocusRing.h"
#include "ui/Palette.h"

namespace orbelline::ui {

namespace {
constexpr double frameWidth = 64, frameHeight = 40, inset = 4, spotWidth = 20, spotHeight = 13;
}

CornerPicker::CornerPicker(QWidget* parent) : QWidget(parent) {
  setFixedSize(static_cast<int>(frameWidth), static_cast<int>(frameHeight));
  setToolTip("Click a corner");
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  FocusRing::attach(this, 4.25);
}

QString CornerPicker::cornerName(Layout::Corner corner) {
  switch (corner) {
    case Layout::Corner::topLeft: return QStringLiteral("Top left");
    case Layout::Corner::topRight: return QStringLiteral("Top right");
    case Layout::Corner::bottomRight: return QStringLiteral("Bottom right");
    case Layout::Corner::bottomLeft: return QStringLiteral("Bottom left");
  }
  // Reached only by a value outside the four corners, which gets an empty name.
  return {};
}

void CornerPicker::keyPressEvent(QKeyEvent* event) {
  // The corner is split into two independent halves, and each arrow sets one and keeps the other:
  // from the top left, Right gives the top right and Down the bottom left.
  const bool right = corner_ == Layout::Corner::topRight || corner_ == Layout::Corner::bottomRight;
  const bool bottom = corner_ == Layout::Corner::bottomLeft || corner_ == Layout::Corner::bottomRight;
  auto at = [](bool r, bool b) {
    return b ? (r ? Layout::Corner::bottomRight : Layout::Corner::bottomLeft)
             : (r ? Layout::Corner::topRight : Layout::Corner::topLeft);
  };
  Layout::Corner next = corner_;
  switch (event->key()) {
    case Qt::Key_Left: next = at(false, bottom); break;
    case Qt::Key_Right: next = at(true, bottom); break;
    case Qt::Key_Up: next = at(right, false); break;
    case Qt::Key_Down: next = at(right, true); break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    // The corner stays as it is, but the check below still lets these keys emit it, so the present
    // corner can be confirmed.
    case Qt::Key_Enter: break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
  // An arrow toward the edge the corner already sits on, on a shown small picture, does nothing.
  if (isEnabled() && (next != corner_ || !on_ || event->key() == Qt::Key_Space ||
                      event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    emit cornerPicked(next);
  }
}

QRectF CornerPicker::spotRect(Layout::Corner corner) {
  const bool right = corner == Layout::Corner::topRight || corner == Layout::Corner::bottomRight;
  const bool bottom = corner == Layout::Corner::bottomLeft || corner == Layout::Corner::bottomRight;
  // Right-hand spots start at 64 - 4 - 20 = 40 and bottom ones at 40 - 4 - 13 = 23, so the margin
  // to the frame is 4 on every side.
  const double x = right ? frameWidth - inset - spotWidth : inset;
  const double y = bottom ? frameHeight - inset - spotHeight : inset;
  return {x, y, spotWidth, spotHeight};
}

void CornerPicker::setCorner(Layout::Corner corner) {
  // An unchanged corner returns early, so screen readers get no repeated value event.
  if (corner == corner_) return;
  corner_ = corner;
  update();
  QAccessibleValueChangeEvent changed(this, cornerName(corner));
  QAccessible::updateAccessibility(&changed);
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
  // The inset is half the 1.5 pen, which keeps the whole stroke inside the widget.
  painter.drawPath(roundedPath(QRectF(0.75, 0.75, frameWidth - 1.5, frameHeight - 1.5), 4.25));
  for (Layout::Corner corner : Layout::allCorners) {
    // While the picture is off no spot is lit, whatever corner is stored.
    const bool lit = on_ && corner == corner_;
    painter.fillPath(roundedPath(spotRect(corner), 2.5), lit ? Palette::accent : Palette::well);
  }
}

void CornerPicker::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  // A click between the spots, such as in the middle of the frame, picks nothing. A click on the
  // lit spot does emit its corner again.
  for (Layout::Corner corner : Layout::allCorners) {
    if (spotRect(corner).contains(event->position())) {
      emit cornerPicked(corner);
      return;
    }
  }
}

}  // namespace orbelline::ui
