// The window on a state with fake services: sizes, what each phase shows and enables, and the
// bindings that write back into the state. The fakes are the application state's own test harness.
#include <gtest/gtest.h>

#include <QAccessible>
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
#include "ui/FocusRing.h"
#include "ui/LevelBar.h"
#include "ui/LimitLight.h"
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
  // Empty until the mix-down starts, so a test can wait for a value here to know that saving has
  // been reached. After that the test calls the stored function itself to send a progress fraction
  // to the window.
  std::optional<std::function<void(double)>> report;
};

// Takes the place of the harness's finalize step: it hands the progress callback to the test,
// looks at hold->release about every 10 ms, and does the real copy once that is true. Source,
// output and progress are taken by value because the coroutine goes on after the call that started
// it has returned. Hold is a bare pointer, so the struct must outlive the coroutine.
QCoro::Task<> heldFinalize(std::filesystem::path source, std::filesystem::path output,
                           std::function<void(double)> progress, Hold* hold) {
  // Copied rather than moved, because the copy step below still needs the callback.
  hold->report = progress;
  while (!hold->release) co_await sleepFor(std::chrono::milliseconds(10));
  co_await LiveStateHarness::copyFinalize(std::move(source), std::move(output), std::move(progress));
}

// The member order matters: the window refers to the state and the state comes from the harness,
// so they are declared in the order harness, state, window and are destroyed the other way round.
// Hold comes before them because a suspended mix-down points at it.
class Window : public test::WithWidgetApplication, public ::testing::Test {
 protected:
  ~Window() override {
    // A test that stopped early must not leave a held mix-down waiting on a fixture that is gone.
    hold.release = true;
    // The window holds a reference to the state, so it goes before the state is shut down.
    window.reset();
    // The state is null in a test that never got as far as open(). Otherwise this waits for a
    // recording or save still under way, while the harness it works with is alive.
    if (state) {
      (void)QCoro::waitFor(state->finishBeforeQuit());
    }
    // Runs what is still queued in the event loop now, because the members are destroyed as soon
    // as this body ends.
    pump(50);
  }

  // Shows a window on a state that has not been launched. That leaves a test room to change the
  // fakes between open() and launch(), as the notice test does with the screen permission.
  void open() {
    state = harness.make();
    window = std::make_unique<MainWindow>(*state);
    window->show();
    pump(20);
  }
  // The state launched with an engine, ready to record.
  void openLaunched() {
    // Fakes that must be there at launch, such as cameras and inputs, are set on the harness
    // before this is called.
    open();
    test::run(state->launch());
    ASSERT_TRUE(harness.settleEngine(*state));
  }
  LiveView& view() { return *window->liveView(); }
  // With ORBELLINE_SCREENSHOT_DIR set, keeps a picture of the window to look at.
  void keepPicture(const char* name) {
    // An unset variable reads as an empty string, so an ordinary run writes no pictures.
    const QString folder = qEnvironmentVariable("ORBELLINE_SCREENSHOT_DIR");
    if (!folder.isEmpty()) window->grab().save(folder + "/" + name + ".png");
  }

  Hold hold;
  LiveStateHarness harness;
  std::unique_ptr<LiveState> state;
  std::unique_ptr<MainWindow> window;
};

