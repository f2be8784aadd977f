#pragma once
// A labelled line of a card: the label at the left edge (13, text colour), the control at the right.
// Main thread only.
#include <QWidget>

class QLabel;

namespace orbelline::ui {

class Row : public QWidget {
  Q_OBJECT
 public:
  Row(const QString& label, QWidget* control, QWidget* parent = nullptr);
  void setLabel(const QString& label);
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
};

}  // namespace orbelline::ui
