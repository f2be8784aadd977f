/*
 * Draws named SVG shapes as pixmaps in one flat colour. A renderer is loaded on the first use of
 * its name and kept until the program ends; symbolPixmap renders it into a transparent image and
 * recolours the result. Symbol holds only name, colour and side and makes a new pixmap on each
 * paint, so a changed colour or screen scale needs no cache to be cleared.
 */
#include "ui/Icons.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace orbelline::ui {

namespace {

QSvgRenderer& renderer(const QString& name) {
  static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
  auto& slot = renderers[name];
  if (!slot) slot = std::make_shared<QSvgRenderer>(QStringLiteral(":/icons/%1.svg").arg(name));
  return *slot;
}

}  // namespace

QPixmap symbolPixmap(const QString& name, const QColor& colour, double side, double devicePixelRatio) {
  // Rounded up so that a fractional scale does not cut the symbol short, and at least 1 so the
  // image is not empty: side 18 at ratio 1.25 is 22.5, which gives 23 pixels.
  const int pixels = std::max(1, static_cast<int>(std::ceil(side * devicePixelRatio)));
  QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer(name).render(&painter, QRectF(0, 0, pixels, pixels));
    // SourceIn keeps the alpha already drawn and swaps its colour, so the fill stays inside the
    // shapes and their soft edges survive.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), colour);
  }
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QIcon appIcon() {
  static const QIcon icon(QStringLiteral(":/icons/orbelline-live.svg"));
  return icon;
}

Symbol::Symbol(const QString& name, const QColor& colour, double side, QWidget* parent)
    : QWidget(parent), name_(name), colour_(colour), side_(side) {
  const int size = static_cast<int>(std::ceil(side));
  setFixedSize(size, size);
}

void Symbol::setColour(const QColor& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

void Symbol::setFrameWidth(int width) { setFixedWidth(width); }

void Symbol::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QPixmap pixmap = symbolPixmap(name_, colour_, side_, devicePixelRatioF());
  const QPointF at((width() - side_) / 2, (height() - side_) / 2);
  painter.drawPixmap(at, pixmap);
}

}  // namespace orbelline::ui
