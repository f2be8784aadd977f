/*
 * Steps a layout's corner round the frame and turns the three enums into text and back. Each
 * parser compares its input with what textValue returns, so a spelling changed there changes both
 * directions.
 */
#include "compositor/Layout.h"

namespace orbelline {

Layout::Corner Layout::nextCorner(Corner corner) {
  switch (corner) {
    case Corner::topLeft: return Corner::topRight;
    case Corner::topRight: return Corner::bottomRight;
    case Corner::bottomRight: return Corner::bottomLeft;
    case Corner::bottomLeft: return Corner::topLeft;
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return Corner::topLeft;
}

Layout Layout::movedCorner() const {
  Layout moved = *this;
  moved.corner = nextCorner(corner);
  moved.pipOn = true;
  return moved;
}

std::string_view textValue(Layout::Main value) {
  return value == Layout::Main::screen ? "screen" : "camera";
}

std::string_view textValue(Layout::Corner value) {
  switch (value) {
    case Layout::Corner::topLeft: return "topLeft";
    case Layout::Corner::topRight: return "topRight";
    case Layout::Corner::bottomLeft: return "bottomLeft";
    case Layout::Corner::bottomRight: return "bottomRight";
  }
  // This empty text matches no corner, so cornerFromText gives no value for it.
  return "";
}

std::string_view textValue(Layout::Size value) {
  switch (value) {
    case Layout::Size::small: return "small";
    case Layout::Size::medium: return "medium";
    case Layout::Size::large: return "large";
  }
  return "";
}

std::optional<Layout::Main> mainFromText(std::string_view text) {
  for (auto value : {Layout::Main::screen, Layout::Main::camera})
    if (textValue(value) == text) return value;
  return std::nullopt;
}

std::optional<Layout::Corner> cornerFromText(std::string_view text) {
  // A corner missing from allCorners would still be written as text but could not be parsed back,
  // so the array has to grow with the enum.
  for (auto value : Layout::allCorners)
    if (textValue(value) == text) return value;
  return std::nullopt;
}

std::optional<Layout::Size> sizeFromText(std::string_view text) {
  for (auto value : Layout::allSizes)
    if (textValue(value) == text) return value;
  return std::nullopt;
}

}  // namespace orbelline