// The numbers hang together: the cards' 470 and 330 leave 16 of the record bar's 816, and the bar
// leaves 40 of the view's 856. Changing one width means changing the others with it.
TEST_F(Window, ContentAndCardSizesAndTheNoticeTakesNoSpaceWhenAbsent) {
  open();
  EXPECT_EQ(view().width(), 856);
  EXPECT_EQ(view().pictureCard()->width(), 470);
  EXPECT_EQ(view().soundCard()->width(), 330);
  EXPECT_EQ(view().pictureCard()->height(), view().soundCard()->height());
  EXPECT_EQ(view().recordBar()->width(), 816);
  EXPECT_FALSE(view().notice()->isVisible());
  const int cardsTop = view().pictureCard()->y();
  // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A header at y 0 with
  // height 40 has bottom 39, and cards at y 56 then give 56 - 39 - 1 = 16.
  EXPECT_EQ(cardsTop - view().header()->geometry().bottom() - 1, 16);
  EXPECT_EQ(window->size(), window->minimumSize());  // fixed to its content
  EXPECT_EQ(window->objectName().left(4), "main");
  EXPECT_EQ(window->windowTitle(), "Orbelline Live");

  // Both fakes are changed before launch(), so that the launch itself runs into the missing
  // permission.
  harness.screenAllowed = false;
  harness.displaysFail = true;
  test::run(state->launch());
  ASSERT_TRUE(waitUntil([&] { return state->needsScreenPermission(); }));
  pump(20);
  EXPECT_TRUE(view().notice()->isVisible());
  // The same gap of 16 is now measured from the notice, which shows that the notice pushes the
  // cards down instead of covering them. The width must stay as it was.
  EXPECT_EQ(view().pictureCard()->y(), view().notice()->geometry().bottom() + 1 + 16);
  EXPECT_EQ(view().width(), 856);
  EXPECT_EQ(view().pictureCard()->preview()->waitingText(), "Waiting for screen recording permission");
  keepPicture("window-notice");
}

// Follows the menu action, the record button and the status line side by side through idle,
// recording, saving and idle again. Their wording differs on purpose of the check: while saving,
// the action reads "Start Recording" but is disabled, and the button reads "Saving…".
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
  // The group with the dot exists during a recording and is null otherwise, so it is tested for
  // null before the dot is used.
  EXPECT_EQ(view().recGroup(), nullptr);
  EXPECT_EQ(view().recordBar()->currentStatus(), view().recordBar()->hintStatus());

  // Hold the mix-down until the test lets it finish, to look at the saving phase.
  harness.finalize = [this](std::filesystem::path source, std::filesystem::path output,
                            std::function<void(double)> progress) {
    // The lambda is not a coroutine itself; it calls one and passes a pointer to the fixture's
    // hold. A coroutine lambda would read its captures from the closure object, which goes away
    // when harness.finalize is replaced.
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
  // The camera, screen and camera sound choices are locked during a recording, while the corner
  // and the system volume can still be changed.
  EXPECT_FALSE(view().pictureCard()->cameraRow()->isEnabled());
  EXPECT_FALSE(view().pictureCard()->screenRow()->isEnabled());
  EXPECT_TRUE(view().pictureCard()->cornerRow()->isEnabled());
  EXPECT_FALSE(view().soundCard()->cameraSoundPicker()->isEnabled());
  EXPECT_TRUE(view().soundCard()->systemRow()->volumeSlider()->isEnabled());
  harness.recordFrames(*state, 10);

  // The recording was started with the button and is stopped with the action, so both controls are
  // shown to drive the same state.
  record->trigger();
  // A value here means that the mix-down has been called and now waits for release, so the checks
  // below cannot race with the end of the save.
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
  // 0.999 is 99.9 percent, and the label must cut it to 99 instead of rounding it up, so that 100%
  // does not show while the save is still running.
  EXPECT_EQ(view().recordBar()->percent()->text(), "99%");

  hold.release = true;
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::idle; }, 10000));
  // On failure the state's own error message is printed, which says why no file was saved.
  ASSERT_TRUE(state->lastSaved().has_value()) << state->errorMessage().value_or("no message");
  EXPECT_EQ(view().recordBar()->currentStatus(), view().recordBar()->savedStatus());
  EXPECT_EQ(view().recordBar()->savedName()->text(),
            "Saved: " + QString::fromStdString(state->lastSaved()->filename().string()));
  EXPECT_EQ(view().recordBar()->showInFolder()->text(), "Show in Folder");
  view().recordBar()->showInFolder()->click();
  // The harness notes the request in a list, so a count of one shows that one click asked for the
  // folder once.
  ASSERT_EQ(harness.revealed.size(), 1u);

  // A new recording starts a new dot at full opacity.
  view().recordBar()->recordButton()->click();
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::recording; }));
  ASSERT_NE(view().blinkingDot(), nullptr);
  EXPECT_EQ(view().blinkingDot()->opacity(), 1.0);
  harness.finalize = nullptr;
  harness.recordFrames(*state, 5);
  // No stopRecording() comes first: finishBeforeQuit() has to end the running recording itself and
  // leave the state idle.
  test::run(state->finishBeforeQuit());
  EXPECT_EQ(state->phase(), Phase::idle);
}

