/*
 * Lays out a titled panel around a content widget and paints its background and border, and
 * supplies the thin divider used between rows.
 */
#include "ui/Card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/Icons.h"
#include "ui/Palette.h"

namespace orbelline::ui {

Card::Card(const QString& title, const QString& icon, QWidget* content, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(14);

  const QFont titleFont = tracked(uiFont(11.5, Weight::bold), 1.2);
  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(6);
  titleLine->addWidget(new Symbol(icon, Palette::dim, 14, this));
  auto* titleLabel = new QLabel(title.toUpper(), this);
  titleLabel->setObjectName("cardTitle");
  titleLabel->setFont(titleFont);
  setTextColour(titleLabel, Palette::dim);
  titleLine->addWidget(titleLabel);
  titleLine->addStretch(1);
  column->addLayout(titleLine);
  // The layout belongs to the card, so adding the content makes the card its parent and owner.
  column->addWidget(content);
  column->addStretch(1);
}

void Card::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inward puts the 1 pixel pen on whole pixels: a card 100 wide is stroked along 0.5
  // and 99.5. The border's radius shrinks by the same half, from 14 to 13.5, to stay concentric
  // with the fill.
  const QRectF inside = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.fillPath(roundedPath(QRectF(rect()), 14), Palette::card);
  painter.setPen(QPen(Palette::line, 1));
  painter.drawPath(roundedPath(inside, 13.5));
}

namespace {

class Divider : public QWidget {
 public:
  explicit Divider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Palette::line); }
};

}  // namespace

QWidget* makeDivider(QWidget* parent) { return new Divider(parent); }

}  // namespace orbelline::ui
