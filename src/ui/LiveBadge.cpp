/*
 * Paints a fixed-size badge with a dot and a word; sizeHint and paintEvent use the same constants
 * and font, so the word fits the width measured for it.
 */
#include "ui/LiveBadge.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

#include "ui/Palette.h"

namespace orbelline::ui {

namespace {
constexpr double paddingX = 9, badgeHeight = 24, dot = 7, spacing = 5, radius = 6;

QFont badgeFont() { return tracked(uiFont(13, Weight::heavy), 1); }
}  // namespace

LiveBadge::LiveBadge(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
}

QSize LiveBadge::sizeHint() const {
  const double textWidth = QFontMetricsF(badgeFont()).horizontalAdvance("LIVE");
  // The fixed parts take 9 + 9 + 7 + 5 = 30, so a word 41.3 wide gives 71.3, rounded up to 72 to
  // keep the last letter whole.
  const double badgeWidth = paddingX * 2 + dot + spacing + textWidth;
  return QSize(static_cast<int>(std::ceil(badgeWidth)), static_cast<int>(badgeHeight));
}

void LiveBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedPath(QRectF(rect()), radius), Palette::red);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(paddingX, (badgeHeight - dot) / 2, dot, dot));
  painter.setPen(Qt::white);
  painter.setFont(badgeFont());
  // The word starts at 9 + 7 + 5 = 21, just after the dot and its gap.
  const double textLeft = paddingX + dot + spacing;
  const QRectF textArea(textLeft, 0, width() - textLeft - paddingX, badgeHeight);
  painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter, "LIVE");
}

}  // namespace orbelline::ui
