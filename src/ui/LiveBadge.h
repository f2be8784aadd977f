#pragma once
// The red "LIVE" badge of the window's header: a white dot and the word, always shown.
// Main thread only.
#include <QWidget>

namespace orbelline::ui {

class LiveBadge : public QWidget {
  Q_OBJECT
 public:
  explicit LiveBadge(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
};

}  // namespace orbelline::ui
