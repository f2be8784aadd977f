/*
 * Checks that a NUL-separated argument block splits into its arguments, first on literals, then on
 * the test's own command line.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CommandLine.h"

namespace orbelline {
namespace {

TEST(CommandLine, SplitsTheKernelsText) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    std::vector<std::string> arguments;
  };
  // The s suffix keeps embedded NULs that a plain C string would end at. A NUL ends an argument,
  // so empty text gives none and an unended tail still counts.
  const Case cases[] = {
      {""s, {}},
      {"orbelline-live\0"s, {"orbelline-live"}},
      {"orbelline-live\0--measure\0"s, {"orbelline-live", "--measure"}},
      {"a\0\0b\0"s, {"a", "", "b"}},          // an empty argument is kept
      {"a\0tail-without-nul"s, {"a", "tail-without-nul"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.text), c.arguments) << c.text;
}

TEST(CommandLine, ReadsThisProcess) {
  const auto arguments = commandLineArguments();
  ASSERT_FALSE(arguments.empty());
  EXPECT_NE(arguments.front().find("CommandLine_test"), std::string::npos);
  EXPECT_TRUE(commandLineHas(arguments.front()));
  EXPECT_FALSE(commandLineHas("--measur"));  // whole arguments only
}

}  // namespace
}  // namespace orbelline
