#pragma once
// What the program answers on its command line before anything else starts: "--help" and
// "--version" print and end the program, as with any command-line program; every argument the
// program does not know gets a warning on standard error and is otherwise ignored (the options are
// looked up where they are used, and an unknown one is simply never looked up). This runs before
// the application object exists, so it answers on a machine without a display.
#include <optional>
#include <string>
#include <vector>

namespace orbelline {

struct CommandLineAnswer {
  std::optional<int> exitCode;  // set when the program ends here with this code
  std::string out;              // for standard output
  std::string err;              // for standard error
};

// `arguments` as the program received them, the first being its own path.
CommandLineAnswer answerCommandLine(const std::vector<std::string>& arguments);

// The same for main(): prints the answer and returns the exit code when the program ends here.
std::optional<int> answerCommandLine(int argc, const char* const* argv);

// "0.1", the project's version.
std::string programVersion();

}  // namespace orbelline
