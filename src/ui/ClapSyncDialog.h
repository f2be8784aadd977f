#pragma once
// The "Measure Sound Sync…" dialog: one line of instructions, the claps heard and seen so far, and
// the measured picture delay with its spread, or why there is none. It measures as soon as it
// opens (ClapMeasurement, finishing on its own once three claps were heard and seen). "Apply" sets
// the picture delay as the "Sound sync" slider would and closes; "Cancel" changes nothing;
// "Measure Again" starts over.
//
// Main thread only.
#include <QDialog>

class QLabel;
class QPushButton;

namespace orbelline {
class ClapMeasurement;
class LiveState;
struct ClapSyncResult;
}

namespace orbelline::ui {

class ClapSyncDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ClapSyncDialog(LiveState& state, QWidget* parent = nullptr);

  QLabel* countsLabel() const { return counts_; }
  QLabel* resultLabel() const { return result_; }
  QPushButton* applyButton() const { return apply_; }
  QPushButton* againButton() const { return again_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* instructionsLabel() const { return instructions_; }
  ClapMeasurement* measurement() const { return measurement_; }

  // How long one measurement may take before it gives its result anyway.
  static constexpr int kLimitSeconds = 20;

 private:
  void measure();
  void showCounts(int heard, int seen);
  void showResult(const ClapSyncResult& result);

  LiveState& state_;
  ClapMeasurement* measurement_;
  QLabel* instructions_;
  QLabel* counts_;
  QLabel* result_;
  QPushButton* again_;
  QPushButton* apply_;
  QPushButton* cancel_;
};

}  // namespace orbelline::ui
