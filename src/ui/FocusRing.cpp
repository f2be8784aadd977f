#include "ui/FocusRing.h"

#include <QFocusEvent>
#include <QPainter>

#include "ui/Palette.h"

namespace orbelline::ui {

FocusRing* FocusRing::attach(QWidget* control, double radius) {
  return new FocusRing(control, radius);
}

FocusRing::FocusRing(QWidget* control, double radius)
    : QWidget(control->parentWidget()), control_(control), radius_(radius) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  control_->installEventFilter(this);
  // The ring goes with its control (both are the parent's children; the control may be deleted
  // first).
  connect(control_, &QObject::destroyed, this, &QObject::deleteLater);
}

void FocusRing::follow() {
  const bool show = control_->isVisible() && control_->hasFocus() && byKeyboard_;
  if (parentWidget() != control_->parentWidget()) setParent(control_->parentWidget());
  setGeometry(control_->geometry().adjusted(-gap - 2, -gap - 2, gap + 2, gap + 2));
  if (show) {
    raise();
    QWidget::show();
  } else {
    QWidget::hide();
  }
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == control_) {
    switch (event->type()) {
      case QEvent::FocusIn: {
        // Shown only when the keyboard brought the focus (Qt marks the window then too), like
        // Qt's own rings.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        byKeyboard_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                      reason == Qt::ShortcutFocusReason ||
                      control_->window()->testAttribute(Qt::WA_KeyboardFocusChange);
        follow();
        break;
      }
      case QEvent::FocusOut:
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ParentChange:
        follow();
        break;
      case QEvent::MouseButtonPress:
        byKeyboard_ = false;  // a click moves the focus by the mouse: no ring, as with Qt's own
        hide();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(withOpacity(Palette::accent, 0.6), 2.5));
  painter.setBrush(Qt::NoBrush);
  const QRectF ring = QRectF(rect()).adjusted(2, 2, -2, -2);
  painter.drawPath(roundedPath(ring, radius_ + gap));
}

}  // namespace orbelline::ui