// Closing the window: idle quits; during a recording it goes out of sight, hidden where a tray can
// bring it back and minimised where none can (before, it was hidden with nothing to bring it
// back); the end of the recording brings it back either way.
TEST_F(Window, ClosingTheWindowWhileIdleQuitsAndWhileRecordingKeepsItReachable) {
  openLaunched();
  window->close();
  // Quitting is a flag on the window here; the test's state stays usable, and the loop below puts
  // new windows on it.
  EXPECT_TRUE(window->isQuitting());
  EXPECT_EQ(state->phase(), Phase::idle);

  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "with a tray" : "without a tray");
    // Without this reset the old window would live until the assignment below, after the new one
    // was built, and two windows would watch the same state for a while. A new window is also
    // needed because the old one is already quitting.
    window.reset();
    window = std::make_unique<MainWindow>(*state);
    // Replaces the window's tray check before the window is closed, so the result does not depend
    // on the desktop that runs the test.
    window->trayAvailable = [tray] { return tray; };
    window->show();
    test::run(state->startRecording());
    ASSERT_EQ(state->phase(), Phase::recording);
    window->showNormal();  // the test's status item does not hide it
    pump(20);
    window->close();
    pump(20);
    EXPECT_FALSE(window->isQuitting());
    EXPECT_EQ(state->phase(), Phase::recording);
    // Qt counts a minimised window as visible. With a tray the window is therefore neither visible
    // nor minimised, and without one it is both.
    EXPECT_EQ(window->isVisible(), !tray);
    EXPECT_EQ(window->isMinimized(), !tray);
    harness.recordFrames(*state, 5);
    test::run(state->stopRecording());
    ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::idle; }, 10000));
    pump(20);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
  }
}

