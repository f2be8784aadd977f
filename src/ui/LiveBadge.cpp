#include "ui/LiveBadge.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/Palette.h"

namespace orbelline::ui {

namespace {
constexpr double paddingX = 9, height = 24, dot = 7, spacing = 5, radius = 6;

QFont badgeFont() { return tracked(uiFont(13, Weight::heavy), 1); }
}  // namespace

LiveBadge::LiveBadge(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
}

QSize LiveBadge::sizeHint() const {
  const double textWidth = QFontMetricsF(badgeFont()).horizontalAdvance("LIVE");
  return QSize(static_cast<int>(std::ceil(paddingX * 2 + dot + spacing + textWidth)), height);
}

void LiveBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedPath(QRectF(rect()), radius), Palette::red);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(paddingX, (height - dot) / 2, dot, dot));
  painter.setPen(Qt::white);
  painter.setFont(badgeFont());
  const QRectF textArea(paddingX + dot + spacing, 0, width() - paddingX * 2 - dot - spacing, height);
  painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, "LIVE");
}

}  // namespace orbelline::ui
