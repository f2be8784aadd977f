/*
 * Builds the row's widgets once and then redraws them from three values pushed in from outside:
 * the setting, the level report and the availability. Their setters store the value and end in
 * showLevels, which combines all three for the meter, the LIMIT light and the symbol. User edits
 * go the other way: a handler copies the stored setting, changes one field and emits it, and
 * setting_ itself changes only when the owner calls setSetting.
 */
#include "ui/SoundRow.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/LevelBar.h"
#include "ui/LimitLight.h"
#include "ui/Palette.h"
#include "ui/ViewRules.h"

namespace orbelline::ui {

namespace {
constexpr int sliderSteps = 1000;  // the volume slider has no steps of its own; this is fine enough
}

SoundRow::SoundRow(const QString& icon, const QString& title, QWidget* extra, QWidget* parent)
    : QWidget(parent), fade_(new QGraphicsOpacityEffect(this)) {
  fade_->setOpacity(1.0);
  // The effect stays disabled at full opacity, so the row is painted directly and not through an
  // offscreen picture; setAvailable turns it on for the faded look.
  fade_->setEnabled(false);
  setGraphicsEffect(fade_);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  auto* titleLine = new QHBoxLayout;
  titleLine->setSpacing(8);
  symbol_ = new Symbol(icon, Palette::text, 15, this);
  symbol_->setFrameWidth(18);
  titleLine->addWidget(symbol_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* titleLabel = new QLabel(title, this);
  titleLabel->setFont(uiFont(13.5, Weight::semibold));
  setTextColour(titleLabel, Palette::text);
  texts->addWidget(titleLabel);
  detail_ = new ElidedLabel(Qt::ElideRight, this);
  detail_->setFont(uiFont(11));
  detail_->hide();
  texts->addWidget(detail_);
  titleLine->addLayout(texts, 1);
  switch_ = new Switch(this);
  switch_->setAccessibleName(title);
  titleLine->addWidget(switch_, 0, Qt::AlignVCenter);
  column->addLayout(titleLine);

  // The layout makes the row the parent of extra, so the row deletes it with its other children.
  if (extra) column->addWidget(extra);

  auto* levelLine = new QHBoxLayout;
  levelLine->setSpacing(8);
  levelBar_ = new LevelBar(this);
  limitLight_ = new LimitLight(this);
  levelBar_->setAccessibleName(title + " level");
  limitLight_->setAccessibleName(title + " limiter");
  levelLine->addWidget(levelBar_, 1, Qt::AlignVCenter);
  levelLine->addWidget(limitLight_, 0, Qt::AlignVCenter);
  column->addLayout(levelLine);

  auto* volume = new QWidget(this);
  volume->setToolTip("Volume (double-click: back to 0 dB)");
  auto* volumeLine = new QHBoxLayout(volume);
  volumeLine->setContentsMargins(0, 0, 0, 0);
  volumeLine->setSpacing(8);
  volumeLine->addWidget(new Symbol("speaker.fill", Palette::dim, 10, volume), 0, Qt::AlignVCenter);
  slider_ = new ResettableSlider(volume);
  slider_->setRange(0, sliderSteps);
  slider_->setPageStep(sliderSteps / 20);
  slider_->setAccessibleName(title + " volume");
  slider_->setAccessibleDescription("Delete or 0: back to 0 dB");
  volumeLine->addWidget(slider_, 1, Qt::AlignVCenter);
  decibels_ = new QLabel(volume);
  decibels_->setFont(monoFont(11));
  decibels_->setFixedWidth(46);
  decibels_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  setTextColour(decibels_, Palette::dim);
  volumeLine->addWidget(decibels_, 0, Qt::AlignVCenter);
  column->addWidget(volume);

  connect(switch_, &Switch::clicked, this, [this](bool on) {
    SoundSetting edited = setting_;
    edited.on = on;
    emit settingEdited(edited);
  });
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    SoundSetting edited = setting_;
    // The division has to be in double: position 250 gives 0.25, where whole-number division would
    // give 0.
    edited.slider = static_cast<double>(value) / sliderSteps;
    emit settingEdited(edited);
  });
  connect(slider_, &ResettableSlider::doubleClicked, this, [this] {
    SoundSetting edited = setting_;
    edited.slider = 0.6;
    emit settingEdited(edited);
  });
  // Comes last because setSetting touches the switch, slider, decibel text, meter, light and
  // symbol, which must all exist by then.
  setSetting(setting_);
}

void SoundRow::setDetail(const std::optional<QString>& detail, bool warning) {
  // detailSet_ lets the first call through even when it passes no detail and no warning, which
  // equals the initial members; the label still needs its colour then.
  if (detailSet_ && detail == shownDetail_ && warning == warning_) return;
  detailSet_ = true;
  shownDetail_ = detail;
  warning_ = warning;
  detail_->setVisible(detail.has_value());
  detail_->setText(detail.value_or(QString()));
  detail_->setFont(uiFont(11, warning ? Weight::semibold : Weight::regular));
  detail_->setColour(warning ? Palette::systemOrange : Palette::dim);
}

void SoundRow::setSetting(const SoundSetting& setting) {
  setting_ = setting;
  {
    QSignalBlocker blocker(switch_);
    switch_->setChecked(setting.on);
  }
  {
    // Unblocked, setValue would report a program's change as a user's edit, and a rounded one:
    // 0.12345 becomes position 123, which the handler would send out as 0.123.
    QSignalBlocker blocker(slider_);
    slider_->setValue(static_cast<int>(std::lround(std::clamp(setting.slider, 0.0, 1.0) * sliderSteps)));
  }
  slider_->setEnabled(setting.on);
  decibels_->setText(QString::fromStdString(setting.decibels()));
  showLevels();
}

void SoundRow::setLevels(const std::vector<float>& levels) {
  levels_ = levels;
  showLevels();
}

void SoundRow::setAvailable(bool available) {
  available_ = available;
  fade_->setOpacity(available ? 1.0 : 0.5);
  fade_->setEnabled(!available);
  showLevels();
}

double SoundRow::opacity() const { return fade_->isEnabled() ? fade_->opacity() : 1.0; }

void SoundRow::showLevels() {
  const bool live = isLive();
  // levels_ is kept while the row is not live, so going live again shows the last report until a
  // new one comes.
  levelBar_->setLevels(live ? levels_ : std::vector<float>{});
  limitLight_->setOn(limitLightOn(live, levels_));
  symbol_->setColour(live ? Palette::text : Palette::dim);
}

}  // namespace orbelline::ui