// Ctrl+Q during a recording stops it, waits for the finished file and then quits; the window does
// not come back in between.
TEST_F(Window, QuittingDuringARecordingSavesItFirst) {
  openLaunched();
  test::run(state->startRecording());
  ASSERT_EQ(state->phase(), Phase::recording);
  harness.recordFrames(*state, 5);
  // Hidden beforehand so that the last check means something: the end of a recording brings back a
  // window that was merely closed, but must not bring back one that is quitting.
  window->hide();
  QAction* quit = window->quitAction();
  ASSERT_EQ(quit->shortcut(), QKeySequence("Ctrl+Q"));
  quit->trigger();
  // The flag is set at once, while the save still has to run; the wait below covers the time until
  // the file is finished.
  EXPECT_TRUE(window->isQuitting());
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::idle; }, 10000));
  ASSERT_TRUE(state->lastSaved().has_value()) << state->errorMessage().value_or("no message");
  EXPECT_TRUE(std::filesystem::exists(*state->lastSaved()));
  pump(20);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(Window, ErrorAlertShowsEvenAnEmptyMessageAndDismissingClearsIt) {
  open();
  // A message that is present but empty differs from no message at all. The alert must go by
  // whether there is a value, not by whether its text is empty.
  state->setErrorMessage(std::string());
  pump(20);
  QMessageBox* alert = view().alert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->windowTitle(), "Orbelline Live");
  EXPECT_EQ(alert->text(), "");
  ASSERT_EQ(alert->buttons().size(), 1);
  // Qt can put an ampersand into a button's text to mark its shortcut letter, so it is removed
  // before comparing.
  EXPECT_EQ(alert->buttons()[0]->text().remove('&'), "OK");
  // The count before and after the click shows that dismissing the alert writes nothing to the
  // log.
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
  // The sync row needs a chosen camera: it is enabled after this and disabled again at the end of
  // the test, when "No camera" is picked.
  state->setCameraID("cam-1");
  pump(20);
  ASSERT_TRUE(card.syncRow()->isEnabled());

  state->setPictureDelay(40);
  // A delay above zero carries a plus sign and zero carries none. The text is read without running
  // the event loop, so the label has to follow the state directly.
  EXPECT_EQ(card.syncValue()->text(), "+40 ms");
  QTest::mouseDClick(card.syncSlider(), Qt::LeftButton);
  EXPECT_EQ(state->pictureDelay(), 0.0);
  EXPECT_EQ(card.syncValue()->text(), "0 ms");

  Layout hidden = state->layout();
  // Starts with the corner picture off and in another corner, so that the click below has to
  // change two things: the corner, and the picture being on.
  hidden.pipOn = false;
  hidden.corner = Layout::Corner::bottomRight;
  state->setLayout(hidden);
  EXPECT_FALSE(card.sizePicker()->isEnabled());
  QTest::mouseClick(card.cornerPicker(), Qt::LeftButton, {},
                    CornerPicker::spotRect(Layout::Corner::topLeft).center().toPoint());
  EXPECT_EQ(state->layout().corner, Layout::Corner::topLeft);
  EXPECT_TRUE(state->layout().pipOn);
  EXPECT_TRUE(card.sizePicker()->isEnabled());

  // The label names the source that is not the main one: with the screen as main it is the camera,
  // and after the switch it is the screen.
  EXPECT_EQ(card.cornerRow()->label()->text(), "Camera in corner");
  state->switchMain();
  EXPECT_EQ(card.cornerRow()->label()->text(), "Screen in corner");

  // An absent chosen camera keeps an entry of its own.
  harness.cameras.clear();
  state->refreshCameras();
  pump(20);
  ASSERT_FALSE(state->cameraConnected());
  QComboBox* cameras = card.cameraPicker();
  // The harness now offers no cameras, so the two entries are "No camera" and the one kept for the
  // missing choice, which stays selected.
  ASSERT_EQ(cameras->count(), 2);
  EXPECT_EQ(cameras->itemText(0), "No camera");
  EXPECT_EQ(cameras->itemText(1), "Desk Cam – not connected");
  EXPECT_EQ(cameras->currentIndex(), 1);
  EXPECT_EQ(card.preview()->problem(), "Desk Cam is not connected");
  keepPicture("window-absent-camera");

  // Changing a combo box's index from code does not emit activated, which Qt keeps for a choice by
  // the user. Emitting it directly plays that choice.
  cameras->activated(0);
  EXPECT_EQ(state->cameraID(), "");
  EXPECT_FALSE(card.syncRow()->isEnabled());
  EXPECT_FALSE(card.mainPicker()->isEnabled());
}

