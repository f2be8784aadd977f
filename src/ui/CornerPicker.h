#pragma once
// The small frame with four corner spots that picks the small picture's corner. The picked spot is
// lit (accent) while the small picture is on. A click on a spot reports its corner; the gaps between
// spots do nothing. From the keyboard the arrow keys move to the neighbouring corner and Space or
// Enter picks the current one (which also shows a hidden small picture). Main thread only.
#include <QWidget>

#include "compositor/Layout.h"

namespace orbelline::ui {

class CornerPicker : public QWidget {
  Q_OBJECT
 public:
  explicit CornerPicker(QWidget* parent = nullptr);
  void setCorner(Layout::Corner corner);
  void setOn(bool on);
  Layout::Corner corner() const { return corner_; }
  bool isOn() const { return on_; }
  // The spot's rectangle inside the picker.
  static QRectF spotRect(Layout::Corner corner);
  // "Top left", "Top right", "Bottom right", "Bottom left".
  static QString cornerName(Layout::Corner corner);

 signals:
  void cornerPicked(Layout::Corner corner);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Layout::Corner corner_ = Layout::Corner::bottomRight;
  bool on_ = true;
};

}  // namespace orbelline::ui
