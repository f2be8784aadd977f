#pragma once
// One sound source of the sound card: its symbol, title and detail line with the on switch, the
// source's own controls, the level meter with the LIMIT light, and the volume slider with its
// decibel text. Half opaque while the source cannot deliver sound (its controls still work).
//
// Main thread only. The row shows what it is given; a change the user makes is reported through
// settingEdited with the whole new setting, for the card to write into the state.
#include <QWidget>

#include <optional>
#include <vector>

#include "app/LiveState.h"

class QGraphicsOpacityEffect;
class QLabel;

namespace orbelline::ui {

class ElidedLabel;
class LevelBar;
class LimitLight;
class ResettableSlider;
class Switch;
class Symbol;

class SoundRow : public QWidget {
  Q_OBJECT
 public:
  // extra: the source's own controls, drawn between the title line and the level line; may be null.
  SoundRow(const QString& icon, const QString& title, QWidget* extra, QWidget* parent = nullptr);

  void setDetail(const std::optional<QString>& detail, bool warning);
  void setSetting(const SoundSetting& setting);
  void setLevels(const std::vector<float>& levels);
  void setAvailable(bool available);

  bool isLive() const { return setting_.on && available_; }
  LevelBar* levelBar() const { return levelBar_; }
  LimitLight* limitLight() const { return limitLight_; }
  ResettableSlider* volumeSlider() const { return slider_; }
  QLabel* decibels() const { return decibels_; }
  Switch* onSwitch() const { return switch_; }
  ElidedLabel* detail() const { return detail_; }
  double opacity() const;

 signals:
  void settingEdited(const SoundSetting& setting);

 private:
  void showLevels();

  SoundSetting setting_;
  std::vector<float> levels_;
  bool available_ = true;
  bool detailSet_ = false;
  std::optional<QString> shownDetail_;
  bool warning_ = false;
  Symbol* symbol_;
  ElidedLabel* detail_;
  Switch* switch_;
  LevelBar* levelBar_;
  LimitLight* limitLight_;
  ResettableSlider* slider_;
  QLabel* decibels_;
  QGraphicsOpacityEffect* fade_;
};

}  // namespace orbelline::ui
