#pragma once
// The window's fixed colours and fonts. The window is always light, whatever the desktop's theme:
// every view draws with these colours, and the application installs the matching QPalette and the
// Fusion style once (applyLightLook). Sizes are device-independent pixels; fonts are the desktop's
// UI font at a pixel size, so "13" is 13 logical pixels on every desktop.
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QRectF>

class QApplication;
class QWidget;

namespace orbelline::ui {

namespace Palette {
inline const QColor background = QColor::fromRgbF(1, 1, 1);
inline const QColor card = QColor::fromRgbF(0.965f, 0.969f, 0.976f);
inline const QColor well = QColor::fromRgbF(0.88f, 0.89f, 0.91f);
inline const QColor screen = QColor::fromRgbF(0.11f, 0.12f, 0.14f);
inline const QColor line = QColor::fromRgbF(0, 0, 0, 0.08f);
inline const QColor text = QColor::fromRgbF(0, 0, 0, 0.86f);
inline const QColor dim = QColor::fromRgbF(0, 0, 0, 0.5f);
inline const QColor accent = QColor::fromRgbF(0, 0.48f, 1);
inline const QColor red = QColor::fromRgbF(0.91f, 0.18f, 0.2f);
inline const QColor green = QColor::fromRgbF(0.2f, 0.74f, 0.4f);
// The desktop's "system" colours, chosen once for every theme.
inline const QColor systemYellow = QColor(0xFF, 0xCC, 0x00);
inline const QColor systemOrange = QColor(0xFF, 0x95, 0x00);
inline const QColor systemGray = QColor(0x8E, 0x8E, 0x93);
}  // namespace Palette

// The colour at an opacity (0 … 1) multiplied into its own.
QColor withOpacity(QColor colour, double opacity);

enum class Weight { regular, medium, semibold, bold, heavy };

// The desktop's UI font at a size in logical pixels (fractions kept: 11.5 is 11.5 pixels).
QFont uiFont(double pixelSize, Weight weight = Weight::regular);
// The same with the monospaced design, for figures that must not jump as they change.
QFont monoFont(double pixelSize, Weight weight = Weight::regular);
// Letter spacing (tracking) in logical pixels.
QFont tracked(QFont font, double spacing);

// A rounded rectangle drawn anti-aliased, standing in for the smooth ("continuous") corners.
QPainterPath roundedPath(const QRectF& rect, double radius);

// The fixed light look: the Fusion style and a palette built from the colours above, with accent
// as the highlight. Call once, before the first window is made.
void applyLightLook(QApplication& app);

// Sets a widget's text colour (for QLabel and the standard controls).
void setTextColour(QWidget* widget, const QColor& colour);

}  // namespace orbelline::ui
