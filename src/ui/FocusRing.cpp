#include "ui/FocusRing.h"

#include <QFocusEvent>
#include <QPainter>

#include "ui/Palette.h"

namespace orbelline::ui {

FocusRing* FocusRing::attach(QWidget* control, double radius) {
  return new FocusRing(control, radius);
}

FocusRing::FocusRing(QWidget* control, double radius)
    : QWidget(control->window()), control_(control), radius_(radius) {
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
  if (!show) {
    QWidget::hide();
    return;
  }
  // The ring lies outside the control: it is drawn on the nearest ancestor with room for it (a
  // control at the edge of its row would cut it off).
  const int margin = gap + 2;
  QWidget* host = control_->parentWidget();
  QRect ring;
  while (host) {
    ring = QRect(control_->mapTo(host, QPoint(0, 0)), control_->size())
               .adjusted(-margin, -margin, margin, margin);
    if (host->rect().contains(ring) || host->isWindow()) break;
    host = host->parentWidget();
  }
  if (!host) return;
  if (parentWidget() != host) setParent(host);
  setGeometry(ring);
  raise();
  QWidget::show();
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
