/*
 * Paints the current picture, or a spinner with a waiting text when there is none, and then the
 * recording border and the problem capsule on top. The setters store a value and request a
 * repaint; the drawing itself happens in paintEvent. setPicture also keeps the timer running only
 * while the picture is null, so the spinner causes no repaints once a picture is there.
 */
#include "ui/PicturePreview.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTimer>

#include <cmath>

#include "ui/Icons.h"
#include "ui/Palette.h"

namespace orbelline::ui {

namespace {
// Ticks in one turn; at one step every 80 ms a full turn takes 960 ms.
constexpr int spinnerSteps = 12;
}

PicturePreview::PicturePreview(QWidget* parent) : QWidget(parent), spin_(new QTimer(this)) {
  setFixedHeight(246);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  spin_->setInterval(80);
  connect(spin_, &QTimer::timeout, this, [this] {
    spinStep_ = (spinStep_ + 1) % spinnerSteps;
    update();
  });
  spin_->start();
}

QRectF PicturePreview::pictureRect(const QSize& picture, const QRectF& area) {
  // The picture stays 4 pixels clear of the edges and is centred in what remains. In an area of
  // 500 × 246 the inner part is 492 × 238, so a 1920 × 1080 picture is limited by height and
  // becomes about 423 × 238.
  const QRectF inner = area.adjusted(4, 4, -4, -4);
  const QSizeF fitted = QSizeF(picture).scaled(inner.size(), Qt::KeepAspectRatio);
  return QRectF(inner.center().x() - fitted.width() / 2, inner.center().y() - fitted.height() / 2,
                fitted.width(), fitted.height());
}

void PicturePreview::setPicture(const QImage& picture) {
  picture_ = picture;
  if (picture_.isNull() && !spin_->isActive()) {
    spin_->start();
  } else if (!picture_.isNull() && spin_->isActive()) {
    spin_->stop();
  }
  update();
}

void PicturePreview::setWaitingText(const QString& text) {
  // The card passes this text along with every new preview, so an unchanged one must not cost a
  // repaint.
  if (text == waitingText_) return;
  waitingText_ = text;
  update();
}

void PicturePreview::setRecording(bool recording) {
  if (recording == recording_) return;
  recording_ = recording;
  update();
}

void PicturePreview::setProblem(const std::optional<QString>& problem) {
  if (problem == problem_) return;
  problem_ = problem;
  update();
}

void PicturePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF area(rect());
  painter.fillPath(roundedPath(area, 10), Palette::screen);

  if (!picture_.isNull()) {
    const QRectF target = pictureRect(picture_.size(), area);
    // The clip has to end with the picture; otherwise the recording border and the capsule would
    // be cut to the picture's shape.
    painter.save();
    // The picture's own corners are rounded, also where it is letterboxed.
    painter.setClipPath(roundedPath(target, 6));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, picture_);
    painter.restore();
  } else {
    // The small spinner and the waiting text, white at 0.6, centred as one column.
    const QFont font = uiFont(12);
    const double spinnerSide = 16, spacing = 6;
    const double textHeight = QFontMetricsF(font).height();
    const double top = area.center().y() - (spinnerSide + spacing + textHeight) / 2;
    const QPointF centre(area.center().x(), top + spinnerSide / 2);
    for (int i = 0; i < spinnerSteps; ++i) {
      const double angle = 2 * M_PI * i / spinnerSteps;
      // Steps since tick i was the leading one. With spinStep_ at 2, tick 2 has age 0 (alpha 0.9),
      // tick 1 age 1 (0.84) and tick 3 age 11 (0.24). Adding spinnerSteps keeps the remainder from
      // going negative.
      const int age = (spinStep_ - i + spinnerSteps) % spinnerSteps;
      QColor tick = Qt::white;
      tick.setAlphaF(static_cast<float>(0.9 - 0.06 * age));
      painter.setPen(QPen(tick, 1.8, Qt::SolidLine, Qt::RoundCap));
      // Angle 0 points up and grows clockwise, because y runs downwards.
      const QPointF direction(std::sin(angle), -std::cos(angle));
      painter.drawLine(centre + direction * 4.0, centre + direction * 7.5);
    }
    painter.setPen(withOpacity(Qt::white, 0.6));
    painter.setFont(font);
    painter.drawText(QRectF(area.left(), top + spinnerSide + spacing, area.width(), textHeight),
                     Qt::AlignHCenter | Qt::AlignTop, waitingText_);
  }

  if (recording_) {
    painter.setPen(QPen(Palette::red, 2));
    painter.setBrush(Qt::NoBrush);
    // Inset by half the 2 pixel pen, so the whole stroke stays inside the widget; the radius
    // shrinks by the same pixel, from 10 to 9.
    painter.drawPath(roundedPath(area.adjusted(1, 1, -1, -1), 9));
  }

  if (problem_) {
    const QFont font = uiFont(11.5, Weight::semibold);
    const QFontMetricsF metrics(font);
    const double symbolSide = 12, gap = 5;
    // Each 20 is a margin of 10 outside the capsule plus 10 of padding inside it. At a width of
    // 400 the text may take 343, which makes the capsule at most 380 wide.
    const double maxText = area.width() - 20 - 20 - symbolSide - gap;
    const QString text = metrics.elidedText(*problem_, Qt::ElideMiddle, maxText);
    const double textWidth = metrics.horizontalAdvance(text);
    const double capsuleWidth = 10 + symbolSide + gap + textWidth + 10;
    const double capsuleHeight = 6 + metrics.height() + 6;
    const QRectF capsule(area.center().x() - capsuleWidth / 2, area.bottom() - 10 - capsuleHeight,
                         capsuleWidth, capsuleHeight);
    painter.fillPath(roundedPath(capsule, capsuleHeight / 2), withOpacity(Palette::systemOrange, 0.92));
    painter.drawPixmap(QPointF(capsule.left() + 10, capsule.center().y() - symbolSide / 2),
                       symbolPixmap("exclamationmark.triangle.fill", Qt::white, symbolSide,
                                    devicePixelRatioF()));
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(QRectF(capsule.left() + 10 + symbolSide + gap, capsule.top(), textWidth + 1,
                            capsuleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
  }
}

}  // namespace orbelline::ui