// What a screen reader finds through Qt's accessibility (the tree its AT-SPI bridge serves): every
// control has a name and the role of the standard control it acts as; the meters and the limiter
// light give their values; every control the keyboard can reach has an interface of its own.
TEST_F(Window, EveryControlHasANameARoleAndTheIndicatorsTheirValues) {
  harness.cameras = {test::cameraDevice("cam-1", "Desk Cam")};
  // An interface with four channels is used so that the button for choosing inputs is on screen
  // and gets checked too.
  harness.inputs = {test::inputDevice(3, "four", "Interface", 4)};
  openLaunched();
  state->setCameraID("cam-1");
  state->setMicUID("four");
  pump(50);
  const std::set<QAccessible::Role> controlRoles = {
      QAccessible::PushButton, QAccessible::CheckBox,    QAccessible::RadioButton,
      QAccessible::ComboBox,   QAccessible::Slider,      QAccessible::ProgressBar,
      QAccessible::Indicator,  QAccessible::SpinBox,     QAccessible::ButtonMenu};
  int controls = 0;
  // A std::function, because the lambda has to call itself. An invisible node is skipped together
  // with what is below it; a visible node without a control role is not checked but its children
  // still are.
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    for (int i = 0; i < node->childCount(); ++i) {
      QAccessibleInterface* child = node->child(i);
      if (!child || child->state().invisible) continue;
      if (controlRoles.contains(child->role())) {
        ++controls;
        const QObject* object = child->object();
        EXPECT_FALSE(child->text(QAccessible::Name).isEmpty())
            << "role " << child->role() << " of "
            << (object ? object->metaObject()->className() : "?");
      }
      walk(child);
    }
  };
  walk(QAccessible::queryAccessibleInterface(window.get()));
  // A lower bound on what the walk found. Without it, a tree that came back nearly empty would
  // pass, since there would be few names to check.
  EXPECT_GE(controls, 19);

  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisible() || !(widget->focusPolicy() & Qt::TabFocus)) continue;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_TRUE(face);
    // Client is the role Qt gives a plain widget that has no more specific interface, so finding
    // it means that the control does not say what it is.
    EXPECT_NE(face->role(), QAccessible::Client) << widget->metaObject()->className();
    EXPECT_FALSE(face->text(QAccessible::Name).isEmpty()) << widget->metaObject()->className();
  }

  SoundRow& system = *view().soundCard()->systemRow();
  QAccessibleInterface* onSwitch = QAccessible::queryAccessibleInterface(system.onSwitch());
  EXPECT_EQ(onSwitch->role(), QAccessible::CheckBox);
  EXPECT_EQ(onSwitch->text(QAccessible::Name), "System sound");
  EXPECT_TRUE(onSwitch->state().checkable);
  EXPECT_EQ(onSwitch->state().checked, state->system().on);
  QAccessibleInterface* volume = QAccessible::queryAccessibleInterface(system.volumeSlider());
  EXPECT_EQ(volume->role(), QAccessible::Slider);
  EXPECT_EQ(volume->text(QAccessible::Name), "System sound volume");

  system.setSetting(SoundSetting{true, 0.6});
  // The levels go straight to the row, without an engine. These make the meter read 100 and the
  // light read on; the default levels further down must bring them back to 0 and off.
  system.setLevels({1.0f, 0.001f, 0.5f});
  QAccessibleInterface* meter = QAccessible::queryAccessibleInterface(system.levelBar());
  ASSERT_TRUE(meter->valueInterface());
  EXPECT_EQ(meter->role(), QAccessible::ProgressBar);
  EXPECT_EQ(meter->valueInterface()->currentValue().toInt(), 100);
  EXPECT_EQ(meter->text(QAccessible::Value), "100 %");
  QAccessibleInterface* light = QAccessible::queryAccessibleInterface(system.limitLight());
  EXPECT_EQ(light->text(QAccessible::Name), "System sound limiter");
  EXPECT_EQ(light->text(QAccessible::Value), "on");
  ASSERT_TRUE(light->valueInterface());
  EXPECT_EQ(light->valueInterface()->currentValue().toInt(), 1);
  system.setLevels({});
  EXPECT_EQ(meter->valueInterface()->currentValue().toInt(), 0);
  EXPECT_EQ(light->text(QAccessible::Value), "off");

  PictureCard& card = *view().pictureCard();
  QAccessibleInterface* main = QAccessible::queryAccessibleInterface(card.mainPicker());
  EXPECT_EQ(main->role(), QAccessible::ComboBox);
  EXPECT_EQ(main->text(QAccessible::Value), "Screen");
  state->switchMain();
  // The interface fetched before the switch is asked again, so its value must come from the
  // picker's present choice and not from a stored text.
  EXPECT_EQ(main->text(QAccessible::Value), "Camera");
  QAccessibleInterface* corner = QAccessible::queryAccessibleInterface(card.cornerPicker());
  EXPECT_EQ(corner->text(QAccessible::Value),
            CornerPicker::cornerName(state->layout().corner));
}

