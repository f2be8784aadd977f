/*
 * Shows that a recording runs and keeps the window reachable while it is out of the way. The
 * intended course is clearScreen() before the recording, show() at its start, update() with the
 * elapsed time, and hide() at the end, which brings the window back. Between these calls shown_
 * tells whether the item is up, and tray_ is empty when no system tray was available, which makes
 * hidePanel() minimise instead of hide. The window is not stored but looked up by panel() on each
 * use, so it may be missing and callers check for null.
 */
#include "ui/RecordingStatus.h"

#include <QAction>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "core/Clock.h"
#include "ui/Palette.h"
#include "ui/WindowGone.h"

namespace orbelline {
namespace {

// The dim dot is the bright one at this opacity.
constexpr double dimOpacity = 0.35;

double dotOpacity(bool blinkOn) { return blinkOn ? 1.0 : dimOpacity; }

// The tray icon: a red dot on a transparent square, drawn for the sizes trays ask for.
QIcon dotIcon(bool blinkOn) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setOpacity(dotOpacity(blinkOn));
    painter.setBrush(ui::Palette::red);
    // The margin scales with the icon: at 32 it is 5.76, which leaves a dot 20.48 across.
    const double margin = size * 0.18;
    painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QFont dotFont() {
  QFont font = QApplication::font();
  font.setPixelSize(15);
  font.setWeight(QFont::Bold);
  return font;
}

// Fixed-pitch digits, so that the clock does not jitter as it advances.
QFont clockFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

// The object is created at the first call and never deleted, so its destructor does not run during
// static destruction, when QApplication may already be gone.
RecordingStatus& RecordingStatus::shared() {
  static RecordingStatus* status = new RecordingStatus(&QSystemTrayIcon::isSystemTrayAvailable);
  return *status;
}

RecordingStatus::RecordingStatus(std::function<bool()> trayAvailable)
    : trayAvailable_(std::move(trayAvailable)), menu_(std::make_unique<QMenu>()) {
  showAction_ = new QAction("Show Window", this);
  menu_->addAction(showAction_);
  connect(showAction_, &QAction::triggered, this, [this] { bringPanelToFront(); });
}

void RecordingStatus::setMenuActions(QList<QAction*> actions) {
  // clear() deletes only actions that the menu owns; showAction_ belongs to this object, so it
  // survives and can be added again.
  menu_->clear();
  menu_->addAction(showAction_);
  for (QAction* action : actions) {
    // The window's keys work only in the window; from the tray the hot keys do the job.
    action->setShortcutVisibleInContextMenu(false);
    menu_->addSeparator();
    menu_->addAction(action);
  }
}

QCoro::Task<> RecordingStatus::clearScreen() {
  QPointer<QWidget> window = panel();
  if (!window || !window->isVisible() || window->isMinimized()) co_return;
  ui::WindowGone gone(window);  // watching before the window is asked to go
  // tray_ does not exist before the first show(), so the tray is asked for directly here, while
  // hidePanel() can go by tray_.
  if (trayAvailable_ && trayAvailable_()) {
    window->hide();
  } else {
    window->showMinimized();
  }
  co_await gone.wait(clearScreenLimitMs);
}

RecordingStatus::~RecordingStatus() = default;

// Two passes, so that a matching object name anywhere in the list wins over a matching title that
// comes earlier.
QWidget* RecordingStatus::panel() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows) {
    if (window->objectName().startsWith(QLatin1String("main"))) return window;
  }
  for (QWidget* window : windows) {
    if (window->windowTitle() == QLatin1String("Orbelline Live")) return window;
  }
  return nullptr;
}

void RecordingStatus::show() {
  if (!shown_) {
    if (trayAvailable_ && trayAvailable_()) {
      tray_ = std::make_unique<QSystemTrayIcon>();
      // The icon does not take ownership of the menu; menu_ is declared before tray_, so the icon
      // is destroyed first.
      tray_->setContextMenu(menu_.get());
      connect(tray_.get(), &QSystemTrayIcon::activated, this,
              [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                  clicked();
                }
              });
    }
    shown_ = true;
  }
  // update() returns early unless shown_ is set, and it gives the icon its picture, so it belongs
  // between setting the flag and showing the icon. A repeated show() resets the clock to zero and
  // keeps the existing icon.
  update(0);
  if (tray_) tray_->show();
  hidePanel();
}

void RecordingStatus::update(double elapsedSeconds) {
  if (!shown_) return;
  blinkOn_ = !blinkOn_;
  clockText_ = QString::fromStdString(formatClock(elapsedSeconds));
  if (tray_) {
    tray_->setIcon(dotIcon(blinkOn_));
    tray_->setToolTip(QString::fromUtf8(toolTipText) + QLatin1Char('\n') + clockText_);
  }
}

// The window is brought back even when the item was not up, for example after clearScreen() hid it
// and no show() followed.
void RecordingStatus::hide() {
  if (shown_) {
    tray_.reset();
    shown_ = false;
  }
  bringPanelToFront();
}

void RecordingStatus::clicked() {
  QWidget* window = panel();
  if (window && window->isVisible() && !window->isMinimized() && window->isActiveWindow()) {
    hidePanel();
  } else {
    bringPanelToFront();
  }
}

// With a tray the window goes out of sight, the item brings it back; without one it is only
// minimised, so that the task bar still offers it.
void RecordingStatus::hidePanel() {
  QWidget* window = panel();
  if (!window) return;
  if (tray_) {
    window->hide();
  } else {
    window->showMinimized();
  }
}

void RecordingStatus::bringPanelToFront() {
  QWidget* window = panel();
  if (!window) return;
  // show() would leave a minimised window minimised.
  if (window->isMinimized()) {
    window->showNormal();
  } else {
    window->show();
  }
  window->raise();
  window->activateWindow();
}

QImage RecordingStatus::snapshot() const {
  if (!shown_) return {};
  const QString dot = QStringLiteral("● ");
  const QFont first = dotFont();
  const QFont second = clockFont();
  const QFontMetricsF dotMetrics(first);
  const QFontMetricsF clockMetrics(second);
  const double padding = 4;
  const double width = padding + dotMetrics.horizontalAdvance(dot) +
                       clockMetrics.horizontalAdvance(clockText_) + padding;
  const double ascent = std::max(dotMetrics.ascent(), clockMetrics.ascent());
  // The extra 1 makes room for the dot, which is drawn one pixel lower than the clock.
  const double descent = std::max(dotMetrics.descent(), clockMetrics.descent()) + 1;
  const double height = std::max(22.0, ascent + descent + 2);

  const double scale = qApp ? qApp->devicePixelRatio() : 1.0;
  // The image is allocated in device pixels and painted in logical ones: 80.4 × 22 at scale 1.5
  // becomes 121 × 33.
  QImage image(QSize(static_cast<int>(std::ceil(width * scale)),
                     static_cast<int>(std::ceil(height * scale))),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::TextAntialiasing);
  const double baseline = (height - ascent - descent) / 2 + ascent;
  painter.setFont(first);
  painter.setOpacity(dotOpacity(blinkOn_));
  painter.setPen(ui::Palette::red);
  painter.drawText(QPointF(padding, baseline + 1), dot);  // the dot sits one pixel low
  painter.setOpacity(1.0);
  painter.setFont(second);
  painter.setPen(QApplication::palette().color(QPalette::WindowText));
  painter.drawText(QPointF(padding + dotMetrics.horizontalAdvance(dot), baseline), clockText_);
  painter.end();
  return image;
}

}  // namespace orbelline
