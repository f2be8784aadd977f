/*
 * Builds the whole bar once in its constructor and afterwards only changes what the widgets show.
 * Clicks go to the state as calls; the state answers with change signals, which lead to showPhase
 * and showProgress, and these read the current values afresh instead of relying on what a signal
 * carried. The four status lines are pages of one stack, so one of them shows at a time and the
 * header's accessors can be compared with currentStatus().
 */
#include "ui/RecordBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/LiveState.h"
#include "ui/Controls.h"
#include "ui/Icons.h"
#include "ui/Palette.h"
#include "ui/PhaseRules.h"
#include "ui/RecordButton.h"
#include "ui/ViewRules.h"

namespace orbelline::ui {

namespace {

QLabel* statusText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(uiFont(13, Weight::medium));
  setTextColour(label, Palette::text);
  return label;
}

// The layout installs itself on holder, which then owns it; the zero margins keep a composed
// status line flush with the plain label pages.
QHBoxLayout* line(QWidget* holder, int spacing) {
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(spacing);
  return row;
}

}  // namespace

RecordBar::RecordBar(LiveState& state, QWidget* parent) : QWidget(parent), state_(state) {
  auto* bar = new QHBoxLayout(this);
  bar->setContentsMargins(16, 16, 16, 16);
  bar->setSpacing(16);
  button_ = new RecordButton(this);
  button_->setObjectName("recordButton");
  bar->addWidget(button_, 0, Qt::AlignVCenter);

  auto* column = new QVBoxLayout;
  column->setSpacing(5);
  status_ = new QStackedWidget(this);
  // A stack asks for the size of its largest page, and the fixed vertical policy holds it there,
  // so the hot-key line below does not jump when pages change.
  status_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

  recordingLine_ = statusText("Recording – press Stop to save the video to the Desktop.", status_);

  savingLine_ = new QWidget(status_);
  auto* saving = line(savingLine_, 10);
  saving->addWidget(statusText("Saving to the Desktop…", savingLine_), 0, Qt::AlignVCenter);
  progress_ = new QProgressBar(savingLine_);
  progress_->setFixedWidth(160);
  progress_->setFixedHeight(6);
  progress_->setRange(0, 1000);
  progress_->setTextVisible(false);
  saving->addWidget(progress_, 0, Qt::AlignVCenter);
  percent_ = new QLabel(savingLine_);
  percent_->setFont(monoFont(12));
  setTextColour(percent_, Palette::dim);
  saving->addWidget(percent_, 0, Qt::AlignVCenter);
  saving->addStretch(1);

  savedLine_ = new QWidget(status_);
  auto* saved = line(savedLine_, 8);
  saved->addWidget(new Symbol("checkmark.circle.fill", Palette::green, 15, savedLine_), 0, Qt::AlignVCenter);
  savedName_ = new ElidedLabel(Qt::ElideMiddle, savedLine_);
  savedName_->setFont(uiFont(13, Weight::medium));
  // Maximum stops the label at its size hint despite stretch 1, so the button stays beside a short
  // name, while a long one may still shrink.
  savedName_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  saved->addWidget(savedName_, 1, Qt::AlignVCenter);
  showInFolder_ = new QPushButton("Show in Folder", savedLine_);
  showInFolder_->setFont(uiFont(11));
  saved->addWidget(showInFolder_, 0, Qt::AlignVCenter);
  saved->addStretch(0);

  hintLine_ = statusText("One finished video is saved to the Desktop when you stop.", status_);

  for (QWidget* status : {recordingLine_, savingLine_, savedLine_, hintLine_}) status_->addWidget(status);
  column->addWidget(status_);

  hotKeys_ = new QLabel(
      "Ctrl+Alt+R start/stop   ·   Ctrl+Alt+M switch main picture   ·   Ctrl+Alt+C move corner", this);
  hotKeys_->setFont(uiFont(11));
  setTextColour(hotKeys_, Palette::dim);
  column->addWidget(hotKeys_);
  bar->addLayout(column, 1);

  connect(button_, &RecordButton::clicked, this, [this] { state_.toggleRecording(); });
  connect(showInFolder_, &QPushButton::clicked, this, [this] { state_.revealLastSaved(); });
  connect(&state_, &LiveState::phaseChanged, this, &RecordBar::showPhase);
  // A new saved file can matter without a phase change, so this signal leads to the same method.
  connect(&state_, &LiveState::lastSavedChanged, this, &RecordBar::showPhase);
  connect(&state_, &LiveState::saveProgressChanged, this, &RecordBar::showProgress);
  // The signals report changes only; these calls fill in the first face and status.
  showPhase();
  showProgress();
}

QWidget* RecordBar::currentStatus() const { return status_->currentWidget(); }

void RecordBar::showPhase() {
  const Phase phase = state_.phase();
  const RecordFace face = recordFace(phase);
  button_->setFace(face.symbol, face.text, face.colour);
  button_->setEnabled(recordActionEnabled(phase));
  // Recording and saving come before the last saved file, so an earlier video's name stays hidden
  // while the next one is made.
  if (phase == Phase::recording) {
    status_->setCurrentWidget(recordingLine_);
  } else if (phase == Phase::saving) {
    status_->setCurrentWidget(savingLine_);
  } else if (const auto& last = state_.lastSaved()) {
    savedName_->setText("Saved: " + QString::fromStdString(last->filename().string()));
    status_->setCurrentWidget(savedLine_);
  } else {
    status_->setCurrentWidget(hintLine_);
  }
}

void RecordBar::showProgress() {
  const double progress = state_.saveProgress();
  // QProgressBar ignores values outside its range, hence the clamp: 0.4567 becomes 457 of 1000,
  // and 1.2 stops at 1000.
  progress_->setValue(static_cast<int>(std::lround(std::clamp(progress, 0.0, 1.0) * 1000)));
  percent_->setText(savePercentText(progress));
}

void RecordBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillPath(roundedPath(QRectF(rect()), 14), Palette::card);
}

}  // namespace orbelline::ui
