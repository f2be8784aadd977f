/*
 * Reads the process's arguments back from the kernel on each call and searches them, keeping
 * nothing between calls.
 */
#include "core/CommandLine.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace orbelline {

std::vector<std::string> splitCommandLine(std::string_view text) {
  std::vector<std::string> arguments;
  size_t start = 0;
  while (start < text.size()) {
    // Without a closing NUL find gives npos, which min turns into the text's end. Empty arguments
    // are kept: "a", NUL, NUL, "b", NUL gives "a", "" and "b".
    const size_t end = std::min(text.find('\0', start), text.size());
    arguments.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

std::vector<std::string> commandLineArguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return splitCommandLine(text);
}

bool commandLineHas(std::string_view flag) {
  const auto arguments = commandLineArguments();
  return std::find(arguments.begin(), arguments.end(), flag) != arguments.end();
}

}  // namespace orbelline
