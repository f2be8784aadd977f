// The "Measure Sound Sync…" dialog on a launched state with fake services: its instruction, the
// live count, the result or the reason, and what Apply and Cancel do to the picture delay. The
// claps are handed to the measurement's tap directly (host times well in the past, so the
// measurement finishes early at its next look instead of waiting for the quiet).
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "LiveStateHarness.h"
#include "WidgetApp.h"
#include "app/ClapMeasurement.h"
#include "core/HostClock.h"
#include "engine/ClapTap.h"
#include "ui/ClapSyncDialog.h"

namespace orbelline::ui {
namespace {

using test::LiveStateHarness;
using test::waitUntil;

class ClapSyncDialogTest : public test::WithWidgetApplication, public ::testing::Test {
 protected:
  void SetUp() override {
    harness.cameras = {test::cameraDevice("usb-1", "Desk Cam")};
    harness.inputs = {test::inputDevice(1, "voice", "Voice Mic")};
    state = harness.make();
    test::run(state->launch());
    ASSERT_TRUE(harness.settleEngine(*state));
    ASSERT_TRUE(waitUntil([&] { return ClapMeasurement::available(*state); }));
  }
  void TearDown() override {
    if (state) (void)QCoro::waitFor(state->finishBeforeQuit());
  }

  // Claps a second apart from `base` (host seconds), heard at +0, +1, … and seen at the given
  // offsets (seconds) from those.
  static void clap(ClapTap& tap, double base, const std::vector<double>& heard,
                   const std::vector<double>& seen) {
    for (size_t i = 0; i < heard.size(); ++i)
      tap.addHeard(base + static_cast<double>(i) + heard[i]);
    for (size_t i = 0; i < seen.size(); ++i) tap.addSeen(base + static_cast<double>(i) + seen[i]);
  }
  // A dialog that has measured three claps seen `seenOffsets` after they were heard.
  std::unique_ptr<ClapSyncDialog> measured(const std::vector<double>& seenOffsets) {
    auto dialog = std::make_unique<ClapSyncDialog>(*state);
    dialog->show();
    EXPECT_TRUE(dialog->measurement()->running());
    if (!dialog->measurement()->running()) return dialog;
    clap(*dialog->measurement()->tap(), hostNowSeconds() - 10, {0, 0, 0}, seenOffsets);
    EXPECT_TRUE(waitUntil([&] { return !dialog->measurement()->running(); }));
    return dialog;
  }

