/*
 * Keeps a column of checkboxes in step with the microphone state and shows it as a pop-up near a
 * button. A change of device rebuilds the boxes through showDevice, which ends in showChannels; a
 * change of the chosen channels only resets the ticks. A user's click goes to the state first and
 * the ticks are then read back from it, so the state, not the boxes, holds the truth.
 */
#include "ui/InputsPopover.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

#include "app/LiveState.h"
#include "ui/Palette.h"
#include "ui/ViewRules.h"

namespace orbelline::ui {

InputsPopover::InputsPopover(LiveState& state, QWidget* parent)
    : QWidget(parent, Qt::Popup), state_(state) {
  setObjectName("inputsPopover");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(8);
  // The window follows the size its content asks for, so it shrinks when the list and caption are
  // hidden because there is no device.
  column->setSizeConstraint(QLayout::SetFixedSize);

  auto* headline = new QLabel("Inputs to record", this);
  headline->setFont(uiFont(13, Weight::bold));
  setTextColour(headline, Palette::text);
  column->addWidget(headline);

  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setWidgetResizable(true);
  scroll_->setFixedWidth(280 - 32);
  scroll_->viewport()->setAutoFillBackground(false);
  list_ = new QWidget;
  list_->setAutoFillBackground(false);
  listColumn_ = new QVBoxLayout(list_);
  listColumn_->setContentsMargins(0, 0, 0, 0);
  listColumn_->setSpacing(6);
  scroll_->setWidget(list_);
  column->addWidget(scroll_);

  auto* caption = new QLabel("Pairs (1–2, 3–4, …) are recorded as stereo; single inputs in the middle.", this);
  caption->setFont(uiFont(10));
  caption->setWordWrap(true);
  caption->setFixedWidth(280 - 32);
  setTextColour(caption, Palette::dim);
  caption_ = caption;
  column->addWidget(caption_);

  connect(&state_, &LiveState::micDevicesChanged, this, &InputsPopover::showDevice);
  connect(&state_, &LiveState::micUIDChanged, this, &InputsPopover::showDevice);
  connect(&state_, &LiveState::micChannelsChanged, this, &InputsPopover::showChannels);
  showDevice();
}

// The old boxes are deleted at once, which also takes them out of the layout. A box's place in
// boxes_ is its zero-based channel number, and showChannels relies on that.
void InputsPopover::showDevice() {
  for (QCheckBox* box : boxes_) delete box;
  boxes_.clear();
  const std::optional<AudioInputDevice> device = state_.currentMicDevice();
  scroll_->setVisible(device.has_value());
  caption_->setVisible(device.has_value());
  if (device) {
    for (size_t channel = 0; channel < device->channelNames.size(); ++channel) {
      auto* box = new QCheckBox(QString::fromStdString(device->channelNames[channel]), list_);
      box->setFont(uiFont(13));
      const int number = static_cast<int>(channel);
      // By now Qt has already changed the tick. If the toggle rule hands back the same set,
      // nothing is written to the state, so the box has to be put back here.
      connect(box, &QCheckBox::clicked, this, [this, number](bool ticked) {
        const std::set<int> next = channelsAfterToggle(state_.micChannels(), number, ticked);
        if (next != state_.micChannels()) {
          state_.setMicChannels(next);
        } else {
          showChannels();  // the last input stays ticked
        }
      });
      listColumn_->addWidget(box);
      boxes_.push_back(box);
    }
    list_->adjustSize();
    const int listHeight = list_->sizeHint().height();
    // The list is as high as its rows up to 300, then scrolls: 5 rows of 24 with gaps of 6 need
    // 144, while 12 such rows need 354 and are held at 300.
    scroll_->setFixedHeight(std::min(listHeight, 300));
  }
  showChannels();
  adjustSize();
}

void InputsPopover::showChannels() {
  const std::set<int>& channels = state_.micChannels();
  for (size_t i = 0; i < boxes_.size(); ++i) {
    // Keeps ticks set from the state from sending signals as if they were new input.
    QSignalBlocker blocker(boxes_[i]);
    boxes_[i]->setChecked(channels.count(static_cast<int>(i)) > 0);
  }
}

void InputsPopover::popUp(QWidget* anchor) {
  adjustSize();
  const QPoint anchorTop = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
  QPoint at(anchorTop.x() - width() / 2, anchorTop.y() - height() - 4);
  if (const QScreen* screen = anchor->screen()) {
    const QRect area = screen->availableGeometry();
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires, when the pop-up is wider than the screen. With an area from 0 to 1919 and a width
    // of 280, x stays within 0 to 1639.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - width())));
    // With no room above, the pop-up opens below the anchor with the same gap of 4.
    if (at.y() < area.top()) at.setY(anchor->mapToGlobal(QPoint(0, anchor->height())).y() + 4);
  }
  move(at);
  show();
}

// Hiding is the common end of each way to close, including a click outside that Qt handles itself,
// so closed() is sent from here.
void InputsPopover::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit closed();
}

void InputsPopover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Square corners: a pop-up has no see-through parts without a compositing window manager.
  painter.fillRect(rect(), Qt::white);
  painter.setPen(QPen(QColor(0, 0, 0, 60), 1));
  painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

}  // namespace orbelline::ui
