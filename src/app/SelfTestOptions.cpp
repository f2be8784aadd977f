/*
 * Turns the argument list into a SelfTestOptions value. Flag tests and value lookups share one
 * search that skips the program's own path, and numeric options then pass through a strict parser.
 * Each lookup scans the whole list again and consumes nothing, so options may come in any order.
 */
#include "app/SelfTestOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orbelline {
namespace {

std::vector<std::string>::const_iterator findOption(const std::vector<std::string>& arguments,
                                                    const std::string& option) {
  // On an empty list begin() + 1 would step past the end, which is undefined.
  if (arguments.empty()) return arguments.end();
  return std::find(arguments.begin() + 1, arguments.end(), option);
}

}  // namespace

bool hasOption(const std::vector<std::string>& arguments, const std::string& option) {
  return findOption(arguments, option) != arguments.end();
}

std::optional<std::string> optionValue(const std::vector<std::string>& arguments,
                                       const std::string& option) {
  auto it = findOption(arguments, option);
  if (it == arguments.end() || it + 1 == arguments.end()) return std::nullopt;
  return *(it + 1);
}

std::optional<double> decimalNumber(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars takes only a minus sign
  if (digits.empty() || digits.starts_with('+') || digits.starts_with(' ')) return std::nullopt;
  double value = 0;
  const char* const last = digits.data() + digits.size();
  const auto [end, error] = std::from_chars(digits.data(), last, value, std::chars_format::general);
  // The whole text must be used up: "9ms" reads as 9 but stops at the "m", and "0x10" stops after
  // the 0. "inf" is read to its end, so the finite check is what refuses it.
  if (error != std::errc() || end != last || !std::isfinite(value))
    return std::nullopt;
  return value;
}

SelfTestOptions SelfTestOptions::from(const std::vector<std::string>& arguments) {
  SelfTestOptions options;
  options.any = arguments.size() > 1;
  options.camera = optionValue(arguments, "--camera");
  if (auto text = optionValue(arguments, "--delay")) options.delayMs = decimalNumber(*text);
  options.cameraSoundUID = optionValue(arguments, "--camerasound");
  options.wait = hasOption(arguments, "--wait");
  if (auto folder = optionValue(arguments, "--snapshot")) options.snapshotFolder = *folder;
  if (auto text = optionValue(arguments, "--testrecord")) {
    // Unreadable text leaves the option unset, while "-3" sets it to 0.0, so the two stay
    // distinguishable.
    if (auto seconds = decimalNumber(*text)) options.testRecordSeconds = std::max(*seconds, 0.0);
  }
  options.quit = hasOption(arguments, "--quit");
  if (auto text = optionValue(arguments, "--clapsync")) {
    if (auto seconds = decimalNumber(*text)) options.clapSyncSeconds = std::max(*seconds, 0.0);
  }
  options.clapSyncEarly = hasOption(arguments, "--clapearly");
  return options;
}

}  // namespace orbelline