  LiveStateHarness harness;
  std::unique_ptr<LiveState> state;
};

TEST_F(ClapSyncDialogTest, InstructionLiveCountAndResultOrReason) {
  struct Case {
    const char* what;
    std::vector<double> seen;  // seconds after each heard clap
    const char* result;
    bool apply;
  };
  const Case cases[] = {
      {"picture late", {0.0786, 0.0774, 0.0812},
       "Picture is 80 ms late: the sound will be delayed by 80 ms (3 claps, spread 4 ms).", true},
      {"sound late", {-0.118, -0.121, -0.125},
       "Sound is 120 ms late: the picture will be delayed by 120 ms (3 claps, spread 7 ms).", true},
      {"in step", {0.002, -0.003, 0.001},
       "Sound and picture are in step: no delay is needed (3 claps, spread 5 ms).", true},
      {"no pairs (seen far from heard)", {5, 5, 5},
       "Only 0 claps were both heard and seen: clap three times, a second apart.", false},
      {"pairs a frame and more apart", {0.0, 0.05, 0.01},
       "The claps disagree by 50 ms, more than a frame: clap again with both hands in view, "
       "sharply, a second apart.", false},
  };
  for (const Case& c : cases) {
    ClapSyncDialog dialog(*state);
    dialog.show();
    EXPECT_EQ(dialog.instructionsLabel()->text(),
              "Clap three times in front of the camera, a second apart") << c.what;
    EXPECT_EQ(dialog.countsLabel()->text(), "Claps heard: 0 · seen: 0") << c.what;
    EXPECT_EQ(dialog.resultLabel()->text(), "Listening and watching…") << c.what;
    EXPECT_FALSE(dialog.applyButton()->isEnabled()) << c.what;
    EXPECT_FALSE(dialog.againButton()->isEnabled()) << c.what;
    ASSERT_TRUE(dialog.measurement()->running()) << c.what;

    // Two heard and one seen: counted, but not enough to finish.
    ClapTap& tap = *dialog.measurement()->tap();
    const double base = hostNowSeconds() - 10;
    clap(tap, base, {0, 0}, {c.seen[0]});
    const QString twoAndOne = "Claps heard: 2 · seen: 1";
    EXPECT_TRUE(waitUntil([&] { return dialog.countsLabel()->text() == twoAndOne; }))
        << c.what << ": " << dialog.countsLabel()->text().toStdString();
    EXPECT_TRUE(dialog.measurement()->running()) << c.what;

    tap.addHeard(base + 2);
    tap.addSeen(base + 1 + c.seen[1]);
    tap.addSeen(base + 2 + c.seen[2]);
    ASSERT_TRUE(waitUntil([&] { return !dialog.measurement()->running(); })) << c.what;
    EXPECT_EQ(dialog.countsLabel()->text(), "Claps heard: 3 · seen: 3") << c.what;
    EXPECT_EQ(dialog.resultLabel()->text().toStdString(), c.result) << c.what;
    // The dialog grows to the wrapped text: no line is cut off.
    test::pump(20);
    QLabel* result = dialog.resultLabel();
    EXPECT_GE(result->height(), result->heightForWidth(result->width())) << c.what;
    EXPECT_EQ(dialog.applyButton()->isEnabled(), c.apply) << c.what;
    EXPECT_EQ(dialog.applyButton()->isDefault(), c.apply) << c.what;
    EXPECT_TRUE(dialog.againButton()->isEnabled()) << c.what;

    // Measuring again starts over.
    QTest::mouseClick(dialog.againButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog.measurement()->running()) << c.what;
    EXPECT_EQ(dialog.countsLabel()->text(), "Claps heard: 0 · seen: 0") << c.what;
    EXPECT_EQ(dialog.resultLabel()->text(), "Listening and watching…") << c.what;
    EXPECT_FALSE(dialog.applyButton()->isEnabled()) << c.what;
    dialog.reject();
    EXPECT_FALSE(dialog.measurement()->running()) << c.what;
  }
  EXPECT_EQ(state->pictureDelay(), 0);  // nothing applied
  EXPECT_FALSE(harness.storedSettings().contains("soundSyncBySetup"));
}

TEST_F(ClapSyncDialogTest, ApplySetsTheDelayForThePairAndCancelChangesNothing) {
  {
    auto dialog = measured({-0.118, -0.121, -0.125});
    ASSERT_TRUE(dialog->applyButton()->isEnabled());
    QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(state->pictureDelay(), 0);
    EXPECT_FALSE(harness.storedSettings().contains("soundSyncBySetup"));
  }
  {
    auto dialog = measured({-0.118, -0.121, -0.125});
    ASSERT_TRUE(dialog->applyButton()->isEnabled());
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(dialog->isVisible());
  }
  EXPECT_EQ(state->pictureDelay(), -120);
  // Stored as the slider's change is, for the camera and microphone pair.
  EXPECT_EQ(harness.storedSettings()["soundSyncBySetup"].toObject()["Desk Cam|voice"].toDouble(),
            -120);
  harness.inputs.push_back(test::inputDevice(2, "other", "Other Mic"));
  harness.inputsChanged();
  test::pump(20);
  state->setMicUID("other");
  EXPECT_EQ(state->pictureDelay(), 0);
  state->setMicUID("voice");
  EXPECT_EQ(state->pictureDelay(), -120);

  // A failed measurement leaves Apply disabled, and Apply does nothing then.
  auto failed = measured({5, 5, 5});
  EXPECT_FALSE(failed->applyButton()->isEnabled());
  EXPECT_FALSE(failed->measurement()->apply());
  EXPECT_EQ(state->pictureDelay(), -120);
}

}  // namespace
}  // namespace orbelline::ui
