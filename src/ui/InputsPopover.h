#pragma once
// The microphone's input chooser: one checkbox per input channel of the chosen microphone, ticked
// while the channel is chosen; the last ticked input cannot be cleared. It follows micChannels and
// the chosen microphone while it is open. Shown as a pop-up above the "Inputs…" button; a click
// outside closes it. Main thread only.
#include <QWidget>

#include <vector>

class QCheckBox;
class QScrollArea;
class QVBoxLayout;

namespace orbelline {
class LiveState;
}

namespace orbelline::ui {

class InputsPopover : public QWidget {
  Q_OBJECT
 public:
  explicit InputsPopover(LiveState& state, QWidget* parent = nullptr);
  // Opens as a pop-up above anchor (its bottom edge towards the anchor), centred on it.
  void popUp(QWidget* anchor);
  const std::vector<QCheckBox*>& checkBoxes() const { return boxes_; }

 signals:
  void closed();

 protected:
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent*) override;

 private:
  void showDevice();
  void showChannels();

  LiveState& state_;
  QScrollArea* scroll_;
  QWidget* list_;
  QVBoxLayout* listColumn_;
  QWidget* caption_;
  std::vector<QCheckBox*> boxes_;
};

}  // namespace orbelline::ui
