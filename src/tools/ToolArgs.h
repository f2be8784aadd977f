#pragma once
// Reading `--name value` options for the developer tools. `usage` reports the problem and ends the
// program (exit status 2); it is called with "missing value for --name" or "bad number for
// --name".
#include <cstdlib>
#include <string>

namespace orbelline::tools {

// The argument after argv[i], which becomes the current one.
template <typename Usage>
std::string valueAfter(int argc, char** argv, int& i, const std::string& name, Usage usage) {
  if (i + 1 >= argc) usage("missing value for " + name);
  return argv[++i];
}

// The number after argv[i]: the whole argument must be a number, and not below zero unless
// allowNegative.
template <typename Usage>
double numberAfter(int argc, char** argv, int& i, const std::string& name, bool allowNegative,
                   Usage usage) {
  const std::string text = valueAfter(argc, argv, i, name, usage);
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || (!allowNegative && number < 0))
    usage("bad number for " + name);
  return number;
}

}  // namespace orbelline::tools