// Every control is reached with Tab and worked from the keyboard; the painted ones show a focus
// ring while the keyboard put the focus there; the sliders' resets are also on a key.
TEST_F(Window, TheKeyboardWorksEveryControlAndShowsWhereTheFocusIs) {
  harness.cameras = {test::cameraDevice("cam-1", "Desk Cam")};
  openLaunched();
  state->setCameraID("cam-1");
  pump(50);
  // Qt reports a focus widget only for the active window, so without this the Tab loop would find
  // none.
  QApplication::setActiveWindow(window.get());
  PictureCard& card = *view().pictureCard();
  SoundRow& system = *view().soundCard()->systemRow();

  // Tab goes round every control, the painted ones included.
  std::set<QWidget*> reached;
  QWidget* first = nullptr;
  // The loop normally ends when Tab returns to the first control it reached. The limit of 80 keeps
  // it finite if the focus never comes round.
  for (int i = 0; i < 80; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                    Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    if (!now) break;
    if (now == first) break;
    if (!first) first = now;
    reached.insert(now);
  }
  for (QWidget* control : std::initializer_list<QWidget*>{
           card.mainPicker(), card.cornerPicker(), card.sizePicker(), card.pipSwitch(),
           card.syncSlider(), card.cameraPicker(), system.onSwitch(), system.volumeSlider(),
           view().recordBar()->recordButton()}) {
    EXPECT_TRUE(reached.contains(control)) << control->metaObject()->className();
  }

  // The focus ring follows keyboard focus and goes with a click.
  auto ringOf = [this](QWidget* control) -> FocusRing* {
    // A ring is drawn on an ancestor of its control, not inside it, so it is looked for in the
    // whole window and matched by the control it belongs to.
    for (FocusRing* ring : window->findChildren<FocusRing*>()) {
      if (ring->control() == control) return ring;
    }
    return nullptr;
  };
  // Ring and control can have different parents, so their positions are compared in screen
  // coordinates.
  auto onScreen = [](QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };
  Switch* pip = card.pipSwitch();
  FocusRing* ring = ringOf(pip);
  ASSERT_TRUE(ring);
  pip->setFocus(Qt::TabFocusReason);
  pump(10);
  EXPECT_TRUE(ring->isVisible());
  // The ring reaches 5 pixels beyond the control on each side: a control of 40 by 20 gets a ring
  // of 50 by 30.
  EXPECT_EQ(onScreen(ring), onScreen(pip).adjusted(-5, -5, 5, 5));
  // At the right edge of its row the ring still has room: it is drawn on an ancestor.
  Switch* systemSwitch = system.onSwitch();
  systemSwitch->setFocus(Qt::TabFocusReason);
  pump(10);
  FocusRing* systemRing = ringOf(systemSwitch);
  ASSERT_TRUE(systemRing && systemRing->isVisible());
  EXPECT_EQ(onScreen(systemRing), onScreen(systemSwitch).adjusted(-5, -5, 5, 5));
  // A child widget is clipped to its parent, so the ring is seen whole only if its geometry lies
  // inside the parent's rectangle.
  EXPECT_TRUE(systemRing->parentWidget()->rect().contains(systemRing->geometry()));
  // Brings the ring back on this switch first, so that it is the click that makes it disappear and
  // not the earlier move of the focus.
  pip->setFocus(Qt::TabFocusReason);
  pump(10);
  QTest::mousePress(pip, Qt::LeftButton);
  QTest::mouseRelease(pip, Qt::LeftButton);
  EXPECT_FALSE(ring->isVisible());

  // Space switches, arrows pick, Delete or 0 reset a slider.
  const bool wasOn = state->system().on;
  system.onSwitch()->setFocus(Qt::TabFocusReason);
  // Space is pressed twice, which checks both directions and leaves the setting as it was found.
  QTest::keyClick(system.onSwitch(), Qt::Key_Space);
  EXPECT_EQ(state->system().on, !wasOn);
  QTest::keyClick(system.onSwitch(), Qt::Key_Space);
  EXPECT_EQ(state->system().on, wasOn);

  ASSERT_EQ(state->layout().main, Layout::Main::screen);
  QTest::keyClick(card.mainPicker(), Qt::Key_Right);
  EXPECT_EQ(state->layout().main, Layout::Main::camera);
  QTest::keyClick(card.mainPicker(), Qt::Key_Home);
  EXPECT_EQ(state->layout().main, Layout::Main::screen);

  Layout layout = state->layout();
  layout.corner = Layout::Corner::bottomRight;
  // Turned off again so that the first arrow key must also switch the corner picture on, as a
  // click on a corner does. From bottom right, Up leads to top right and Left then leads to top
  // left.
  layout.pipOn = false;
  state->setLayout(layout);
  QTest::keyClick(card.cornerPicker(), Qt::Key_Up);
  EXPECT_EQ(state->layout().corner, Layout::Corner::topRight);
  EXPECT_TRUE(state->layout().pipOn);
  QTest::keyClick(card.cornerPicker(), Qt::Key_Left);
  EXPECT_EQ(state->layout().corner, Layout::Corner::topLeft);

  state->setPictureDelay(120);
  QTest::keyClick(card.syncSlider(), Qt::Key_Delete);
  EXPECT_EQ(state->pictureDelay(), 0.0);
  SoundSetting quiet = state->system();
  quiet.on = true;
  quiet.slider = 0.2;
  state->setSystem(quiet);
  QTest::keyClick(system.volumeSlider(), Qt::Key_0);
  // The 0 key stands for reset, not for silence: the volume goes from 0.2 to its standard position
  // of 0.6, whereas the sync slider's reset is 0.
  EXPECT_EQ(state->system().slider, 0.6);
  keepPicture("window-focus");
}

