#pragma once
// The self-test's command-line options. Each is looked up by exact match anywhere after the
// program's own path (the first occurrence counts); an option's value is the argument that follows
// it, whatever it looks like. A missing value, or a number that does not read as one, leaves the
// option without a value.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orbelline {

struct SelfTestOptions {
  bool any = false;                               // anything beyond the program's own path
  std::optional<std::string> camera;              // "--camera": part of a camera name
  std::optional<double> delayMs;                  // "--delay": picture delay, milliseconds
  std::optional<std::string> cameraSoundUID;      // "--camerasound": a sound input's unique id
  bool wait = false;                              // "--wait": settle 10 s instead of 4 s
  std::optional<std::filesystem::path> snapshotFolder;  // "--snapshot"
  std::optional<double> testRecordSeconds;        // "--testrecord"; negative counts as 0
  bool quit = false;                              // "--quit"
  std::optional<double> clapSyncSeconds;          // "--clapsync": measure from claps that long
  bool clapSyncEarly = false;                     // "--clapearly": finish as the dialog does

  // arguments[0] is the program's own path.
  static SelfTestOptions from(const std::vector<std::string>& arguments);
};

// Whether `option` occurs after the program's own path.
bool hasOption(const std::vector<std::string>& arguments, const std::string& option);
// The argument after the first occurrence of `option`; none when it is absent or last.
std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       const std::string& option);
// A finite decimal number ("9", "-2.5", "+1e3", ".5"); none for anything else, including "inf",
// "nan", hexadecimal and surrounding spaces.
std::optional<double> decimalNumber(const std::string& text);

}  // namespace orbelline
