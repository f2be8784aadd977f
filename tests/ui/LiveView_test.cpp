// The window on a state with fake services: sizes, what each phase shows and enables, and the
// bindings that write back into the state. The fakes are the application state's own test harness.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "LiveStateHarness.h"
#include "WidgetApp.h"
#include "ui/BlinkingDot.h"
#include "ui/Controls.h"
#include "ui/CornerPicker.h"
#include "ui/InputsPopover.h"
#include "ui/LiveView.h"
#include "ui/MainWindow.h"
#include "ui/PictureCard.h"
#include "ui/PicturePreview.h"
#include "ui/RecordBar.h"
#include "ui/RecordButton.h"
#include "ui/Row.h"
#include "ui/SoundCard.h"
#include "ui/SoundRow.h"

namespace orbelline::ui {
namespace {

using test::LiveStateHarness;
using test::pump;
using test::waitUntil;

// What a held mix-down reports to the test, and the test's word that it may go on.
struct Hold {
  bool release = false;
  std::optional<std::function<void(double)>> report;
};

QCoro::Task<> heldFinalize(std::filesystem::path source, std::filesystem::path output,
                           std::function<void(double)> progress, Hold* hold) {
  hold->report = progress;
  while (!hold->release) co_await sleepFor(std::chrono::milliseconds(10));
  co_await LiveStateHarness::copyFinalize(std::move(source), std::move(output), std::move(progress));
}

class Window : public test::WithWidgetApplication, public ::testing::Test {
 protected:
  ~Window() override {
    // A test that stopped early must not leave a held mix-down waiting on a fixture that is gone.
    hold.release = true;
    window.reset();
    if (state) {
      (void)QCoro::waitFor(state->finishBeforeQuit());
    }
    pump(50);
  }

  void open() {
    state = harness.make();
    window = std::make_unique<MainWindow>(*state);
    window->show();
    pump(20);
  }
  // The state launched with an engine, ready to record.
  void openLaunched() {
    open();
    test::run(state->launch());
    ASSERT_TRUE(harness.settleEngine(*state));
  }
  LiveView& view() { return *window->liveView(); }
  // With ORBELLINE_SCREENSHOT_DIR set, keeps a picture of the window to look at.
  void keepPicture(const char* name) {
    const QString folder = qEnvironmentVariable("ORBELLINE_SCREENSHOT_DIR");
    if (!folder.isEmpty()) window->grab().save(folder + "/" + name + ".png");
  }

