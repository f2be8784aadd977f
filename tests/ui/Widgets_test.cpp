/*
 * Puts real widgets through setters, mouse clicks and grabs, and reads back what they show or
 * emit. Signals are counted by a QSignalSpy attached before the action, and rounded corners are
 * judged by the pixels of a grab. Mouse positions are in the widget's own coordinates, so a change
 * of its geometry can break a test.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "WidgetApp.h"
#include "ui/BlinkingDot.h"
#include "ui/Controls.h"
#include "ui/CornerPicker.h"
#include "ui/LevelBar.h"
#include "ui/LimitLight.h"
#include "ui/Palette.h"
#include "ui/PicturePreview.h"
#include "ui/RecordButton.h"
#include "ui/SoundRow.h"

namespace orbelline::ui {
namespace {

// Qt cannot build a widget without a QApplication, so the base that makes it comes first. Later
// tests in the process reuse the same application.
class Widgets : public test::WithWidgetApplication, public ::testing::Test {};

TEST_F(Widgets, SoundRowMetersFollowTheReportWhileLive) {
  struct Case {
    const char* what;
    std::vector<float> levels;
    bool on, available;
    float left, right;
    bool light;
  };
  const Case cases[] = {
      {"full, silent, limiting", {1.0f, 0.001f, 0.5f}, true, true, 1.0f, 0.0f, true},
      {"no limiter element", {0.1f, 0.1f}, true, true, 2.0f / 3, 2.0f / 3, false},
      {"empty report", {}, true, true, 0, 0, false},
      {"limiter at exactly 0.97", {0.5f, 0.5f, 0.97f}, true, true, 0.8996598f, 0.8996598f, false},
      {"switched off", {1.0f, 0.001f, 0.5f}, false, true, 0, 0, false},
      {"not available", {1.0f, 1.0f, 0.5f}, true, false, 0, 0, false},
  };
  for (const Case& c : cases) {
    SoundRow row("mic", "Microphone", nullptr);
    row.setSetting(SoundSetting{c.on, 0.6});
    row.setAvailable(c.available);
    // The meters are live only when the row is both on and available; otherwise fills and light
    // are off whatever the report holds. The volume of 0.6 does not scale them: a level of 1.0
    // still fills the bar.
    row.setLevels(c.levels);
    EXPECT_NEAR(row.levelBar()->targetFill()[0], c.left, 1e-5f) << c.what;
    EXPECT_NEAR(row.levelBar()->targetFill()[1], c.right, 1e-5f) << c.what;
    EXPECT_EQ(row.limitLight()->isOn(), c.light) << c.what;
    EXPECT_EQ(row.opacity(), c.available ? 1.0 : 0.5) << c.what;
  }
}

TEST_F(Widgets, SoundRowVolumeLineAndItsDoubleClick) {
  SoundRow row("mic", "Microphone", nullptr);
  row.resize(298, row.sizeHint().height());
  row.show();
  QSignalSpy edits(&row, &SoundRow::settingEdited);
  row.setSetting(SoundSetting{true, 0.2});
  EXPECT_EQ(row.decibels()->text(), "-24 dB");
  EXPECT_TRUE(row.volumeSlider()->isEnabled());
  EXPECT_EQ(edits.count(), 0);  // showing a setting is no edit

  QTest::mouseDClick(row.volumeSlider(), Qt::LeftButton);
  // A double-click arrives as several presses and releases, which may emit edits of their own, so
  // the last one counts: it must bring the slider from 0.2 to 0.6 and leave the row on.
  ASSERT_GE(edits.count(), 1);
  const auto last = edits.last().at(0).value<SoundSetting>();
  EXPECT_EQ(last.slider, 0.6);
  EXPECT_TRUE(last.on);

  row.setSetting(SoundSetting{false, 0.6});
  EXPECT_EQ(row.decibels()->text(), "OFF");
  EXPECT_FALSE(row.volumeSlider()->isEnabled());
}

TEST_F(Widgets, CornerPickerSpotsAndGaps) {
  CornerPicker picker;
  picker.show();
  QSignalSpy picks(&picker, &CornerPicker::cornerPicked);
  const std::pair<QPoint, Layout::Corner> spots[] = {
      {{5, 5}, Layout::Corner::topLeft},
      {{59, 5}, Layout::Corner::topRight},
      {{5, 35}, Layout::Corner::bottomLeft},
      {{50, 30}, Layout::Corner::bottomRight},
  };
  for (const auto& [at, corner] : spots) {
    QTest::mouseClick(&picker, Qt::LeftButton, {}, at);
    ASSERT_FALSE(picks.isEmpty());
    // takeLast removes only the signal just checked, so a click that emitted twice would leave one
    // behind and fail the final isEmpty.
    EXPECT_EQ(picks.takeLast().at(0).value<Layout::Corner>(), corner);
  }
  // The centre, the gaps between the top and the left spots, and the outer margin, where (2, 2)
  // misses although (5, 5) hits.
  for (QPoint gap : {QPoint(32, 20), QPoint(32, 5), QPoint(5, 20), QPoint(2, 2)}) {
    QTest::mouseClick(&picker, Qt::LeftButton, {}, gap);
  }
  EXPECT_TRUE(picks.isEmpty());
}

TEST_F(Widgets, RecordButtonReactsAnywhereOnItsFace) {
  RecordButton button;
  button.show();
  EXPECT_EQ(button.size(), QSize(260, 50));
  QSignalSpy clicks(&button, &RecordButton::clicked);
  for (QPoint at : {QPoint(1, 1), QPoint(258, 48), QPoint(130, 25), QPoint(250, 3)}) {
    QTest::mouseClick(&button, Qt::LeftButton, {}, at);
  }
  EXPECT_EQ(clicks.count(), 4);
}

TEST_F(Widgets, BlinkingDotFadesToAQuarterAndBack) {
  BlinkingDot dot;
  EXPECT_EQ(dot.opacity(), 1.0);
  dot.show();
  double lowest = 1.0;
  // Seventy waits of 10 ms watch at least 700 ms of the fade, and the lowest opacity sampled is
  // kept.
  for (int i = 0; i < 70; ++i) {
    QTest::qWait(10);
    lowest = std::min(lowest, dot.opacity());
  }
  EXPECT_LT(lowest, 0.5);
  EXPECT_GE(lowest, 0.25);
}

// The radius-6 corners belong to the fitted picture: a letterboxed (or pillarboxed) picture has
// them too, not only the inset area around it.
TEST_F(Widgets, ThePreviewRoundsTheCornersOfTheFittedPicture) {
  const QColor picture(0, 200, 0);
  for (const QSize size : {QSize(400, 300), QSize(1920, 600)}) {  // pillarboxed, letterboxed
    SCOPED_TRACE(size.width());
    PicturePreview preview;
    preview.resize(438, 246);
    QImage image(size, QImage::Format_RGB32);
    image.fill(picture);
    preview.setPicture(image);
    const QImage drawn = preview.grab().toImage();
    // With ORBELLINE_SCREENSHOT_DIR set, kept for a look.
    if (const QString folder = qEnvironmentVariable("ORBELLINE_SCREENSHOT_DIR"); !folder.isEmpty()) {
      drawn.save(QString("%1/preview-letterboxed-%2.png").arg(folder).arg(size.width()));
    }
    const QRectF target = PicturePreview::pictureRect(size, QRectF(0, 0, 438, 246));
    // Makes sure the picture leaves bars, so its corners are not simply those of the inset area.
    // Fitted into 430 by 238, 400x300 becomes about 317 by 238 and 1920x600 about 430 by 134.
    ASSERT_TRUE(target.width() < 430 || target.height() < 238);
    // The right and bottom edges of a QRectF lie just past the last pixel, hence the step back by
    // 1.
    for (const QPointF corner : {target.topLeft(), target.topRight() - QPointF(1, 0),
                                 target.bottomLeft() - QPointF(0, 1),
                                 target.bottomRight() - QPointF(1, 1)}) {
      const QColor seen = drawn.pixelColor(corner.toPoint());
      EXPECT_LT(seen.green(), 60) << "a square corner at " << corner.x() << "," << corner.y();
    }
    EXPECT_EQ(drawn.pixelColor(target.center().toPoint()), picture);
    // The picture must already be there just inside its top edge; without this, one drawn too
    // small would pass with dark corners.
    const QColor edge = drawn.pixelColor(QPointF(target.center().x(), target.top() + 1).toPoint());
    EXPECT_GT(edge.green(), 150);
  }
}

TEST_F(Widgets, ElidedLabelShortensInTheMiddle) {
  ElidedLabel label(Qt::ElideMiddle);
  // Far too wide for 200 pixels; cutting in the middle must keep both the prefix and the file
  // extension, with an ellipsis (0x2026) between.
  label.setText("Saved: " + QString(200, 'x') + ".mp4");
  label.resize(200, 20);
  const QString shown = label.shownText();
  EXPECT_TRUE(shown.startsWith("Saved: "));
  EXPECT_TRUE(shown.endsWith(".mp4"));
  EXPECT_TRUE(shown.contains(QChar(0x2026)));
}

}  // namespace
}  // namespace orbelline::ui
