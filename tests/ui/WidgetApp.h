#pragma once
// The QApplication that widget tests need, made once before anything else asks for an application
// (tests run with QT_QPA_PLATFORM=offscreen).
#include <QApplication>

#include "ui/AccessibleControls.h"
#include "ui/Palette.h"

namespace orbelline::test {

inline QApplication& widgetApplication() {
  static int argc = 1;
  static char name[] = "orbelline-ui-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* made = new QApplication(argc, argv);
    ui::applyLightLook(*made);
    ui::installAccessibleControls();
    return made;
  }();
  return *app;
}

// A base that makes the application before the members of the test fixture deriving from it.
struct WithWidgetApplication {
  WithWidgetApplication() { widgetApplication(); }
};

}  // namespace orbelline::test
