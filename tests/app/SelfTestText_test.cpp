/*
 * Pins the exact text written for sound levels, level lists, the output size and the window list.
 * Level numbers are compared with fixed strings and then parsed back, so a short form must not
 * lose precision.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "app/SelfTestText.h"

namespace orbelline {
namespace {

TEST(SelfTestText, LevelNumbersAreTheShortestTextThatReadsBackToTheSameFloat) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.5f, "0.5"},         {0.25f, "0.25"},     {1.0f, "1.0"},           {0.0f, "0.0"},
      {-0.0f, "-0.0"},       {0.1f, "0.1"},       {0.7f, "0.7"},           {2.0f, "2.0"},
      {100.0f, "100.0"},     {1.0f / 3, "0.33333334"}, {0.0001f, "0.0001"}, {1e-05f, "1e-05"},
      {3.0517578e-05f, "3.0517578e-05"}, {123456.0f, "123456.0"}, {1e8f, "1e+08"},
      {-0.125f, "-0.125"},
      {std::numeric_limits<float>::infinity(), "inf"},
  };
  for (const Case& c : cases) {
    const std::string text = levelNumberText(c.value);
    EXPECT_EQ(text, c.text) << c.text;
    // Starting from 0 makes a text that does not parse show up as a mismatch for the finite values
    // other than zero.
    float back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    if (std::isfinite(c.value)) {
      EXPECT_EQ(back, c.value) << c.text;
    }
  }
}

TEST(SelfTestText, LevelListsOutputSizeAndWindowList) {
  EXPECT_EQ(levelsText({0.5f, 0.25f, 1.0f}), "[0.5, 0.25, 1.0]");
  EXPECT_EQ(levelsText({0, 0}), "[0.0, 0.0]");
  EXPECT_EQ(levelsText({}), "[]");

  EXPECT_EQ(outputSizeText(std::pair{1920, 1080}), "Optional((1920, 1080))");
  EXPECT_EQ(outputSizeText(std::nullopt), "nil");

  EXPECT_EQ(windowListText({}), "[]");
  // The number is cut, not rounded: 560.9 becomes 560. An empty title still leaves the space
  // before the next word.
  EXPECT_EQ(windowListText({{"Orbelline Live", true, 560.9}, {"", false, 0}}),
            "[\"Orbelline Live látható=true 560\", \" látható=false 0\"]");
  // Quotes, backslashes and line breaks are escaped, which keeps the list on one line.
  EXPECT_EQ(windowListText({{"say \"hi\"\nnow \\", false, 301}}),
            "[\"say \\\"hi\\\"\\nnow \\\\ látható=false 301\"]");
}

}  // namespace
}  // namespace orbelline
