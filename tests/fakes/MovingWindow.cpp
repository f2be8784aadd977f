// orbelline-test-window: a window for screen-capture tests. It fills its area with a fixed
// orange (R 220, G 120, B 40: a swapped red and blue shows at once) and moves a white square of
// 240 x 240 pixels across it, left to right at 480 pixels a second, 120 pixels below the top,
// repainting 60 times a second. The square's left edge at time t (seconds since the first paint)
// is (t x 480) mod (width - 240).
//
//   orbelline-test-window [--seconds S]   closes itself after S seconds (default: never)
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

class MovingWindow : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    if (!clock_.isValid()) clock_.start();
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), height()), QColor(220, 120, 40));
    const int travel = std::max(1, width() - kSquare);
    const int x = static_cast<int>(clock_.elapsed() * kSpeedPerMs) % travel;
    painter.fillRect(x, kTop, kSquare, kSquare, Qt::white);
  }

 private:
  static constexpr int kSquare = 240;
  static constexpr int kTop = 120;
  static constexpr double kSpeedPerMs = 0.48;
  QElapsedTimer clock_;
};

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  MovingWindow window;
  window.setTitle(QStringLiteral("orbelline-test-window"));
  window.resize(1920, 1080);
  window.show();
  QTimer repaint;
  QObject::connect(&repaint, &QTimer::timeout, &window, [&] { window.update(); });
  repaint.start(16);
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) {
      QTimer::singleShot(static_cast<int>(std::atof(argv[i + 1]) * 1000), &app,
                         &QGuiApplication::quit);
    }
  }
  return app.exec();
}
