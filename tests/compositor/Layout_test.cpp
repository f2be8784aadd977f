/*
 * Checks the layout value type on its own, without rendering: its defaults, its conversion to and
 * from text, and the step that moves the small picture to the next corner.
 */
#include "compositor/Layout.h"

#include <gtest/gtest.h>

using namespace orbelline;
using Corner = Layout::Corner;

TEST(Layout, DefaultsAndEquality) {
  const Layout layout;
  EXPECT_EQ(layout.main, Layout::Main::screen);
  EXPECT_EQ(layout.corner, Corner::bottomRight);
  EXPECT_EQ(layout.size, Layout::Size::medium);
  EXPECT_TRUE(layout.pipOn);
  Layout other = layout;
  other.pipOn = false;
  EXPECT_NE(layout, other);
}

TEST(Layout, TextValuesRoundTripAndNothingElseMatches) {
  for (auto corner : Layout::allCorners) EXPECT_EQ(cornerFromText(textValue(corner)), corner);
  for (auto size : Layout::allSizes) EXPECT_EQ(sizeFromText(textValue(size)), size);
  EXPECT_EQ(mainFromText("camera"), Layout::Main::camera);
  // Near misses in case, separator and spacing, plus the empty string, go through all three
  // parsers, so matching must be exact.
  for (const char* text : {"Camera", "top-left", "topleft", "top Left", " small", "", "Large"}) {
    EXPECT_FALSE(mainFromText(text)) << text;
    EXPECT_FALSE(cornerFromText(text)) << text;
    EXPECT_FALSE(sizeFromText(text)) << text;
  }
  // Going clockwise from topLeft, the third corner would be bottomRight.
  EXPECT_EQ(Layout::allCorners[2], Corner::bottomLeft);  // declaration order, not the cycle
}

TEST(Layout, MovingTheCornerGoesClockwiseAndShowsThePicture) {
  const std::pair<Corner, Corner> cycle[] = {{Corner::topLeft, Corner::topRight},
                                             {Corner::topRight, Corner::bottomRight},
                                             {Corner::bottomRight, Corner::bottomLeft},
                                             {Corner::bottomLeft, Corner::topLeft}};
  for (auto [from, to] : cycle) EXPECT_EQ(Layout::nextCorner(from), to);
  // Starts from the default bottomRight, so one step leads to bottomLeft, and the move also
  // switches the hidden picture back on.
  Layout hidden;
  hidden.pipOn = false;
  const Layout moved = hidden.movedCorner();
  EXPECT_TRUE(moved.pipOn);
  EXPECT_EQ(moved.corner, Corner::bottomLeft);
}
