// The developer tools' option reading: values, numbers, positional arguments, and the problems
// that end a tool with exit status 2 and the usage line.
#include "tools/ToolOptions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace orbelline::tools {
namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr, "tool: %s\nusage: tool --seconds S\n", problem.c_str());
  std::exit(2);
}

// Parses args (the program name first) with the options --seconds, --out and --delay.
std::unique_ptr<ToolOptions> parsed(std::vector<const char*> args) {
  auto options = std::make_unique<ToolOptions>(usage);
  for (const char* name : {"seconds", "out", "delay"}) options->add(name);
  std::vector<char*> argv;
  for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
  options->parse(static_cast<int>(argv.size()), argv.data());
  return options;
}

TEST(ToolOptions, ReadsValuesNumbersAndPositionalArguments) {
  const auto options =
      parsed({"tool", "--seconds", "2.5", "--out=/tmp/x", "--delay", "-40", "movie.mov"});
  EXPECT_DOUBLE_EQ(options->number("seconds", 0), 2.5);
  EXPECT_EQ(options->text("out", ""), "/tmp/x");
  EXPECT_DOUBLE_EQ(options->number("delay", 0, true), -40);  // a negative value is a value
  EXPECT_EQ(options->positional(), std::vector<std::string>{"movie.mov"});
  EXPECT_FALSE(parsed({"tool"})->text("out").has_value());
  EXPECT_DOUBLE_EQ(parsed({"tool"})->number("seconds", 30), 30);
}

TEST(ToolOptions, ProblemsEndTheToolWithStatusTwo) {
  struct Case {
    std::vector<const char*> args;
    const char* message;
  } cases[] = {
      {{"tool", "--frames", "3"}, "Unknown option 'frames'"},
      {{"tool", "--seconds"}, "Missing value after '--seconds'"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(parsed(c.args), ::testing::ExitedWithCode(2), c.message);
  }
  EXPECT_EXIT(parsed({"tool", "--seconds", "2s"})->number("seconds", 0),
              ::testing::ExitedWithCode(2), "tool: bad number for --seconds\nusage: tool");
  EXPECT_EXIT(parsed({"tool", "--seconds", "-1"})->number("seconds", 0),
              ::testing::ExitedWithCode(2), "bad number for --seconds");
}

}  // namespace
}  // namespace orbelline::tools
