#pragma once
// The visible keyboard focus of a control that paints itself (switch, segmented picker, corner
// picker, record button): a ring in the accent colour 3 pixels outside the control's rounded
// shape, shown while the control has the focus after the keyboard moved it there (as Qt's own
// controls show theirs), and hidden after a mouse click. The ring is a widget of its own on the
// nearest ancestor with room for it, so the control keeps its exact size and drawing; it never
// takes mouse input.
//
// Main thread only. attach() makes one ring per control; it lives as long as the control.
#include <QWidget>

namespace orbelline::ui {

class FocusRing : public QWidget {
  Q_OBJECT
 public:
  // radius: the corner radius of the control's own shape.
  static FocusRing* attach(QWidget* control, double radius);

  static constexpr int gap = 3;  // between the control's edge and the ring's centre line

  QWidget* control() const { return control_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  FocusRing(QWidget* control, double radius);
  void follow();

  QWidget* control_;
  double radius_;
  bool byKeyboard_ = false;
};

}  // namespace orbelline::ui
