/*
 * Turns the fixed palette into what Qt draws with: fainter variants of a colour, fonts sized in
 * pixels, rounded paths and one application-wide look. uiFont and monoFont differ only in the
 * system font they start from; both go through sized, which chooses between whole pixels and
 * points and then sets the weight. applyLightLook replaces the application's style, palette and
 * default font, while setTextColour changes the text roles of a single widget.
 */
#include "ui/Palette.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QWidget>

#include <cmath>

namespace orbelline::ui {

QColor withOpacity(QColor colour, double opacity) {
  // Multiplies instead of replacing, so a translucent colour gets fainter still: Palette::dim
  // (alpha 0.5) at opacity 0.4 ends at 0.2.
  colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
  return colour;
}

namespace {

QFont::Weight qtWeight(Weight weight) {
  switch (weight) {
    case Weight::regular: return QFont::Normal;
    case Weight::medium: return QFont::Medium;
    case Weight::semibold: return QFont::DemiBold;
    case Weight::bold: return QFont::Bold;
    case Weight::heavy: return QFont::ExtraBold;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new weight is not handled.
  return QFont::Normal;
}

// QFont keeps whole pixel sizes only; a fractional size goes in as points at the screen's logical
// resolution, which the font engine turns back into the same fractional pixel size.
QFont sized(QFont font, double pixelSize, Weight weight) {
  if (std::floor(pixelSize) == pixelSize) {
    font.setPixelSize(static_cast<int>(pixelSize));
  } else {
    // 96 is used when there is no primary screen. At 96 dpi, 11.5 pixels become 11.5 * 72 / 96 =
    // 8.625 points.
    double dpi = 96;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    font.setPointSizeF(pixelSize * 72.0 / dpi);
  }
  font.setWeight(qtWeight(weight));
  return font;
}

}  // namespace

QFont uiFont(double pixelSize, Weight weight) {
  return sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), pixelSize, weight);
}

QFont monoFont(double pixelSize, Weight weight) {
  return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixelSize, weight);
}

QFont tracked(QFont font, double spacing) {
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  return font;
}

QPainterPath roundedPath(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

void applyLightLook(QApplication& app) {
  // The application takes ownership of the style object, so nothing here deletes it.
  app.setStyle(QStyleFactory::create("Fusion"));
  QPalette palette;
  const QColor window = Palette::background;
  const QColor button(0xFB, 0xFB, 0xFC);
  const QColor textColour(0x22, 0x22, 0x22);
  const QColor disabledText(0xA8, 0xA8, 0xAC);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, textColour);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, Palette::card);
  palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xF4));
  palette.setColor(QPalette::ToolTipText, textColour);
  palette.setColor(QPalette::PlaceholderText, QColor(0x80, 0x80, 0x80));
  palette.setColor(QPalette::Text, textColour);
  palette.setColor(QPalette::Button, button);
  palette.setColor(QPalette::ButtonText, textColour);
  palette.setColor(QPalette::BrightText, Qt::white);
  palette.setColor(QPalette::Light, Qt::white);
  palette.setColor(QPalette::Midlight, QColor(0xEC, 0xEC, 0xEE));
  palette.setColor(QPalette::Mid, QColor(0xC4, 0xC6, 0xCA));
  palette.setColor(QPalette::Dark, QColor(0xA0, 0xA2, 0xA8));
  palette.setColor(QPalette::Shadow, QColor(0x50, 0x50, 0x50));
  palette.setColor(QPalette::Highlight, Palette::accent);
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Link, Palette::accent);
  // The Disabled entries must follow the general ones: setColor without a group writes every
  // group, so the reverse order would overwrite these greys.
  palette.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
  palette.setColor(QPalette::Disabled, QPalette::Text, disabledText);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0xB8, 0xC8, 0xE0));
  app.setPalette(palette);
  app.setFont(uiFont(13));
}

void setTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  // No colour group is given, so the widget keeps this colour when disabled too, instead of the
  // application's disabled grey.
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  palette.setColor(QPalette::ButtonText, colour);
  widget->setPalette(palette);
}

}  // namespace orbelline::ui
