/*
 * Sorts the command line into what can be answered at once (help, version) and what is only
 * checked for being known. Nothing is applied here: a recognised option is passed over in silence
 * and its value is neither read nor validated. The inner overload of answerCommandLine builds the
 * texts and the exit code without printing, looking each argument up in two tables, and the
 * argc/argv overload prints the result and hands the exit code on.
 */
#include "app/ProgramOptions.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#ifndef ORBELLINE_VERSION
// Used when the build does not define the macro, so that --version still prints something.
#define ORBELLINE_VERSION "unknown"
#endif

namespace orbelline {
namespace {

// Names in kOwnOptions carry their dashes, names in kQtOptions do not, because findOption compares
// the first as typed and the second after stripping. With takesValue wrong, an option's value
// would be reported as an unknown argument, or a real argument would be skipped unchecked.
struct Option {
  std::string_view name;
  bool takesValue;
};

// The program's own options: the self-test's and the diagnostics'.
constexpr std::array kOwnOptions{
    Option{"--camera", true},      Option{"--delay", true},       Option{"--camerasound", true},
    Option{"--wait", false},       Option{"--snapshot", true},    Option{"--testrecord", true},
    Option{"--quit", false},       Option{"--measure", false},    Option{"--keepwork", false},
    Option{"--clapsync", true},    Option{"--clapearly", false},
};

// The options Qt's application object takes itself (with one dash or two).
constexpr std::array kQtOptions{
    Option{"platform", true},  Option{"platformpluginpath", true}, Option{"platformtheme", true},
    Option{"plugin", true},    Option{"qwindowgeometry", true},   Option{"qwindowicon", true},
    Option{"qwindowtitle", true}, Option{"qmljsdebugger", true},  Option{"session", true},
    Option{"display", true},   Option{"geometry", true},          Option{"name", true},
    Option{"title", true},     Option{"style", true},             Option{"stylesheet", true},
    Option{"reverse", false},  Option{"widgetcount", false},      Option{"nograb", false},
    Option{"dograb", false},   Option{"sync", false},
};

// The result points into one of the constant tables, so it stays valid after the argument is gone;
// null means unknown. Own options must match exactly: "-wait" and "--delay=200" are both unknown.
const Option* findOption(std::string_view argument) {
  for (const Option& option : kOwnOptions)
    if (argument == option.name) return &option;
  std::string_view bare = argument;
  // Two dashes are tested before one, as "--style" also starts with "-" and would otherwise be
  // left as "-style". A word without a dash is no option, even if it reads "style".
  if (bare.starts_with("--")) bare.remove_prefix(2);
  else if (bare.starts_with("-")) bare.remove_prefix(1);
  else return nullptr;
  if (const size_t equals = bare.find('='); equals != std::string_view::npos)
    bare = bare.substr(0, equals);  // Qt also reads -style=fusion
  for (const Option& option : kQtOptions)
    if (bare == option.name) return &option;
  return nullptr;
}

std::string helpText(const std::string& program) {
  // Written by hand, apart from the tables: a change to kOwnOptions needs the same change here.
  return "Usage: " + program + " [OPTION]...\n"
         "Records one screen and one camera as one finished video.\n"
         "\n"
         "Self-test (the program drives itself and writes every step to its log):\n"
         "  --camera NAME         choose the first camera whose name contains NAME\n"
         "  --delay MS            set the camera's picture delay in milliseconds\n"
         "  --camerasound ID      take the camera's sound from the sound input ID (a PulseAudio\n"
         "                        source name)\n"
         "  --wait                settle for 10 s instead of 4 s before the pictures and the\n"
         "                        recording\n"
         "  --snapshot DIR        write pictures of the window (with --testrecord also of the\n"
         "                        tray item) into DIR\n"
         "  --testrecord SECONDS  make a test recording of about SECONDS seconds (a negative\n"
         "                        length counts as 0)\n"
         "  --quit                quit when the self-test is over\n"
         "\n"
         "Diagnostics:\n"
         "  --measure             log the camera's and the microphone's latency and the camera's\n"
         "                        sustained frame rate\n"
         "  --keepwork            keep each recording's work movie as work-test.mov on the\n"
         "                        Desktop\n"
         "  --clapsync SECONDS    measure the picture delay from claps in front of the camera\n"
         "                        for SECONDS, log it and apply it\n"
         "  --clapearly           with --clapsync: finish as the dialog does, once three claps\n"
         "                        were heard and seen and none came for 1.5 s\n"
         "\n"
         "  -h, --help            show this help and exit\n"
         "  --version             show the version and exit\n"
         "\n"
         "The log is $XDG_STATE_HOME/Orbelline Live/Orbelline Live.log (~/.local/state by\n"
         "default); finished videos go to the Desktop.\n";
}

}  // namespace

std::string programVersion() { return ORBELLINE_VERSION; }

// Help and version end the scan at the first one found, but warnings gathered before it stay in
// the answer: "--bogus --help" gives both. Unknown arguments alone set no exit code.
CommandLineAnswer answerCommandLine(const std::vector<std::string>& arguments) {
  CommandLineAnswer answer;
  std::string program = arguments.empty() ? "orbelline-live" : arguments.front();
  // "/usr/bin/orbelline-live" becomes "orbelline-live" in every message.
  if (const size_t slash = program.rfind('/'); slash != std::string::npos)
    program.erase(0, slash + 1);
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      answer.out = helpText(program);
      answer.exitCode = 0;
      return answer;
    }
    if (argument == "--version") {
      answer.out = program + " " + programVersion() + "\n";
      answer.exitCode = 0;
      return answer;
    }
    // A skipped value is never examined, so "--camera --help" shows no help. "-style=fusion"
    // carries its own value and skips nothing, and a final "--delay" with nothing after it passes
    // without a warning.
    if (const Option* option = findOption(argument)) {
      // A value is whatever follows, even when it looks like an option ("--camera --wait" looks
      // for a camera named "--wait"), as the self-test reads it.
      if (option->takesValue && argument.find('=') == std::string::npos && i + 1 < arguments.size())
        ++i;
      continue;
    }
    // One line is added for each unknown argument, and the scan goes on.
    answer.err += program + ": ignoring unknown " +
                  (argument.starts_with("-") ? "option '" : "argument '") + argument +
                  "' (see --help)\n";
  }
  return answer;
}

// An empty result means no exit was asked for. A negative argc counts as 0, but argv must hold
// argc non-null strings.
std::optional<int> answerCommandLine(int argc, const char* const* argv) {
  const std::vector<std::string> arguments(argv, argv + std::max(argc, 0));
  const CommandLineAnswer answer = answerCommandLine(arguments);
  // Printed with fputs, not as a format string, since the text repeats user arguments that may
  // contain a percent sign.
  if (!answer.err.empty()) std::fputs(answer.err.c_str(), stderr);
  if (!answer.out.empty()) std::fputs(answer.out.c_str(), stdout);
  return answer.exitCode;
}

}  // namespace orbelline