  Hold hold;
  LiveStateHarness harness;
  std::unique_ptr<LiveState> state;
  std::unique_ptr<MainWindow> window;
};

TEST_F(Window, ContentAndCardSizesAndTheNoticeTakesNoSpaceWhenAbsent) {
  open();
  EXPECT_EQ(view().width(), 856);
  EXPECT_EQ(view().pictureCard()->width(), 470);
  EXPECT_EQ(view().soundCard()->width(), 330);
  EXPECT_EQ(view().pictureCard()->height(), view().soundCard()->height());
  EXPECT_EQ(view().recordBar()->width(), 816);
  EXPECT_FALSE(view().notice()->isVisible());
  const int cardsTop = view().pictureCard()->y();
  EXPECT_EQ(cardsTop - view().header()->geometry().bottom() - 1, 16);
  EXPECT_EQ(window->size(), window->minimumSize());  // fixed to its content
  EXPECT_EQ(window->objectName().left(4), "main");
  EXPECT_EQ(window->windowTitle(), "Orbelline Live");

  harness.screenAllowed = false;
  harness.displaysFail = true;
  test::run(state->launch());
  ASSERT_TRUE(waitUntil([&] { return state->needsScreenPermission(); }));
  pump(20);
  EXPECT_TRUE(view().notice()->isVisible());
  EXPECT_EQ(view().pictureCard()->y(), view().notice()->geometry().bottom() + 1 + 16);
  EXPECT_EQ(view().width(), 856);
  EXPECT_EQ(view().pictureCard()->preview()->waitingText(), "Waiting for screen recording permission");
  keepPicture("window-notice");
}

TEST_F(Window, OneRecordingThroughThePhases) {
  harness.cameras = {test::cameraDevice("cam-1", "Desk Cam")};
  openLaunched();
  QAction* record = window->recordAction();
  EXPECT_EQ(record->text(), "Start Recording");
  EXPECT_TRUE(record->isEnabled());
  EXPECT_EQ(record->shortcut(), QKeySequence("Ctrl+R"));
  EXPECT_EQ(window->switchMainAction()->shortcut(), QKeySequence("Ctrl+Shift+M"));
  EXPECT_EQ(window->nextCornerAction()->shortcut(), QKeySequence("Ctrl+K"));
  EXPECT_EQ(window->quitAction()->shortcut(), QKeySequence("Ctrl+Q"));
  EXPECT_EQ(view().recGroup(), nullptr);
  EXPECT_EQ(view().recordBar()->currentStatus(), view().recordBar()->hintStatus());

  // Hold the mix-down until the test lets it finish, to look at the saving phase.
  harness.finalize = [this](std::filesystem::path source, std::filesystem::path output,
                            std::function<void(double)> progress) {
    return heldFinalize(std::move(source), std::move(output), std::move(progress), &hold);
  };

  QTest::mouseClick(view().recordBar()->recordButton(), Qt::LeftButton, {}, QPoint(250, 45));
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::recording; }));
  EXPECT_EQ(record->text(), "Stop and Save");
  EXPECT_TRUE(record->isEnabled());
  ASSERT_NE(view().recGroup(), nullptr);
  EXPECT_EQ(view().blinkingDot()->opacity(), 1.0);
  EXPECT_EQ(view().clock()->palette().color(QPalette::WindowText), Palette::text);
  EXPECT_EQ(view().recordBar()->recordButton()->text(), "Stop and save");
  EXPECT_EQ(view().recordBar()->currentStatus(), view().recordBar()->recordingStatus());
  EXPECT_FALSE(view().pictureCard()->cameraRow()->isEnabled());
  EXPECT_FALSE(view().pictureCard()->screenRow()->isEnabled());
  EXPECT_TRUE(view().pictureCard()->cornerRow()->isEnabled());
  EXPECT_FALSE(view().soundCard()->cameraSoundPicker()->isEnabled());
  EXPECT_TRUE(view().soundCard()->systemRow()->volumeSlider()->isEnabled());
  harness.recordFrames(*state, 10);

  record->trigger();
  ASSERT_TRUE(waitUntil([&] { return hold.report.has_value(); }, 10000));
  EXPECT_EQ(state->phase(), Phase::saving);
  EXPECT_EQ(record->text(), "Start Recording");
  EXPECT_FALSE(record->isEnabled());
  EXPECT_EQ(view().recGroup(), nullptr);
  EXPECT_EQ(view().clock()->palette().color(QPalette::WindowText), Palette::dim);
  EXPECT_FALSE(view().recordBar()->recordButton()->isEnabled());
  EXPECT_EQ(view().recordBar()->recordButton()->text(), "Saving…");
  EXPECT_EQ(view().recordBar()->currentStatus(), view().recordBar()->savingStatus());
  (*hold.report)(0.999);
  pump(20);
  EXPECT_EQ(view().recordBar()->percent()->text(), "99%");

  hold.release = true;
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::idle; }, 10000));
  ASSERT_TRUE(state->lastSaved().has_value()) << state->errorMessage().value_or("no message");
  EXPECT_EQ(view().recordBar()->currentStatus(), view().recordBar()->savedStatus());
  EXPECT_EQ(view().recordBar()->savedName()->text(),
            "Saved: " + QString::fromStdString(state->lastSaved()->filename().string()));
  EXPECT_EQ(view().recordBar()->showInFolder()->text(), "Show in Folder");
  view().recordBar()->showInFolder()->click();
  ASSERT_EQ(harness.revealed.size(), 1u);

  // A new recording starts a new dot at full opacity.
  view().recordBar()->recordButton()->click();
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::recording; }));
  ASSERT_NE(view().blinkingDot(), nullptr);
  EXPECT_EQ(view().blinkingDot()->opacity(), 1.0);
  harness.finalize = nullptr;
  harness.recordFrames(*state, 5);
  test::run(state->finishBeforeQuit());
  EXPECT_EQ(state->phase(), Phase::idle);
}

