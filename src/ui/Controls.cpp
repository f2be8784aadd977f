/*
 * Paints and handles the small shared controls. The segmented picker only reports a wish: mouse
 * and keys emit picked(), and the chosen segment changes when the owner calls setCurrentIndex(),
 * which emits no picked() and so can't loop. The slider likewise emits doubleClicked() and leaves
 * setting the value to its owner. The combo box and the label shorten text only while drawing, so
 * the full text stays available to callers.
 */
#include "ui/Controls.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/Palette.h"

#include <algorithm>

namespace orbelline::ui {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  FocusRing::attach(this, sizeHint().height() / 2.0);
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.5);
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = track.height() / 2;
  painter.setPen(isChecked() ? Qt::NoPen : QPen(QColor(0, 0, 0, 30), 1));
  painter.setBrush(isChecked() ? Palette::accent : QColor(0xD9, 0xDB, 0xDF));
  painter.drawRoundedRect(track, radius, radius);
  // At 30 × 17 the track is 16 high and runs from 0.5 to 29.5. The knob is 13 across, with its
  // left edge at 2 when off and at 29.5 - 1.5 - 13 = 15 when on.
  const double knob = track.height() - 3;
  const double x = isChecked() ? track.right() - 1.5 - knob : track.left() + 1.5;
  painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  painter.setBrush(Qt::white);
  painter.drawEllipse(QRectF(x, track.top() + 1.5, knob, knob));
}

SegmentedPicker::SegmentedPicker(std::vector<Segment> segments, int width, QWidget* parent)
    : QWidget(parent), segments_(std::move(segments)) {
  setFixedSize(width, 22);
  setFont(uiFont(12));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  FocusRing::attach(this, 6);
}

QString SegmentedPicker::segmentText(int index) const {
  if (index < 0 || index >= count()) return {};
  return segments_[static_cast<size_t>(index)].text;
}

// Moves stop at the ends and don't wrap: on the last of three segments Right gives 2 again and
// nothing is emitted. With nothing chosen (-1), Left and Right both lead to segment 0.
void SegmentedPicker::keyPressEvent(QKeyEvent* event) {
  int next = -1;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
      next = std::max(0, current_ - 1);
      break;
    case Qt::Key_Right:
    case Qt::Key_Down:
      next = std::min(count() - 1, current_ + 1);
      break;
    case Qt::Key_Home:
      next = 0;
      break;
    case Qt::Key_End:
      next = count() - 1;
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  // Accepted even when the choice can't move, so a handled key at either end isn't passed on to
  // the parent widget.
  event->accept();
  if (isEnabled() && next != current_) emit picked(next);
}

// The index isn't range-checked; one that matches no segment, such as -1, leaves none highlighted
// and reports an empty value to accessibility.
void SegmentedPicker::setCurrentIndex(int index) {
  if (index == current_) return;
  current_ = index;
  update();
  QAccessibleValueChangeEvent changed(this, segmentText(index));
  QAccessible::updateAccessibility(&changed);
}

// Painting and hit-testing share this geometry, so a click lands on the segment seen. Widths stay
// fractional: 100 pixels over three segments gives 33.33 each, with no leftover strip at the
// right.
QRectF SegmentedPicker::segmentRect(int index) const {
  const double each = static_cast<double>(width()) / static_cast<double>(segments_.size());
  return {each * index, 0, each, static_cast<double>(height())};
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!isEnabled()) painter.setOpacity(0.45);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(QColor(0, 0, 0, 36), 1));
  painter.setBrush(Qt::white);
  painter.drawPath(roundedPath(frame, 6));
  const QFontMetricsF metrics(font());
  painter.setFont(font());
  for (int i = 0; i < static_cast<int>(segments_.size()); ++i) {
    const QRectF area = segmentRect(i);
    const bool chosen = i == current_;
    if (chosen) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(Palette::accent);
      painter.drawPath(roundedPath(area.adjusted(1.5, 1.5, -1.5, -1.5), 4.5));
    } else if (i > 0 && i - 1 != current_) {
      painter.setPen(QPen(QColor(0, 0, 0, 30), 1));
      painter.drawLine(QPointF(area.left(), 5), QPointF(area.left(), height() - 5));
    }
    const QColor ink = chosen ? QColor(Qt::white) : Palette::text;
    const Segment& segment = segments_[static_cast<size_t>(i)];
    const double symbolSide = segment.symbol.isEmpty() ? 0 : 13;
    const double gap = segment.symbol.isEmpty() ? 0 : 5;
    const double textWidth = metrics.horizontalAdvance(segment.text);
    // Symbol, gap and text are centred as one block. In a 100 wide segment with a symbol and 40 of
    // text the block is 13 + 5 + 40 = 58, so it starts 21 in and the text 39 in.
    const double left = area.left() + (area.width() - symbolSide - gap - textWidth) / 2;
    if (!segment.symbol.isEmpty()) {
      painter.drawPixmap(QPointF(left, (height() - symbolSide) / 2),
                         symbolPixmap(segment.symbol, ink, symbolSide, devicePixelRatioF()));
    }
    painter.setPen(ink);
    painter.drawText(QRectF(left + symbolSide + gap, 0, textWidth + 1, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, segment.text);
  }
}

// Unlike the keys, a click on the segment already chosen emits picked() too. A release outside the
// widget matches no segment and emits nothing.
void SegmentedPicker::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !isEnabled()) return;
  for (int i = 0; i < static_cast<int>(segments_.size()); ++i) {
    // QRectF counts its edges as inside, so a point exactly on a shared border goes to the left
    // segment, which is tested first.
    if (segmentRect(i).contains(event->position())) {
      emit picked(i);
      return;
    }
  }
}

ResettableSlider::ResettableSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setFocusPolicy(Qt::StrongFocus);
}

void ResettableSlider::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if ((key == Qt::Key_Delete || key == Qt::Key_Backspace || key == Qt::Key_0) && isEnabled()) {
    emit doubleClicked();
    event->accept();
    return;
  }
  QSlider::keyPressEvent(event);
}

// The base class isn't called for a left double click: it would treat it as another press, which
// could move the handle off the value the owner has just set.
void ResettableSlider::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) {
    emit doubleClicked();
    event->accept();
    return;
  }
  QSlider::mouseDoubleClickEvent(event);
}

Picker::Picker(QWidget* parent) : QComboBox(parent) {
  setFont(uiFont(13));
  // The size hint follows the minimum length instead of the longest entry, so one long name can't
  // widen the row.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(4);
}

void Picker::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  // Only the style option gets the shortened text; the entry in the model stays whole.
  option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 4);
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), mode_(mode), colour_(Palette::text) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  setToolTip(text);
  // The size hint depends on the text, so the layout must be told; a new colour needs only a
  // repaint.
  updateGeometry();
  update();
}

void ElidedLabel::setColour(const QColor& colour) {
  if (colour == colour_) return;
  colour_ = colour;
  update();
}

QString ElidedLabel::shownText() const {
  // Worked out from the current width on each call, so a resize needs no handling of its own.
  return QFontMetrics(font()).elidedText(text_, mode_, width());
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics metrics(font());
  return {metrics.horizontalAdvance(text_) + 1, metrics.height()};
}

// A minimum width of 0 lets a layout squeeze the label below its full text, which is when the
// ellipsis appears.
QSize ElidedLabel::minimumSizeHint() const { return {0, QFontMetrics(font()).height()}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(colour_);
  painter.setFont(font());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
}

}  // namespace orbelline::ui
