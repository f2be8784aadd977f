#pragma once
// A card: the symbol and upper-case title line, then the content, on a rounded card-coloured panel
// with a thin border. The card stretches to the height it is given and keeps its content at the top.
// Main thread only.
#include <QWidget>

namespace orbelline::ui {

class Card : public QWidget {
  Q_OBJECT
 public:
  Card(const QString& title, const QString& icon, QWidget* content, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A divider line in the card's line colour, 1 pixel high, as wide as it is given.
QWidget* makeDivider(QWidget* parent = nullptr);

}  // namespace orbelline::ui
