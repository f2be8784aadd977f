#pragma once
// The small controls the cards share that Qt has no standard widget for: the on/off switch, the
// segmented picker, and a slider that reports a double click (each slider then sets its own
// resting value). All are tinted with the accent colour, reachable with Tab and worked from the
// keyboard (the switch with Space, the picker with the arrow keys, Home and End, the slider's
// reset with Delete, Backspace or 0), with a focus ring (FocusRing) on the painted ones. Their
// accessible roles and values come from AccessibleControls. Main thread only.
#include <QAbstractButton>
#include <QComboBox>
#include <QColor>
#include <QSlider>
#include <QString>
#include <QWidget>

#include <vector>

namespace orbelline::ui {

// A switch in the small control size: checkable, accent track when on.
class Switch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit Switch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {30, 17}; }

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A row of segments of which one is chosen. Segments have a text and, optionally, a symbol.
class SegmentedPicker : public QWidget {
  Q_OBJECT
 public:
  struct Segment {
    QString text;
    QString symbol;  // empty: text only
  };
  SegmentedPicker(std::vector<Segment> segments, int width, QWidget* parent = nullptr);
  void setCurrentIndex(int index);
  int currentIndex() const { return current_; }
  int count() const { return static_cast<int>(segments_.size()); }
  QString segmentText(int index) const;
  QRectF segmentRect(int index) const;

 signals:
  void picked(int index);

 protected:
  void paintEvent(QPaintEvent*) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::vector<Segment> segments_;
  int current_ = -1;
};

// A horizontal slider that says when it is double-clicked, or reset from the keyboard (Delete,
// Backspace or 0 while it has the focus); the slider's own press, drag and arrow keys keep working
// (the first press of a double click moves the handle as any press would).
class ResettableSlider : public QSlider {
  Q_OBJECT
 public:
  explicit ResettableSlider(QWidget* parent = nullptr);

 signals:
  void doubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// A pop-up picker that shortens the chosen entry's text with an ellipsis when it does not fit,
// instead of cutting it off; the list shows every entry whole.
class Picker : public QComboBox {
  Q_OBJECT
 public:
  explicit Picker(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A one-line label that shortens its text with an ellipsis (in the middle, or where asked) instead
// of growing wider than it is given.
class ElidedLabel : public QWidget {
  Q_OBJECT
 public:
  explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);
  void setText(const QString& text);
  QString text() const { return text_; }
  void setColour(const QColor& colour);
  // The text as drawn at the current width.
  QString shownText() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Qt::TextElideMode mode_;
  QString text_;
  QColor colour_;
};

}  // namespace orbelline::ui
