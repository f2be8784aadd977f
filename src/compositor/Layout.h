#pragma once
// How the two pictures are arranged: which fills the frame, where the small picture sits, its size
// class and whether it is drawn. A plain value, copied everywhere.
#include <array>
#include <optional>
#include <string_view>

namespace orbelline {

struct Layout {
  enum class Main { screen, camera };
  enum class Corner { topLeft, topRight, bottomLeft, bottomRight };
  enum class Size { small, medium, large };

  Main main = Main::screen;
  Corner corner = Corner::bottomRight;
  Size size = Size::medium;
  bool pipOn = true;

  static constexpr std::array<Corner, 4> allCorners{Corner::topLeft, Corner::topRight,
                                                    Corner::bottomLeft, Corner::bottomRight};
  static constexpr std::array<Size, 3> allSizes{Size::small, Size::medium, Size::large};

  // The clockwise cycle topLeft -> topRight -> bottomRight -> bottomLeft -> topLeft.
  static Corner nextCorner(Corner corner);
  // The "move corner" action: the next corner, with the small picture turned on.
  Layout movedCorner() const;

  friend bool operator==(const Layout&, const Layout&) = default;
};

std::string_view textValue(Layout::Main value);
std::string_view textValue(Layout::Corner value);
std::string_view textValue(Layout::Size value);
// Exact, case-sensitive match of a text value; no value otherwise.
std::optional<Layout::Main> mainFromText(std::string_view text);
std::optional<Layout::Corner> cornerFromText(std::string_view text);
std::optional<Layout::Size> sizeFromText(std::string_view text);

}  // namespace orbelline
