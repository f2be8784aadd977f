/*
 * Runs a clap measurement and shows its progress and outcome. The constructor builds the widgets,
 * hooks the three callbacks of the measurement and then starts it through measure(), which the
 * "Measure Again" button also calls. Counts and results come back through the callbacks, which set
 * the labels and decide which buttons can be used. Closing the dialog in whatever way ends the
 * measurement.
 */
#include "ui/ClapSyncDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>

#include "app/ClapMeasurement.h"
#include "app/LiveState.h"
#include "engine/ClapSync.h"

namespace orbelline::ui {

ClapSyncDialog::ClapSyncDialog(LiveState& state, QWidget* parent)
    : QDialog(parent), state_(state), measurement_(new ClapMeasurement(state, this)) {
  setObjectName("clapSync");
  setWindowTitle("Measure Sound Sync");
  setAccessibleName("Measure Sound Sync");

  instructions_ = new QLabel("Clap three times in front of the camera, a second apart", this);
  instructions_->setAccessibleName("Instructions");
  counts_ = new QLabel(this);
  counts_->setObjectName("clapCounts");
  counts_->setAccessibleName("Claps heard and seen");
  result_ = new QLabel(this);
  result_->setObjectName("clapResult");
  result_->setAccessibleName("Result");
  result_->setWordWrap(true);
  // A fixed width, and a dialog that takes its layout's size: a result that wraps onto more lines
  // makes the dialog taller instead of being cut off.
  result_->setFixedWidth(380);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);

  auto* buttons = new QDialogButtonBox(this);
  again_ = buttons->addButton("Measure Again", QDialogButtonBox::ResetRole);
  again_->setAccessibleName("Measure again");
  apply_ = buttons->addButton("Apply", QDialogButtonBox::AcceptRole);
  apply_->setAccessibleName("Apply the measured delay");
  cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
  cancel_->setAccessibleName("Cancel");
  connect(again_, &QPushButton::clicked, this, &ClapSyncDialog::measure);
  connect(apply_, &QPushButton::clicked, this, [this] {
    // The dialog closes only when apply() reports success; otherwise it stays open with the result
    // still shown.
    if (measurement_->apply()) accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(instructions_);
  layout->addWidget(counts_);
  layout->addWidget(result_);
  layout->addWidget(buttons);

  // The callbacks are set before measure() at the end of the constructor, so the first run already
  // reports to the dialog.
  measurement_->onCounts = [this](int heard, int seen) { showCounts(heard, seen); };
  measurement_->onResult = [this](const ClapSyncResult& result) { showResult(result); };
  measurement_->onAborted = [this] {
    result_->setText("The measurement stopped: the camera, the microphone or the recording "
                     "changed.");
    // Asked afresh, because what stopped the run may also rule out another one.
    again_->setEnabled(ClapMeasurement::available(state_));
  };
  // finished() follows both accept and reject, so this also runs after a successful apply.
  connect(this, &QDialog::finished, this, [this] { measurement_->cancel(); });
  measure();
}

void ClapSyncDialog::measure() {
  // Apply goes off before the new run starts, so the result of an earlier run can't be applied
  // while this one is under way.
  apply_->setEnabled(false);
  apply_->setDefault(false);
  showCounts(0, 0);
  if (!measurement_->start(std::chrono::seconds(kLimitSeconds), true)) {
    result_->setText("Choose a camera and switch the microphone on to measure.");
    again_->setEnabled(false);
    return;
  }
  again_->setEnabled(false);
  result_->setText("Listening and watching…");
}

void ClapSyncDialog::showCounts(int heard, int seen) {
  counts_->setText(QString("Claps heard: %1 · seen: %2").arg(heard).arg(seen));
}

void ClapSyncDialog::showResult(const ClapSyncResult& result) {
  result_->setText(QString::fromStdString(clapSyncText(result)));
  // A result without a usable delay still shows its text, but leaves Apply off and not the default
  // button, so Enter can't apply it.
  apply_->setEnabled(result.ok());
  apply_->setDefault(result.ok());
  again_->setEnabled(ClapMeasurement::available(state_));
}

}  // namespace orbelline::ui
