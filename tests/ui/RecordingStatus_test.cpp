// The tray item with the tray chosen by the test: what show, update and hide do to the icon, its
// tool tip and the window, with and without a tray; the click; and the snapshot.
#include "ui/RecordingStatus.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

#include <QCoroTask>

#include "ui/Palette.h"

namespace orbelline {
namespace {

// Never destroyed: a QApplication torn down by the exit handlers crashes in Qt's own statics.
QApplication& app() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

const QString tip = QString::fromUtf8("Orbelline Live is recording – click to show the panel");

// The alpha of the tray icon's centre pixel (the dot).
int dotAlpha(const QSystemTrayIcon& tray) {
  const QImage image = tray.icon().pixmap(22, 22).toImage();
  return qAlpha(image.pixel(11, 11));
}

// Made before any widget of a test.
struct WithApplication {
  WithApplication() { app(); }
};

class RecordingStatusTest : public testing::Test, WithApplication {
 protected:
  void SetUp() override {
    window.setObjectName("mainWindow");
    window.setWindowTitle("Orbelline Live");
    window.show();
    QApplication::processEvents();
  }
  QWidget window;
};

TEST_F(RecordingStatusTest, WithATrayTheDotBlinksTheClockRunsAndTheWindowHidesAndReturns) {
  RecordingStatus status([] { return true; });
  status.show();
  QSystemTrayIcon* tray = status.trayIcon();
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->isVisible());
  EXPECT_TRUE(status.blinkOn()) << "the first update after show draws the bright dot";
  EXPECT_EQ(tray->toolTip(), tip + "\n00:00:00");
  EXPECT_EQ(dotAlpha(*tray), 255);
  const QImage icon = tray->icon().pixmap(22, 22).toImage();
  EXPECT_EQ(QColor(icon.pixel(11, 11)).rgb(), ui::Palette::red.rgb()) << "the palette's red";
  EXPECT_FALSE(window.isVisible());

  const struct {
    double elapsed;
    const char* clock;
    int alpha;
  } updates[] = {{0.5, "00:00:00", 89}, {1.0, "00:00:01", 255}, {3725.4, "01:02:05", 89}};
  for (const auto& step : updates) {
    status.update(step.elapsed);
    EXPECT_EQ(tray->toolTip(), tip + "\n" + step.clock);
    EXPECT_NEAR(dotAlpha(*tray), step.alpha, 2) << step.elapsed;
  }

  status.hide();
  EXPECT_FALSE(status.trayIcon());
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
  status.update(5);
  EXPECT_FALSE(status.blinkOn()) << "no update without the item";
}

TEST_F(RecordingStatusTest, WithoutATrayTheWindowIsMinimisedInstead) {
  RecordingStatus status([] { return false; });
  status.show();
  EXPECT_FALSE(status.trayIcon());
  EXPECT_TRUE(status.isShown());
  EXPECT_TRUE(window.isMinimized());
  status.update(2);
  EXPECT_EQ(status.clockText(), "00:00:02");
  EXPECT_FALSE(status.snapshot().isNull());
  status.hide();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.isMinimized());
}

TEST_F(RecordingStatusTest, TheClickHidesAnActiveWindowAndBringsBackAHiddenOne) {
  RecordingStatus status([] { return true; });
  status.show();
  ASSERT_FALSE(window.isVisible());
  status.clicked();
  QApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  // The offscreen platform does not activate windows by itself.
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(window.isActiveWindow());
  status.clicked();
  EXPECT_FALSE(window.isVisible());
  status.hide();
}

