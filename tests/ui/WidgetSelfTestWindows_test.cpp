#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QWidget>

#include "BenchEnv.h"
#include "ui/WidgetSelfTestWindows.h"

namespace orbelline {
namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "test";
  static char* argv[] = {name, nullptr};
  // Kept to the end of the process: a QApplication destroyed among the static objects takes down
  // Qt's own statics in the wrong order.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(WidgetSelfTestWindows, ListsTheWindowsAndPicturesTheWideVisibleOnes) {
  application();
  QWidget panel;
  panel.setWindowTitle("Orbelline Live");
  panel.setFixedSize(560, 400);
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(10, 200, 30));
  panel.setPalette(palette);
  panel.setAutoFillBackground(true);
  QWidget narrow;
  narrow.setWindowTitle("Narrow");
  narrow.setFixedSize(200, 100);  // not wider than 300: listed, never pictured
  QWidget hidden;
  hidden.setWindowTitle("Hidden");
  hidden.resize(800, 600);
  QMenu menu;  // a pop-up, not a window of the application
  panel.show();
  narrow.show();
  menu.popup({0, 0});
  QApplication::processEvents();

  int clicks = 0, quits = 0;
  WidgetSelfTestWindows windows([&] { return ++clicks > 0; }, [&] { ++quits; });
  std::vector<WindowInfo> list = windows.windows();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].title, "Orbelline Live");
  EXPECT_TRUE(list[0].visible);
  EXPECT_EQ(list[0].width, panel.frameGeometry().width());  // the frame's, as the platform has it
  EXPECT_GE(list[0].width, 560);
  EXPECT_EQ(list[1].title, "Narrow");
  EXPECT_TRUE(list[1].visible);
  EXPECT_EQ(list[2].title, "Hidden");  // never shown: after those that were
  EXPECT_FALSE(list[2].visible);

  test::TempDir dir;
  const std::filesystem::path file = dir.path() / "panel.png";
  windows.writeWindowPictures(file);
  QImage picture(QString::fromStdString(file.string()));
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.width(), 560 * static_cast<int>(panel.devicePixelRatio()));
  EXPECT_EQ(QColor(picture.pixel(picture.width() / 2, picture.height() / 2)), QColor(10, 200, 30));

  // A minimised window is not visible and not pictured.
  panel.showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(windows.windows()[0].visible);
  std::filesystem::remove(file);
  windows.writeWindowPictures(file);
  EXPECT_FALSE(std::filesystem::exists(file));

  EXPECT_TRUE(windows.clickStatusItem());
  windows.quitApplication();
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(quits, 1);
  EXPECT_FALSE(WidgetSelfTestWindows({}, [] {}).clickStatusItem());  // no item to click
}

}  // namespace
}  // namespace orbelline