TEST_F(Window, ErrorAlertShowsEvenAnEmptyMessageAndDismissingClearsIt) {
  open();
  state->setErrorMessage(std::string());
  pump(20);
  QMessageBox* alert = view().alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "Orbelline Live");
  EXPECT_EQ(alert->text(), "");
  ASSERT_EQ(alert->buttons().size(), 1);
  EXPECT_EQ(alert->buttons()[0]->text().remove('&'), "OK");
  const size_t linesBefore = harness.logLines().size();
  alert->buttons()[0]->click();
  pump(20);
  EXPECT_FALSE(state->errorMessage().has_value());
  EXPECT_EQ(harness.logLines().size(), linesBefore);

  state->setErrorMessage(std::string("Something went wrong."));
  pump(20);
  ASSERT_NE(view().alert(), nullptr);
  EXPECT_EQ(view().alert()->text(), "Something went wrong.");
  view().alert()->reject();  // Escape or the window's close button
  pump(20);
  EXPECT_FALSE(state->errorMessage().has_value());
}

TEST_F(Window, PictureChoicesWriteTheState) {
  harness.cameras = {test::cameraDevice("cam-1", "Desk Cam")};
  openLaunched();
  PictureCard& card = *view().pictureCard();
  state->setCameraID("cam-1");
  pump(20);
  ASSERT_TRUE(card.syncRow()->isEnabled());

  state->setPictureDelay(40);
  EXPECT_EQ(card.syncValue()->text(), "+40 ms");
  QTest::mouseDClick(card.syncSlider(), Qt::LeftButton);
  EXPECT_EQ(state->pictureDelay(), 0.0);
  EXPECT_EQ(card.syncValue()->text(), "0 ms");

  Layout hidden = state->layout();
  hidden.pipOn = false;
  hidden.corner = Layout::Corner::bottomRight;
  state->setLayout(hidden);
  EXPECT_FALSE(card.sizePicker()->isEnabled());
  QTest::mouseClick(card.cornerPicker(), Qt::LeftButton, {},
                    CornerPicker::spotRect(Layout::Corner::topLeft).center().toPoint());
  EXPECT_EQ(state->layout().corner, Layout::Corner::topLeft);
  EXPECT_TRUE(state->layout().pipOn);
  EXPECT_TRUE(card.sizePicker()->isEnabled());

  EXPECT_EQ(card.cornerRow()->label()->text(), "Camera in corner");
  state->switchMain();
  EXPECT_EQ(card.cornerRow()->label()->text(), "Screen in corner");

  // An absent chosen camera keeps an entry of its own.
  harness.cameras.clear();
  state->refreshCameras();
  pump(20);
  ASSERT_FALSE(state->cameraConnected());
  QComboBox* cameras = card.cameraPicker();
  ASSERT_EQ(cameras->count(), 2);
  EXPECT_EQ(cameras->itemText(0), "No camera");
  EXPECT_EQ(cameras->itemText(1), "Desk Cam – not connected");
  EXPECT_EQ(cameras->currentIndex(), 1);
  EXPECT_EQ(card.preview()->problem(), "Desk Cam is not connected");
  keepPicture("window-absent-camera");

  cameras->activated(0);
  EXPECT_EQ(state->cameraID(), "");
  EXPECT_FALSE(card.syncRow()->isEnabled());
  EXPECT_FALSE(card.mainPicker()->isEnabled());
}

TEST_F(Window, InputsKeepOneTicked) {
  harness.inputs = {test::inputDevice(3, "four", "Interface", 4)};
  open();
  state->refreshMicDevices();
  state->setMicUID("four");
  pump(20);
  SoundCard& card = *view().soundCard();
  ASSERT_TRUE(card.inputsButton()->isVisible());
  card.inputsButton()->click();
  ASSERT_NE(card.inputsPopover(), nullptr);
  const auto& boxes = card.inputsPopover()->checkBoxes();
  ASSERT_EQ(boxes.size(), 4u);

  state->setMicChannels({3});
  boxes[3]->click();
  EXPECT_EQ(state->micChannels(), std::set<int>{3});
  EXPECT_TRUE(boxes[3]->isChecked());

  state->setMicChannels({2, 3});
  boxes[3]->click();
  EXPECT_EQ(state->micChannels(), std::set<int>{2});
  EXPECT_FALSE(boxes[3]->isChecked());
  boxes[0]->click();
  EXPECT_EQ(state->micChannels(), (std::set<int>{0, 2}));

  card.inputsPopover()->close();
  pump(20);
  EXPECT_FALSE(card.showInputs());
}

}  // namespace
}  // namespace orbelline::ui
