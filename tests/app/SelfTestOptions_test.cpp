/*
 * Checks how a command line, given as a list of strings, becomes a SelfTestOptions value. The
 * tests run tables of cases through SelfTestOptions::from and compare the parsed fields, where an
 * empty optional stands for an option that was absent or had no usable value. The number table
 * also goes straight to decimalNumber, so the helper and the --delay option have to agree on what
 * counts as a number.
 */
#include <gtest/gtest.h>

#include "app/SelfTestOptions.h"

namespace orbelline {
namespace {

using Args = std::vector<std::string>;

TEST(SelfTestOptions, LooksUpEachOptionByExactMatchAndTakesTheArgumentAfterIt) {
  struct Case {
    const char* what;
    Args args;
    std::optional<std::string> camera;
    std::optional<std::string> cameraSound;
  };
  const Case cases[] = {
      {"value after the option", {"app", "--camera", "cam"}, "cam", std::nullopt},
      {"first occurrence counts", {"app", "--camera", "one", "--camera", "two"}, "one",
       std::nullopt},
      {"--camerasound is not --camera", {"app", "--camerasound", "uid"}, std::nullopt, "uid"},
      {"both", {"app", "--camerasound", "uid", "--camera", "Test"}, "Test", "uid"},
      {"--camera last has no value", {"app", "--quit", "--camera"}, std::nullopt, std::nullopt},
      {"a value may look like an option", {"app", "--camera", "--quit"}, "--quit", std::nullopt},
      {"the program's own path is no option", {"--camera", "x"}, std::nullopt, std::nullopt},
      {"prefix or other case is no match", {"app", "--Camera", "a", "--camera=b"}, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const SelfTestOptions options = SelfTestOptions::from(c.args);
    EXPECT_EQ(options.camera, c.camera) << c.what;
    EXPECT_EQ(options.cameraSoundUID, c.cameraSound) << c.what;
  }
}

TEST(SelfTestOptions, NumbersThatDoNotReadAsNumbersAreIgnored) {
  struct Case {
    const char* text;
    std::optional<double> number;
  };
  // The whole text has to be a number: "9s" and " 9" give nothing rather than 9, and one leading
  // plus is accepted but not two. A value too large for a double, such as "1e999", gives nothing
  // instead of infinity.
  const Case cases[] = {
      {"9", 9.0},       {"2.5", 2.5},           {"-3", -3.0},           {"+4", 4.0},
      {".5", 0.5},      {"1e3", 1000.0},        {"x", std::nullopt},    {"", std::nullopt},
      {"9s", std::nullopt},  {" 9", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt},
      {"0x10", std::nullopt}, {"1e999", std::nullopt}, {"++1", std::nullopt}, {"1,5", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decimalNumber(c.text), c.number) << c.text;
    const SelfTestOptions options = SelfTestOptions::from({"app", "--delay", c.text});
    EXPECT_EQ(options.delayMs, c.number) << c.text;
  }
}

TEST(SelfTestOptions, TestRecordLengthAndFlags) {
  struct Case {
    Args args;
    std::optional<double> seconds;
    bool quit;
    bool wait;
    std::optional<std::filesystem::path> snapshot;
  };
  const Case cases[] = {
      {{"app", "--testrecord", "9", "--snapshot", "/tmp/s", "--quit"}, 9.0, true, false, "/tmp/s"},
      {{"app", "--testrecord", "x", "--quit"}, std::nullopt, true, false, std::nullopt},
      {{"app", "--testrecord", "-5", "--wait"}, 0.0, false, true, std::nullopt},  // counts as 0
      {{"app", "--testrecord"}, std::nullopt, false, false, std::nullopt},
      {{"app", "--snapshot"}, std::nullopt, false, false, std::nullopt},
  };
  // Rows name at least one option, so any must be true even where the value is missing or
  // unusable. They also need two arguments or more, because args[1] labels a failure.
  for (const Case& c : cases) {
    const SelfTestOptions options = SelfTestOptions::from(c.args);
    EXPECT_TRUE(options.any);
    EXPECT_EQ(options.testRecordSeconds, c.seconds) << c.args[1];
    EXPECT_EQ(options.quit, c.quit) << c.args[1];
    EXPECT_EQ(options.wait, c.wait) << c.args[1];
    EXPECT_EQ(options.snapshotFolder, c.snapshot) << c.args[1];
  }
  EXPECT_FALSE(SelfTestOptions::from({"app"}).any);
  // With an empty list there is not even a program path to skip, and parsing must still return the
  // defaults.
  EXPECT_FALSE(SelfTestOptions::from({}).any);
}

}  // namespace
}  // namespace orbelline
