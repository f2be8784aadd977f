#pragma once
// The project's own small symbol set (SVG files in src/ui/icons, drawn for this application) and the
// application icon. A symbol is drawn in one colour: its shapes are the mask, the colour fills them.
// Main thread only.
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QWidget>

namespace orbelline::ui {

// The symbol called name ("photo", "mic", "exclamationmark.triangle.fill", …) filled with colour,
// fitted into a square of side logical pixels at the device pixel ratio.
QPixmap symbolPixmap(const QString& name, const QColor& colour, double side, double devicePixelRatio);
// The application's icon, at every size a desktop asks for.
QIcon appIcon();

// A symbol as a widget of a fixed size, drawn centred; the colour can change while it is shown.
class Symbol : public QWidget {
  Q_OBJECT
 public:
  Symbol(const QString& name, const QColor& colour, double side, QWidget* parent = nullptr);
  void setColour(const QColor& colour);
  // The frame the symbol sits in, when wider than the symbol itself (the sound rows' 18 wide).
  void setFrameWidth(int width);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString name_;
  QColor colour_;
  double side_;
};

}  // namespace orbelline::ui