// The frame-rate hint: shown when the camera's rate does not fit the recording rate, "Use N fps"
// sets the rate (and the hint goes), disabled unless idle.
TEST_F(Window, TheFrameRateHintShowsWhenTheCameraDoesNotFitAndItsButtonSetsTheRate) {
  harness.cameras = {test::cameraDevice("cam-1", "Desk Cam")};
  openLaunched();
  PictureCard& card = *view().pictureCard();
  // An empty suggested rate means that the hint must stay hidden. A camera at 24.5 against 30 is
  // offered 25, and one at 30.2 against 25 is offered 30, while 29.97 against 30 is close enough.
  // A rate of 0 or no chosen camera gives no hint.
  struct Case {
    const char* camera;
    double cameraFPS;
    int fps;
    std::optional<int> suggested;
  };
  const Case cases[] = {
      {"cam-1", 24.5, 30, 25}, {"cam-1", 29.97, 30, std::nullopt}, {"cam-1", 59.5, 30, std::nullopt},
      {"cam-1", 50.4, 30, std::nullopt}, {"cam-1", 30.2, 25, 30}, {"", 24.5, 30, std::nullopt},
      {"cam-1", 0, 30, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.camera) + " at " + std::to_string(c.cameraFPS));
    state->setCameraID(c.camera);
    state->setFps(c.fps);
    // The camera and the rate have just changed, so the engine is left to settle before the
    // measured rate is reported through it.
    ASSERT_TRUE(harness.settleEngine(*state));
    state->engine()->onCameraFPS(c.cameraFPS);  // as the engine reports the camera's rate
    pump(20);
    EXPECT_EQ(card.hint()->isVisible(), c.suggested.has_value());
    if (!c.suggested) continue;
    // The camera's rate is cut to a whole number in the text, so 24.5 reads as 24 and 30.2 as 30,
    // while the offered rate beside it is 25 or 30.
    EXPECT_EQ(card.hintText()->text(),
              QString("Desk Cam sends %1 fps – for smooth movement record at %2 fps too.")
                  .arg(static_cast<int>(c.cameraFPS))
                  .arg(*c.suggested));
    EXPECT_EQ(card.hintButton()->text(), QString("Use %1 fps").arg(*c.suggested));
    EXPECT_TRUE(card.hint()->isEnabled());
  }

  state->setCameraID("cam-1");
  state->setFps(30);
  ASSERT_TRUE(harness.settleEngine(*state));
  state->engine()->onCameraFPS(24.5);
  pump(20);
  ASSERT_TRUE(card.hint()->isVisible());
  test::run(state->startRecording());
  ASSERT_EQ(state->phase(), Phase::recording);
  // During a recording the hint is disabled, so its button cannot change the rate of a file being
  // written; it works again once the state is idle.
  EXPECT_FALSE(card.hint()->isEnabled());
  harness.recordFrames(*state, 5);
  test::run(state->stopRecording());
  ASSERT_TRUE(waitUntil([&] { return state->phase() == Phase::idle; }, 10000));
  EXPECT_TRUE(card.hint()->isEnabled());
  card.hintButton()->click();
  EXPECT_EQ(state->fps(), 25);
  pump(20);
  // With the rate at 25 the camera's 24.5 fits, so the hint goes away without a new report from
  // the engine.
  EXPECT_FALSE(card.hint()->isVisible());
}

