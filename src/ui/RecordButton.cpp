/*
 * Draws the whole button by hand from the symbol, text and colour that setFace stores, and leaves
 * mouse clicks, Space and the pressed state to QAbstractButton. Return and Enter are added here
 * and end in the same click().
 */
#include "ui/RecordButton.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include "ui/FocusRing.h"
#include "ui/Palette.h"

namespace orbelline::ui {

namespace {
constexpr double symbolSide = 14, spacing = 10;
QFont faceFont() { return uiFont(16, Weight::semibold); }
}  // namespace

RecordButton::RecordButton(QWidget* parent) : QAbstractButton(parent), colour_(Palette::red) {
  setFixedSize(260, 50);
  setCursor(Qt::PointingHandCursor);
  // Reached with Tab; Space (or Enter) presses it.
  setFocusPolicy(Qt::StrongFocus);
  FocusRing::attach(this, 12);
}

void RecordButton::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && isEnabled()) {
    event->accept();
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// setText skips the repaint when the text is unchanged, so update() is needed for a change of
// symbol or colour alone.
void RecordButton::setFace(Symbol symbol, const QString& text, const QColor& colour) {
  symbol_ = symbol;
  colour_ = colour;
  setText(text);
  update();
}

void RecordButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor face = colour_;
  if (isDown()) face = face.darker(112);
  painter.fillPath(roundedPath(QRectF(rect()), 12), face);

  const QFont font = faceFont();
  const double textWidth = QFontMetricsF(font).horizontalAdvance(text());
  // Symbol, gap and text are centred as one group: a text 106 wide gives 14 + 10 + 106 = 130, so
  // left is 65.
  const double left = (width() - (symbolSide + spacing + textWidth)) / 2;
  const QRectF symbolRect(left, (height() - symbolSide) / 2, symbolSide, symbolSide);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  if (symbol_ == Symbol::circle) {
    painter.drawEllipse(symbolRect);
  } else {
    painter.drawPath(roundedPath(symbolRect, 3));
  }
  painter.setPen(Qt::white);
  painter.setFont(font);
  // The extra pixel leaves room for rounding at the end of the text.
  painter.drawText(QRectF(left + symbolSide + spacing, 0, textWidth + 1, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace orbelline::ui