// Right-click: "Show Window", then the window's own commands (its record command reads "Stop and
// Save" during a recording; Quit).
TEST_F(RecordingStatusTest, TheRightClickMenuShowsTheWindowAndHoldsTheGivenCommands) {
  RecordingStatus status([] { return true; });
  QAction record("Stop and Save");
  QAction quit("Quit");
  record.setShortcut(QKeySequence("Ctrl+R"));  // the window's key, not offered in the tray
  status.setMenuActions({&record, &quit});
  status.setMenuActions({&record, &quit});  // set again: no doubles
  status.show();
  ASSERT_TRUE(status.trayIcon());
  EXPECT_EQ(status.trayIcon()->contextMenu(), status.menu());
  QStringList titles;
  for (QAction* action : status.menu()->actions()) {
    if (!action->isSeparator()) titles << action->text();
  }
  EXPECT_EQ(titles, (QStringList{"Show Window", "Stop and Save", "Quit"}));
  EXPECT_FALSE(record.isShortcutVisibleInContextMenu());
  ASSERT_FALSE(window.isVisible());
  status.showAction()->trigger();
  EXPECT_TRUE(window.isVisible());
  status.hide();
}

// Before a recording: the window goes (hidden with a tray, minimised without one) and the wait
// ends (the offscreen platform draws nothing, so there is nothing to wait for).
TEST_F(RecordingStatusTest, ClearingTheScreenHidesOrMinimisesTheWindow) {
  for (const bool tray : {true, false}) {
    SCOPED_TRACE(tray ? "with a tray" : "without a tray");
    window.showNormal();
    QApplication::processEvents();
    RecordingStatus status([tray] { return tray; });
    QCoro::waitFor(status.clearScreen());
    EXPECT_EQ(window.isVisible(), !tray);
    EXPECT_EQ(window.isMinimized(), !tray);
    status.show();
    status.hide();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
  }
}

TEST_F(RecordingStatusTest, ThePanelIsFoundByObjectNameThenByTitle) {
  QWidget other;
  other.setWindowTitle("Orbelline Live");
  window.setObjectName("settings");
  window.setWindowTitle("Something else");
  EXPECT_EQ(RecordingStatus::panel(), &other);
  window.setObjectName("main-1");
  EXPECT_EQ(RecordingStatus::panel(), &window);
  window.setObjectName("");
  other.setWindowTitle("");
  EXPECT_EQ(RecordingStatus::panel(), nullptr);
  RecordingStatus status([] { return true; });
  status.show();  // no window to hide or bring back: the item still works
  status.hide();
}

// The share of the image's pixels that are mostly red, and the strongest alpha among them.
struct RedDot {
  int pixels = 0;
  int maxAlpha = 0;
};
RedDot redDotIn(const QImage& image) {
  RedDot dot;
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < argb.height(); ++y) {
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb pixel = argb.pixel(x, y);
      if (qAlpha(pixel) > 20 && qRed(pixel) > 150 && qGreen(pixel) < 100) {
        ++dot.pixels;
        dot.maxAlpha = std::max(dot.maxAlpha, qAlpha(pixel));
      }
    }
  }
  return dot;
}

TEST_F(RecordingStatusTest, TheSnapshotDrawsTheDotAsBrightOrDimAndTheClock) {
  RecordingStatus status([] { return false; });
  EXPECT_TRUE(status.snapshot().isNull()) << "nothing to draw before show";
  status.show();
  const QImage bright = status.snapshot();
  ASSERT_FALSE(bright.isNull());
  EXPECT_GE(bright.height(), 22);
  const RedDot brightDot = redDotIn(bright);
  EXPECT_GT(brightDot.pixels, 10);
  EXPECT_GE(brightDot.maxAlpha, 250);

  status.update(1);
  const QImage dim = status.snapshot();
  EXPECT_EQ(dim.size(), bright.size()) << "fixed-pitch digits keep the width";
  EXPECT_NEAR(redDotIn(dim).maxAlpha, 89, 3);
  EXPECT_NE(dim.copy(dim.width() / 2, 0, dim.width() / 2, dim.height()),
            bright.copy(bright.width() / 2, 0, bright.width() / 2, bright.height()))
      << "the clock advanced";
  status.hide();
  EXPECT_TRUE(status.snapshot().isNull());
}

}  // namespace
}  // namespace orbelline