// The camera sound picker: no sound, the camera's own microphone (found by the camera's name, or
// none found), a divider, then every input device.
TEST_F(Window, TheCameraSoundPickerListsItsEntries) {
  harness.cameras = {test::cameraDevice("cam-1", "Desk Cam"), test::cameraDevice("cam-2", "Other")};
  // "Desk Cam Microphone" contains the first camera's name and so counts as its own microphone; no
  // input carries the name of the second camera.
  harness.inputs = {test::inputDevice(1, "mic", "Studio Mic"),
                    test::inputDevice(2, "deskcam", "Desk Cam Microphone")};
  openLaunched();
  state->refreshMicDevices();
  QComboBox* picker = view().soundCard()->cameraSoundPicker();
  struct Case {
    const char* camera;
    QString own;
  };
  for (const Case& c : {Case{"cam-1", "Camera's microphone (Desk Cam Microphone)"},
                        Case{"cam-2", "Camera's microphone (none found)"},
                        Case{"", "Camera's microphone (none found)"}}) {
    SCOPED_TRACE(c.camera);
    state->setCameraID(c.camera);
    pump(20);
    QStringList texts;
    QStringList values;
    for (int i = 0; i < picker->count(); ++i) {
      texts << picker->itemText(i);
      // The divider has no data, while the entry for the camera's own microphone has an empty
      // string. The dash keeps the two apart in the list that is compared.
      values << (picker->itemData(i).isValid() ? picker->itemData(i).toString() : "-");
    }
    // "Desk Cam Microphone" can appear twice: in the entry that follows the camera, and as a
    // device of its own that stays chosen whatever the camera is.
    EXPECT_EQ(texts, (QStringList{"No sound (picture only)", c.own, "", "Studio Mic",
                                  "Desk Cam Microphone"}));
    EXPECT_EQ(values, (QStringList{"none", "", "-", "mic", "deskcam"}));
    EXPECT_EQ(picker->toolTip(), "Remembered for each camera");
  }
  state->setCameraSoundUID("mic");
  pump(20);
  EXPECT_EQ(picker->currentText(), "Studio Mic");
  picker->activated(0);
  // No sound is stored as the word "none", because the empty string already stands for the
  // camera's own microphone.
  EXPECT_EQ(state->cameraSoundUID(), "none");
}

TEST_F(Window, InputsKeepOneTicked) {
  // The last argument gives the device four channels, hence four boxes. Channels count from 0, so
  // boxes[3] belongs to channel 3.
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

  // Channel 3 is the only one ticked, so the click that would clear it is refused: the state keeps
  // {3} and the box shows its tick again.
  state->setMicChannels({3});
  boxes[3]->click();
  EXPECT_EQ(state->micChannels(), std::set<int>{3});
  EXPECT_TRUE(boxes[3]->isChecked());

  // With two channels ticked one of them may go, which leaves {2}; ticking the first box then adds
  // channel 0.
  state->setMicChannels({2, 3});
  boxes[3]->click();
  EXPECT_EQ(state->micChannels(), std::set<int>{2});
  EXPECT_FALSE(boxes[3]->isChecked());
  boxes[0]->click();
  EXPECT_EQ(state->micChannels(), (std::set<int>{0, 2}));

  card.inputsPopover()->close();
  pump(20);
  // Closing the popover itself, not through the button, must also reset the card's own note that
  // it is open.
  EXPECT_FALSE(card.showInputs());
}

}  // namespace
}  // namespace orbelline::ui
