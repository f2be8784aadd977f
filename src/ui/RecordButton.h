#pragma once
// The record bar's big button: a 260 × 50 face (symbol and text in white on a rounded colour), the
// whole face clickable, no system chrome; reached with Tab, pressed with Space or Enter, with a
// focus ring. Main thread only.
#include <QAbstractButton>
#include <QColor>

namespace orbelline::ui {

class RecordButton : public QAbstractButton {
  Q_OBJECT
 public:
  enum class Symbol { circle, stopSquare };
  explicit RecordButton(QWidget* parent = nullptr);
  void setFace(Symbol symbol, const QString& text, const QColor& colour);
  QColor faceColour() const { return colour_; }
  Symbol symbol() const { return symbol_; }
  QSize sizeHint() const override { return {260, 50}; }

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  Symbol symbol_ = Symbol::circle;
  QColor colour_;
};

}  // namespace orbelline::ui
